// The detector's failure lines as the records of a scan carry them.
#include "scan/errors.hpp"

namespace ombrel::scan {

std::string failure_line(Failure failure) {
  if (failure == Failure::USAGE) return std::string(CANNOT_OPEN);
  std::string_view text = failure_text(failure);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace ombrel::scan
