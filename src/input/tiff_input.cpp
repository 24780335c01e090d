// TIFF decoding through libtiff, reading from memory, with its messages turned into failure
// lines and its memory bounded by what the file can really hold.
#include "input/tiff_input.hpp"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "base/failure_line.hpp"
#include "input/exact_size.hpp"
#include "input/plane_interleave.hpp"
#include "input/png_input.hpp"

namespace ombrel {

namespace {

constexpr std::uint32_t RGB_CHANNELS = 3;

// What libtiff may allocate at once: its structures and a codec's state (LZW's tables, zlib's
// window, about 100 KiB together), and tag arrays, none larger than the file that holds them.
// The pixels are decoded into the scratch's block, sized here, never by libtiff.
constexpr std::size_t LIBTIFF_FIXED_ALLOWANCE = std::size_t{1} << 20;
constexpr std::size_t LIBTIFF_FILE_MULTIPLE = 2;
// libjpeg's buffers inside libtiff's JPEG codec: a few MCU rows of up to 16 lines of three
// samples, its upsampling and colour conversion rows, per pixel of the image's width.
constexpr std::size_t LIBJPEG_ROW_ALLOWANCE_PER_PIXEL = 256;

// How far each compression can expand its data at most, so that a header claiming more image
// data than the file could expand to is refused before anything is allocated for it: deflate
// spends at least 2 bits on a copy of 258 bytes; an LZW code of at least 9 bits stands for at
// most 4094 bytes; a PackBits run of 2 bytes repeats a byte 128 times; a JPEG stream codes at
// least a DC and an end-of-block symbol, a bit each, for every 8 x 8 block of a component
// (arithmetic coding has no such floor, and is all but unknown in TIFF).
constexpr std::uint64_t DEFLATE_MAX_RATIO = 1032;
constexpr std::uint64_t LZW_MAX_RATIO = 4094 * 8 / 9 + 1;
constexpr std::uint64_t PACKBITS_MAX_RATIO = 64;
constexpr std::uint64_t JPEG_MAX_RATIO = 64 * 8 / 2;

// TIFF requires tile sides in multiples of 16. Writers give a small image tiles of their usual
// size (libtiff's 256, up to 1024), mostly padding; a tile longer or wider than both that and
// the image so rounded would make the block buffer larger than any picture needs.
constexpr std::uint32_t TILE_SIDE_MULTIPLE = 16;
constexpr std::uint32_t USUAL_TILE_SIDE = 1024;

// The largest sample a bit depth has.
constexpr std::uint32_t max_sample(std::uint32_t bits) {
  return (std::uint32_t{1} << bits) - 1;
}

// What libtiff's callbacks read from and where its messages go. While the pixels are decoded,
// a warning (a strip cut short, an LZW code table gone wrong, libjpeg's "premature end") means
// damaged data, and fails the decode as an error does; warnings about tags while the directory
// is read do not change the pixels and are not errors.
struct TiffSource {
  std::span<const std::uint8_t> file;
  std::uint64_t offset = 0;
  std::array<char, 256> message{};
  bool failed = false;
  bool decoding = false;
};

void keep_message(TiffSource& s, const char* format, va_list args) {
  if (s.failed) return;  // the first message says what went wrong
  s.failed = true;
  std::vsnprintf(s.message.data(), s.message.size(), format, args);
  // A record is one line: libtiff breaks some messages over several.
  for (char& c : s.message) {
    if (c == '\0') break;
    if (static_cast<unsigned char>(c) < ' ') c = ' ';
  }
}

int on_error(TIFF*, void* user, const char*, const char* format, va_list args) {
  keep_message(*static_cast<TiffSource*>(user), format, args);
  return 1;  // handled: libtiff's own handler prints nothing
}

int on_warning(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto& s = *static_cast<TiffSource*>(user);
  if (s.decoding) keep_message(s, format, args);
  return 1;
}

TiffSource& source_of(thandle_t handle) {
  return *static_cast<TiffSource*>(handle);
}

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t size) {
  TiffSource& s = source_of(handle);
  if (size <= 0 || s.offset >= s.file.size()) return 0;
  const auto count = static_cast<std::size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(size), s.file.size() - s.offset));
  std::memcpy(out, s.file.data() + s.offset, count);
  s.offset += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) {
  return 0;
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  TiffSource& s = source_of(handle);
  switch (whence) {
    case SEEK_SET:
      s.offset = offset;
      break;
    case SEEK_CUR:
      s.offset += offset;
      break;
    case SEEK_END:
      s.offset = s.file.size() + offset;
      break;
    default:
      return static_cast<toff_t>(-1);
  }
  return s.offset;
}

int close_proc(thandle_t) {
  return 0;
}

toff_t size_proc(thandle_t handle) {
  return source_of(handle).file.size();
}

// The file is already in memory: libtiff reads strips straight from it (only reads: it maps
// files read-only itself).
int map_proc(thandle_t handle, void** base, toff_t* size) {
  TiffSource& s = source_of(handle);
  *base = const_cast<std::uint8_t*>(s.file.data());
  *size = s.file.size();
  return 1;
}

void unmap_proc(thandle_t, void*, toff_t) {}

std::size_t library_cap(std::span<const std::uint8_t> file) {
  return LIBTIFF_FIXED_ALLOWANCE + LIBTIFF_FILE_MULTIPLE * file.size();
}

// Owns the open file; its first directory is read on opening.
struct TiffHandle {
  TIFF* tif = nullptr;
  explicit TiffHandle(TiffSource& source) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(library_cap(source.file)));
    TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &source);
    tif = TIFFClientOpenExt("input", "r", &source, read_proc, write_proc, seek_proc, close_proc,
                            size_proc, map_proc, unmap_proc, options);
    TIFFOpenOptionsFree(options);
  }
  TiffHandle(const TiffHandle&) = delete;
  TiffHandle& operator=(const TiffHandle&) = delete;
  ~TiffHandle() {
    if (tif != nullptr) TIFFClose(tif);
  }
};

// The first image's layout, as the decode reads it.
struct TiffLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bits = 0;     // per sample
  std::uint32_t samples = 0;  // per pixel, extra samples included
  std::uint32_t colour = 0;   // of them, 1 for grey or a palette index, 3 for RGB
  bool palette = false;
  bool min_is_white = false;
  bool planar = false;  // one plane per sample
  bool tiled = false;
  bool jpeg = false;
  bool uncompressed = false;
  std::uint32_t block_width = 0;   // a tile's, or the image's for strips
  std::uint32_t block_height = 0;  // a tile's, or the rows of a strip
  std::size_t block_bytes = 0;     // one strip or tile decoded
  std::size_t block_row_bytes = 0;
  // The colour map: 8-bit R, G, B for each index.
  std::array<std::array<std::uint8_t, RGB_CHANNELS>, 256> map{};
};

// A layout the decoder does not take: "unsupported format: TIFF " and which.
FailedWith unsupported(std::string_view reason) {
  return {Failure::UNSUPPORTED_FORMAT, unsupported_line("TIFF " + std::string(reason))};
}

// Damaged data: the fixed line, a space and libtiff's message (or our own).
FailedWith decode_error(std::string_view message) {
  std::string line(failure_text(Failure::TIFF_DECODE_FAILED));
  line += ' ';
  line += message;
  return {Failure::TIFF_DECODE_FAILED, std::move(line)};
}

std::uint64_t max_ratio(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_LZW:
      return LZW_MAX_RATIO;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return DEFLATE_MAX_RATIO;
    case COMPRESSION_PACKBITS:
      return PACKBITS_MAX_RATIO;
    case COMPRESSION_JPEG:
      return JPEG_MAX_RATIO;
    default:
      return 0;
  }
}

bool depth_is(std::uint32_t bits, std::initializer_list<std::uint32_t> allowed) {
  return std::find(allowed.begin(), allowed.end(), bits) != allowed.end();
}

// A colour map of 16-bit entries, scaled with rounding; one whose entries all fit in 8 bits
// was written by a writer that stored them so, and is taken as it is (as libtiff's own RGBA
// reader does).
bool read_colour_map(TIFF* tif, TiffLayout& l) {
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) return false;
  const std::size_t entries = std::size_t{1} << l.bits;
  bool eight_bit = true;
  for (std::size_t i = 0; i < entries; ++i) {
    if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eight_bit = false;
  }
  const auto level = [eight_bit](std::uint16_t v) {
    return eight_bit ? static_cast<std::uint8_t>(v) : scale_16_to_8(v);
  };
  for (std::size_t i = 0; i < entries; ++i) {
    l.map[i] = {level(red[i]), level(green[i]), level(blue[i])};
  }
  return true;
}

// The colour model, depth and compression checks, in the order a reader meets them; empty
// when the layout is one the decoder takes.
FailedWith read_colour(TIFF* tif, TiffLayout& l, std::uint16_t compression) {
  std::uint16_t photometric = 0, sample_format = SAMPLEFORMAT_UINT;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
    return unsupported("without a colour model (Photometric)");
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sample_format);
  if (sample_format != SAMPLEFORMAT_UINT) {
    return unsupported("of floating-point or signed samples");
  }
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      l.colour = 1;
      l.min_is_white = photometric == PHOTOMETRIC_MINISWHITE;
      if (!depth_is(l.bits, {1, 2, 4, 8, 16}))
        return unsupported("grey of other than 1 to 16 bits");
      break;
    case PHOTOMETRIC_PALETTE:
      l.colour = 1;
      l.palette = true;
      if (!depth_is(l.bits, {1, 2, 4, 8})) return unsupported("palette of more than 8 bits");
      if (!read_colour_map(tif, l)) return decode_error("Palette image without a colour map");
      break;
    case PHOTOMETRIC_RGB:
      l.colour = RGB_CHANNELS;
      if (!depth_is(l.bits, {8, 16})) return unsupported("RGB of other than 8 or 16 bits");
      break;
    case PHOTOMETRIC_YCBCR:
      if (compression != COMPRESSION_JPEG) return unsupported("YCbCr without JPEG compression");
      // libjpeg converts to RGB, with its own upsampling, as it decodes a JPEG file.
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      l.colour = RGB_CHANNELS;
      break;
    case PHOTOMETRIC_SEPARATED:
      return unsupported("of CMYK or other separated colour");
    default:
      return unsupported("colour model other than grey, palette, RGB or JPEG-coded YCbCr");
  }
  if (compression == COMPRESSION_JPEG && l.bits != 8) {
    return unsupported("JPEG of other than 8 bits");
  }
  if (l.samples < l.colour) return decode_error("Fewer samples a pixel than its colour model has");
  return {};
}

FailedWith read_layout(TIFF* tif, std::size_t file_size, TiffLayout& l) {
  std::uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) != 1 ||
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height) != 1) {
    return decode_error("No image size");
  }
  const auto max_side = static_cast<std::uint32_t>(MAX_DIMENSION);
  if (l.width > max_side || l.height > max_side) return failed_with(Failure::TOO_LARGE);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  l.bits = bits;
  l.samples = samples;
  l.planar = planar == PLANARCONFIG_SEPARATE;
  l.jpeg = compression == COMPRESSION_JPEG;
  l.uncompressed = compression == COMPRESSION_NONE;
  if (max_ratio(compression) == 0) {
    return unsupported("compression other than none, LZW, Deflate, PackBits or JPEG");
  }
  if (TIFFIsCODECConfigured(compression) == 0) {
    return unsupported("compression that this libtiff was built without");
  }
  if (FailedWith colour = read_colour(tif, l, compression); colour.failed()) return colour;
  if (l.jpeg && l.planar && l.colour == RGB_CHANNELS) {
    return unsupported("JPEG in separate planes");
  }

  l.tiled = TIFFIsTiled(tif) != 0;
  if (l.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.block_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.block_height);
    const auto rounded = [](std::uint32_t side) {
      return (side + TILE_SIDE_MULTIPLE - 1) / TILE_SIDE_MULTIPLE * TILE_SIDE_MULTIPLE;
    };
    if (l.block_width == 0 || l.block_height == 0 ||
        l.block_width > std::max(rounded(l.width), USUAL_TILE_SIDE) ||
        l.block_height > std::max(rounded(l.height), USUAL_TILE_SIDE)) {
      return unsupported("of tiles larger than the image");
    }
    l.block_bytes = static_cast<std::size_t>(std::max<tmsize_t>(TIFFTileSize(tif), 0));
    l.block_row_bytes = static_cast<std::size_t>(std::max<tmsize_t>(TIFFTileRowSize(tif), 0));
  } else {
    std::uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    l.block_width = l.width;
    l.block_height = std::max<std::uint32_t>(1, std::min(rows_per_strip, l.height));
    l.block_bytes = static_cast<std::size_t>(std::max<tmsize_t>(TIFFStripSize(tif), 0));
    l.block_row_bytes = static_cast<std::size_t>(std::max<tmsize_t>(TIFFScanlineSize(tif), 0));
  }
  if (l.width == 0 || l.height == 0) return decode_error("Empty image");
  // Each row of a block holds its samples packed, rows padded to whole bytes.
  const std::uint64_t per_row = l.planar ? 1 : l.samples;
  const std::uint64_t packed_row = (std::uint64_t{l.block_width} * per_row * l.bits + 7) / 8;
  if (l.block_row_bytes < packed_row ||
      l.block_bytes < l.block_row_bytes * std::uint64_t{l.block_height}) {
    return decode_error("Strip or tile size does not match the image's layout");
  }
  // Sides of at most 65535 and at most 65535 samples of 16 bits: far below 2^64.
  const std::uint64_t image_bytes =
      (std::uint64_t{l.width} * l.samples * l.bits + 7) / 8 * std::uint64_t{l.height};
  if (image_bytes > max_ratio(compression) * file_size) {
    return decode_error("Not enough image data for the size in the header");
  }
  return {};
}

// The 8-bit level of every sample value of a depth of at most 8 bits (inverted for
// white-is-zero grey, scaled with rounding below 8 bits).
std::array<std::uint8_t, 256> levels_of(const TiffLayout& l) {
  std::array<std::uint8_t, 256> levels{};
  if (l.bits > 8) return levels;
  const std::uint32_t top = max_sample(l.bits);
  for (std::uint32_t v = 0; v <= top; ++v) {
    const std::uint32_t s = l.min_is_white ? top - v : v;
    levels[v] = static_cast<std::uint8_t>((s * 255 * 2 + top) / (2 * top));
  }
  return levels;
}

template <std::uint32_t BITS>
std::uint32_t sample_at(const std::uint8_t* row, std::size_t index) {
  if constexpr (BITS == 8) {
    return row[index];
  } else if constexpr (BITS == 16) {
    std::uint16_t v = 0;
    std::memcpy(&v, row + 2 * index, sizeof v);  // libtiff gives samples in the host's order
    return v;
  } else {
    const std::size_t bit = index * BITS;
    return (row[bit / 8] >> (8 - BITS - bit % 8)) & max_sample(BITS);
  }
}

// Where one block's visible part lands in the image.
struct BlockPlace {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t plane = 0;  // with separate planes: the sample the block holds
};

template <std::uint32_t BITS>
void convert_block(const TiffLayout& l, const std::array<std::uint8_t, 256>& levels,
                   const std::uint8_t* block, const BlockPlace& at, std::uint8_t* image) {
  const auto level = [&](std::uint32_t v) -> std::uint8_t {
    if constexpr (BITS == 16) {
      return scale_16_to_8(static_cast<std::uint16_t>(l.min_is_white ? 65535 - v : v));
    } else {
      return levels[v];
    }
  };
  const std::size_t stride = std::size_t{RGB_CHANNELS} * l.width;
  const std::size_t step = l.planar ? 1 : l.samples;
  for (std::uint32_t r = 0; r < at.height; ++r) {
    const std::uint8_t* row = block + r * l.block_row_bytes;
    std::uint8_t* out = image + (at.y + r) * stride + std::size_t{RGB_CHANNELS} * at.x;
    if (l.palette) {
      for (std::uint32_t x = 0; x < at.width; ++x, out += RGB_CHANNELS) {
        const auto& rgb = l.map[sample_at<BITS>(row, x * step)];
        out[0] = rgb[0];
        out[1] = rgb[1];
        out[2] = rgb[2];
      }
    } else if (l.colour == 1) {
      for (std::uint32_t x = 0; x < at.width; ++x, out += RGB_CHANNELS) {
        out[0] = out[1] = out[2] = level(sample_at<BITS>(row, x * step));
      }
    } else if (l.planar) {
      for (std::uint32_t x = 0; x < at.width; ++x, out += RGB_CHANNELS) {
        out[at.plane] = level(sample_at<BITS>(row, x));
      }
    } else if (BITS == 8 && step == RGB_CHANNELS) {
      std::memcpy(out, row, std::size_t{RGB_CHANNELS} * at.width);
    } else {
      for (std::uint32_t x = 0; x < at.width; ++x, out += RGB_CHANNELS) {
        const std::size_t first = x * step;
        out[0] = level(sample_at<BITS>(row, first));
        out[1] = level(sample_at<BITS>(row, first + 1));
        out[2] = level(sample_at<BITS>(row, first + 2));
      }
    }
  }
}

void convert(const TiffLayout& l, const std::array<std::uint8_t, 256>& levels,
             const std::uint8_t* block, const BlockPlace& at, std::uint8_t* image) {
  switch (l.bits) {
    case 1:
      return convert_block<1>(l, levels, block, at, image);
    case 2:
      return convert_block<2>(l, levels, block, at, image);
    case 4:
      return convert_block<4>(l, levels, block, at, image);
    case 8:
      return convert_block<8>(l, levels, block, at, image);
    default:
      return convert_block<16>(l, levels, block, at, image);
  }
}

// Strips of 8-bit RGB samples and nothing else are rows of the RGB image as they stand: libtiff
// decodes them straight into the rows, with no block between.
bool strips_are_rows(const TiffLayout& l) {
  return !l.tiled && !l.planar && l.bits == 8 && l.samples == RGB_CHANNELS &&
         l.colour == RGB_CHANNELS && l.block_row_bytes == std::size_t{RGB_CHANNELS} * l.width;
}

// 8-bit RGB in separate planes: the three planes' blocks of one place are decoded side by side
// and interleaved in one pass (8-bit RGB levels are the samples themselves).
bool planes_interleaved(const TiffLayout& l) {
  return l.planar && l.bits == 8 && l.colour == RGB_CHANNELS;
}

// An uncompressed strip is copied by libtiff from the file to its rows, and such a copy runs
// several times slower when the rows lie a little ahead of the strip modulo the page size (each
// load then seems to depend on a store just made: 277 us for 640 x 480 instead of 33). There
// the strips go through the block, whose copy to the rows is from the cache.
constexpr std::uintptr_t ALIAS_PERIOD = 4096;
constexpr std::uintptr_t ALIAS_SAFE_LEAD = ALIAS_PERIOD / 2;

bool copy_would_alias(TIFF* tif, std::span<const std::uint8_t> file, const std::uint8_t* rows) {
  const std::uintptr_t strip =
      reinterpret_cast<std::uintptr_t>(file.data()) + TIFFGetStrileOffset(tif, 0);
  return (reinterpret_cast<std::uintptr_t>(rows) - strip) % ALIAS_PERIOD < ALIAS_SAFE_LEAD;
}

// The blocks the scratch holds at once (uncompressed strips may need the block, above).
std::size_t blocks_held(const TiffLayout& l) {
  if (strips_are_rows(l)) return l.uncompressed ? 1 : 0;
  return planes_interleaved(l) ? RGB_CHANNELS : 1;
}

void interleave_block(const TiffLayout& l, const std::uint8_t* blocks, const BlockPlace& at,
                      std::uint8_t* image) {
  const std::size_t stride = std::size_t{RGB_CHANNELS} * l.width;
  for (std::uint32_t r = 0; r < at.height; ++r) {
    const std::uint8_t* red = blocks + r * l.block_row_bytes;
    interleave_rgb_planes(red, red + l.block_bytes, red + 2 * l.block_bytes, at.width,
                          image + (at.y + r) * stride + std::size_t{RGB_CHANNELS} * at.x);
  }
}

// Reads one strip or tile of a plane into `out`, at most `size` bytes; false with the source's
// message when it fails, warns or comes out shorter than the block's visible rows.
bool read_block(TIFF* tif, TiffSource& source, const TiffLayout& l, const BlockPlace& at,
                std::uint8_t* out, tmsize_t size) {
  const auto plane = static_cast<std::uint16_t>(at.plane);
  const tmsize_t got =
      l.tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, at.x, at.y, 0, plane), out, size)
              : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, at.y, plane), out, size);
  if (source.failed) return false;
  if (got < 0 || static_cast<std::size_t>(got) < l.block_row_bytes * at.height) {
    std::snprintf(source.message.data(), source.message.size(),
                  "A strip or tile is shorter than its rows");
    return false;
  }
  return true;
}

// Every block of the first image, decoded into the scratch's block and converted into the
// RGB rows (or decoded into the rows themselves); false with the source's message at the
// first that fails (or warns).
bool read_blocks(TIFF* tif, TiffSource& source, const TiffLayout& l, TiffScratch& scratch) {
  std::uint8_t* image = scratch.pixels.data();
  const auto place = [&l](std::uint32_t x, std::uint32_t y, std::uint32_t plane) {
    return BlockPlace{x, y, std::min(l.block_width, l.width - x),
                      std::min(l.block_height, l.height - y), plane};
  };
  source.decoding = true;
  if (strips_are_rows(l) && !(l.uncompressed && copy_would_alias(tif, source.file, image))) {
    const std::size_t stride = std::size_t{RGB_CHANNELS} * l.width;
    for (std::uint32_t y = 0; y < l.height; y += l.block_height) {
      const BlockPlace at = place(0, y, 0);
      if (!read_block(tif, source, l, at, image + y * stride,
                      static_cast<tmsize_t>(stride * at.height))) {
        return false;
      }
    }
  } else if (planes_interleaved(l)) {
    for (std::uint32_t y = 0; y < l.height; y += l.block_height) {
      for (std::uint32_t x = 0; x < l.width; x += l.block_width) {
        for (std::uint32_t plane = 0; plane < RGB_CHANNELS; ++plane) {
          if (!read_block(tif, source, l, place(x, y, plane),
                          scratch.block.data() + plane * l.block_bytes,
                          static_cast<tmsize_t>(l.block_bytes))) {
            return false;
          }
        }
        interleave_block(l, scratch.block.data(), place(x, y, 0), image);
      }
    }
  } else {
    const auto levels = levels_of(l);
    const std::uint32_t planes = l.planar ? l.colour : 1;  // alpha planes are not read
    const auto size = static_cast<tmsize_t>(scratch.block.size());
    for (std::uint32_t plane = 0; plane < planes; ++plane) {
      for (std::uint32_t y = 0; y < l.height; y += l.block_height) {
        for (std::uint32_t x = 0; x < l.width; x += l.block_width) {
          const BlockPlace at = place(x, y, plane);
          if (!read_block(tif, source, l, at, scratch.block.data(), size)) return false;
          convert(l, levels, scratch.block.data(), at, image);
        }
      }
    }
  }
  source.decoding = false;
  return true;
}

std::size_t allowance(std::span<const std::uint8_t> file, std::uint32_t width) {
  return library_cap(file) + LIBJPEG_ROW_ALLOWANCE_PER_PIXEL * width;
}

std::size_t rgb_bytes(const TiffLayout& l) {
  return std::size_t{RGB_CHANNELS} * l.width * l.height;
}

// The JPEG coding's sources: the shared tables (libtiff's copy, copied again into the scratch,
// since it goes with the handle) and the first stream, where the file holds it.
void find_jpeg_streams(TIFF* tif, std::span<const std::uint8_t> file, TiffScratch& scratch,
                       TiffResult& result) {
  result.jpeg_compressed = true;
  std::uint32_t count = 0;
  const void* tables = nullptr;
  scratch.jpeg_tables.clear();
  if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables) == 1 && tables != nullptr) {
    const auto* p = static_cast<const std::uint8_t*>(tables);
    scratch.jpeg_tables.assign(p, p + count);
    result.jpeg_tables = scratch.jpeg_tables;
  }
  const std::uint64_t offset = TIFFGetStrileOffset(tif, 0);
  const std::uint64_t bytes = TIFFGetStrileByteCount(tif, 0);
  if (offset < file.size() && bytes <= file.size() - offset) {
    result.jpeg_first_stream =
        file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(bytes));
  }
}

}  // namespace

bool has_tiff_signature(std::span<const std::uint8_t> file) {
  if (file.size() < 4) return false;
  const bool little =
      file[0] == 'I' && file[1] == 'I' && file[3] == 0 && (file[2] == 42 || file[2] == 43);
  const bool big =
      file[0] == 'M' && file[1] == 'M' && file[2] == 0 && (file[3] == 42 || file[3] == 43);
  return little || big;
}

DecodeNeed tiff_decode_need(std::span<const std::uint8_t> file) {
  TiffSource source{file, 0, {}, false, false};
  TiffHandle handle(source);
  TiffLayout l;
  if (handle.tif == nullptr || read_layout(handle.tif, file.size(), l).failed()) {
    return {allowance(file, 0), 0, 0};
  }
  return {allowance(file, l.width) + rgb_bytes(l) + blocks_held(l) * l.block_bytes, l.width,
          l.height};
}

TiffResult decode_tiff(std::span<const std::uint8_t> file, TiffScratch& scratch) {
  TiffResult result;
  TiffSource source{file, 0, {}, false, false};
  TiffHandle handle(source);
  if (handle.tif == nullptr) {
    fail(result,
         source.failed ? decode_error(source.message.data()) : failed_with(Failure::NO_MEMORY));
    return result;
  }
  TIFF* tif = handle.tif;
  TiffLayout l;
  if (FailedWith f = read_layout(tif, file.size(), l); f.failed()) {
    fail(result, std::move(f));
    return result;
  }
  try {
    resize_exactly(scratch.pixels, rgb_bytes(l));
    resize_exactly(scratch.block, blocks_held(l) * l.block_bytes);
  } catch (const std::bad_alloc&) {
    fail(result, failed_with(Failure::NO_MEMORY));
    return result;
  }
  if (!read_blocks(tif, source, l, scratch)) {
    fail(result, decode_error(source.message.data()));
    return result;
  }
  if (l.jpeg) find_jpeg_streams(tif, file, scratch, result);
  result.pages = TIFFNumberOfDirectories(tif);
  result.rgb = ImageView{scratch.pixels.data(), static_cast<std::int32_t>(l.width),
                         static_cast<std::int32_t>(l.height), std::size_t{RGB_CHANNELS} * l.width};
  return result;
}

}  // namespace ombrel
