#include "OutputKeys.h"

#include <QKeyEvent>
#include <algorithm>
#include <iterator>

#include "LineIndex.h"

namespace velmora {
namespace {

struct KeyEntry {
    QKeySequence::StandardKey key;
    KeyMove move;
};
constexpr KeyEntry kKeyMoves[] = {
    {QKeySequence::MoveToNextChar, {CaretMove::right, false}},
    {QKeySequence::MoveToPreviousChar, {CaretMove::left, false}},
    {QKeySequence::SelectNextChar, {CaretMove::right, true}},
    {QKeySequence::SelectPreviousChar, {CaretMove::left, true}},
    {QKeySequence::SelectNextWord, {CaretMove::wordRight, true}},
    {QKeySequence::SelectPreviousWord, {CaretMove::wordLeft, true}},
    {QKeySequence::SelectStartOfLine, {CaretMove::rowStart, true}},
    {QKeySequence::SelectEndOfLine, {CaretMove::rowEnd, true}},
    {QKeySequence::SelectStartOfBlock, {CaretMove::lineStart, true}},
    {QKeySequence::SelectEndOfBlock, {CaretMove::lineEnd, true}},
    {QKeySequence::SelectStartOfDocument, {CaretMove::start, true}},
    {QKeySequence::SelectEndOfDocument, {CaretMove::end, true}},
    {QKeySequence::SelectPreviousLine, {CaretMove::up, true}},
    {QKeySequence::SelectNextLine, {CaretMove::down, true}},
    {QKeySequence::MoveToNextWord, {CaretMove::wordRight, false}},
    {QKeySequence::MoveToPreviousWord, {CaretMove::wordLeft, false}},
    {QKeySequence::MoveToEndOfBlock, {CaretMove::lineEnd, false}},
    {QKeySequence::MoveToStartOfBlock, {CaretMove::lineStart, false}},
    {QKeySequence::MoveToNextLine, {CaretMove::down, false}},
    {QKeySequence::MoveToPreviousLine, {CaretMove::up, false}},
    {QKeySequence::MoveToStartOfLine, {CaretMove::rowStart, false}},
    {QKeySequence::MoveToEndOfLine, {CaretMove::rowEnd, false}},
    {QKeySequence::MoveToStartOfDocument, {CaretMove::start, false}},
    {QKeySequence::MoveToEndOfDocument, {CaretMove::end, false}},
};

}  // namespace

std::optional<KeyMove> keyMove(const QKeyEvent* event) {
    // QKeyEvent's comparison with a standard key is not const.
    auto* key = const_cast<QKeyEvent*>(event);
    const auto found = std::find_if(std::begin(kKeyMoves), std::end(kKeyMoves),
                                    [&](const KeyEntry& e) { return key == e.key; });
    if (found == std::end(kKeyMoves)) return std::nullopt;
    return found->move;
}

std::size_t nextWordOffset(std::string_view bytes, std::size_t lineStart, std::size_t lineEnd,
                           std::size_t offset) {
    if (offset < lineEnd)
        return lineStart +
               nextWordStop(bytes.substr(lineStart, lineEnd - lineStart), offset - lineStart);
    return offset + 2 <= bytes.size() ? offset + 2 : offset;
}

std::size_t previousWordOffset(std::string_view bytes, std::size_t lineStart, std::size_t lineEnd,
                               std::size_t offset) {
    if (offset > lineStart)
        return lineStart +
               previousWordStop(bytes.substr(lineStart, lineEnd - lineStart), offset - lineStart);
    return offset >= 2 ? offset - 2 : offset;
}

CaretMove placedMove(KeyMove key, const CaretPlace& place) {
    if (key.select && key.move == CaretMove::up && place.rowStart == 0) return CaretMove::start;
    if (key.select && key.move == CaretMove::down && place.lastRowOfLine && place.lastLine)
        return CaretMove::end;
    return key.move;
}

std::size_t caretAfter(KeyMove key, const CaretPlace& place) {
    const std::string_view b = place.bytes;
    const std::size_t p = place.position;
    const bool collapse = !key.select && place.anchor != place.position;
    switch (key.move) {
        case CaretMove::left:
            if (collapse) return std::min(place.anchor, place.position);
            if (p >= 2 && b[p - 1] == '\n' && b[p - 2] == '\r') return p - 2;
            return p > 0 ? p - 1 : p;
        case CaretMove::right:
            if (collapse) return std::max(place.anchor, place.position);
            if (p + 1 < b.size() && b[p] == '\r' && b[p + 1] == '\n') return p + 2;
            return p < b.size() ? p + 1 : p;
        case CaretMove::wordLeft:
            return previousWordOffset(b, place.lineStart, place.lineEnd, p);
        case CaretMove::wordRight:
            return nextWordOffset(b, place.lineStart, place.lineEnd, p);
        case CaretMove::rowStart:
            return place.rowStart;
        case CaretMove::rowEnd:
            return !place.lastRowOfLine && place.rowEnd > place.rowStart &&
                           isCursorSpace(static_cast<unsigned char>(b[place.rowEnd - 1]))
                       ? place.rowEnd - 1
                       : place.rowEnd;
        case CaretMove::lineStart:
            return place.lineStart;
        case CaretMove::lineEnd:
            return place.lineEnd;
        case CaretMove::start:
            return 0;
        case CaretMove::end:
            return b.size();
        case CaretMove::up:
        case CaretMove::down:
            break;
    }
    return p;
}

}  // namespace velmora
