#include "OutputRows.h"

#include <algorithm>
#include <cmath>

namespace velmora {

void OutputRows::reset(const LineIndex& lines, std::size_t size) {
    lines_ = &lines;
    size_ = size;
    rows_.assign(lines.lineCount(), 0);
    // Room for the lines typing adds, as the line index has.
    rows_.reserve(rows_.size() + rows_.size() / 8);
    wrapped_.clear();
    stale_ = 0;
}

void OutputRows::replace(const LineIndex& lines, std::size_t size,
                         const LineIndex::Change& change) {
    const bool counted = stale_ == kCounted;
    const std::size_t first = change.first;
    const std::size_t oldRows =
        counted ? rowsBefore_[first + change.removed] - rowsBefore_[first] : 0;
    const auto at = static_cast<std::ptrdiff_t>(first);
    const auto removed = static_cast<std::ptrdiff_t>(change.removed);
    const auto added = static_cast<std::ptrdiff_t>(change.added);
    if (removed != added) {
        // The lines after the edit change their numbers, so their counts
        // move: the lines that typing adds or joins cost that, the letters
        // typed within a line do not. The count after the edit's lines is
        // the one kept.
        std::vector<std::size_t>& before = rowsBefore_.settled();
        if (removed > added) {
            rows_.erase(rows_.begin() + at, rows_.begin() + at + (removed - added));
            if (counted)
                before.erase(before.begin() + at + 1, before.begin() + at + 1 + (removed - added));
        } else {
            rows_.insert(rows_.begin() + at, static_cast<std::size_t>(added - removed), 0);
            if (counted)
                before.insert(before.begin() + at + 1, static_cast<std::size_t>(added - removed),
                              0);
        }
    }
    std::fill_n(rows_.begin() + at, added, 0);
    lines_ = &lines;
    size_ = size;
    wrapped_.clear();
    if (!counted) {
        stale_ = std::min(stale_, first + 1);
        return;
    }
    // The new lines are counted by their lengths; the lines after them
    // move by what that changed, all at once.
    std::size_t newRows = 0;
    for (std::size_t line = first; line < first + change.added; ++line) {
        if (line > first) rowsBefore_.set(line, rowsBefore_[first] + newRows);
        newRows += estimate(line);
    }
    rowsBefore_.shiftAfter(first + change.added - 1, static_cast<std::ptrdiff_t>(newRows) -
                                                         static_cast<std::ptrdiff_t>(oldRows));
}

const std::vector<std::size_t>& OutputRows::rowsOf(std::size_t line) const {
    if (auto it = wrapped_.find(line); it != wrapped_.end()) return it->second;
    const std::size_t start = lines_->start(line);
    std::vector<std::size_t> rows = wrap_(start, lines_->end(line, size_));
    for (std::size_t& r : rows) r += start;
    if (rows_[line] != rows.size()) {
        const std::size_t had = rows_[line] != 0 ? rows_[line] : estimate(line);
        rows_[line] = static_cast<std::uint32_t>(rows.size());
        if (stale_ != kCounted) {
            stale_ = std::min(stale_, line + 1);
        } else if (had != rows.size()) {
            rowsBefore_.shiftAfter(
                line, static_cast<std::ptrdiff_t>(rows.size()) - static_cast<std::ptrdiff_t>(had));
            ++recounts_;
        }
    }
    return wrapped_.emplace(line, std::move(rows)).first->second;
}

std::size_t OutputRows::estimate(std::size_t line) const {
    const auto length = static_cast<double>(lines_->end(line, size_) - lines_->start(line));
    return std::max<std::size_t>(1,
                                 static_cast<std::size_t>(std::ceil(length * advance_ / width_)));
}

std::size_t OutputRows::indexIn(const std::vector<std::size_t>& rows, std::size_t offset) {
    return static_cast<std::size_t>(std::upper_bound(rows.begin(), rows.end(), offset) -
                                    rows.begin()) -
           1;
}

OutputRows::Row OutputRows::rowAt(std::size_t offset) const {
    const std::size_t line = lines_->lineOf(offset);
    const std::vector<std::size_t>& rows = rowsOf(line);
    const std::size_t k = indexIn(rows, offset);
    const bool last = k + 1 == rows.size();
    return {rows[k], last ? lines_->end(line, size_) : rows[k + 1], last};
}

void OutputRows::count() const {
    if (stale_ == kCounted) return;
    std::vector<std::size_t>& before = rowsBefore_.settled();
    const std::size_t n = lines_->lineCount();
    before.reserve(n + 1 + n / 8);
    before.resize(n + 1);
    before[0] = 0;
    for (std::size_t i = std::max<std::size_t>(stale_, 1); i <= n; ++i)
        before[i] = before[i - 1] + (rows_[i - 1] != 0 ? rows_[i - 1] : estimate(i - 1));
    stale_ = kCounted;
}

std::size_t OutputRows::rowNumber(std::size_t offset) const {
    const std::size_t line = lines_->lineOf(offset);
    const std::vector<std::size_t>& rows = rowsOf(line);
    count();
    return rowsBefore_[line] + indexIn(rows, offset);
}

std::size_t OutputRows::rowCount() const {
    count();
    return rowsBefore_[lines_->lineCount()];
}

std::size_t OutputRows::offsetOfRow(std::size_t row) const {
    count();
    // The last line with no more than `row` rows above it (the entry past
    // the last line counts all rows).
    const std::size_t l = std::min(rowsBefore_.lastAtMost(row), lines_->lineCount() - 1);
    const std::size_t k = row - rowsBefore_[l];
    const std::vector<std::size_t>& rows = rowsOf(l);
    return rows[std::min(k, rows.size() - 1)];
}

std::size_t OutputRows::moveRows(std::size_t offset, std::ptrdiff_t count,
                                 std::ptrdiff_t* shortfall) const {
    std::size_t line = lines_->lineOf(offset);
    const std::vector<std::size_t>* rows = &rowsOf(line);
    std::size_t k = indexIn(*rows, offset);
    for (; count > 0; --count) {
        if (k + 1 < rows->size()) {
            ++k;
        } else if (line + 1 < lines_->lineCount()) {
            rows = &rowsOf(++line);
            k = 0;
        } else {
            break;
        }
    }
    for (; count < 0; ++count) {
        if (k > 0) {
            --k;
        } else if (line > 0) {
            rows = &rowsOf(--line);
            k = rows->size() - 1;
        } else {
            break;
        }
    }
    if (shortfall) *shortfall = count;
    return (*rows)[k];
}

std::ptrdiff_t OutputRows::rowsBetween(std::size_t from, std::size_t to) const {
    from = rowAt(from).start;
    to = rowAt(to).start;
    // Row by row, stopping should the text end first, as it can only if
    // the rows disagree with the starts they were given.
    std::ptrdiff_t rows = 0, shortfall = 0;
    for (; from < to && shortfall == 0; ++rows) from = moveRows(from, 1, &shortfall);
    for (; from > to && shortfall == 0; --rows) from = moveRows(from, -1, &shortfall);
    return rows;
}

std::optional<std::size_t> OutputRows::pageDownTop(std::size_t topLine, double bottom,
                                                   PageMetrics m) const {
    double above = 0;
    std::size_t line = topLine;
    for (;;) {
        const bool last = line + 1 == lines_->lineCount();
        const double lineHeight =
            static_cast<double>(rowsOf(line).size()) * m.spacing + (last ? m.margin : 0);
        if (above + lineHeight > bottom) break;
        if (last) return std::nullopt;
        above += lineHeight;
        ++line;
    }
    const std::vector<std::size_t>& starts = rowsOf(line);
    std::size_t k = 0;
    while (k + 1 < starts.size() &&
           static_cast<double>(k) * m.spacing + m.naturalHeight <= bottom - above)
        ++k;
    return starts[k];
}

std::size_t OutputRows::pageUpTop(std::size_t topLine, double upTop, PageMetrics m) const {
    std::size_t line = topLine;
    double above = 0;
    while (above >= upTop && line > 0) {
        --line;
        above -= static_cast<double>(rowsOf(line).size()) * m.spacing;
    }
    const std::vector<std::size_t>& starts = rowsOf(line);
    std::size_t k = 0;
    while (k < starts.size() && static_cast<double>(k) * m.spacing < upTop - above) ++k;
    if (k < starts.size()) return starts[k];
    if (line + 1 < topLine) return lines_->start(line + 1);
    return starts.back();
}

}  // namespace velmora
