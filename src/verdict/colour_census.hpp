// How often block-interior colours lie in the round-trip colour set.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "colour/round_trip_map.hpp"
#include "ombrel/types.hpp"

namespace ombrel {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// One counter per colour index, all zero between censuses. The counters come from calloc so
// that only the pages of colours actually seen are ever touched; `seen` lists those colours,
// so that the removal and the clearing cost what the sample cost.
struct ColourCensus {
  std::unique_ptr<std::uint32_t[], FreeDeleter> counters;
  std::vector<std::uint32_t> seen;
};

// Samples the non-grey pixels at block phases 2..5 of both directions, counted from the
// shifts, removes the colours that make up 1/32 or more of the sample, and sets the share of
// the rest that is reachable against the share of all non-grey colours that is. Returns the
// neutral evidence when nothing remains. Leaves `census` all zero again. Throws std::bad_alloc
// when its counters cannot be allocated: a census of nothing would pass for a neutral image.
ColourEvidence take_colour_census(const ImageView& rgb, std::int32_t shift_x, std::int32_t shift_y,
                                  const ColourModel& model, ColourCensus& census);

}  // namespace ombrel
