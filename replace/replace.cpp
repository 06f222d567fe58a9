// The part of Replacement that reads the same on every platform; the
// system's calls are replace_<platform>.cpp's.
#include "replace.h"

#include "replace_shared.h"

namespace velmora::replace {

bool followsLink(const LinkFacts& facts) {
    // fs/namei.c, may_follow_link(), with fs.protected_symlinks=1 (on
    // Windows, for the tests that print it):
    //   folder sticky and world-writable | follower owns link | folder's owner owns link | follows
    //   no                               | -                  | -                        | yes
    //   yes                              | yes                | -                        | yes
    //   yes                              | no                 | yes                      | yes
    //   yes                              | no                 | no                       | no
    if (!facts.stickyAndWorldWritable) return true;
    if (facts.follower == facts.linkOwner) return true;
    return facts.folderOwner == facts.linkOwner;
}

const Steps& noFaults() {
    static const Steps steps;
    return steps;
}

bool Replacement::existed() const {
    return state_ && detail::modeOf(*state_) != detail::Mode::create;
}

std::error_code Replacement::write(std::string_view data) {
    if (!state_) return detail::error(std::errc::bad_file_descriptor);
    if (auto e = steps_.before(Step::write)) return e;
    return detail::append(*state_, data);
}

std::error_code Replacement::commit() {
    if (!state_) return {};
    State& s = *state_;
    std::error_code e;
    switch (detail::modeOf(s)) {
        case detail::Mode::direct:
            e = detail::commitDirect(s, steps_);
            break;
        case detail::Mode::inPlace:
            e = detail::commitInPlace(s, steps_);
            break;
        default:
            e = detail::commitRenamed(s, steps_);
    }
    discard();
    return e;
}

}  // namespace velmora::replace
