// Candidate components by union-find over the core cells of each label.
#include "regions/cell_candidates.hpp"

#include <algorithm>
#include <numeric>

namespace ombrel {

// Each table entry (c, r) holds the sum of the cells left of column c and above row r, so the
// box's exclusive ends c1 and r1 index it directly. For columns 2..4 and rows 1..2 the box is {2,
// 1, 5, 3}, and the corners read are (5, 3), (2, 3), (5, 1) and (2, 1). Nothing is checked here:
// the box must lie within the map.
std::uint32_t CellSums::total(const CellBox& b) const {
  const auto at = [this](std::int32_t c, std::int32_t r) {
    return sums[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns + 1) +
                static_cast<std::size_t>(c)];
  };
  // Unsigned wrap-around cancels exactly: the true total fits.
  return at(b.c1, b.r1) - at(b.c0, b.r1) - at(b.c1, b.r0) + at(b.c0, b.r0);
}

// An empty or inverted box fails as well as one that sticks out, which stops refine_box from
// moving a side onto or past the opposite one.
bool inside_map(const VoteMap& map, const CellBox& b) {
  return b.c0 >= 0 && b.r0 >= 0 && b.c1 <= map.columns && b.r1 <= map.rows && b.c0 < b.c1 &&
         b.r0 < b.r1;
}

namespace {

std::int32_t find_root(std::vector<std::int32_t>& parent, std::int32_t i) {
  while (parent[static_cast<std::size_t>(i)] != i) {
    const auto up = static_cast<std::size_t>(parent[static_cast<std::size_t>(i)]);
    // With the chain 5 -> 3 -> 1 -> 0, a search from 5 points 5 at 1 and goes on from 1, so later
    // searches from 5 are shorter.
    parent[static_cast<std::size_t>(i)] = parent[up];  // path halving
    i = parent[static_cast<std::size_t>(i)];
  }
  return i;
}

// Clears the label of every cell with fewer than CORE_MIN_ALIKE alike around it.
void keep_cores(const VoteMap& map, CandidateScratch& s) {
  const std::int32_t cols = map.columns;
  s.core.resize(s.label.size());
  for (std::int32_t r = 0; r < map.rows; ++r) {
    // The window is clipped at the map's edge: a corner cell sees only four cells, itself
    // included, so all four must be alike to reach CORE_MIN_ALIKE.
    const std::int32_t r0 = std::max(r - 1, 0), r1 = std::min(r + 1, map.rows - 1);
    for (std::int32_t c = 0; c < cols; ++c) {
      const auto i = static_cast<std::size_t>(r * cols + c);
      const std::uint8_t l = s.label[i];
      if (l == NO_LABEL) {
        s.core[i] = NO_LABEL;
        continue;
      }
      const std::int32_t c0 = std::max(c - 1, 0), c1 = std::min(c + 1, cols - 1);
      int alike = 0;
      for (std::int32_t nr = r0; nr <= r1; ++nr) {
        const std::uint8_t* row = s.label.data() + static_cast<std::size_t>(nr * cols);
        for (std::int32_t nc = c0; nc <= c1; ++nc) alike += row[nc] == l ? 1 : 0;
      }
      // The result goes to a second buffer because the cells still to come must count the labels
      // as they were given, not as already thinned.
      s.core[i] = alike >= CORE_MIN_ALIKE ? l : NO_LABEL;
    }
  }
  // From here s.label holds only the cores; the caller's labels are left in s.core.
  s.label.swap(s.core);
}

}  // namespace

std::vector<Candidate> candidate_components(const VoteMap& map, CandidateScratch& s) {
  keep_cores(map, s);
  const std::size_t cells = map.cells.size();
  s.parent.resize(cells);
  std::iota(s.parent.begin(), s.parent.end(), 0);
  const std::int32_t cols = map.columns;
  for (std::int32_t r = 0; r < map.rows; ++r) {
    for (std::int32_t c = 0; c < cols; ++c) {
      const std::int32_t i = r * cols + c;
      const std::uint8_t l = s.label[static_cast<std::size_t>(i)];
      if (l == NO_LABEL) continue;
      // The later half of the neighbourhood: every pair is met once.
      for (const auto& [dc, dr] :
           {std::pair{1, 0}, std::pair{-1, 1}, std::pair{0, 1}, std::pair{1, 1}}) {
        const std::int32_t nc = c + dc, nr = r + dr;
        if (nc < 0 || nc >= cols || nr >= map.rows) continue;
        const std::int32_t j = nr * cols + nc;
        if (s.label[static_cast<std::size_t>(j)] != l) continue;
        const std::int32_t a = find_root(s.parent, i), b = find_root(s.parent, j);
        // The lower index becomes the root, so no parent has a higher index than its child and the
        // chains cannot form a loop.
        if (a != b) s.parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
      }
    }
  }
  std::vector<Candidate> found;
  s.component.assign(cells, -1);
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(cells); ++i) {
    const auto ui = static_cast<std::size_t>(i);
    if (s.label[ui] == NO_LABEL) continue;
    const auto root = static_cast<std::size_t>(find_root(s.parent, i));
    const std::int32_t c = i % cols, r = i / cols;
    if (s.component[root] < 0) {
      s.component[root] = static_cast<std::int32_t>(found.size());
      // The weight starts at 0 because the code below adds this first cell too, like those that
      // follow.
      found.push_back({{c, r, c + 1, r + 1}, s.label[ui], 0});
    }
    Candidate& k = found[static_cast<std::size_t>(s.component[root])];
    k.box = {std::min(k.box.c0, c), std::min(k.box.r0, r), std::max(k.box.c1, c + 1),
             std::max(k.box.r1, r + 1)};
    k.weight += map.cells[ui].origin_votes;
  }
  return found;
}

}  // namespace ombrel
