// The chrominance quantization steps: the chroma planes brought back to the resolution they
// were coded at (exactly for repeated samples, to about a third of a unit for the triangle
// filter), tiled with the blocks of the coded plane and read as the luma's steps are.
#pragma once

#include <cstdint>

#include "history/exact_chroma.hpp"
#include "history/quantization_steps.hpp"
#include "history/subsampling_test.hpp"

namespace ombrel {

// `estimate.blocks` counts the blocks of both planes; Cb and Cr share one table, as the IJG
// encoder writes them. origin_x and origin_y place the blocks in the coded plane, whose
// samples are cells of the area: a halved plane's blocks span 16 pixels, and the grid's
// origin modulo 8 leaves two places for them, the one with more zero coefficients taken.
struct ChromaStepEstimate {
  StepEstimate estimate;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
};

// Empty steps for UNKNOWN subsampling.
ChromaStepEstimate estimate_chroma_steps(const ChromaArea& area, const SubsamplingDecision& s,
                                         std::int32_t grid_x, std::int32_t grid_y,
                                         StepScratch& scratch);

}  // namespace ombrel
