// The scanner's reading of one file: by a path of any length, regular files only, its first
// bytes apart from the rest so that a file can be told from its kind before it is read whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "library/load.hpp"
#include "ombrel/failure.hpp"

namespace ombrel {

// An open regular file and its size; closes the descriptor it owns.
class OpenFile {
 public:
  OpenFile() = default;
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // The detector's rules: the type is checked before opening (a FIFO would block the open, a
  // device may act on it), the open does not block, and the type is checked again on the open
  // file. CANNOT_OPEN when the path cannot be reached or opened, NOT_REGULAR_FILE for anything but
  // a regular file.
  Failure open(const std::string& path);
  std::size_t size() const { return size_; }
  int descriptor() const { return fd_; }

  // Up to out.size() bytes from the start of the file; the number read.
  std::size_t read_start(std::span<std::uint8_t> out) const;

  // The whole file into `buffer`, whose block is kept when it is large enough. READ_FAILED when
  // fewer bytes than the file's size arrive, NO_MEMORY when no block can be had.
  Failure read_whole(FileBuffer& buffer) const;

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
};

}  // namespace ombrel
