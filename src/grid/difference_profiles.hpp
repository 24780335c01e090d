// Squared neighbour differences of each YCbCr channel, summed down columns and along rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/types.hpp"

namespace ombrel {

// One pass that is handed the YCbCr image a row at a time, top to bottom, so that the image
// never needs to exist whole. The column sums are kept interleaved like the pixel bytes (entry
// 3x + c holds channel c of column x): both inner loops then run over plain byte offsets, which
// compilers turn into vector code. The row sums of a row are held in locals.
struct ProfilePass {
  std::vector<std::uint32_t> column_sums;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t rows_added = 0;
};

// Sizes the six profiles to W and H entries, clears them, and readies `pass` for H rows.
void begin_profile_pass(ProfilePass& pass, DifferenceProfiles& profiles, std::int32_t width,
                        std::int32_t height);

// Adds the next row (3 x W YCbCr bytes); `upper` is the row above it, or null for row 0.
void add_profile_row(ProfilePass& pass, DifferenceProfiles& profiles, const std::uint8_t* row,
                     const std::uint8_t* upper);

// Stores the column sums into the column profiles.
void end_profile_pass(ProfilePass& pass, DifferenceProfiles& profiles);

// The whole pass over a YCbCr image that is present whole: sizes the six profiles to W and H
// entries, clears them and sums them from `ycc`.
void accumulate_difference_profiles(const ImageView& ycc, DifferenceProfiles& profiles,
                                    ProfilePass& pass);
void accumulate_difference_profiles(const ImageView& ycc, DifferenceProfiles& profiles);

// The same steps on one plane of a planar YCbCr row (W bytes of one channel), in the vector
// instructions of this processor (difference_profiles_simd.cpp): adds the squared step from
// byte x - 1 to byte x to columns[x] for x = 1..W-1, and returns the sum of the squared steps
// from `upper` (the same plane of the row above) to this row, or 0 when `upper` is null.
std::uint32_t add_plane_steps(const std::uint8_t* plane, const std::uint8_t* upper,
                              std::size_t width, std::uint32_t* columns);

// The same for a block of `rows` rows of one plane, `stride` bytes apart: the column steps of
// all of them added to `columns` (each column sum read and written once per block, not once per
// row), and the steps of row r against the row above it (`upper` for row 0, null for none)
// stored in row_sums[r] (0 without a row above).
void add_plane_block_steps(const std::uint8_t* plane, std::size_t stride, std::size_t rows,
                           const std::uint8_t* upper, std::size_t width, std::uint32_t* columns,
                           std::uint32_t* row_sums);

}  // namespace ombrel
