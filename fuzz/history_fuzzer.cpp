// Fuzz target: the history analysis of arbitrary pixels. The first two bytes give the width
// (1 to 256) and whether the pixels are grey; the rest are the pixels, as many whole rows as
// there are bytes for. The record must hold what its fields promise.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz_target.hpp"
#include "history/history.hpp"
#include "pixel_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ombrel::fuzzing::require;
  // One workspace for every input, as a worker reuses its own from file to file.
  static ombrel::HistoryWorkspace workspace;
  const std::optional<ombrel::ImageView> pixels = ombrel::fuzzing::pixels_of(data, size);
  if (!pixels) return 0;
  const ombrel::ImageView& view = *pixels;
  const std::int32_t channels = view.channels;
  const ombrel::History r = ombrel::analyse_history(view, workspace);
  const bool found = r.grid.value_or(false);
  require(r.grid.has_value() == r.log10_nfa.has_value(), "an NFA exactly with a verdict");
  require(!r.log10_nfa || !std::isnan(*r.log10_nfa), "the NFA is a number");
  require(r.grid_x >= 0 && r.grid_x < 8 && r.grid_y >= 0 && r.grid_y < 8, "origin in 0..7");
  require(found == (r.test != ombrel::HistoryTest::NONE), "a test exactly with a grid");
  require(found || r.blocks == 0, "no blocks without a grid");
  const bool chroma = r.subsampling != ombrel::Subsampling::UNKNOWN;
  require(!chroma || (found && channels == 3), "a subsampling only with a grid in colour");
  bool any_step = false;
  for (const std::uint16_t step : r.chroma_steps) any_step |= step != 0;
  require(chroma || (!any_step && r.chroma_blocks == 0), "no chroma steps without a subsampling");
  if (r.quality.quality) {
    const int q = *r.quality.quality;
    require(q >= 1 && q <= 100 && r.quality.low <= q && q <= r.quality.high, "quality in range");
  }
  return 0;
}
