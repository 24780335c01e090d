// Regions saved once in a picture saved twice: where a picture was saved twice on one grid
// (double_quantization.hpp), the blocks of a part pasted in before the second save, whose
// first save was on another grid or not at all, were quantized on this grid once only. Each
// block's values are weighed under the two laws of the whole picture (the single and the
// double quantization of each frequency whose earlier step shows), the blocks that favour
// the single law are grouped, and each group is tested a contrario against the share of such
// blocks in the picture, as the grid regions are.
#pragma once

#include <cstdint>
#include <vector>

#include "history/double_quantization.hpp"
#include "history/history.hpp"
#include "ombrel/image_view.hpp"
#include "regions/region_search.hpp"

namespace ombrel {

struct DoubleRegionScratch {
  std::vector<float> luma;
  std::vector<std::uint8_t> flags;
  std::vector<std::uint8_t> votes;  // per block of the history's area: BLOCK_* below
  std::vector<std::uint8_t> marked;
  std::vector<std::int32_t> stack;
};

// The regions of `image` (its history's area, on its grid) saved once where `found`, the
// picture's double compression, says the rest was saved twice; `estimate` is the estimate the
// finding was made with. Regions have no grid of their own (has_grid false), most
// significant first; none unless `found` is double.
std::vector<GridRegion> single_save_regions(const ImageView& image, const History& history,
                                            const DoubleCompression& found,
                                            const UnquantizedEstimate& estimate,
                                            DoubleRegionScratch& scratch);

}  // namespace ombrel
