// Decoding a JPEG file, held whole in memory, to 8-bit RGB pixels, and what the file says about
// how it was coded: its quantization steps, chroma subsampling and scan structure.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/types.hpp"
#include "input/decode_need.hpp"
#include "ombrel/record.hpp"

namespace ombrel {

// One quantization step per DCT coefficient in row-major frequency order (index 8 v + u for
// vertical frequency v and horizontal frequency u), as the file's DQT holds them.
using JpegSteps = std::array<std::uint16_t, 64>;

// The coding parameters read from the file's headers.
struct JpegCoding {
  JpegSteps luma{};    // the table of the first component
  JpegSteps chroma{};  // the table of the second component, when there are three
  bool has_chroma = false;
  bool chroma_shared = false;  // the second and third components have equal steps
  Subsampling subsampling = Subsampling::OTHER;
  bool progressive = false;
  bool arithmetic = false;
};

// Storage a decoder reuses from one file to the next, so that a worker allocates only when an
// image is larger than every one before it.
struct JpegScratch {
  std::vector<std::uint8_t> pixels;  // rows of 3 x width bytes, back to back
  std::vector<std::uint8_t> grey;    // a grey file's rows of width bytes, before expansion
  std::vector<std::uint8_t*> rows;   // one pointer per row into the buffer being decoded
};

struct JpegResult {
  Failure failure = Failure::NONE;
  std::string error;     // the failure line without its line feed; empty after a decode
  bool stopped = false;  // the decode was abandoned because its stop flag was set
  ImageView rgb;         // into the scratch, valid until its next decode
  ImageView grey;        // a grey file's single channel (channels 1), else no pixels
  JpegCoding coding;
};

// Baseline, extended, progressive and arithmetic-coded files with 8-bit samples, in grey,
// YCbCr or RGB, come out as the 8-bit RGB that libjpeg's default decoding gives (the
// accurate integer inverse DCT, fancy upsampling), greys repeated in all three channels.
// Other files (12-bit, lossless, CMYK and YCCK, damaged or truncated data) yield libjpeg's
// message or one naming what is not supported; nothing is printed and nothing exits. When
// `stop` is given and becomes true, the decode is abandoned at its next step (a marker or a
// row of MCUs): the result is `stopped`, with no pixels.
JpegResult decode_jpeg(std::span<const std::uint8_t> file, JpegScratch& scratch,
                       const std::atomic<bool>* stop = nullptr);

// The quantized coefficients of a file's first component (luma), as the file codes them,
// without decoding any pixel: 64 per block in row-major frequency order, blocks row by row
// (`columns` across), and that component's steps. The same files are read as decode_jpeg
// reads; on a failure `error` holds the line decode_jpeg would give and `blocks` is empty.
struct JpegLumaCoefficients {
  Failure failure = Failure::NONE;
  std::string error;
  std::vector<std::int16_t> blocks;
  std::int32_t columns = 0;
  JpegSteps steps{};
};
JpegLumaCoefficients read_luma_coefficients(std::span<const std::uint8_t> file);

// The most a decode of `file` allocates beyond the file itself (the RGB rows, a grey file's
// single channel, the row pointers, the coefficients of a file of several scans and libjpeg's
// own buffers), from the frame header libjpeg reads, and the image's size then; 0 x 0 when
// libjpeg finds no frame header or the decode will refuse it before allocating. Cheap: libjpeg
// reads the headers up to the first scan, and nothing is decoded.
DecodeNeed jpeg_decode_need(std::span<const std::uint8_t> file);

}  // namespace ombrel
