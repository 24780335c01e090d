// The version of the library and its programs, the project's version as the build set it.
#pragma once

namespace ombrel {

// "MAJOR.MINOR", for instance "2.4".
const char* version() noexcept;

}  // namespace ombrel
