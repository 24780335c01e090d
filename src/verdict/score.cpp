// Score and verdict line.
#include "verdict/score.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace ombrel {

namespace {

// A strong colour ratio boosts the score only when enough distinct colours stand behind it:
// the smaller the ratio, the more colours (distinct_colours * colour_ratio) it needs.
struct ColourStep {
  double threshold;  // colour_ratio must be greater
  double limit;      // distinct_colours * colour_ratio must be greater
};
constexpr std::array<ColourStep, 6> COLOUR_STEPS = {{
    {3.9, 25600.0},
    {3.7, 28000.0},
    {3.3, 32768.0},
    {2.9, 49152.0},
    {2.5, 65536.0},
    {2.0, 131072.0},
}};

// Without enough colours, a clear grid still takes a moderate colour ratio.
constexpr double FALLBACK_GRID_SCORE = 1.04;
constexpr double FALLBACK_COLOUR_RATIO = 1.1;

constexpr double YES_SCORE = 1.15;
constexpr double MAYBE_SCORE = 1.05;

}  // namespace

double compute_score(double grid_score, const ColourEvidence& colour) {
  const double product = static_cast<double>(colour.distinct_colours) * colour.colour_ratio;
  for (const ColourStep& step : COLOUR_STEPS) {
    if (colour.colour_ratio > step.threshold && product > step.limit) {
      return grid_score * colour.colour_ratio;
    }
  }
  if (grid_score > FALLBACK_GRID_SCORE && colour.colour_ratio > FALLBACK_COLOUR_RATIO) {
    return grid_score * colour.colour_ratio;
  }
  return grid_score;
}

Verdict verdict_of(double score) {
  if (score >= YES_SCORE) return Verdict::YES;
  if (score >= MAYBE_SCORE) return Verdict::MAYBE;
  return Verdict::NO;
}

namespace {

// The score as "%6.3f" writes it: std::to_chars rounds as printf does (the exact binary value,
// to nearest), at a tenth of its cost, which a Python call on a small image paid in full.
// Room for any double: at most 309 digits before the point.
constexpr int SCORE_DECIMALS = 3;
constexpr std::size_t SCORE_WIDTH = 6;

void append_score(std::string& line, double score) {
  char number[400];
  if (!std::isfinite(score)) {
    std::snprintf(number, sizeof number, "%6.3f", score);
    line += number;
    return;
  }
  const std::to_chars_result end = std::to_chars(number, number + sizeof number, score,
                                                 std::chars_format::fixed, SCORE_DECIMALS);
  const auto length = static_cast<std::size_t>(end.ptr - number);
  if (length < SCORE_WIDTH) line.append(SCORE_WIDTH - length, ' ');
  line.append(number, length);
}

void append_int(std::string& line, std::int32_t value) {
  char number[16];
  const std::to_chars_result end = std::to_chars(number, number + sizeof number, value);
  line.append(number, end.ptr);
}

}  // namespace

std::string format_verdict(double score, Smoothing smoothing, std::int32_t shift_x,
                           std::int32_t shift_y) {
  std::string line;
  line.reserve(96);  // the longest line, shifts and all
  append_score(line, score);
  switch (verdict_of(score)) {
    case Verdict::YES:
      line += " ! YES, this looks like an Ombrel image";
      if (smoothing == Smoothing::NONE) line += ", no smoothing";
      if (smoothing == Smoothing::BOTH) line += " with smoothing";
      if (shift_x != 0 || shift_y != 0) {
        line += ", shifts: ";
        append_int(line, shift_x);
        line += ", ";
        append_int(line, shift_y);
      }
      break;
    case Verdict::MAYBE:
      line += "   Maybe. Try better methods";
      break;
    case Verdict::NO:
      line += "   NO,  this doesn't look like an Ombrel image";
      break;
  }
  line += ".\n";
  return line;
}

void print_verdict(std::FILE* out, double score, Smoothing smoothing, std::int32_t shift_x,
                   std::int32_t shift_y) {
  const std::string line = format_verdict(score, smoothing, shift_x, shift_y);
  std::fwrite(line.data(), 1, line.size(), out);
}

}  // namespace ombrel
