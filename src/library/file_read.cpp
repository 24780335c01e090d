// Opening and reading one file of a scan with pread, whatever the length of its path.
#include "library/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "library/long_path.hpp"

namespace ombrel {

OpenFile::~OpenFile() {
  // fd_ stays -1 until openat succeeds, so an object whose open failed earlier closes nothing.
  if (fd_ >= 0) ::close(fd_);
}

Failure OpenFile::open(const std::string& path) {
  const PathAnchor anchor(path);
  if (!anchor.reached()) return Failure::CANNOT_OPEN;
  struct stat info {};
  if (::fstatat(anchor.directory(), anchor.rest(), &info, 0) != 0) return Failure::CANNOT_OPEN;
  if (!S_ISREG(info.st_mode)) return Failure::NOT_REGULAR_FILE;
  // The path may have come to name a FIFO since the check above; without O_NONBLOCK this would
  // then wait for a writer.
  fd_ = ::openat(anchor.directory(), anchor.rest(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return Failure::CANNOT_OPEN;
  // fd_ is already set, so on this return and the next the destructor still closes it.
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return Failure::NOT_REGULAR_FILE;
  if (info.st_size < 0 ||
      static_cast<std::uintmax_t>(info.st_size) >= std::numeric_limits<std::size_t>::max()) {
    return Failure::NO_MEMORY;
  }
  size_ = static_cast<std::size_t>(info.st_size);
  return Failure::NONE;
}

std::size_t OpenFile::read_start(std::span<std::uint8_t> out) const {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both end the loop; scan_file tells a short read by comparing
    // the count with the smaller of size() and HEADER_WINDOW.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Failure OpenFile::read_whole(FileBuffer& buffer) const {
  const Failure reserved = reserve_file_buffer(buffer, size_);
  if (reserved != Failure::NONE) return reserved;
  // Asks for the size seen at open, so bytes appended since are not read.
  const Failure read = read_exactly(fd_, 0, buffer.data.get(), size_);
  if (read == Failure::NONE) buffer.file_size = size_;
  return read;
}

}  // namespace ombrel
