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
  std::vector<std::uint16_t> codes;                   // one window row's keys and origins
  std::vector<std::uint16_t> best_step, second_step;  // the sliding best two's steps
  std::vector<std::uint16_t> ring_best, ring_second;  // [8 window rows][pixel]
  std::vector<std::uint8_t> vote_row;
};

// A pixel votes only when its best window has this many zeros more than the runner-up: 1,
// so ties give no vote. (A wider margin, against smooth areas where windows differ by a
// zero or two of rounding noise wherever the blocks lie, cost more votes than it saved on
// the development set.)
inline constexpr std::uint16_t VOTE_MARGIN = 1;

// The vote of every pixel of a width x height area whose window keys (count_windows) lie in
// `key`: for pixel (x, y), among the 64 windows covering it (top-left corners x-7..x,
// y-7..y), the one with the most zeros gives its origin (x and y of the corner modulo 8) as
// the vote, unless it is constant along its rows or columns or another window comes within
// VOTE_MARGIN - 1 zeros of it (NO_VOTE). Pixels within 7 of the edge are UNCOVERED. A
// later map of the votes reads the same plane.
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
  // What the test counted for the candidate, before any scaling: its votes and all votes for the
  // zero test, wins and wins plus losses for the integer test.
  std::int64_t successes = 0;
  std::int64_t trials = 0;
};

// The origin with the most votes (the lowest on ties) and its number of false alarms: the
// binomial tail of its votes / 64 successes in (all votes cast) / 64 trials at p = 1/64 (a
// vote decides for about 64 pixels at once), times 64^2 X^2 Y^2 tests for an X x Y area.
// Without a grid, a vote cast is equally likely for every origin, whatever share of the
// pixels casts one: so the pixels of flat areas, which cannot vote, count for nothing
// rather than against the grid, and a picture of flat areas and a few edges can still
// show its grid.
GridDecision zero_grid_test(const VoteTally& tally, std::int32_t width, std::int32_t height);

}  // namespace ombrel
