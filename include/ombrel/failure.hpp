// Every way an input can be turned away, and the one fixed line each prints.
#pragma once

#include <cstdio>

namespace ombrel {

enum class Failure {
  NONE,
  USAGE,             // no path, a path that cannot be opened, or a file not starting with P6
  NO_MEMORY,         // the file's buffer cannot be allocated
  NOT_REGULAR_FILE,  // a directory, pipe or device: its size cannot be found by seeking
  READ_FAILED,       // the read delivered fewer bytes than the file's size
  BAD_HEADER,        // no maxval line within the window, or an unreadable or negative height
  TOO_LARGE,         // width or height above 65535
  TRUNCATED,         // fewer pixel bytes than 3 x width x height
};

// The line printed for a failure, line feed included. USAGE has a %s for the program name.
const char* failure_text(Failure failure);

// Prints the failure's line (the usage banner with `program` for %s) and returns exit status 1.
int report_failure(std::FILE* out, Failure failure, const char* program);

}  // namespace ombrel
