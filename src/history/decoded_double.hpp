// Whether a decoded picture (pixels only, no JPEG file) was saved twice on the grid its
// history found: the transform of its luma blocks on that grid, divided by the steps the
// history estimated, gives the quantized values of the last save to within the rounding of
// the decode, and the double-quantization test reads their histograms as it reads a file's.
#pragma once

#include <cstdint>
#include <vector>

#include "history/double_quantization.hpp"
#include "history/history.hpp"
#include "ombrel/image_view.hpp"

namespace ombrel {

// What decoded_double_quantization keeps between calls: one strip of 8 rows of luma and
// flags, the counts of the transform on the grid (kept as the estimate's), the histograms
// and the estimate off the grid. A JPEG file's test uses the last two.
struct DecodedDoubleScratch {
  std::vector<float> luma;
  std::vector<std::uint8_t> flags;
  UnquantizedEstimate on_grid;
  CoefficientHistograms histograms;
  UnquantizedEstimate estimate;
};

// The test on `image` (1 or 3 channels) in the history's own area, on the grid and with the
// luma steps of `history` (which must have found a grid; `found` stays empty otherwise).
DoubleCompression decoded_double_quantization(const ImageView& image, const History& history,
                                              DecodedDoubleScratch& scratch);

}  // namespace ombrel
