#include "core/heap.hpp"

#include <cstddef>
#include <malloc.h>

namespace kivo::heap {

void growInLargeSteps() {
    constexpr std::size_t kPad = std::size_t{64} << 20;  // each growth of the heap reserves this much more
    if (::mallopt(M_TOP_PAD, static_cast<int>(kPad)) != 1) return;
    // Freed memory stays with the heap rather than going back a page at a time.
    (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kPad));
}

void shareAcrossThreads() {
    (void)::mallopt(M_ARENA_MAX, 1);
    // Large blocks come from the heap too, rather than each from a mapping
    // of its own: unmapping one while other threads run stalls them all.
    (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

}  // namespace kivo::heap
