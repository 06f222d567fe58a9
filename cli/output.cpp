#include "output.h"

#include <cerrno>

namespace velmora::filter {

Output::Output(const std::optional<std::string>& file, const replace::Steps& steps) {
    if (!file) return;
    name_ = *file;
    replace::Options options;
    options.descriptorNames = true;
    file_.emplace(steps);
    if (std::error_code error = file_->open(*file, options))
        throw RunError(name_ + ": " + sys::describe(error.value()));
}

void Output::write(const char* data, std::size_t size) {
    if (!file_) {
        if (sys::native().writeAll(sys::kStandardOutput, data, size)) return;
        if (errno == EPIPE) throw ReaderGone{};
        throw RunError(name_ + ": " + sys::describe(errno));
    }
    std::error_code error = file_->write({data, size});
    if (!error) return;
    if (error.value() == EPIPE) throw ReaderGone{};
    throw RunError(name_ + ": " + sys::describe(error.value()));
}

void Output::commit() {
    if (!file_) return;
    if (std::error_code error = file_->commit())
        throw RunError(name_ + ": " + sys::describe(error.value()));
}

}  // namespace velmora::filter
