#include "deck_check.h"

#include <algorithm>
#include <deque>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
            return options.dollar;
        case Fault::bareLessThan:
        case Fault::lessThanInValue:
        case Fault::malformedTag:
        case Fault::unclosedTag:
        case Fault::longTag:
        case Fault::cdataEnd:
            return options.bolmen;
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

std::string messageFor(const Span& span) {
    switch (span.fault) {
        case Fault::bareAmpersand:
            return "'&' starts no reference (write &amp;)";
        case Fault::noCharacter:
            return quoted(span.bytes) + " refers to no character";
        case Fault::undefinedEntity:
            return quoted(span.bytes) +
                   " is not an entity of WML (it has &quot; &amp; &apos; &lt; &gt; &nbsp; &shy;)";
        case Fault::bareDollar:
            return "'$' starts no variable reference (write $$)";
        case Fault::unclosedVariable:
            return "'$(' is not closed as $(name) or $(name:conversion)";
        case Fault::bareLessThan:
            return "'<' starts no markup (write &lt;)";
        case Fault::lessThanInValue:
            return "'<' in an attribute value (write &lt;)";
        case Fault::malformedTag:
            return "malformed tag; its '<' is read as text";
        case Fault::unclosedTag:
            return "tag left open at the end of the input";
        case Fault::longTag:
            return "tag longer than " + std::to_string(kLookahead) +
                   " bytes; its '<' is read as text";
        case Fault::cdataEnd:
            return "']]>' in text (write ]]&gt;)";
        case Fault::doubleHyphen:
            return "'--' inside a comment";
        case Fault::unclosedComment:
            return "comment left open at the end of the input";
        case Fault::unclosedCdata:
            return "CDATA section left open at the end of the input";
        case Fault::none:
            break;
    }
    return {};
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
        : report_(std::move(report)), conversion_(conversion) {}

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
        if (span.fault != Fault::none && !(conversion_ && fixedBy(span.fault, *conversion_))) {
            bool atEnd = span.fault == Fault::unclosedComment || span.fault == Fault::unclosedCdata;
            say(atEnd ? opening_ : here(), messageFor(span));
        }
        if (span.kind == SpanKind::opening) opening_ = here();
        walk(span.bytes);
    }

    std::uint64_t findings() const { return findings_; }

private:
    struct Place {
        std::uint64_t line, column;
    };

    Place here() const { return {line_, offset_ - lineStart_ + 1}; }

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

    void walk(std::string_view bytes) {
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
    : positions_(std::make_unique<Positions>(std::move(report), conversion)) {}
DeckChecker::~DeckChecker() = default;

void DeckChecker::read(std::string_view piece) {
    reader_.read(positions_->reading(piece), *positions_);
}

void DeckChecker::finish() {
    reader_.finish(*positions_);
}

std::uint64_t DeckChecker::findings() const {
    return positions_->findings();
}

std::vector<Finding> checkDeck(std::string_view text,
                               const std::optional<ConversionOptions>& conversion) {
    std::vector<Finding> found;
    DeckChecker checker([&](const Finding& f) { found.push_back(f); }, conversion);
    checker.read(text);
    checker.finish();
    return found;
}

}  // namespace velmora::markup
