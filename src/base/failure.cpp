// The table of fixed failure lines.
#include "ombrel/failure.hpp"

namespace ombrel {

// Maps a failure code to its fixed line through a switch. What comes back is a string literal, so
// the pointer stays valid for the whole run, must not be freed, and the call allocates nothing.
// failure_line copies the text into a std::string before adding a detail.
const char* failure_text(Failure failure) noexcept {
  switch (failure) {
    case Failure::NONE:
      return "";
    case Failure::CANNOT_OPEN:
      return "Can't open the file.";
    case Failure::NO_MEMORY:
      return "Can't allocate memory!";
    case Failure::NOT_REGULAR_FILE:
      return "Can't read the file: it is not a regular file.";
    case Failure::READ_FAILED:
      return "Can't read the whole file.";
    case Failure::BAD_HEADER:
      return "Unsupported PNM header.";
    case Failure::TOO_LARGE:
      return "Sorry, both width and height must be less than 65536";
    case Failure::TRUNCATED:
      return "Truncated file: the pixel data is shorter than the header says.";
    case Failure::UNSUPPORTED_FORMAT:
      return "unsupported format";
    case Failure::PNG_DECODE_FAILED:
      // The colon leaves room for a detail: with "bad CRC", failure_line gives "Can't decode the
      // PNG file: bad CRC".
      return "Can't decode the PNG file:";
    case Failure::PNG_NOT_BUILT:
      return "Can't read PNG files: PNG support was not built.";
    case Failure::BAD_VIEW:
      return "Invalid image view: its pixels, stride or channels cannot hold its size.";
    case Failure::JPEG_TOO_MANY_SCANS:
      return "Can't decode the JPEG file: Too many scans for the image's size";
    // Both codes share one line, so only the code or the detail tells them apart.
    case Failure::JPEG_DECODE_FAILED:
    case Failure::JPEG_UNSUPPORTED:
      return "Can't decode the JPEG file:";
    case Failure::CANNOT_READ_DIRECTORY:
      return "Can't read the directory.";
    case Failure::CANNOT_EXAMINE_ENTRY:
      return "Can't examine the directory entry.";
    case Failure::LIST_ENTRY_HOLDS_NUL:
      return "The path list entry holds a NUL byte: give -0 for a NUL-separated list.";
    case Failure::INTERNAL_ERROR:
      return "Internal error while scanning the file.";
    case Failure::MAP_NOT_WRITTEN:
      return "can't write the PNG";
  }
  // Reached only by a value that matches no case. Without a default label, compilers can warn when
  // a new enumerator has no line.
  return "";
}

}  // namespace ombrel
