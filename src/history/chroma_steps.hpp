// The chrominance quantization steps: the chroma planes brought back to the resolution they
// were coded at (exactly for repeated samples, to about a third of a unit for the triangle
// filter), tiled with the blocks of the coded plane and read as the luma's steps are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "history/exact_chroma.hpp"
#include "history/quantization_steps.hpp"
#include "history/subsampling_decision.hpp"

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

// The coded planes, 16 times their samples (the triangle filter's inverse has quarters in
// each direction), and a flag per sample: not exact, or a cell whose repeated samples differ.
// Four rows of the horizontal pass beside them. Reused from image to image.
struct ChromaScratch {
  std::vector<std::int16_t> cb, cr;
  std::vector<std::uint8_t> flags;
  std::vector<std::int16_t> row_cb, row_cr;
  std::vector<std::uint8_t> row_flags;
  std::vector<std::uint8_t> area_flags;  // the pixel flags of the part of the area read
};

// Empty steps for UNKNOWN subsampling.
ChromaStepEstimate estimate_chroma_steps(const ChromaArea& area, const SubsamplingDecision& s,
                                         std::int32_t grid_x, std::int32_t grid_y,
                                         ChromaScratch& chroma, StepScratch& scratch);

}  // namespace ombrel
