// A failure's fixed line as a string, the form in which records and readers' messages carry it;
// with a detail (a decoder's reason, say), the line, a space and the detail.
#pragma once

#include <string>
#include <string_view>

#include "ombrel/failure.hpp"

namespace ombrel {

inline std::string failure_line(Failure failure, std::string_view detail = {}) {
  std::string line(failure_text(failure));
  if (!detail.empty()) {
    line += ' ';
    line += detail;
  }
  return line;
}

}  // namespace ombrel
