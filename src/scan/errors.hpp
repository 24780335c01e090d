// The per-file error lines of a scan that the failure table does not have.
#pragma once

#include <string_view>

#include "base/failure_line.hpp"

namespace ombrel::scan {

// A file whose first bytes are neither the PPM magic, nor the PNG signature, nor a JPEG file's
// start of image.
inline constexpr std::string_view UNSUPPORTED_FORMAT = "unsupported format";
// A directory that cannot be opened, or whose listing cannot be read in part or whole.
inline constexpr std::string_view CANNOT_READ_DIRECTORY = "Can't read the directory.";
// A directory entry whose type cannot be found (its directory may be listed, not searched).
inline constexpr std::string_view CANNOT_EXAMINE_ENTRY = "Can't examine the directory entry.";
// An entry of a line-separated path list holding a NUL: the list was meant for -0.
inline constexpr std::string_view LIST_ENTRY_HOLDS_NUL =
    "The path list entry holds a NUL byte: give -0 for a NUL-separated list.";
// Anything else thrown while a file was scanned: the record says so and the scan goes on.
inline constexpr std::string_view INTERNAL_ERROR = "Internal error while scanning the file.";

}  // namespace ombrel::scan
