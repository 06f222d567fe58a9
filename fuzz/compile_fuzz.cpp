// Any bytes as a deck (see pieces.h for the layout; the cuts are not used,
// a deck is compiled whole): the first byte picks one of the 192 option
// combinations, and the deck is converted with them as --markup does, then
// compiled. Either it is refused, with a reason and a place inside the
// converted deck and no output, or it compiles to WBXML that a decoder
// written here from the format's definition reads back whole: the header
// (WBXML 1.1, UTF-8), a string table of NUL-ended strings, every string
// table reference at the start of one of them, every inline string and
// table string well-formed UTF-8, the elements WML's and closed in order,
// nothing after the root element's end; and the elements it reads back are
// the deck's own, named and nested as the markup reader reads them (in a
// deck with a setvar, only named: one that names no variable is left out).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "compiler.h"
#include "markup.h"
#include "pieces.h"
#include "reference.h"

namespace {

// WML's tag code page 0, by token.
std::string_view elementNamed(unsigned token) {
    static const struct {
        unsigned token;
        const char* name;
    } kTags[] = {{0x1C, "a"},        {0x1D, "td"},        {0x1E, "tr"},       {0x1F, "table"},
                 {0x20, "p"},        {0x21, "postfield"}, {0x22, "anchor"},   {0x23, "access"},
                 {0x24, "b"},        {0x25, "big"},       {0x26, "br"},       {0x27, "card"},
                 {0x28, "do"},       {0x29, "em"},        {0x2A, "fieldset"}, {0x2B, "go"},
                 {0x2C, "head"},     {0x2D, "i"},         {0x2E, "img"},      {0x2F, "input"},
                 {0x30, "meta"},     {0x31, "noop"},      {0x32, "prev"},     {0x33, "onevent"},
                 {0x34, "optgroup"}, {0x35, "option"},    {0x36, "refresh"},  {0x37, "select"},
                 {0x38, "small"},    {0x39, "strong"},    {0x3B, "template"}, {0x3C, "timer"},
                 {0x3D, "u"},        {0x3E, "setvar"},    {0x3F, "wml"}};
    for (const auto& t : kTags)
        if (t.token == token) return t.name;
    return {};
}

bool wellFormedUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// The compiled deck read back: its elements as "depth name", in order.
class Decoder {
public:
    explicit Decoder(std::string_view in) : in_(in) {}

    std::vector<std::string> elements() {
        if (byte() != 0x01) std::abort();  // WBXML 1.1
        uintvar();                         // the public identifier
        if (uintvar() != 106) std::abort();
        const std::uint32_t length = uintvar();
        if (length > in_.size() - at_) std::abort();
        table_ = in_.substr(at_, length);
        at_ += length;
        if (!table_.empty() && table_.back() != 0) std::abort();
        for (std::size_t s = 0; s < table_.size(); s = table_.find('\0', s) + 1) {
            starts_.push_back(s);
            if (!wellFormedUtf8(cString(table_.substr(s)))) std::abort();
        }
        element(0);
        if (at_ != in_.size()) std::abort();
        return elements_;
    }

private:
    static std::string_view cString(std::string_view s) { return s.substr(0, s.find('\0')); }

    unsigned byte() {
        if (at_ >= in_.size()) std::abort();
        return static_cast<unsigned char>(in_[at_++]);
    }
    std::uint32_t uintvar() {
        std::uint32_t v = 0;
        for (int i = 0; i < 5; ++i) {
            unsigned b = byte();
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80)) return v;
        }
        std::abort();
    }
    void tableReference() {
        std::uint32_t offset = uintvar();
        bool start = false;
        for (std::size_t s : starts_) start = start || s == offset;
        if (!start) std::abort();
    }
    void inlineString() {
        std::size_t end = in_.find('\0', at_);
        if (end == std::string_view::npos) std::abort();
        if (!wellFormedUtf8(in_.substr(at_, end - at_))) std::abort();
        at_ = end + 1;
    }

    // A string, a variable or a value token where content or a value may
    // stand; false at anything else, which is left unread.
    bool piece(bool inValue) {
        if (at_ >= in_.size()) std::abort();
        const unsigned t = static_cast<unsigned char>(in_[at_]);
        if (t == 0x03) {
            ++at_;
            inlineString();
        } else if (t == 0x83) {
            ++at_;
            tableReference();
        } else if (t == 0x80 || t == 0x81 || t == 0x82) {
            ++at_;
            tableReference();
        } else if (inValue && t >= 0x80) {
            ++at_;  // an attribute value token
        } else {
            return false;
        }
        return true;
    }

    void element(std::size_t depth) {
        const unsigned t = byte();
        std::string_view name = elementNamed(t & 0x3F);
        if (name.empty()) std::abort();
        elements_.push_back(std::to_string(depth) + " " + std::string(name));
        if (t & 0x80) {
            // Attributes: a start token (or a literal's name) and its value.
            for (unsigned a = byte(); a != 0x01; a = byte()) {
                if (a == 0x04)
                    tableReference();
                else if (a >= 0x80 || a < 0x05)
                    std::abort();
                while (at_ < in_.size() && piece(true)) {
                }
            }
        }
        if (!(t & 0x40)) return;
        for (;;) {
            if (piece(false)) continue;
            if (static_cast<unsigned char>(in_[at_]) == 0x01) {
                ++at_;
                return;
            }
            element(depth + 1);
        }
    }

    std::string_view in_;
    std::size_t at_ = 0;
    std::string_view table_;
    std::vector<std::size_t> starts_;
    std::vector<std::string> elements_;
};

// The deck's elements as the markup reader reads them, "depth name", in
// order.
class Elements : public velmora::markup::SpanSink {
public:
    void span(const velmora::markup::Span&) override {}
    void tag(const velmora::markup::Tag& tag) override {
        using Kind = velmora::markup::Tag::Kind;
        if (tag.kind == Kind::end) --depth;
        if (tag.kind != Kind::start && tag.kind != Kind::empty) return;
        names.push_back(std::to_string(depth) + " " + std::string(tag.name));
        if (tag.kind == Kind::start) ++depth;
    }

    std::vector<std::string> names;
    std::size_t depth = 0;
};

// Without the setvars and the depths: the gateway leaves out a setvar that
// names no variable, and what it holds then stands a level up.
void withoutSetvars(std::vector<std::string>& elements) {
    std::erase_if(elements, [](const std::string& e) { return e.ends_with(" setvar"); });
    for (std::string& e : elements) e.erase(0, e.find(' ') + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = fuzz::readCutText(data, size);
    if (!input) return 0;
    const velmora::ConversionOptions options = reference::optionsNumber(input->choice % 192);
    const std::string converted = velmora::markup::convertMarkup(input->text, options);
    const velmora::wbxml::Compiled compiled = velmora::wbxml::compileDeck(converted);
    if (compiled.refusal) {
        if (!compiled.wbxml.empty() || compiled.refusal->message.empty()) std::abort();
        if (compiled.refusal->offset > converted.size()) std::abort();
        return 0;
    }
    std::vector<std::string> decoded = Decoder(compiled.wbxml).elements();
    Elements deck;
    velmora::markup::Reader reader;
    reader.read(converted, deck);
    reader.finish(deck);
    bool setvars = false;
    for (const std::string& e : deck.names) setvars = setvars || e.ends_with(" setvar");
    if (setvars) {
        withoutSetvars(decoded);
        withoutSetvars(deck.names);
    }
    if (decoded != deck.names) std::abort();
    return 0;
}
