#include "core/heap.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kivo::heap {

void preferLargePages() {
    constexpr std::size_t kPad = std::size_t{64} << 20;         // each growth of the heap reserves this much more
    constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;  // a large page
    constexpr std::size_t kBlock = std::size_t{32} << 10;       // well under the size that malloc maps apart
    if (::mallopt(M_TOP_PAD, static_cast<int>(kPad)) != 1) return;
    // Freed memory stays with the heap rather than going back a page at a
    // time (and coming back without the large-page mark).
    (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kPad));
    // Use up the room left at the top of the heap, so that one more block
    // makes it grow now, by the pad; the region that adds is marked for large
    // pages. Growth past it later is left as it is.
    std::array<void*, 16> filler{};
    std::size_t used = 0;
    while (used < filler.size() && ::mallinfo2().keepcost > kBlock * 2) filler[used++] = std::malloc(kBlock);
    void* before = ::sbrk(0);
    void* volatile probe = std::malloc(kBlock);
    void* after = ::sbrk(0);
    std::free(probe);
    for (std::size_t i = 0; i < used; ++i) std::free(filler[i]);
    if (before == reinterpret_cast<void*>(-1) || after == reinterpret_cast<void*>(-1)) return;
    auto start = (reinterpret_cast<std::uintptr_t>(before) + kLarge - 1) & ~(kLarge - 1);
    auto end = reinterpret_cast<std::uintptr_t>(after);
    if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace kivo::heap
