// The three tests of a rectangle of cells, and the search that finds, refines and keeps the
// significant ones.
#include "regions/region_search.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "history/significance.hpp"

namespace ombrel {

namespace {

// Trials and successes of a count of votes: neighbouring pixels share their windows, and a
// vote decides for about one block's worth of pixels at once (the global test's unit). As
// in the global test, the trials are the votes cast: without a grid a vote is equally
// likely for every origin, and pixels that cast none count neither way.
constexpr double PIXELS_PER_TRIAL = 64.0;
constexpr double CHANCE = 1.0 / GRID_ORIGINS;
constexpr double HYPOTHESES = GRID_ORIGINS + 1;  // the 64 origins and "no grid"

// A cell is a candidate for a grid when at least this many of its pixels vote for its
// leading origin: fewer than a cell needs to show it on the map, since the test of the
// rectangle, not the cell, decides.
constexpr std::uint8_t CANDIDATE_MIN_VOTES = 16;
// A cell is a candidate for "no grid" when it has at least this many voting pixels and
// its share of votes for the main grid is below this fraction of the image's share.
constexpr std::uint8_t NULL_CELL_MIN_VOTING = 16;
constexpr double NULL_CELL_SHARE = 0.25;
// A region without a grid has at least this share of its pixels voting. Content that was
// never compressed votes almost everywhere (ties are rare in texture), while the areas of a
// decode where its grid fades (near-flat or clipped areas, where the decoder's rounding and
// clipping take the zeros of its blocks) vote sparsely, and hardly ever for the main grid:
// on whole decodes such false regions had 7 to 26 voting pixels a cell, real pastes 33 and
// more. 0.4 was chosen on the calibration split of bench/splice-accuracy; it replaces a rule
// that left cells near clipped pixels out of the tests against the main grid, which left
// out most pastes of renders and decoded patches too (renders have saturated colours all
// over): mean IoU of lossless pastes 0.62 with this rule against 0.34 with that one, and no
// more whole decodes with a false region.
constexpr double NULL_MIN_VOTING_SHARE = 0.4;

// A region without a grid is tested against the share of main-grid votes outside it times
// this margin: the share varies with the content (texture) within an honest image, and the
// test must not take that for a paste. A region that alone shows the main grid is tested
// against twice the share of the rest (or of chance).
constexpr double NULL_RATE_MARGIN = 0.5;
constexpr double ALONE_RATE_MARGIN = 2.0;
// "No grid" means at most this share of votes for the main grid, four times chance: in a
// region without a grid, and in the rest of an image whose main grid shows in one region
// alone.
constexpr double NO_GRID_MAX_SHARE = 4.0 * CHANCE;
// Either region is at most this share of the votes: the rest of the image is the larger
// part.
constexpr double MAX_SHARE_OF_VOTES = 0.5;

// The blocks along a pasted region's edge are cut by it, and only its whole blocks vote for
// its grid: up to 7 pixels inside each edge vote for something else, so the best rectangle
// of cells falls short of the region by up to a cell. A side of a found region moves out by
// one cell when the strip it gains has at least this share of votes for the region's
// origin (eight times the share of chance) and the rectangle stays significant.
constexpr double EDGE_MIN_SHARE = 1.0 / 8.0;

constexpr std::uint8_t NULL_LABEL = 0;

// A cell of a region's rectangle that does not show the region's evidence itself still
// belongs to its shape when at least this many of its eight neighbours do: the holes that
// flat content leaves inside a pasted object, and the cut blocks along its edge.
constexpr int FILL_MIN_AROUND = 5;

// The sums the tests read, and the totals over the cells the tests against the main grid
// take part in.
struct Evidence {
  const VoteMap& map;
  RegionScratch& s;
  double tests = 0.0;  // log10
  double all_voting = 0.0, all_main = 0.0;
};

Evidence gather_evidence(const VoteMap& map, RegionScratch& s) {
  Evidence e{map, s, log10_region_tests(map)};
  build_sums(
      map, [](const VoteCell& c, std::size_t) -> std::uint32_t { return c.covered; }, s.covered);
  build_sums(
      map, [](const VoteCell& c, std::size_t) -> std::uint32_t { return c.voting; }, s.voting);
  build_sums(
      map, [](const VoteCell& c, std::size_t) -> std::uint32_t { return c.main_votes; },
      s.main_votes);
  const CellBox all{0, 0, map.columns, map.rows};
  e.all_voting = s.voting.total(all);
  e.all_main = s.main_votes.total(all);
  return e;
}

void sum_origin(const VoteMap& map, std::uint8_t origin, RegionScratch& s) {
  build_sums(
      map,
      [origin](const VoteCell& c, std::size_t) -> std::uint32_t { return votes_for(c, origin); },
      s.origin_votes);
}

// Its votes for the origin summed in s.origin_votes, against chance.
double other_grid_nfa(const Evidence& e, const CellBox& b) {
  const double n = e.s.voting.total(b) / PIXELS_PER_TRIAL;
  const double k = e.s.origin_votes.total(b) / PIXELS_PER_TRIAL;
  return e.tests + log10_binomial_tail(n, k, CHANCE);
}

// The share of main-grid votes outside the box, or -1 when the box is not the smaller part.
double rest_share(const Evidence& e, const CellBox& b) {
  const double in_voting = e.s.voting.total(b);
  if (in_voting > MAX_SHARE_OF_VOTES * e.all_voting) return -1.0;
  return (e.all_main - e.s.main_votes.total(b)) / (e.all_voting - in_voting);
}

// Few enough main-grid votes against the rest's share, in a box where enough pixels vote.
double no_grid_nfa(const Evidence& e, const CellBox& b) {
  const double p = rest_share(e, b) * NULL_RATE_MARGIN;
  if (p <= 0.0) return 0.0;
  const double voting = e.s.voting.total(b);
  if (voting < NULL_MIN_VOTING_SHARE * e.s.covered.total(b)) return 0.0;
  const double n = voting / PIXELS_PER_TRIAL;
  const double k = e.s.main_votes.total(b) / PIXELS_PER_TRIAL;
  // At most k successes of n is at least n - k failures, each of probability 1 - p.
  return e.tests + log10_binomial_tail(n, n - k, 1.0 - p);
}

// Many enough main-grid votes against the rest's share.
double alone_nfa(const Evidence& e, const CellBox& b) {
  const double rest = rest_share(e, b);
  if (rest < 0.0) return 0.0;
  const double p = std::max(rest, CHANCE) * ALONE_RATE_MARGIN;
  if (p >= 1.0) return 0.0;
  const double n = e.s.voting.total(b) / PIXELS_PER_TRIAL;
  const double k = e.s.main_votes.total(b) / PIXELS_PER_TRIAL;
  return e.tests + log10_binomial_tail(n, k, p);
}

// Whether a refined box of the test meets the test's own condition on shares.
bool meets_share_condition(const Evidence& e, const CellBox& b, RegionTest test) {
  if (test == RegionTest::NO_GRID) {
    return e.s.main_votes.total(b) <= NO_GRID_MAX_SHARE * e.s.voting.total(b);
  }
  if (test == RegionTest::MAIN_GRID_ALONE) {
    const double rest = rest_share(e, b);
    return rest >= 0.0 && rest <= NO_GRID_MAX_SHARE;
  }
  return true;
}

// Moves each side of a found grid region out by one cell where the strip beyond it holds
// EDGE_MIN_SHARE of votes for the region's origin (summed in `votes`) and the rectangle
// stays significant. Returns its log10 NFA.
template <typename Nfa>
double extend_edges(const Evidence& e, const CellSums& votes, Nfa nfa, CellBox& box,
                    double log10_nfa) {
  for (int side = 0; side < 4; ++side) {
    CellBox strip = box, grown = box;
    switch (side) {
      case 0:
        strip.c1 = strip.c0--, grown.c0--;
        break;
      case 1:
        strip.r1 = strip.r0--, grown.r0--;
        break;
      case 2:
        strip.c0 = strip.c1++, grown.c1++;
        break;
      default:
        strip.r0 = strip.r1++, grown.r1++;
        break;
    }
    if (!inside_map(e.map, strip)) continue;
    const double covered = e.s.covered.total(strip);
    if (covered <= 0.0 || votes.total(strip) < EDGE_MIN_SHARE * covered) continue;
    const double grown_nfa = nfa(grown);
    if (grown_nfa >= 0.0) continue;
    box = grown;
    log10_nfa = grown_nfa;
  }
  return log10_nfa;
}

// A region found and the rectangle of cells it was found as.
struct Found {
  CellBox box;
  GridRegion region;
};

Found found_region(const VoteMap& map, const CellBox& box, double log10_nfa, std::uint8_t origin) {
  GridRegion r;
  const PixelArea& a = map.area;
  r.x = a.x + box.c0 * CELL_SIDE;
  r.y = a.y + box.r0 * CELL_SIDE;
  r.width = std::min(box.c1 * CELL_SIDE, a.width) + a.x - r.x;
  r.height = std::min(box.r1 * CELL_SIDE, a.height) + a.y - r.y;
  r.log10_nfa = log10_nfa;
  r.has_grid = origin < GRID_ORIGINS;
  r.grid_x = r.has_grid ? origin % 8 : 0;
  r.grid_y = r.has_grid ? origin / 8 : 0;
  return {box, r};
}

// Regions voting for an origin other than the main grid's.
std::vector<Found> other_grid_regions(const Evidence& e) {
  const VoteMap& map = e.map;
  RegionScratch& s = e.s;
  s.candidates.label.resize(map.cells.size());
  for (std::size_t i = 0; i < map.cells.size(); ++i) {
    const VoteCell& c = map.cells[i];
    const bool votes = c.covered >= CELL_MIN_COVERED && c.origin < GRID_ORIGINS &&
                       c.origin_votes >= CANDIDATE_MIN_VOTES && c.origin != map.main_origin;
    s.candidates.label[i] = votes ? c.origin : NO_LABEL;
  }
  std::vector<Candidate> candidates = candidate_components(map, s.candidates);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.label < b.label; });
  std::vector<Found> found;
  std::uint8_t summed = NO_LABEL;
  for (Candidate& k : candidates) {
    // Too few votes to be significant even had every trial of the candidate been a success.
    if (static_cast<double>(k.weight) / PIXELS_PER_TRIAL * std::log10(1.0 / CHANCE) < e.tests)
      continue;
    if (summed != k.label) sum_origin(map, summed = k.label, s);
    const auto nfa = [&](const CellBox& b) { return other_grid_nfa(e, b); };
    double log10_nfa = refine_box(map, nfa, k.box);
    if (log10_nfa >= 0.0) continue;
    log10_nfa = extend_edges(e, s.origin_votes, nfa, k.box, log10_nfa);
    found.push_back(found_region(map, k.box, log10_nfa, k.label));
  }
  return found;
}

// Whether a covered cell shows what a region of `test` says: for another grid, at least
// CANDIDATE_MIN_VOTES for `origin` (one of its two leading origins); for the main grid
// alone, that many for the main grid as its leading origin; for no grid, enough votes and
// few for the main grid against the image's `share` of them.
bool cell_shows(const VoteMap& map, const VoteCell& c, RegionTest test, std::uint8_t origin,
                double share) {
  if (c.covered < CELL_MIN_COVERED) return false;
  switch (test) {
    case RegionTest::OTHER_GRID:
      return votes_for(c, origin) >= CANDIDATE_MIN_VOTES;
    case RegionTest::MAIN_GRID_ALONE:
      return c.origin == map.main_origin && c.origin_votes >= CANDIDATE_MIN_VOTES;
    case RegionTest::NO_GRID:
      return c.voting >= NULL_CELL_MIN_VOTING && c.voting >= NULL_MIN_VOTING_SHARE * c.covered &&
             c.main_votes < NULL_CELL_SHARE * share * c.voting;
  }
  return false;
}

// Regions tested against the main grid: alone showing it, or showing no grid.
std::vector<Found> main_grid_regions(const Evidence& e, RegionTest test) {
  const VoteMap& map = e.map;
  RegionScratch& s = e.s;
  if (e.all_voting <= 0.0 || e.all_main <= 0.0) return {};
  const double share = e.all_main / e.all_voting;
  // A region alone showing the main grid holds at most MAX_SHARE_OF_VOTES of the votes, and
  // the rest at most NO_GRID_MAX_SHARE of its own for the main grid: so the image's share is
  // at most h + s (1 - h) of the two, and above it no rectangle can meet both (the search
  // would only cost: in most decodes, nearly every cell is a candidate).
  if (test == RegionTest::MAIN_GRID_ALONE &&
      share > MAX_SHARE_OF_VOTES + NO_GRID_MAX_SHARE * (1.0 - MAX_SHARE_OF_VOTES))
    return {};
  s.candidates.label.resize(map.cells.size());
  for (std::size_t i = 0; i < map.cells.size(); ++i) {
    const bool candidate =
        s.taken[i] == 0 && cell_shows(map, map.cells[i], test, map.main_origin, share);
    s.candidates.label[i] = candidate ? NULL_LABEL : NO_LABEL;
  }
  const auto nfa = [&](const CellBox& b) {
    return test == RegionTest::NO_GRID ? no_grid_nfa(e, b) : alone_nfa(e, b);
  };
  std::vector<Found> found;
  for (Candidate& k : candidate_components(map, s.candidates)) {
    double log10_nfa = refine_box(map, nfa, k.box);
    if (log10_nfa >= 0.0 || !meets_share_condition(e, k.box, test)) continue;
    if (test == RegionTest::MAIN_GRID_ALONE) {
      CellBox grown = k.box;
      const double grown_nfa = extend_edges(e, s.main_votes, nfa, grown, log10_nfa);
      if (meets_share_condition(e, grown, test)) {
        k.box = grown;
        log10_nfa = grown_nfa;
      }
    }
    found.push_back(found_region(map, k.box, log10_nfa,
                                 test == RegionTest::NO_GRID ? NO_VOTE : map.main_origin));
  }
  return found;
}

bool overlaps(const CellBox& a, const CellBox& b) {
  return a.c0 < b.c1 && b.c0 < a.c1 && a.r0 < b.r1 && b.r0 < a.r1;
}

// Keeps the most significant of overlapping regions; marks the cells of those kept.
void keep_disjoint(std::vector<Found> found, std::vector<Found>& kept, const VoteMap& map,
                   RegionScratch& s) {
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.region.log10_nfa < b.region.log10_nfa;
  });
  for (const Found& f : found) {
    if (std::any_of(kept.begin(), kept.end(),
                    [&](const Found& k) { return overlaps(f.box, k.box); }))
      continue;
    kept.push_back(f);
    for (std::int32_t r = f.box.r0; r < f.box.r1; ++r) {
      for (std::int32_t c = f.box.c0; c < f.box.c1; ++c) {
        s.taken[static_cast<std::size_t>(r * map.columns + c)] = 1;
      }
    }
  }
}

// Removes the regions of kept[0, alone) whose origin leads the votes of the cells outside the
// regions kept[alone, ...) (those that alone show the main grid).
void drop_host_pieces(const VoteMap& map, std::size_t alone, std::vector<Found>& kept) {
  std::array<std::uint64_t, GRID_ORIGINS> votes{};
  for (std::int32_t r = 0; r < map.rows; ++r) {
    for (std::int32_t c = 0; c < map.columns; ++c) {
      const auto inside = [&](const Found& f) {
        return c >= f.box.c0 && c < f.box.c1 && r >= f.box.r0 && r < f.box.r1;
      };
      if (std::any_of(kept.begin() + static_cast<std::ptrdiff_t>(alone), kept.end(), inside))
        continue;
      const VoteCell& cell = map.cells[static_cast<std::size_t>(r * map.columns + c)];
      if (cell.origin < GRID_ORIGINS) votes[cell.origin] += cell.origin_votes;
    }
  }
  std::size_t host = 0;
  for (std::size_t o = 1; o < votes.size(); ++o) {
    if (votes[o] > votes[host]) host = o;
  }
  if (host == map.main_origin || votes[host] == 0) return;
  const auto is_host = [&](const Found& f) {
    return f.region.has_grid &&
           static_cast<std::size_t>(8 * f.region.grid_y + f.region.grid_x) == host;
  };
  kept.erase(
      std::remove_if(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(alone), is_host),
      kept.begin() + static_cast<std::ptrdiff_t>(alone));
}

bool tests_against_main(const VoteMap& map) {
  return map.main_origin != NO_VOTE && map.main_from_votes;
}

}  // namespace

double log10_region_tests(const VoteMap& map) {
  const double cols = map.columns, rows = map.rows;
  return std::log10(HYPOTHESES) + std::log10(cols * (cols + 1.0) / 2.0) +
         std::log10(rows * (rows + 1.0) / 2.0);
}

std::vector<GridRegion> find_grid_regions(const VoteMap& map, RegionScratch& s) {
  if (map.cells.empty()) return {};
  const Evidence e = gather_evidence(map, s);
  s.taken.assign(map.cells.size(), 0);
  std::vector<Found> kept;
  keep_disjoint(other_grid_regions(e), kept, map, s);
  if (tests_against_main(map)) {
    const std::size_t before = kept.size();
    keep_disjoint(main_grid_regions(e, RegionTest::MAIN_GRID_ALONE), kept, map, s);
    // A region that alone shows the main grid says that the rest has none: parts of the
    // rest found without a grid would say it again, as regions of their own. And where the
    // rest shows a grid of its own, weaker than the region's (the patch's grid won the
    // image's vote), that is the host's: its pieces are no regions either.
    if (kept.size() == before) {
      keep_disjoint(main_grid_regions(e, RegionTest::NO_GRID), kept, map, s);
    } else {
      drop_host_pieces(map, before, kept);
    }
  }
  std::vector<GridRegion> regions;
  for (const Found& f : kept) regions.push_back(f.region);
  std::stable_sort(regions.begin(), regions.end(), [](const GridRegion& a, const GridRegion& b) {
    return a.log10_nfa < b.log10_nfa;
  });
  return regions;
}

void mark_region_cells(const VoteMap& map, const std::vector<GridRegion>& regions, RegionScratch& s,
                       std::vector<std::uint16_t>& cells) {
  cells.assign(map.cells.size(), 0);
  double voting = 0.0, main = 0.0;
  for (const VoteCell& c : map.cells) {
    voting += c.voting;
    main += c.main_votes;
  }
  const double share = voting > 0.0 ? main / voting : 0.0;
  const std::int32_t cols = map.columns;
  for (std::size_t k = 0; k < regions.size() && k < MAX_MARKED_REGIONS; ++k) {
    const GridRegion& g = regions[k];
    const std::uint8_t origin =
        g.has_grid ? static_cast<std::uint8_t>(8 * g.grid_y + g.grid_x) : NO_VOTE;
    const RegionTest test = !g.has_grid                 ? RegionTest::NO_GRID
                            : origin == map.main_origin ? RegionTest::MAIN_GRID_ALONE
                                                        : RegionTest::OTHER_GRID;
    const CellBox b{(g.x - map.area.x) / CELL_SIDE, (g.y - map.area.y) / CELL_SIDE,
                    (g.x + g.width - map.area.x + CELL_SIDE - 1) / CELL_SIDE,
                    (g.y + g.height - map.area.y + CELL_SIDE - 1) / CELL_SIDE};
    if (!inside_map(map, b)) continue;
    const std::int32_t w = b.c1 - b.c0, h = b.r1 - b.r0;
    s.shows.assign(static_cast<std::size_t>(w * h), 0);
    for (std::int32_t r = 0; r < h; ++r) {
      for (std::int32_t c = 0; c < w; ++c) {
        const VoteCell& cell = map.cells[static_cast<std::size_t>((b.r0 + r) * cols + b.c0 + c)];
        s.shows[static_cast<std::size_t>(r * w + c)] = cell_shows(map, cell, test, origin, share);
      }
    }
    const auto label = static_cast<std::uint16_t>(k + 1);
    for (std::int32_t r = 0; r < h; ++r) {
      for (std::int32_t c = 0; c < w; ++c) {
        int around = 0;
        for (std::int32_t nr = std::max(r - 1, 0); nr <= std::min(r + 1, h - 1); ++nr) {
          for (std::int32_t nc = std::max(c - 1, 0); nc <= std::min(c + 1, w - 1); ++nc) {
            around += (nr != r || nc != c) && s.shows[static_cast<std::size_t>(nr * w + nc)];
          }
        }
        if (s.shows[static_cast<std::size_t>(r * w + c)] || around >= FILL_MIN_AROUND) {
          cells[static_cast<std::size_t>((b.r0 + r) * cols + b.c0 + c)] = label;
        }
      }
    }
  }
}

double log10_box_nfa(const VoteMap& map, const CellBox& box, RegionTest test, std::uint8_t origin,
                     RegionScratch& s) {
  if (map.cells.empty() || !inside_map(map, box)) return 0.0;
  const Evidence e = gather_evidence(map, s);
  double nfa = 0.0;
  if (test == RegionTest::OTHER_GRID) {
    if (origin >= GRID_ORIGINS || origin == map.main_origin) return 0.0;
    sum_origin(map, origin, s);
    nfa = other_grid_nfa(e, box);
  } else {
    if (!tests_against_main(map) || e.all_voting <= 0.0 || e.all_main <= 0.0) return 0.0;
    nfa = test == RegionTest::NO_GRID ? no_grid_nfa(e, box) : alone_nfa(e, box);
  }
  return meets_share_condition(e, box, test) ? nfa : 0.0;
}

}  // namespace ombrel
