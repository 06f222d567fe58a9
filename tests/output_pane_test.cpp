// The output pane's parts that need no widget: what changed between two
// conversions, the rows of its lines, the caret's moves by the keyboard and
// what a row shows when it is painted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "GapBuffer.h"
#include "OutputEdit.h"
#include "OutputKeys.h"
#include "OutputPainter.h"
#include "OutputRows.h"
#include "conversion.h"
#include "support.h"

namespace {

using velmora::CaretMove;
using velmora::ConversionOptions;
using velmora::Converter;
using velmora::EncodingMode;
using velmora::LineIndex;
using velmora::OutputEdit;

TEST(OutputEdit, OffsetsFollowTheTextTheyWereOn) {
    // The span: 3 bytes at 2 replaced by 1 (or by 5, or by none).
    struct Case {
        const char* name;
        std::size_t removed, added, offset, expected;
    } cases[] = {
        {"before the span it stays", 3, 1, 1, 1},
        {"at the span's start it stays", 3, 1, 2, 2},
        {"within the span it goes to the span's start", 3, 1, 4, 2},
        // A selection that ends where an edit ends keeps its end.
        {"at the span's end it moves with the text after it", 3, 1, 5, 3},
        {"after the span it shifts by the change", 3, 1, 9, 7},
        {"after a span that grew it shifts up", 3, 5, 9, 11},
        {"an insertion at the offset pushes it on", 0, 4, 2, 6},
        {"after an insertion it shifts", 0, 4, 3, 7},
        {"a deletion's end comes to its start", 3, 0, 5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OutputEdit edit{.from = 2, .removed = c.removed, .added = c.added};
        EXPECT_EQ(edit.follow(c.offset), c.expected);
    }
}

TEST(OutputEdit, TheViewStaysOnTextInsertedWhereItStarts) {
    const OutputEdit insertion{.from = 4, .removed = 0, .added = 3};
    EXPECT_EQ(insertion.followTop(4), 4u);
    EXPECT_EQ(insertion.follow(4), 7u);
    EXPECT_EQ(insertion.followTop(5), 8u);
    const OutputEdit replacement{.from = 4, .removed = 2, .added = 3};
    EXPECT_EQ(replacement.followTop(5), 4u);
}

// `bytes` held with the gap in their middle, as typing there leaves it.
velmora::GapBuffer held(std::string_view bytes) {
    velmora::GapBuffer buffer;
    buffer.assign(bytes);
    buffer.replace(bytes.size() / 2, 0, 0, bytes.size() / 2);
    return buffer;
}

// The edit as outputEdit reckons it from the inputs and `change`, against
// the outputs converted whole: the span it names, put in place, gives the
// new output.
void expectEditTurns(std::string_view before, std::string_view now, velmora::InputChange change,
                     const ConversionOptions& options) {
    const Converter converter(options);
    const std::string oldOutput = velmora::convertText(before, options);
    const std::string newOutput = velmora::convertText(now, options);
    const OutputEdit edit =
        velmora::outputEdit(held(now), change, converter, LineIndex(before), before.size(),
                            LineIndex(oldOutput), oldOutput.size());
    ASSERT_LE(edit.from + edit.removed, oldOutput.size());
    ASSERT_LE(edit.from + edit.added, newOutput.size());
    std::string edited = oldOutput;
    edited.replace(edit.from, edit.removed, newOutput.substr(edit.from, edit.added));
    EXPECT_EQ(support::escaped(edited), support::escaped(newOutput));
    EXPECT_EQ(edit.none, change.prefix == before.size() && before == now);
    EXPECT_EQ(oldOutput.substr(0, edit.from), newOutput.substr(0, edit.from));
}

TEST(OutputEdit, TheSpanOfTheOutputThatAnEditOfTheInputChanges) {
    ConversionOptions references;
    references.mode = EncodingMode::nul;
    references.amp = true;
    ConversionOptions utf8;
    utf8.mode = EncodingMode::uni;
    // `change` is the edit's own span, as the input pane tells it; it may
    // be narrower than what the texts have in common.
    struct Case {
        const char* name;
        ConversionOptions options;
        std::string before, now;
        velmora::InputChange change;
        std::size_t from, removed, added;
    } cases[] = {
        {"a letter typed in the middle", references, "az", "a\xC6z", {1, 1}, 1, 0, 8},
        {"a letter typed at the end", references, "ab", "abc", {2, 0}, 2, 0, 1},
        {"a letter typed at the start", references, "zz", "\xC6zz", {0, 2}, 0, 0, 8},
        {"a letter deleted", references, "a\xC6z", "az", {1, 1}, 1, 8, 0},
        {"a letter replaced", references, "a\xC6z", "a&z", {1, 1}, 1, 8, 5},
        {"typed beside the same letter", references, "ab", "abb", {1, 1}, 1, 0, 1},
        {"on a second line", references, "\xC6\r\nab", "\xC6\r\naxb", {4, 1}, 11, 0, 1},
        {"a line break typed", references, "ab", "a\r\nb", {1, 1}, 1, 0, 2},
        {"a line break deleted", references, "a\r\nb", "ab", {1, 1}, 1, 2, 0},
        {"a line break after one", references, "a\r\nb", "a\r\n\r\nb", {3, 1}, 3, 0, 2},
        {"a line break before one", references, "a\r\nb", "a\r\n\r\nb", {1, 3}, 1, 0, 2},
        {"lines joined, one split", references, "a\r\nb\r\nc", "ab\r\nc\r\n", {1, 0}, 1, 6, 6},
        {"lines typed over", references, "ab\r\ncd\r\nez", "a\xC6z", {1, 1}, 1, 8, 8},
        {"the same text", references, "a\xC6", "a\xC6", {2, 0}, 9, 0, 0},
        {"everything deleted", references, "\xC6\xC6", "", {0, 0}, 0, 16, 0},
        {"a first text", references, "", "\xC6", {0, 0}, 0, 0, 8},
        // П and Р are D0 9F and D0 A0.
        {"UTF-8 that starts alike", utf8, "x\xCFy", "x\xD0y", {1, 1}, 1, 2, 2},
        {"after a two-byte letter", utf8, "\xCF", "\xCF\xCF", {1, 0}, 2, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Converter converter(c.options);
        const std::string output = velmora::convertText(c.before, c.options);
        const OutputEdit edit =
            velmora::outputEdit(held(c.now), c.change, converter, LineIndex(c.before),
                                c.before.size(), LineIndex(output), output.size());
        EXPECT_EQ(edit.from, c.from);
        EXPECT_EQ(edit.removed, c.removed);
        EXPECT_EQ(edit.added, c.added);
        expectEditTurns(c.before, c.now, c.change, c.options);
        expectEditTurns(c.before, c.now, velmora::commonEnds(c.before, c.now), c.options);
    }
    // New options, or a change that the sizes cannot hold, replace all of
    // the output.
    const Converter converter(references);
    for (const std::optional<velmora::InputChange> change :
         {std::optional<velmora::InputChange>(), std::optional(velmora::InputChange{2, 1})}) {
        const OutputEdit whole = velmora::outputEdit(held("ab"), change, converter, LineIndex("ab"),
                                                     2, LineIndex("ab"), 2);
        EXPECT_FALSE(whole.none);
        EXPECT_EQ(whole.from, 0u);
        EXPECT_EQ(whole.removed, 2u);
        EXPECT_EQ(whole.added, 2u);
    }
}

TEST(OutputEdit, ChangesInTurnAreOneChange) {
    EXPECT_EQ(velmora::commonEnds("abc", "axc").prefix, 1u);
    EXPECT_EQ(velmora::commonEnds("abc", "axc").suffix, 1u);
    // The common end is looked for only in what the start leaves.
    EXPECT_EQ(velmora::commonEnds("aa", "aaa").prefix, 2u);
    EXPECT_EQ(velmora::commonEnds("aa", "aaa").suffix, 0u);
    const velmora::InputChange both = velmora::followedBy({3, 4}, {5, 1});
    EXPECT_EQ(both.prefix, 3u);
    EXPECT_EQ(both.suffix, 1u);
}

// Whether every CR and LF of `text` is in a CR LF pair.
bool pairedLineBreaks(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    }
    return true;
}

// Random edits of texts of a few lines (fixed seed), each as a paste, a cut
// or a replacement somewhere, under every mode.
TEST(OutputEdit, AnyEditGivesTheSpanThatTurnsOneOutputIntoTheOther) {
    std::mt19937 random(29);
    const std::string pieces[] = {"a", "\xC6", "&", "\r\n", " ", "\xA8", "<"};
    const auto text = [&](unsigned length) {
        std::string t;
        while (length-- > 0) t += pieces[random() % std::size(pieces)];
        return t;
    };
    for (int round = 0; round < 400; ++round) {
        ConversionOptions options;
        options.mode = static_cast<EncodingMode>(1 + round % 3);
        options.amp = round % 2;
        options.bolmen = round % 5 == 0;
        const std::string before = text(random() % 12);
        std::string now = before;
        const std::size_t at = random() % (now.size() + 1);
        const std::size_t cut = std::min<std::size_t>(random() % 4, now.size() - at);
        now.replace(at, cut, text(random() % 4));
        // An edit never splits a CR LF.
        if (!pairedLineBreaks(now) || !pairedLineBreaks(before.substr(0, at)) ||
            !pairedLineBreaks(before.substr(at + cut)))
            continue;
        SCOPED_TRACE(support::escaped(before) + " -> " + support::escaped(now));
        // The edit's own span, and what the texts have in common.
        expectEditTurns(before, now, {at, before.size() - at - cut}, options);
        expectEditTurns(before, now, velmora::commonEnds(before, now), options);
    }
}

// Random replacements, each leaving the gap somewhere before it, the gap
// moved toward random places and random spans read in between (fixed seed),
// against the same edits of a string;
// the slack after each filled span may be written over and put back.
TEST(GapBuffer, HoldsWhatTheSameEditsOfAStringDo) {
    std::mt19937 random(64);
    constexpr std::size_t kSlack = 16;
    velmora::GapBuffer buffer(kSlack);
    std::string expected = "first text";
    std::copy(expected.begin(), expected.end(), buffer.assign(expected.size()));
    const auto fill = [&](char* to, std::size_t length, char letter) {
        char kept[kSlack];
        std::copy_n(to + length, kSlack, kept);
        std::fill_n(to + length, kSlack, '!');
        std::fill_n(to, length, letter);
        std::copy_n(kept, kSlack, to + length);
    };
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        const std::size_t from = random() % (expected.size() + 1);
        const std::size_t removed = std::min<std::size_t>(random() % 6, expected.size() - from);
        // Now and then a growth the gap cannot take.
        const std::size_t added = random() % 50 == 0 ? 200 + random() % 2000 : random() % 8;
        const char letter = static_cast<char>('a' + round % 26);
        if (random() % 100 == 0) {
            expected.assign(added, letter);
            fill(buffer.assign(added), added, letter);
        } else {
            expected.replace(from, removed, added, letter);
            fill(buffer.replace(from, removed, added, random() % (from + 1)), added, letter);
        }
        ASSERT_EQ(buffer.size(), expected.size());
        // The gap brought toward a place, not always all the way.
        const std::size_t toward = random() % (expected.size() + 1);
        if (buffer.moveGapToward(toward, random() % 16)) {
            EXPECT_TRUE(buffer.moveGapToward(toward, 0));
        }
        const std::size_t a = random() % (expected.size() + 1);
        const std::size_t b = a + random() % (expected.size() - a + 1);
        ASSERT_EQ(buffer.span(a, b), std::string_view(expected).substr(a, b - a));
        if (a < expected.size()) {
            ASSERT_EQ(buffer[a], expected[a]);
        }
    }
    EXPECT_EQ(buffer.all(), expected);
}

TEST(OutputEdit, LongWordsAreFoundAtEveryAlignment) {
    ConversionOptions plain;  // ASCII converts to itself
    ConversionOptions references;
    references.mode = EncodingMode::nul;  // Ж becomes 8 bytes
    const std::string x1023(1023, 'x'), x1024(1024, 'x');
    // 127 Ж and 7 x: 1,023 bytes of output from a word of 134.
    const std::string wide1023 = std::string(127, '\xC6') + std::string(7, 'x');
    struct Case {
        const char* name;
        std::string word;
        const ConversionOptions& options;
        bool expected;
    } cases[] = {
        {"a word of 1,023 bytes is not long", x1023, plain, false},
        {"a word of 1,024 bytes is", x1024, plain, true},
        {"a word converted to 1,023 bytes is not long", wide1023, references, false},
        {"a word converted to 1,031 bytes is", wide1023 + "\xC6", references, true},
    };
    // Each long word counts once, however many blocks it spans.
    const Converter plainConverter(plain);
    EXPECT_EQ(
        velmora::convertedLongWords(x1024 + " a " + x1024 + x1024 + "\r\n" + x1023, plainConverter),
        2u);
    const std::string separators[] = {" ", "\t", "\r\n", "  "};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Converter converter(c.options);
        // The word at every place within a vector block, after and before
        // other words and each separator: none of them counts in its length.
        for (std::size_t lead = 0; lead < 40; ++lead)
            for (const std::string& separator : separators) {
                const std::string before = std::string(lead, 'a') + separator;
                for (const std::string& text :
                     {before + c.word, before + c.word + separator + "b", c.word + separator + "b",
                      before + c.word + separator}) {
                    SCOPED_TRACE(testing::Message() << lead << " bytes before, separator "
                                                    << support::escaped(separator));
                    ASSERT_EQ(velmora::convertedLongWords(text, converter), c.expected ? 1u : 0u);
                }
            }
    }
}

// Words of at least 3 bytes touched by a span: an edit of it changes the
// text's count by what this gives after it less what it gave before.
TEST(OutputEdit, TheLongWordsASpanTouches) {
    struct Case {
        const char* name;
        std::string_view text;
        std::size_t from, to;
        std::size_t expected;
    } cases[] = {
        {"within a long word", "ab cde f", 4, 4, 1},
        {"within a short word", "abc de fgh", 5, 5, 0},
        {"at a long word's start", "ab cde", 3, 3, 1},
        {"at a long word's end", "abc de", 3, 3, 1},
        {"between two spaces", "abc  def", 4, 4, 0},
        {"across words", "abc de fghi", 1, 9, 2},
        {"long only with both ends", "ab", 1, 1, 0},
        {"a word wholly within", "a bcd e", 1, 6, 1},
        {"stopped by a line break", "abc\r\nde", 5, 5, 0},
        {"stopped by a tab", "ab\tcde", 1, 1, 0},
        {"a long word runs to both ends", "abcdefgh", 4, 4, 1},
        {"the empty text", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velmora::GapBuffer text;
        text.assign(c.text);
        EXPECT_EQ(velmora::longWordsTouched(text, c.from, c.to, 3), c.expected);
    }
}

// Rows of `width` bytes each, the last one shorter: a stand-in for the
// pane's wrapping by pixels.
velmora::OutputRows rowsOfWidth(std::size_t width, int* wraps = nullptr) {
    return velmora::OutputRows([=](std::size_t start, std::size_t end) {
        if (wraps) ++*wraps;
        std::vector<std::size_t> rows{0};
        for (std::size_t at = width; at < end - start; at += width) rows.push_back(at);
        return rows;
    });
}

TEST(OutputRows, RowsOfTheLinesWrapped) {
    // Lines of 7, 0 and 3 bytes in rows of 3: rows at 0 3 6 | 9 | 11.
    const std::string text = "abcdefg\r\n\r\nxyz";
    const LineIndex lines(text);
    velmora::OutputRows rows = rowsOfWidth(3);
    rows.reset(lines, text.size());
    struct Case {
        const char* name;
        std::size_t offset;
        std::size_t start, end;
        bool last;
        std::size_t number;
    } cases[] = {
        {"the first row", 0, 0, 3, false, 0},
        {"within a row", 4, 3, 6, false, 1},
        {"a line's last row, to its end", 6, 6, 7, true, 2},
        {"a line's end", 7, 6, 7, true, 2},
        {"an empty line", 9, 9, 9, true, 3},
        {"the last line", 12, 11, 14, true, 4},
        {"the text's end", 14, 11, 14, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const velmora::OutputRows::Row row = rows.rowAt(c.offset);
        EXPECT_EQ(row.start, c.start);
        EXPECT_EQ(row.end, c.end);
        EXPECT_EQ(row.last, c.last);
        EXPECT_EQ(rows.rowNumber(c.offset), c.number);
        EXPECT_EQ(rows.offsetOfRow(c.number), c.start);
    }
    EXPECT_EQ(rows.rowCount(), 5u);
    EXPECT_EQ(rows.rowsBetween(1, 12), 4);
    EXPECT_EQ(rows.rowsBetween(12, 4), -3);
}

TEST(OutputRows, MovesByRowsAsFarAsTheTextGoes) {
    const std::string text = "abcdefg\r\n\r\nxyz";
    const LineIndex lines(text);
    velmora::OutputRows rows = rowsOfWidth(3);
    rows.reset(lines, text.size());
    struct Case {
        const char* name;
        std::size_t offset;
        std::ptrdiff_t count;
        std::size_t expected;
        std::ptrdiff_t shortfall;
    } cases[] = {
        {"down a row within a line", 1, 1, 3, 0},
        {"down into the next line", 7, 1, 9, 0},
        {"down over an empty line", 4, 3, 11, 0},
        {"up into the line above, to its last row", 9, -1, 6, 0},
        {"none", 4, 0, 3, 0},
        {"down past the end falls short", 4, 9, 11, 6},
        {"up past the start falls short", 4, -3, 0, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ptrdiff_t shortfall = 99;
        EXPECT_EQ(rows.moveRows(c.offset, c.count, &shortfall), c.expected);
        EXPECT_EQ(shortfall, c.shortfall);
    }
}

TEST(OutputRows, LinesNotWrappedCountAsTheirLengthWouldFill) {
    // Lines of 10, 26 and 0 bytes, 2 pixels a byte, rows 10 pixels wide:
    // 2 rows, 6 (5.2 rounded up) and 1.
    const std::string text = std::string(10, 'a') + "\r\n" + std::string(26, 'b') + "\r\n";
    const LineIndex lines(text);
    int wraps = 0;
    velmora::OutputRows rows = rowsOfWidth(4, &wraps);
    rows.setEstimate(2, 10);
    rows.reset(lines, text.size());
    EXPECT_EQ(rows.rowCount(), 2u + 6u + 1u);
    EXPECT_EQ(wraps, 0) << "counting wraps nothing";
    // The last line wrapped: its row counts as it is; the others stay
    // estimates until they are wrapped.
    EXPECT_EQ(rows.rowNumber(text.size()), 8u);
    const std::size_t recounts = rows.recounts();
    // The first line wrapped: 3 rows of 4 bytes, not 2; the count changes.
    rows.rowsOf(0);
    EXPECT_EQ(rows.recounts(), recounts + 1);
    EXPECT_EQ(rows.rowCount(), 3u + 6u + 1u);
    // A line is wrapped once until the rows are forgotten.
    rows.rowsOf(0);
    EXPECT_EQ(wraps, 2);
    rows.forgetWrapped();
    rows.rowsOf(0);
    EXPECT_EQ(wraps, 3);
}

TEST(OutputRows, AnEditKeepsTheRowsOfTheLinesItLeft) {
    std::string text = "abcdefg\r\nxyzuvw\r\nabcdefghij";
    LineIndex lines(text);
    int wraps = 0;
    velmora::OutputRows rows = rowsOfWidth(3, &wraps);
    rows.setEstimate(1, 100);
    rows.reset(lines, text.size());
    for (std::size_t line = 0; line < lines.lineCount(); ++line) rows.rowsOf(line);
    EXPECT_EQ(rows.rowCount(), 3u + 2u + 4u);
    // The "yzuvw" of the second line's two rows becomes three more lines of
    // one byte each; the lines around keep their wrapped counts, the new
    // ones are estimates until wrapped.
    text.replace(10, 5, "1\r\n2\r\n3\r\n4");
    const LineIndex::Change change = lines.replace(text, 10, 5, 10);
    rows.replace(lines, text.size(), change);
    EXPECT_EQ(rows.rowCount(), 3u + 4u + 4u);
    EXPECT_EQ(rows.rowAt(text.size()).start, text.size() - 1);
    EXPECT_EQ(rows.rowNumber(text.size()), 10u);
}

// Random edits and lines wrapped, in random order with the counts asked
// for or not (fixed seed): the rows above each line are what counting them
// all again gives, a wrapped line by its rows and the others by their
// lengths (rows of 4 bytes, estimated at 6).
TEST(OutputRows, CountsFollowEditsAndWrapsAsCountingThemAgainWould) {
    std::mt19937 random(1251);
    const std::string pieces[] = {"a", "bcdefgh", "\r\n", std::string(13, 'x')};
    std::string text = "first line\r\nsecond\r\n\r\nthe last one";
    LineIndex lines(text);
    velmora::OutputRows rows = rowsOfWidth(4);
    rows.setEstimate(1, 6);
    rows.reset(lines, text.size());
    // Which lines were wrapped since they last changed.
    std::vector<bool> wrapped(lines.lineCount());
    const auto rowsOfLine = [&](std::size_t line) {
        const auto length = static_cast<double>(lines.end(line, text.size()) - lines.start(line));
        return std::max<std::size_t>(
            1, static_cast<std::size_t>(std::ceil(length / (wrapped[line] ? 4 : 6))));
    };
    const auto wrap = [&](std::size_t line) {
        rows.rowsOf(line);
        wrapped[line] = true;
    };
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE(round);
        if (random() % 3 != 0) {
            // An edit that splits no CR LF.
            std::size_t at = random() % (text.size() + 1);
            if (at > 0 && text[at - 1] == '\r') --at;
            std::size_t cut = std::min<std::size_t>(random() % 20, text.size() - at);
            if (at + cut > 0 && at + cut < text.size() && text[at + cut - 1] == '\r') ++cut;
            std::string added;
            for (unsigned n = random() % 3; n > 0; --n) added += pieces[random() % 4];
            text.replace(at, cut, added);
            const LineIndex::Change change = lines.replace(text, at, cut, added.size());
            rows.replace(lines, text.size(), change);
            const auto first = wrapped.begin() + static_cast<std::ptrdiff_t>(change.first);
            wrapped.erase(first, first + static_cast<std::ptrdiff_t>(change.removed));
            wrapped.insert(wrapped.begin() + static_cast<std::ptrdiff_t>(change.first),
                           change.added, false);
        }
        for (unsigned n = random() % 4; n > 0; --n) wrap(random() % lines.lineCount());
        if (random() % 4 != 0) continue;
        const std::size_t line = random() % lines.lineCount();
        wrap(line);
        std::size_t above = 0;
        for (std::size_t l = 0; l < line; ++l) above += rowsOfLine(l);
        ASSERT_EQ(rows.rowNumber(lines.start(line)), above) << support::escaped(text);
        ASSERT_EQ(rows.offsetOfRow(above), lines.start(line));
        for (std::size_t l = line; l < lines.lineCount(); ++l) above += rowsOfLine(l);
        ASSERT_EQ(rows.rowCount(), above);
    }
}

TEST(OutputRows, WhereAPageMovePutsTheTopRow) {
    // Rows of 3 bytes: 0 3 6 | 11 14 | 19 | 24 27, 10 pixels apart, each 8
    // high by the font.
    const std::string text = "abcdefghi\r\njklmno\r\npqr\r\nstuvwx";
    const LineIndex lines(text);
    velmora::OutputRows rows = rowsOfWidth(3);
    rows.reset(lines, text.size());
    const velmora::OutputRows::PageMetrics metrics{10, 8, 4};
    struct Down {
        const char* name;
        double bottom;
        std::optional<std::size_t> expected;
    } downs[] = {
        {"the text's last line fits with the margin: the view stays", 84, std::nullopt},
        {"the last line and its margin do not fit", 83, 27},
        {"a row whose natural bottom is in view stays above the new top", 39, 14},
        {"one whose natural bottom is out of view comes to the top", 37, 11},
        {"within the top line: its rows out of view", 25, 6},
    };
    for (const Down& c : downs) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows.pageDownTop(0, c.bottom, metrics), c.expected);
    }
    struct Up {
        const char* name;
        std::size_t topLine;
        double upTop;
        std::size_t expected;
    } ups[] = {
        {"the first row at or below the height above", 3, -25, 14},
        {"a row exactly at the height above is that row", 3, -20, 14},
        {"below the last row of a line above: the next line's start", 3, -10, 19},
        {"beyond the text's start: its start", 3, -100, 0},
        {"below the rows of the line above the top: that line's last row", 1, -5, 6},
    };
    for (const Up& c : ups) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows.pageUpTop(c.topLine, c.upTop, metrics), c.expected);
    }
}

// The caret's moves in "ab cd\r\nefg", one row per line unless a case says.
velmora::CaretPlace placeIn(std::string_view bytes, std::size_t anchor, std::size_t position) {
    const LineIndex lines(bytes);
    const std::size_t line = lines.lineOf(position);
    const std::size_t start = lines.start(line), end = lines.end(line, bytes.size());
    return {bytes, anchor, position, start, end, true, line + 1 == lines.lineCount(), start, end};
}

TEST(OutputKeys, WhereEachMoveTakesTheCaret) {
    const std::string_view text = "ab cd\r\nefg";
    struct Case {
        const char* name;
        CaretMove move;
        bool select;
        std::size_t anchor, position, expected;
    } cases[] = {
        {"right a byte", CaretMove::right, false, 1, 1, 2},
        {"right over a line break whole", CaretMove::right, false, 5, 5, 7},
        {"right at the end stays", CaretMove::right, false, 10, 10, 10},
        {"right collapses a selection to its end", CaretMove::right, false, 4, 1, 4},
        {"right extends a selection a byte", CaretMove::right, true, 4, 1, 2},
        {"left over a line break whole", CaretMove::left, false, 7, 7, 5},
        {"left at the start stays", CaretMove::left, false, 0, 0, 0},
        {"left collapses a selection to its start", CaretMove::left, false, 1, 4, 1},
        {"left extends a selection a byte", CaretMove::left, true, 1, 4, 3},
        {"a word right: past the word and its space", CaretMove::wordRight, false, 0, 0, 3},
        {"a word right from a line's end: the next line", CaretMove::wordRight, false, 5, 5, 7},
        {"a word left: to the word's start", CaretMove::wordLeft, false, 4, 4, 3},
        {"a word left from a line's start: the line above", CaretMove::wordLeft, false, 7, 7, 5},
        {"to the line's start", CaretMove::lineStart, false, 9, 9, 7},
        {"to the line's end", CaretMove::lineEnd, false, 1, 1, 5},
        {"to the row's start", CaretMove::rowStart, true, 9, 9, 7},
        {"to the text's start", CaretMove::start, true, 9, 9, 0},
        {"to the text's end", CaretMove::end, false, 1, 1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(velmora::caretAfter({c.move, c.select}, placeIn(text, c.anchor, c.position)),
                  c.expected);
    }
    // A word right from the end of a line the text's empty last line follows.
    EXPECT_EQ(velmora::caretAfter({CaretMove::wordRight, false}, placeIn("ab\r\n", 2, 2)), 4u);
}

TEST(OutputKeys, TheEndOfARowThatGoesOnBelow) {
    // "ab cd" in rows "ab " and "cd": End stops before the space it broke at.
    velmora::CaretPlace place = placeIn("ab cd", 1, 1);
    place.rowEnd = 3;
    place.lastRowOfLine = false;
    EXPECT_EQ(velmora::caretAfter({CaretMove::rowEnd, false}, place), 2u);
    // A row that broke within a word ends at its end.
    place = placeIn("abcd", 1, 1);
    place.rowEnd = 2;
    place.lastRowOfLine = false;
    EXPECT_EQ(velmora::caretAfter({CaretMove::rowEnd, false}, place), 2u);
    // The last row of its line ends at the line's end.
    EXPECT_EQ(velmora::caretAfter({CaretMove::rowEnd, false}, placeIn("ab ", 0, 0)), 3u);
}

TEST(OutputKeys, ShiftUpAndDownAtTheTextsEdges) {
    const std::string_view text = "ab\r\ncd";
    struct Case {
        const char* name;
        CaretMove move;
        bool select;
        std::size_t position;
        CaretMove expected;
    } cases[] = {
        {"Shift+Up in the first row goes to the start", CaretMove::up, true, 1, CaretMove::start},
        {"Up in the first row stays Up", CaretMove::up, false, 1, CaretMove::up},
        {"Shift+Up below the first row stays Up", CaretMove::up, true, 5, CaretMove::up},
        {"Shift+Down in the last row goes to the end", CaretMove::down, true, 5, CaretMove::end},
        {"Shift+Down above the last row stays Down", CaretMove::down, true, 1, CaretMove::down},
        {"Down in the last row stays Down", CaretMove::down, false, 5, CaretMove::down},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(velmora::placedMove({c.move, c.select}, placeIn(text, c.position, c.position)),
                  c.expected);
    }
    // Shift+Down in the last line's upper row moves a row down.
    velmora::CaretPlace upper = placeIn(text, 5, 5);
    upper.rowEnd = 5;
    upper.lastRowOfLine = false;
    EXPECT_EQ(velmora::placedMove({CaretMove::down, true}, upper), CaretMove::down);
    // And Shift+Up in the first line's lower row moves a row up.
    velmora::CaretPlace lower = placeIn(text, 1, 1);
    lower.rowStart = 1;
    EXPECT_EQ(velmora::placedMove({CaretMove::up, true}, lower), CaretMove::up);
}

TEST(OutputPainter, ARowAsShown) {
    struct Case {
        const char* name;
        std::string_view bytes;
        bool last;
        QString text;
        qsizetype selectable;
    } cases[] = {
        {"a row as it is", "ab ", false, QString::fromUtf16(u"ab "), 3},
        {"a soft hyphen at a break shows as a hyphen, not selected", "ab\xAD", false,
         QString::fromUtf16(u"ab-"), 2},
        {"and so with spaces after it", "ab\xAD  ", false, QString::fromUtf16(u"ab-  "), 2},
        {"a soft hyphen at a line's end stays", "ab\xAD", true, QString::fromUtf16(u"ab\u00AD"), 3},
        {"a soft hyphen within the row stays",
         "a\xAD"
         "b",
         false, QString::fromUtf16(u"a\u00ADb"), 3},
        {"a row of spaces", "  ", false, QString::fromUtf16(u"  "), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const velmora::ShownRow row = velmora::shownRow(c.bytes, c.last);
        EXPECT_EQ(row.text, c.text);
        EXPECT_EQ(row.selectable, c.selectable);
    }
}

TEST(OutputPainter, TheSelectionOnARow) {
    using velmora::RowSelection;
    // The row [5, 10), its first 4 characters selectable.
    struct Case {
        const char* name;
        std::size_t start, end;
        std::optional<RowSelection> expected;
    } cases[] = {
        {"across the row, up to what can be selected", 2, 12, RowSelection{0, 4}},
        {"within the row", 6, 8, RowSelection{1, 2}},
        {"from within to beyond", 7, 12, RowSelection{2, 2}},
        {"ending at the row's start", 2, 5, std::nullopt},
        {"starting at the row's end", 10, 12, std::nullopt},
        {"only what cannot be selected", 9, 10, std::nullopt},
        {"empty", 7, 7, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(velmora::selectionInRow(c.start, c.end, 5, 10, 4), c.expected);
    }
}

TEST(OutputPainter, TheRowThatHoldsTheCaret) {
    struct Case {
        const char* name;
        std::size_t caret, start, end;
        bool last, expected;
    } cases[] = {
        {"within the row", 4, 3, 6, false, true},
        {"at its start", 3, 3, 6, false, true},
        {"at the end of a row that goes on below: the next row's", 6, 3, 6, false, false},
        {"at the end of a line's last row", 6, 3, 6, true, true},
        {"before the row", 2, 3, 6, true, false},
        {"in an empty line", 9, 9, 9, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(velmora::rowHoldsCaret(c.caret, c.start, c.end, c.last), c.expected);
    }
}

}  // namespace
