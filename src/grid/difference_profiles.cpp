// One pass over the YCbCr image: each pixel against its left and its upper neighbour.
#include "grid/difference_profiles.hpp"

#include <array>

namespace ombrel {

namespace {

// A difference of two bytes squared: at most 255^2, so a sum of 65535 terms stays below
// 2^32 and never wraps. The square also fits 16 bits, which lets vector code form it with one
// 16-bit multiplication.
inline std::uint32_t squared_step(std::uint8_t a, std::uint8_t b) {
  const int d = static_cast<int>(a) - static_cast<int>(b);
  return static_cast<std::uint16_t>(d * d);
}

// The row sums gather in 48 lanes, 16 whole pixels and three 16-byte vectors, so that the
// loop over a row needs no shuffle of the channels; lane j belongs to channel j mod 3. A lane
// holds at most 65535 / 16 + 1 terms, and the lanes of a channel add up to at most 65535 of
// them: no sum wraps.
constexpr std::size_t ROW_LANES = 48;

std::array<std::uint32_t, CHANNELS> row_sums(const std::uint8_t* row, const std::uint8_t* upper,
                                             std::size_t bytes) {
  std::array<std::uint32_t, ROW_LANES> lanes{};
  std::size_t i = 0;
  for (; i + ROW_LANES <= bytes; i += ROW_LANES) {
    for (std::size_t j = 0; j < ROW_LANES; ++j) lanes[j] += squared_step(row[i + j], upper[i + j]);
  }
  std::array<std::uint32_t, CHANNELS> sums{};
  for (std::size_t j = 0; j < ROW_LANES; ++j) sums[j % CHANNELS] += lanes[j];
  // i is a multiple of 48, so the channel of byte i + j is still j mod 3.
  for (std::size_t j = 0; i + j < bytes; ++j)
    sums[j % CHANNELS] += squared_step(row[i + j], upper[i + j]);
  return sums;
}

}  // namespace

void begin_profile_pass(ProfilePass& pass, DifferenceProfiles& profiles, std::int32_t width,
                        std::int32_t height) {
  pass.width = static_cast<std::size_t>(width > 0 ? width : 0);
  pass.height = static_cast<std::size_t>(height > 0 ? height : 0);
  pass.rows_added = 0;
  pass.column_sums.assign(CHANNELS * pass.width, 0);
  for (auto& p : profiles.column) p.assign(pass.width, 0);
  for (auto& p : profiles.row) p.assign(pass.height, 0);
}

void add_profile_row(ProfilePass& pass, DifferenceProfiles& profiles, const std::uint8_t* row,
                     const std::uint8_t* upper) {
  const std::size_t y = pass.rows_added++;
  const std::size_t bytes = CHANNELS * pass.width;
  if (upper != nullptr && y > 0) {
    const std::array<std::uint32_t, CHANNELS> sums = row_sums(row, upper, bytes);
    for (std::size_t c = 0; c < CHANNELS; ++c) profiles.row[c][y] = sums[c];
  }
  // Byte i and byte i - 3 are the same channel of neighbouring columns.
  std::uint32_t* column = pass.column_sums.data();
  for (std::size_t i = CHANNELS; i < bytes; ++i)
    column[i] += squared_step(row[i], row[i - CHANNELS]);
}

void end_profile_pass(ProfilePass& pass, DifferenceProfiles& profiles) {
  for (std::size_t x = 1; x < pass.width; ++x) {
    for (std::size_t c = 0; c < CHANNELS; ++c) {
      profiles.column[c][x] = pass.column_sums[CHANNELS * x + c];
    }
  }
}

void accumulate_difference_profiles(const ImageView& ycc, DifferenceProfiles& profiles,
                                    ProfilePass& pass) {
  begin_profile_pass(pass, profiles, ycc.width, ycc.height);
  if (pass.width == 0) return;
  const std::uint8_t* upper = nullptr;
  for (std::size_t y = 0; y < pass.height; ++y) {
    const std::uint8_t* row = ycc.pixels + y * ycc.stride;
    add_profile_row(pass, profiles, row, upper);
    upper = row;
  }
  end_profile_pass(pass, profiles);
}

void accumulate_difference_profiles(const ImageView& ycc, DifferenceProfiles& profiles) {
  ProfilePass pass;
  accumulate_difference_profiles(ycc, profiles, pass);
}

}  // namespace ombrel
