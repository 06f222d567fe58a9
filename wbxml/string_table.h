// The string table of a compiled deck and the strings written through it,
// as the WAP gateway's compiler chooses and writes them. Internal to the
// wbxml library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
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
// The places of the entries in a string may be found beforehand, on other
// threads: seal() indexes the entries added so far, a Finding finds
// theirs, and write() given what it found adds those of the entries added
// since.
class StringTable {
public:
    // Where an entry stands in a string: the entry's number (in the order
    // the entries were added) << 32 | the offset of its first byte.
    using Place = std::uint64_t;
    class Finding;

    // The string's offset in the table, added at the end when it is new.
    std::uint32_t add(std::string_view s);
    // The table as the deck holds it: each string followed by a NUL.
    const std::string& bytes() const { return bytes_; }
    // Appends `s` to `out` as it goes into the body.
    void write(std::string_view s, std::string& out);
    // The same, given `found`: every place of a sealed entry in `s`, as a
    // Finding finds them.
    void write(std::string_view s, std::span<const Place> found, std::string& out);
    // Indexes the entries added so far for a Finding; once only, later
    // calls do nothing. The first write seals the table too.
    void seal();

    StringTable();
    ~StringTable();
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;

private:
    class Index;
    struct Chosen {
        std::uint32_t start, end, entry;
    };

    void chooseAndWrite(std::string_view s, std::string& out);
    bool taken(std::uint32_t start, std::uint32_t end, bool take);

    std::string bytes_;
    std::vector<Piece> strings_;  // every string of the table, by its number in offsets_
    StringIndex offsets_;
    std::vector<Piece> entries_;  // those longer than kStringTableMin, in the table's order
    std::unique_ptr<const Index> sealed_;
    std::unique_ptr<Index> later_;  // the entries added after seal()
    std::vector<Place> places_;     // for write, kept for their capacity
    std::vector<std::uint32_t> candidates_;
    std::vector<std::uint64_t> taken_;  // a bit for each byte of the string
    std::vector<Chosen> chosen_;
};

// The places of a table's entries in strings to be written, found on
// threads of their own while this one writes: it takes those found before
// it comes to them, in the order of the strings, and finds the others
// itself. The table is sealed first; the threads are joined when the
// Finding is gone, which must be before the table is.
class StringTable::Finding {
public:
    // stringOf(i, room) gives the i-th of `count` strings, in `room` or
    // elsewhere; the threads call it at once.
    using StringOf = std::function<std::string_view(std::size_t i, std::string& room)>;
    Finding(StringTable& table, std::size_t count, StringOf stringOf, unsigned threads);
    ~Finding();
    Finding(const Finding&) = delete;
    Finding& operator=(const Finding&) = delete;

    // The places of the sealed entries in string i, if a thread has found
    // them; from then on, those of the strings before it are not asked for.
    std::optional<std::span<const Place>> of(std::size_t i);

private:
    // The strings a thread takes at a time.
    static constexpr std::size_t kChunk = 16;
    struct Chunk {
        std::atomic<bool> found{false};
        std::vector<Place> places;
        std::vector<std::uint32_t> ends;  // of each string's places
    };
    void work();

    const Index& sealed_;  // read by all the threads, changed by none
    const std::size_t count_;
    const StringOf stringOf_;
    std::vector<Chunk> chunks_;
    std::atomic<std::size_t> next_{0};    // the first chunk no thread has taken
    std::atomic<std::size_t> passed_{0};  // the chunks this thread has gone past
    std::vector<std::thread> threads_;
};

}  // namespace velmora::wbxml::detail
