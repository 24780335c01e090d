// Loading a whole image file into one buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "ombrel/failure.hpp"

namespace ombrel {

// One heap block of 2 x file_size bytes: the file as read, then room for the YCbCr copy of
// its bytes at the same offsets plus file_size.
struct FileBuffer {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t file_size = 0;

  std::span<const std::uint8_t> file() const { return {data.get(), file_size}; }
  std::uint8_t* ycc_area() { return data.get() + file_size; }
};

struct LoadResult {
  Failure failure = Failure::NONE;
  FileBuffer buffer;
};

// Only regular files are read: a FIFO would block the open, and a directory or device has no
// size that seeking can find.
LoadResult load_image_file(const char* path);

}  // namespace ombrel
