/*
 * Finds the fastest loop the processor supports, once, and keeps the current choice in one atomic
 * shared by all threads. The choice starts at the fastest path, and usePath replaces it only with
 * an available one.
 */
#include "paths.h"

#include <atomic>

namespace velmora::detail {
namespace {

Path detectFastestPath() {
#ifdef VELMORA_X86_BLOCKS
    __builtin_cpu_init();
    bool ssse3 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    if (ssse3 && __builtin_cpu_supports("avx2")) return Path::avx2;
    if (ssse3) return Path::ssse3;
#endif
    return Path::scalar;
}

Path fastestAvailable() {
    static const Path path = detectFastestPath();
    return path;
}

std::atomic<Path>& chosenPath() {
    static std::atomic<Path> path{fastestAvailable()};
    return path;
}

}  // namespace

// Each later path needs what the one before it needs, and more.
bool pathAvailable(Path path) {
    return path <= fastestAvailable();
}

Path currentPath() {
    // Relaxed order is enough: the value stands alone and publishes no other data.
    return chosenPath().load(std::memory_order_relaxed);
}

bool usePath(Path path) {
    if (!pathAvailable(path)) return false;
    chosenPath().store(path, std::memory_order_relaxed);
    return true;
}

}  // namespace velmora::detail
