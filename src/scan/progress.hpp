// The progress bar and the closing summary that a scan writes on standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

#include "ombrel/scan_engine.hpp"

namespace ombrel::scan {

using ProgressClock = std::chrono::steady_clock;

// A one-line bar, redrawn in place. `out` is null when no bar is shown.
struct ProgressMeter {
  std::FILE* out = nullptr;
  bool shares_screen = false;  // the records go to the same terminal
  std::size_t total = 0;
  ProgressClock::time_point start;
  ProgressClock::time_point last_draw;
  bool ever_drawn = false;
  bool visible = false;
};

// The bar is for a person watching a long scan: only on a terminal, only for more than one
// file. `records` is where the records go: when that is a terminal too, the bar steps aside
// for them.
ProgressMeter start_progress(std::FILE* err, std::FILE* records, bool wanted, std::size_t total);

// Redraws the bar with `done` files finished, at most ten times a second.
void update_progress(ProgressMeter& meter, std::size_t done);

// Takes the bar off its line before records are written to the same terminal.
void hide_progress(ProgressMeter& meter);

// Erases the bar for good, so that the summary starts on a clean line.
void finish_progress(ProgressMeter& meter);

// A terminal's width where it cannot be found.
inline constexpr std::size_t DEFAULT_COLUMNS = 80;

// "[#####-----]  120/500 files  45.3 files/s  0:08 left", shorter than `columns` so that it
// never wraps: the bar narrows first, then goes, then the time left and the rate.
std::string progress_line(std::size_t done, std::size_t total, double elapsed_seconds,
                          std::size_t columns = DEFAULT_COLUMNS);

struct ScanCounts {
  std::size_t yes = 0;
  std::size_t maybe = 0;
  std::size_t no = 0;
  std::size_t errors = 0;
  std::size_t skipped = 0;  // met in walks, not images: no record
};

void count_record(const ScanResult& result, ScanCounts& counts);

// "ombrel-scan: 500 files: 480 YES, 10 Maybe, 5 NO, 5 errors\n", and when a walk skipped files
// that are not images, "; 3 files skipped (not images)" before the line feed.
std::string summary_line(const ScanCounts& counts);

// "ombrel-scan: interrupted: 120 files: ...; 380 files not scanned\n", of `inputs` in all.
std::string interrupted_summary_line(const ScanCounts& counts, std::size_t inputs);

}  // namespace ombrel::scan
