// The grid test by counting zeros: every pixel votes for the grid origin of the window
// covering it that has the most zero AC coefficients; an origin that gets far more than
// its share of the votes marks the JPEG block grid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrel {

inline constexpr int GRID_ORIGINS = 64;  // origin 8 y + x: the block column and row modulo 8

// What a pixel's vote holds besides an origin 0..63: a tie or a degenerate winner (the
// pixel saw the windows but cannot vote), or too near the area's edge to see all 64.
inline constexpr std::uint8_t NO_VOTE = 254;
inline constexpr std::uint8_t UNCOVERED = 255;

struct VoteScratch {
  std::vector<std::uint16_t> encoded_high, encoded_low;  // one window row, two encodings
  std::vector<std::uint16_t> doubled;                    // the sliding maximum's steps
  std::vector<std::uint16_t> ring_high, ring_low;        // [8 window rows][pixel]
  std::vector<std::uint8_t> vote_row;
};

// The vote of every pixel of a width x height area whose window keys (count_windows) lie in
// `key`: for pixel (x, y), among the 64 windows covering it (top-left corners x-7..x,
// y-7..y), the one with the most zeros gives its origin (x and y of the corner modulo 8) as
// the vote, unless another ties with it or it is constant along its rows or columns
// (NO_VOTE). Pixels within 7 of the edge are UNCOVERED. A later map of the votes reads the
// same plane.
void pixel_votes(const std::uint8_t* key, std::size_t key_stride, std::int32_t width,
                 std::int32_t height, VoteScratch& scratch, std::uint8_t* votes,
                 std::size_t votes_stride);

struct VoteTally {
  std::array<std::int64_t, GRID_ORIGINS> votes{};
  std::int64_t pixels = 0;  // pixels that saw all their windows (voting or not)
};

// The votes within columns x0..x1-1 and rows y0..y1-1 of the vote plane.
VoteTally tally_votes(const std::uint8_t* votes, std::size_t votes_stride, std::int32_t x0,
                      std::int32_t y0, std::int32_t x1, std::int32_t y1);

struct GridDecision {
  bool decidable = false;  // enough votes that a grid could have been found
  bool found = false;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  double log10_nfa = 0.0;  // of the candidate origin; below 0 means found
  // What the test counted for the candidate, before any scaling: votes and pixels for the
  // zero test, wins and wins plus losses for the integer test.
  std::int64_t successes = 0;
  std::int64_t trials = 0;
};

// The origin with the most votes (the lowest on ties) and its number of false alarms: the
// binomial tail of votes / 64 successes in pixels / 64 trials at p = 1/64 (a vote decides
// for about 64 pixels at once), times 64^2 X^2 Y^2 tests for an X x Y area.
GridDecision zero_grid_test(const VoteTally& tally, std::int32_t width, std::int32_t height);

}  // namespace ombrel
