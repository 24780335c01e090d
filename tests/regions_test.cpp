// The region analysis and the grid map picture: regions found on vote maps made by hand, on
// decodes made through libjpeg with patches pasted from another decode or from a
// never-compressed picture, and none on whole decodes, never-compressed pictures and noise;
// the map's PNG read back.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "history_fixtures.hpp"
#include "map/bitmap_font.hpp"
#include "map/grid_map_picture.hpp"
#include "ombrel/file_analysis.hpp"
#include "ombrel/record_forms.hpp"
#include "regions/grid_regions.hpp"
#include "test_support.hpp"

namespace ombrel {
namespace {

using testing::jpeg_round_trip;
using testing::make_picture;
using testing::Picture;
using testing::Pixels;
using testing::Random;
using testing::Sampling;

constexpr std::int32_t PATCH = 96;
constexpr std::int32_t ONE_CELL = CELL_SIDE;

struct Analysed {
  History history;
  RegionRecord regions;
};

Analysed analyse(const Pixels& p, MapCoverage coverage = MapCoverage::WHOLE_IMAGE) {
  static HistoryWorkspace history_ws;
  static RegionWorkspace region_ws;
  Analysed a;
  a.history = analyse_history(p.view(), history_ws);
  analyse_regions(p.view(), a.history, coverage, true, history_ws, region_ws, a.regions);
  return a;
}

// Copies the PATCH x PATCH square at (sx, sy) of `from` to (px, py) of `to`.
void paste(const Pixels& from, std::int32_t sx, std::int32_t sy, Pixels& to, std::int32_t px,
           std::int32_t py) {
  const auto ch = static_cast<std::size_t>(to.channels);
  ASSERT_EQ(from.channels, to.channels);
  for (std::int32_t y = 0; y < PATCH; ++y) {
    const std::uint8_t* src =
        from.bytes.data() + (static_cast<std::size_t>(sy + y) * from.width + sx) * ch;
    std::uint8_t* dst = to.bytes.data() + (static_cast<std::size_t>(py + y) * to.width + px) * ch;
    std::copy(src, src + PATCH * ch, dst);
  }
}

// The source column or row whose pixel, pasted at `at`, puts the source's block grid (origin
// 0) at origin `origin` of the host.
std::int32_t source_for(std::int32_t at, std::int32_t origin) {
  return 40 + ((at - origin) % 8 + 8) % 8;
}

void expect_covers_patch(const GridRegion& r, std::int32_t px, std::int32_t py) {
  EXPECT_LE(std::abs(r.x - px), ONE_CELL) << r.x;
  EXPECT_LE(std::abs(r.y - py), ONE_CELL) << r.y;
  EXPECT_LE(std::abs(r.x + r.width - (px + PATCH)), ONE_CELL) << r.x + r.width;
  EXPECT_LE(std::abs(r.y + r.height - (py + PATCH)), ONE_CELL) << r.y + r.height;
  EXPECT_LT(r.log10_nfa, 0.0);
}

// --- the search on vote maps made by hand --------------------------------------------------

// A map of 40 x 30 cells whose cells are `outside`, but those in `box`, which are `inside`.
VoteMap made_map(std::uint8_t main, CellBox box, VoteCell inside, VoteCell outside) {
  constexpr std::int32_t COLUMNS = 40, ROWS = 30;
  VoteMap map;
  reset_vote_map(COLUMNS * CELL_SIDE, ROWS * CELL_SIDE,
                 {0, 0, COLUMNS * CELL_SIDE, ROWS * CELL_SIDE}, main, map);
  for (std::int32_t r = 0; r < ROWS; ++r) {
    for (std::int32_t c = 0; c < COLUMNS; ++c) {
      const bool in = c >= box.c0 && c < box.c1 && r >= box.r0 && r < box.r1;
      map.cells[static_cast<std::size_t>(r * COLUMNS + c)] = in ? inside : outside;
    }
  }
  return map;
}

// Cells of VoteCell{covered, voting, origin, votes, second, votes, main votes}.
constexpr VoteCell ALL_MAIN = {64, 64, 0, 64, NO_VOTE, 0, 64};  // main grid at origin 0
constexpr VoteCell SCATTERED = {64, 48, 9, 6, 40, 5, 1};        // no grid, one main vote
constexpr std::uint8_t ORIGIN_3_3 = 27;

// The region is the box of cells, with or without a grid.
void expect_region_of_box(const GridRegion& r, CellBox box, bool has_grid) {
  EXPECT_EQ(r.x, box.c0 * CELL_SIDE);
  EXPECT_EQ(r.y, box.r0 * CELL_SIDE);
  EXPECT_EQ(r.width, (box.c1 - box.c0) * CELL_SIDE);
  EXPECT_EQ(r.height, (box.r1 - box.r0) * CELL_SIDE);
  EXPECT_EQ(r.has_grid, has_grid);
}

TEST(RegionSearch, FindsEachKindOfRegionExactly) {
  struct Case {
    const char* name;
    std::uint8_t main;
    CellBox box;
    VoteCell inside, outside;
    bool has_grid;
    std::uint8_t grid;
  };
  const Case cases[] = {
      {"another grid",
       0,
       {5, 7, 17, 19},
       {64, 64, 27, 64, NO_VOTE, 0, 0},
       ALL_MAIN,
       true,
       ORIGIN_3_3},
      {"another grid, at the corner, with main votes",
       0,
       {0, 0, 9, 6},
       {64, 60, 27, 48, 0, 12, 12},
       ALL_MAIN,
       true,
       ORIGIN_3_3},
      {"another grid, no main grid",
       NO_VOTE,
       {10, 10, 22, 22},
       {64, 64, 27, 64, NO_VOTE, 0, 0},
       {64, 48, 9, 6, 40, 5, 0},
       true,
       ORIGIN_3_3},
      {"the main grid alone",
       ORIGIN_3_3,
       {12, 4, 24, 16},
       {64, 64, 27, 64, NO_VOTE, 0, 64},
       SCATTERED,
       true,
       ORIGIN_3_3},
      {"no grid", 0, {20, 3, 32, 15}, SCATTERED, ALL_MAIN, false, 0},
  };
  RegionScratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VoteMap map = made_map(c.main, c.box, c.inside, c.outside);
    const std::vector<GridRegion> found = find_grid_regions(map, scratch);
    ASSERT_EQ(found.size(), 1u);
    const GridRegion& r = found[0];
    expect_region_of_box(r, c.box, c.has_grid);
    if (c.has_grid) {
      EXPECT_EQ(r.grid_x, c.grid % 8);
      EXPECT_EQ(r.grid_y, c.grid / 8);
    }
    // The rectangle weighed alone, as a tool may, has the region's number of false alarms,
    // and one cell off it more.
    const RegionTest test = !c.has_grid        ? RegionTest::NO_GRID
                            : c.grid == c.main ? RegionTest::MAIN_GRID_ALONE
                                               : RegionTest::OTHER_GRID;
    EXPECT_DOUBLE_EQ(log10_box_nfa(map, c.box, test, c.grid, scratch), r.log10_nfa);
    CellBox inner = c.box;
    ++inner.c0;
    EXPECT_GT(log10_box_nfa(map, inner, test, c.grid, scratch), r.log10_nfa);
  }
}

// Sets the cells of `box` of the map to `cell`.
void fill_cells(VoteMap& map, CellBox box, VoteCell cell) {
  for (std::int32_t r = box.r0; r < box.r1; ++r) {
    for (std::int32_t c = box.c0; c < box.c1; ++c) {
      map.cells[static_cast<std::size_t>(r * map.columns + c)] = cell;
    }
  }
}

// A region among other evidence is found as itself alone: a lossless paste beside a flat part
// of the host (few votes, none for its grid), and a patch whose grid won the image's vote
// over the host's weaker one, which shows in pieces between flat parts.
TEST(RegionSearch, RegionsAmongOtherEvidence) {
  static constexpr VoteCell FLAT = {64, 0, NO_VOTE, 0, NO_VOTE, 0, 0};
  static constexpr VoteCell SPARSE = {64, 18, 9, 6, 40, 5, 0};   // a decode's near-flat part
  static constexpr VoteCell NO_GRID = {64, 26, 9, 6, 40, 5, 0};  // a paste, 40 % voting
  static constexpr VoteCell WEAK_HOST = {64, 40, 0, 16, 9, 6, 0};
  static constexpr VoteCell PATCH_GRID = {64, 64, ORIGIN_3_3, 64, NO_VOTE, 0, 64};
  struct Case {
    const char* name;
    std::uint8_t main;
    CellBox box;  // the region
    bool has_grid;
    void (*fill)(VoteMap&);
  };
  const Case cases[] = {
      {"no grid beside a sparse part",
       0,
       {8, 5, 20, 17},
       false,
       [](VoteMap& m) {
         fill_cells(m, {0, 0, 40, 30}, ALL_MAIN);
         fill_cells(m, {20, 5, 40, 30}, SPARSE);
         fill_cells(m, {8, 5, 20, 17}, NO_GRID);
       }},
      {"the main grid alone, the host's weaker grid in pieces",
       ORIGIN_3_3,
       {12, 4, 24, 16},
       true,
       [](VoteMap& m) {
         fill_cells(m, {0, 0, 40, 30}, FLAT);
         fill_cells(m, {0, 0, 6, 30}, WEAK_HOST);
         fill_cells(m, {30, 0, 36, 30}, WEAK_HOST);
         fill_cells(m, {12, 4, 24, 16}, PATCH_GRID);
       }},
  };
  RegionScratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VoteMap map = made_map(c.main, {0, 0, 0, 0}, FLAT, FLAT);
    c.fill(map);
    const std::vector<GridRegion> found = find_grid_regions(map, scratch);
    ASSERT_EQ(found.size(), 1u);
    expect_region_of_box(found[0], c.box, c.has_grid);
  }
}

TEST(RegionSearch, WhatIsNoRegion) {
  struct Case {
    const char* name;
    std::uint8_t main;
    CellBox box;
    VoteCell inside, outside;
  };
  const Case cases[] = {
      // Two cells of another grid: far from significant among the rectangles of the map.
      {"two cells", 0, {3, 3, 5, 4}, {64, 64, 9, 64, NO_VOTE, 0, 0}, ALL_MAIN},
      {"no votes anywhere", NO_VOTE, {0, 0, 40, 30}, {64, 0, NO_VOTE, 0, NO_VOTE, 0, 0}, ALL_MAIN},
      // Without a main grid an area that votes for none is no paste.
      {"no grid in an image without one",
       NO_VOTE,
       {4, 4, 20, 20},
       SCATTERED,
       {64, 48, 9, 7, 40, 5, 0}},
      // Where a decode's grid fades (near-flat or clipped areas) few pixels vote, and hardly
      // any for the main grid: no grid there is no paste.
      {"no grid, few votes", 0, {20, 3, 32, 15}, {64, 24, 9, 6, 40, 5, 1}, ALL_MAIN},
      // Fewer votes for the main grid, but far more than chance: content, not a paste.
      {"the main grid, weaker", 0, {20, 3, 32, 15}, {64, 48, 0, 15, 9, 5, 15}, ALL_MAIN},
      // The main grid everywhere: no part of it shows it alone.
      {"the main grid everywhere", 0, {2, 2, 38, 28}, ALL_MAIN, ALL_MAIN},
      // The main grid in all the votes there are: that is the image's grid, not a region.
      {"the main grid in every vote",
       ORIGIN_3_3,
       {0, 0, 30, 30},
       {64, 64, 27, 64, NO_VOTE, 0, 64},
       {64, 0, NO_VOTE, 0, NO_VOTE, 0, 0}},
  };
  RegionScratch scratch;
  for (const Case& c : cases) {
    EXPECT_TRUE(find_grid_regions(made_map(c.main, c.box, c.inside, c.outside), scratch).empty())
        << c.name;
  }
  VoteMap empty;
  EXPECT_TRUE(find_grid_regions(empty, scratch).empty());
}

// A region's cells follow its shape: a disc of cells voting for another grid is marked as
// the disc, not its rectangle, holes that flat content leaves inside it included.
TEST(RegionSearch, RegionCellsFollowTheShape) {
  constexpr VoteCell OTHER = {64, 64, ORIGIN_3_3, 64, NO_VOTE, 0, 0};
  constexpr std::int32_t CX = 20, CY = 15, RADIUS = 8;
  VoteMap map = made_map(0, {0, 0, 0, 0}, ALL_MAIN, ALL_MAIN);
  const auto in_disc = [&](std::int32_t c, std::int32_t r) {
    return (c - CX) * (c - CX) + (r - CY) * (r - CY) <= RADIUS * RADIUS;
  };
  for (std::int32_t r = 0; r < map.rows; ++r) {
    for (std::int32_t c = 0; c < map.columns; ++c) {
      if (in_disc(c, r)) map.cells[static_cast<std::size_t>(r * map.columns + c)] = OTHER;
    }
  }
  // A flat cell inside: it votes for nothing.
  map.cells[static_cast<std::size_t>(CY * map.columns + CX)] = {64, 0, NO_VOTE, 0, NO_VOTE, 0, 0};
  RegionScratch scratch;
  const std::vector<GridRegion> found = find_grid_regions(map, scratch);
  ASSERT_EQ(found.size(), 1u);
  std::vector<std::uint16_t> cells;
  mark_region_cells(map, found, scratch, cells);
  ASSERT_EQ(cells.size(), map.cells.size());
  // The rectangle may leave out a lone cell at a tip of the disc (it lowers the number of
  // false alarms less than it widens the rectangle); the cells are those of the rectangle.
  const GridRegion& g = found[0];
  const auto in_box = [&](std::int32_t c, std::int32_t r) {
    return c * CELL_SIDE >= g.x && c * CELL_SIDE < g.x + g.width && r * CELL_SIDE >= g.y &&
           r * CELL_SIDE < g.y + g.height;
  };
  EXPECT_TRUE(in_box(CX - RADIUS + 1, CY) && in_box(CX + RADIUS - 1, CY));
  for (std::int32_t r = 0; r < map.rows; ++r) {
    for (std::int32_t c = 0; c < map.columns; ++c) {
      EXPECT_EQ(cells[static_cast<std::size_t>(r * map.columns + c)],
                in_disc(c, r) && in_box(c, r) ? 1 : 0)
          << c << ", " << r;
    }
  }
}

// --- the vote map -------------------------------------------------------------------------

// A cell's tally the plain way: each pixel's vote counted, then the two leading origins
// found by comparing every origin.
VoteCell tally_cell(const std::vector<std::uint8_t>& plane, std::int32_t width, std::int32_t height,
                    std::int32_t left, std::int32_t top, std::uint8_t main_origin) {
  int counts[256] = {};
  for (std::int32_t y = top; y < std::min(top + CELL_SIDE, height); ++y) {
    for (std::int32_t x = left; x < std::min(left + CELL_SIDE, width); ++x) {
      ++counts[plane[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)]];
    }
  }
  VoteCell cell;
  int covered = 0, voting = 0;
  for (int v = 0; v < 256; ++v) covered += v == UNCOVERED ? 0 : counts[v];
  voting = covered - counts[NO_VOTE];
  cell.covered = static_cast<std::uint8_t>(covered);
  cell.voting = static_cast<std::uint8_t>(voting);
  for (int o = 0; o < GRID_ORIGINS; ++o) {
    if (counts[o] > cell.origin_votes) cell.origin = static_cast<std::uint8_t>(o);
    cell.origin_votes = static_cast<std::uint8_t>(std::max<int>(counts[o], cell.origin_votes));
  }
  for (int o = 0; o < GRID_ORIGINS; ++o) {
    if (o != cell.origin && counts[o] > cell.second_votes) {
      cell.second = static_cast<std::uint8_t>(o);
      cell.second_votes = static_cast<std::uint8_t>(counts[o]);
    }
  }
  if (main_origin != NO_VOTE) cell.main_votes = static_cast<std::uint8_t>(counts[main_origin]);
  return cell;
}

// Cells folded from planes of every mix of votes, edge cells of fewer pixels among them,
// hold the tallies counted pixel by pixel.
TEST(VoteMap, CellsHoldTheirPixelsTallies) {
  struct Case {
    const char* name;
    std::int32_t width, height;
    int kinds;         // the votes drawn from: origins 0 .. kinds - 3, NO_VOTE, UNCOVERED
    int run;           // votes repeated along a row this many pixels at a time
    int uniform_rows;  // in a hundred: rows of one vote throughout
  };
  const Case cases[] = {
      {"one vote a cell", 64, 48, 3, 64, 100},  {"few votes, long runs", 61, 43, 6, 5, 30},
      {"many votes", 70, 37, 66, 1, 0},         {"two votes, ties", 45, 66, 4, 2, 10},
      {"uncovered and none", 33, 27, 2, 3, 20}, {"edge of one pixel", 17, 9, 5, 1, 0},
  };
  Random random{41};
  for (const Case& c : cases) {
    for (const std::uint8_t main : {std::uint8_t{0}, std::uint8_t{3}, NO_VOTE}) {
      SCOPED_TRACE(std::string(c.name) + ", main " + std::to_string(main));
      std::vector<std::uint8_t> plane(static_cast<std::size_t>(c.width) *
                                      static_cast<std::size_t>(c.height));
      const auto draw = [&] {
        const int k = random.below(c.kinds);
        if (k == c.kinds - 1) return UNCOVERED;
        if (k == c.kinds - 2) return NO_VOTE;
        return static_cast<std::uint8_t>(k);
      };
      for (std::int32_t y = 0; y < c.height; ++y) {
        const bool uniform = random.below(100) < c.uniform_rows;
        std::uint8_t v = draw();
        for (std::int32_t x = 0; x < c.width; ++x) {
          if (!uniform && x % c.run == 0) v = draw();
          plane[static_cast<std::size_t>(y) * static_cast<std::size_t>(c.width) +
                static_cast<std::size_t>(x)] = v;
        }
      }
      VoteMap map;
      const PixelArea area{0, 0, c.width, c.height};
      reset_vote_map(c.width, c.height, area, main, map);
      fold_votes(plane.data(), static_cast<std::size_t>(c.width), 0, 0, c.width, c.height, map);
      for (std::int32_t r = 0; r < map.rows; ++r) {
        for (std::int32_t k = 0; k < map.columns; ++k) {
          const VoteCell& a = map.cells[static_cast<std::size_t>(r * map.columns + k)];
          const VoteCell b =
              tally_cell(plane, c.width, c.height, k * CELL_SIDE, r * CELL_SIDE, main);
          ASSERT_TRUE(a.covered == b.covered && a.voting == b.voting && a.origin == b.origin &&
                      a.origin_votes == b.origin_votes && a.second == b.second &&
                      a.second_votes == b.second_votes && a.main_votes == b.main_votes)
              << "cell " << k << ", " << r << ": covered " << int{a.covered} << "/"
              << int{b.covered} << ", origin " << int{a.origin} << "/" << int{b.origin}
              << ", second " << int{a.second} << "/" << int{b.second};
        }
      }
    }
  }
}

// Tile by tile, or reusing the history analysis's own plane, the map is that of one vote
// plane over the area it covers, the whole image or the history analysis's area.
TEST(VoteMap, TilesAndReusedVotesEqualOnePlaneOverTheArea) {
  struct Case {
    std::int32_t width, height;
  };
  // Across two tile seams; one area; a side just past a tile step; the smallest; larger
  // than the history area both ways, which then lies off the image's corner.
  const Case cases[] = {{2100, 40},          {40, 1030}, {320, 240},
                        {TILE_STEP + 9, 24}, {16, 16},   {1100, 1050}};
  HistoryWorkspace ws;
  VoteMapScratch scratch;
  for (const Case& c : cases) {
    const Pixels p =
        jpeg_round_trip(make_picture(Picture::PHOTO, c.width, c.height, 7), 80, Sampling::S420);
    for (const MapCoverage coverage : {MapCoverage::WHOLE_IMAGE, MapCoverage::HISTORY_AREA}) {
      const PixelArea area = coverage == MapCoverage::WHOLE_IMAGE
                                 ? PixelArea{0, 0, c.width, c.height}
                                 : history_area(c.width, c.height);
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                   (coverage == MapCoverage::WHOLE_IMAGE ? " whole" : " history area"));
      const auto stride = static_cast<std::size_t>(area.width);
      std::vector<std::uint8_t> plane(stride * static_cast<std::size_t>(area.height));
      history_votes(p.view(), area.x, area.y, area.width, area.height, ws, plane.data(), stride);
      VoteMap expected;
      reset_vote_map(c.width, c.height, area, 5, expected);
      fold_votes(plane.data(), stride, area.x, area.y, area.width, area.height, expected);
      VoteMap tiled, reused;
      map_votes(p.view(), 5, coverage, false, ws, scratch, tiled);
      analyse_history(p.view(), ws);
      map_votes(p.view(), 5, coverage, true, ws, scratch, reused);
      for (const VoteMap* m : {&tiled, &reused}) {
        ASSERT_EQ(m->area, area);
        ASSERT_EQ(m->columns, (area.width + 7) / 8);
        ASSERT_EQ(m->rows, (area.height + 7) / 8);
        ASSERT_EQ(m->cells.size(), expected.cells.size());
        for (std::size_t i = 0; i < expected.cells.size(); ++i) {
          const VoteCell &a = m->cells[i], &b = expected.cells[i];
          ASSERT_TRUE(a.covered == b.covered && a.voting == b.voting && a.origin == b.origin &&
                      a.origin_votes == b.origin_votes && a.second == b.second &&
                      a.second_votes == b.second_votes && a.main_votes == b.main_votes)
              << "cell " << i << (m == &tiled ? " tiled" : " reused");
        }
      }
    }
  }
}

// Runs a map's tasks on threads of their own, as the library's team does; or one after the
// other from the last, so that the last thread's storage counts every tile.
TileThreads started_threads(std::size_t count) {
  return TileThreads{count, [](std::size_t n, const std::function<void(std::size_t)>& task) {
                       std::vector<std::thread> others;
                       for (std::size_t k = 1; k < n; ++k) others.emplace_back(task, k);
                       task(0);
                       for (std::thread& t : others) t.join();
                     }};
}

TileThreads threads_in_reverse(std::size_t count) {
  return TileThreads{count, [](std::size_t n, const std::function<void(std::size_t)>& task) {
                       for (std::size_t k = n; k-- > 0;) task(k);
                     }};
}

void expect_same_cells(const VoteMap& a, const VoteMap& b) {
  ASSERT_EQ(a.area, b.area);
  ASSERT_EQ(a.cells.size(), b.cells.size());
  for (std::size_t i = 0; i < a.cells.size(); ++i) {
    const VoteCell &x = a.cells[i], &y = b.cells[i];
    ASSERT_TRUE(x.covered == y.covered && x.voting == y.voting && x.origin == y.origin &&
                x.origin_votes == y.origin_votes && x.second == y.second &&
                x.second_votes == y.second_votes && x.main_votes == y.main_votes)
        << "cell " << i;
  }
}

// The tiles shared among any number of threads, in any order, give the regions and the map
// of one thread; the threads' storage, kept from image to image, carries nothing over.
TEST(VoteMap, ThreadsShareTheTilesWithoutChangingTheRegions) {
  struct Case {
    std::int32_t width, height;
    int quality;
  };
  // Larger than the history area both ways, past several threaded tiles; wider than a tile
  // step alone; never compressed (most cells mixed).
  const Case cases[] = {{1700, 1260, 85}, {2100, 200, 75}, {1300, 1100, 0}};
  HistoryWorkspace ws;
  RegionWorkspace rws;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Pixels photo = make_picture(Picture::PHOTO, c.width, c.height, 11);
    Pixels p = c.quality > 0 ? jpeg_round_trip(photo, c.quality, Sampling::S420) : photo;
    // Patches off the centre, in a tile voted beyond the history area: one from another
    // decode with its grid moved, one never compressed.
    const Pixels other =
        jpeg_round_trip(make_picture(Picture::PHOTO, 320, 240, 12), 70, Sampling::S420);
    paste(other, source_for(64, 3), source_for(40, 5), p, 64, 40);
    paste(make_picture(Picture::PHOTO, 320, 240, 13), 50, 50, p, c.width - 200, c.height - 150);
    const History history = analyse_history(p.view(), ws);
    RegionRecord one;
    analyse_regions(p.view(), history, MapCoverage::WHOLE_IMAGE, true, ws, rws, one);
    if (c.quality > 0) {
      EXPECT_FALSE(one.regions.empty());
    }
    for (const std::size_t threads : {2, 3, 7}) {
      for (const bool started : {true, false}) {
        SCOPED_TRACE(std::to_string(threads) + (started ? " threads" : " in reverse"));
        RegionRecord shared;
        analyse_history(p.view(), ws);
        analyse_regions(p.view(), history, MapCoverage::WHOLE_IMAGE, true, ws, rws, shared,
                        started ? started_threads(threads) : threads_in_reverse(threads));
        expect_same_cells(shared.map, one.map);
        ASSERT_EQ(shared.regions.size(), one.regions.size());
        for (std::size_t i = 0; i < one.regions.size(); ++i) {
          const GridRegion &a = shared.regions[i], &b = one.regions[i];
          EXPECT_TRUE(a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
                      a.has_grid == b.has_grid && a.grid_x == b.grid_x && a.grid_y == b.grid_y &&
                      a.log10_nfa == b.log10_nfa)
              << "region " << i;
        }
        EXPECT_EQ(shared.cells, one.cells);
      }
    }
  }
}

// The library's analysis of a large image on 1 thread and on several (image_threads) writes
// the same record, regions and all, and the same vote map.
TEST(VoteMap, FileRecordsOnAnyThreadsAreTheSame) {
  // 4.1 megapixels, enough for four threads; patches off the centre, beyond the history area.
  constexpr std::int32_t WIDTH = 2408, HEIGHT = 1704;
  Pixels p = jpeg_round_trip(make_picture(Picture::PHOTO, WIDTH, HEIGHT, 21), 85, Sampling::S420);
  const Pixels other =
      jpeg_round_trip(make_picture(Picture::PHOTO, 320, 240, 22), 75, Sampling::S420);
  paste(other, source_for(200, 6), source_for(120, 1), p, 200, 120);
  paste(make_picture(Picture::PHOTO, 320, 240, 23), 50, 50, p, WIDTH - 300, HEIGHT - 260);
  const SampleView samples{p.bytes.data(), WIDTH, HEIGHT, 3, 1, false, WIDTH * 3, 3, 1};
  FileAnalyser analyser;
  const FileRecord one =
      analyser.analyse_samples(samples, FileSettings{.history = true, .image_threads = 1});
  ASSERT_EQ(one.failure, Failure::NONE) << one.error;
  ASSERT_TRUE(one.regions.has_value());
  EXPECT_EQ(one.regions->size(), 2u);
  const std::string expected = jsonl_record(one);
  for (const std::size_t threads : {2, 4}) {
    const FileRecord r =
        analyser.analyse_samples(samples, FileSettings{.history = true, .image_threads = threads});
    EXPECT_EQ(jsonl_record(r), expected) << threads << " threads";
  }
  VoteMapRecord map_one;
  ASSERT_EQ(analyser.vote_map(samples, map_one, 1), Failure::NONE);
  EXPECT_EQ(map_one.regions.size(), 2u);
  for (const std::size_t threads : {2, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads, the vote map");
    VoteMapRecord map;
    ASSERT_EQ(analyser.vote_map(samples, map, threads), Failure::NONE);
    EXPECT_EQ(map.votes, map_one.votes);
    EXPECT_EQ(map.vote_counts, map_one.vote_counts);
    EXPECT_EQ(map.voting, map_one.voting);
    EXPECT_EQ(map.region_cells, map_one.region_cells);
    ASSERT_EQ(map.regions.size(), map_one.regions.size());
    for (std::size_t i = 0; i < map.regions.size(); ++i) {
      const GridRegionRecord &a = map.regions[i], &b = map_one.regions[i];
      EXPECT_TRUE(a.area.x == b.area.x && a.area.y == b.area.y && a.area.width == b.area.width &&
                  a.area.height == b.area.height && a.has_grid == b.has_grid &&
                  a.grid_x == b.grid_x && a.grid_y == b.grid_y && a.log10_nfa == b.log10_nfa)
          << "region " << i;
    }
  }
}

TEST(VoteMap, ImagesTooSmallToVoteAreUncovered) {
  HistoryWorkspace ws;
  RegionWorkspace rws;
  // A large image first leaves its votes in the workspace; they must not be taken for these.
  const Pixels large =
      jpeg_round_trip(make_picture(Picture::PHOTO, 200, 200, 1), 75, Sampling::S420);
  analyse_history(large.view(), ws);
  for (const auto& [w, h] : {std::pair{15, 200}, std::pair{200, 8}, std::pair{1, 1}}) {
    const Pixels p = make_picture(Picture::NOISE, w, h, 3);
    RegionRecord record;
    const History history = analyse_history(p.view(), ws);
    analyse_regions(p.view(), history, MapCoverage::HISTORY_AREA, true, ws, rws, record);
    EXPECT_TRUE(record.regions.empty());
    for (const VoteCell& cell : record.map.cells) EXPECT_EQ(cell_vote(cell), UNCOVERED);
  }
}

// --- regions of made images ---------------------------------------------------------------

struct PasteCase {
  std::uint64_t seed;
  int host_quality, patch_quality;
  Sampling sampling;
  std::int32_t px, py;              // where the patch goes
  std::int32_t origin_x, origin_y;  // its grid there
};

const PasteCase PASTES[] = {
    {11, 75, 75, Sampling::S420, 100, 60, 3, 5},
    {12, 90, 60, Sampling::S444, 37, 101, 6, 1},
    {13, 50, 85, Sampling::S422, 203, 17, 1, 0},
    {14, 85, 95, Sampling::S420, 8, 130, 7, 7},
    {15, 80, 80, Sampling::GREY, 150, 90, 4, 2},
    {16, 70, 90, Sampling::S420, 221, 141, 0, 4},
    // The patch starts on the last pixel of a cell and its first whole block 7 pixels later:
    // the cell it starts in holds one row of its votes.
    {17, 75, 75, Sampling::S420, 127, 71, 6, 6},
};

Pixels host_of(const PasteCase& c) {
  return jpeg_round_trip(make_picture(Picture::PHOTO, 320, 240, c.seed), c.host_quality,
                         c.sampling);
}

// The patch is cut from a decode of another picture at a position whose block grid lands at
// the wanted origin of the host.
Pixels grid_pasted(const PasteCase& c) {
  Pixels host = host_of(c);
  const Pixels other = jpeg_round_trip(make_picture(Picture::PHOTO, 320, 240, c.seed + 100),
                                       c.patch_quality, c.sampling);
  paste(other, source_for(c.px, c.origin_x), source_for(c.py, c.origin_y), host, c.px, c.py);
  return host;
}

Pixels never_compressed_pasted(const PasteCase& c) {
  Pixels host = host_of(c);
  Pixels other = make_picture(Picture::PHOTO, 320, 240, c.seed + 200);
  if (host.channels == 1) {
    Pixels grey{{}, other.width, other.height, 1};
    for (std::size_t i = 0; i < other.bytes.size(); i += 3)
      grey.bytes.push_back(other.bytes[i + 1]);
    other = grey;
  }
  paste(other, 50, 50, host, c.px, c.py);
  return host;
}

TEST(Regions, PatchFromAnotherDecodeIsOneRegionWithItsOrigin) {
  for (const PasteCase& c : PASTES) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    const Analysed a = analyse(grid_pasted(c));
    ASSERT_TRUE(a.history.grid.value_or(false));
    EXPECT_EQ(a.history.grid_x, 0);
    EXPECT_EQ(a.history.grid_y, 0);
    ASSERT_EQ(a.regions.regions.size(), 1u);
    const GridRegion& r = a.regions.regions[0];
    EXPECT_TRUE(r.has_grid);
    EXPECT_EQ(r.grid_x, c.origin_x);
    EXPECT_EQ(r.grid_y, c.origin_y);
    expect_covers_patch(r, c.px, c.py);
  }
}

TEST(Regions, NeverCompressedPatchIsOneRegionWithoutGrid) {
  for (const PasteCase& c : PASTES) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    const Analysed a = analyse(never_compressed_pasted(c));
    ASSERT_TRUE(a.history.grid.value_or(false));
    ASSERT_EQ(a.regions.regions.size(), 1u);
    EXPECT_FALSE(a.regions.regions[0].has_grid);
    expect_covers_patch(a.regions.regions[0], c.px, c.py);
  }
}

// A decode's patch in a picture never compressed: a region with the patch's grid, whether
// the image's main grid is then the patch's or none.
TEST(Regions, DecodePatchInANeverCompressedPictureIsOneRegionWithItsOrigin) {
  for (const PasteCase& c : PASTES) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    Pixels host = make_picture(Picture::PHOTO, 320, 240, c.seed + 300);
    Pixels decode = jpeg_round_trip(make_picture(Picture::PHOTO, 320, 240, c.seed + 100),
                                    c.patch_quality, Sampling::S420);
    if (c.sampling == Sampling::GREY) continue;  // a grey decode in a colour picture
    paste(decode, source_for(c.px, c.origin_x), source_for(c.py, c.origin_y), host, c.px, c.py);
    const Analysed a = analyse(host);
    ASSERT_EQ(a.regions.regions.size(), 1u);
    const GridRegion& r = a.regions.regions[0];
    EXPECT_TRUE(r.has_grid);
    EXPECT_EQ(r.grid_x, c.origin_x);
    EXPECT_EQ(r.grid_y, c.origin_y);
    expect_covers_patch(r, c.px, c.py);
  }
}

TEST(Regions, WholeDecodesHaveNone) {
  const Sampling samplings[] = {Sampling::S420, Sampling::S422, Sampling::S444, Sampling::GREY};
  int analysed = 0;
  for (const int quality : {30, 50, 75, 90, 95, 98, 100}) {
    for (const Sampling s : samplings) {
      for (const auto& [w, h] : {std::pair{320, 240}, std::pair{136, 200}}) {
        const std::uint64_t seed = static_cast<std::uint64_t>(quality * 16 + w);
        const Analysed a =
            analyse(jpeg_round_trip(make_picture(Picture::PHOTO, w, h, seed), quality, s));
        EXPECT_TRUE(a.regions.regions.empty()) << "q " << quality << " " << w << "x" << h;
        ++analysed;
      }
    }
  }
  EXPECT_EQ(analysed, 56);
}

TEST(Regions, NeverCompressedAndNoiseHaveNone) {
  const Picture kinds[] = {Picture::PHOTO, Picture::NOISE, Picture::GRADIENT, Picture::SMOOTH};
  Random rng{2024};
  int with_region = 0;
  constexpr int IMAGES = 320;
  for (int i = 0; i < IMAGES; ++i) {
    const std::int32_t w = 16 + rng.below(200), h = 16 + rng.below(200);
    const Analysed a = analyse(make_picture(kinds[i % 4], w, h, rng.next()));
    if (!a.regions.regions.empty()) {
      ++with_region;
      ADD_FAILURE() << "picture " << i << " (" << w << "x" << h << ") has a region";
    }
  }
  EXPECT_EQ(with_region, 0);
}

// --- the map picture ----------------------------------------------------------------------

struct ReadPng {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  MapColour at(std::int32_t x, std::int32_t y) const {
    const std::uint8_t* p = rgb.data() + 3 * (static_cast<std::size_t>(y) * width + x);
    return {p[0], p[1], p[2]};
  }
};

std::vector<std::uint8_t> map_bytes(const Pixels& p, const Analysed& a,
                                    std::int32_t max_side = MAX_DIMENSION) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  EXPECT_EQ(write_grid_map(p.view(), a.history, a.regions, out, max_side), Failure::NONE);
  std::fclose(out);
  std::vector<std::uint8_t> bytes(data, data + size);
  std::free(data);
  return bytes;
}

ReadPng read_png(const std::vector<std::uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ReadPng out;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
  image.format = PNG_FORMAT_RGB;
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return out;
  out.width = static_cast<std::int32_t>(image.width);
  out.height = static_cast<std::int32_t>(image.height);
  return out;
}

enum class Tint { NONE, MAIN, OTHER, OUTLINE };

Tint tint_of(MapColour c) {
  if (c.r == c.g && c.g == c.b) return c.r == 0 || c.r == 255 ? Tint::OUTLINE : Tint::NONE;
  if (c.b > c.r + 40) return Tint::MAIN;
  if (c.r > c.b + 40) return Tint::OTHER;
  return Tint::NONE;
}

struct Box {
  std::int32_t x0, y0, x1, y1;
  bool contains(std::int32_t x, std::int32_t y) const {
    return x >= x0 && x < x1 && y >= y0 && y < y1;
  }
};

// The share of the cells inside `in` and not within `out` whose centre pixel has tint `t`.
double share_of(const ReadPng& png, Box in, Box out, Tint t) {
  int n = 0, hit = 0;
  for (std::int32_t y = (in.y0 + 7) / 8 * 8; y + 8 <= in.y1; y += 8) {
    for (std::int32_t x = (in.x0 + 7) / 8 * 8; x + 8 <= in.x1; x += 8) {
      if (out.contains(x, y) || out.contains(x + 7, y + 7)) continue;
      ++n;
      hit += tint_of(png.at(x + 4, y + 4)) == t ? 1 : 0;
    }
  }
  return n > 0 ? static_cast<double>(hit) / n : 0.0;
}

// The legend strip of the layout: background, text, and the colour key when the line has
// room.
void expect_legend_strip(const ReadPng& png, const MapLayout& layout, bool with_key) {
  int text = 0, main = 0, other = 0;
  for (std::int32_t y = layout.legend_y; y < layout.legend_y + layout.legend_height; ++y) {
    for (std::int32_t x = layout.legend_x; x < layout.legend_x + layout.legend_width; ++x) {
      const MapColour c = png.at(x, y);
      text += c == LEGEND_TEXT ? 1 : 0;
      main += c == MAIN_GRID_COLOUR ? 1 : 0;
      other += c == OTHER_GRID_COLOUR ? 1 : 0;
      ASSERT_TRUE(c == LEGEND_BACKGROUND || c == LEGEND_TEXT || c == MAIN_GRID_COLOUR ||
                  c == OTHER_GRID_COLOUR)
          << x << "," << y;
    }
  }
  EXPECT_GT(text, 200);  // a line of text, not a stray pixel
  const int swatch = with_key ? GLYPH_WIDTH * GLYPH_HEIGHT * layout.scale * layout.scale : 0;
  EXPECT_EQ(main, swatch);
  EXPECT_EQ(other, swatch);
}

class GridMap : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::vector<std::string> written;
  // Checks the picture's size and legend, and keeps its file for pngcheck.
  ReadPng check_picture(const Pixels& p, const Analysed& a, const std::string& name) {
    const std::vector<std::uint8_t> bytes = map_bytes(p, a);
    const std::string path = (dir.path / (name + ".grid.png")).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      written.push_back(path);
    }
    const ReadPng png = read_png(bytes);
    const MapLayout layout = map_layout(p.width, p.height, a.history, a.regions);
    EXPECT_EQ(png.width, layout.width);
    EXPECT_GE(layout.width, p.width);
    EXPECT_EQ(png.height, p.height + layout.legend_height);
    EXPECT_GE(layout.legend_height, GLYPH_HEIGHT);
    const std::string legend = map_legend_text(a.history, a.regions, p.width, layout.scale);
    EXPECT_EQ(layout.legend_y, p.height);
    EXPECT_EQ(layout.legend_width, png.width);
    expect_legend_strip(png, layout, legend.find('\x01') != std::string::npos);
    return png;
  }
  void TearDown() override {
    if (std::string(OMBREL_PNGCHECK).empty()) return;  // pngcheck is not installed
    for (const std::string& path : written) {
      const testing::ProcessResult r = testing::run_process({OMBREL_PNGCHECK, "-q", path});
      EXPECT_EQ(r.status, 0) << path << ": " << r.out;
    }
  }
};

TEST_F(GridMap, PatchFromAnotherDecodeIsOrangeAndOutlined) {
  for (const PasteCase& c : {PASTES[0], PASTES[4]}) {
    const Pixels p = grid_pasted(c);
    const Analysed a = analyse(p);
    ASSERT_EQ(a.regions.regions.size(), 1u);
    const ReadPng png = check_picture(p, a, "grid_" + std::to_string(c.seed));
    ASSERT_FALSE(png.rgb.empty());
    const GridRegion& r = a.regions.regions[0];
    const Box patch{c.px + 8, c.py + 8, c.px + PATCH - 8, c.py + PATCH - 8};
    EXPECT_GT(share_of(png, patch, {}, Tint::OTHER), 0.8);
    // The host around it, away from the picture's edge, is blue.
    const Box host{16, 16, p.width - 16, p.height - 16};
    const Box near{c.px - 16, c.py - 16, c.px + PATCH + 16, c.py + PATCH + 16};
    EXPECT_GT(share_of(png, host, near, Tint::MAIN), 0.8);
    // The outline follows the region's cells, inside them: at the middle of its sides.
    EXPECT_EQ(png.at(r.x, r.y + r.height / 2), OUTLINE_OUTER);
    EXPECT_EQ(png.at(r.x + r.width - 1, r.y + r.height / 2), OUTLINE_OUTER);
    EXPECT_EQ(png.at(r.x + r.width / 2, r.y), OUTLINE_OUTER);
    EXPECT_EQ(png.at(r.x + 1, r.y + r.height / 2), OUTLINE_INNER);
  }
}

// Over the history analysis's area of a large image the region is found where it is in the
// image, and the picture tints that area only.
TEST_F(GridMap, HistoryAreaOfALargeImage) {
  const std::int32_t w = 1300, h = 1100, px = 701, py = 333;
  Pixels host = jpeg_round_trip(make_picture(Picture::PHOTO, w, h, 31), 80, Sampling::S420);
  const Pixels other =
      jpeg_round_trip(make_picture(Picture::PHOTO, 320, 240, 32), 80, Sampling::S420);
  paste(other, source_for(px, 2), source_for(py, 6), host, px, py);
  const Analysed a = analyse(host, MapCoverage::HISTORY_AREA);
  const PixelArea area = a.regions.map.area;
  EXPECT_EQ(area, (PixelArea{136, 32, 1024, 1024}));
  ASSERT_EQ(a.regions.regions.size(), 1u);
  EXPECT_EQ(a.regions.regions[0].grid_x, 2);
  EXPECT_EQ(a.regions.regions[0].grid_y, 6);
  expect_covers_patch(a.regions.regions[0], px, py);
  const ReadPng png = check_picture(host, a, "large");
  ASSERT_FALSE(png.rgb.empty());
  const Box inside{area.x + 16, area.y + 16, area.x + area.width - 16, area.y + area.height - 16};
  EXPECT_GT(share_of(png, inside, {px - 16, py - 16, px + PATCH + 16, py + PATCH + 16}, Tint::MAIN),
            0.8);
  EXPECT_GT(share_of(png, {px + 8, py + 8, px + PATCH - 8, py + PATCH - 8}, {}, Tint::OTHER), 0.8);
  EXPECT_EQ(share_of(png, {0, 0, area.x, h}, {}, Tint::NONE), 1.0);
  EXPECT_EQ(share_of(png, {area.x + area.width, 0, w, h}, {}, Tint::NONE), 1.0);
}

TEST_F(GridMap, NeverCompressedPatchIsUntintedAndOutlined) {
  const PasteCase& c = PASTES[1];
  const Pixels p = never_compressed_pasted(c);
  const Analysed a = analyse(p);
  ASSERT_EQ(a.regions.regions.size(), 1u);
  const ReadPng png = check_picture(p, a, "null");
  ASSERT_FALSE(png.rgb.empty());
  EXPECT_GT(share_of(png, {c.px + 8, c.py + 8, c.px + PATCH - 8, c.py + PATCH - 8}, {}, Tint::NONE),
            0.8);
  // Untinted pixels are the image's grey in 80 levels, dimmed: 40 + 2 (grey * 80 / 256).
  int checked = 0;
  for (std::int32_t y = c.py + 8; y < c.py + PATCH - 8; y += 3) {
    for (std::int32_t x = c.px + 8; x < c.px + PATCH - 8; x += 5) {
      if (tint_of(png.at(x, y)) != Tint::NONE) continue;
      const std::uint8_t* src = p.bytes.data() + 3 * (static_cast<std::size_t>(y) * p.width + x);
      const int grey = (77 * src[0] + 150 * src[1] + 29 * src[2]) >> 8;
      ASSERT_EQ(png.at(x, y).r, 40 + 2 * (grey * 80 / 256)) << x << "," << y;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
  const GridRegion& r = a.regions.regions[0];
  EXPECT_EQ(png.at(r.x + r.width / 2, r.y + r.height - 1), OUTLINE_OUTER);
}

TEST_F(GridMap, SmallGreyAndNoiseImagesMakeValidPictures) {
  struct Case {
    const char* name;
    Pixels pixels;
  };
  const Case cases[] = {
      {"noise", make_picture(Picture::NOISE, 120, 90, 5)},
      {"tiny", make_picture(Picture::PHOTO, 3, 2, 5)},
      {"grey", jpeg_round_trip(make_picture(Picture::PHOTO, 100, 60, 5), 75, Sampling::GREY)},
      {"wide", jpeg_round_trip(make_picture(Picture::PHOTO, 1700, 24, 5), 75, Sampling::S420)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Analysed a = analyse(c.pixels);
    const ReadPng png = check_picture(c.pixels, a, c.name);
    ASSERT_FALSE(png.rgb.empty());
    // Where the legend is wider than the image, the picture is widened with its background.
    if (png.width > c.pixels.width) {
      EXPECT_EQ(png.at(png.width - 1, 0), LEGEND_BACKGROUND);
    }
  }
  EXPECT_EQ(map_layout(1700, 24, {}, {}).scale, 2);
}

// Every picture is within the largest side an image may have, so that a map can be scanned
// in its turn: the legend below, beside a tall image, or below the image at half size.
TEST(GridMapLayout, EveryPictureIsWithinTheLargestSide) {
  struct Case {
    std::int32_t width, height;
    std::int32_t shrink;
    bool beside;
  };
  constexpr std::int32_t M = MAX_DIMENSION;
  // At 65535 wide the legend is 4 x 13 = 52 high.
  const Case cases[] = {
      {1, 1, 1, false},      {8, M, 1, true},       {M, 8, 1, false},
      {M, M - 52, 1, false}, {M, M - 51, 2, false}, {60000, M, 1, true},
      {M, M, 2, false},      {1, M - 13, 1, false}, {1, M - 12, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const MapLayout l = map_layout(c.width, c.height, {}, {});
    EXPECT_LE(l.width, M);
    EXPECT_LE(l.height, M);
    EXPECT_EQ(l.shrink, c.shrink);
    EXPECT_EQ(l.image_width, (c.width + c.shrink - 1) / c.shrink);
    EXPECT_EQ(l.image_height, (c.height + c.shrink - 1) / c.shrink);
    EXPECT_EQ(l.legend_x, c.beside ? l.image_width : 0);
    EXPECT_EQ(l.legend_y, c.beside ? 0 : l.image_height);
    EXPECT_GE(l.legend_width, GLYPH_WIDTH);
    EXPECT_LE(l.legend_x + l.legend_width, l.width);
    EXPECT_LE(l.legend_y + l.legend_height, l.height);
    EXPECT_LE(l.image_width, l.width);
    EXPECT_LE(l.image_height, l.height);
  }
}

// One image in the three arrangements, the largest side made small: the image's part of each
// picture is the same image (every second pixel of every second row when halved), the
// outlines as thick, and the legend beside or below.
TEST_F(GridMap, TallAndHalvedPicturesShowTheSameImage) {
  Pixels p = jpeg_round_trip(make_picture(Picture::PHOTO, 320, 400, 41), 75, Sampling::S420);
  const Pixels other =
      jpeg_round_trip(make_picture(Picture::PHOTO, 320, 240, 42), 75, Sampling::S420);
  paste(other, source_for(200, 3), source_for(250, 5), p, 200, 250);
  const Analysed a = analyse(p);
  ASSERT_EQ(a.regions.regions.size(), 1u);
  const GridRegion r = a.regions.regions[0];
  const ReadPng full = read_png(map_bytes(p, a));
  ASSERT_EQ(full.height, 400 + 13);

  // 400 + 13 rows are too many for 405 and 320 columns and a legend too many as well.
  const MapLayout halved_layout = map_layout(p.width, p.height, a.history, a.regions, 405);
  ASSERT_EQ(halved_layout.shrink, 2);
  const ReadPng halved = read_png(map_bytes(p, a, 405));
  ASSERT_EQ(halved.width, halved_layout.width);
  ASSERT_EQ(halved.height, 200 + 13);
  const Box border{r.x - 8, r.y - 8, r.x + r.width + 8, r.y + r.height + 8};
  int compared = 0;
  for (std::int32_t y = 0; y < 200; ++y) {
    for (std::int32_t x = 0; x < 160; ++x) {
      // The outline follows the region's cells, anywhere within its box.
      if (border.contains(2 * x, 2 * y)) continue;
      ASSERT_EQ(halved.at(x, y), full.at(2 * x, 2 * y)) << x << "," << y;
      ++compared;
    }
  }
  EXPECT_GT(compared, 160 * 200 * 3 / 4);
  // Halved, the outline is half as long but as wide: about half as many of its pixels, where
  // an outline halved in width too would have a quarter.
  const auto outline_pixels = [&](const ReadPng& png, std::int32_t shrink) {
    int count = 0;
    for (std::int32_t y = border.y0 / shrink; y < border.y1 / shrink; ++y) {
      for (std::int32_t x = border.x0 / shrink; x < border.x1 / shrink; ++x) {
        count += png.at(x, y) == OUTLINE_OUTER ? 1 : 0;
      }
    }
    return count;
  };
  const int full_outline = outline_pixels(full, 1), halved_outline = outline_pixels(halved, 2);
  EXPECT_GT(full_outline, 0);
  EXPECT_GT(halved_outline * 100, full_outline * 35);
  EXPECT_LT(halved_outline * 100, full_outline * 65);
  expect_legend_strip(halved, halved_layout, false);

  // The left 64 columns, tall for 405: the legend beside them, at the top.
  Pixels tall{{}, 64, p.height, 3};
  for (std::int32_t y = 0; y < p.height; ++y) {
    const auto row = p.bytes.begin() + 3 * static_cast<std::ptrdiff_t>(y) * p.width;
    tall.bytes.insert(tall.bytes.end(), row, row + 3 * 64);
  }
  const Analysed t = analyse(tall);
  const MapLayout beside_layout = map_layout(64, p.height, t.history, t.regions, 405);
  const ReadPng below = read_png(map_bytes(tall, t));
  const ReadPng beside = read_png(map_bytes(tall, t, 405));
  ASSERT_EQ(beside.width, beside_layout.width);
  ASSERT_EQ(beside.height, 400);
  EXPECT_EQ(beside_layout.legend_x, 64);
  EXPECT_LE(beside.width, 405);
  for (std::int32_t y = 0; y < 400; ++y) {
    for (std::int32_t x = 0; x < 64; ++x) {
      ASSERT_EQ(beside.at(x, y), below.at(x, y)) << x << "," << y;
    }
    for (std::int32_t x = 64; y >= beside_layout.legend_height && x < beside.width; ++x) {
      ASSERT_EQ(beside.at(x, y), LEGEND_BACKGROUND) << x << "," << y;
    }
  }
  expect_legend_strip(beside, beside_layout, false);
}

TEST(GridMapLegend, SaysTheMainGridQualityNfaRegionsAndArea) {
  History h;
  RegionRecord none;
  reset_vote_map(320, 240, {0, 0, 320, 240}, NO_VOTE, none.map);
  constexpr std::int32_t WIDE = 2000;
  EXPECT_EQ(map_legend_text(h, none, WIDE, 1).rfind("too small or flat to tell", 0), 0u);
  h.grid = false;
  h.log10_nfa = 1.25;
  EXPECT_EQ(map_legend_text(h, none, WIDE, 1).rfind("no grid  log10 NFA 1.2  0 regions  \x01", 0),
            0u);
  h.grid = true;
  h.grid_x = 3;
  h.grid_y = 5;
  h.log10_nfa = -812.46;
  h.quality.quality = 85;
  RegionRecord two = none;
  two.regions.resize(2);
  two.map.area = {32, 8, 1024, 1024};
  EXPECT_EQ(map_legend_text(h, two, WIDE, 1)
                .rfind("grid 3,5  q 85  log10 NFA -812.5  2 regions in 1024x1024 at 32,8", 0),
            0u);
  // A narrow picture keeps what the line must say and leaves out what does not fit.
  EXPECT_EQ(map_legend_text(h, two, 100, 1), "grid 3,5  q 85  log10 NFA -812.5");
  EXPECT_EQ(map_legend_text(h, two, 280, 1), "grid 3,5  q 85  log10 NFA -812.5  2 regions");
  // Every character the legends use is drawn by the font (none is the hollow box).
  const GlyphRows& box = glyph('\x7f');
  for (const char c : std::string("main grid 0123456789, q ? log10 NFA -.  regions another "
                                  "too small or flat to tell in x at")) {
    EXPECT_NE(glyph(c), box) << c;
  }
}

}  // namespace
}  // namespace ombrel
