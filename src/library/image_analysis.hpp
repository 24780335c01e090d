// The analysis of one image, stage by stage, with the working tables it needs.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/types.hpp"
#include "colour/round_trip_map.hpp"
#include "grid/difference_profiles.hpp"
#include "grid/trimming.hpp"
#include "library/parallel.hpp"
#include "library/rows.hpp"
#include "ombrel/failure.hpp"
#include "verdict/colour_census.hpp"
#include "verdict/streamed_census.hpp"

namespace ombrel {

// What one thread of an analysis writes: its band buffer, two planar YCbCr rows, the column
// sums of its share of the rows (the first thread sums straight into the profiles) and its
// census samples.
struct BandWorker {
  BandBuffer band;
  std::vector<std::uint8_t> ycc;
  std::array<std::vector<std::uint32_t>, CHANNELS> columns;
  ColourCensus census;
  StreamedCounts streamed;
  std::vector<std::uint32_t> candidate_counters;
  TrimSlots trim_slots;
};

// The tables one analysis writes, sized by the image it is given. A workspace serves any
// number of analyses in turn; each thread that analyses needs its own, while the ColourModel
// is shared read-only.
struct Workspace {
  DifferenceProfiles profiles;
  ProfilePass profile_pass;
  TrimSlots trim_slots;
  ColourCensus census;
  std::vector<SeenColours> seen;  // one, or one per thread of a census on a few threads
  FrequentGroups frequent;
  // The whole YCbCr image, for the straightforward form only.
  std::vector<std::uint8_t> ycc;
  std::vector<BandWorker> workers;  // one per thread of a streamed analysis
  ThreadTeam team;                  // the threads of a streamed analysis after the first
  std::uint64_t analyses = 0;       // begun with this workspace
};

// Runs every stage on the RGB image `rgb`, on the calling thread alone: the form for callers
// that run one analysis per thread of their own, such as ombrel-scan's workers. Throws
// std::bad_alloc when a working table cannot be allocated.
Analysis analyse_image(const ImageView& rgb, const ColourModel& model, Workspace& workspace);

// The same, with the whole YCbCr image written to `ycc` first, laid out like `rgb`: the
// straightforward form, which the straightforward build runs on the second half of the
// file's buffer.
Analysis analyse_image(const ImageView& rgb, std::uint8_t* ycc, const ColourModel& model,
                       Workspace& workspace);

// Runs every stage on the rows of `source`, a band at a time, in `threads` shares of rows
// (each on a thread of its own, reading its own bands); the sums are exact integers, so the
// analysis is the same for any number of threads. Fails with the failure of a read; throws
// std::bad_alloc when a working table cannot be allocated.
Failure analyse_rows(const RowSource& source, const ColourModel& model, Workspace& workspace,
                     std::size_t threads, Analysis& analysis);

// The threads worth starting for an image, at most `cap`: one below a few megapixels, where
// starting them costs more than they save.
std::size_t threads_for_image(std::int32_t width, std::int32_t height, std::size_t cap);

struct FileAnalysis {
  Failure failure = Failure::NONE;
  ImageGeometry geometry;
  Analysis analysis;
};

// The pixels of the open PPM file `fd`, whose header gave `geometry` (the size checks passed),
// analysed as analyse_image_file does once it has checked the header: read in bands on at most
// `threads` threads, then the file's size checked again, so that a file that delivers fewer
// bytes than its rows need, or is shorter after the last read than its pixels need (it shrank
// while it was read, and the passes may have seen different pixels), fails with
// Failure::READ_FAILED instead of yielding an analysis. Throws std::bad_alloc when a working
// table cannot be allocated.
Failure analyse_file_rows(int fd, const ImageGeometry& geometry, const ColourModel& model,
                          Workspace& workspace, std::size_t threads, Analysis& analysis);

// Opens the PPM file at `path`, checks it as the detector does (file, magic, header, the
// pixel bytes the header needs) and analyses its pixels as they are read, in bands, on at
// most `thread_cap` threads. A file that delivers fewer bytes than its size, or is shorter
// after the last read than its pixels need, fails with Failure::READ_FAILED; a working table
// that cannot be allocated with Failure::NO_MEMORY. Memory stays a few MiB and the census's
// samples, whatever the file's size.
FileAnalysis analyse_image_file(const char* path, const ColourModel& model, Workspace& workspace,
                                std::size_t thread_cap);

}  // namespace ombrel
