#include "deck_check.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "charsets.h"

namespace velmora::markup {
namespace {

// Whether converting as markup with `options` leaves nothing of `fault`.
bool fixedBy(Fault fault, const ConversionOptions& options) {
    switch (fault) {
        case Fault::bareAmpersand:
        case Fault::noCharacter:
            return options.amp;
        case Fault::bareDollar:
        case Fault::unclosedVariable:
        case Fault::unknownConversion:
            return options.dollar;
        case Fault::bareLessThan:
        case Fault::lessThanInValue:
        case Fault::cdataEnd:
            return options.bolmen;
        // The conversion writes an entity's text in its place.
        case Fault::declaredEntity:
            return true;
        default:
            return false;
    }
}

// A span's bytes as a message shows them: a long one cut short.
std::string quoted(std::string_view bytes) {
    constexpr std::size_t kShown = 24;
    std::string shown(bytes.substr(0, kShown));
    return "'" + shown + (bytes.size() > kShown ? "...'" : "'");
}

// What a tag that breaks off shows on a phone once --bolmen has made it
// text: the author meant markup there.
bool shownAsText(Fault fault) {
    return fault == Fault::malformedTag || fault == Fault::unclosedTag || fault == Fault::longTag;
}
constexpr std::string_view kShownAsText = " (--bolmen writes it as text, so the phone shows it)";

// The faults whose message is the same wherever they stand.
constexpr struct {
    Fault fault;
    std::string_view message;
} kFixedMessages[] = {
    {Fault::bareAmpersand, "'&' starts no reference (write &amp;)"},
    {Fault::bareDollar, "'$' starts no variable reference (write $$)"},
    {Fault::unclosedVariable, "'$(' is not closed as $(name) or $(name:conversion)"},
    {Fault::unknownConversion,
     "'$(' names a conversion WML does not have (it has e, escape, n, noesc, u, unesc)"},
    {Fault::bareLessThan, "'<' starts no markup (write &lt;)"},
    {Fault::lessThanInValue, "'<' in an attribute value (write &lt;)"},
    {Fault::malformedTag, "malformed tag; its '<' is read as text"},
    {Fault::unclosedTag, "tag left open at the end of the input"},
    {Fault::cdataEnd, "']]>' in text (write ]]&gt;)"},
    {Fault::doubleHyphen, "'--' inside a comment"},
    {Fault::unclosedComment, "comment left open at the end of the input"},
    {Fault::unclosedCdata, "CDATA section left open at the end of the input"},
    {Fault::unclosedAsp, "ASP block left open at the end of the input (close it with %>)"},
    {Fault::unclosedPhpLiteral,
     "PHP code left open at the end of the input inside a string, heredoc or comment, which PHP "
     "refuses"},
};

// Every fault has its message: a row above, or one of these.
constexpr Fault kNamingFaults[] = {
    Fault::noCharacter,     Fault::declaredEntity, Fault::markupEntity,      Fault::longEntity,
    Fault::undefinedEntity, Fault::unquotedValue,  Fault::repeatedAttribute, Fault::longTag};
static_assert(std::size(kFixedMessages) + std::size(kNamingFaults) ==
              static_cast<std::size_t>(Fault::unclosedPhpLiteral));

// The message of a fault that names what its span holds.
std::string namingMessage(const Span& span) {
    const std::string declared =
        quoted(span.bytes) +
        " is declared by the DOCTYPE only, and a WAP gateway does not expand such an entity "
        "as written";
    switch (span.fault) {
        case Fault::noCharacter:
            return quoted(span.bytes) + " refers to no character";
        case Fault::declaredEntity:
            return declared + " (write its text, as --markup does)";
        case Fault::markupEntity:
            return declared +
                   "; its text holds markup or is not in the deck, so --markup "
                   "cannot write it in its place (write what it stands for)";
        case Fault::longEntity:
            return declared +
                   "; its text is too long for --markup to write in its place "
                   "(write its text)";
        case Fault::undefinedEntity:
            return quoted(span.bytes) +
                   " is not an entity of WML (it has &quot; &amp; &apos; &lt; &gt; &nbsp; &shy;)";
        case Fault::unquotedValue: {
            std::string_view attribute = span.detail;
            std::size_t equals = attribute.find('=');
            std::string quotedValue = std::string(attribute.substr(0, equals + 1)) + '"' +
                                      std::string(attribute.substr(equals + 1)) + '"';
            return "attribute value without quotes: " + quoted(attribute) + " (write " +
                   quoted(quotedValue) + "); its '<' is read as text";
        }
        case Fault::repeatedAttribute:
            return "attribute " + quoted(span.bytes) + " given twice in one tag";
        case Fault::longTag:
            return "tag longer than " + std::to_string(kLookahead) +
                   " bytes; its '<' is read as text";
        default:
            return {};
    }
}

std::string messageFor(const Span& span) {
    for (const auto& row : kFixedMessages)
        if (row.fault == span.fault) return std::string(row.message);
    return namingMessage(span);
}

std::string controlMessage(unsigned char c) {
    return std::string("control character 0x") + kHexDigits[c >> 4] + kHexDigits[c & 0xF];
}

}  // namespace

// Follows lines and columns over the spans and reports what it is told to.
// With a conversion, the reader gets the deck as the conversion reads it,
// without its control characters; where they stood is kept here, so that
// the places reported are the deck's own.
class DeckChecker::Positions final : public SpanSink {
public:
    Positions(Report report, const std::optional<ConversionOptions>& conversion)
        : report_(std::move(report)), conversion_(conversion), watchBeyondAscii_(!conversion) {}

    // The file's character set, as far as its reader knows it yet: the
    // first character beyond ASCII is read in the one it settled on.
    void setCharset(FileCharset charset) { charset_ = charset; }

    // What the reader gets of the next piece.
    std::string_view reading(std::string_view piece) {
        if (!conversion_) return piece;
        const char* p = piece.data();
        const char* end = p + piece.size();
        if (findDroppedControl(p, end) == end) {
            keptSize_ += piece.size();
            return piece;
        }
        kept_.clear();
        while (p != end) {
            const char* control = findDroppedControl(p, end);
            kept_.append(p, control);
            keptSize_ += static_cast<std::uint64_t>(control - p);
            const char* run = control;
            while (run != end && isDroppedControl(static_cast<unsigned char>(*run))) ++run;
            if (run != control) dropped(static_cast<std::uint64_t>(run - control));
            p = run;
        }
        return kept_;
    }

    void span(const Span& span) override {
        passDropped();
        if (span.fault != Fault::none) fault(span);
        if (span.kind == SpanKind::opening) opening_ = here();
        // Template code may write what completes the deck, so once there is
        // some, what it could have written is not asked for.
        if (span.kind == SpanKind::code) templated_ = true;
        // Two findings may stand inside the span: text outside the root
        // element, and the first character the declared encoding misreads.
        std::size_t outside = std::string_view::npos, misread = std::string_view::npos;
        if (tagLeft_ > 0)
            tagLeft_ -= std::min<std::uint64_t>(tagLeft_, span.bytes.size());
        else if (depth() == 0 && !outsideReported_ && !templated_)
            outside = contentAt(span);
        // A conversion writes a declaration that says what the converted
        // deck is in, so only the deck as it stands is held to its own.
        if (watchBeyondAscii_ && span.kind != SpanKind::code) {
            auto high = std::find_if(span.bytes.begin(), span.bytes.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
            if (high != span.bytes.end()) {
                watchBeyondAscii_ = false;
                if (misdeclared()) misread = static_cast<std::size_t>(high - span.bytes.begin());
            }
        }
        if (outside == std::string_view::npos && misread == std::string_view::npos)
            return walk(span.bytes);
        walkSaying(span.bytes, outside, misread);
    }

    // Reports the span's fault, unless the conversion leaves none of it.
    // (Apart from the walk of every span.)
    [[gnu::noinline]] void fault(const Span& span) {
        if (conversion_ && fixedBy(span.fault, *conversion_)) return;
        bool atEnd = span.fault == Fault::unclosedComment || span.fault == Fault::unclosedCdata ||
                     span.fault == Fault::unclosedAsp || span.fault == Fault::unclosedPhpLiteral;
        std::string message = messageFor(span);
        if (conversion_ && conversion_->bolmen && shownAsText(span.fault)) message += kShownAsText;
        say(atEnd ? opening_ : here(), std::move(message));
    }

    // Walks `bytes` with findings at offsets `outside` and `misread` (npos
    // for none) inside it. Rare, so apart from the walk of every span.
    [[gnu::noinline]] void walkSaying(std::string_view bytes, std::size_t outside,
                                      std::size_t misread) {
        std::size_t walked = 0;
        auto sayAt = [&](std::size_t at, std::string message) {
            walk(bytes.substr(walked, at - walked));
            walked = at;
            passDropped();
            say(here(), std::move(message));
        };
        auto sayOutside = [&] {
            outsideReported_ = true;
            sayAt(outside, "text outside the root element (a deck is one element, <wml>)");
        };
        auto sayMisread = [&] { sayAt(misread, misreadMessage()); };
        if (outside <= misread) {
            sayOutside();
            if (misread != std::string_view::npos) sayMisread();
        } else {
            sayMisread();
            if (outside != std::string_view::npos) sayOutside();
        }
        walk(bytes.substr(walked));
    }

    void tag(const Tag& tag) override {
        passDropped();
        Place at = here();
        tagLeft_ = tag.bytes.size();
        switch (tag.kind) {
            case Tag::Kind::start:
            case Tag::Kind::empty:
                if (depth() == 0) {
                    rootSeen_ = true;
                    if (rootEnded_ && !templated_)
                        say(at, "element <" + std::string(tag.name) +
                                    "> after the root element (a deck is one element, <wml>)");
                    outsideReported_ = false;
                }
                if (tag.kind == Tag::Kind::start)
                    open(tag.name, at);
                else if (depth() == 0)
                    rootEnded_ = true;
                break;
            case Tag::Kind::end:
                close(tag.name, at);
                break;
            case Tag::Kind::instruction:
                if (tag.name != "xml") break;
                if (walked_ != 0) {
                    if (!templated_) say(at, "XML declaration not at the start of the deck");
                } else if (tag.encoding.data() != nullptr) {
                    declared_ = std::string(tag.encoding.substr(0, 64));
                    declaredCharset_ = declaredCharset(tag.encoding);
                }
                break;
            case Tag::Kind::code:
                opening_ = at;
                templated_ = true;
                break;
            default:
                break;
        }
    }

    // The end of the deck: the elements still open, outermost first.
    void finish() {
        passDropped();
        if (templated_) return;
        for (const Open& element : open_)
            say(element.at,
                "element <" + std::string(nameOf(element)) + "> left open at the end of the input");
        if (!rootSeen_) say(here(), "no root element (a deck is one element, <wml>)");
    }

    std::uint64_t findings() const { return findings_; }

private:
    struct Place {
        std::uint64_t line, column;
    };

    Place here() const { return {line_, offset_ - lineStart_ + 1}; }

    // The elements open, by name up to kMaxDepth and then only counted;
    // their names stand one after the other in names_.
    static constexpr std::size_t kMaxDepth = 64;
    struct Open {
        std::size_t nameAt, nameSize;
        Place at;
    };

    std::uint64_t depth() const { return open_.size() + deeper_; }

    std::string_view nameOf(const Open& element) const {
        return std::string_view(names_.data() + element.nameAt, element.nameSize);
    }

    void open(std::string_view name, Place at) {
        if (open_.size() < kMaxDepth) {
            open_.push_back({names_.size(), name.size(), at});
            names_.append(name);
            return;
        }
        if (deeper_++ == 0) tooDeep(at);
    }

    [[gnu::noinline]] void tooDeep(Place at) {
        say(at, "elements nested deeper than " + std::to_string(kMaxDepth) +
                    "; their end tags are not checked");
    }

    // An end tag that does not close the innermost element; whether it
    // closed one further out, and those inside with it.
    [[gnu::noinline]] bool mismatched(std::string_view name, Place at) {
        if (open_.empty()) {
            if (!templated_) say(at, "end tag </" + std::string(name) + "> with no element open");
            return false;
        }
        if (!templated_)
            say(at, "end tag </" + std::string(name) + "> does not match the open <" +
                        std::string(nameOf(open_.back())) + ">");
        auto match = std::find_if(open_.rbegin(), open_.rend(),
                                  [&](const Open& element) { return nameOf(element) == name; });
        if (match == open_.rend()) return false;
        auto first = match.base() - 1;
        names_.resize(first->nameAt);
        open_.erase(first, open_.end());
        return true;
    }

    void close(std::string_view name, Place at) {
        if (deeper_ > 0) {
            --deeper_;
            return;
        }
        if (open_.empty() || nameOf(open_.back()) != name) {
            if (!mismatched(name, at)) return;
        } else {
            names_.resize(open_.back().nameAt);
            open_.pop_back();
        }
        if (open_.empty()) {
            rootEnded_ = true;
            outsideReported_ = false;
        }
    }

    // Where the span's content begins when it is character data (a deck
    // holds none outside its root element), or npos.
    static std::size_t contentAt(const Span& span) {
        switch (span.kind) {
            case SpanKind::text:
                return span.bytes.find_first_not_of(" \t\r\n");
            case SpanKind::reference:
            case SpanKind::entity:
            case SpanKind::cdata:
                return 0;
            case SpanKind::opening:
                return span.bytes.starts_with("<![") ? 0 : std::string_view::npos;
            default:
                return std::string_view::npos;
        }
    }

    // Whether the deck declares (or, declaring nothing, is taken to be in)
    // another character set than its file's.
    bool misdeclared() const {
        if (charset_ == FileCharset::utf8) return declaredCharset_ != DeclaredCharset::utf8;
        if (charset_ == FileCharset::windows1251)
            return declaredCharset_ != DeclaredCharset::windows1251;
        return !declared_ || velmora::charsetNamed(*declared_) != otherCharset();
    }

    velmora::Charset otherCharset() const {
        switch (charset_) {
            case FileCharset::koi8r:
                return velmora::Charset::koi8r;
            case FileCharset::koi8u:
                return velmora::Charset::koi8u;
            case FileCharset::cp866:
                return velmora::Charset::cp866;
            case FileCharset::iso88595:
                return velmora::Charset::iso88595;
            default:
                return velmora::Charset::macCyrillic;
        }
    }

    std::string misreadMessage() const {
        // The names a WAP gateway knows them by.
        static constexpr std::string_view kWanted[] = {
            "windows-1251", "utf-8", "koi8-r", "koi8-u", "ibm866", "iso-8859-5", "x-mac-cyrillic"};
        std::string file = charset_ == FileCharset::windows1251 ? "Windows-1251"
                           : charset_ == FileCharset::utf8
                               ? "UTF-8"
                               : std::string(velmora::charsetName(otherCharset()));
        std::string wanted(kWanted[static_cast<int>(charset_)]);
        if (!declared_)
            return "the deck is " + file +
                   ", but it declares no encoding, so it is read as UTF-8 from here on (declare "
                   "encoding=\"" +
                   wanted + "\")";
        return "the deck is " + file + ", but it declares encoding=" + quoted(*declared_) +
               ", so it is misread from here on (declare encoding=\"" + wanted + "\")";
    }

    void say(Place at, std::string message) {
        ++findings_;
        report_({at.line, at.column, std::move(message)});
    }

    // Control characters dropped before the kept byte `before` (an offset
    // among the kept bytes); neighbours merge, so there are never more of
    // these than bytes the reader holds back.
    struct Dropped {
        std::uint64_t before, count;
    };

    // `count` control characters stood before the kept byte keptSize_.
    void dropped(std::uint64_t count) {
        if (!dropped_.empty() && dropped_.back().before == keptSize_)
            dropped_.back().count += count;
        else
            dropped_.push_back({keptSize_, count});
    }

    // Steps over the dropped characters in front of the next kept byte.
    void passDropped() {
        while (!dropped_.empty() && dropped_.front().before == walked_) {
            offset_ += dropped_.front().count;
            dropped_.pop_front();
        }
    }

    [[gnu::always_inline]] void walk(std::string_view bytes) {
        while (!bytes.empty()) {
            passDropped();
            std::size_t stretch = bytes.size();
            if (!dropped_.empty())
                stretch = std::min<std::uint64_t>(stretch, dropped_.front().before - walked_);
            walkKept(bytes.substr(0, stretch));
            walked_ += stretch;
            bytes.remove_prefix(stretch);
        }
    }

    // Counts the lines and finds the control characters; text has no
    // bytes below 0x20 but tab, LF and CR for long stretches, so 16 bytes
    // with none are passed at once (a mask wider than isDroppedControl,
    // which then decides byte by byte).
    void walkKept(std::string_view bytes) {
        const char* p = bytes.data();
        const char* end = p + bytes.size();
        while (p != end) {
#if defined(__SSE2__)
            const __m128i lowest = _mm_set1_epi8(0x1F);
            while (end - p >= 16) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, lowest), v);
                if (_mm_movemask_epi8(low) != 0) break;
                p += 16;
                offset_ += 16;
            }
            if (p == end) break;
#endif
            auto c = static_cast<unsigned char>(*p++);
            if (c == '\n') {
                ++line_;
                lineStart_ = offset_ + 1;
            } else if (isDroppedControl(c)) {
                say(here(), controlMessage(c));
            }
            ++offset_;
        }
    }

    Report report_;
    std::optional<ConversionOptions> conversion_;
    FileCharset charset_ = FileCharset::windows1251;
    bool watchBeyondAscii_;  // the deck as it stands, before its first character beyond ASCII
    // The declaration's encoding, as far as a message shows it; without
    // one, XML reads a deck as UTF-8.
    std::optional<std::string> declared_;
    DeclaredCharset declaredCharset_ = DeclaredCharset::utf8;
    std::vector<Open> open_;
    std::string names_;
    std::uint64_t deeper_ = 0;  // elements open past kMaxDepth
    bool rootSeen_ = false;
    bool rootEnded_ = false;
    bool templated_ = false;        // the deck holds template code
    bool outsideReported_ = false;  // once between one top-level element and the next
    std::uint64_t tagLeft_ = 0;     // bytes of the last tag's spans yet to come
    std::uint64_t line_ = 1;
    std::uint64_t lineStart_ = 0;  // the offset of the line's first character
    std::uint64_t offset_ = 0;     // in the deck
    std::uint64_t walked_ = 0;     // kept bytes walked
    std::uint64_t keptSize_ = 0;   // kept bytes given to the reader
    std::string kept_;
    std::deque<Dropped> dropped_;
    Place opening_{1, 1};
    std::uint64_t findings_ = 0;
};

DeckChecker::DeckChecker(Report report, const std::optional<ConversionOptions>& conversion)
    : reader_(conversion && conversion->lat),
      positions_(std::make_unique<Positions>(std::move(report), conversion)) {}
DeckChecker::~DeckChecker() = default;

void DeckChecker::read(std::string_view piece, FileCharset charset) {
    positions_->setCharset(charset);
    reader_.read(positions_->reading(piece), *positions_);
}

void DeckChecker::finish() {
    reader_.finish(*positions_);
    positions_->finish();
}

std::uint64_t DeckChecker::findings() const {
    return positions_->findings();
}

std::vector<Finding> checkDeck(std::string_view text,
                               const std::optional<ConversionOptions>& conversion,
                               FileCharset charset) {
    std::vector<Finding> found;
    DeckChecker checker([&](const Finding& f) { found.push_back(f); }, conversion);
    checker.read(text, charset);
    checker.finish();
    return found;
}

}  // namespace velmora::markup
