// The vote map: the zero test's pixel votes of an image (or of its central area), gathered into
// 8 x 8 cells, so that people can see and scripts can search where it votes for which grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/types.hpp"
#include "history/history.hpp"

namespace ombrel {

inline constexpr std::int32_t CELL_SIDE = 8;

// One cell: 8 x 8 pixels of the map's area, fewer at its right and bottom edges.
struct VoteCell {
  std::uint8_t covered = 0;       // pixels that saw all 64 of their windows
  std::uint8_t voting = 0;        // of those, pixels that voted for an origin
  std::uint8_t origin = NO_VOTE;  // the origin with the most votes (the lowest on ties)
  std::uint8_t origin_votes = 0;  // its votes
  std::uint8_t second = NO_VOTE;  // the origin with the next most votes, and its votes
  std::uint8_t second_votes = 0;
  std::uint8_t main_votes = 0;  // votes for the image's main grid; 0 without one
};

// The votes of a cell for `origin`, where it is one of the cell's two leading origins; 0
// otherwise (then at most second_votes).
std::uint8_t votes_for(const VoteCell& cell, std::uint8_t origin);

// A cell votes for its origin when at least this many of its pixels vote for it: three
// quarters of a full cell. A window with many zeros wins all 64 pixels under it, so even a
// never-compressed image has cells of one origin by chance: about 5 % of its cells reach
// this, where 99 % of the cells of JPEG decodes at quality 95 and below do (and 70 % at 98).
inline constexpr std::uint8_t CELL_MIN_VOTES = 48;
// A cell with fewer covered pixels (at the image's edge) shows nothing.
inline constexpr std::uint8_t CELL_MIN_COVERED = 32;

// What a cell votes for: an origin 8 y + x (0..63), NO_VOTE, or UNCOVERED.
std::uint8_t cell_vote(const VoteCell& cell);

// A rectangle of pixels.
struct PixelArea {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelArea&, const PixelArea&) = default;
};

// The area analyse_history reads: the whole image up to MAX_AREA_SIDE a side, else its
// central MAX_AREA_SIDE square at multiples of 8 (so that the grid keeps its phase).
PixelArea history_area(std::int32_t width, std::int32_t height);

// Which part of the image a map covers: the history analysis's own area, whose votes it has
// already counted (free), or the whole image (for an image larger than the area, as many
// more votes as the image has pixels beyond it).
enum class MapCoverage : std::uint8_t { HISTORY_AREA, WHOLE_IMAGE };

struct VoteMap {
  std::int32_t width = 0;  // the image's size
  std::int32_t height = 0;
  // The part of the image the map holds, at multiples of 8: cell (c, r) is pixels
  // area.x + 8 c .. area.x + 8 c + 7 across and the same down from area.y. Pixels within 7
  // of the area's edge do not vote.
  PixelArea area;
  std::int32_t columns = 0;  // cells across and down: the area's sides divided by 8, rounded up
  std::int32_t rows = 0;
  // The main grid's origin 8 y + x, or NO_VOTE when the image has none; and whether the
  // zero test, whose votes the map holds, found it (else the test for the highest qualities
  // did, and the votes hardly show it).
  std::uint8_t main_origin = NO_VOTE;
  bool main_from_votes = true;
  std::vector<VoteCell> cells;  // row by row
};

// A tile of a map voted on its own: the pixels whose cells it sets, and the larger rectangle
// it votes over (8 more on each side where the map's area has them, for the windows around
// its own pixels).
struct VoteTile {
  PixelArea own;
  PixelArea voted;
};

// A thread's storage for tiles beyond the caller's: a history workspace and a vote plane
// (about 10 MB for tiles of the full step, 3 MB for the threaded step's).
struct TileWorker {
  HistoryWorkspace history;
  std::vector<std::uint8_t> votes;
};

// The pixel votes of a tile of the image, the tiles of a map, and the storage of the
// threads after the first; kept between images.
struct VoteMapScratch {
  std::vector<std::uint8_t> votes;
  std::vector<VoteTile> tiles;
  std::vector<TileWorker> workers;
};

// The threads a map's tiles are shared among: `run(count, task)` runs task(0) ..
// task(count - 1) at once, task 0 on the calling thread, and returns when all have finished
// (the library's thread team behind it). A tile's votes are the same whichever thread
// counts them, so the map does not depend on the number of threads.
struct TileThreads {
  std::size_t count = 1;
  std::function<void(std::size_t, const std::function<void(std::size_t)>&)> run;
};

// Large images are mapped in tiles of at most MAX_AREA_SIDE pixels a side, each overlapping
// its neighbours by the 7 pixels a vote needs around it, so that a tile's working storage
// is that of one history analysis.
inline constexpr std::int32_t TILE_STEP = MAX_AREA_SIDE - 2 * CELL_SIDE;
// Tiles of a quarter of that area where the tiles of the full step are fewer than
// TILES_PER_THREAD a thread: the frame around the history area of a 4000 x 3000 picture is
// 12 tiles of the full step, which keep 4 threads busy (69 smaller tiles, with their
// overlaps, were 4 to 6 % slower there) but leave some of 8 idle at the end, where the
// smaller ones were 2 to 8 % faster.
inline constexpr std::size_t TILES_PER_THREAD = 2;
inline constexpr std::int32_t THREADED_TILE_STEP = MAX_AREA_SIDE / 2 - 2 * CELL_SIDE;

// The vote map of the image over `coverage`, with `main_origin` (or NO_VOTE) as its main
// grid. When `history_ran` says that analyse_history has just run on this image with this
// workspace, the votes it left there are used over its area (but for the cells along that
// area's edge inside a larger image, whose pixels saw windows beyond it); the rest is voted
// tile by tile.
// With `threads` of more than one, the tiles are shared among them.
void map_votes(const ImageView& image, std::uint8_t main_origin, MapCoverage coverage,
               bool history_ran, HistoryWorkspace& workspace, VoteMapScratch& scratch, VoteMap& map,
               const TileThreads& threads = {});

// Sets the cells of a width x height part of the map's area from a vote plane whose
// top-left pixel is pixel (x0, y0) of the image: whole cells, x0 and y0 at multiples of 8
// within the area, its width and height multiples of 8 or reaching the area's edge.
void fold_votes(const std::uint8_t* votes, std::size_t votes_stride, std::int32_t x0,
                std::int32_t y0, std::int32_t width, std::int32_t height, VoteMap& map);

// Clears the map and sizes it for `area` of a width x height image.
void reset_vote_map(std::int32_t width, std::int32_t height, const PixelArea& area,
                    std::uint8_t main_origin, VoteMap& map);

}  // namespace ombrel
