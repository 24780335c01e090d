// A file over 2 GiB, most of it a sparse hole: 64-bit sizes and offsets from the header to the
// verdict, and every path of the analysis (streamed from the file, mapped into memory, on one
// thread and on several) against the straightforward one. Slow and memory-hungry (the
// straightforward analysis holds a YCbCr copy of the file's size), so CTest runs it only under
// -L large.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "analysis_reference.hpp"
#include "library/image_analysis.hpp"
#include "library/load.hpp"
#include "test_support.hpp"

namespace ombrel::testing {
namespace {

constexpr std::size_t WIDTH = 30000;
constexpr std::size_t HEIGHT = 24000;
constexpr std::size_t STRIPE_ROWS = 128;
constexpr std::size_t STRIPE_PHASE = 3;  // columns where a new stripe starts, modulo 8
constexpr std::size_t BLOCK = 8;

// One row of 8-pixel-wide vertical stripes, each of its own colour, the first edge at
// column STRIPE_PHASE.
std::string stripe_row() {
  std::string row;
  for (std::size_t x = 0; x < WIDTH; ++x) {
    const std::size_t k = (x + BLOCK - STRIPE_PHASE) / BLOCK;
    row.push_back(static_cast<char>((37 * k) % 256));
    row.push_back(static_cast<char>((101 + 53 * k) % 256));
    row.push_back(static_cast<char>((200 + 17 * k) % 256));
  }
  return row;
}

const std::string EXPECTED_LINE =
    " 8.000 ! YES, this looks like an Ombrel image, no smoothing, shifts: 3, 0.\n";

// Only the last rows hold pixels; above them the hole reads as black. Those rows start past
// 2^31 in the file and their YCbCr copy past 2^32 in a buffer, so the stripes' column phase
// reaches the verdict line as its first shift only if every offset on the way is 64-bit.
class LargeFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string header =
        "P6\n" + std::to_string(WIDTH) + " " + std::to_string(HEIGHT) + "\n255\n";
    pixel_offset_ = header.size();
    size_ = header.size() + 3 * WIDTH * HEIGHT;
    const std::string row = stripe_row();
    const std::size_t stripes_at = size_ - STRIPE_ROWS * row.size();
    ASSERT_GT(stripes_at, std::size_t{1} << 31);
    path_ = dir_->write("large.ppm", header);
    std::filesystem::resize_file(path_, size_);
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(stripes_at));
    for (std::size_t y = 0; y < STRIPE_ROWS; ++y) f << row;
    ASSERT_TRUE(f.good());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
  static std::string path_;
  static std::size_t size_;
  static std::size_t pixel_offset_;
};
TempDir* LargeFile::dir_ = nullptr;
std::string LargeFile::path_;
std::size_t LargeFile::size_ = 0;
std::size_t LargeFile::pixel_offset_ = 0;

TEST_F(LargeFile, AnImageOver2GiBGetsTheVerdictOfItsLastRowsOnAnyNumberOfThreads) {
  ASSERT_EQ(std::filesystem::file_size(path_), size_);
  for (const char* threads : {"1", "2", "8"}) {
    Limits limits{std::chrono::minutes(10)};
    limits.environment = {std::string("OMBREL_THREADS=") + threads};
    const ProcessResult r = run_guarded({OMBREL_DETECT_EXE, path_}, limits);
    EXPECT_EQ(r.out, EXPECTED_LINE) << threads << " threads";
    EXPECT_EQ(r.status, 0) << threads << " threads";
  }
}

TEST_F(LargeFile, StreamedMappedAndThreadedAnalysesEqualTheStraightforwardOne) {
  const FileDescriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(fd.fd, 0);
  void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const ImageView rgb{static_cast<const std::uint8_t*>(mapped) + pixel_offset_,
                      static_cast<std::int32_t>(WIDTH), static_cast<std::int32_t>(HEIGHT),
                      3 * WIDTH};
  ColourCensus census;
  const Analysis expected = straightforward_analysis(rgb, census).analysis;
  EXPECT_EQ(expected.grid.shift_x, 3);

  Workspace ws;
  expect_same_analysis(analyse_image(rgb, colour_model(), ws), expected, "mapped, 1 thread");
  ImageGeometry g;
  g.width = rgb.width;
  g.height = rgb.height;
  g.stride = rgb.stride;
  g.pixel_offset = pixel_offset_;
  for (const std::size_t threads : {1u, 4u}) {
    Analysis a;
    ASSERT_EQ(analyse_rows(rows_in_memory(rgb), colour_model(), ws, threads, a), Failure::NONE);
    expect_same_analysis(a, expected, "mapped, " + std::to_string(threads) + " threads");
    ASSERT_EQ(analyse_rows(rows_in_file(fd.fd, g), colour_model(), ws, threads, a), Failure::NONE);
    expect_same_analysis(a, expected, "streamed, " + std::to_string(threads) + " threads");
  }
  ::munmap(mapped, size_);
}

}  // namespace
}  // namespace ombrel::testing
