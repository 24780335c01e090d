// The stages' results as the public records.
#include "library/public_records.hpp"

#include <tuple>

#include "history/ijg_quality.hpp"
#include "verdict/score.hpp"

namespace ombrel {

// Each function copies one stage's result into its public record, field by field, and none keeps
// state or depends on another. file_record_of in scan_record.cpp calls them for the parts a
// scanned file has. Some values are derived here instead of copied, such as the verdict, the
// kernel's name and a JPEG's equivalent quality. Where a stage reached no answer, the affected
// fields keep the record's defaults.
AnalysisRecord analysis_record_of(const Analysis& a, std::int32_t width, std::int32_t height,
                                  ImageFormat format) {
  AnalysisRecord r;
  r.format = format;
  r.width = width;
  r.height = height;
  r.score = a.score;
  r.verdict = verdict_of(a.score);
  r.smoothing = a.grid.smoothing;
  r.shift_x = a.grid.shift_x;
  r.shift_y = a.grid.shift_y;
  r.grid_score = a.grid.grid_score;
  r.horizontal_ratio = a.grid.horizontal_ratio;
  r.vertical_ratio = a.grid.vertical_ratio;
  r.colour_ratio = a.colour.colour_ratio;
  r.distinct_colours = a.colour.distinct_colours;
  return r;
}

ResamplingRecord resampling_record_of(const ResamplingResult& r) {
  ResamplingRecord out;
  // An unknown result returns the record untouched, so nothing in it looks measured.
  if (!r.known) return out;
  out.resampled = r.resampled;
  out.log10_nfa = r.log10_nfa;
  out.candidates = r.candidates;
  if (r.factor_known) {
    out.factor_x = r.factor_x;
    out.factor_y = r.factor_y;
    constexpr const char* KERNEL_NAMES[] = {"", "nearest", "linear", "cubic", "lanczos"};
    // The enum's value is the index, so the names must keep the enum's order: value 3 gives
    // "cubic". A new kernel needs its name here too.
    out.kernel = KERNEL_NAMES[static_cast<std::size_t>(r.kernel)];
  }
  return out;
}

HistoryRecord history_record_of(const History& h) {
  HistoryRecord r;
  r.jpeg_grid = h.grid;
  r.grid_x = h.grid_x;
  r.grid_y = h.grid_y;
  r.log10_nfa = h.log10_nfa;
  r.test = h.test;
  r.quality = h.quality.quality;
  r.quality_low = h.quality.low;
  r.quality_high = h.quality.high;
  r.quality_confident = h.quality.confident;
  // Changing the length of one step table alone stops the build here.
  static_assert(std::tuple_size_v<QuantSteps> == std::tuple_size_v<decltype(r.luma_steps)>);
  r.luma_steps = h.luma_steps;
  r.blocks = h.blocks;
  r.subsampling = h.subsampling;
  r.chroma_steps = h.chroma_steps;
  r.chroma_blocks = h.chroma_blocks;
  r.quality_equivalent = h.quality_equivalent;
  return r;
}

JpegFileRecord jpeg_file_record_of(const JpegCoding& coding, std::optional<int> quality) {
  JpegFileRecord r;
  r.quality = quality;
  // A known quality is its own equivalent; the luma table is consulted only without one.
  r.quality_equivalent = quality ? quality : ijg_quality_equivalent(coding.luma);
  r.luma_steps = coding.luma;
  r.chroma_steps = coding.chroma;
  r.has_chroma = coding.has_chroma;
  r.subsampling = coding.subsampling;
  r.progressive = coding.progressive;
  return r;
}

EarlierGridRecord earlier_grid_record_of(const GridDecision& e) {
  EarlierGridRecord r;
  // Undecidable leaves found and log10_nfa at their defaults, while the origin is copied either
  // way.
  if (e.decidable) r.found = e.found;
  r.grid_x = e.origin_x;
  r.grid_y = e.origin_y;
  if (e.decidable) r.log10_nfa = e.log10_nfa;
  return r;
}

AreaRecord area_record_of(const PixelArea& a) {
  return AreaRecord{a.x, a.y, a.width, a.height};
}

GridRegionRecord region_record_of(const GridRegion& g) {
  GridRegionRecord r;
  r.area = AreaRecord{g.x, g.y, g.width, g.height};
  r.has_grid = g.has_grid;
  r.grid_x = g.grid_x;
  r.grid_y = g.grid_y;
  r.log10_nfa = g.log10_nfa;
  return r;
}

}  // namespace ombrel
