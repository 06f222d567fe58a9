#include "string_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "tokens.h"

namespace velmora::wbxml::detail {
namespace {

// Up to the first 8 bytes of `s` as a number, 0 past its end.
std::uint64_t bytesUpTo8(std::string_view s) {
    if (s.size() >= 8) return bytesAt<8>(s.data());
    std::uint64_t v = 0;
    std::memcpy(&v, s.data(), s.size());
    return v;
}

constexpr std::uint32_t kNone = 0xFFFFFFFF;

}  // namespace

char* putUintvar(char* out, std::uint32_t value) {
    int more = 0;
    for (std::uint32_t v = value >> 7; v > 0; v >>= 7) ++more;
    for (int k = more; k > 0; --k) *out++ = static_cast<char>(0x80 | ((value >> 7 * k) & 0x7F));
    *out++ = static_cast<char>(value & 0x7F);
    return out;
}

void appendUintvar(std::string& out, std::uint32_t value) {
    char octets[5];
    out.append(octets, putUintvar(octets, value));
}

StringIndex::StringIndex(std::size_t expected) {
    std::size_t size = 64;
    while (size < 2 * expected) size *= 2;
    slots_.resize(size);
}

void StringIndex::reserve(std::size_t expected) {
    if (2 * expected <= slots_.size()) return;
    if (used_ == 0) {
        *this = StringIndex(expected);
        return;
    }
    while (2 * expected > slots_.size()) grow();
}

void StringIndex::grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(2 * slots_.size()));
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.numberPlusOne == 0) continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].numberPlusOne != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

// Entries by their first bytes: 4 for those of 5 to 7 bytes, 8 for the
// longer ones, so that the Cyrillic words that begin alike fall apart.
// Those with the same first bytes are one group, its key in its slot; a
// sealed table's groups each lie in one stretch of members, so that the
// entries that begin alike ("proc/pid/..." in a manual, by the dozen) are
// read one after another, and the bytes of each past its 16th are copied
// beside them. The entries added after sealing, which are few, go into an
// index of their own one by one, each group's members linked.
class StringTable::Index {
public:
    // The sealed index of `entries`, whose bytes are in `bytes`.
    Index(std::span<const Piece> entries, std::string_view bytes)
        : entries_(entries.begin(), entries.end()) {
        for (const Piece& e : entries) byFirst(e.size).count(keyOf(e.in(bytes)));
        long_.lay(short_.lay(0));
        members_.resize(entries.size());
        // From the last, so that each group's members are in the table's
        // order.
        for (auto number = static_cast<std::uint32_t>(entries.size()); number-- > 0;) {
            const std::string_view e = entries[number].in(bytes);
            place(--byFirst(e.size()).slotOf(keyOf(e)).first, number, e);
        }
    }
    Index() = default;

    // Adds an entry to the index, its group's newest member.
    void insert(std::uint32_t number, std::string_view e) {
        ByFirst& index = byFirst(e.size());
        index.grow();
        Group& group = index.slotOf(keyOf(e));
        const auto member = static_cast<std::uint32_t>(members_.size());
        members_.emplace_back();
        place(member, number, e);
        members_[member].next = group.count++ > 0 ? group.first : member;
        group.first = member;
    }
    // Those of a sealed index, as the table had them.
    std::span<const Piece> entries() const { return entries_; }

    // Appends every place of an entry of the index in `s` to the room's
    // places, by entry and offset.
    void find(std::string_view s, Room& room) const;

private:
    struct Member {
        std::uint64_t second;  // up to 8 bytes after the key, 0 after its end
        std::uint64_t mask;    // of those bytes in `second`
        std::uint32_t number;  // the entry's
        std::uint32_t size;
        std::uint32_t tail;  // where its bytes past the 16th are in tails_
        std::uint32_t next;  // the next member of its group
    };
    struct Group {
        std::uint64_t key = 0;
        std::uint32_t first = 0;
        std::uint32_t count = 0;  // 0 in a slot not used
    };
    // The groups of the entries keyed by their first `keyBytes` bytes.
    struct ByFirst {
        explicit ByFirst(std::size_t keyBytes) : keyBytes(keyBytes) {}
        // Whether an entry may start with `key`: most places in a text
        // start none, and a bit for each of 2^16 hashes of the first bytes
        // (8 KiB, so that it stays in the nearest cache) says so before
        // the slots are probed.
        unsigned marked(std::uint64_t key) const {
            const std::uint32_t bit = mixed(key) >> 16;
            return marks[bit / 64] >> (bit % 64) & 1;
        }
        void mark(std::uint64_t key) {
            const std::uint32_t bit = mixed(key) >> 16;
            marks[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
        // The slot of the group of `key`, or an empty one.
        std::size_t slotFor(std::uint64_t key) const {
            const std::size_t mask = slots.size() - 1;
            std::size_t i = mixed(key) & mask;
            while (slots[i].count != 0 && slots[i].key != key) i = (i + 1) & mask;
            return i;
        }
        // The group of `key`, a new one when there is none.
        Group& slotOf(std::uint64_t key);
        void grow();
        // Counts a member of the group of `key`, for lay().
        void count(std::uint64_t key) {
            grow();
            ++slotOf(key).count;
        }
        // Gives each group counted its stretch of the members, from
        // `start` on, `first` its end for now; returns the end of them all.
        std::uint32_t lay(std::uint32_t start);

        const std::size_t keyBytes;
        std::vector<std::uint64_t> marks = std::vector<std::uint64_t>((1u << 16) / 64);
        std::vector<Group> slots = std::vector<Group>(16);
        std::size_t used = 0;
    };

    static std::uint32_t mixed(std::uint64_t key) {
        return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
    }
    static std::uint64_t keyOf(std::string_view e) {
        return e.size() >= 8 ? bytesAt<8>(e.data()) : bytesAt<4>(e.data());
    }
    ByFirst& byFirst(std::size_t size) { return size >= 8 ? long_ : short_; }
    void place(std::uint32_t member, std::uint32_t number, std::string_view e);
    void matchAll(const ByFirst& index, std::uint32_t* at, std::size_t count, std::uint32_t* slotOf,
                  std::string_view s, Room& room) const;
    static std::uint64_t keyAt(std::size_t keyBytes, std::string_view s, std::size_t at) {
        return keyBytes == 8 ? bytesAt<8>(s.data() + at) : bytesAt<4>(s.data() + at);
    }

    ByFirst short_{4}, long_{8};
    ByFirst firstFour_{4};  // only its marks: those of every entry's first four bytes
    std::vector<Member> members_;
    std::string tails_;
    std::vector<Piece> entries_;
    bool insideCharacter_ = false;  // an entry starts with a UTF-8 continuation byte
};

StringTable::Index::Group& StringTable::Index::ByFirst::slotOf(std::uint64_t key) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = mixed(key) & mask;; i = (i + 1) & mask) {
        Group& slot = slots[i];
        if (slot.count == 0) {
            slot.key = key;
            ++used;
            mark(key);
            return slot;
        }
        if (slot.key == key) return slot;
    }
}

void StringTable::Index::ByFirst::grow() {
    if (2 * (used + 1) <= slots.size()) return;
    std::vector<Group> old = std::exchange(slots, std::vector<Group>(2 * slots.size()));
    const std::size_t mask = slots.size() - 1;
    for (const Group& group : old) {
        if (group.count == 0) continue;
        std::size_t i = mixed(group.key) & mask;
        while (slots[i].count != 0) i = (i + 1) & mask;
        slots[i] = group;
    }
}

std::uint32_t StringTable::Index::ByFirst::lay(std::uint32_t start) {
    for (Group& group : slots) {
        start += group.count;
        group.first = start;
    }
    return start;
}

void StringTable::Index::place(std::uint32_t member, std::uint32_t number, std::string_view e) {
    const std::size_t known = e.size() >= 8 ? 8 : 4;
    Member& m = members_[member];
    const std::size_t rest = e.size() - known;
    m = {bytesUpTo8(e.substr(known)),
         rest >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << 8 * rest) - 1,
         number,
         static_cast<std::uint32_t>(e.size()),
         static_cast<std::uint32_t>(tails_.size()),
         member + 1};
    if (e.size() > known + 8) tails_.append(e.substr(known + 8));
    firstFour_.mark(bytesAt<4>(e.data()));
    insideCharacter_ |= (static_cast<unsigned char>(e[0]) & 0xC0) == 0x80;
}

// The places of the members of the groups at the places `at`: first the
// slot of each place's first bytes, keeping those that hold a group, then
// the members of each, so that neither step waits on a branch that the
// text decides.
void StringTable::Index::matchAll(const ByFirst& index, std::uint32_t* at, std::size_t count,
                                  std::uint32_t* slotOf, std::string_view s, Room& room) const {
    std::size_t hits = 0, members = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t slot = index.slotFor(keyAt(index.keyBytes, s, at[k]));
        at[hits] = at[k];
        slotOf[hits] = static_cast<std::uint32_t>(slot);
        hits += index.slots[slot].count != 0;
        members += index.slots[slot].count;
    }
    const std::size_t known = index.keyBytes, n = s.size();
    if (room.places.size() < room.found + members) room.places.resize(2 * (room.found + members));
    Place* const out = room.places.data() + room.found;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < hits; ++k) {
        const Group& group = index.slots[slotOf[k]];
        const std::size_t after = at[k] + known;
        // The bytes after the key, tested against each member's next
        // ones before the rest of its bytes are read.
        const std::uint64_t next =
            after + 8 <= n ? bytesAt<8>(s.data() + after) : bytesUpTo8(s.substr(after));
        std::uint32_t m = group.first;
        for (std::uint32_t left = group.count; left > 0; --left, m = members_[m].next) {
            const Member& member = members_[m];
            // 0 or 1, combined with &, so that only a long entry whose
            // first bytes stand here branches.
            unsigned stands = static_cast<unsigned>((next & member.mask) == member.second) &
                              static_cast<unsigned>(at[k] + member.size <= n);
            if (stands & static_cast<unsigned>(member.size > known + 8))
                stands = sameBytes(s.data() + after + 8, tails_.data() + member.tail,
                                   member.size - known - 8);
            out[kept] = std::uint64_t{member.number} << 32 | at[k];
            kept += stands;
        }
    }
    room.found += kept;
}

// Every place where an entry stands in `s`. A reference put in the string
// leaves the text around it as it was, and no entry can match across one
// (an entry holds no NUL or control byte, starts where a character does
// and is longer than a reference's number), so the places found in the
// string as it stands are the only ones the gateway's pass over the whole
// table can find.
void StringTable::Index::find(std::string_view s, Room& room) const {
    const std::size_t n = s.size();
    if (n <= tokens::kStringTableMin || members_.empty()) return;
    // First the places that may start an entry of each length, without a
    // branch (which of them do is as good as random): the short ones'
    // from candidates[0] on, the long ones' from candidates[n], and room
    // for their slots from candidates[2n]; then those few, group by group.
    std::vector<std::uint32_t>& candidates = room.candidates;
    if (candidates.size() < 3 * n) candidates.resize(3 * n);
    std::uint32_t* const shortAt = candidates.data();
    std::uint32_t* const longAt = shortAt + n;
    std::size_t shorts = 0, longs = 0;
    // Each test as 0 or 1, combined with &, so that none branches: first
    // the places where an entry's first four bytes may stand (into the
    // room for the slots), then those where one of each length may start.
    std::uint32_t* const mayStart = longAt + n;
    std::size_t count = 0;
    const bool inside = insideCharacter_;
    for (std::size_t i = 0; i + tokens::kStringTableMin < n; ++i) {
        mayStart[count] = static_cast<std::uint32_t>(i);
        count +=
            static_cast<unsigned>(inside || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) &
            firstFour_.marked(bytesAt<4>(s.data() + i));
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = mayStart[k];
        shortAt[shorts] = longAt[longs] = static_cast<std::uint32_t>(i);
        shorts += short_.marked(bytesAt<4>(s.data() + i));
        if (i + 8 <= n) longs += long_.marked(bytesAt<8>(s.data() + i));
    }
    const std::size_t first = room.found;
    std::uint32_t* const slots = longAt + n;
    matchAll(short_, shortAt, shorts, slots, s, room);
    matchAll(long_, longAt, longs, slots, s, room);
    std::sort(room.places.begin() + static_cast<std::ptrdiff_t>(first),
              room.places.begin() + static_cast<std::ptrdiff_t>(room.found));
}

StringTable::StringTable() = default;
StringTable::~StringTable() = default;

void StringTable::reserve(std::size_t strings, std::size_t bytes) {
    offsets_.reserve(strings);
    strings_.reserve(strings);
    entries_.reserve(strings);
    bytes_.reserve(bytes);
}

std::uint32_t StringTable::add(std::string_view s) {
    const auto offset = static_cast<std::uint32_t>(bytes_.size());
    auto [number, fresh] =
        offsets_.emplace(s, static_cast<std::uint32_t>(strings_.size()),
                         [&](std::uint32_t k) { return strings_[k].in(bytes_); });
    if (!fresh) return strings_[number].offset;
    strings_.push_back({offset, static_cast<std::uint32_t>(s.size())});
    bytes_.append(s);
    bytes_ += tokens::kStrEnd;
    if (s.size() > tokens::kStringTableMin) {
        const auto entry = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back(strings_.back());
        if (sealed_) {
            if (!later_) later_ = std::make_unique<Index>();
            later_->insert(entry, s);
        }
    }
    return offset;
}

void StringTable::seal() {
    if (!sealed_) sealed_ = std::make_unique<const Index>(entries_, bytes_);
}

// STR_I and END_STR around the string, and for each reference (in place
// of an entry of 5 bytes at the least) END_STR, STR_T, a number of up to 5
// bytes and STR_I.
std::size_t StringTable::mostWritten(std::size_t size) {
    return size + 2 + 3 * (size / (tokens::kStringTableMin + 1));
}

StringTable::Finding::Finding(StringTable& table, std::span<const std::uint32_t> most,
                              StringOf stringOf, unsigned threads)
    : sealed_((table.seal(), *table.sealed_)),
      stringOf_(std::move(stringOf)),
      count_(most.size()),
      starts_(most.size() + 1),
      sizes_(std::make_unique<std::uint32_t[]>(most.size())),
      chunks_((most.size() + kChunk - 1) / kChunk) {
    for (std::size_t i = 0; i < count_; ++i) starts_[i + 1] = starts_[i] + mostWritten(most[i]);
    // Left as it comes: a string's room is touched only as far as it is
    // written.
    written_ = std::make_unique_for_overwrite<char[]>(starts_.back());
    done_ = std::make_unique<std::atomic<bool>[]>(chunks_);
    threads_.reserve(threads);
    try {
        for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // No more threads to be had: those there are do the work.
    }
}

StringTable::Finding::~Finding() {
    passed_.store(chunks_, std::memory_order_relaxed);
    for (std::thread& t : threads_) t.join();
}

// Each thread takes the next chunk of strings not yet taken, unless this
// one has gone past it, and writes only to that chunk's strings until it
// marks it done. One that fails leaves its chunk to this thread.
void StringTable::Finding::work() {
    try {
        Room room;
        std::string text;
        Writer writer;
        for (std::size_t c; (c = next_.fetch_add(1, std::memory_order_relaxed)) < chunks_;) {
            if (c < passed_.load(std::memory_order_relaxed)) continue;
            const std::size_t end = std::min(count_, (c + 1) * kChunk);
            for (std::size_t i = c * kChunk; i < end; ++i) {
                sizes_[i] = kNotWritten;
                const std::optional<std::string_view> s = stringOf_(i, text);
                if (!s) continue;
                if (mostWritten(s->size()) > starts_[i + 1] - starts_[i]) continue;
                room.found = 0;
                sealed_.find(*s, room);
                char* const start = written_.get() + starts_[i];
                const char* const end = writer.write(*s, std::span(room.places.data(), room.found),
                                                     sealed_.entries(), start);
                sizes_[i] = static_cast<std::uint32_t>(end - start);
            }
            done_[c].store(true, std::memory_order_release);
        }
    } catch (...) {
    }
}

// The atomics are touched once a chunk, not once a string, while the
// chunk is done.
std::optional<std::string_view> StringTable::Finding::of(std::size_t i) {
    const std::size_t chunk = i / kChunk;
    if (chunk != chunk_) {
        chunk_ = chunk;
        chunkDone_ = false;
        passed_.store(chunk, std::memory_order_relaxed);
    }
    if (!chunkDone_) chunkDone_ = done_[chunk].load(std::memory_order_acquire);
    if (!chunkDone_ || sizes_[i] == kNotWritten) return std::nullopt;
    return std::string_view(written_.get() + starts_[i], sizes_[i]);
}

char* StringTable::write(std::string_view s, char* out) {
    seal();
    room_.found = 0;
    sealed_->find(s, room_);
    if (later_) later_->find(s, room_);
    return writer_.write(s, std::span(room_.places.data(), room_.found), entries_, out);
}

char* StringTable::write(std::string_view written, std::string_view s, char* out) {
    if (later_) {
        room_.found = 0;
        later_->find(s, room_);
        if (room_.found > 0) return write(s, out);
    }
    std::memcpy(out, written.data(), written.size());
    return out + written.size();
}

void StringTable::write(std::string_view s, std::string& out) {
    const std::size_t at = out.size();
    out.resize(at + mostWritten(s.size()));
    out.resize(static_cast<std::size_t>(write(s, out.data() + at) - out.data()));
}

void StringTable::write(std::string_view written, std::string_view s, std::string& out) {
    const std::size_t at = out.size();
    out.resize(at + std::max(written.size(), mostWritten(s.size())));
    out.resize(static_cast<std::size_t>(write(written, s, out.data() + at) - out.data()));
}

// Whether a byte of [start, end) of the string is taken; or takes them.
bool StringTable::Writer::taken(std::uint32_t start, std::uint32_t end, bool take) {
    for (std::uint32_t w = start / 64; w <= (end - 1) / 64; ++w) {
        const std::uint32_t from = w == start / 64 ? start % 64 : 0;
        const std::uint32_t to = w == (end - 1) / 64 ? (end - 1) % 64 : 63;
        const std::uint64_t bits = (~std::uint64_t{0} >> (63 - to + from)) << from;
        if (take)
            taken_[w] |= bits;
        else if (taken_[w] & bits)
            return true;
    }
    return false;
}

// Each entry takes its first place that no entry before it has taken, so
// the places are chosen over the string as it came; the bytes around a
// reference depend only on whether text stood before and after it there.
char* StringTable::Writer::write(std::string_view s, std::span<const Place> places,
                                 std::span<const Piece> entries, char* out) {
    chosen_.clear();
    taken_.assign(s.size() / 64 + 1, 0);
    std::uint32_t placed = kNone;
    for (const Place place : places) {
        const auto entry = static_cast<std::uint32_t>(place >> 32);
        const auto start = static_cast<std::uint32_t>(place);
        const std::uint32_t end = start + entries[entry].size;
        if (entry == placed || taken(start, end, false)) continue;
        taken(start, end, true);
        chosen_.push_back({start, end, entry});
        placed = entry;
    }
    std::sort(chosen_.begin(), chosen_.end(),
              [](const Chosen& a, const Chosen& b) { return a.start < b.start; });
    // The gateway looks at the first byte written to tell a string that
    // opens with a reference, a text's own byte 0x83 included.
    const bool opensWithReference = !chosen_.empty() && chosen_.front().start == 0;
    if (!opensWithReference && (s.empty() || static_cast<unsigned char>(s[0]) != tokens::kStrT))
        *out++ = tokens::kStrI;
    std::size_t done = 0;
    auto copy = [&](std::size_t end) {
        std::memcpy(out, s.data() + done, end - done);
        out += end - done;
    };
    for (const Chosen& c : chosen_) {
        copy(c.start);
        if (c.start > 0) *out++ = tokens::kStrEnd;
        *out++ = static_cast<char>(tokens::kStrT);
        out = putUintvar(out, entries[c.entry].offset);
        if (c.end < s.size()) *out++ = tokens::kStrI;
        done = c.end;
    }
    copy(s.size());
    if (chosen_.empty() || chosen_.back().end < s.size()) *out++ = tokens::kStrEnd;
    return out;
}

}  // namespace velmora::wbxml::detail
