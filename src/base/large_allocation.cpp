// Large buffers aligned and advised for transparent huge pages.
#include "base/large_allocation.hpp"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ombrel {

void* allocate_large(std::size_t bytes) {
  if (bytes < LARGE_ALLOCATION_MIN) return std::malloc(bytes == 0 ? 1 : bytes);
  if (bytes > static_cast<std::size_t>(-1) - HUGE_PAGE_SIZE) return nullptr;
  // aligned_alloc wants a whole number of alignments.
  const std::size_t rounded = (bytes + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
  void* p = std::aligned_alloc(HUGE_PAGE_SIZE, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Advice only: where huge pages are off or none is free, the kernel uses small ones.
  if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return p;
}

}  // namespace ombrel
