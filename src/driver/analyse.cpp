// The run sequence of one analysis.
#include "driver/analyse.hpp"

#include "colour/ycc.hpp"
#include "grid/difference_profiles.hpp"
#include "grid/grid_evidence.hpp"
#include "grid/phase_histograms.hpp"
#include "verdict/score.hpp"

namespace ombrel {

// ycc needs room for stride x height bytes, as its rows sit at the same offsets as in rgb.
Analysis analyse_image(const ImageView& rgb, std::uint8_t* ycc, const ColourModel& model,
                       Workspace& workspace) {
  convert_to_ycc(YCC_TABLES, rgb, ycc);
  const ImageView ycc_view{ycc, rgb.width, rgb.height, rgb.stride};
  accumulate_difference_profiles(ycc_view, workspace.profiles);
  // Taken before trim_profiles is handed the same profiles.
  const PhaseHistograms histograms = fill_phase_histograms(workspace.profiles);
  trim_profiles(workspace.profiles, workspace.trim_slots);
  Analysis a;
  a.grid = compute_grid_evidence(workspace.profiles, histograms);
  // Needs the grid shift found just above, and takes the RGB image, not the YCbCr copy.
  a.colour = take_colour_census(rgb, a.grid.shift_x, a.grid.shift_y, model, workspace.census);
  a.score = compute_score(a.grid.grid_score, a.colour);
  return a;
}

Analysis analyse_image(const ImageView& rgb, const ColourModel& model, Workspace& workspace) {
  // Must precede data(), since growing the vector can move its storage; a negative height gives
  // zero bytes.
  workspace.ycc.resize(rgb.stride * static_cast<std::size_t>(rgb.height > 0 ? rgb.height : 0));
  return analyse_image(rgb, workspace.ycc.data(), model, workspace);
}

}  // namespace ombrel
