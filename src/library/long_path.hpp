// Opening and examining files by paths of any length. The kernel takes at most PATH_MAX bytes
// in one call; a longer path is followed piece by piece, each piece relative to the directory
// the one before it opened.
#pragma once

#include <sys/stat.h>

#include <string>

namespace ombrel {

// A path as a directory descriptor and the rest of the path relative to it, shorter than
// PATH_MAX. A path short enough is the whole of `rest`, relative to the working directory.
// Owns its descriptor.
class PathAnchor {
 public:
  explicit PathAnchor(const std::string& path);
  ~PathAnchor();
  PathAnchor(const PathAnchor&) = delete;
  PathAnchor& operator=(const PathAnchor&) = delete;

  bool reached() const { return reached_; }  // false: a directory on the way could not be opened
  int directory() const { return directory_; }
  const char* rest() const { return rest_.c_str(); }

 private:
  int directory_;
  std::string rest_;
  bool reached_ = true;
};

// openat(2) on a path of any length; -1 with errno set when it cannot be opened.
int open_any_length(const std::string& path, int flags);

// fstatat(2) on a path of any length (flags as fstatat's); false with errno set on failure.
bool stat_any_length(const std::string& path, struct stat& info, int flags);

}  // namespace ombrel
