// Reads a regular file whole, with 64-bit sizes.
#include "library/load.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace ombrel {

LoadResult load_image_file(const char* path) {
  LoadResult r;
  r.failure = load_image_file(path, r.buffer);
  return r;
}

Failure load_image_file(const char* path, FileBuffer& buffer) {
  // The type is decided before opening: opening a FIFO for reading waits for a writer.
  struct stat info {};
  if (::stat(path, &info) != 0) {
    return Failure::CANNOT_OPEN;  // does not exist or cannot be reached: as if it cannot be opened
  }
  if (!S_ISREG(info.st_mode)) {
    return Failure::NOT_REGULAR_FILE;
  }
  // Opened without blocking and checked again on the open file: a path swapped for a FIFO
  // after the check above must not make the open wait either.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failure::CANNOT_OPEN;
  std::unique_ptr<std::FILE, FileCloser> f(::fdopen(fd, "rb"));
  if (!f) {
    ::close(fd);
    return Failure::CANNOT_OPEN;
  }
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return Failure::NOT_REGULAR_FILE;
  if (::fseeko(f.get(), 0, SEEK_END) != 0) {
    return Failure::NOT_REGULAR_FILE;
  }
  const off_t end = ::ftello(f.get());
  if (end < 0 || ::fseeko(f.get(), 0, SEEK_SET) != 0) {
    return Failure::NOT_REGULAR_FILE;
  }
  const auto size = static_cast<std::size_t>(end);
  if (static_cast<std::uintmax_t>(end) >= std::numeric_limits<std::size_t>::max()) {
    return Failure::NO_MEMORY;
  }
  // At least one byte, so that an empty file is not mistaken for a failed allocation; its
  // magic check fails next.
  const std::size_t bytes = size == 0 ? 1 : size;
  buffer.file_size = 0;
  if (!buffer.data || buffer.capacity < bytes) {
    buffer.data.reset();
    buffer.capacity = 0;
    buffer.data.reset(static_cast<std::uint8_t*>(allocate_large(bytes)));
    if (!buffer.data) return Failure::NO_MEMORY;
    buffer.capacity = bytes;
  }
  buffer.file_size = size;
  if (size > 0 && std::fread(buffer.data.get(), 1, size, f.get()) != size) {
    return Failure::READ_FAILED;
  }
  return Failure::NONE;
}

}  // namespace ombrel
