// <windows.h> as every Windows source here includes it: without the parts
// of the API that no file uses (WIN32_LEAN_AND_MEAN), and without its min
// and max macros, which would break std::min and std::max (NOMINMAX).
// Windows only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
