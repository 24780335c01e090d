// Telling HEIF and AVIF files by their file type box, with or without libheif.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "input/heif_input.hpp"

namespace ombrel {

namespace {

// The file type box: its size, "ftyp", the major brand, the minor version, compatible brands.
constexpr std::size_t FTYP_BYTES = 12;
constexpr std::size_t COMPATIBLE_BRANDS_AT = 16;
constexpr std::string_view HEIF_BRANDS[] = {"heic", "heix", "heim", "heis",
                                            "hevc", "hevx", "mif1", "msf1"};
constexpr std::string_view AVIF_BRANDS[] = {"avif", "avis"};
constexpr std::string_view GENERAL_BRANDS[] = {"mif1", "msf1"};

bool brand_in(std::span<const std::uint8_t> file, std::span<const std::string_view> brands) {
  for (const std::string_view b : brands) {
    if (std::memcmp(file.data() + 8, b.data(), 4) == 0) return true;
  }
  return false;
}

}  // namespace

HeifKind heif_kind(std::span<const std::uint8_t> file) {
  if (file.size() < FTYP_BYTES || std::memcmp(file.data() + 4, "ftyp", 4) != 0) {
    return HeifKind::NONE;
  }
  if (brand_in(file, AVIF_BRANDS)) return HeifKind::AVIF;
  if (!brand_in(file, HEIF_BRANDS)) return HeifKind::NONE;
  // The general brands say nothing of the coding: the compatible brands, after the minor
  // version, within the box's stated size, may say AVIF.
  if (brand_in(file, GENERAL_BRANDS)) {
    const std::size_t box =
        std::min<std::size_t>(file.size(), std::size_t{file[0]} << 24 | std::size_t{file[1]} << 16 |
                                               std::size_t{file[2]} << 8 | file[3]);
    for (std::size_t at = COMPATIBLE_BRANDS_AT; at + 4 <= box; at += 4) {
      if (std::memcmp(file.data() + at, "avif", 4) == 0) return HeifKind::AVIF;
    }
  }
  return HeifKind::HEIF;
}

}  // namespace ombrel
