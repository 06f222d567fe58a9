// Runs a check once with each vector loop this processor has forced, the
// conversion's and the decoder's alike, so that every path is held against
// the same expectations wherever it can run.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "paths.h"

template <class Check>
void onEveryPath(Check check) {
    using velmora::detail::Path;
    const std::pair<Path, const char*> paths[] = {
        {Path::scalar, "scalar"}, {Path::ssse3, "ssse3"}, {Path::avx2, "avx2"}};
    const Path before = velmora::detail::currentPath();
    for (auto [path, name] : paths) {
        if (!velmora::detail::usePath(path)) continue;
        SCOPED_TRACE(std::string("path ") + name);
        check();
    }
    velmora::detail::usePath(before);
}
