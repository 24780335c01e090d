// The command line of ombrel-scan.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ombrel/record_forms.hpp"
#include "ombrel/scan_inputs.hpp"

namespace ombrel::scan {

// Exit statuses: every file analysed; some file not; the command line refused; standard output
// could not be written; stopped by a signal (128 plus its number, as a shell reports a process
// the signal ended).
inline constexpr int EXIT_ALL_ANALYSED = 0;
inline constexpr int EXIT_SOME_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_WRITE_FAILED = 3;
inline constexpr int EXIT_SIGNAL_BASE = 128;

struct ScanOptions {
  std::vector<std::string> paths;
  std::string files_from;  // empty: none; "-": standard input
  bool null_separated = false;
  RecordFormat format = RecordFormat::TEXT;
  std::size_t jobs = 0;        // 0: one per core
  std::size_t max_memory = 0;  // bytes the workers may hold together
  WalkRules walk;
  bool quiet = false;
  bool history = false;    // the compression-history analysis too
  std::string map_dir;     // --map: where the grid maps go; empty: none
  std::string report_dir;  // --report: where the web report goes; empty: none
};

// Either options to run with, or the text to print and the status to end with (--help and
// --version on standard output with status 0, a usage error on standard error with status 2).
struct ParsedOptions {
  ScanOptions options;
  bool finished = false;
  int status = EXIT_ALL_ANALYSED;
  std::string out_text;
  std::string err_text;
};

ParsedOptions parse_scan_options(int argc, const char* const* argv);

}  // namespace ombrel::scan
