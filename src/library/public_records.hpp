// The internal results of the stages turned into the public records (ombrel/record.hpp): the
// one place where the analysis, the history, a JPEG file's coding, an earlier grid and the
// regions take the shape that every front end writes.
#pragma once

#include <optional>

#include "base/types.hpp"
#include "history/history.hpp"
#include "history/zero_grid_decision.hpp"
#include "input/jpeg_input.hpp"
#include "ombrel/record.hpp"
#include "regions/region_search.hpp"
#include "regions/vote_cells.hpp"
#include "resampling/resampling.hpp"

namespace ombrel {

AnalysisRecord analysis_record_of(const Analysis& analysis, std::int32_t width, std::int32_t height,
                                  ImageFormat format);
HistoryRecord history_record_of(const History& history);
ResamplingRecord resampling_record_of(const ResamplingResult& resampling);
JpegFileRecord jpeg_file_record_of(const JpegCoding& coding, std::optional<int> quality);
EarlierGridRecord earlier_grid_record_of(const GridDecision& earlier);
AreaRecord area_record_of(const PixelArea& area);
GridRegionRecord region_record_of(const GridRegion& region);

}  // namespace ombrel
