// A file over 2 GiB, most of it a sparse hole: 64-bit sizes and offsets from the load to the
// verdict. Slow and memory-hungry (twice the file's size), so CTest runs it only under -L large.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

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

// Only the last rows hold pixels; above them the hole reads as black. Those rows start past
// 2^31 in the file and their YCbCr copy past 2^32 in the buffer, so the stripes' column phase
// reaches the verdict line as its first shift only if every offset on the way is 64-bit.
TEST(LargeFile, AnImageOver2GiBGetsTheVerdictOfItsLastRows) {
  const std::string header =
      "P6\n" + std::to_string(WIDTH) + " " + std::to_string(HEIGHT) + "\n255\n";
  const std::size_t size = header.size() + 3 * WIDTH * HEIGHT;
  const std::string row = stripe_row();
  const std::size_t stripes_at = size - STRIPE_ROWS * row.size();
  ASSERT_GT(stripes_at, std::size_t{1} << 31);

  TempDir dir;
  const std::string path = dir.write("large.ppm", header);
  std::filesystem::resize_file(path, size);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(stripes_at));
    for (std::size_t y = 0; y < STRIPE_ROWS; ++y) f << row;
    ASSERT_TRUE(f.good());
  }
  ASSERT_EQ(std::filesystem::file_size(path), size);

  const ProcessResult r = run_guarded({OMBREL_DETECT_EXE, path}, {std::chrono::minutes(10)});
  EXPECT_EQ(r.out, " 8.000 ! YES, this looks like an Ombrel image, no smoothing, shifts: 3, 0.\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace ombrel::testing
