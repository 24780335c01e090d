// The table of fixed failure lines.
#include "ombrel/failure.hpp"

namespace ombrel {

const char* failure_text(Failure failure) {
  switch (failure) {
    case Failure::NONE:
      return "";
    case Failure::USAGE:
      return "Detector for Ombrels, ver. 2.4.re\n"
             "To check a 24-bit image in PPM format:  %s <filename>\n";
    case Failure::NO_MEMORY:
      return "Can't allocate memory!\n";
    case Failure::NOT_REGULAR_FILE:
      return "Can't read the file: it is not a regular file.\n";
    case Failure::READ_FAILED:
      return "Can't read the whole file.\n";
    case Failure::BAD_HEADER:
      return "Unsupported PNM header.\n";
    case Failure::TOO_LARGE:
      return "Sorry, both width and height must be less than 65536\n";
    case Failure::TRUNCATED:
      return "Truncated file: the pixel data is shorter than the header says.\n";
  }
  return "";
}

int report_failure(std::FILE* out, Failure failure, const char* program) {
  if (failure == Failure::USAGE) {
    std::fprintf(out, failure_text(failure), program);
  } else {
    std::fputs(failure_text(failure), out);
  }
  return 1;
}

}  // namespace ombrel
