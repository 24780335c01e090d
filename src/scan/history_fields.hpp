// The fields that --history adds to a scan record, in its JSON, CSV and text forms.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "history/history.hpp"

namespace ombrel::scan {

// In this order after the detector's fields (and a JPEG file's own), as JSON members.
inline constexpr std::array<const char*, 13> HISTORY_FIELDS = {"jpeg_grid",
                                                               "jpeg_grid_x",
                                                               "jpeg_grid_y",
                                                               "jpeg_grid_log10_nfa",
                                                               "jpeg_grid_test",
                                                               "jpeg_quality",
                                                               "jpeg_quality_equivalent",
                                                               "jpeg_quality_range",
                                                               "jpeg_quality_confident",
                                                               "jpeg_luma_steps",
                                                               "jpeg_chroma_steps",
                                                               "jpeg_subsampling",
                                                               "jpeg_blocks"};

// The CSV columns --history adds before `error`: the history's fields that a JPEG file's
// record does not have already.
inline constexpr std::array<const char*, 8> HISTORY_ONLY_COLUMNS = {"jpeg_grid",
                                                                    "jpeg_grid_x",
                                                                    "jpeg_grid_y",
                                                                    "jpeg_grid_log10_nfa",
                                                                    "jpeg_grid_test",
                                                                    "jpeg_quality_range",
                                                                    "jpeg_quality_confident",
                                                                    "jpeg_blocks"};

// A JPEG file's earlier grid, after the history's fields in JSON and in CSV (empty cells
// for other files).
inline constexpr std::array<const char*, 4> EARLIER_GRID_FIELDS = {
    "jpeg_earlier_grid", "jpeg_earlier_grid_x", "jpeg_earlier_grid_y",
    "jpeg_earlier_grid_log10_nfa"};

// Sets the history's members, null where the analysis has no value (no grid: no origin,
// test, steps, quality or equivalent quality; too small or flat to tell: no grid verdict or
// NFA either), and
// jpeg_quality_source "pixels". jpeg_subsampling and jpeg_chroma_steps are null unless the
// chroma of an RGB image with a grid tells its subsampling. A JPEG file's record keeps its
// own jpeg_quality, jpeg_luma_steps, jpeg_chroma_steps and jpeg_subsampling (source "file"):
// its range is that quality alone, confident when the tables are an IJG quality's.
void add_history_fields(const History& history, nlohmann::ordered_json& j);

// Sets a JPEG file's earlier grid: true or false, null when the image cannot tell; its origin
// only when found; its log10 NFA whenever the image can tell.
void add_earlier_grid_fields(const GridDecision& earlier, nlohmann::ordered_json& j);

// The text form: the history's members as name=value tokens separated by spaces, arrays
// as numbers separated by commas, members without a value left out (but jpeg_grid, which
// may be null), and without a grid only jpeg_grid and jpeg_grid_log10_nfa.
std::string history_text(const nlohmann::ordered_json& record);

}  // namespace ombrel::scan
