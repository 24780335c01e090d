// The analysis of rows handed out in bands: from memory and from a file read with pread, on one
// thread and on several, against the straightforward analysis; the failures of a file that is
// shorter than its rows; the choice of threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analysis_reference.hpp"
#include "input/header_scan.hpp"
#include "library/image_analysis.hpp"
#include "library/load.hpp"
#include "library/parallel.hpp"
#include "test_images.hpp"
#include "test_support.hpp"

namespace ombrel::testing {
namespace {

// The image as a PPM file's bytes.
struct OpenFile {
  FileDescriptor fd;
  ImageGeometry geometry;
};

OpenFile open_ppm(const std::string& path) {
  OpenFile f;
  f.fd = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<std::uint8_t> start(HEADER_WINDOW);
  start.resize(static_cast<std::size_t>(::pread(f.fd.fd, start.data(), start.size(), 0)));
  f.geometry = scan_header(start, start.size()).geometry;
  return f;
}

// Sizes from empty to several bands: rows of 111 bytes (2361 to a band), rows of 12003 bytes
// (21 to a band, and runs of interior rows long enough to be read one by one), rows of 18003
// bytes (14 to a band, converted six at a time).
const std::vector<std::pair<std::int32_t, std::int32_t>> SIZES = {
    {0, 0}, {0, 9},  {9, 0},   {1, 1},   {7, 7},     {8, 8},     {9, 9},     {7, 1},
    {1, 8}, {9, 17}, {31, 33}, {77, 61}, {37, 9000}, {4001, 70}, {203, 117}, {6001, 23}};

TEST(BandedAnalysis, EveryPathEqualsTheStraightforwardAnalysis) {
  std::mt19937 rng(31);
  TempDir dir;
  ColourCensus reference_census;
  Workspace ws;  // reused by every path and size
  for (const auto& [w, h] : SIZES) {
    const RgbImage im = random_blocky_image(w, h, rng, static_cast<std::size_t>(w % 3));
    const ReferenceAnalysis expected = straightforward_analysis(im.view(), reference_census);
    const std::string size = std::to_string(w) + " x " + std::to_string(h);
    const std::string path = dir.write("image.ppm", ppm_of(im));

    expect_same_analysis(analyse_image(im.view(), colour_model(), ws), expected.analysis,
                         size + " in memory");
    EXPECT_EQ(ws.profiles.column, expected.profiles.column) << size;
    EXPECT_EQ(ws.profiles.row, expected.profiles.row) << size;
    const FileAnalysis file = analyse_image_file(path.c_str(), colour_model(), ws, 8);
    ASSERT_EQ(file.failure, Failure::NONE) << size;
    expect_same_analysis(file.analysis, expected.analysis, size + " from the file");

    const OpenFile f = open_ppm(path);
    for (const std::size_t threads : {2u, 3u, 5u, 16u}) {
      const std::string what = size + ", " + std::to_string(threads) + " threads";
      Analysis a;
      ASSERT_EQ(analyse_rows(rows_in_memory(im.view()), colour_model(), ws, threads, a),
                Failure::NONE);
      expect_same_analysis(a, expected.analysis, what + " in memory");
      ASSERT_EQ(analyse_rows(rows_in_file(f.fd.fd, f.geometry), colour_model(), ws, threads, a),
                Failure::NONE);
      expect_same_analysis(a, expected.analysis, what + " from the file");
    }
  }
}

TEST(BandedAnalysis, ABandLandsOnItsOffsetsPlaceInALineWithTheFilesBytes) {
  // Headers of every length from 11 to 74 bytes (comments pad them) and bands from rows at
  // every phase: each band starts where its file offset does within a 64-byte line, and holds
  // the file's bytes.
  std::mt19937 rng(43);
  TempDir dir;
  const RgbImage im = random_blocky_image(37, 29, rng);
  BandBuffer buffer;  // reused, as a worker's is
  for (std::size_t pad = 0; pad < 64; ++pad) {
    std::string bytes = ppm_of(im);
    if (pad > 0) bytes.insert(2, "\n#" + std::string(pad - 1, 'x'));
    const std::string path = dir.write("image.ppm", bytes);
    const OpenFile f = open_ppm(path);
    ASSERT_EQ(f.geometry.width, 37) << pad;
    const RowSource source = rows_in_file(f.fd.fd, f.geometry);
    for (const std::int32_t first : {0, 1, 5, 28}) {
      RowBand band;
      const std::int32_t count = std::min(4, 29 - first);
      ASSERT_EQ(read_rows(source, first, count, buffer, band), Failure::NONE);
      const std::uint64_t offset = f.geometry.pixel_offset + std::uint64_t{111} * first;
      EXPECT_EQ((reinterpret_cast<std::uintptr_t>(band.data) - offset) % COPY_ALIGNMENT, 0u)
          << pad << ", row " << first;
      EXPECT_EQ(std::memcmp(band.data, bytes.data() + offset, 111 * std::size_t(count)), 0)
          << pad << ", row " << first;
    }
  }
}

TEST(BandedAnalysis, RowsMissingFromTheFileGetTheReadFailure) {
  // The geometry of a file that has since lost rows: every pass that reaches them fails, on
  // any number of threads, and never yields an analysis from the rows that were there.
  std::mt19937 rng(37);
  TempDir dir;
  const RgbImage im = random_blocky_image(300, 200, rng);
  const std::string bytes = ppm_of(im);
  const std::string path = dir.write("image.ppm", bytes);
  const OpenFile f = open_ppm(path);
  Workspace ws;
  for (const std::int32_t lost : {1, 7, 100, 199}) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() - 600 * lost + 1)), 0);
    for (const std::size_t threads : {1u, 4u}) {
      Analysis a;
      EXPECT_EQ(analyse_rows(rows_in_file(f.fd.fd, f.geometry), colour_model(), ws, threads, a),
                Failure::READ_FAILED)
          << lost << " rows lost, " << threads << " threads";
    }
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size())), 0);
  }
}

TEST(BandedAnalysis, ThreadsAreForLargeImagesOnlyAndCapped) {
  EXPECT_EQ(threads_for_image(640, 480, 16), 1u);
  EXPECT_EQ(threads_for_image(0, 65535, 16), 1u);
  EXPECT_EQ(threads_for_image(6000, 4000, 1), 1u);
  EXPECT_GT(threads_for_image(6000, 4000, 16), 1u);
  EXPECT_LE(threads_for_image(6000, 4000, 3), 3u);
  EXPECT_LE(threads_for_image(65535, 65535, 1000), 1000u);
}

TEST(BandedAnalysis, ThreadCapComesFromTheEnvironmentValue) {
  const std::size_t cpus = available_cpus();
  EXPECT_GE(cpus, 1u);
  struct Case {
    const char* value;
    std::size_t cap;
  };
  const Case cases[] = {{"1", 1},   {"4", 4},    {"017", 17},  {"100000", 1024}, {nullptr, cpus},
                        {"", cpus}, {"0", cpus}, {"-2", cpus}, {"4x", cpus},     {" 4", cpus}};
  for (const Case& c : cases) {
    EXPECT_EQ(thread_cap(c.value), c.cap) << (c.value ? c.value : "(unset)");
  }
}

TEST(Parallel, ATeamRunsEveryTaskOnceInRunsOfAnySize) {
  // Runs of growing, shrinking and single tasks on the same threads, and a run that throws
  // between them: every task runs once per run, and the team goes on.
  ThreadTeam team;
  for (const std::size_t count : {3u, 9u, 1u, 5u, 9u, 12u, 2u}) {
    std::vector<std::atomic<int>> runs(count);
    team.run(count, [&](std::size_t k) { ++runs[k]; });
    for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(runs[k].load(), 1) << count << ": " << k;
    std::atomic<int> finished{0};
    EXPECT_THROW(team.run(count,
                          [&](std::size_t k) {
                            if (k + 1 == count) throw std::runtime_error("last task");
                            ++finished;
                          }),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), static_cast<int>(count) - 1);
  }
  ThreadTeam moved = std::move(team);
  // Every task of a run is on a thread of its own at the same time: each waits until all have
  // arrived (for ten seconds at the most, so that a fault fails instead of hanging).
  for (const std::size_t count : {15u, 4u, 20u}) {
    std::atomic<std::size_t> arrived{0};
    std::atomic<std::size_t> met{0};
    moved.run(count, [&](std::size_t) {
      ++arrived;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (arrived.load() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      if (arrived.load() == count) ++met;
    });
    EXPECT_EQ(met.load(), count);
  }
  std::atomic<int> total{0};
  moved.run(4, [&](std::size_t k) { total += static_cast<int>(k) + 1; });
  EXPECT_EQ(total.load(), 10);
}

}  // namespace
}  // namespace ombrel::testing
