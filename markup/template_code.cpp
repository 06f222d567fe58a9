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

// One switch over the states, each case the moves of one state: the lexer's
// table, read in the order of State. It stays one function because every
// byte of template code goes through it, and a case that returns to the
// loop (`continue`, the byte read again) reads plainly only beside it.
const char* CodeLexer::close(const char* p, const char* end) {
    const bool php = language_ == CodeLanguage::php;
    State state = state_;
    // A byte that ends a state of two or three bytes is read again in the
    // state it leads to ("?x" is "?" and then "x" in code), so those states
    // `continue` without stepping on.
    while (p != end) {
        const char c = *p;
        switch (state) {
            case State::code:
                if (!php) {
                    if (c == '"') state = State::aspString;
                    if (c == '%') state = State::aspPercent;
                    break;
                }
                switch (c) {
                    case '?':
                        state = State::question;
                        break;
                    case '\'':
                        state = State::single;
                        break;
                    case '"':
                    case '`':
                        quote_ = c;
                        state = State::double_;
                        break;
                    case '/':
                        state = State::slash;
                        break;
                    case '#':
                        state = State::hash;
                        break;
                    case '<':
                        state = State::lessThan;
                        break;
                    default:
                        break;
                }
                break;
            case State::question:
                if (c == '>') {
                    state_ = State::code;
                    return p + 1;
                }
                if (c == '?') break;
                state = State::code;
                continue;
            case State::slash:
                if (c == '/') {
                    state = State::lineComment;
                } else if (c == '*') {
                    state = State::blockComment;
                } else {
                    state = State::code;
                    continue;
                }
                break;
            case State::hash:
                if (c == '[') {
                    state = State::code;
                    break;
                }
                state = State::lineComment;
                continue;
            case State::lessThan:
                state = c == '<' ? State::lessThan2 : State::code;
                if (c == '<') break;
                continue;
            case State::lessThan2:
                if (c == '<') {
                    state = State::heredocSpace;
                    break;
                }
                state = State::code;
                continue;
            case State::single:
                if (c == '\\') state = State::singleEscape;
                if (c == '\'') state = State::code;
                break;
            case State::singleEscape:
                state = State::single;
                break;
            case State::double_:
                if (c == '\\') state = State::doubleEscape;
                if (c == quote_) state = State::code;
                break;
            case State::doubleEscape:
                state = State::double_;
                break;
            case State::lineComment:
                if (isLineEnd(c)) state = State::code;
                if (c == '?') state = State::lineQuestion;
                break;
            case State::lineQuestion:
                if (c == '>') {
                    state_ = State::code;
                    return p + 1;
                }
                if (c == '?') break;
                state = State::lineComment;
                continue;
            case State::blockComment:
                if (c == '*') state = State::blockStar;
                break;
            case State::blockStar:
                if (c == '/') state = State::code;
                if (c != '*' && c != '/') state = State::blockComment;
                break;
            case State::heredocSpace:
                if (c == ' ' || c == '\t') break;
                labelSize_ = 0;
                if (c == '"' || c == '\'') {
                    quote_ = c;
                    state = State::heredocLabel;
                    break;
                }
                quote_ = 0;
                state = isLabelStart(c) ? State::heredocLabel : State::code;
                continue;
            case State::heredocLabel:
                if (labelSize_ == 0 ? isLabelStart(c) : isLabelChar(c)) {
                    if (labelSize_ < kLongestLabel) label_[labelSize_++] = c;
                    break;
                }
                // `<<<` without a label, or a label not closed as opened,
                // is no heredoc (and no PHP either; the code reads on).
                if (labelSize_ == 0) {
                    state = State::code;
                    continue;
                }
                if (quote_ != 0) {
                    state = c == quote_ ? State::heredocQuoted : State::code;
                    if (c == quote_) break;
                    continue;
                }
                [[fallthrough]];
            case State::heredocQuoted:
                if (c == '\n') {
                    state = State::heredocLineStart;
                } else if (c == '\r') {
                    state = State::heredocLineEnd;
                } else {
                    state = State::code;
                    continue;
                }
                break;
            case State::heredocLineEnd:
                state = State::heredocLineStart;
                if (c == '\n') break;
                continue;
            case State::heredocLineStart:
                if (c == ' ' || c == '\t' || isLineEnd(c)) break;
                if (c == label_[0]) {
                    matched_ = 1;
                    state = State::heredocMatch;
                    break;
                }
                state = State::heredocBody;
                break;
            case State::heredocMatch:
                if (matched_ == labelSize_) {
                    if (isLabelChar(c)) {
                        state = State::heredocBody;
                        break;
                    }
                    state = State::code;
                    continue;
                }
                if (c == label_[matched_]) {
                    ++matched_;
                    break;
                }
                state = State::heredocBody;
                continue;
            case State::heredocBody:
                if (isLineEnd(c)) state = State::heredocLineStart;
                break;
            case State::aspString:
                if (c == '"' || isLineEnd(c)) state = State::code;
                break;
            case State::aspPercent:
                if (c == '>') {
                    state_ = State::code;
                    return p + 1;
                }
                if (c == '%') break;
                state = State::code;
                continue;
            case State::aspComment:
                if (c == '-') state = State::aspDash1;
                break;
            case State::aspDash1:
                state = c == '-' ? State::aspDash2 : State::aspComment;
                break;
            case State::aspDash2:
                if (c == '%') state = State::aspDashPercent;
                if (c != '-' && c != '%') state = State::aspComment;
                break;
            case State::aspDashPercent:
                if (c == '>') {
                    state_ = State::aspComment;
                    return p + 1;
                }
                state = c == '-' ? State::aspDash1 : State::aspComment;
                break;
        }
        ++p;
    }
    state_ = state;
    return nullptr;
}

}  // namespace velmora::markup
