// Checked writes to the record stream.
#include "scan/output.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace ombrel::scan {

// True may only mean that stdio has buffered the text: a full disk can show up as late as
// flush_out, so records count as written only once that returns true too.
bool write_out(OutputStream& out, std::string_view text) {
  if (out.error != 0) return false;
  if (text.empty()) return true;
  // Cleared so that an errno left by an earlier call is not reported; a failure that sets none
  // becomes EIO, since an error of 0 would read as success.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out.file) != text.size() ||
      std::ferror(out.file) != 0) {
    out.error = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool flush_out(OutputStream& out) {
  if (out.error != 0) return false;
  errno = 0;
  if (std::fflush(out.file) != 0 || std::ferror(out.file) != 0) {
    out.error = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool open_for_writing(OutputStream& out) {
  const int flags = ::fcntl(::fileno(out.file), F_GETFL);
  if (flags < 0) {
    out.error = errno;
    return false;
  }
  // The access mode is a masked value to compare, not a bit to test.
  if ((flags & O_ACCMODE) == O_RDONLY) {
    out.error = EBADF;
    return false;
  }
  return true;
}

std::string write_error_line(const OutputStream& out) {
  return std::string("ombrel-scan: can't write to standard output: ") + std::strerror(out.error) +
         "\n";
}

void write_message(std::FILE* err, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), err);
  std::fflush(err);
}

}  // namespace ombrel::scan
