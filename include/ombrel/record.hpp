// The records of the library, defined once: an image's analysis, its compression history, a
// JPEG file's own coding, the regions whose history differs, and the file record that holds
// them all, which ombrel-scan writes and the Python module hands out. Their words, one
// enumeration per concept, each with its one name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/failure.hpp"
#include "ombrel/verdict.hpp"

namespace ombrel {

// The file formats the readers tell apart by their first bytes: PPM is P6 (maxval 255 by the
// detector's rules, any other maxval by the format's), PGM is P5, PAM is P7.
enum class ImageFormat { NONE, PPM, PNG, JPEG, PGM, PAM, TIFF, WEBP, HEIF, AVIF };

// A chroma subsampling: as a JPEG file's headers state it (any value but UNKNOWN), or as a
// colour image's pixels show it (4:4:4, 4:2:2, 4:2:0, 4:4:0, or UNKNOWN when they cannot
// tell). 4:2:2 halves the chroma across, 4:2:0 both ways, 4:4:0 down, 4:1:1 quarters it
// across; GREY is a file of one component, OTHER any other sampling.
enum class Subsampling : std::uint8_t { UNKNOWN, S444, S422, S420, S440, S411, GREY, OTHER };
using HistorySubsampling = Subsampling;  // the name of earlier versions

// The test of the compression-history analysis that found the block grid.
enum class HistoryTest : std::uint8_t { NONE, ZEROS, INTEGERS };

// "ppm", "png", "jpeg", "pgm", "pam", "tiff", "webp", "heif", "avif" ("" for NONE).
const char* name_of(ImageFormat format) noexcept;
// "YES", "Maybe", "NO".
const char* name_of(Verdict verdict) noexcept;
// "none", "horizontal", "vertical", "both".
const char* name_of(Smoothing smoothing) noexcept;
// "4:4:4", "4:2:2", "4:2:0", "4:4:0", "4:1:1", "grey", "other" ("" for UNKNOWN).
const char* name_of(Subsampling subsampling) noexcept;
// "zeros", "integers" ("" for NONE).
const char* name_of(HistoryTest test) noexcept;

// Everything one analysis yields: the fields of ombrel-scan's records, in their order.
// Fields that later analyses add come at the end, each empty (std::optional) where it does not
// apply, so that a record from an older build reads the same.
struct AnalysisRecord {
  ImageFormat format = ImageFormat::NONE;  // NONE for a view analysed directly
  std::int32_t width = 0;
  std::int32_t height = 0;
  double score = 1.0;  // the grid score, multiplied by the colour ratio where that counts
  Verdict verdict = Verdict::NO;
  Smoothing smoothing = Smoothing::NONE;
  std::int32_t shift_x = 0;  // column offset of the block grid, 0..7
  std::int32_t shift_y = 0;  // row offset of the block grid, 0..7
  double grid_score = 1.0;   // the larger of the two directions' ratios
  double horizontal_ratio = 1.0;
  double vertical_ratio = 1.0;
  double colour_ratio = 1.0;  // block-interior colours reachable by the round trip, against chance
  std::uint32_t distinct_colours = 0;
};

// The compression history of one image, the fields `ombrel-scan --history` adds to a record:
// whether its pixels carry an 8 x 8 JPEG block grid, where, with which luminance quantization
// steps, and at which IJG quality. A second opinion beside the verdict, which it leaves
// unchanged: the grid is found only below one false alarm.
struct HistoryRecord {
  // True or false (jpeg_grid); empty when the image is too small or too flat to tell.
  std::optional<bool> jpeg_grid;
  // With a grid: the column and row where a block starts, modulo 8 (as shift_x, shift_y).
  std::int32_t grid_x = 0;
  std::int32_t grid_y = 0;
  // log10 of the number of false alarms of the deciding test (with no grid, the lower of both
  // tests); empty when the image cannot tell.
  std::optional<double> log10_nfa;
  HistoryTest test = HistoryTest::NONE;  // with a grid: the test that found it
  // With a grid: the IJG quality (1 to 100) of the steps, empty when none fits; every quality
  // from quality_low to quality_high fits equally well. Confident when at least 10 steps are
  // known and at most 2 disagree with the quality's table.
  std::optional<int> quality;
  int quality_low = 0;
  int quality_high = 0;
  bool quality_confident = false;
  // With a grid: the 64 luminance steps, row by row (index 8 v + u), 0 where undetermined.
  std::array<std::uint16_t, 64> luma_steps{};
  std::int32_t blocks = 0;  // the blocks the steps were read from
  // With a grid in a colour image whose chroma tells its subsampling: that subsampling, and
  // the 64 chrominance steps of the coded chroma planes (row by row, 0 where undetermined),
  // read from the blocks of both planes, chroma_blocks of them.
  Subsampling subsampling = Subsampling::UNKNOWN;
  std::array<std::uint16_t, 64> chroma_steps{};
  std::int32_t chroma_blocks = 0;
  // With a grid: the quality, or where no IJG table fits the steps the quality whose table is
  // nearest to them; empty with fewer than 3 steps known.
  std::optional<int> quality_equivalent;
};

// Whether the pixels were resized, told from the periodic traces interpolation leaves.
struct ResamplingRecord {
  std::optional<bool> resampled;  // empty when the picture is below 64 pixels a side
  // The factors along x and y; empty when the peak's aliases could not be told apart.
  std::optional<double> factor_x;
  std::optional<double> factor_y;
  std::vector<double> candidates;     // every factor the peak allows, largest first
  std::optional<std::string> kernel;  // nearest, linear, cubic or lanczos, with the factors
  std::optional<double> log10_nfa;    // of the strongest peak common to both axes
};

// A JPEG file's own coding, as its headers state it.
struct JpegFileRecord {
  std::optional<int> quality;  // the IJG quality whose tables the file uses; empty for others
  // That quality, or for other tables the IJG quality whose luminance table is nearest.
  std::optional<int> quality_equivalent;
  std::array<std::uint16_t, 64> luma_steps{};    // the first component's steps, row by row
  std::array<std::uint16_t, 64> chroma_steps{};  // the second component's, with has_chroma
  bool has_chroma = false;                       // three components (not grey)
  Subsampling subsampling = Subsampling::OTHER;
  bool progressive = false;
};

// A grid at an origin off a JPEG file's own block rows and columns, left by a compression
// before a crop or shift and the file's own.
struct EarlierGridRecord {
  std::optional<bool> found;  // empty when the image cannot tell
  std::int32_t grid_x = 0;    // when found: the column and row where its blocks start
  std::int32_t grid_y = 0;
  std::optional<double> log10_nfa;  // whenever the image can tell
};

// Whether a picture was saved twice on one grid, the earlier time at a lower quality, as the
// histograms of its quantized luma coefficients show (a JPEG file's read from the file, any
// other picture's from its pixels on the grid its history found).
struct DoubleCompressionRecord {
  std::optional<bool> is_double;       // empty when too few coefficients vary to tell
  std::optional<int> primary_quality;  // when double: the earlier save's IJG quality, if one fits
  // When double: the earlier save's 64 luminance steps, row by row, 0 where undetermined.
  std::array<std::uint16_t, 64> primary_luma_steps{};
};

struct AreaRecord {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// A region whose compression history differs from the rest of the image.
struct GridRegionRecord {
  AreaRecord area;
  bool has_grid = false;  // false for a region without a grid in an image that has one
  std::int32_t grid_x = 0;
  std::int32_t grid_y = 0;
  double log10_nfa = 0.0;  // below 0
};

// One file's result. An error record has its path and `error` (the failure line) only; an
// analysed file its analysis, and what the analyses asked for add: the history, the
// regions and the map; a TIFF file its pages, a WebP file whether it is lossy; a JPEG file
// (or a JPEG-compressed TIFF) also its own coding (and with the history its earlier grid);
// with the history every picture also its double compression.
struct FileRecord {
  std::string path;
  Failure failure = Failure::NONE;
  std::string error;  // the failure's line (with a decoder's reason), empty for an analysed file
  AnalysisRecord analysis;
  std::optional<std::uint32_t> pages;  // a TIFF file's images (directories); the first is analysed
  std::optional<bool> webp_lossy;      // a WebP file's: its image is lossy (VP8), not VP8L
  std::optional<JpegFileRecord> jpeg_file;
  std::optional<HistoryRecord> history;
  std::optional<ResamplingRecord> resampling;                 // with the history
  std::optional<EarlierGridRecord> earlier_grid;              // a JPEG file's, with the history
  std::optional<DoubleCompressionRecord> double_compression;  // with the history
  std::optional<std::vector<GridRegionRecord>> regions;  // with the history, most significant first
  AreaRecord regions_area;                               // the area the regions were searched in
  std::optional<std::string> map_path;  // with maps: the map written ("" when it was not)
};

}  // namespace ombrel
