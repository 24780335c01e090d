// The analysis of one image, stage by stage, with the working tables it needs.
#pragma once

#include <cstdint>
#include <vector>

#include "colour/round_trip_map.hpp"
#include "grid/trimming.hpp"
#include "ombrel/types.hpp"
#include "verdict/colour_census.hpp"

namespace ombrel {

// The tables one analysis writes. A workspace serves any number of analyses in turn; each
// thread that analyses needs its own.
struct Workspace {
  DifferenceProfiles profiles;
  TrimSlots trim_slots;
  ColourCensus census;
  std::vector<std::uint8_t> ycc;  // YCbCr copy for callers that bring no room of their own
};

// Runs every stage on the RGB image `rgb`. `ycc` receives the YCbCr copy, laid out like `rgb`.
Analysis analyse_image(const ImageView& rgb, std::uint8_t* ycc, const ColourModel& model,
                       Workspace& workspace);

// The same, with the YCbCr copy kept in the workspace.
Analysis analyse_image(const ImageView& rgb, const ColourModel& model, Workspace& workspace);

}  // namespace ombrel
