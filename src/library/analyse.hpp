// The analysis of one image, stage by stage, with the working tables it needs.
#pragma once

#include <cstdint>
#include <vector>

#include "colour/round_trip_map.hpp"
#include "grid/difference_profiles.hpp"
#include "grid/trimming.hpp"
#include "base/types.hpp"
#include "verdict/colour_census.hpp"

namespace ombrel {

// The tables one analysis writes, sized by the image it is given. A workspace serves any
// number of analyses in turn; each thread that analyses needs its own, while the ColourModel
// is shared read-only.
struct Workspace {
  DifferenceProfiles profiles;
  ProfilePass profile_pass;
  TrimSlots trim_slots;
  ColourCensus census;
  // Two YCbCr rows, the current one and the one above it (the straightforward build keeps
  // the whole YCbCr image here instead).
  std::vector<std::uint8_t> ycc;
};

// Runs every stage on the RGB image `rgb`.
Analysis analyse_image(const ImageView& rgb, const ColourModel& model, Workspace& workspace);

// The same, with the whole YCbCr image written to `ycc` first, laid out like `rgb`: the
// straightforward form, which the straightforward build runs on the second half of the
// file's buffer.
Analysis analyse_image(const ImageView& rgb, std::uint8_t* ycc, const ColourModel& model,
                       Workspace& workspace);

}  // namespace ombrel
