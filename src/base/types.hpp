// The records and constants that the stages of the detector hand to each other; the image
// view and the largest side come from the public header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ombrel/image_view.hpp"
#include "ombrel/verdict.hpp"

namespace ombrel {

inline constexpr int CHANNELS = 3;  // Y, Cb, Cr (or R, G, B in the loaded image)
inline constexpr int PHASES = 8;    // the JPEG block period

// Where the pixels of a loaded PPM lie. Offsets are 64-bit: a legal image can be 12.9 GB.
struct ImageGeometry {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t stride = 0;        // 3 * width bytes per row, rows back to back
  std::size_t pixel_offset = 0;  // offset of the first pixel byte in the file
};

// Marks a profile entry removed by trimming. No sum reaches it: an entry is at most
// 65535 * 255^2, which is below 0xFFFFFFFF.
inline constexpr std::uint32_t EXCLUDED = 0xFFFFFFFFu;

// The six difference profiles. Column profile c has W entries (entry x is the energy of the
// step from column x-1 to x, summed down the image), row profile c has H entries; entry 0
// of each stays 0.
struct DifferenceProfiles {
  std::array<std::vector<std::uint32_t>, CHANNELS> column;
  std::array<std::vector<std::uint32_t>, CHANNELS> row;
};

using PhaseHistogram = std::array<std::int32_t, PHASES>;

struct PhaseHistograms {
  PhaseHistogram column_peak{};
  PhaseHistogram column_trough{};
  PhaseHistogram row_peak{};
  PhaseHistogram row_trough{};
};

struct GridEvidence {
  double horizontal_ratio = 1.0;
  double vertical_ratio = 1.0;
  double grid_score = 1.0;
  Smoothing smoothing = Smoothing::NONE;
  std::int32_t shift_x = 0;
  std::int32_t shift_y = 0;
};

// Phases 2 to 5 of a block are its interior, away from the block edges.
inline constexpr std::array<std::uint8_t, PHASES> BLOCK_INTERIOR = {0, 0, 1, 1, 1, 1, 0, 0};

// The neutral value (1.0, 0) leaves the score equal to the grid score.
struct ColourEvidence {
  double colour_ratio = 1.0;
  std::uint32_t distinct_colours = 0;
};

// Everything one analysed image yields.
struct Analysis {
  GridEvidence grid;
  ColourEvidence colour;
  double score = 1.0;
};

}  // namespace ombrel
