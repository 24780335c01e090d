// Large buffers aligned and advised for transparent huge pages.
#include "base/large_allocation.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ombrel {

namespace {

constexpr std::size_t CACHE_LINE = 64;

}  // namespace

void* allocate_large(std::size_t bytes) {
  if (bytes < LARGE_ALLOCATION_MIN) {
    // On a cache line: a file read into it from offset 0 is copied at full speed, where a
    // buffer of malloc's 16 bytes past a page made the kernel's copy 4.7 times slower here.
    return std::aligned_alloc(CACHE_LINE, (bytes + CACHE_LINE) & ~(CACHE_LINE - 1));
  }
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

void* allocate_zeroed_large(std::size_t bytes) {
#if defined(__linux__)
  if (bytes > static_cast<std::size_t>(-1) - HUGE_PAGE_SIZE) return nullptr;
  // A whole number of huge pages from a 2 MiB boundary: map one more and trim the ends.
  const std::size_t rounded = (bytes + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
  void* mapped = ::mmap(nullptr, rounded + HUGE_PAGE_SIZE, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + HUGE_PAGE_SIZE - 1) & ~std::uintptr_t{HUGE_PAGE_SIZE - 1};
  if (aligned > start) ::munmap(mapped, aligned - start);
  const std::size_t after = start + rounded + HUGE_PAGE_SIZE - (aligned + rounded);
  if (after > 0) ::munmap(reinterpret_cast<void*>(aligned + rounded), after);
  void* p = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  ::madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return p;
#else
  void* p = allocate_large(bytes);
  if (p != nullptr) std::memset(p, 0, bytes);
  return p;
#endif
}

void release_zeroed_large(void* p, std::size_t bytes) {
  if (p == nullptr) return;
#if defined(__linux__)
  ::munmap(p, (bytes + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1));
#else
  (void)bytes;
  std::free(p);
#endif
}

}  // namespace ombrel
