// WebP decoding through libwebp (and its demuxer for animations), from memory, straight into
// the RGB rows.
#include "input/webp_input.hpp"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <new>
#include <string_view>

#include "base/failure_line.hpp"
#include "input/exact_size.hpp"

namespace ombrel {

namespace {

constexpr std::size_t RGB_CHANNELS = 3;

// libwebp's working memory: its decoder state and the rows it filters and upsamples (a lossy
// image's macroblock rows of YUV, some hundred bytes a column), and for a lossless image the
// whole picture in 32-bit ARGB with its cache rows; the demuxer's frame index, at most the file.
constexpr std::size_t LIBWEBP_FIXED_ALLOWANCE = std::size_t{1} << 20;
constexpr std::size_t LIBWEBP_BYTES_PER_COLUMN = 512;
constexpr std::size_t LOSSLESS_BYTES_PER_PIXEL = 4;

// Lossless WebP codes a flat picture with one-symbol codes of no bits at all, and lossy WebP skips
// flat macroblocks: neither bounds how far a file expands. A flat 4000 x 3000 lossless picture
// takes 528 bytes, about 23 000 pixels a byte; a header claiming more than this many pixels for
// each byte of the file is refused, so that a tiny file cannot make the scanner hold the
// format's largest picture (16383 x 16383, 800 MB of RGB).
constexpr std::uint64_t MAX_PIXELS_PER_BYTE = std::uint64_t{1} << 16;

constexpr std::size_t RIFF_HEADER_BYTES = 12;
constexpr std::size_t CHUNK_HEADER_BYTES = 8;

std::uint32_t read_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

const char* status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "not enough data (the file is cut short)";
    default:
      return "invalid data";
  }
}

// Damaged data: the fixed line, a space and libwebp's status (or our own reason).
FailedWith decode_error(std::string_view message) {
  std::string line(failure_text(Failure::WEBP_DECODE_FAILED));
  line += ' ';
  line += message;
  return {Failure::WEBP_DECODE_FAILED, std::move(line)};
}

// The bitstream to decode: the file itself for a still image, else the VP8 or VP8L chunk of the
// first frame (its ALPH chunk is not needed for RGB). Owns the demuxer while the span is used.
struct Bitstream {
  WebPDemuxer* demux = nullptr;
  std::span<const std::uint8_t> bytes;
  Bitstream() = default;
  Bitstream(const Bitstream&) = delete;
  Bitstream& operator=(const Bitstream&) = delete;
  ~Bitstream() {
    if (demux != nullptr) WebPDemuxDelete(demux);
  }
};

// The first frame's VP8 or VP8L chunk, header included, among the frame's chunks.
std::span<const std::uint8_t> image_chunk(std::span<const std::uint8_t> frame) {
  std::size_t at = 0;
  while (frame.size() - at >= CHUNK_HEADER_BYTES) {
    const std::uint8_t* chunk = frame.data() + at;
    const std::uint64_t size = read_le32(chunk + 4);
    if (std::memcmp(chunk, "VP8 ", 4) == 0 || std::memcmp(chunk, "VP8L", 4) == 0) {
      return frame.subspan(at);
    }
    const std::uint64_t next = at + CHUNK_HEADER_BYTES + size + (size & 1);
    if (next > frame.size()) break;
    at = static_cast<std::size_t>(next);
  }
  return {};
}

// The bitstream and its features; an error line when there is none to decode.
FailedWith find_bitstream(std::span<const std::uint8_t> file, Bitstream& b,
                          WebPBitstreamFeatures& features) {
  VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
  if (status != VP8_STATUS_OK) return decode_error(status_text(status));
  b.bytes = file;
  if (features.has_animation == 0) return {};
  const WebPData data{file.data(), file.size()};
  b.demux = WebPDemux(&data);
  WebPIterator frame{};
  if (b.demux == nullptr || WebPDemuxGetFrame(b.demux, 1, &frame) == 0) {
    return decode_error("an animation without a first frame");
  }
  b.bytes = image_chunk({frame.fragment.bytes, frame.fragment.size});
  WebPDemuxReleaseIterator(&frame);
  if (b.bytes.empty()) return decode_error("an animation frame without an image");
  status = WebPGetFeatures(b.bytes.data(), b.bytes.size(), &features);
  if (status != VP8_STATUS_OK) return decode_error(status_text(status));
  return {};
}

FailedWith check_size(std::span<const std::uint8_t> file, const WebPBitstreamFeatures& f) {
  const auto max_side = static_cast<int>(MAX_DIMENSION);
  if (f.width <= 0 || f.height <= 0 || f.width > max_side || f.height > max_side) {
    return failed_with(Failure::TOO_LARGE);
  }
  const std::uint64_t pixels = std::uint64_t(f.width) * std::uint64_t(f.height);
  if (pixels > MAX_PIXELS_PER_BYTE * file.size()) {
    return decode_error("more pixels than a file of its size can code");
  }
  return {};
}

std::size_t library_allowance(std::span<const std::uint8_t> file, const WebPBitstreamFeatures& f) {
  const auto width = static_cast<std::size_t>(f.width);
  const auto height = static_cast<std::size_t>(f.height);
  const bool lossless = f.format == 2;
  return LIBWEBP_FIXED_ALLOWANCE + file.size() + LIBWEBP_BYTES_PER_COLUMN * width +
         (lossless ? LOSSLESS_BYTES_PER_PIXEL * width * height : 0);
}

}  // namespace

bool has_webp_signature(std::span<const std::uint8_t> file) {
  return file.size() >= RIFF_HEADER_BYTES && std::memcmp(file.data(), "RIFF", 4) == 0 &&
         std::memcmp(file.data() + 8, "WEBP", 4) == 0;
}

DecodeNeed webp_decode_need(std::span<const std::uint8_t> file) {
  Bitstream b;
  WebPBitstreamFeatures f{};
  if (find_bitstream(file, b, f).failed() || check_size(file, f).failed()) {
    return {LIBWEBP_FIXED_ALLOWANCE + file.size(), 0, 0};
  }
  const auto w = static_cast<std::uint32_t>(f.width);
  const auto h = static_cast<std::uint32_t>(f.height);
  return {library_allowance(file, f) + RGB_CHANNELS * w * h, w, h};
}

WebpResult decode_webp(std::span<const std::uint8_t> file, WebpScratch& scratch) {
  WebpResult result;
  Bitstream b;
  WebPDecoderConfig config;
  if (WebPInitDecoderConfig(&config) == 0) {
    fail(result, decode_error("libwebp's version does not match its headers"));
    return result;
  }
  WebPBitstreamFeatures& f = config.input;
  if (FailedWith failed = find_bitstream(file, b, f); failed.failed()) {
    fail(result, std::move(failed));
    return result;
  }
  if (FailedWith failed = check_size(file, f); failed.failed()) {
    fail(result, std::move(failed));
    return result;
  }
  const auto width = static_cast<std::size_t>(f.width);
  const auto height = static_cast<std::size_t>(f.height);
  const std::size_t stride = RGB_CHANNELS * width;
  try {
    resize_exactly(scratch.pixels, stride * height);
  } catch (const std::bad_alloc&) {
    fail(result, failed_with(Failure::NO_MEMORY));
    return result;
  }
  config.output.colorspace = MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = scratch.pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = scratch.pixels.size();
  const VP8StatusCode status = WebPDecode(b.bytes.data(), b.bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);  // frees nothing of external memory, but its own state
  if (status != VP8_STATUS_OK) {
    fail(result, decode_error(status_text(status)));
    return result;
  }
  result.lossy = f.format == 1;
  result.rgb = ImageView{scratch.pixels.data(), static_cast<std::int32_t>(width),
                         static_cast<std::int32_t>(height), stride};
  return result;
}

}  // namespace ombrel
