// Memory for the few large buffers of a run (the file, the census's sample), in 2 MiB pages
// where the system offers them.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace ombrel {

// Each first touch of a 4 KiB page is a page fault, and on a virtual machine one costs a few
// microseconds: filling a 36 MB file buffer page by page takes longer than reading the file.
// A buffer of at least this size is therefore aligned to 2 MiB and advised for transparent
// huge pages, which the kernel fills 512 times fewer at a time. Smaller ones come from malloc.
inline constexpr std::size_t HUGE_PAGE_SIZE = std::size_t{2} << 20;
inline constexpr std::size_t LARGE_ALLOCATION_MIN = HUGE_PAGE_SIZE / 4;

// Returns null when the memory cannot be had. Release with std::free (FreeDeleter).
void* allocate_large(std::size_t bytes);

// Zeroed memory straight from the system, in 2 MiB pages where offered: the kernel's fresh
// pages are zero, so nothing is written until the memory is used. Returns null when it cannot
// be had. Release with release_zeroed_large and the same size.
void* allocate_zeroed_large(std::size_t bytes);
void release_zeroed_large(void* p, std::size_t bytes);

// Releases what malloc, calloc, aligned_alloc or allocate_large gave.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

template <typename T>
using LargeArray = std::unique_ptr<T[], FreeDeleter>;

// A std::vector allocator drawing on allocate_large.
template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* p = allocate_large(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) { std::free(p); }
  friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }
};

}  // namespace ombrel
