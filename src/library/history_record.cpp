// The compression history's record, enumerations and all, turned into the public one.
#include "library/history_record.hpp"

#include <tuple>

namespace ombrel {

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
  static_assert(std::tuple_size_v<QuantSteps> == std::tuple_size_v<decltype(r.luma_steps)>);
  r.luma_steps = h.luma_steps;
  r.blocks = h.blocks;
  r.subsampling = h.subsampling;
  r.chroma_steps = h.chroma_steps;
  r.chroma_blocks = h.chroma_blocks;
  return r;
}

}  // namespace ombrel
