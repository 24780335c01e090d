// PNG decoding through libpng, reading from memory, with its errors turned into messages and
// its memory bounded by what the file can really hold.
#include "input/png_input.hpp"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "base/failure_line.hpp"

namespace ombrel {

namespace {

constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Deflate spends at least 2 bits on a copy of 258 bytes, so n bytes of compressed data inflate
// to at most 1032 n bytes. A header that claims more image data (filter bytes included) than
// the file's IDAT chunks could inflate to is refused before anything is allocated for it: the
// ancillary chunks around them do not count, however large.
constexpr std::uint64_t DEFLATE_MAX_RATIO = 1032;

// The output rows must be 8-bit RGB whatever the input: three samples, one byte each.
constexpr int RGB_CHANNELS = 3;
constexpr int RGB_BIT_DEPTH = 8;

// Chunk layout: a 4-byte length, a 4-byte type, the data, a 4-byte CRC. IHDR comes first,
// right after the signature: width at byte 16, height at 20, bit depth 24, colour type 25,
// interlace method 28.
constexpr std::size_t CHUNK_HEADER_BYTES = 8;
constexpr std::size_t CHUNK_CRC_BYTES = 4;
constexpr std::size_t IHDR_END = 33;

// What libpng may allocate for itself beyond the chunks: its structures and zlib's inflate
// state with its 32 KiB window (about 50 KiB together), plus its row buffers, two rows of at
// most 8 bytes a pixel before the conversion. A decode needing more is refused as out of memory.
constexpr std::size_t LIBPNG_FIXED_ALLOWANCE = std::size_t{1} << 20;
constexpr std::size_t LIBPNG_ROW_ALLOWANCE_PER_PIXEL = 4 * 8;

// Ancillary chunks that libpng would store are skipped unread; a handful of stored chunks is
// all a file may make it keep, and none may be larger than the file.
constexpr png_uint_32 CHUNK_CACHE_MAX = 16;

// What the read callback reads from, where the error callback leaves libpng's message, and
// the account of libpng's own allocations. The message is a plain array: the error path leaves
// through a longjmp, which runs no destructor.
struct PngSource {
  std::span<const std::uint8_t> file;
  std::size_t offset = 0;
  std::array<char, 256> message{};
  std::size_t allocated = 0;  // bytes libpng holds now
  std::size_t peak = 0;       // the most it held at once
  std::size_t cap = 0;        // the most it may hold
};

std::uint32_t read_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

bool is_letter(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A chunk whose length runs past the bytes in memory is refused when its header is read, before
// libpng allocates anything for its data.
void check_chunk_header(png_structp png, const std::uint8_t* header, std::size_t bytes_left) {
  const std::uint64_t length = read_be32(header);
  if (length + CHUNK_CRC_BYTES <= bytes_left) return;
  char message[64];
  const std::uint8_t* type = header + 4;
  if (is_letter(type[0]) && is_letter(type[1]) && is_letter(type[2]) && is_letter(type[3])) {
    std::snprintf(message, sizeof message, "%c%c%c%c: chunk runs past the end of the file", type[0],
                  type[1], type[2], type[3]);
  } else {
    std::snprintf(message, sizeof message, "chunk runs past the end of the file");
  }
  png_error(png, message);
}

void read_from_memory(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (count > source->file.size() - source->offset) png_error(png, "Unexpected end of file");
  std::memcpy(out, source->file.data() + source->offset, count);
  source->offset += count;
  if ((png_get_io_state(png) & PNG_IO_CHUNK_HDR) != 0 && count == CHUNK_HEADER_BYTES) {
    check_chunk_header(png, out, source->file.size() - source->offset);
  }
}

[[noreturn]] void keep_error(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->message.data(), source->message.size(), "%s", message);
  png_longjmp(png, 1);
}

// A scan reports one line per file; libpng's warnings (a bad ancillary chunk, an unknown
// profile) do not change the pixels and are not errors.
void ignore_warning(png_structp, png_const_charp) {}

// libpng's allocations, counted: each block carries its size in front of it.
constexpr std::size_t BLOCK_HEADER = alignof(std::max_align_t);

png_voidp counted_malloc(png_structp png, png_alloc_size_t size) {
  auto* source = static_cast<PngSource*>(png_get_mem_ptr(png));
  if (size > source->cap - source->allocated) return nullptr;  // libpng says out of memory
  auto* block = static_cast<std::uint8_t*>(std::malloc(size + BLOCK_HEADER));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  source->allocated += size;
  if (source->allocated > source->peak) source->peak = source->allocated;
  return block + BLOCK_HEADER;
}

void counted_free(png_structp png, png_voidp p) {
  if (p == nullptr) return;
  auto* source = static_cast<PngSource*>(png_get_mem_ptr(png));
  auto* block = static_cast<std::uint8_t*>(p) - BLOCK_HEADER;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  source->allocated -= size;
  std::free(block);
}

// Owns the libpng read structures; destroyed in a frame that no longjmp crosses.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  explicit PngReader(PngSource& source) {
    png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &source, keep_error, ignore_warning,
                                   &source, counted_malloc, counted_free);
    if (png != nullptr) info = png_create_info_struct(png);
  }
  ~PngReader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bits_per_pixel = 0;  // as stored, before any transformation
  bool interlaced = false;
};

struct PngLayout {
  std::size_t row_bytes = 0;  // after the transformations
  int channels = 0;
  int bit_depth = 0;
};

// Limits first, then the header and the chunks before the image data. The setjmp is here, and
// this frame holds only trivially destructible values.
bool read_header(png_structp png, png_infop info, std::size_t file_size, PngHeader& header) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  // The size check is the scanner's own, with the detector's message, so libpng's default
  // limit of a million pixels per side gives way to the format's.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_chunk_cache_max(png, CHUNK_CACHE_MAX);
  png_set_chunk_malloc_max(png, file_size);
  // Nothing but the pixels matters: every ancillary chunk except tRNS (text, profiles, palettes
  // of suggestions, unknown chunks) is skipped in small reads and never stored. The pixels
  // come out the same, since no gamma or background transformation is asked for.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  header.width = png_get_image_width(png, info);
  header.height = png_get_image_height(png, info);
  header.bits_per_pixel =
      std::uint32_t{png_get_channels(png, info)} * std::uint32_t{png_get_bit_depth(png, info)};
  header.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  return true;
}

// Sets the transformations to 8-bit RGB; libpng allocates its row buffers here.
bool set_rgb_output(png_structp png, png_infop info, PngLayout& layout) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  const png_byte colour_type = png_get_color_type(png, info);
  const png_byte bit_depth = png_get_bit_depth(png, info);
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

// The failure, and its line with the decoder's reason, into the result.
void fail(PngResult& result, Failure failure, std::string_view detail = {}) {
  result.failure = failure;
  result.error = failure_line(failure, detail);
}

// The bytes of image data, filter bytes included, that a header's image inflates to: one
// filter byte and the packed samples per row, for each of the seven Adam7 passes when
// interlaced. Sides of at most 2^31 and 64 bits a pixel keep every sum below 2^64.
std::uint64_t raw_image_bytes(const PngHeader& h) {
  const auto rows_of = [&](std::uint64_t width, std::uint64_t height) -> std::uint64_t {
    if (width == 0 || height == 0) return 0;
    return height * (1 + (width * h.bits_per_pixel + 7) / 8);
  };
  if (!h.interlaced) return rows_of(h.width, h.height);
  // Each pass: first column, first row, column step, row step.
  constexpr std::uint32_t PASSES[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::uint64_t total = 0;
  for (const auto& p : PASSES) {
    const std::uint64_t w = h.width > p[0] ? (h.width - p[0] + p[2] - 1) / p[2] : 0;
    const std::uint64_t ht = h.height > p[1] ? (h.height - p[1] + p[3] - 1) / p[3] : 0;
    total += rows_of(w, ht);
  }
  return total;
}

// The sum of the IDAT chunks' lengths, each cut to the bytes of it that the file holds.
std::uint64_t idat_bytes_in(std::span<const std::uint8_t> file) {
  std::uint64_t total = 0;
  std::size_t at = PNG_SIGNATURE.size();
  if (file.size() < at) return 0;
  while (file.size() - at >= CHUNK_HEADER_BYTES) {
    const std::uint64_t length = read_be32(file.data() + at);
    const std::uint8_t* type = file.data() + at + 4;
    const std::uint64_t present = file.size() - at - CHUNK_HEADER_BYTES;
    if (std::memcmp(type, "IDAT", 4) == 0) total += length < present ? length : present;
    if (std::memcmp(type, "IEND", 4) == 0) break;
    if (length + CHUNK_CRC_BYTES > present) break;
    at += static_cast<std::size_t>(CHUNK_HEADER_BYTES + length + CHUNK_CRC_BYTES);
  }
  return total;
}

bool idat_can_hold(std::span<const std::uint8_t> file, const PngHeader& header) {
  return raw_image_bytes(header) <= idat_bytes_in(file) * DEFLATE_MAX_RATIO;
}

std::size_t libpng_allowance(std::span<const std::uint8_t> file, std::uint32_t width) {
  return LIBPNG_FIXED_ALLOWANCE + file.size() + LIBPNG_ROW_ALLOWANCE_PER_PIXEL * width;
}

std::size_t rgb_bytes(std::uint32_t width, std::uint32_t height) {
  return std::size_t{RGB_CHANNELS} * width * height + sizeof(std::uint8_t*) * height;
}

// The header as the file states it, read directly: for the memory a decode will need.
bool header_in_memory(std::span<const std::uint8_t> file, PngHeader& header) {
  if (file.size() < IHDR_END || std::memcmp(file.data() + 12, "IHDR", 4) != 0) return false;
  header.width = read_be32(file.data() + 16);
  header.height = read_be32(file.data() + 20);
  const std::uint32_t depth = file[24];
  const std::uint32_t colour_type = file[25];
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return false;
  std::uint32_t channels = 0;
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      channels = 1;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      channels = 2;
      break;
    case PNG_COLOR_TYPE_RGB:
      channels = 3;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      channels = 4;
      break;
    default:
      return false;
  }
  header.bits_per_pixel = channels * depth;
  header.interlaced = file[28] != 0;
  return true;
}

}  // namespace

bool has_png_signature(std::span<const std::uint8_t> file) {
  return file.size() >= PNG_SIGNATURE.size() &&
         std::memcmp(file.data(), PNG_SIGNATURE.data(), PNG_SIGNATURE.size()) == 0;
}

DecodeNeed png_decode_need(std::span<const std::uint8_t> file) {
  PngHeader h;
  if (!header_in_memory(file, h)) return {libpng_allowance(file, 0), 0, 0};
  const auto max_side = static_cast<std::uint32_t>(MAX_DIMENSION);
  if (h.width > max_side || h.height > max_side || !idat_can_hold(file, h)) {
    return {libpng_allowance(file, 0), 0, 0};
  }
  return {libpng_allowance(file, h.width) + rgb_bytes(h.width, h.height), h.width, h.height};
}

PngResult decode_png(std::span<const std::uint8_t> file, PngScratch& scratch) {
  PngResult result;
  scratch.library_peak = 0;
  PngSource source{file, 0, {}, 0, 0, libpng_allowance(file, 0)};
  PngReader reader(source);
  if (reader.png == nullptr || reader.info == nullptr) {
    fail(result, Failure::NO_MEMORY);
    return result;
  }
  png_set_read_fn(reader.png, &source, read_from_memory);

  PngHeader header;
  const bool header_read = read_header(reader.png, reader.info, file.size(), header);
  scratch.library_peak = source.peak;
  if (!header_read) {
    fail(result, Failure::PNG_DECODE_FAILED, source.message.data());
    return result;
  }
  const auto max_side = static_cast<std::uint32_t>(MAX_DIMENSION);
  if (header.width > max_side || header.height > max_side) {
    fail(result, Failure::TOO_LARGE);
    return result;
  }
  if (!idat_can_hold(file, header)) {
    fail(result, Failure::PNG_DECODE_FAILED, "Not enough image data for the size in IHDR");
    return result;
  }
  source.cap = libpng_allowance(file, header.width);
  PngLayout layout;
  const bool output_set = set_rgb_output(reader.png, reader.info, layout);
  scratch.library_peak = source.peak;
  if (!output_set) {
    fail(result, Failure::PNG_DECODE_FAILED, source.message.data());
    return result;
  }
  const std::size_t stride = std::size_t{RGB_CHANNELS} * header.width;
  if (layout.channels != RGB_CHANNELS || layout.bit_depth != RGB_BIT_DEPTH ||
      layout.row_bytes != stride) {
    fail(result, Failure::PNG_DECODE_FAILED, "Unexpected pixel layout after conversion to RGB");
    return result;
  }

  // Exactly the size needed: a vector grown by resize may take twice what it held before,
  // which the memory budget would not know of.
  const std::size_t pixel_bytes = stride * header.height;
  try {
    if (scratch.pixels.capacity() < pixel_bytes) {
      scratch.pixels = {};
      scratch.pixels.reserve(pixel_bytes);
    }
    scratch.pixels.resize(pixel_bytes);
    if (scratch.rows.capacity() < header.height) {
      scratch.rows = {};
      scratch.rows.reserve(header.height);
    }
    scratch.rows.resize(header.height);
  } catch (const std::bad_alloc&) {
    fail(result, Failure::NO_MEMORY);
    return result;
  }
  for (std::size_t y = 0; y < header.height; ++y) {
    scratch.rows[y] = scratch.pixels.data() + y * stride;
  }
  // The end of the file (IEND, trailing chunks) is not read: the pixels are complete here, and
  // a missing or damaged trailer says nothing about them.
  const bool rows_read = read_rows(reader.png, scratch.rows.data());
  scratch.library_peak = source.peak;
  if (!rows_read) {
    fail(result, Failure::PNG_DECODE_FAILED, source.message.data());
    return result;
  }
  result.rgb = ImageView{scratch.pixels.data(), static_cast<std::int32_t>(header.width),
                         static_cast<std::int32_t>(header.height), stride};
  return result;
}

}  // namespace ombrel
