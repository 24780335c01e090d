// The fields of ombrel-scan's records, in the order the JSON objects and CSV columns have them.
#pragma once

#include <string>
#include <vector>

namespace ombrel::testing {

// The fields of an analysed file's record, in order: the JSON keys and the CSV columns.
inline const std::vector<std::string> ANALYSED_FIELDS = {"path",
                                                         "format",
                                                         "width",
                                                         "height",
                                                         "score",
                                                         "verdict",
                                                         "smoothing",
                                                         "shift_x",
                                                         "shift_y",
                                                         "grid_score",
                                                         "horizontal_ratio",
                                                         "vertical_ratio",
                                                         "colour_ratio",
                                                         "distinct_colours"};
// The fields a JPEG file's record adds after them, from the file's own coding; CSV has their
// columns (empty for other files) before `error`.
inline const std::vector<std::string> JPEG_FILE_FIELDS = {
    "jpeg_quality",     "jpeg_quality_equivalent", "jpeg_luma_steps",    "jpeg_chroma_steps",
    "jpeg_subsampling", "jpeg_progressive",        "jpeg_quality_source"};
// With --history, a JPEG file's record ends with its earlier grid; CSV has these columns
// (empty for other files) after the history's, before `error`.
inline const std::vector<std::string> EARLIER_GRID_FIELDS = {
    "jpeg_earlier_grid", "jpeg_earlier_grid_x", "jpeg_earlier_grid_y",
    "jpeg_earlier_grid_log10_nfa"};

}  // namespace ombrel::testing
