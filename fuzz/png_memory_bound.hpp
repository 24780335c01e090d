// The most the scan of one PNG file may allocate, worked out from the file's bytes apart from
// the decoder: a fixed allowance, a small multiple of the file's size, and what the image it
// describes can really decode to. A header whose image data could not come out of the file's
// IDAT chunks (deflate inflates n bytes to at most 1032 n) can decode to nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/build_forms.hpp"
#include "library/file_scan.hpp"
#include "library/workspace_memory.hpp"

namespace ombrel::fuzzing {

// libpng's and zlib's structures, the census's group tables and the small buffers of a scan
// (and, in the straightforward forms that the benchmark measures against, the census's counter
// for every colour and the whole YCbCr image, 3 bytes a pixel).
inline constexpr std::size_t FIXED_BOUND =
    (std::size_t{3} << 20) + (STRAIGHTFORWARD_FORMS ? sizeof(std::uint32_t) << 24 : 0);
// The chunk buffers libpng may allocate are each at most the file's size.
inline constexpr std::size_t FILE_MULTIPLE = 2;
// A decodable image: 3 bytes of RGB and 2 of census a pixel, a row pointer and the profiles'
// words a row, and libpng's two rows of up to 16 bytes a pixel (before the conversion).
inline constexpr std::size_t BYTES_PER_PIXEL = STRAIGHTFORWARD_FORMS ? 5 + 3 : 5;
inline constexpr std::size_t BYTES_PER_ROW = 8 + 64;
inline constexpr std::size_t BYTES_PER_COLUMN = 2 * 16 + 64;

inline std::uint64_t be32(const std::uint8_t* p) {
  return std::uint64_t{p[0]} << 24 | std::uint64_t{p[1]} << 16 | std::uint64_t{p[2]} << 8 | p[3];
}

// The output the file can really decode to, in bytes of the bound; 0 when it cannot.
inline std::size_t decodable_bytes(std::span<const std::uint8_t> file) {
  if (file.size() < 33 || std::memcmp(file.data() + 12, "IHDR", 4) != 0) return 0;
  const std::uint64_t width = be32(file.data() + 16);
  const std::uint64_t height = be32(file.data() + 20);
  if (width == 0 || height == 0 || width > 65535 || height > 65535) return 0;
  const std::uint64_t depth = file[24];
  const std::uint64_t channels = file[25] == 2 ? 3 : file[25] == 4 ? 2 : file[25] == 6 ? 4 : 1;
  // The least image data any such image needs: the passes of an interlaced image together
  // hold at least the pixels' bits, and each row of the plain image a filter byte.
  const std::uint64_t least_data = height * ((width * channels * depth + 7) / 8);
  std::uint64_t idat = 0;
  for (std::size_t at = 8; file.size() - at >= 8;) {
    const std::uint64_t length = be32(file.data() + at);
    const std::uint64_t present = file.size() - at - 8;
    if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0)
      idat += length < present ? length : present;
    if (length + 4 > present) break;
    at += static_cast<std::size_t>(length + 12);
  }
  if (least_data > 1032 * idat) return 0;
  return static_cast<std::size_t>(BYTES_PER_PIXEL * width * height + BYTES_PER_ROW * height +
                                  BYTES_PER_COLUMN * width);
}

inline std::size_t scan_memory_bound(std::span<const std::uint8_t> file) {
  return FIXED_BOUND + FILE_MULTIPLE * file.size() + decodable_bytes(file);
}

// What the scan of one file held at most: the workspace's buffers, which only grow during a
// scan (so their size after it is their peak), and the most libpng held at once.
inline std::size_t scan_memory_used(const ScanWorkspace& workspace) {
  return workspace_bytes(workspace) + workspace.decoded.png.library_peak;
}

}  // namespace ombrel::fuzzing
