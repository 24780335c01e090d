// Gathering pixel votes into cells, from the history analysis's own plane or tile by tile.
#include "regions/vote_cells.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "history/window_counts.hpp"

namespace ombrel {
namespace {

// The history analysis votes nowhere in an image of a smaller side (and leaves the votes of
// the image before in its workspace).
constexpr std::int32_t MIN_VOTING_SIDE = 16;

}  // namespace

std::uint8_t cell_vote(const VoteCell& cell) {
  if (cell.covered < CELL_MIN_COVERED) return UNCOVERED;
  if (cell.origin == NO_VOTE || cell.origin_votes < CELL_MIN_VOTES) return NO_VOTE;
  return cell.origin;
}

std::uint8_t votes_for(const VoteCell& cell, std::uint8_t origin) {
  if (cell.origin == origin) return cell.origin_votes;
  if (cell.second == origin) return cell.second_votes;
  return 0;
}

void reset_vote_map(std::int32_t width, std::int32_t height, const PixelArea& area,
                    std::uint8_t main_origin, VoteMap& map) {
  map.width = width;
  map.height = height;
  map.area = area;
  map.columns = (area.width + CELL_SIDE - 1) / CELL_SIDE;
  map.rows = (area.height + CELL_SIDE - 1) / CELL_SIDE;
  map.main_origin = main_origin;
  map.cells.assign(static_cast<std::size_t>(map.columns) * static_cast<std::size_t>(map.rows),
                   VoteCell{});
}

namespace {

static_assert(CELL_SIDE == sizeof(std::uint64_t));
constexpr std::uint64_t BYTE_REPEAT = 0x0101010101010101u;

// One cell's votes: `rows` rows of `columns` votes (at most 8 each).
VoteCell gather_cell(const std::uint8_t* votes, std::size_t stride, std::int32_t columns,
                     std::int32_t rows, std::uint8_t main_origin) {
  std::array<std::uint8_t, GRID_ORIGINS> counts{};
  std::array<std::uint8_t, GRID_ORIGINS> seen;  // the origins voted for, in order of first vote
  std::size_t distinct = 0;
  VoteCell cell;
  const auto add = [&](std::uint8_t v, std::uint8_t n) {
    if (v == UNCOVERED) return;
    cell.covered = static_cast<std::uint8_t>(cell.covered + n);
    if (v == NO_VOTE) return;
    cell.voting = static_cast<std::uint8_t>(cell.voting + n);
    if (counts[v] == 0) seen[distinct++] = v;
    counts[v] = static_cast<std::uint8_t>(counts[v] + n);
  };
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = votes + static_cast<std::size_t>(y) * stride;
    // Most rows of a cell are one vote throughout (a window wins all 64 pixels under it):
    // the eight compared at once, as one word against the first byte repeated.
    if (columns == CELL_SIDE) {
      std::uint64_t word;
      std::memcpy(&word, row, sizeof word);
      if (word == std::uint64_t{row[0]} * BYTE_REPEAT) {
        add(row[0], CELL_SIDE);
        continue;
      }
    }
    for (std::int32_t x = 0; x < columns; ++x) add(row[x], 1);
  }
  // The two origins with the most votes, the lower first on ties.
  const auto ahead = [&](std::uint8_t n, std::uint8_t o, std::uint8_t best_n, std::uint8_t best) {
    return n > best_n || (n == best_n && o < best);
  };
  for (std::size_t i = 0; i < distinct; ++i) {
    const std::uint8_t o = seen[i];
    const std::uint8_t n = counts[o];
    if (ahead(n, o, cell.origin_votes, cell.origin)) {
      cell.second = cell.origin;
      cell.second_votes = cell.origin_votes;
      cell.origin = o;
      cell.origin_votes = n;
    } else if (ahead(n, o, cell.second_votes, cell.second)) {
      cell.second = o;
      cell.second_votes = n;
    }
  }
  if (main_origin != NO_VOTE) cell.main_votes = counts[main_origin];
  return cell;
}

}  // namespace

void fold_votes(const std::uint8_t* votes, std::size_t votes_stride, std::int32_t x0,
                std::int32_t y0, std::int32_t width, std::int32_t height, VoteMap& map) {
  for (std::int32_t top = y0; top < y0 + height; top += CELL_SIDE) {
    const std::int32_t rows = std::min(CELL_SIDE, y0 + height - top);
    const auto cy = static_cast<std::size_t>((top - map.area.y) / CELL_SIDE);
    VoteCell* out = map.cells.data() + cy * static_cast<std::size_t>(map.columns);
    for (std::int32_t left = x0; left < x0 + width; left += CELL_SIDE) {
      const std::int32_t columns = std::min(CELL_SIDE, x0 + width - left);
      const std::uint8_t* first = votes + static_cast<std::size_t>(top - y0) * votes_stride +
                                  static_cast<std::size_t>(left - x0);
      out[(left - map.area.x) / CELL_SIDE] =
          gather_cell(first, votes_stride, columns, rows, map.main_origin);
    }
  }
}

PixelArea history_area(std::int32_t width, std::int32_t height) {
  PixelArea a;
  a.width = std::min(width, MAX_AREA_SIDE);
  a.height = std::min(height, MAX_AREA_SIDE);
  a.x = (width - a.width) / 2 / CELL_SIDE * CELL_SIDE;
  a.y = (height - a.height) / 2 / CELL_SIDE * CELL_SIDE;
  return a;
}

namespace {

// Votes over `own`, a part of `area` at multiples of 8 (its width and height multiples of 8
// or reaching the area's edge), tile by tile into the map.
void map_tiles(const ImageView& image, const PixelArea& area, const PixelArea& own,
               HistoryWorkspace& ws, VoteMapScratch& scratch, VoteMap& map) {
  // A tile owns TILE_STEP x TILE_STEP pixels of `own` and votes over 8 more on each side,
  // where the area has them: pixels within 7 of its edge cannot vote, and those of the
  // area's own edge never do.
  const std::int32_t right = own.x + own.width, bottom = own.y + own.height;
  const std::int32_t area_right = area.x + area.width, area_bottom = area.y + area.height;
  for (std::int32_t own_y = own.y; own_y < bottom; own_y += TILE_STEP) {
    const std::int32_t own_h = std::min(TILE_STEP, bottom - own_y);
    const std::int32_t y0 = std::max(area.y, own_y - CELL_SIDE);
    const std::int32_t y1 = std::min(area_bottom, own_y + own_h + CELL_SIDE);
    for (std::int32_t own_x = own.x; own_x < right; own_x += TILE_STEP) {
      const std::int32_t own_w = std::min(TILE_STEP, right - own_x);
      const std::int32_t x0 = std::max(area.x, own_x - CELL_SIDE);
      const std::int32_t x1 = std::min(area_right, own_x + own_w + CELL_SIDE);
      const std::size_t stride = static_cast<std::size_t>(x1 - x0);
      scratch.votes.resize(stride * static_cast<std::size_t>(y1 - y0));
      history_votes(image, x0, y0, x1 - x0, y1 - y0, ws, scratch.votes.data(), stride);
      const std::uint8_t* first = scratch.votes.data() +
                                  static_cast<std::size_t>(own_y - y0) * stride +
                                  static_cast<std::size_t>(own_x - x0);
      fold_votes(first, stride, own_x, own_y, own_w, own_h, map);
    }
  }
}

// The whole image's votes where the history analysis's votes over `inner` are in the
// workspace: those of its cells that are a cell or more from its edges (or on the image's
// edge) are folded from them, and the frame around them is voted tile by tile.
void map_around(const ImageView& image, const PixelArea& area, const PixelArea& inner,
                HistoryWorkspace& ws, VoteMapScratch& scratch, VoteMap& map) {
  // A pixel within 7 of the inner area's edge did not see all its windows there: the cells
  // of that border are voted again with the frame.
  const std::int32_t left = inner.x > area.x ? CELL_SIDE : 0;
  const std::int32_t top = inner.y > area.y ? CELL_SIDE : 0;
  const std::int32_t right = inner.x + inner.width < area.x + area.width ? CELL_SIDE : 0;
  const std::int32_t bottom = inner.y + inner.height < area.y + area.height ? CELL_SIDE : 0;
  const PixelArea kept{inner.x + left, inner.y + top, inner.width - left - right,
                       inner.height - top - bottom};
  const std::size_t stride = padded_stride(inner.width);
  fold_votes(
      ws.votes.data() + static_cast<std::size_t>(top) * stride + static_cast<std::size_t>(left),
      stride, kept.x, kept.y, kept.width, kept.height, map);
  const std::int32_t kept_right = kept.x + kept.width, kept_bottom = kept.y + kept.height;
  const std::int32_t area_right = area.x + area.width, area_bottom = area.y + area.height;
  const PixelArea frame[] = {
      {area.x, area.y, area.width, kept.y - area.y},                 // above
      {area.x, kept_bottom, area.width, area_bottom - kept_bottom},  // below
      {area.x, kept.y, kept.x - area.x, kept.height},                // left
      {kept_right, kept.y, area_right - kept_right, kept.height},    // right
  };
  for (const PixelArea& part : frame) {
    if (part.width > 0 && part.height > 0) map_tiles(image, area, part, ws, scratch, map);
  }
}

}  // namespace

void map_votes(const ImageView& image, std::uint8_t main_origin, MapCoverage coverage,
               bool history_ran, HistoryWorkspace& ws, VoteMapScratch& scratch, VoteMap& map) {
  const PixelArea own_area = history_area(image.width, image.height);
  const PixelArea area =
      coverage == MapCoverage::WHOLE_IMAGE ? PixelArea{0, 0, image.width, image.height} : own_area;
  reset_vote_map(image.width, image.height, area, main_origin, map);
  if (area.width < MIN_VOTING_SIDE || area.height < MIN_VOTING_SIDE) return;
  // analyse_history voted over its area, with rows padded_stride apart.
  const bool have_votes =
      history_ran && own_area.width >= MIN_VOTING_SIDE && own_area.height >= MIN_VOTING_SIDE &&
      ws.votes.size() >= padded_stride(own_area.width) * static_cast<std::size_t>(own_area.height);
  if (have_votes && area == own_area) {
    fold_votes(ws.votes.data(), padded_stride(area.width), area.x, area.y, area.width, area.height,
               map);
  } else if (have_votes) {
    map_around(image, area, own_area, ws, scratch, map);
  } else {
    map_tiles(image, area, area, ws, scratch, map);
  }
}

}  // namespace ombrel
