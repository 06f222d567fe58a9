// Template code in a page that a server runs before the phone sees it:
// PHP's `<?php ... ?>`, `<?= ... ?>` and `<? ... ?>`, and ASP's and JSP's
// `<% ... %>`, `<%= %>`, `<%@ %>` and `<%-- --%>`. The markup reader
// passes such a block whole, byte for byte; this says where one begins
// and, byte by byte, where it ends, so that a block of any length may be
// cut anywhere between the reader's pieces. The reader (markup.h) keeps
// one; readCodeOpener, in reading.h, finds the opener.
#pragma once

#include <cstddef>

namespace velmora::markup {

enum class CodeLanguage : unsigned char {
    php,
    asp,         // ASP, JSP and their kin
    aspComment,  // `<%-- ... --%>`
};

// Reads a block's code from just past its opener to its closer, as its
// language reads it. PHP's "?>" ends the block except inside a single- or
// double-quoted or backquoted string, a heredoc or nowdoc, or a `/* */`
// comment; a `//` or `#` comment ends at the line's end or at "?>" (`#[`
// opens an attribute, not a comment). ASP's "%>" ends the block except
// inside a double-quoted string, which ends at its line's end; `<%--`
// ends only at "--%>". What it keeps between calls is a few bytes and the
// heredoc's label, so memory stays the same whatever the block's length.
//   CodeLexer lexer(CodeLanguage::php);
//   lexer.close(" echo '?>'; ?>x") points at "x"
class CodeLexer {
public:
    explicit CodeLexer(CodeLanguage language = CodeLanguage::php);

    // Just past the closer in [p, end), or null when the block goes on
    // past `end` (the state is kept for the next call).
    const char* close(const char* p, const char* end);

    CodeLanguage language() const { return language_; }

    // Whether the code read so far stops inside a string, a heredoc or a
    // `/* */` comment: a block left open there is one PHP refuses.
    bool insideLiteral() const;

    // The longest heredoc label followed; a longer one is read as far as
    // this, which a real template never needs.
    static constexpr std::size_t kLongestLabel = 64;

private:
    // In groups, each read by one function below, in this order.
    enum class State : unsigned char {
        // Code, and the marks in it that may begin something else.
        code,
        question,    // "?" in code
        slash,       // "/" in code
        hash,        // "#" in code
        lessThan,    // "<" in code: a heredoc's "<<<" may follow
        lessThan2,   // "<<"
        aspPercent,  // "%" in ASP's code
        // Strings and comments.
        single,        // '...'
        singleEscape,  // '...\ (the next byte is taken as it is)
        double_,       // "..." or `...`
        doubleEscape,
        lineComment,
        lineQuestion,  // "?" in a line comment
        blockComment,
        blockStar,  // "*" in a block comment
        aspString,  // ASP's "...", which ends at its line's end too
        // Heredocs and nowdocs: the header, then the body.
        heredocSpace,      // "<<<" and spaces or tabs
        heredocLabel,      // the label as it is written after "<<<", in quotes or not
        heredocQuoted,     // the label's closing quote read
        heredocLineEnd,    // the header's CR: an LF may follow
        heredocLineStart,  // a line of the body, before anything but spaces and tabs
        heredocMatch,      // a line of the body starting with the label's first bytes
        heredocBody,       // the rest of a line of the body
        // ASP's `<%-- ... --%>`.
        aspComment,
        aspDash1,        // "-" in a comment
        aspDash2,        // "--"
        aspDashPercent,  // "--%"
    };

    // What a byte does in a state: the lexer steps on to the next byte,
    // reads the same byte again in the state it led to, or has read the
    // block's closer. Each function moves `state` for `c`, in its group.
    enum class Move : unsigned char { next, again, closed };
    Move inCode(State& state, char c);
    Move inLiteral(State& state, char c);
    Move inHeredocHeader(State& state, char c);
    Move inHeredocBody(State& state, char c);
    Move inAspComment(State& state, char c);
    static Move closer(State& state, char c, char first, State otherwise);
    // Reads on from `p` with `moves` while the state stays in [first, last].
    template <State first, State last, Move (CodeLexer::*moves)(State&, char)>
    const char* readGroup(State& state, const char* p, const char* end, bool& closed);

    CodeLanguage language_;
    State state_;
    char quote_ = 0;  // the string's quote, or the heredoc label's ("'" makes a nowdoc)
    unsigned char labelSize_ = 0;
    unsigned char matched_ = 0;  // bytes of the label a body line starts with
    char label_[kLongestLabel] = {};
};

}  // namespace velmora::markup
