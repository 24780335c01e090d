// Candidate regions from connected cells, each grown or shrunk to its most significant
// rectangle, then kept by its number of false alarms.
#include "regions/region_search.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "history/significance.hpp"

namespace ombrel {

std::uint32_t CellSums::total(const CellBox& b) const {
  const auto at = [this](std::int32_t c, std::int32_t r) {
    return sums[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns + 1) +
                static_cast<std::size_t>(c)];
  };
  // Unsigned wrap-around cancels exactly: the true total fits.
  return at(b.c1, b.r1) - at(b.c0, b.r1) - at(b.c1, b.r0) + at(b.c0, b.r0);
}

namespace {

// Trials and successes of a count of votes: neighbouring pixels share their windows, and a
// vote decides for about one block's worth of pixels at once (the global test's unit). As
// in the global test, the trials are the votes cast: without a grid a vote is equally
// likely for every origin, and pixels that cast none count neither way.
constexpr double PIXELS_PER_TRIAL = 64.0;
constexpr double CHANCE = 1.0 / GRID_ORIGINS;
constexpr double HYPOTHESES = GRID_ORIGINS + 1;  // the 64 origins and "no grid"

// A candidate cell starts a region only when at least this many of the nine cells around it
// (itself included) are candidates with its label: scattered cells that vote alike by
// chance start none, while the corner of a rectangle of candidates still does.
constexpr int CORE_MIN_ALIKE = 4;

// A cell is a candidate for "no grid" when it has at least this many voting pixels and
// its share of votes for the main grid is below this fraction of the image's share.
constexpr std::uint8_t NULL_CELL_MIN_VOTING = 16;
constexpr double NULL_CELL_SHARE = 0.25;
// The share of main-grid votes a region is tested against is the share outside it times
// this margin: the share varies with the content (texture, clipping) within an honest
// image, and the test must not take that for a paste.
constexpr double NULL_RATE_MARGIN = 0.5;

// The blocks along a pasted region's edge are cut by it, and only its whole blocks vote for
// its grid: up to 7 pixels inside each edge vote for something else, so the best rectangle
// of cells falls short of the region by up to a cell. A side of a found region moves out by
// one cell when the strip it gains has at least this share of votes for the region's
// origin (eight times the share of chance) and the rectangle stays significant.
constexpr double EDGE_MIN_SHARE = 1.0 / 8.0;

constexpr std::uint8_t NO_LABEL = 255;
constexpr std::uint8_t NULL_LABEL = 0;

template <typename Value>
void build_sums(const VoteMap& map, Value value, CellSums& out) {
  out.columns = map.columns;
  const auto width = static_cast<std::size_t>(map.columns) + 1;
  out.sums.assign(width * (static_cast<std::size_t>(map.rows) + 1), 0);
  for (std::int32_t r = 0; r < map.rows; ++r) {
    const VoteCell* cells =
        map.cells.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(map.columns);
    std::uint32_t* above = out.sums.data() + static_cast<std::size_t>(r) * width;
    std::uint32_t* row = above + width;
    std::uint32_t running = 0;
    for (std::size_t c = 0; c + 1 < width; ++c) {
      running += value(cells[c]);
      row[c + 1] = above[c + 1] + running;
    }
  }
}

std::int32_t find_root(std::vector<std::int32_t>& parent, std::int32_t i) {
  while (parent[static_cast<std::size_t>(i)] != i) {
    const auto up = static_cast<std::size_t>(parent[static_cast<std::size_t>(i)]);
    parent[static_cast<std::size_t>(i)] = parent[up];  // path halving
    i = parent[static_cast<std::size_t>(i)];
  }
  return i;
}

struct Component {
  CellBox box;
  std::uint8_t label = NO_LABEL;
  std::uint32_t weight = 0;  // the votes of its cells for its origin
};

// Clears the label of every cell with fewer than CORE_MIN_ALIKE alike around it.
void keep_cores(const VoteMap& map, RegionScratch& s) {
  const std::int32_t cols = map.columns;
  s.core.resize(s.label.size());
  for (std::int32_t r = 0; r < map.rows; ++r) {
    for (std::int32_t c = 0; c < cols; ++c) {
      const std::size_t i = static_cast<std::size_t>(r * cols + c);
      const std::uint8_t l = s.label[i];
      int alike = 0;
      for (std::int32_t nr = std::max(r - 1, 0); nr <= std::min(r + 1, map.rows - 1); ++nr) {
        for (std::int32_t nc = std::max(c - 1, 0); nc <= std::min(c + 1, cols - 1); ++nc) {
          alike += s.label[static_cast<std::size_t>(nr * cols + nc)] == l ? 1 : 0;
        }
      }
      s.core[i] = l != NO_LABEL && alike >= CORE_MIN_ALIKE ? l : NO_LABEL;
    }
  }
  s.label.swap(s.core);
}

// The components of the core cells of equal labels, neighbours (diagonals too) joined.
std::vector<Component> components(const VoteMap& map, RegionScratch& s) {
  keep_cores(map, s);
  const std::size_t cells = map.cells.size();
  s.parent.resize(cells);
  std::iota(s.parent.begin(), s.parent.end(), 0);
  const std::int32_t cols = map.columns;
  const auto index = [cols](std::int32_t c, std::int32_t r) { return r * cols + c; };
  for (std::int32_t r = 0; r < map.rows; ++r) {
    for (std::int32_t c = 0; c < cols; ++c) {
      const std::uint8_t l = s.label[static_cast<std::size_t>(index(c, r))];
      if (l == NO_LABEL) continue;
      // The later half of the neighbourhood: every pair is met once.
      for (std::int32_t dr = 0; dr <= 1; ++dr) {
        for (std::int32_t dc = -1; dc <= 1; ++dc) {
          if (dr == 0 && dc <= 0) continue;
          const std::int32_t nc = c + dc, nr = r + dr;
          if (nc < 0 || nc >= cols || nr >= map.rows) continue;
          if (s.label[static_cast<std::size_t>(index(nc, nr))] != l) continue;
          const std::int32_t a = find_root(s.parent, index(c, r));
          const std::int32_t b = find_root(s.parent, index(nc, nr));
          if (a != b) s.parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
        }
      }
    }
  }
  std::vector<Component> found;
  s.component.assign(cells, -1);  // a root's index in `found`
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(cells); ++i) {
    const auto ui = static_cast<std::size_t>(i);
    if (s.label[ui] == NO_LABEL) continue;
    const auto root = static_cast<std::size_t>(find_root(s.parent, i));
    const std::int32_t c = i % cols, r = i / cols;
    if (s.component[root] < 0) {
      s.component[root] = static_cast<std::int32_t>(found.size());
      found.push_back({{c, r, c + 1, r + 1}, s.label[ui], 0});
    }
    Component& comp = found[static_cast<std::size_t>(s.component[root])];
    comp.box.c0 = std::min(comp.box.c0, c);
    comp.box.c1 = std::max(comp.box.c1, c + 1);
    comp.box.r0 = std::min(comp.box.r0, r);
    comp.box.r1 = std::max(comp.box.r1, r + 1);
    comp.weight += map.cells[ui].origin_votes;
  }
  return found;
}

// Moves one side of the box in or out by a cell at a time, whichever lowers the number of
// false alarms most, until none does: the box ends at a rectangle that no single step
// improves. Returns its log10 NFA.
template <typename Nfa>
double refine_box(const VoteMap& map, Nfa nfa, CellBox& box) {
  double best = nfa(box);
  const std::int32_t max_steps = 2 * (map.columns + map.rows);
  for (std::int32_t step = 0; step < max_steps; ++step) {
    CellBox chosen = box;
    double chosen_nfa = best;
    for (int side = 0; side < 4; ++side) {
      for (const std::int32_t delta : {-1, 1}) {
        CellBox b = box;
        std::int32_t& edge = side == 0 ? b.c0 : side == 1 ? b.r0 : side == 2 ? b.c1 : b.r1;
        edge += delta;
        if (b.c0 < 0 || b.r0 < 0 || b.c1 > map.columns || b.r1 > map.rows || b.c0 >= b.c1 ||
            b.r0 >= b.r1) {
          continue;
        }
        const double v = nfa(b);
        if (v < chosen_nfa) {
          chosen_nfa = v;
          chosen = b;
        }
      }
    }
    if (chosen_nfa >= best) break;
    best = chosen_nfa;
    box = chosen;
  }
  return best;
}

// Moves each side of a found grid region out by one cell where the strip beyond it holds
// EDGE_MIN_SHARE of votes for the region's origin (summed in s.origin_votes) and the
// rectangle stays significant. Returns its log10 NFA.
template <typename Nfa>
double extend_edges(const VoteMap& map, Nfa nfa, const RegionScratch& s, CellBox& box,
                    double log10_nfa) {
  for (int side = 0; side < 4; ++side) {
    CellBox strip = box;
    CellBox grown = box;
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
    if (strip.c0 < 0 || strip.r0 < 0 || strip.c1 > map.columns || strip.r1 > map.rows) continue;
    const double covered = s.covered.total(strip);
    if (covered <= 0.0 || s.origin_votes.total(strip) < EDGE_MIN_SHARE * covered) continue;
    const double grown_nfa = nfa(grown);
    if (grown_nfa >= 0.0) continue;
    box = grown;
    log10_nfa = grown_nfa;
  }
  return log10_nfa;
}

GridRegion region_of(const VoteMap& map, const CellBox& box, double log10_nfa) {
  GridRegion region;
  const PixelArea& a = map.area;
  region.x = a.x + box.c0 * CELL_SIDE;
  region.y = a.y + box.r0 * CELL_SIDE;
  region.width = std::min(box.c1 * CELL_SIDE, a.width) + a.x - region.x;
  region.height = std::min(box.r1 * CELL_SIDE, a.height) + a.y - region.y;
  region.log10_nfa = log10_nfa;
  return region;
}

// A region found and the rectangle of cells it was found as.
struct Found {
  CellBox box;
  GridRegion region;
};

bool overlaps(const CellBox& a, const CellBox& b) {
  return a.c0 < b.c1 && b.c0 < a.c1 && a.r0 < b.r1 && b.r0 < a.r1;
}

// Keeps the most significant of overlapping regions; marks the cells of those kept.
void keep_disjoint(std::vector<Found>& found, std::vector<Found>& kept, const VoteMap& map,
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
        s.taken[static_cast<std::size_t>(r) * static_cast<std::size_t>(map.columns) +
                static_cast<std::size_t>(c)] = 1;
      }
    }
  }
}

// Regions voting for an origin other than the main grid's.
std::vector<Found> grid_candidates(const VoteMap& map, double tests, RegionScratch& s) {
  for (std::size_t i = 0; i < map.cells.size(); ++i) {
    const std::uint8_t v = cell_vote(map.cells[i]);
    s.label[i] = v < GRID_ORIGINS && v != map.main_origin ? v : NO_LABEL;
  }
  std::vector<Component> comps = components(map, s);
  std::stable_sort(comps.begin(), comps.end(),
                   [](const Component& a, const Component& b) { return a.label < b.label; });
  std::vector<Found> found;
  std::uint8_t summed = NO_LABEL;
  for (Component& comp : comps) {
    // Too few votes to be significant even had every trial of the component been a success.
    if (static_cast<double>(comp.weight) / PIXELS_PER_TRIAL * std::log10(1.0 / CHANCE) < tests)
      continue;
    const std::uint8_t o = comp.label;
    if (summed != o) {
      build_sums(
          map, [o](const VoteCell& c) -> std::uint32_t { return votes_for(c, o); }, s.origin_votes);
      summed = o;
    }
    const auto nfa = [&](const CellBox& b) {
      const double n = s.voting.total(b) / PIXELS_PER_TRIAL;
      const double k = s.origin_votes.total(b) / PIXELS_PER_TRIAL;
      return tests + log10_binomial_tail(n, k, CHANCE);
    };
    double log10_nfa = refine_box(map, nfa, comp.box);
    if (log10_nfa >= 0.0) continue;
    log10_nfa = extend_edges(map, nfa, s, comp.box, log10_nfa);
    GridRegion region = region_of(map, comp.box, log10_nfa);
    region.has_grid = true;
    region.grid_x = o % 8;
    region.grid_y = o / 8;
    found.push_back({comp.box, region});
  }
  return found;
}

// Regions with far fewer votes for the main grid than the rest of the image has.
std::vector<Found> null_candidates(const VoteMap& map, double tests, RegionScratch& s) {
  const CellBox all{0, 0, map.columns, map.rows};
  const double all_voting = s.voting.total(all);
  const double all_main = s.main_votes.total(all);
  if (all_voting <= 0.0 || all_main <= 0.0) return {};
  const double share = all_main / all_voting;
  for (std::size_t i = 0; i < map.cells.size(); ++i) {
    const VoteCell& c = map.cells[i];
    const bool candidate = s.taken[i] == 0 && c.covered >= CELL_MIN_COVERED &&
                           c.voting >= NULL_CELL_MIN_VOTING &&
                           c.main_votes < NULL_CELL_SHARE * share * c.voting;
    s.label[i] = candidate ? NULL_LABEL : NO_LABEL;
  }
  std::vector<Found> found;
  for (Component& comp : components(map, s)) {
    const auto nfa = [&](const CellBox& b) {
      const double voting = s.voting.total(b);
      const double main = s.main_votes.total(b);
      if (voting >= all_voting) return 0.0;
      const double p = (all_main - main) / (all_voting - voting) * NULL_RATE_MARGIN;
      const double n = voting / PIXELS_PER_TRIAL;
      const double k = main / PIXELS_PER_TRIAL;
      if (p <= 0.0) return 0.0;
      // At most k successes of n is at least n - k failures, each of probability 1 - p.
      return tests + log10_binomial_tail(n, n - k, 1.0 - p);
    };
    const double log10_nfa = refine_box(map, nfa, comp.box);
    if (log10_nfa < 0.0) found.push_back({comp.box, region_of(map, comp.box, log10_nfa)});
  }
  return found;
}

}  // namespace

double log10_region_tests(const VoteMap& map) {
  const double cols = map.columns, rows = map.rows;
  return std::log10(HYPOTHESES) + std::log10(cols * (cols + 1.0) / 2.0) +
         std::log10(rows * (rows + 1.0) / 2.0);
}

std::vector<GridRegion> find_grid_regions(const VoteMap& map, RegionScratch& s) {
  if (map.cells.empty()) return {};
  const double tests = log10_region_tests(map);
  const auto covered = [](const VoteCell& c) -> std::uint32_t { return c.covered; };
  build_sums(map, covered, s.covered);
  s.label.resize(map.cells.size());
  s.taken.assign(map.cells.size(), 0);
  const auto voting = [](const VoteCell& c) -> std::uint32_t { return c.voting; };
  build_sums(map, voting, s.voting);
  std::vector<Found> kept;
  std::vector<Found> grids = grid_candidates(map, tests, s);
  keep_disjoint(grids, kept, map, s);
  if (map.main_origin != NO_VOTE) {
    const auto main = [](const VoteCell& c) -> std::uint32_t { return c.main_votes; };
    build_sums(map, main, s.main_votes);
    std::vector<Found> nulls = null_candidates(map, tests, s);
    keep_disjoint(nulls, kept, map, s);
  }
  std::vector<GridRegion> regions;
  for (const Found& f : kept) regions.push_back(f.region);
  std::stable_sort(regions.begin(), regions.end(), [](const GridRegion& a, const GridRegion& b) {
    return a.log10_nfa < b.log10_nfa;
  });
  return regions;
}

}  // namespace ombrel
