// Gathering pixel votes into cells, from the history analysis's own plane or tile by tile.
#include "regions/vote_cells.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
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

constexpr std::uint64_t LOW_BITS = 0x7f7f7f7f7f7f7f7fu;
constexpr unsigned char HIGH_BIT = 0x80;
constexpr std::uint64_t LOW_BYTE = 0xff;
constexpr unsigned BYTE_BITS = 8;
constexpr unsigned TOP_BYTE_SHIFT = 56;
constexpr std::uint32_t RANK_ORIGIN_FLIP = 255;

// The high bit of each byte of `word` that is not zero: a byte's low seven bits plus 0x7f
// carry into its high bit unless they are all zero, and never into the next byte.
constexpr std::uint64_t nonzero_bytes(std::uint64_t word) {
  return ((word & LOW_BITS) + LOW_BITS) | word;
}

// One cell's votes: `rows` rows of `columns` votes (at most 8 each). The cell's rows are
// words of eight votes; each distinct vote, taken at the first byte not yet counted, is
// counted in all of them at once, so that a cell costs a few word operations per vote it
// holds (one for most cells of a decode, a handful in a never-compressed picture) instead
// of a branch per pixel.
VoteCell gather_cell(const std::uint8_t* votes, std::size_t stride, std::int32_t columns,
                     std::int32_t rows, std::uint8_t main_origin) {
  std::uint64_t valid = 0;  // the high bits of the bytes of a row that are votes
  std::memset(&valid, HIGH_BIT, static_cast<std::size_t>(columns));
  std::uint64_t word[CELL_SIDE] = {};
  std::uint64_t left[CELL_SIDE] = {};  // the high bits of the votes not yet counted
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = votes + static_cast<std::size_t>(y) * stride;
    // A whole row as one word (a copy of fixed size, which compiles to a load).
    if (columns == CELL_SIDE) {
      std::memcpy(&word[y], row, sizeof word[y]);
    } else {
      std::memcpy(&word[y], row, static_cast<std::size_t>(columns));
    }
    left[y] = valid;
  }
  VoteCell cell;
  // Most cells of a decode are one vote throughout (a window wins all 64 pixels under it).
  if (rows == CELL_SIDE && columns == CELL_SIDE) {
    std::uint64_t differ = 0;
    for (std::size_t r = 1; r < CELL_SIDE; ++r) differ |= word[r] ^ word[0];
    if (differ == 0 && word[0] == (word[0] & LOW_BYTE) * BYTE_REPEAT) {
      const auto v = static_cast<std::uint8_t>(word[0]);
      constexpr auto ALL = static_cast<std::uint8_t>(CELL_SIDE * CELL_SIDE);
      if (v == UNCOVERED) return cell;
      cell.covered = ALL;
      if (v == NO_VOTE) return cell;
      cell.voting = cell.origin_votes = ALL;
      cell.origin = v;
      if (v == main_origin) cell.main_votes = ALL;
      return cell;
    }
  }
  // The two origins with the most votes, the lower first on ties, as ranks n * 256 +
  // (255 - origin) (0: none), so that the two leading ones are kept by a maximum and a
  // minimum, without a branch on the votes: the order the origins come in does not matter.
  std::uint32_t best = 0, second = 0;
  std::uint32_t covered = 0, voting = 0, main_votes = 0;
  std::int32_t y = 0;
  for (;;) {
    while (y < rows && left[y] == 0) ++y;
    if (y == rows) break;
    const auto bit = static_cast<unsigned>(std::countr_zero(left[y]));
    const auto v = static_cast<std::uint8_t>(word[y] >> (bit + 1 - BYTE_BITS));
    const std::uint64_t pattern = std::uint64_t{v} * BYTE_REPEAT;
    // All eight rows, a loop of fixed bounds that the compiler unrolls: rows past the
    // cell's and rows counted already have nothing left. Each byte of `ones` sums the
    // rows' matches in its column (at most 8), the multiply then sums the columns (at
    // most 64) into the top byte.
    std::uint64_t ones = 0;
    for (std::size_t r = 0; r < CELL_SIDE; ++r) {
      const std::uint64_t still = left[r] & nonzero_bytes(word[r] ^ pattern);
      ones += (left[r] ^ still) >> (BYTE_BITS - 1);
      left[r] = still;
    }
    const auto n = static_cast<std::uint32_t>((ones * BYTE_REPEAT) >> TOP_BYTE_SHIFT);
    const bool is_origin = v < GRID_ORIGINS;
    covered += v != UNCOVERED ? n : 0;
    voting += is_origin ? n : 0;
    main_votes += v == main_origin ? n : 0;
    const std::uint32_t rank = is_origin ? n << BYTE_BITS | (RANK_ORIGIN_FLIP - v) : 0;
    second = std::max(second, std::min(best, rank));
    best = std::max(best, rank);
  }
  cell.covered = static_cast<std::uint8_t>(covered);
  cell.voting = static_cast<std::uint8_t>(voting);
  cell.main_votes = static_cast<std::uint8_t>(main_origin == NO_VOTE ? 0 : main_votes);
  const auto origin_of = [](std::uint32_t rank) {
    return rank == 0 ? NO_VOTE : static_cast<std::uint8_t>(RANK_ORIGIN_FLIP - (rank & LOW_BYTE));
  };
  cell.origin = origin_of(best);
  cell.origin_votes = static_cast<std::uint8_t>(best >> BYTE_BITS);
  cell.second = origin_of(second);
  cell.second_votes = static_cast<std::uint8_t>(second >> BYTE_BITS);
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

// The length of each of the pieces a side of `length` pixels is cut into, at most `step`
// each: as few as can be, of equal lengths at multiples of 8 (but for the last), so that no
// thin strip of a tile pays for the overlap of a whole one.
std::int32_t piece_length(std::int32_t length, std::int32_t step) {
  const std::int32_t pieces = (length + step - 1) / step;
  const std::int32_t even = (length + pieces - 1) / pieces;
  return std::min(step, (even + CELL_SIDE - 1) / CELL_SIDE * CELL_SIDE);
}

// The tiles over `own`, a part of `area` at multiples of 8 (its width and height multiples
// of 8 or reaching the area's edge), appended to `tiles`. A tile owns at most step x step
// pixels of `own` and votes over 8 more on each side, where the area has them: pixels within
// 7 of its edge cannot vote, and those of the area's own edge never do.
void list_tiles(const PixelArea& area, const PixelArea& own, std::int32_t step,
                std::vector<VoteTile>& tiles) {
  const std::int32_t right = own.x + own.width, bottom = own.y + own.height;
  const std::int32_t area_right = area.x + area.width, area_bottom = area.y + area.height;
  const std::int32_t step_x = piece_length(own.width, step);
  const std::int32_t step_y = piece_length(own.height, step);
  for (std::int32_t own_y = own.y; own_y < bottom; own_y += step_y) {
    const std::int32_t own_h = std::min(step_y, bottom - own_y);
    const std::int32_t y0 = std::max(area.y, own_y - CELL_SIDE);
    const std::int32_t y1 = std::min(area_bottom, own_y + own_h + CELL_SIDE);
    for (std::int32_t own_x = own.x; own_x < right; own_x += step_x) {
      const std::int32_t own_w = std::min(step_x, right - own_x);
      const std::int32_t x0 = std::max(area.x, own_x - CELL_SIDE);
      const std::int32_t x1 = std::min(area_right, own_x + own_w + CELL_SIDE);
      tiles.push_back(VoteTile{{own_x, own_y, own_w, own_h}, {x0, y0, x1 - x0, y1 - y0}});
    }
  }
}

// One tile's votes into the map: its own cells only, so that tiles on different threads
// write different cells.
void vote_tile(const ImageView& image, const VoteTile& tile, HistoryWorkspace& ws,
               std::vector<std::uint8_t>& votes, VoteMap& map) {
  const PixelArea& v = tile.voted;
  const std::size_t stride = static_cast<std::size_t>(v.width);
  votes.resize(stride * static_cast<std::size_t>(v.height));
  history_votes(image, v.x, v.y, v.width, v.height, ws, votes.data(), stride);
  const std::uint8_t* first = votes.data() + static_cast<std::size_t>(tile.own.y - v.y) * stride +
                              static_cast<std::size_t>(tile.own.x - v.x);
  fold_votes(first, stride, tile.own.x, tile.own.y, tile.own.width, tile.own.height, map);
}

// The tiles of `scratch.tiles` voted into the map, shared among the threads when there are
// several: each takes the next tile not yet taken, with storage of its own (the first the
// caller's).
void vote_tiles(const ImageView& image, HistoryWorkspace& ws, VoteMapScratch& scratch, VoteMap& map,
                const TileThreads& threads) {
  const std::vector<VoteTile>& tiles = scratch.tiles;
  const std::size_t count = std::min(threads.run ? threads.count : 1, tiles.size());
  if (count <= 1) {
    for (const VoteTile& tile : tiles) vote_tile(image, tile, ws, scratch.votes, map);
    return;
  }
  if (scratch.workers.size() < count - 1) scratch.workers.resize(count - 1);
  std::atomic<std::size_t> next{0};
  threads.run(count, [&](std::size_t k) {
    HistoryWorkspace& own_ws = k == 0 ? ws : scratch.workers[k - 1].history;
    std::vector<std::uint8_t>& votes = k == 0 ? scratch.votes : scratch.workers[k - 1].votes;
    for (std::size_t i = next++; i < tiles.size(); i = next++) {
      vote_tile(image, tiles[i], own_ws, votes, map);
    }
  });
}

// Where the history analysis's votes over `inner` are in the workspace, the part of it
// whose cells are folded from them: its cells a cell or more from its edges (or on the
// image's edge). A pixel within 7 of the inner area's edge did not see all its windows
// there: the cells of that border are voted again with the frame around.
PixelArea kept_area(const PixelArea& area, const PixelArea& inner) {
  const std::int32_t left = inner.x > area.x ? CELL_SIDE : 0;
  const std::int32_t top = inner.y > area.y ? CELL_SIDE : 0;
  const std::int32_t right = inner.x + inner.width < area.x + area.width ? CELL_SIDE : 0;
  const std::int32_t bottom = inner.y + inner.height < area.y + area.height ? CELL_SIDE : 0;
  return PixelArea{inner.x + left, inner.y + top, inner.width - left - right,
                   inner.height - top - bottom};
}

// The tiles of the frame of `area` around `kept`.
void list_frame_tiles(const PixelArea& area, const PixelArea& kept, std::int32_t step,
                      std::vector<VoteTile>& tiles) {
  const std::int32_t kept_right = kept.x + kept.width, kept_bottom = kept.y + kept.height;
  const std::int32_t area_right = area.x + area.width, area_bottom = area.y + area.height;
  const PixelArea frame[] = {
      {area.x, area.y, area.width, kept.y - area.y},                 // above
      {area.x, kept_bottom, area.width, area_bottom - kept_bottom},  // below
      {area.x, kept.y, kept.x - area.x, kept.height},                // left
      {kept_right, kept.y, area_right - kept_right, kept.height},    // right
  };
  for (const PixelArea& part : frame) {
    if (part.width > 0 && part.height > 0) list_tiles(area, part, step, tiles);
  }
}

}  // namespace

void map_votes(const ImageView& image, std::uint8_t main_origin, MapCoverage coverage,
               bool history_ran, HistoryWorkspace& ws, VoteMapScratch& scratch, VoteMap& map,
               const TileThreads& threads) {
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
    return;
  }
  // With the history analysis's votes, the cells they determine are folded from them and
  // the frame around is voted tile by tile.
  PixelArea kept{};
  if (have_votes) {
    kept = kept_area(area, own_area);
    const std::size_t stride = padded_stride(own_area.width);
    fold_votes(ws.votes.data() + static_cast<std::size_t>(kept.y - own_area.y) * stride +
                   static_cast<std::size_t>(kept.x - own_area.x),
               stride, kept.x, kept.y, kept.width, kept.height, map);
  }
  const auto list = [&](std::int32_t step) {
    scratch.tiles.clear();
    if (have_votes) {
      list_frame_tiles(area, kept, step, scratch.tiles);
    } else {
      list_tiles(area, area, step, scratch.tiles);
    }
  };
  list(TILE_STEP);
  const std::size_t thread_count = threads.run ? threads.count : 1;
  if (thread_count > 1 && scratch.tiles.size() < TILES_PER_THREAD * thread_count) {
    list(THREADED_TILE_STEP);
  }
  vote_tiles(image, ws, scratch, map, threads);
}

}  // namespace ombrel
