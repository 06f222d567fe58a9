#include "OutputRows.h"

#include <algorithm>
#include <cmath>

namespace velmora {

void OutputRows::reset(const LineIndex& lines, std::size_t size) {
    lines_ = &lines;
    size_ = size;
    rows_.assign(lines.lineCount(), 0);
    wrapped_.clear();
    stale_ = 0;
}

void OutputRows::replace(const LineIndex& lines, std::size_t size,
                         const LineIndex::Change& change) {
    lines_ = &lines;
    size_ = size;
    const auto at = rows_.begin() + static_cast<std::ptrdiff_t>(change.first);
    rows_.erase(at, at + static_cast<std::ptrdiff_t>(change.removed));
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(change.first), change.added, 0);
    stale_ = std::min(stale_, change.first + 1);
    wrapped_.clear();
}

const std::vector<std::size_t>& OutputRows::rowsOf(std::size_t line) const {
    if (auto it = wrapped_.find(line); it != wrapped_.end()) return it->second;
    const std::size_t start = lines_->start(line);
    std::vector<std::size_t> rows = wrap_(start, lines_->end(line, size_));
    for (std::size_t& r : rows) r += start;
    if (rows_[line] != rows.size()) {
        rows_[line] = static_cast<std::uint32_t>(rows.size());
        stale_ = std::min(stale_, line + 1);
    }
    return wrapped_.emplace(line, std::move(rows)).first->second;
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
    const std::size_t n = lines_->lineCount();
    rowsBefore_.resize(n + 1);
    rowsBefore_[0] = 0;
    for (std::size_t i = std::max<std::size_t>(stale_, 1); i <= n; ++i) {
        std::size_t above = rows_[i - 1];
        if (above == 0) {
            const auto length =
                static_cast<double>(lines_->end(i - 1, size_) - lines_->start(i - 1));
            above = std::max<std::size_t>(
                1, static_cast<std::size_t>(std::ceil(length * advance_ / width_)));
        }
        rowsBefore_[i] = rowsBefore_[i - 1] + above;
    }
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
    return rowsBefore_.back();
}

std::size_t OutputRows::offsetOfRow(std::size_t row) const {
    count();
    const std::size_t n = lines_->lineCount();
    const auto end = rowsBefore_.begin() + static_cast<std::ptrdiff_t>(n);
    const auto l = static_cast<std::size_t>(std::upper_bound(rowsBefore_.begin(), end, row) -
                                            rowsBefore_.begin()) -
                   1;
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
