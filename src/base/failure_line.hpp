// A failure's fixed line as a string, the form in which records and readers' messages carry it;
// with a detail (a decoder's reason, say), the line, a space and the detail.
#pragma once

#include <string>
#include <string_view>
#include <utility>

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

// A decoder's unsupported layout: "unsupported format: " and the reason.
inline std::string unsupported_line(std::string_view reason) {
  std::string line(failure_text(Failure::UNSUPPORTED_FORMAT));
  line += ": ";
  line += reason;
  return line;
}

// A failure and its line, as a decoder's steps hand them back; NONE and "" when none failed.
struct FailedWith {
  Failure failure = Failure::NONE;
  std::string line;
  bool failed() const noexcept { return failure != Failure::NONE; }
};

inline FailedWith failed_with(Failure failure, std::string_view detail = {}) {
  return {failure, failure_line(failure, detail)};
}

// Into a decoder's result: its `failure` and its `error` line.
template <typename Result>
void fail(Result& result, FailedWith f) {
  result.failure = f.failure;
  result.error = std::move(f.line);
}

}  // namespace ombrel
