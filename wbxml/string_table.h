// The string table of a compiled deck and the strings written through it,
// as the WAP gateway's compiler chooses and writes them. Internal to the
// wbxml library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

// A hash of the bytes, eight at a time.
std::uint32_t hashOf(std::string_view s);

// An index from byte strings to their numbers, which the caller gives and
// by which it keeps the strings: open addressing, so that a string is one
// hash and mostly one probe, and nothing is allocated per string.
class StringIndex {
public:
    // Room for `expected` strings before it grows.
    explicit StringIndex(std::size_t expected = 32);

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
            if (slot.hash == hash && keyOf(slot.numberPlusOne - 1) == key)
                return {slot.numberPlusOne - 1, false};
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
class StringTable {
public:
    // The string's offset in the table, added at the end when it is new.
    std::uint32_t add(std::string_view s);
    // The table as the deck holds it: each string followed by a NUL.
    const std::string& bytes() const { return bytes_; }
    // Appends `s` to `out` as it goes into the body.
    void write(std::string_view s, std::string& out);

private:
    struct Entry {
        std::uint64_t first;   // its first 4 or 8 bytes, as its index keys it
        std::uint64_t second;  // up to 8 bytes after those, 0 after its end
        std::uint32_t offset;  // in bytes_
        std::uint32_t size;
        std::uint32_t next;  // the next entry in its index's chain, or kNone
    };
    struct Match {
        std::uint32_t entry;
        std::uint32_t at;
    };
    struct Chosen {
        std::uint32_t start, end, entry;
    };
    // Entries by their first bytes: 4 for those of 5 to 7 bytes, 8 for the
    // longer ones, so that the Cyrillic words that begin alike fall apart.
    class ByFirstBytes {
    public:
        explicit ByFirstBytes(std::size_t keyBytes) : keyBytes(keyBytes) {}
        void insert(std::uint32_t entry, std::vector<Entry>& entries);
        // Whether an entry may start with `key`: most places in a text
        // start none, and a bit for each of 2^16 hashes of the first bytes
        // (8 KiB, so that it stays in the nearest cache) says so before the
        // slots are probed.
        bool marked(std::uint64_t key) const {
            const std::uint32_t bit = mixed(key) >> 16;
            return marks_[bit / 64] >> (bit % 64) & 1;
        }
        // The first entry of the chain that those with first bytes `key`
        // are on, or kNone.
        std::uint32_t first(std::uint64_t key) const {
            return heads_[mixed(key) & (heads_.size() - 1)];
        }

        const std::size_t keyBytes;

    private:
        void link(std::uint32_t entry, std::vector<Entry>& entries);

        std::vector<std::uint64_t> marks_ = std::vector<std::uint64_t>((1u << 16) / 64);
        // Chains by a hash of the first bytes, some two heads an entry.
        std::vector<std::uint32_t> heads_ = std::vector<std::uint32_t>(256, kNone);
        std::vector<std::uint32_t> members_;
    };
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    static std::uint32_t mixed(std::uint64_t key) {
        return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
    }

    void findEntries(std::string_view s);
    void matchFrom(const ByFirstBytes& index, std::uint64_t key, std::string_view s,
                   std::size_t at);

    std::string bytes_;
    std::vector<Piece> strings_;  // every string of the table, by its number in offsets_
    StringIndex offsets_;
    std::vector<Entry> entries_;  // those longer than kStringTableMin, in the table's order
    ByFirstBytes short_{4}, long_{8};
    bool insideCharacter_ = false;       // an entry starts with a UTF-8 continuation byte
    std::vector<std::uint32_t> places_;  // for write, kept for their capacity
    std::vector<Match> matches_;
    std::vector<Chosen> chosen_;
};

}  // namespace velmora::wbxml::detail
