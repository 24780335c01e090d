// What a whole run may print: one verdict line with status 0, or one fixed failure line with
// status 1. Shared by the whole-run fuzz target and the mutation sweep of the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <regex>
#include <string>
#include <string_view>

#include "ombrel/failure.hpp"

namespace ombrel::fuzzing {

inline std::string usage_banner(const char* program) {
  const char* format = failure_text(Failure::USAGE);
  const int n = std::snprintf(nullptr, 0, format, program);
  if (n < 0) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  std::snprintf(s.data(), s.size() + 1, format, program);
  return s;
}

// Thousandths of the printed score, saturated far above every verdict band.
inline std::int64_t thousandths(std::string_view whole, std::string_view fraction) {
  constexpr std::int64_t SATURATED = std::int64_t{1} << 40;
  std::int64_t v = 0;
  for (const char c : whole) v = std::min(v * 10 + (c - '0'), SATURATED);
  for (const char c : fraction) v = v * 10 + (c - '0');
  return v;
}

// The score is printed "%6.3f": at least 1.000 (the grid score never falls below 1 and the
// colour ratio only multiplies it when above 1), and in the band of the verdict that follows.
inline bool is_verdict_line(std::string_view line) {
  constexpr std::int64_t LOWEST = 1000;
  constexpr std::int64_t MAYBE_FROM = 1050;
  constexpr std::int64_t YES_FROM = 1150;
  constexpr std::size_t NUMBER_WIDTH = 6;
  static const std::regex pattern(
      R"(( *)([0-9]+)\.([0-9]{3}))"
      R"((( ! YES, this looks like an Ombrel image)(, no smoothing| with smoothing)?)"
      R"((, shifts: ([0-7]), ([0-7]))?|(   Maybe\. Try better methods)|)"
      R"((   NO,  this doesn't look like an Ombrel image))\.\n)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(line.begin(), line.end(), m, pattern)) return false;
  const auto width = static_cast<std::size_t>(m.length(1) + m.length(2)) + 4;
  if (width < NUMBER_WIDTH || (m.length(1) > 0 && width != NUMBER_WIDTH)) return false;
  if (m[7].matched && m.str(8) == "0" && m.str(9) == "0") return false;  // no zero shifts
  const std::int64_t score = thousandths(m.str(2), m.str(3));
  if (score < LOWEST) return false;
  if (m[5].matched) return score >= YES_FROM;
  if (m[10].matched) return score >= MAYBE_FROM && score <= YES_FROM;
  return score <= MAYBE_FROM;
}

inline bool is_valid_outcome(int status, std::string_view out, const char* program) {
  if (status == 0) return is_verdict_line(out);
  if (status != 1) return false;
  if (out == usage_banner(program)) return true;
  for (const Failure f : {Failure::NO_MEMORY, Failure::NOT_REGULAR_FILE, Failure::READ_FAILED,
                          Failure::BAD_HEADER, Failure::TOO_LARGE, Failure::TRUNCATED}) {
    if (out == failure_text(f)) return true;
  }
  return false;
}

}  // namespace ombrel::fuzzing
