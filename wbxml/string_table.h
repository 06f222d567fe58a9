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

// An index from byte strings, each kept as a Piece of a buffer that the
// caller passes with every call, to numbers: open addressing, so that a
// string is one hash and mostly one probe, and nothing is allocated per
// string.
class PieceIndex {
public:
    // Room for `expected` strings before it grows.
    explicit PieceIndex(std::size_t expected = 32);

    // The number of the bytes `key`; when they are not there yet, `value`,
    // kept from now on as `where` in the buffer (where the caller is to
    // put them when it has not yet). .second: they were new.
    //   emplace("abcabc", "abc", {3, 3}, 7) == {7, true} in a fresh index,
    //   and {7, false} when asked again.
    std::pair<std::uint32_t, bool> emplace(std::string_view buffer, std::string_view key,
                                           Piece where, std::uint32_t value);

private:
    struct Slot {
        Piece piece;
        std::uint32_t hash = 0;
        std::uint32_t valuePlusOne = 0;  // 0 in a slot not used
    };
    void grow();

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// Each distinct string among `pieces` of `buffer` once, in the order first
// given, with how many times it is given.
//   countedInOrder("b a b", {{0, 1}, {2, 1}, {4, 1}}) == {{{0, 1}, 2}, {{2, 1}, 1}}
struct Counted {
    Piece piece;
    std::uint32_t count = 0;
};
std::vector<Counted> countedInOrder(std::string_view buffer, const std::vector<Piece>& pieces);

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
        std::uint32_t offset;  // in bytes_
        std::uint32_t size;
        std::uint32_t next;  // the next entry of the same first bytes, or kNone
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
        void insert(std::uint64_t key, std::uint32_t entry, std::vector<Entry>& entries);
        // Whether an entry may start with `key`: most places in a text
        // start none, and a bit for each of 2^16 hashes of the first bytes
        // (8 KiB, so that it stays in the nearest cache) says so before the
        // slots are probed.
        bool marked(std::uint64_t key) const {
            const std::uint32_t bit = mixed(key) >> 16;
            return marks_[bit / 64] >> (bit % 64) & 1;
        }
        // The first entry whose first bytes are `key`, or kNone.
        std::uint32_t first(std::uint64_t key) const;

        const std::size_t keyBytes;

    private:
        struct Slot {
            std::uint64_t key = 0;
            std::uint32_t head = kNone;
        };
        std::size_t slotOf(std::uint64_t key) const;
        void grow();

        std::vector<std::uint64_t> marks_ = std::vector<std::uint64_t>((1u << 16) / 64);
        std::vector<Slot> slots_ = std::vector<Slot>(256);
        std::size_t used_ = 0;
    };
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    static std::uint32_t mixed(std::uint64_t key) {
        return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
    }

    void findEntries(std::string_view s);
    void matchFrom(const ByFirstBytes& index, std::uint64_t key, std::string_view s,
                   std::size_t at);

    std::string bytes_;
    PieceIndex offsets_;
    std::vector<Entry> entries_;  // those longer than kStringTableMin, in the table's order
    ByFirstBytes short_{4}, long_{8};
    bool insideCharacter_ = false;       // an entry starts with a UTF-8 continuation byte
    std::vector<std::uint32_t> places_;  // for write, kept for their capacity
    std::vector<Match> matches_;
    std::vector<Chosen> chosen_;
};

}  // namespace velmora::wbxml::detail
