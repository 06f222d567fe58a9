// The rows of the output pane's lines, without Qt: each line wrapped when
// it is first looked at, the rows above each line counted from those and
// from an estimate for the lines not wrapped yet, so a text of any length
// costs only the lines in view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "LineIndex.h"
#include "ShiftedValues.h"

namespace velmora {

class OutputRows {
public:
    // The starts of the rows of the line [start, end) of the text, as
    // offsets from `start`; the first is 0.
    using Wrap = std::function<std::vector<std::size_t>(std::size_t start, std::size_t end)>;

    explicit OutputRows(Wrap wrap) : wrap_(std::move(wrap)) {}

    // A line not wrapped yet counts as the rows its length would fill at
    // `advance` pixels a byte in rows `width` pixels wide.
    void setEstimate(double advance, double width) {
        advance_ = advance;
        width_ = width;
    }

    // The text is now `lines`, `size` bytes long, every line to be wrapped
    // again; or it changed by `change` alone, the other lines keeping their
    // rows. `lines` must outlive its use here.
    void reset(const LineIndex& lines, std::size_t size);
    void replace(const LineIndex& lines, std::size_t size, const LineIndex::Change& change);
    // Forgets the rows wrapped so far, keeping their counts.
    void forgetWrapped() const { wrapped_.clear(); }
    std::size_t wrappedLines() const { return wrapped_.size(); }
    // How many times wrapping a line for the first time changed the rows
    // counted above the lines after it (which the scroll bar shows).
    std::size_t recounts() const { return recounts_; }

    // The rows of `line` as the byte offsets where they start.
    const std::vector<std::size_t>& rowsOf(std::size_t line) const;

    // The row that holds `offset`: where it starts and ends, and whether it
    // is its line's last.
    struct Row {
        std::size_t start, end;
        bool last;
    };
    Row rowAt(std::size_t offset) const;
    // The number of the row that holds `offset`, counting from 0 at the top
    // of the text; the rows in all; where the row numbered `row` starts.
    std::size_t rowNumber(std::size_t offset) const;
    std::size_t rowCount() const;
    std::size_t offsetOfRow(std::size_t row) const;
    // The start of the row `count` rows below (above, when negative) the
    // one that holds `offset`, as far as the text goes; `shortfall` tells
    // how many rows it fell short by.
    std::size_t moveRows(std::size_t offset, std::ptrdiff_t count,
                         std::ptrdiff_t* shortfall = nullptr) const;
    // The rows from the one that holds `from` down to the one that holds
    // `to`, walked (negative when `to` is above).
    std::ptrdiff_t rowsBetween(std::size_t from, std::size_t to) const;

    // What a page move reckons rows with: their spacing, their natural
    // height (the font's, unrounded) and the margin below the text.
    struct PageMetrics {
        double spacing, naturalHeight, margin;
    };
    // Where a page down puts the top row, from the line `topLine` at the
    // top of a view whose bottom is `bottom` below that line's top: whole
    // lines from the top one while they fit, and when the text's last line
    // does, nullopt (the view stays); else the first row of the line that
    // does not fit whose natural bottom is out of view.
    std::optional<std::size_t> pageDownTop(std::size_t topLine, double bottom, PageMetrics m) const;
    // Where a page up puts the top row: the lines above `topLine`, back to
    // the one that holds the height `upTop` above its top (negative); that
    // line's first row at or below that height.
    std::size_t pageUpTop(std::size_t topLine, double upTop, PageMetrics m) const;

private:
    void count() const;
    // The rows a line not wrapped yet counts as.
    std::size_t estimate(std::size_t line) const;
    // The row of `offset` among `rows`, the starts of its line's rows.
    static std::size_t indexIn(const std::vector<std::size_t>& rows, std::size_t offset);

    Wrap wrap_;
    const LineIndex* lines_ = nullptr;
    std::size_t size_ = 0;
    double advance_ = 8, width_ = 100;
    // Rows of each line, once it has been wrapped; 0 until then.
    mutable std::vector<std::uint32_t> rows_;
    // Rows above each line, and in all at the end; right up to the line
    // `stale_` (all of them at kCounted).
    mutable ShiftedValues rowsBefore_;
    static constexpr std::size_t kCounted = SIZE_MAX;
    mutable std::size_t stale_ = 0;
    mutable std::size_t recounts_ = 0;
    mutable std::unordered_map<std::size_t, std::vector<std::size_t>> wrapped_;
};

}  // namespace velmora
