// The compression history's record, enumerations and all, turned into the public one.
#include "library/history_record.hpp"

#include <tuple>

namespace ombrel {

// Copies a history field by field into the public record, passing its two enumerations through
// switches that pair enumerators by name, so the numeric values on either side may differ.
HistoryTest test_of(GridTest test) {
  switch (test) {
    case GridTest::ZEROS:
      return HistoryTest::ZEROS;
    case GridTest::INTEGERS:
      return HistoryTest::INTEGERS;
    // With no default case, a compiler can warn of an enumerator left out; a value outside the
    // enumeration also falls through to NONE.
    case GridTest::NONE:
      break;
  }
  return HistoryTest::NONE;
}

HistorySubsampling subsampling_of(Subsampling s) {
  switch (s) {
    case Subsampling::S444:
      return HistorySubsampling::S444;
    case Subsampling::S422:
      return HistorySubsampling::S422;
    case Subsampling::S420:
      return HistorySubsampling::S420;
    case Subsampling::S440:
      return HistorySubsampling::S440;
    case Subsampling::UNKNOWN:
      break;
  }
  return HistorySubsampling::UNKNOWN;
}

HistoryRecord history_record_of(const History& h) {
  HistoryRecord r;
  r.jpeg_grid = h.grid;
  r.grid_x = h.grid_x;
  r.grid_y = h.grid_y;
  r.log10_nfa = h.log10_nfa;
  r.test = test_of(h.test);
  r.quality = h.quality.quality;
  r.quality_low = h.quality.low;
  r.quality_high = h.quality.high;
  r.quality_confident = h.quality.confident;
  // The step tables must agree in length at compile time, so that each luma step keeps its index
  // in the copy.
  static_assert(std::tuple_size_v<QuantSteps> == std::tuple_size_v<decltype(r.luma_steps)>);
  r.luma_steps = h.luma_steps;
  r.blocks = h.blocks;
  r.subsampling = subsampling_of(h.subsampling);
  r.chroma_steps = h.chroma_steps;
  r.chroma_blocks = h.chroma_blocks;
  return r;
}

}  // namespace ombrel
