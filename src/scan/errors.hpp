// The per-file error lines of a scan that the failure table does not have.
#pragma once

#include <string_view>

#include "base/failure_line.hpp"

namespace ombrel::scan {

// A file whose first bytes are neither the PPM magic nor the PNG signature.
inline constexpr std::string_view UNSUPPORTED_FORMAT = "unsupported format";
// A directory whose listing cannot be read, in part or whole.
inline constexpr std::string_view CANNOT_READ_DIRECTORY = "Can't read the directory.";
// Anything else thrown while a file was scanned: the record says so and the scan goes on.
inline constexpr std::string_view INTERNAL_ERROR = "Internal error while scanning the file.";

}  // namespace ombrel::scan
