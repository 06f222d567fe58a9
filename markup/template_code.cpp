#include "template_code.h"

#include "reading.h"

namespace velmora::markup {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}
// PHP's labels: ASCII letters, digits and "_", and every byte beyond ASCII.
bool isLabelStart(char c) {
    auto u = static_cast<unsigned char>(c);
    return ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') || u == '_' || u >= 0x80;
}
bool isLabelChar(char c) {
    return isLabelStart(c) || (c >= '0' && c <= '9');
}

}  // namespace

CodeOpener readCodeOpener(std::string_view text, Ending ending) {
    const bool more = ending == Ending::more;
    auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    constexpr CodeOpener none{Reading::text};
    constexpr CodeOpener wait{Reading::wait};
    if (text.size() < 2) return more ? wait : none;
    if (text[1] == '%') {
        if (text.size() < 4 && more && (text.size() < 3 || text[2] == '-')) return wait;
        if (at(2) == '-' && at(3) == '-') return {Reading::markup, 4, CodeLanguage::aspComment};
        // Code begins with a space or a directive's mark: "<%=", "<%@",
        // "<%#", "<%:", "<%!". A "<%s>" in text (a format, a placeholder)
        // is no code.
        if (text.size() < 3) return none;
        const char c = text[2];
        if (isSpace(c) || c == '=' || c == '@' || c == '#' || c == ':' || c == '!' || c == '-')
            return {Reading::markup, 2, CodeLanguage::asp};
        return none;
    }
    if (text[1] != '?') return none;
    if (text.size() < 3) return more ? wait : none;
    if (text[2] == '=') return {Reading::markup, 3};
    if (isSpace(text[2])) return {Reading::markup, 2};
    constexpr std::string_view kPhp = "php";
    for (std::size_t i = 0; i < kPhp.size(); ++i) {
        if (2 + i == text.size()) return more ? wait : none;
        if ((text[2 + i] | 0x20) != kPhp[i]) return none;
    }
    // "<?php" is PHP's only before a space, or at the very end of the file.
    if (text.size() == 5)
        return more ? wait : ending == Ending::input ? CodeOpener{Reading::markup, 5} : none;
    if (isSpace(text[5])) return {Reading::markup, 5};
    return none;
}

CodeLexer::CodeLexer(CodeLanguage language)
    : language_(language),
      state_(language == CodeLanguage::aspComment ? State::aspComment : State::code) {}

bool CodeLexer::insideLiteral() const {
    switch (state_) {
        case State::single:
        case State::singleEscape:
        case State::double_:
        case State::doubleEscape:
        case State::blockComment:
        case State::blockStar:
        case State::heredocLineStart:
        case State::heredocMatch:
        case State::heredocBody:
            return true;
        default:
            return false;
    }
}

// "?>" in code and in a line comment, "%>" in ASP's code: after the first
// byte, ">" closes the block, the first byte again waits for it once more,
// and anything else is read again in `otherwise`.
inline CodeLexer::Move CodeLexer::closer(State& state, char c, char first, State otherwise) {
    if (c == '>') {
        state = State::code;
        return Move::closed;
    }
    if (c == first) return Move::next;
    state = otherwise;
    return Move::again;
}

// A byte that ends a state of two or three bytes is read again in the
// state it leads to ("?x" is "?" and then "x" in code), so those states
// move `again`.
inline CodeLexer::Move CodeLexer::inCode(State& state, char c) {
    switch (state) {
        case State::code:
            if (language_ != CodeLanguage::php) {
                if (c == '"') state = State::aspString;
                if (c == '%') state = State::aspPercent;
            } else if (c == '?') {
                state = State::question;
            } else if (c == '\'') {
                state = State::single;
            } else if (c == '"' || c == '`') {
                quote_ = c;
                state = State::double_;
            } else if (c == '/') {
                state = State::slash;
            } else if (c == '#') {
                state = State::hash;
            } else if (c == '<') {
                state = State::lessThan;
            }
            return Move::next;
        case State::question:
            return closer(state, c, '?', State::code);
        case State::slash:
            if (c == '/') {
                state = State::lineComment;
                return Move::next;
            }
            if (c == '*') {
                state = State::blockComment;
                return Move::next;
            }
            state = State::code;
            return Move::again;
        case State::hash:
            state = c == '[' ? State::code : State::lineComment;
            return c == '[' ? Move::next : Move::again;
        case State::lessThan:
            state = c == '<' ? State::lessThan2 : State::code;
            return c == '<' ? Move::next : Move::again;
        case State::lessThan2:
            state = c == '<' ? State::heredocSpace : State::code;
            return c == '<' ? Move::next : Move::again;
        default:  // State::aspPercent
            return closer(state, c, '%', State::code);
    }
}

inline CodeLexer::Move CodeLexer::inLiteral(State& state, char c) {
    switch (state) {
        case State::single:
            if (c == '\\') state = State::singleEscape;
            if (c == '\'') state = State::code;
            return Move::next;
        case State::singleEscape:
            state = State::single;
            return Move::next;
        case State::double_:
            if (c == '\\') state = State::doubleEscape;
            if (c == quote_) state = State::code;
            return Move::next;
        case State::doubleEscape:
            state = State::double_;
            return Move::next;
        case State::lineComment:
            if (isLineEnd(c)) state = State::code;
            if (c == '?') state = State::lineQuestion;
            return Move::next;
        case State::lineQuestion:
            return closer(state, c, '?', State::lineComment);
        case State::blockComment:
            if (c == '*') state = State::blockStar;
            return Move::next;
        case State::blockStar:
            if (c != '*') state = c == '/' ? State::code : State::blockComment;
            return Move::next;
        default:  // State::aspString
            if (c == '"' || isLineEnd(c)) state = State::code;
            return Move::next;
    }
}

// "<<<", the label, bare or in quotes, and the end of the header's line.
inline CodeLexer::Move CodeLexer::inHeredocHeader(State& state, char c) {
    if (state == State::heredocSpace) {
        if (c == ' ' || c == '\t') return Move::next;
        labelSize_ = 0;
        if (c == '"' || c == '\'') {
            quote_ = c;
            state = State::heredocLabel;
            return Move::next;
        }
        quote_ = 0;
        state = isLabelStart(c) ? State::heredocLabel : State::code;
        return Move::again;
    }
    if (state == State::heredocLabel) {
        if (labelSize_ == 0 ? isLabelStart(c) : isLabelChar(c)) {
            if (labelSize_ < kLongestLabel) label_[labelSize_++] = c;
            return Move::next;
        }
        // `<<<` without a label, or a label not closed as opened, is no
        // heredoc (and no PHP either; the code reads on).
        if (labelSize_ == 0) {
            state = State::code;
            return Move::again;
        }
        if (quote_ != 0) {
            state = c == quote_ ? State::heredocQuoted : State::code;
            return c == quote_ ? Move::next : Move::again;
        }
    }
    // The label read, or its closing quote (State::heredocQuoted).
    if (c == '\n' || c == '\r') {
        state = c == '\n' ? State::heredocLineStart : State::heredocLineEnd;
        return Move::next;
    }
    state = State::code;
    return Move::again;
}

// The body's lines, each looked at for the label that ends the heredoc.
inline CodeLexer::Move CodeLexer::inHeredocBody(State& state, char c) {
    switch (state) {
        case State::heredocLineEnd:
            state = State::heredocLineStart;
            return c == '\n' ? Move::next : Move::again;
        case State::heredocLineStart:
            if (c == ' ' || c == '\t' || isLineEnd(c)) return Move::next;
            if (c == label_[0]) {
                matched_ = 1;
                state = State::heredocMatch;
                return Move::next;
            }
            state = State::heredocBody;
            return Move::next;
        case State::heredocMatch:
            if (matched_ == labelSize_) {
                state = isLabelChar(c) ? State::heredocBody : State::code;
                return isLabelChar(c) ? Move::next : Move::again;
            }
            if (c == label_[matched_]) {
                ++matched_;
                return Move::next;
            }
            state = State::heredocBody;
            return Move::again;
        default:  // State::heredocBody
            if (isLineEnd(c)) state = State::heredocLineStart;
            return Move::next;
    }
}

// `<%--` ends only at "--%>".
inline CodeLexer::Move CodeLexer::inAspComment(State& state, char c) {
    switch (state) {
        case State::aspComment:
            if (c == '-') state = State::aspDash1;
            return Move::next;
        case State::aspDash1:
            state = c == '-' ? State::aspDash2 : State::aspComment;
            return Move::next;
        case State::aspDash2:
            if (c != '-') state = c == '%' ? State::aspDashPercent : State::aspComment;
            return Move::next;
        default:  // State::aspDashPercent
            if (c == '>') {
                state = State::aspComment;
                return Move::closed;
            }
            state = c == '-' ? State::aspDash1 : State::aspComment;
            return Move::next;
    }
}

// A group's bytes are read in a loop of its own: every byte of template
// code passes here, and a byte looked up once, in its group's switch, keeps
// the lexer as fast as one switch over all the states. A byte read again
// in a state of another group returns to close() unread.
template <CodeLexer::State first, CodeLexer::State last,
          CodeLexer::Move (CodeLexer::*moves)(CodeLexer::State&, char)>
inline const char* CodeLexer::readGroup(State& state, const char* p, const char* end,
                                        bool& closed) {
    while (p != end) {
        const Move move = (this->*moves)(state, *p);
        if (move == Move::closed) {
            closed = true;
            return p + 1;
        }
        if (move == Move::next) ++p;
        if (state < first || state > last) return p;
    }
    return p;
}

const char* CodeLexer::close(const char* p, const char* end) {
    State state = state_;
    bool closed = false;
    while (p != end && !closed) {
        if (state < State::single)
            p = readGroup<State::code, State::aspPercent, &CodeLexer::inCode>(state, p, end,
                                                                              closed);
        else if (state < State::heredocSpace)
            p = readGroup<State::single, State::aspString, &CodeLexer::inLiteral>(state, p, end,
                                                                                  closed);
        else if (state < State::heredocLineEnd)
            p = readGroup<State::heredocSpace, State::heredocQuoted, &CodeLexer::inHeredocHeader>(
                state, p, end, closed);
        else if (state < State::aspComment)
            p = readGroup<State::heredocLineEnd, State::heredocBody, &CodeLexer::inHeredocBody>(
                state, p, end, closed);
        else
            p = readGroup<State::aspComment, State::aspDashPercent, &CodeLexer::inAspComment>(
                state, p, end, closed);
    }
    state_ = state;
    return closed ? p : nullptr;
}

}  // namespace velmora::markup
