// Opening an image file with the checks every reader makes, and loading it whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "base/large_allocation.hpp"
#include "ombrel/failure.hpp"

namespace ombrel {

// Closes a stdio stream held by a std::unique_ptr.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// A file descriptor that closes itself.
struct FileDescriptor {
  int fd = -1;
  FileDescriptor() = default;
  explicit FileDescriptor(int f) : fd(f) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
};

struct OpenedFile {
  Failure failure = Failure::NONE;
  FileDescriptor file;
  std::uint64_t size = 0;  // where seeking to the end found the end
};

// Only regular files are opened: a FIFO would block the open, and a directory or device has
// no size that seeking can find.
OpenedFile open_image_file(const char* path);

// Reads `bytes` bytes at `offset` into `out`, retrying short reads; Failure::READ_FAILED when
// the file ends first or a read fails.
Failure read_exactly(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t bytes);

struct FileBuffer;

// Makes `buffer` hold at least `size` bytes (and at least one, so that an empty file is not
// mistaken for a failed allocation), keeping its block when it is large enough; its file_size
// is 0 until a read fills it. Failure::NO_MEMORY when the block cannot be had.
Failure reserve_file_buffer(FileBuffer& buffer, std::size_t size);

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

// The file whole, with 64-bit sizes.
LoadResult load_image_file(const char* path);

// The same into `buffer`, whose block is kept when it is large enough: a scan over many files
// then allocates, and first touches the pages of, one block instead of one per file.
Failure load_image_file(const char* path, FileBuffer& buffer);

}  // namespace ombrel
