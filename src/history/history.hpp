// The compression history of one image: whether it carries a JPEG block grid, where, with
// which luminance quantization steps, and at which IJG quality it was saved. A second
// opinion beside the detector's verdict, which it leaves unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/types.hpp"
#include "history/chroma_steps.hpp"
#include "history/ijg_quality.hpp"
#include "history/quantization_steps.hpp"
#include "history/subsampling_decision.hpp"
#include "history/window_counts.hpp"
#include "history/zero_grid_decision.hpp"
#include "ombrel/record.hpp"

namespace ombrel {

struct History {
  // True or false, or empty when the image is too small or too flat to tell.
  std::optional<bool> grid;
  std::int32_t grid_x = 0;  // with a grid: the column and row where blocks start, modulo 8
  std::int32_t grid_y = 0;
  // log10 of the number of false alarms of the deciding test, or with no grid the lowest
  // of both tests; empty when the image cannot tell.
  std::optional<double> log10_nfa;
  HistoryTest test = HistoryTest::NONE;  // the test that found the grid
  QuantSteps luma_steps{};               // with a grid: the luminance steps (0 undetermined)
  std::int32_t blocks = 0;               // blocks the steps were read from
  QualityEstimate quality;               // with a grid: the IJG quality of the steps
  // With a grid: that quality, or for steps no IJG table fits the quality whose table is
  // nearest to them (ijg_quality_equivalent); empty with fewer than 3 steps.
  std::optional<int> quality_equivalent;
  // With a grid in an RGB image: the chroma subsampling its chroma shows (UNKNOWN when it
  // cannot tell), and with one the chrominance steps (0 undetermined) and their blocks.
  Subsampling subsampling = Subsampling::UNKNOWN;
  QuantSteps chroma_steps{};
  std::int32_t chroma_blocks = 0;
  // The zero test's votes over the analysed area (none when too small), for the test of an
  // earlier grid (earlier_grid_decision.hpp): its origins are those of the image.
  VoteTally votes;
};

// Everything one analysis writes, reused from image to image (one per thread). It grows to
// the largest area analysed, at most MAX_AREA_SIDE squared pixels.
struct HistoryWorkspace {
  std::vector<float> luma;
  std::vector<std::uint8_t> flags, key, near_integer, votes;
  std::vector<std::uint8_t> cb, cr;  // the area's chroma, with a grid in an RGB image
  std::vector<std::uint64_t> pairs;  // the integer test's pair contents
  WindowScratch windows;
  VoteScratch vote_scratch;
  StepScratch steps;
  ChromaScratch chroma;
};

// Large images are analysed in a central area of at most this side, placed at multiples of
// 8 so that the grid keeps its phase.
inline constexpr std::int32_t MAX_AREA_SIDE = 1024;

// The area analyse_history reads: the whole image up to MAX_AREA_SIDE a side, its central
// part beyond.
struct HistoryArea {
  std::int32_t x0 = 0, y0 = 0, width = 0, height = 0;
};
HistoryArea history_area(const ImageView& image);

// For a memory budget: the most a workspace grows to when it analyses an image of this size
// (an upper bound), and the bytes it holds now (the capacity of its buffers).
std::size_t history_bytes_needed(std::uint64_t width, std::uint64_t height);
std::size_t history_workspace_bytes(const HistoryWorkspace& workspace);

// `image` has 1 (grey) or 3 (RGB) channels of 8 bits.
History analyse_history(const ImageView& image, HistoryWorkspace& workspace);

// The zero test's vote of every pixel of the rectangle x0..x0+width-1, y0..y0+height-1 of
// `image` (origin 8 y + x in image coordinates, NO_VOTE or UNCOVERED: zero_grid_decision.hpp),
// written to `votes` with rows `votes_stride` bytes apart. x0 and y0 must be multiples of 8
// for the origins to be those of the image; pixels within 7 of the rectangle's edge are
// UNCOVERED.
void history_votes(const ImageView& image, std::int32_t x0, std::int32_t y0, std::int32_t width,
                   std::int32_t height, HistoryWorkspace& workspace, std::uint8_t* votes,
                   std::size_t votes_stride);

}  // namespace ombrel
