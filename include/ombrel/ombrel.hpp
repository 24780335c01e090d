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

// PPM, PNG, JPEG, PGM, PAM, TIFF, WebP, HEIF or AVIF, told apart by the file's first bytes;
// UNSUPPORTED_FORMAT for anything else. A P6 file is read by the detector's rules unless its
// header, read by the format's own rules, gives a maxval other than 255 (up to 65535); such a file,
// a P5 (PGM) and a P7 (PAM, of grey or RGB tuples with or without alpha) come out as 8-bit RGB,
// samples scaled to v * 255 / maxval with rounding (as a 16-bit PNG's for maxval 65535), alpha
// dropped. A TIFF's first image is read through libtiff: grey, palette, RGB and JPEG-coded YCbCr of
// 8 or 16 bits (grey and palette also fewer), strips or tiles, contiguous or planar, uncompressed,
// LZW, Deflate, PackBits or JPEG; other layouts are UNSUPPORTED_FORMAT with the reason in the
// message (as is every TIFF when the library was built without libtiff). A JPEG file is read
// through libjpeg, as its default decoding gives it; JPEG_UNSUPPORTED for 12-bit, lossless or
// CMYK files (every JPEG is UNSUPPORTED_FORMAT when the library was built without libjpeg).
// Damaged data is PNM_DECODE_FAILED, JPEG_DECODE_FAILED, TIFF_DECODE_FAILED,
// WEBP_DECODE_FAILED or HEIF_DECODE_FAILED, the decoder's reason after the fixed line. A WebP,
// lossy or lossless, is read through libwebp, an animation's first frame, alpha dropped. A HEIF or
// AVIF file's primary image is read through libheif (HEVC and AV1), 10- and 12-bit samples scaled
// to 8 bits.
ReadResult read_image_file(const std::string& path);

// An analysis's answer: the record, or a failure with its text in `message`.
struct AnalysisResult {
  Failure failure = Failure::NONE;
  std::string message;
  AnalysisRecord record;
  explicit operator bool() const noexcept { return failure == Failure::NONE; }
};

// A PPM file analysed as ombrel-detect analyses it: checked by its rules, with its failures,
// its pixels read in bands as the analysis goes (memory stays a few MiB whatever the file's
// size), on at most `threads` threads; 0 takes the whole number in the environment variable
// OMBREL_THREADS, else the CPUs this process may run on. Needs neither libpng nor Highway: the
// statically linked ombrel-detect is this call and verdict_line.
AnalysisResult analyse_ppm_file(const std::string& path, std::size_t threads = 0);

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

  // Reads an image file of any format read_image_file takes into buffers the analyser keeps,
  // and analyses it.
  AnalysisResult analyse_file(const std::string& path);

  // The same for the bytes of a whole image file held in memory (not copied).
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
