// ombrel: tells from pixels alone whether a losslessly stored image was JPEG-compressed before.
//
// The whole public interface of the library. Read an image (or make an ImageView of pixels
// already in memory), analyse it with an Analyser, and read the record or its verdict line:
//
//   ombrel::Analyser analyser;                      // one per thread, reused from image to image
//   const ombrel::AnalysisResult r = analyser.analyse_file("photo.png");
//   if (r) std::puts(ombrel::verdict_line(r.record).c_str());
//   else std::puts(r.message.c_str());
//
// Nothing here prints or exits; every failure comes back as a value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ombrel/failure.hpp"
#include "ombrel/image_view.hpp"
#include "ombrel/record.hpp"
#include "ombrel/verdict.hpp"
#include "ombrel/version.hpp"

namespace ombrel {

// An image a reader made: the view, and what keeps its pixels alive (shared, read-only, so
// copies are cheap and may be analysed on several threads at once).
struct Image {
  ImageView view;
  ImageFormat format = ImageFormat::NONE;
  std::shared_ptr<const void> storage;
};

// A reader's answer: the image, or a failure. `message` is empty after a read; after a
// failure it is the failure's text or, for DECODE_FAILED, the decoder's message after it.
struct ReadResult {
  Failure failure = Failure::NONE;
  std::string message;
  Image image;
  explicit operator bool() const noexcept { return failure == Failure::NONE; }
};

// A binary PPM (P6, maxval 255), read by the same rules and with the same failures as
// ombrel-detect. The pixels stay in the file's buffer: nothing is copied.
ReadResult read_ppm_file(const std::string& path);

// A PNG of any colour type and bit depth, interlaced or not, brought to 8-bit RGB: palettes and
// greys expanded, 16-bit samples scaled with rounding, alpha dropped. PNG_NOT_BUILT when the
// library was built without libpng.
ReadResult read_png_file(const std::string& path);

// PPM or PNG, told apart by the file's first bytes; UNSUPPORTED_FORMAT for anything else.
ReadResult read_image_file(const std::string& path);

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

// An analysis's answer: the record, or a failure with its text in `message`.
struct AnalysisResult {
  Failure failure = Failure::NONE;
  std::string message;
  AnalysisRecord record;
  explicit operator bool() const noexcept { return failure == Failure::NONE; }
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
};

// A history analysis's answer: the record, or a failure with its text in `message`.
struct HistoryResult {
  Failure failure = Failure::NONE;
  std::string message;
  HistoryRecord record;
  explicit operator bool() const noexcept { return failure == Failure::NONE; }
};

// Analyses images one after another with the working tables of the last one kept, so that a
// run over many images allocates only when one is larger than every image before it. It
// guards that workspace: an Analyser is used by one thread at a time; use one per thread (the
// constant colour tables they read are shared).
class Analyser {
 public:
  Analyser() noexcept;  // allocates nothing until the first analysis
  ~Analyser();
  Analyser(Analyser&& other) noexcept;
  Analyser& operator=(Analyser&& other) noexcept;
  Analyser(const Analyser&) = delete;
  Analyser& operator=(const Analyser&) = delete;

  // An RGB view as it is; a grey view with each grey expanded to R = G = B, which gives the
  // record of the same image stored as RGB. BAD_VIEW for a view no image can have (negative
  // sides, channels other than 1 or 3, a stride shorter than a row, no pixels for a non-empty
  // image), TOO_LARGE for a side above MAX_DIMENSION. The record's format is NONE.
  AnalysisResult analyse(const ImageView& image);

  // The same, with the record's format taken from the image.
  AnalysisResult analyse(const Image& image);

  // Reads a PPM or PNG file into buffers the analyser keeps, and analyses it.
  AnalysisResult analyse_file(const std::string& path);

  // The same for the bytes of a whole PPM or PNG file held in memory (not copied).
  AnalysisResult analyse_bytes(const std::uint8_t* data, std::size_t size);

  // The compression history of a view (RGB, or grey), with the same failures for a bad view
  // as analyse. Large images are read in a central area of at most 1024 x 1024 pixels that
  // keeps the grid's phase. It has working tables of its own, also kept.
  HistoryResult analyse_history(const ImageView& image);

 private:
  struct State;  // the working tables and file buffers
  std::unique_ptr<State> state_;
};

// The verdict line of ombrel-detect for the record, without its line feed, for instance
// " 7.621 ! YES, this looks like an Ombrel image, no smoothing."
std::string verdict_line(const AnalysisRecord& record);

}  // namespace ombrel
