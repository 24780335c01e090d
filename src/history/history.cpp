// The sequence of the history analysis: exact luma, window counts, the two grid tests,
// the steps on the grid and their quality.
#include "history/history.hpp"

#include <algorithm>

#include "history/chroma_steps.hpp"
#include "history/exact_chroma.hpp"
#include "history/exact_luma.hpp"
#include "history/integer_grid_decision.hpp"

namespace ombrel {
namespace {

// Below this side no block and its neighbours fit: the image cannot tell.
constexpr std::int32_t MIN_SIDE = 16;

using Area = HistoryArea;

// The integer test needs the decoder's own luma: where a decoded JPEG's colours came from
// the integer conversion, every unclipped pixel is exact (in every RGB decode of the
// development set, at least 99.9 % of them), and most other pictures' colours are not
// (never-compressed renders had 0 to 50 % exact but for grey-toned ones). Below this share
// it runs in the stricter form below.
constexpr double MIN_EXACT_SHARE = 0.98;

bool mostly_exact(const std::uint8_t* flags, std::size_t stride, const Area& area) {
  std::int64_t unclipped = 0, inexact = 0;
  for (std::int32_t y = 0; y < area.height; ++y) {
    const std::uint8_t* row = flags + static_cast<std::size_t>(y) * stride;
    for (std::int32_t x = 0; x < area.width; ++x) {
      unclipped += (row[x] & PIXEL_CLIPPED) == 0;
      inexact += row[x] == PIXEL_INEXACT;
    }
  }
  return static_cast<double>(inexact) <= (1.0 - MIN_EXACT_SHARE) * static_cast<double>(unclipped);
}

// Where the luma is not the decoder's (a conversion that interpolates the chroma at more than
// 8 bits, as ffmpeg's swscale does for halved chroma, leaves the luma read back from RGB off
// by about 0.41 standard deviations), the integer test still finds the grids of decodes at
// settings 96 to 100 in part: their coefficients' nearness to integers survives that error.
// Its dependence factors were calibrated on exact luma, so there it runs in a central part of
// the area of at most INEXACT_MAX_SIDE (placed at multiples of 8, so the grid keeps its phase),
// which bounds its cost on large never-compressed pictures, and finds a grid only below
// INEXACT_MAX_LOG10_NFA. On the 1104 never-compressed pictures of bench/accuracy's calibration
// and calibration-hard splits the lowest log10 NFA it gave was -0.44 (tiled screens); the
// grids it found on the calibration split of bench/history-wild, all ffmpeg decodes at
// settings 96 to 100 or pictures saved twice, lay at -3.1 to -43 (doc/accuracy.md).
constexpr std::int32_t INEXACT_MAX_SIDE = 384;
constexpr double INEXACT_MAX_LOG10_NFA = -2.5;

GridDecision inexact_integer_test(std::size_t stride, const Area& area, HistoryWorkspace& ws) {
  const std::int32_t width = std::min(area.width, INEXACT_MAX_SIDE);
  const std::int32_t height = std::min(area.height, INEXACT_MAX_SIDE);
  const std::size_t at = static_cast<std::size_t>((area.height - height) / 2 / 8 * 8) * stride +
                         static_cast<std::size_t>((area.width - width) / 2 / 8 * 8);
  count_windows(ws.luma.data() + at, stride, width, height, ws.windows,
                WindowCountPlanes{nullptr, ws.near_integer.data() + at, stride});
  GridDecision integers = integer_grid_test(ws.near_integer.data() + at, ws.key.data() + at, stride,
                                            width, height, ws.luma.data() + at, &ws.pairs);
  integers.found = integers.found && integers.log10_nfa < INEXACT_MAX_LOG10_NFA;
  return integers;
}

// Whether every pixel of the area is grey (one channel, or R = G = B): stops at the first
// coloured pixel, so a colour picture costs next to nothing.
bool all_grey(const ImageView& image, const Area& area) {
  if (image.channels == 1) return true;
  for (std::int32_t y = 0; y < area.height; ++y) {
    const std::uint8_t* p = image.pixels + static_cast<std::size_t>(area.y0 + y) * image.stride +
                            static_cast<std::size_t>(area.x0) * 3;
    for (std::int32_t x = 0; x < area.width; ++x, p += 3) {
      if (p[0] != p[1] || p[1] != p[2]) return false;
    }
  }
  return true;
}

// Luma, flags and window keys of the area, into the workspace; returns the row stride and
// whether the near-integer counts were made too. With `near_integers` they are, in the same
// pass over the transforms, where the area is grey: grey luma is always exact, so the integer
// test runs on every grey picture the zero test finds nothing in, and one pass costs far less
// than two. A colour picture with exact luma is nearly always a decode whose grid the zero
// test finds: its counts are made only when needed.
struct PreparedArea {
  std::size_t stride = 0;
  bool near_integers = false;
};

// Without `with_flags` (the votes alone), no flags are written.
PreparedArea prepare_area(const ImageView& image, const Area& area, HistoryWorkspace& ws,
                          bool near_integers, bool with_flags = true) {
  const std::size_t stride = padded_stride(area.width);
  const std::size_t size = stride * static_cast<std::size_t>(area.height);
  ws.luma.resize(size);
  ws.flags.resize(size);
  ws.key.resize(size);
  ws.near_integer.resize(size);
  const ExactLumaTable& table = exact_luma_table();
  const auto channels = static_cast<std::size_t>(image.channels);
  for (std::int32_t y = 0; y < area.height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * stride;
    const std::uint8_t* pixels = image.pixels +
                                 static_cast<std::size_t>(area.y0 + y) * image.stride +
                                 static_cast<std::size_t>(area.x0) * channels;
    luma_row(table, pixels, image.channels, static_cast<std::size_t>(area.width),
             ws.luma.data() + row, with_flags ? ws.flags.data() + row : nullptr);
  }
  const bool both = near_integers && all_grey(image, area);
  count_windows(ws.luma.data(), stride, area.width, area.height, ws.windows,
                WindowCountPlanes{ws.key.data(), both ? ws.near_integer.data() : nullptr, stride});
  return PreparedArea{stride, both};
}

// The chroma is read in a central part of the area of at most this side, placed at multiples
// of 16 so that the grid and the cells of a halved plane keep their phase: a third of a
// 640 x 480 image tells the subsampling (its tests settle within a few rows) and gives
// hundreds of chroma blocks, at a third of the cost.
constexpr std::int32_t MAX_CHROMA_SIDE = 320;
constexpr std::int32_t CHROMA_PLACEMENT = 16;

// The chroma of an RGB area beside its luma and flags, its subsampling and chroma steps.
void add_chroma(const ImageView& image, const Area& area, std::size_t stride, HistoryWorkspace& ws,
                History& record) {
  const std::int32_t width = std::min(area.width, MAX_CHROMA_SIDE);
  const std::int32_t height = std::min(area.height, MAX_CHROMA_SIDE);
  const std::int32_t x0 = (area.width - width) / 2 / CHROMA_PLACEMENT * CHROMA_PLACEMENT;
  const std::int32_t y0 = (area.height - height) / 2 / CHROMA_PLACEMENT * CHROMA_PLACEMENT;
  const std::size_t size = stride * static_cast<std::size_t>(height);
  ws.cb.resize(size);
  ws.cr.resize(size);
  for (std::int32_t y = 0; y < height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * stride;
    const std::size_t luma_at =
        static_cast<std::size_t>(y0 + y) * stride + static_cast<std::size_t>(x0);
    const std::uint8_t* pixels = image.pixels +
                                 static_cast<std::size_t>(area.y0 + y0 + y) * image.stride +
                                 static_cast<std::size_t>(area.x0 + x0) * 3;
    chroma_row(pixels, ws.luma.data() + luma_at, ws.flags.data() + luma_at,
               static_cast<std::size_t>(width), ws.cb.data() + row, ws.cr.data() + row);
  }
  // The flags of the part, beside its chroma.
  ws.chroma.area_flags.resize(size);
  for (std::int32_t y = 0; y < height; ++y) {
    const std::size_t luma_at =
        static_cast<std::size_t>(y0 + y) * stride + static_cast<std::size_t>(x0);
    std::copy_n(ws.flags.data() + luma_at, width,
                ws.chroma.area_flags.data() + static_cast<std::size_t>(y) * stride);
  }
  const ChromaArea chroma{ws.cb.data(), ws.cr.data(), ws.chroma.area_flags.data(),
                          stride,       width,        height};
  const SubsamplingDecision s = subsampling_test(chroma, record.grid_x, record.grid_y);
  record.subsampling = s.subsampling;
  const ChromaStepEstimate steps =
      estimate_chroma_steps(chroma, s, record.grid_x, record.grid_y, ws.chroma, ws.steps);
  record.chroma_steps = steps.estimate.steps;
  record.chroma_blocks = steps.estimate.blocks;
}

}  // namespace

HistoryArea history_area(const ImageView& image) {
  HistoryArea a;
  a.width = std::min(image.width, MAX_AREA_SIDE);
  a.height = std::min(image.height, MAX_AREA_SIDE);
  a.x0 = (image.width - a.width) / 2 / 8 * 8;
  a.y0 = (image.height - a.height) / 2 / 8 * 8;
  return a;
}

History analyse_history(const ImageView& image, HistoryWorkspace& ws) {
  History record;
  const Area area = history_area(image);
  if (area.width < MIN_SIDE || area.height < MIN_SIDE) return record;
  const PreparedArea prepared = prepare_area(image, area, ws, true);
  const std::size_t stride = prepared.stride;
  ws.votes.resize(stride * static_cast<std::size_t>(area.height));
  pixel_votes(ws.key.data(), stride, area.width, area.height, ws.vote_scratch, ws.votes.data(),
              stride);
  const VoteTally tally = tally_votes(ws.votes.data(), stride, 0, 0, area.width, area.height);
  record.votes = tally;
  const GridDecision zeros = zero_grid_test(tally, area.width, area.height);
  GridDecision decision = zeros;
  record.test = zeros.found ? HistoryTest::ZEROS : HistoryTest::NONE;
  if (!zeros.found) {
    GridDecision integers;  // not decidable unless the luma can carry integer coefficients
    if (prepared.near_integers || mostly_exact(ws.flags.data(), stride, area)) {
      if (!prepared.near_integers) {
        count_windows(ws.luma.data(), stride, area.width, area.height, ws.windows,
                      WindowCountPlanes{nullptr, ws.near_integer.data(), stride});
      }
      integers = integer_grid_test(ws.near_integer.data(), ws.key.data(), stride, area.width,
                                   area.height, ws.luma.data(), &ws.pairs);
    } else {
      integers = inexact_integer_test(stride, area, ws);
    }
    if (integers.found) {
      decision = integers;
      record.test = HistoryTest::INTEGERS;
    } else if (!zeros.decidable && !integers.decidable) {
      return record;  // too small or too flat to tell
    } else {
      decision.found = false;
      decision.log10_nfa = std::min(zeros.decidable ? zeros.log10_nfa : integers.log10_nfa,
                                    integers.decidable ? integers.log10_nfa : zeros.log10_nfa);
    }
  }
  record.grid = decision.found;
  record.log10_nfa = decision.log10_nfa;
  if (!decision.found) return record;
  record.grid_x = decision.origin_x;
  record.grid_y = decision.origin_y;
  const AreaPlanes planes{ws.luma.data(), ws.flags.data(), ws.key.data(),
                          stride,         area.width,      area.height};
  const StepEstimate steps = estimate_steps(planes, decision.origin_x, decision.origin_y, ws.steps);
  record.blocks = steps.blocks;
  record.quality = estimate_ijg_quality(steps.fitted, steps.lenient);
  record.luma_steps = steps_the_fit_supports(steps.steps, record.quality,
                                             steps.selection == BlockSelection::ANY, &steps.tight);
  record.quality_equivalent =
      record.quality.quality ? record.quality.quality : ijg_quality_equivalent(record.luma_steps);
  // The steps above were chosen with the fit's own confidence; the confidence reported is the
  // one the tight steps weigh.
  record.quality = with_weighed_confidence(record.quality, steps.tight);
  if (image.channels == 3) {
    add_chroma(image, area, stride, ws, record);
    const std::optional<int> told =
        quality_the_chroma_tells(steps.fitted, record.quality, record.chroma_steps);
    if (told != record.quality.quality) {
      record.quality.quality = told;
      record.quality_equivalent = told;
    }
  }
  return record;
}

namespace {

// Per pixel of the area: the luma (4 bytes), four byte planes, the chroma and its flags, the
// coded chroma planes (two 16-bit planes and flags, at most the area's size), and the
// coefficients kept for the steps (at most 64 floats a block, 4 bytes a pixel, doubled for the
// vectors' growth).
constexpr std::size_t BYTES_PER_AREA_PIXEL = 4 + 4 + 3 + 5 + 8;
// Per column: the ring of eight transformed rows (8 x 8 floats), its ranges, the vote rings,
// the four rows of the coded chroma's horizontal pass.
constexpr std::size_t BYTES_PER_AREA_COLUMN = 256 + 32 + 4 + 48 + 20;
// Per 64 pixels of the area: a record of the integer test's pair (8 bytes, doubled).
constexpr std::size_t BYTES_PER_AREA_BLOCK = 16;
// The step search's histogram and samples, the block list's growth.
constexpr std::size_t FIXED_HISTORY_BYTES = std::size_t{256} << 10;

template <typename Vector>
std::size_t bytes_of(const Vector& v) {
  return v.capacity() * sizeof(typename Vector::value_type);
}

}  // namespace

std::size_t history_bytes_needed(std::uint64_t width, std::uint64_t height) {
  const auto w = static_cast<std::int32_t>(std::min<std::uint64_t>(width, MAX_AREA_SIDE));
  const auto h = static_cast<std::uint64_t>(std::min<std::uint64_t>(height, MAX_AREA_SIDE));
  const std::size_t stride = padded_stride(w);
  return BYTES_PER_AREA_PIXEL * stride * h + BYTES_PER_AREA_BLOCK * (stride * h / 64) +
         BYTES_PER_AREA_COLUMN * stride + FIXED_HISTORY_BYTES;
}

std::size_t history_workspace_bytes(const HistoryWorkspace& ws) {
  std::size_t bytes = bytes_of(ws.luma) + bytes_of(ws.flags) + bytes_of(ws.key) +
                      bytes_of(ws.near_integer) + bytes_of(ws.votes) + bytes_of(ws.pairs) +
                      bytes_of(ws.cb) + bytes_of(ws.cr);
  const ChromaScratch& c = ws.chroma;
  bytes += bytes_of(c.cb) + bytes_of(c.cr) + bytes_of(c.flags) + bytes_of(c.row_cb) +
           bytes_of(c.row_cr) + bytes_of(c.row_flags) + bytes_of(c.area_flags);
  bytes += bytes_of(ws.windows.rows);
  const VoteScratch& v = ws.vote_scratch;
  bytes += bytes_of(v.codes) + bytes_of(v.best_step) + bytes_of(v.second_step) +
           bytes_of(v.ring_best) + bytes_of(v.ring_second) + bytes_of(v.vote_row);
  for (const auto& values : ws.steps.values) bytes += bytes_of(values);
  const StepSearchScratch& s = ws.steps.search;
  bytes += bytes_of(ws.steps.blocks) + bytes_of(s.histogram) + bytes_of(s.values) +
           bytes_of(s.weights) + bytes_of(s.cumulative) + bytes_of(s.sample) +
           bytes_of(s.coarse_sample) + bytes_of(s.unit_weights);
  return bytes;
}

void history_votes(const ImageView& image, std::int32_t x0, std::int32_t y0, std::int32_t width,
                   std::int32_t height, HistoryWorkspace& ws, std::uint8_t* votes,
                   std::size_t votes_stride) {
  const Area area{x0, y0, width, height};
  if (width < MIN_SIDE || height < MIN_SIDE) {
    for (std::int32_t y = 0; y < height; ++y) {
      std::fill_n(votes + static_cast<std::size_t>(y) * votes_stride, width, UNCOVERED);
    }
    return;
  }
  const std::size_t stride = prepare_area(image, area, ws, false, false).stride;
  pixel_votes(ws.key.data(), stride, width, height, ws.vote_scratch, votes, votes_stride);
}

}  // namespace ombrel
