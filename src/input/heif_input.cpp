// HEIF and AVIF decoding through libheif, from memory, the primary image converted to 8-bit RGB.
#include "input/heif_input.hpp"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "base/failure_line.hpp"
#include "input/exact_size.hpp"

namespace ombrel {

namespace {

constexpr std::size_t RGB_CHANNELS = 3;
constexpr int EIGHT_BITS = 8;

// What libheif and the codec hold while decoding: the coded image's planes (up to 16 bits a
// sample, chroma at full size), the RGB image libheif converts them to (up to 6 bytes a pixel),
// and the codec's reference and tile buffers beside its fixed state.
constexpr std::size_t LIBHEIF_FIXED_ALLOWANCE = std::size_t{16} << 20;
constexpr std::size_t LIBHEIF_BYTES_PER_PIXEL = 6 + 6 + 6;

// HEVC and AV1 code a flat picture in almost nothing: as for WebP, a header claiming more than
// this many pixels for each byte of the file is refused.
constexpr std::uint64_t MAX_PIXELS_PER_BYTE = std::uint64_t{1} << 16;
// How far a coded picture may reach past the image's own size: HEVC codes whole 64-pixel
// units, AV1 8-pixel ones.
constexpr int CODED_SIZE_MARGIN = 64;

// Damaged data: the fixed line, a space and libheif's message.
FailedWith decode_error(const char* message) {
  std::string line(failure_text(Failure::HEIF_DECODE_FAILED));
  line += ' ';
  line += message != nullptr ? message : "unknown error";
  // A record is one line.
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < ' ') c = ' ';
  }
  while (line.back() == ' ') line.pop_back();
  return {Failure::HEIF_DECODE_FAILED, std::move(line)};
}

// Owns the context, the primary image's handle and the decoded image.
struct HeifReader {
  heif_context* context = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  HeifReader() = default;
  HeifReader(const HeifReader&) = delete;
  HeifReader& operator=(const HeifReader&) = delete;
  ~HeifReader() {
    if (image != nullptr) heif_image_release(image);
    if (handle != nullptr) heif_image_handle_release(handle);
    if (context != nullptr) heif_context_free(context);
  }
};

struct Primary {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The boxes read and the primary image found and checked; an error line when not.
FailedWith open_primary(std::span<const std::uint8_t> file, HeifReader& r, Primary& p) {
  if (r.context == nullptr) return failed_with(Failure::NO_MEMORY);
  // Images beyond the scanner's limit are refused by libheif before it decodes them.
  heif_context_set_maximum_image_size_limit(r.context, MAX_DIMENSION);
  // The scan has its own workers: the tiles of a grid image are decoded in this thread.
  heif_context_set_max_decoding_threads(r.context, 0);
  heif_error e =
      heif_context_read_from_memory_without_copy(r.context, file.data(), file.size(), nullptr);
  // The limit above, met while the boxes are read: the scanner's own line for it.
  if (e.subcode == heif_suberror_Security_limit_exceeded) return failed_with(Failure::TOO_LARGE);
  if (e.code != heif_error_Ok) return decode_error(e.message);
  e = heif_context_get_primary_image_handle(r.context, &r.handle);
  if (e.code != heif_error_Ok) return decode_error(e.message);
  const int width = heif_image_handle_get_ispe_width(r.handle);
  const int height = heif_image_handle_get_ispe_height(r.handle);
  if (width <= 0 || height <= 0) return decode_error("the primary image has no size");
  if (width > MAX_DIMENSION || height > MAX_DIMENSION) return failed_with(Failure::TOO_LARGE);
  p.width = static_cast<std::uint32_t>(width);
  p.height = static_cast<std::uint32_t>(height);
  if (std::uint64_t{p.width} * p.height > MAX_PIXELS_PER_BYTE * file.size()) {
    return decode_error("more pixels than a file of its size can code");
  }
  // The coded stream may claim a far larger picture than the image's own size (an HEVC
  // parameter set of 17280 x 50495 behind a 32 x 16 image took 2.6 GB): libheif refuses a
  // decoded image beyond this limit before it allocates its planes. The margin covers coding
  // units rounded up past the image's edge.
  const int side = std::max(width, height) + CODED_SIZE_MARGIN;
  heif_context_set_maximum_image_size_limit(r.context, std::min(side, MAX_DIMENSION));
  return {};
}

std::size_t rgb_bytes(std::uint32_t width, std::uint32_t height) {
  return RGB_CHANNELS * std::size_t{width} * height;
}

// Rows of libheif's interleaved RGB, 8 bits a sample or 16-bit little-endian words holding
// `bits` bits, into the scratch's RGB rows.
void copy_rows(const std::uint8_t* plane, std::size_t plane_stride, int bits, std::uint32_t width,
               std::uint32_t height, HeifScratch& scratch) {
  const std::size_t row = RGB_CHANNELS * std::size_t{width};
  if (bits <= EIGHT_BITS) {
    for (std::uint32_t y = 0; y < height; ++y) {
      std::memcpy(scratch.pixels.data() + y * row, plane + y * plane_stride, row);
    }
    return;
  }
  const std::uint32_t top = (std::uint32_t{1} << bits) - 1;
  for (std::uint32_t v = 0; v <= top; ++v) {
    scratch.scale[v] = static_cast<std::uint8_t>((v * 255 * 2 + top) / (2 * top));
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = plane + y * plane_stride;
    std::uint8_t* out = scratch.pixels.data() + y * row;
    for (std::size_t i = 0; i < row; ++i, in += 2) {
      const std::uint32_t v =
          std::min<std::uint32_t>(std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8, top);
      out[i] = scratch.scale[v];
    }
  }
}

}  // namespace

DecodeNeed heif_decode_need(std::span<const std::uint8_t> file) {
  HeifReader r;
  Primary p;
  if (open_primary(file, r, p).failed()) return {LIBHEIF_FIXED_ALLOWANCE + file.size(), 0, 0};
  const std::size_t pixels = std::size_t{p.width} * p.height;
  return {LIBHEIF_FIXED_ALLOWANCE + file.size() + LIBHEIF_BYTES_PER_PIXEL * pixels +
              rgb_bytes(p.width, p.height),
          p.width, p.height};
}

HeifResult decode_heif(std::span<const std::uint8_t> file, HeifScratch& scratch) {
  HeifResult result;
  HeifReader r;
  Primary p;
  if (FailedWith f = open_primary(file, r, p); f.failed()) {
    fail(result, std::move(f));
    return result;
  }
  const int luma_bits = heif_image_handle_get_luma_bits_per_pixel(r.handle);
  heif_decoding_options* options = heif_decoding_options_alloc();
  if (options == nullptr) {
    fail(result, failed_with(Failure::NO_MEMORY));
    return result;
  }
  options->ignore_transformations = 1;
  options->strict_decoding = 1;
  const heif_chroma chroma =
      luma_bits > EIGHT_BITS ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB;
  const heif_error e = heif_decode_image(r.handle, &r.image, heif_colorspace_RGB, chroma, options);
  heif_decoding_options_free(options);
  if (e.code != heif_error_Ok) {
    fail(result, decode_error(e.message));
    return result;
  }
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(r.image, heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(r.image, heif_channel_interleaved);
  const int height = heif_image_get_height(r.image, heif_channel_interleaved);
  const int bits = heif_image_get_bits_per_pixel_range(r.image, heif_channel_interleaved);
  if (plane == nullptr || width <= 0 || height <= 0 ||
      static_cast<std::uint32_t>(width) != p.width ||
      static_cast<std::uint32_t>(height) != p.height || bits < 1 || bits > 16) {
    fail(result, decode_error("the decoded image does not have the primary image's size"));
    return result;
  }
  try {
    resize_exactly(scratch.pixels, rgb_bytes(p.width, p.height));
    if (bits > EIGHT_BITS) resize_exactly(scratch.scale, std::size_t{1} << bits);
  } catch (const std::bad_alloc&) {
    fail(result, failed_with(Failure::NO_MEMORY));
    return result;
  }
  copy_rows(plane, static_cast<std::size_t>(stride), bits, p.width, p.height, scratch);
  result.kind = heif_kind(file);
  result.rgb = ImageView{scratch.pixels.data(), static_cast<std::int32_t>(p.width),
                         static_cast<std::int32_t>(p.height), rgb_bytes(p.width, 1)};
  return result;
}

}  // namespace ombrel
