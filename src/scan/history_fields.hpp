// The fields that --history adds to a scan record, in its JSON, CSV and text forms.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "history/history.hpp"

namespace ombrel::scan {

// In this order after the detector's fields, as JSON members and as CSV columns.
inline constexpr std::array<const char*, 10> HISTORY_COLUMNS = {
    "jpeg_grid",       "jpeg_grid_x",  "jpeg_grid_y",        "jpeg_grid_log10_nfa",
    "jpeg_grid_test",  "jpeg_quality", "jpeg_quality_range", "jpeg_quality_confident",
    "jpeg_luma_steps", "jpeg_blocks"};

// Sets the ten members: null where the analysis has no value (no grid: no origin, test,
// steps or quality; too small or flat to tell: no grid verdict or NFA either).
void add_history_fields(const HistoryRecord& history, nlohmann::ordered_json& j);

// A CSV cell for a history member: arrays as their numbers separated by spaces, null empty.
std::string history_csv_cell(const nlohmann::ordered_json& value);

// The text form, the same members as name=value tokens separated by spaces, with only the
// members that have a value: "jpeg_grid=true jpeg_grid_x=3 ... jpeg_blocks=700", or
// "jpeg_grid=false jpeg_grid_log10_nfa=1.3", or "jpeg_grid=null".
std::string history_text(const HistoryRecord& history);

}  // namespace ombrel::scan
