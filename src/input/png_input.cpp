// PNG decoding through libpng, reading from memory, with its errors turned into messages.
#include "input/png_input.hpp"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "base/failure_line.hpp"

namespace ombrel {

namespace {

constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Deflate spends at least 2 bits on a copy of 258 bytes, so n bytes of compressed data inflate
// to at most 1032 n bytes. A header that claims more pixel bits than the whole file could carry
// is refused before anything is allocated: a few hundred bytes cannot make a worker reserve
// gigabytes.
constexpr std::uint64_t DEFLATE_MAX_RATIO = 1032;

constexpr std::string_view DECODE_ERROR = "Can't decode the PNG file: ";

// The output rows must be 8-bit RGB whatever the input: three samples, one byte each.
constexpr int RGB_CHANNELS = 3;
constexpr int RGB_BIT_DEPTH = 8;

// What the read callback reads from, and where the error callback leaves libpng's message.
// The message is a plain array: the error path leaves through a longjmp, which runs no
// destructor.
struct PngSource {
  std::span<const std::uint8_t> file;
  std::size_t offset = 0;
  std::array<char, 256> message{};
};

void read_from_memory(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (count > source->file.size() - source->offset) png_error(png, "Unexpected end of file");
  std::memcpy(out, source->file.data() + source->offset, count);
  source->offset += count;
}

[[noreturn]] void keep_error(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->message.data(), source->message.size(), "%s", message);
  png_longjmp(png, 1);
}

// A scan reports one line per file; libpng's warnings (a bad ancillary chunk, an unknown
// profile) do not change the pixels and are not errors.
void ignore_warning(png_structp, png_const_charp) {}

// Owns the libpng read structures; destroyed in a frame that no longjmp crosses.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  explicit PngReader(PngSource& source) {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, keep_error, ignore_warning);
    if (png != nullptr) info = png_create_info_struct(png);
  }
  ~PngReader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

struct PngLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t input_bits_per_pixel = 0;  // before any transformation
  std::size_t row_bytes = 0;               // after the transformations
  int channels = 0;
  int bit_depth = 0;
};

// Reads the header and sets the transformations to 8-bit RGB. The caller arms nothing: the
// setjmp is here, and this frame holds only trivially destructible values.
bool read_layout(png_structp png, png_infop info, PngLayout& layout) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  // The size check is the scanner's own, with the detector's message, so libpng's default
  // limit of a million pixels per side gives way to the format's.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(png, info);
  const png_byte colour_type = png_get_color_type(png, info);
  const png_byte bit_depth = png_get_bit_depth(png, info);
  layout.input_bits_per_pixel =
      std::uint64_t{png_get_channels(png, info)} * std::uint64_t{bit_depth};
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((colour_type & PNG_COLOR_MASK_COLOR) == 0) {
    if (bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  if (bit_depth == 16) png_set_scale_16(png);  // rounds v * 255 / 65535, where strip_16 truncates
  // Also takes off the alpha that the palette expansion makes of a tRNS chunk.
  png_set_strip_alpha(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  layout.width = png_get_image_width(png, info);
  layout.height = png_get_image_height(png, info);
  layout.row_bytes = png_get_rowbytes(png, info);
  layout.channels = png_get_channels(png, info);
  layout.bit_depth = png_get_bit_depth(png, info);
  return true;
}

bool read_rows(png_structp png, std::uint8_t** rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_image(png, rows);
  return true;
}

std::string decode_error(std::string_view message) {
  std::string line(DECODE_ERROR);
  line += message;
  return line;
}

}  // namespace

bool has_png_signature(std::span<const std::uint8_t> file) {
  return file.size() >= PNG_SIGNATURE.size() &&
         std::memcmp(file.data(), PNG_SIGNATURE.data(), PNG_SIGNATURE.size()) == 0;
}

PngResult decode_png(std::span<const std::uint8_t> file, PngScratch& scratch) {
  PngResult result;
  PngSource source{file, 0, {}};
  PngReader reader(source);
  if (reader.png == nullptr || reader.info == nullptr) {
    result.error = failure_line(Failure::NO_MEMORY);
    return result;
  }
  png_set_read_fn(reader.png, &source, read_from_memory);

  PngLayout layout;
  if (!read_layout(reader.png, reader.info, layout)) {
    result.error = decode_error(source.message.data());
    return result;
  }
  const auto max_side = static_cast<std::uint32_t>(MAX_DIMENSION);
  if (layout.width > max_side || layout.height > max_side) {
    result.error = failure_line(Failure::TOO_LARGE);
    return result;
  }
  // Sides of at most 65535 and 64 bits per pixel: the product stays below 2^38.
  const std::uint64_t pixel_bits =
      std::uint64_t{layout.width} * std::uint64_t{layout.height} * layout.input_bits_per_pixel;
  if (pixel_bits / 8 > std::uint64_t{file.size()} * DEFLATE_MAX_RATIO) {
    result.error = decode_error("Not enough image data for the size in IHDR");
    return result;
  }
  const std::size_t stride = std::size_t{RGB_CHANNELS} * layout.width;
  if (layout.channels != RGB_CHANNELS || layout.bit_depth != RGB_BIT_DEPTH ||
      layout.row_bytes != stride) {
    result.error = decode_error("Unexpected pixel layout after conversion to RGB");
    return result;
  }

  try {
    scratch.pixels.resize(stride * layout.height);
    scratch.rows.resize(layout.height);
  } catch (const std::bad_alloc&) {
    result.error = failure_line(Failure::NO_MEMORY);
    return result;
  }
  for (std::size_t y = 0; y < layout.height; ++y) {
    scratch.rows[y] = scratch.pixels.data() + y * stride;
  }
  // The end of the file (IEND, trailing chunks) is not read: the pixels are complete here, and
  // a missing or damaged trailer says nothing about them.
  if (!read_rows(reader.png, scratch.rows.data())) {
    result.error = decode_error(source.message.data());
    return result;
  }
  result.rgb = ImageView{scratch.pixels.data(), static_cast<std::int32_t>(layout.width),
                         static_cast<std::int32_t>(layout.height), stride};
  return result;
}

}  // namespace ombrel
