// The score from the two kinds of evidence, and the verdict line.
#pragma once

#include <cstdio>
#include <string>

#include "base/types.hpp"
#include "ombrel/verdict.hpp"

namespace ombrel {

double compute_score(double grid_score, const ColourEvidence& colour);

Verdict verdict_of(double score);

// The whole verdict line, ending in ".\n".
std::string format_verdict(double score, Smoothing smoothing, std::int32_t shift_x,
                           std::int32_t shift_y);

void print_verdict(std::FILE* out, double score, Smoothing smoothing, std::int32_t shift_x,
                   std::int32_t shift_y);

}  // namespace ombrel
