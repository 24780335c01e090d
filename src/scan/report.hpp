// The static web report of a scan (--report DIR): index.html with its own style sheet and
// script, the records in a script file (a page opened from file:// cannot fetch a JSON file),
// a thumbnail of each image (JPEG) and, with --history, its grid map.
#pragma once

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ombrel/image_view.hpp"
#include "ombrel/scan_engine.hpp"
#include "scan/grid_maps.hpp"
#include "scan/thumbnail.hpp"

namespace ombrel::scan {

// The names the report writes in its directory. A previous report's files are recognised by
// the marker and these names, and only they are ever removed.
inline constexpr const char* REPORT_MARKER = ".ombrel-report";
inline constexpr const char* REPORT_THUMBS = "thumbs";
inline constexpr const char* REPORT_MAPS = "maps";

struct ReportOutput {
  int directory = -1;  // the report's directory, open, or -1 without --report
  int thumbs = -1;     // its thumbnail folder
  std::string directory_path;
  std::FILE* data = nullptr;  // the record file, written as records arrive
  int error = 0;              // errno of the first write to it that failed
  std::size_t records = 0;
  // Which rows of the field table each record has: one list per distinct set, which the
  // records name by number, so that every field shows its own row's description.
  std::map<std::vector<bool>, std::size_t> layout_ids;
  std::vector<std::vector<bool>> layouts;
  ReportOutput() = default;
  ReportOutput(const ReportOutput&) = delete;
  ReportOutput& operator=(const ReportOutput&) = delete;
  ~ReportOutput();
};

// Makes the directory ready: created when missing; an empty one is used; one holding a
// previous report (its marker a regular file that says so) has that report's files removed;
// anything else is refused, so a user's files are never touched. Every file is then created
// exclusively (never through a link or over a file). With `maps` the grid maps go into its
// maps folder. False, with the reason in `problem`, when the directory cannot be used.
bool open_report(const std::string& path, ReportOutput& out, MapOutput* maps, std::string& problem);

// The names of input `index`'s thumbnail (in thumbs/) and map (in maps/).
std::string thumbnail_name(std::size_t index);
std::string report_map_name(std::size_t index);

// Writes input `index`'s thumbnail; called by the workers. The reason it could not be
// written, or nothing.
std::string write_report_thumbnail(const ReportOutput& out, std::size_t index,
                                   const ImageView& image, Thumbnail& scratch);

// Adds the result of input `index` to the record file.
void add_report_record(ReportOutput& out, std::size_t index, const ScanResult& result);

// What the report says of the scan as a whole.
struct ReportSummary {
  std::size_t inputs = 0;    // inputs listed
  std::size_t scanned = 0;   // inputs scanned (skipped ones included)
  bool interrupted = false;  // stopped by a signal before the last input
  bool history = false;
};

// Closes the record file and writes the summary file, which holds the field table. The
// reason the report is incomplete, or nothing.
std::string finish_report(ReportOutput& out, const ReportSummary& summary);

}  // namespace ombrel::scan
