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

#include "ombrel/failure.hpp"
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
  // analysed at once, each on a thread of its own; more for one file at a time.
  std::size_t image_threads = 1;
};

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
