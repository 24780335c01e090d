// What a whole run may print: one verdict line with status 0, or one fixed failure line with
// status 1. Shared by the whole-run fuzz target and the mutation sweep of the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "driver/run.hpp"
#include "ombrel/failure.hpp"

namespace ombrel::fuzzing {

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Removes `prefix` from the front of `s` if it is there.
inline bool consume(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// Thousandths of the printed score, saturated far above every verdict band.
inline std::int64_t thousandths(std::string_view whole, std::string_view fraction) {
  constexpr std::int64_t SATURATED = std::int64_t{1} << 40;
  std::int64_t v = 0;
  for (const char c : whole) v = std::min(v * 10 + (c - '0'), SATURATED);
  for (const char c : fraction) v = v * 10 + (c - '0');
  return v;
}

// The YES line's remarks: an optional smoothing remark, then optional shifts (column first,
// each 0 to 7, never both 0), then the full stop.
inline bool is_yes_tail(std::string_view rest) {
  if (!consume(rest, ", no smoothing")) consume(rest, " with smoothing");
  if (consume(rest, ", shifts: ")) {
    const auto is_shift = [](char c) { return c >= '0' && c <= '7'; };
    if (rest.size() < 4 || !is_shift(rest[0]) || rest.substr(1, 2) != ", " || !is_shift(rest[3])) {
      return false;
    }
    if (rest[0] == '0' && rest[3] == '0') return false;
    rest.remove_prefix(4);
  }
  return rest == ".\n";
}

// The score is printed "%6.3f": at least 1.000 (the grid score never falls below 1 and the
// colour ratio only multiplies it when above 1), and in the band of the verdict that follows.
inline bool is_verdict_line(std::string_view line) {
  constexpr std::int64_t LOWEST = 1000;
  constexpr std::int64_t MAYBE_FROM = 1050;
  constexpr std::int64_t YES_FROM = 1150;
  constexpr std::size_t NUMBER_WIDTH = 6;
  constexpr std::size_t DECIMALS = 3;
  std::size_t blanks = 0;
  while (blanks < line.size() && line[blanks] == ' ') ++blanks;
  std::size_t point = blanks;
  while (point < line.size() && is_digit(line[point])) ++point;
  const std::size_t end = point + 1 + DECIMALS;
  if (point == blanks || end > line.size() || line[point] != '.') return false;
  const std::string_view whole = line.substr(blanks, point - blanks);
  const std::string_view fraction = line.substr(point + 1, DECIMALS);
  if (!std::all_of(fraction.begin(), fraction.end(), is_digit)) return false;
  if (end < NUMBER_WIDTH || (blanks > 0 && end != NUMBER_WIDTH)) return false;
  if (whole.size() > 1 && whole[0] == '0') return false;
  const std::int64_t score = thousandths(whole, fraction);
  if (score < LOWEST) return false;
  std::string_view rest = line.substr(end);
  if (consume(rest, " ! YES, this looks like an Ombrel image")) {
    return score >= YES_FROM && is_yes_tail(rest);
  }
  if (rest == "   Maybe. Try better methods.\n") return score >= MAYBE_FROM && score <= YES_FROM;
  if (rest == "   NO,  this doesn't look like an Ombrel image.\n") return score <= MAYBE_FROM;
  return false;
}

inline bool is_valid_outcome(int status, std::string_view out, const char* program) {
  if (status == 0) return is_verdict_line(out);
  if (status != 1) return false;
  if (out == usage_banner(program)) return true;
  for (const Failure f : {Failure::NO_MEMORY, Failure::NOT_REGULAR_FILE, Failure::READ_FAILED,
                          Failure::BAD_HEADER, Failure::TOO_LARGE, Failure::TRUNCATED}) {
    if (out == std::string(failure_text(f)) + "\n") return true;
  }
  return false;
}

}  // namespace ombrel::fuzzing
