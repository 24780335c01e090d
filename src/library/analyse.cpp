// The run sequence of one analysis.
#include "library/analyse.hpp"

#include "colour/ycc.hpp"
#include "base/build_forms.hpp"
#include "grid/difference_profiles.hpp"
#include "grid/grid_evidence.hpp"
#include "grid/phase_histograms.hpp"
#include "verdict/score.hpp"

namespace ombrel {

namespace {

// Converts the image a row at a time into two alternating YCbCr rows, each of which feeds the
// profile pass while it is still in cache: the YCbCr image never exists whole, and the
// conversion writes 6 x W bytes instead of the image's size.
void accumulate_profiles_from_rgb(const ImageView& rgb, Workspace& workspace) {
  ProfilePass& pass = workspace.profile_pass;
  begin_profile_pass(pass, workspace.profiles, rgb.width, rgb.height);
  if (pass.width == 0 || pass.height == 0) return;
  const std::size_t row_bytes = CHANNELS * pass.width;
  workspace.ycc.resize(2 * row_bytes);
  std::uint8_t* const rows[2] = {workspace.ycc.data(), workspace.ycc.data() + row_bytes};
  const std::uint8_t* upper = nullptr;
  for (std::size_t y = 0; y < pass.height; ++y) {
    std::uint8_t* row = rows[y & 1];
    convert_row_to_ycc(PACKED_YCC_TABLES, rgb.pixels + y * rgb.stride, pass.width, row);
    add_profile_row(pass, workspace.profiles, row, upper);
    upper = row;
  }
  end_profile_pass(pass, workspace.profiles);
}

// The stages after the difference profiles.
Analysis analyse_profiles(const ImageView& rgb, const ColourModel& model, Workspace& workspace) {
  const PhaseHistograms histograms = fill_phase_histograms(workspace.profiles);
  trim_profiles(workspace.profiles, workspace.trim_slots);
  Analysis a;
  a.grid = compute_grid_evidence(workspace.profiles, histograms);
  const std::int32_t sx = a.grid.shift_x, sy = a.grid.shift_y;
  a.colour = STRAIGHTFORWARD_FORMS
                 ? take_colour_census_by_full_walk(rgb, sx, sy, model, workspace.census)
                 : take_colour_census(rgb, sx, sy, model, workspace.census);
  a.score = compute_score(a.grid.grid_score, a.colour);
  return a;
}

}  // namespace

Analysis analyse_image(const ImageView& rgb, std::uint8_t* ycc, const ColourModel& model,
                       Workspace& workspace) {
  convert_to_ycc(YCC_TABLES, rgb, ycc);
  const ImageView ycc_view{ycc, rgb.width, rgb.height, rgb.stride};
  accumulate_difference_profiles(ycc_view, workspace.profiles, workspace.profile_pass);
  return analyse_profiles(rgb, model, workspace);
}

Analysis analyse_image(const ImageView& rgb, const ColourModel& model, Workspace& workspace) {
  if constexpr (STRAIGHTFORWARD_FORMS) {
    workspace.ycc.resize(rgb.stride * static_cast<std::size_t>(rgb.height > 0 ? rgb.height : 0));
    return analyse_image(rgb, workspace.ycc.data(), model, workspace);
  }
  accumulate_profiles_from_rgb(rgb, workspace);
  return analyse_profiles(rgb, model, workspace);
}

}  // namespace ombrel
