// The two passes of an analysis over the rows of one share of an image, band by band.
#pragma once

#include <array>
#include <cstdint>

#include "library/image_analysis.hpp"
#include "library/rows.hpp"

namespace ombrel {

// The first pass over rows [first, end): each row converted to planar YCbCr as its band
// arrives, its column steps added to `columns` (W entries per channel) and its row steps
// (against the row above, which a share after the first reads and converts once more) stored
// as entry y of the row profiles.
Failure accumulate_profile_share(const RowSource& source, std::int32_t first, std::int32_t end,
                                 BandWorker& worker,
                                 const std::array<std::uint32_t*, CHANNELS>& columns,
                                 DifferenceProfiles& profiles);

// The census's pass over rows [first, end), once the shifts are known: the block-interior rows
// read (a file's other rows only when the rows are so narrow that reading them costs less
// than a read per run of interior rows), and their samples counted into the worker's
// StreamedCounts (added to what they hold) and marked in `seen` (shared when other threads
// mark it too); their reachability by the round trip or from the map (count_samples).
Failure count_census_share(const RowSource& source, std::int32_t first, std::int32_t end,
                           std::int32_t shift_x, std::int32_t shift_y, const ColourModel& model,
                           bool by_round_trip, std::uint64_t* seen, bool shared,
                           BandWorker& worker);

// The same rows sampled once more, and the samples of the candidate groups added to
// `counters` (CENSUS_GROUP_SIZE per candidate).
Failure count_candidate_share(const RowSource& source, std::int32_t first, std::int32_t end,
                              std::int32_t shift_x, std::int32_t shift_y,
                              const FrequentGroups& frequent, std::uint32_t* counters,
                              BandWorker& worker);

}  // namespace ombrel
