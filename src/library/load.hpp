// Loading a whole image file into one buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "ombrel/failure.hpp"
#include "base/large_allocation.hpp"

namespace ombrel {

// Closes a stdio stream held by a std::unique_ptr.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// One heap block holding the file as read; the analysis keeps whatever it derives from the
// pixels in its own workspace.
struct FileBuffer {
  LargeArray<std::uint8_t> data;
  std::size_t file_size = 0;
  std::size_t capacity = 0;  // bytes that `data` holds, at least what the file needs

  std::span<const std::uint8_t> file() const { return {data.get(), file_size}; }
};

struct LoadResult {
  Failure failure = Failure::NONE;
  FileBuffer buffer;
};

// Only regular files are read: a FIFO would block the open, and a directory or device has no
// size that seeking can find.
LoadResult load_image_file(const char* path);

// The same into `buffer`, whose block is kept when it is large enough: a scan over many files
// then allocates, and first touches the pages of, one block instead of one per file.
Failure load_image_file(const char* path, FileBuffer& buffer);

}  // namespace ombrel
