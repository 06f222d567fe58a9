#include "string_table.h"

#include <algorithm>
#include <cstring>

#include "tokens.h"

namespace velmora::wbxml::detail {
namespace {

template <std::size_t N>
std::uint64_t bytesAt(const char* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, N);
    return v;
}

// Up to the first 8 bytes of `s` as a number, 0 past its end.
std::uint64_t bytesUpTo8(std::string_view s) {
    if (s.size() >= 8) return bytesAt<8>(s.data());
    std::uint64_t v = 0;
    std::memcpy(&v, s.data(), s.size());
    return v;
}

}  // namespace

// Each step a multiply and a shift: the strings are words and lines, the
// index holds them by the ten thousand.
std::uint32_t hashOf(std::string_view s) {
    std::uint64_t h = s.size() * 0x9E3779B97F4A7C15ull;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        h = (h ^ bytesAt<8>(s.data() + i)) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    // The last bytes as one number without a call of memcpy: the last
    // eight (which may overlap those before), two fours that may overlap,
    // or the first, middle and last of up to three.
    const std::size_t n = s.size();
    const char* p = s.data();
    const std::uint64_t tail =
        n >= 8   ? bytesAt<8>(p + n - 8)
        : n >= 4 ? bytesAt<4>(p) | std::uint64_t{bytesAt<4>(p + n - 4)} << 32
        : n > 0  ? static_cast<std::uint64_t>(static_cast<unsigned char>(p[0]) |
                                             static_cast<unsigned char>(p[n / 2]) << 8 |
                                             static_cast<unsigned char>(p[n - 1]) << 16)
                 : 0;
    h = (h ^ tail) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>(h >> 32);
}

namespace {

// The words are short, and a call of memcmp costs more than they do.
bool sameBytes(const char* a, const char* b, std::size_t n) {
    for (; n >= 8; n -= 8, a += 8, b += 8)
        if (bytesAt<8>(a) != bytesAt<8>(b)) return false;
    for (; n > 0; --n)
        if (*a++ != *b++) return false;
    return true;
}

}  // namespace

void appendUintvar(std::string& out, std::uint32_t value) {
    char octets[5];
    int i = 4;
    octets[4] = static_cast<char>(value & 0x7F);
    for (value >>= 7; value > 0; value >>= 7)
        octets[--i] = static_cast<char>(0x80 | (value & 0x7F));
    out.append(octets + i, octets + 5);
}

StringIndex::StringIndex(std::size_t expected) {
    std::size_t size = 64;
    while (size < 2 * expected) size *= 2;
    slots_.resize(size);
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

void StringTable::ByFirstBytes::link(std::uint32_t entry, std::vector<Entry>& entries) {
    std::uint32_t& head = heads_[mixed(entries[entry].first) & (heads_.size() - 1)];
    entries[entry].next = head;
    head = entry;
}

void StringTable::ByFirstBytes::insert(std::uint32_t entry, std::vector<Entry>& entries) {
    members_.push_back(entry);
    if (2 * members_.size() > heads_.size()) {
        heads_.assign(2 * heads_.size(), kNone);
        for (std::uint32_t member : members_) link(member, entries);
    } else {
        link(entry, entries);
    }
    const std::uint32_t bit = mixed(entries[entry].first) >> 16;
    marks_[bit / 64] |= std::uint64_t{1} << (bit % 64);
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
        const bool isLong = s.size() >= 8;
        const std::size_t known = isLong ? 8 : 4;
        entries_.push_back({isLong ? bytesAt<8>(s.data()) : bytesAt<4>(s.data()),
                            bytesUpTo8(s.substr(known)), offset,
                            static_cast<std::uint32_t>(s.size()), kNone});
        (isLong ? long_ : short_).insert(entry, entries_);
        insideCharacter_ |= (static_cast<unsigned char>(s[0]) & 0xC0) == 0x80;
    }
    return offset;
}

void StringTable::matchFrom(const ByFirstBytes& index, std::uint64_t key, std::string_view s,
                            std::size_t at) {
    if (!index.marked(key)) return;
    const std::size_t known = index.keyBytes;
    // The bytes after the key, tested against each entry's next ones
    // before its bytes are read: the entries that start alike are many
    // ("proc/pid/..." in a manual) and their bytes are far apart.
    const std::uint64_t next = bytesUpTo8(s.substr(at + known));
    for (std::uint32_t e = index.first(key); e != kNone; e = entries_[e].next) {
        const Entry& entry = entries_[e];
        const std::size_t rest = entry.size - known;
        const std::uint64_t mask =
            rest >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << 8 * rest) - 1;
        if (entry.first == key && (next & mask) == entry.second && at + entry.size <= s.size() &&
            (rest <= 8 || sameBytes(s.data() + at + known + 8,
                                    bytes_.data() + entry.offset + known + 8, rest - 8)))
            matches_.push_back({e, static_cast<std::uint32_t>(at)});
    }
}

// Every place where an entry stands in `s`, by entry and place. A reference
// put in the string leaves the text around it as it was, and no entry can
// match across one (an entry holds no NUL or control byte, starts where a
// character does and is longer than a reference's number), so the places
// found in the string as it stands are the only ones the gateway's pass
// over the whole table can find.
void StringTable::findEntries(std::string_view s) {
    matches_.clear();
    const std::size_t n = s.size();
    if (n <= tokens::kStringTableMin) return;
    // First the places that may start an entry, without a branch (which
    // of them do is as good as random); then those few, entry by entry.
    places_.resize(n);
    std::size_t count = 0;
    // Each test as 0 or 1, combined with & and |, so that none branches.
    auto starts = [&](std::size_t i) -> unsigned {
        return insideCharacter_ || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    };
    auto marked = [](const ByFirstBytes& index, std::uint64_t key) -> unsigned {
        return index.marked(key);
    };
    std::size_t i = 0;
    for (; i + 8 <= n; ++i) {
        places_[count] = static_cast<std::uint32_t>(i);
        count += starts(i) & (marked(short_, bytesAt<4>(s.data() + i)) |
                              marked(long_, bytesAt<8>(s.data() + i)));
    }
    for (; i + tokens::kStringTableMin < n; ++i) {
        places_[count] = static_cast<std::uint32_t>(i);
        count += starts(i) & marked(short_, bytesAt<4>(s.data() + i));
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = places_[k];
        matchFrom(short_, bytesAt<4>(s.data() + at), s, at);
        if (at + 8 <= n) matchFrom(long_, bytesAt<8>(s.data() + at), s, at);
    }
    std::sort(matches_.begin(), matches_.end(), [](const Match& a, const Match& b) {
        return a.entry != b.entry ? a.entry < b.entry : a.at < b.at;
    });
}

// Each entry takes its first place that no entry before it has taken, so
// the places are chosen over the string as it came; the bytes around a
// reference depend only on whether text stood before and after it there.
void StringTable::write(std::string_view s, std::string& out) {
    findEntries(s);
    chosen_.clear();
    for (std::size_t k = 0; k < matches_.size();) {
        const std::uint32_t entry = matches_[k].entry;
        const std::uint32_t size = entries_[entry].size;
        bool placed = false;
        for (; k < matches_.size() && matches_[k].entry == entry; ++k) {
            const std::uint32_t start = matches_[k].at, end = start + size;
            if (placed || std::any_of(chosen_.begin(), chosen_.end(), [&](const Chosen& c) {
                    return start < c.end && c.start < end;
                }))
                continue;
            chosen_.push_back({start, end, entry});
            placed = true;
        }
    }
    std::sort(chosen_.begin(), chosen_.end(),
              [](const Chosen& a, const Chosen& b) { return a.start < b.start; });
    // The gateway looks at the first byte written to tell a string that
    // opens with a reference, a text's own byte 0x83 included.
    const bool opensWithReference = !chosen_.empty() && chosen_.front().start == 0;
    if (!opensWithReference && (s.empty() || static_cast<unsigned char>(s[0]) != tokens::kStrT))
        out += tokens::kStrI;
    std::size_t done = 0;
    for (const Chosen& c : chosen_) {
        out.append(s.substr(done, c.start - done));
        if (c.start > 0) out += tokens::kStrEnd;
        out += static_cast<char>(tokens::kStrT);
        appendUintvar(out, entries_[c.entry].offset);
        if (c.end < s.size()) out += tokens::kStrI;
        done = c.end;
    }
    out.append(s.substr(done));
    if (chosen_.empty() || chosen_.back().end < s.size()) out += tokens::kStrEnd;
}

}  // namespace velmora::wbxml::detail
