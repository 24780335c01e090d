// The scanner's PPMs read in bands: the same records as the file scanned whole from memory, the
// detector's failure lines for files that are short or shrink while they are read, and a
// memory budget that holds a band, not the file (and nothing for a file that is no image).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/build_forms.hpp"
#include "base/failure_line.hpp"
#include "colour/round_trip_map.hpp"
#include "library/file_scan.hpp"
#include "library/memory_budget.hpp"
#include "library/ordered_scan.hpp"
#include "library/workspace_memory.hpp"
#include "test_images.hpp"
#include "test_support.hpp"

namespace ombrel::testing {
namespace {

// A sink that keeps every record's line and never stops the scan.
RecordSink collecting_lines(std::vector<std::string>& lines) {
  return RecordSink{[&lines](ScanRecord&& r) {
                      lines.push_back(record_line(r));
                      return true;
                    },
                    [](std::size_t) { return true; }};
}

ScanRecord scan_path(const std::string& path, ScanWorkspace& ws,
                     const ScanSettings& settings = {}) {
  WorkerMemory memory;
  return scan_file(ScanInput{path, {}}, colour_model(), ws, memory, settings);
}

// The record of the same bytes analysed whole in memory, the scanner's form before the bands.
ScanRecord scan_whole(const std::string& bytes, ScanWorkspace& ws) {
  ScanRecord r;
  scan_image_bytes(bytes_of(bytes), colour_model(), ws, r);
  return r;
}

void expect_same_record(const ScanRecord& a, const ScanRecord& b, const std::string& what) {
  EXPECT_EQ(record_line(a), record_line(b)) << what;
  EXPECT_EQ(a.error, b.error) << what;
  EXPECT_EQ(a.format, b.format) << what;
  EXPECT_EQ(a.width, b.width) << what;
  EXPECT_EQ(a.height, b.height) << what;
  EXPECT_EQ(a.analysis.score, b.analysis.score) << what;
  EXPECT_EQ(a.analysis.colour.distinct_colours, b.analysis.colour.distinct_colours) << what;
  EXPECT_EQ(a.analysis.grid.shift_x, b.analysis.grid.shift_x) << what;
  EXPECT_EQ(a.analysis.grid.shift_y, b.analysis.grid.shift_y) << what;
}

// Sizes read whole, in bands whose census reads every band again (rows of 2100 bytes), and in
// bands whose census reads only its runs of interior rows (rows of 12003 bytes); one workspace
// for all, as a worker keeps it from file to file, with and without the history (which reads
// the file whole and must agree on the verdict).
TEST(StreamedPpm, RecordsEqualThoseOfTheFileScannedWhole) {
  std::mt19937 rng(41);
  TempDir dir;
  ScanWorkspace streamed, whole, with_history;
  const ScanSettings history{.history = true};
  const std::pair<std::int32_t, std::int32_t> sizes[] = {
      {1, 1}, {0, 9}, {9, 0}, {17, 9}, {640, 480}, {700, 600}, {4001, 70}, {203, 117}};
  for (const auto& [w, h] : sizes) {
    const std::string what = std::to_string(w) + " x " + std::to_string(h);
    const std::string bytes = ppm_of(random_blocky_image(w, h, rng));
    const std::string path = dir.write("image.ppm", bytes);
    const ScanRecord expected = scan_whole(bytes, whole);
    const ScanRecord r = scan_path(path, streamed);
    EXPECT_TRUE(r.error.empty()) << what << ": " << r.error;
    expect_same_record(r, expected, what);
    const ScanRecord h_record = scan_path(path, with_history, history);
    EXPECT_EQ(record_line(h_record), record_line(expected)) << what;
    EXPECT_TRUE(h_record.history.has_value()) << what;
  }
}

// Files whose bytes end before their pixels do: the detector's lines, the same as the bytes
// scanned whole, with and without the history.
TEST(StreamedPpm, ShortFilesGetTheDetectorsLines) {
  std::mt19937 rng(43);
  TempDir dir;
  const std::string full = ppm_of(random_blocky_image(700, 600, rng));
  const std::size_t header = full.size() - 3 * 700 * 600;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"one byte short", full.substr(0, full.size() - 1)},
      {"half the pixels", full.substr(0, header + 3 * 700 * 300)},
      {"the header only", full.substr(0, header)},
      {"inside the header", full.substr(0, header - 2)},
      {"trailing bytes", full + "trailing"},
  };
  ScanWorkspace streamed, whole, with_history;
  const ScanSettings history{.history = true};
  for (const Case& c : cases) {
    const std::string path = dir.write("short.ppm", c.bytes);
    const ScanRecord expected = scan_whole(c.bytes, whole);
    expect_same_record(scan_path(path, streamed), expected, c.name);
    EXPECT_EQ(record_line(scan_path(path, with_history, history)), record_line(expected)) << c.name;
  }
  EXPECT_EQ(record_line(scan_whole(cases[0].bytes, whole)), failure_line(Failure::TRUNCATED));
}

// A file cut short while its bands are read, at moments spread over its scan: its full record
// (cut after the scan), the line of a file read short (cut while it was read, or before the
// size was checked again), or the truncation line (cut before it was opened); never a crash
// or a verdict from what was left. The cut takes the last two rows, which the census of this
// image (its grid starts at row 6) does not read again.
TEST(StreamedPpm, AFileCutWhileItIsReadGetsAFailureNotAVerdict) {
  std::mt19937 rng(47);
  TempDir dir;
  const std::string bytes = ppm_of(random_blocky_image(1500, 1000, rng));
  ScanWorkspace ws;
  const std::string path = dir.write("cut.ppm", bytes);
  const std::string expected = record_line(scan_path(path, ws));
  const auto cut_size = static_cast<off_t>(bytes.size() - 2 * 3 * 1500);
  const std::vector<std::string> allowed = {expected, failure_line(Failure::READ_FAILED),
                                            failure_line(Failure::TRUNCATED)};
  for (int round = 0; round < 24; ++round) {
    dir.write("cut.ppm", bytes);
    std::atomic<bool> started{false};
    std::thread cutter([&] {
      while (!started) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(250 * round));
      ASSERT_EQ(::truncate(path.c_str(), cut_size), 0);
    });
    started = true;
    const ScanRecord r = scan_path(path, ws);
    cutter.join();
    const std::string line = record_line(r);
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), line), allowed.end())
        << "round " << round << ": " << line;
  }
}

// A streamed PPM holds a band buffer and the analysis's tables, which grow with the pixels
// but stay below the file; with the history it is read whole, and the budget holds that.
TEST(StreamedPpm, TheBudgetHoldsABandNotTheFile) {
  std::mt19937 rng(53);
  TempDir dir;
  const std::string bytes = ppm_of(random_blocky_image(3000, 2000, rng));
  const std::vector<ScanInput> inputs = {{dir.write("large.ppm", bytes), {}}};
  for (const bool history : {false, true}) {
    MemoryBudget budget(std::size_t{1} << 40);
    std::vector<std::string> lines;
    const RecordSink sink = collecting_lines(lines);
    scan_records_in_order(inputs, 1, colour_model(), &budget, sink, ScanSettings{history});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("Can't"), std::string::npos) << lines[0];
    if (history) {
      EXPECT_GT(budget.peak(), bytes.size());
    } else {
      // The straightforward build's census holds a counter for every colour (64 MiB), more
      // than this file, so only the fast forms can show the band.
      if (!STRAIGHTFORWARD_FORMS) {
        EXPECT_LT(budget.peak(), bytes.size());
      }
      EXPECT_EQ(budget.peak(), memory_needed(bytes_of(bytes)));
    }
  }
}

// A file named on the command line that holds no image is told from its first bytes: its
// record, and not a byte of the budget held for reading the rest.
TEST(StreamedPpm, ANonImageIsToldFromItsFirstBytes) {
  TempDir dir;
  const std::vector<ScanInput> inputs = {
      {dir.write("video.ppm", std::string(std::size_t{3} << 20, 'x')), {}},
      {dir.write("short.ppm", "P3"), {}}};
  MemoryBudget budget(std::size_t{1} << 20);
  std::vector<std::string> lines;
  const RecordSink sink = collecting_lines(lines);
  scan_records_in_order(inputs, 1, colour_model(), &budget, sink);
  EXPECT_EQ(lines, std::vector<std::string>(2, "unsupported format"));
  EXPECT_EQ(budget.peak(), 0u);
}

}  // namespace
}  // namespace ombrel::testing
