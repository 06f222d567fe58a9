// The string table of a compiled deck and the strings written through it,
// as the WAP gateway's compiler chooses and writes them. Internal to the
// wbxml library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::wbxml::detail {

// A stretch of a buffer by its offset, so that it outlives the buffer's
// growth.
struct Piece {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;

    std::string_view in(std::string_view buffer) const { return buffer.substr(offset, size); }
};

// WBXML's multi-byte integer: 7 bits an octet, the first octets with their
// top bit set.   appendUintvar(out, 300) appends "\x82\x2C".
void appendUintvar(std::string& out, std::uint32_t value);
// The same at `out`, which has room for 5 bytes; the end of what it wrote.
char* putUintvar(char* out, std::uint32_t value);

template <std::size_t N>
std::uint64_t bytesAt(const char* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, N);
    return v;
}

// A hash of the bytes, eight at a time, each step a multiply and a shift:
// the strings are words and lines, the index holds them by the ten
// thousand, and it is inlined where they are counted.
inline std::uint32_t hashOf(std::string_view s) {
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

// The words are short, and a call of memcmp costs more than they do.
inline bool sameBytes(const char* a, const char* b, std::size_t n) {
    for (; n >= 8; n -= 8, a += 8, b += 8)
        if (bytesAt<8>(a) != bytesAt<8>(b)) return false;
    for (; n > 0; --n)
        if (*a++ != *b++) return false;
    return true;
}

// An index from byte strings to their numbers, which the caller gives and
// by which it keeps the strings: open addressing, so that a string is one
// hash and mostly one probe, and nothing is allocated per string.
class StringIndex {
public:
    // Room for `expected` strings before it grows.
    explicit StringIndex(std::size_t expected = 32);
    // Room for `expected` strings in all.
    void reserve(std::size_t expected);

    // The number of the string equal to `key`, string k being keyOf(k);
    // when there is none, `next`, which stands for `key` from now on.
    // .second: `key` was new.
    template <typename KeyOf>
    std::pair<std::uint32_t, bool> emplace(std::string_view key, std::uint32_t next, KeyOf keyOf) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        const std::uint32_t hash = hashOf(key);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.numberPlusOne == 0) {
                slot = {hash, next + 1};
                ++used_;
                return {next, true};
            }
            if (slot.hash == hash) {
                const std::string_view known = keyOf(slot.numberPlusOne - 1);
                if (known.size() == key.size() && sameBytes(known.data(), key.data(), key.size()))
                    return {slot.numberPlusOne - 1, false};
            }
        }
    }

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t numberPlusOne = 0;  // 0 in a slot not used
    };
    void grow();

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// Strings given one by one, each distinct one kept once, in the order first
// given, with how many times it was given. The strings must outlive it.
//   after add("b"), add("a"), add("b"): counted() == {{"b", 2}, {"a", 1}}
struct Counted {
    std::string_view text;
    std::uint32_t count = 0;
};
class Counter {
public:
    Counter() = default;
    explicit Counter(std::size_t expected) : index_(expected) {}
    void add(std::string_view s) {
        const auto next = static_cast<std::uint32_t>(counted_.size());
        auto [number, fresh] =
            index_.emplace(s, next, [&](std::uint32_t k) { return counted_[k].text; });
        if (fresh)
            counted_.push_back({s, 1});
        else
            ++counted_[number].count;
    }
    const std::vector<Counted>& counted() const { return counted_; }

private:
    StringIndex index_;
    std::vector<Counted> counted_;
};

// The table, strings added one by one, and the strings of the body written
// with references to it. A string is written as the gateway writes it:
// each entry longer than kStringTableMin, in the table's order, takes the
// place where it is first found in what the entries before it left of the
// string (STR_T and the entry's offset), the rest staying inline (STR_I
// ... END_STR) around it.
//   after add("hello") and add("world"),
//   write("say hello") appends "\x03say \x00\x83\x00" to the body.
//
// Strings may be written beforehand, on other threads: seal() indexes the
// entries added so far, a Finding writes the strings with those, and
// write() given what it wrote takes it unless an entry added since stands
// in the string.
class StringTable {
public:
    class Finding;

    // The string's offset in the table, added at the end when it is new.
    std::uint32_t add(std::string_view s);
    // Room for `strings` strings of `bytes` bytes in all, NULs included.
    void reserve(std::size_t strings, std::size_t bytes);
    // The table as the deck holds it: each string followed by a NUL.
    const std::string& bytes() const { return bytes_; }
    // Appends `s` to `out` as it goes into the body.
    void write(std::string_view s, std::string& out);
    // The same, for `s` written beforehand, when the table was sealed, as
    // `written`; `s` is read only when the table has gained entries since.
    void write(std::string_view written, std::string_view s, std::string& out);
    // The two at `out`, with room for mostWritten(s.size()) bytes; the end
    // of what they wrote.
    char* write(std::string_view s, char* out);
    char* write(std::string_view written, std::string_view s, char* out);
    // The most bytes a string of `size` bytes is written as.
    static std::size_t mostWritten(std::size_t size);
    bool gainedEntries() const { return later_ != nullptr; }
    // Indexes the entries added so far for a Finding; once only, later
    // calls do nothing. The first write seals the table too.
    void seal();

    StringTable();
    ~StringTable();
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;

private:
    // Where an entry stands in a string: the entry's number (in the order
    // the entries were added) << 32 | the offset of its first byte.
    using Place = std::uint64_t;
    class Index;
    // Where a find works, one for each thread: the places that may start
    // an entry, and the places found, grown but never shrunk (each growth
    // fills what it adds).
    struct Room {
        std::vector<std::uint32_t> candidates;
        std::vector<Place> places;
        std::size_t found = 0;  // of places
    };
    // Chooses each entry's place and writes the string, with room of its
    // own: one for this thread, one for each of a Finding's threads.
    class Writer {
    public:
        // At `out`, with room for mostWritten(s.size()) bytes; the end of
        // what it wrote.
        char* write(std::string_view s, std::span<const Place> places,
                    std::span<const Piece> entries, char* out);

    private:
        struct Chosen {
            std::uint32_t start, end, entry;
        };
        bool taken(std::uint32_t start, std::uint32_t end, bool take);

        std::vector<std::uint64_t> taken_;  // a bit for each byte of the string
        std::vector<Chosen> chosen_;
    };

    std::string bytes_;
    std::vector<Piece> strings_;  // every string of the table, by its number in offsets_
    StringIndex offsets_;
    std::vector<Piece> entries_;  // those longer than kStringTableMin, in the table's order
    std::unique_ptr<const Index> sealed_;
    std::unique_ptr<Index> later_;  // the entries added after seal()
    Room room_;
    Writer writer_;
};

// The strings to be written, written beforehand on threads of their own
// while this one writes the rest: it takes those done before it comes to
// them, in the order of the strings, and writes the others itself. The
// table is sealed first; the threads are joined when the Finding is gone,
// which must be before the table is.
class StringTable::Finding {
public:
    // stringOf(i, room) gives the i-th of the strings, in `room` or
    // elsewhere, or nothing for one not to be written beforehand; the
    // threads call it at once. most[i]: the most bytes it may have.
    using StringOf =
        std::function<std::optional<std::string_view>(std::size_t i, std::string& room)>;
    Finding(StringTable& table, std::span<const std::uint32_t> most, StringOf stringOf,
            unsigned threads);
    ~Finding();
    Finding(const Finding&) = delete;
    Finding& operator=(const Finding&) = delete;

    // String i as a thread wrote it, if one has; from then on, the strings
    // before it are not asked for.
    std::optional<std::string_view> of(std::size_t i);

private:
    // The strings a thread takes at a time.
    static constexpr std::size_t kChunk = 16;
    static constexpr std::uint32_t kNotWritten = 0xFFFFFFFF;
    void work();

    const Index& sealed_;  // read by all the threads, changed by none
    const StringOf stringOf_;
    const std::size_t count_;
    // Each string written in room of its own, as long as it can be.
    std::vector<std::size_t> starts_;
    std::unique_ptr<char[]> written_;
    std::unique_ptr<std::uint32_t[]> sizes_;     // or kNotWritten
    std::unique_ptr<std::atomic<bool>[]> done_;  // by chunk
    const std::size_t chunks_;
    // Each on a line of the cache of its own, apart from what the threads
    // only read: the threads take chunks at next_ while this thread marks
    // its way at passed_, beside what it alone keeps, the chunk of the
    // string it asked for last and whether that chunk was done.
    alignas(64) std::atomic<std::size_t> next_{0};    // the first chunk no thread has taken
    alignas(64) std::atomic<std::size_t> passed_{0};  // the chunks this thread has gone past
    std::size_t chunk_ = static_cast<std::size_t>(-1);
    bool chunkDone_ = false;
    alignas(64) std::vector<std::thread> threads_;
};

}  // namespace velmora::wbxml::detail
