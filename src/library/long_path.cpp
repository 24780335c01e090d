// Paths longer than PATH_MAX, followed piece by piece with openat.
#include "library/long_path.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace ombrel {

namespace {

// The longest piece handed to one system call, its terminating NUL not counted.
constexpr std::size_t MAX_PIECE = PATH_MAX - 1;

}  // namespace

PathAnchor::PathAnchor(const std::string& path) : directory_(AT_FDCWD) {
  std::size_t start = 0;
  while (path.size() - start > MAX_PIECE) {
    // The directories up to the last separator that fits in one piece.
    const std::size_t cut = path.rfind('/', start + MAX_PIECE - 1);
    if (cut == std::string::npos || cut < start) {
      errno = ENAMETOOLONG;  // one name longer than a piece: no file system has one
      reached_ = false;
      return;
    }
    if (cut == start && start > 0) {  // a doubled separator
      start = cut + 1;
      continue;
    }
    // The root directory when the path starts with its separator.
    const std::string piece(path, start, cut == start ? 1 : cut - start);
    const int next = ::openat(directory_, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int open_errno = errno;
    if (directory_ != AT_FDCWD) ::close(directory_);
    directory_ = next;
    if (next < 0) {
      errno = open_errno;
      reached_ = false;
      directory_ = AT_FDCWD;
      return;
    }
    start = cut + 1;
  }
  rest_.assign(path, start, std::string::npos);
  if (rest_.empty()) rest_.push_back('.');  // the path ended with a separator
}

PathAnchor::~PathAnchor() {
  if (directory_ != AT_FDCWD) ::close(directory_);
}

int open_any_length(const std::string& path, int flags) {
  const PathAnchor anchor(path);
  if (!anchor.reached()) return -1;
  return ::openat(anchor.directory(), anchor.rest(), flags | O_CLOEXEC);
}

bool stat_any_length(const std::string& path, struct stat& info, int flags) {
  const PathAnchor anchor(path);
  if (!anchor.reached()) return false;
  return ::fstatat(anchor.directory(), anchor.rest(), &info, flags) == 0;
}

}  // namespace ombrel
