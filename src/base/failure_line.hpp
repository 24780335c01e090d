// A failure's fixed line as a string, the form in which records and readers' messages carry it.
#pragma once

#include <string>

#include "ombrel/failure.hpp"

namespace ombrel {

inline std::string failure_line(Failure failure) {
  return std::string(failure_text(failure));
}

}  // namespace ombrel
