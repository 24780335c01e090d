// One image file's whole analysis, as ombrel-scan runs it on every file: its bytes decoded by
// the format their first bytes tell, the verdict's analysis, and with the history the
// compression history, the resampling, the regions whose history differs and a JPEG file's own
// findings; the grid map drawn from them. The result is the file record of ombrel/record.hpp,
// which ombrel/record_forms.hpp writes in ombrel-scan's forms.
//
//   ombrel::FileAnalyser analyser;  // one per thread, reused from file to file
//   const ombrel::FileRecord r = analyser.analyse_file("photo.png", {.history = true});
//   std::fputs(ombrel::jsonl_record(r).c_str(), stdout);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ombrel/failure.hpp"
#include "ombrel/image_view.hpp"
#include "ombrel/record.hpp"

namespace ombrel {

// Where the regions are searched: in the central area the history analysis reads (at most
// 1024 x 1024 pixels), or over the whole image, as a grid map shows them.
enum class RegionArea : std::uint8_t { HISTORY_AREA, WHOLE_IMAGE };

// What one file's analysis runs beyond the verdict's, one struct for every call.
struct FileSettings {
  // The compression history, the resampling and the regions; a JPEG file's earlier grid and
  // double compression.
  bool history = false;
  RegionArea regions = RegionArea::WHOLE_IMAGE;  // with the history
  // Set while a file is analysed: a JPEG decode in progress is abandoned (stopped()). None:
  // never.
  const std::atomic<bool>* stop = nullptr;
  // The most threads the analysis of one large image starts: 1 where several files are
  // analysed at once, each on a thread of its own; more for one file at a time; 0 as
  // ombrel-detect: the whole number in the environment variable OMBREL_THREADS, else the CPUs
  // this process may run on (looked up only for an image large enough to use them).
  std::size_t image_threads = 1;
};

// The vote map of an image: for each 8 x 8 cell of the whole image, row by row, the block grid
// origin its pixels vote for, and the regions whose history differs, as the grid map draws them.
struct VoteMapRecord {
  std::int32_t rows = 0;  // cells down and across: the image's sides divided by 8, rounded up
  std::int32_t columns = 0;
  // [cell]: the origin 8 y + x (0..63) the cell votes for, NO_CELL_VOTE when its pixels cannot
  // tell one, or UNCOVERED_CELL when it lies too near the image's edge to vote.
  std::vector<std::uint8_t> votes;
  std::vector<std::uint8_t> vote_counts;  // [cell]: the pixels that voted for that origin
  std::vector<std::uint8_t> voting;       // [cell]: the pixels that voted at all
  // [cell]: 0, or 1 + the index in `regions` of the region the cell belongs to.
  std::vector<std::uint16_t> region_cells;
  std::vector<GridRegionRecord> regions;  // most significant first
  // The image's own grid, as the history analysis finds it: the column and row where its
  // blocks start, modulo 8.
  bool has_grid = false;
  std::int32_t grid_x = 0;
  std::int32_t grid_y = 0;
};

inline constexpr std::uint8_t NO_CELL_VOTE = 254;
inline constexpr std::uint8_t UNCOVERED_CELL = 255;

// Analyses files one after another with the working tables of the last one kept, so that a
// run over many files allocates only when one is larger than every one before it. An analyser
// is used by one thread at a time; use one per thread.
class FileAnalyser {
 public:
  FileAnalyser() noexcept;  // allocates nothing until the first analysis
  ~FileAnalyser();
  FileAnalyser(FileAnalyser&& other) noexcept;
  FileAnalyser& operator=(FileAnalyser&& other) noexcept;
  FileAnalyser(const FileAnalyser&) = delete;
  FileAnalyser& operator=(const FileAnalyser&) = delete;

  // The file at `path`, of any format read_image_file takes, read whole into a buffer the
  // analyser keeps. Never throws: a file that cannot be read or decoded, or memory that cannot
  // be had, gives an error record (its failure and line) for the path.
  FileRecord analyse_file(const std::string& path, const FileSettings& settings = {});

  // The same for the bytes of a whole file held in memory, not copied (they must outlive the
  // next write_map). The record's path is `path`.
  FileRecord analyse_bytes(const std::uint8_t* data, std::size_t size,
                           const FileSettings& settings = {}, const std::string& path = {});

  // The samples analysed as a file's decoded pixels are, with the settings' history and
  // threads; grey samples are analysed as R = G = B. The record's path is empty and its format
  // NONE. Without the history the rows are converted a band at a time as the analysis reads
  // them (none is copied when they are 8-bit RGB, adjacent within a row): the memory stays a
  // few MiB whatever the image's size; the history needs the image whole, converted once into
  // a buffer the analyser keeps. BAD_VIEW for samples no image can have (negative sides,
  // channels other than 1 or 3, samples other than 1 or 2 bytes, no data for a non-empty
  // image), TOO_LARGE for a side above MAX_DIMENSION, NO_MEMORY when buffers cannot be had.
  FileRecord analyse_samples(const SampleView& image, const FileSettings& settings = {});

  // The vote map and the regions of the samples (their history's, over the whole image) into
  // `map`, whose storage is reused; the failures as analyse_samples's. The map's tiles beyond
  // the history's area are shared among `image_threads`, meant as FileSettings' (0: as
  // ombrel-detect's); the map is the same on any number. After it, write_map draws this map.
  Failure vote_map(const SampleView& image, VoteMapRecord& map, std::size_t image_threads = 1);

  // Whether the last analysis was abandoned at the settings' stop flag: its record holds only
  // its path.
  bool stopped() const noexcept;

  // The grid map of the last file analysed with the history and no failure, as an 8-bit
  // indexed-colour PNG: the image in dimmed grey, each 8 x 8 cell tinted by the grid it votes
  // for, the regions outlined, a legend. `out` is left open. MAP_NOT_WRITTEN when there is no
  // such file, when the stream fails, or when the library was built without libpng.
  Failure write_map(std::FILE* out) const;

 private:
  struct State;  // the working tables, the file buffer and what the last file left
  std::unique_ptr<State> state_;
};

}  // namespace ombrel
