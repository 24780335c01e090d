// The per-file error lines of a scan that the detector does not have.
#pragma once

#include <string>
#include <string_view>

#include "ombrel/failure.hpp"

namespace ombrel::scan {

// A file whose first bytes are neither the PPM magic nor the PNG signature.
inline constexpr std::string_view UNSUPPORTED_FORMAT = "unsupported format";
// A path that does not exist or cannot be opened: the detector answers it with its usage
// banner, which says nothing useful in the middle of a collection.
inline constexpr std::string_view CANNOT_OPEN = "Can't open the file.";
// A directory whose listing cannot be read, in part or whole.
inline constexpr std::string_view CANNOT_READ_DIRECTORY = "Can't read the directory.";
// Anything else thrown while a file was scanned: the record says so and the scan goes on.
inline constexpr std::string_view INTERNAL_ERROR = "Internal error while scanning the file.";

// The detector's failure line without its line feed, CANNOT_OPEN in place of the banner.
std::string failure_line(Failure failure);

}  // namespace ombrel::scan
