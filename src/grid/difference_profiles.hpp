// Squared neighbour differences of each YCbCr channel, summed down columns and along rows.
#pragma once

#include "ombrel/types.hpp"

namespace ombrel {

// Sizes the six profiles to W and H entries, clears them and sums them from `ycc` in one pass.
void accumulate_difference_profiles(const ImageView& ycc, DifferenceProfiles& profiles);

}  // namespace ombrel
