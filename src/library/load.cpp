// Opens a regular file and reads it, with 64-bit sizes.
#include "library/load.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace ombrel {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = other.fd;
    other.fd = -1;
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd >= 0) ::close(fd);
}

OpenedFile open_image_file(const char* path) {
  OpenedFile r;
  // The type is decided before opening: opening a FIFO for reading waits for a writer.
  struct stat info {};
  if (::stat(path, &info) != 0) {
    r.failure =
        Failure::CANNOT_OPEN;  // does not exist or cannot be reached: as if it cannot be opened
    return r;
  }
  if (!S_ISREG(info.st_mode)) {
    r.failure = Failure::NOT_REGULAR_FILE;
    return r;
  }
  // Opened without blocking and checked again on the open file: a path swapped for a FIFO
  // after the check above must not make the open wait either.
  r.file = FileDescriptor(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (r.file.fd < 0) {
    r.failure = Failure::CANNOT_OPEN;
    return r;
  }
  if (::fstat(r.file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    r.failure = Failure::NOT_REGULAR_FILE;
    return r;
  }
  const off_t end = ::lseek(r.file.fd, 0, SEEK_END);
  if (end < 0) {
    r.failure = Failure::NOT_REGULAR_FILE;
    return r;
  }
  r.size = static_cast<std::uint64_t>(end);
  return r;
}

Failure read_exactly(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::pread(fd, out + done, bytes - done, static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return Failure::READ_FAILED;  // the file ended early, or the read failed
    }
  }
  return Failure::NONE;
}

LoadResult load_image_file(const char* path) {
  LoadResult r;
  r.failure = load_image_file(path, r.buffer);
  return r;
}

Failure load_image_file(const char* path, FileBuffer& buffer) {
  const OpenedFile f = open_image_file(path);
  if (f.failure != Failure::NONE) return f.failure;
  if (f.size >= std::numeric_limits<std::size_t>::max()) return Failure::NO_MEMORY;
  const auto size = static_cast<std::size_t>(f.size);
  const Failure reserved = reserve_file_buffer(buffer, size);
  if (reserved != Failure::NONE) return reserved;
  buffer.file_size = size;
  return read_exactly(f.file.fd, 0, buffer.data.get(), size);
}

Failure reserve_file_buffer(FileBuffer& buffer, std::size_t size) {
  const std::size_t bytes = size == 0 ? 1 : size;
  buffer.file_size = 0;
  if (!buffer.data || buffer.capacity < bytes) {
    buffer.data.reset();
    buffer.capacity = 0;
    buffer.data.reset(static_cast<std::uint8_t*>(allocate_large(bytes)));
    if (!buffer.data) return Failure::NO_MEMORY;
    buffer.capacity = bytes;
  }
  return Failure::NONE;
}

}  // namespace ombrel
