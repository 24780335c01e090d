// PNG files written with libpng in memory for the tests, and the 8-bit RGB pixels each one
// must decode to, computed independently of the decoder.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace ombrel::testing {

struct PngPlan {
  int width = 0;
  int height = 0;
  int colour_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<std::uint16_t> samples;  // channels x width x height, each below 2^bit_depth
  std::vector<Pixel> palette;          // palette images only
  std::vector<std::uint8_t> trns;      // a tRNS chunk: palette alphas, or one grey / RGB key
};

inline int png_channels(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    default:
      return 4;
  }
}

// Row bytes packed as the format stores them: small depths most significant bits first,
// 16-bit samples big-endian.
inline std::vector<std::uint8_t> pack_row(const PngPlan& s, int y) {
  const int n = png_channels(s.colour_type) * s.width;
  std::vector<std::uint8_t> row(static_cast<std::size_t>((n * s.bit_depth + 7) / 8), 0);
  for (int i = 0; i < n; ++i) {
    const std::uint16_t v = s.samples[static_cast<std::size_t>(y * n + i)];
    if (s.bit_depth == 16) {
      row[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(v >> 8);
      row[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(v & 0xFF);
    } else if (s.bit_depth == 8) {
      row[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    } else {
      const int bit = i * s.bit_depth;
      const int shift = 8 - s.bit_depth - bit % 8;
      row[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(v << shift);
    }
  }
  return row;
}

inline void append_to_string(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

inline void no_flush(png_structp) {}

inline std::string encode_png(const PngPlan& s) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append_to_string, no_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height),
               s.bit_depth, s.colour_type, s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> plte;
  for (const Pixel& p : s.palette) plte.push_back({p.r, p.g, p.b});
  if (!plte.empty()) png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
  png_color_16 key{};
  if (!s.trns.empty()) {
    if (s.colour_type == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
    } else {
      key.gray = s.trns[0];
      key.red = s.trns[0];
      key.green = s.trns.size() > 1 ? s.trns[1] : 0;
      key.blue = s.trns.size() > 2 ? s.trns[2] : 0;
      png_set_tRNS(png, info, nullptr, 0, &key);
    }
  }
  png_write_info(png, info);
  std::vector<std::vector<std::uint8_t>> rows;
  std::vector<png_bytep> row_pointers;
  for (int y = 0; y < s.height; ++y) rows.push_back(pack_row(s, y));
  for (auto& r : rows) row_pointers.push_back(r.data());
  png_write_image(png, row_pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A sample of depth d as 8 bits: the nearest of 0..255 to v * 255 / (2^d - 1). For 16 bits
// that is v / 257 rounded (no value lies half-way); for 1, 2 and 4 bits it is exact.
inline std::uint8_t to_8_bits(std::uint16_t v, int depth) {
  const std::uint32_t max = (1u << depth) - 1u;
  return static_cast<std::uint8_t>((std::uint32_t{v} * 255u * 2u + max) / (2u * max));
}

// The RGB pixels the file must decode to: alpha and tRNS ignored, greys repeated.
inline std::vector<Pixel> expected_rgb(const PngPlan& s) {
  const int channels = png_channels(s.colour_type);
  std::vector<Pixel> pixels;
  for (int i = 0; i < s.width * s.height; ++i) {
    const std::uint16_t* v = &s.samples[static_cast<std::size_t>(i * channels)];
    if (s.colour_type == PNG_COLOR_TYPE_PALETTE) {
      pixels.push_back(s.palette[v[0]]);
    } else if ((s.colour_type & PNG_COLOR_MASK_COLOR) == 0) {
      const std::uint8_t g = to_8_bits(v[0], s.bit_depth);
      pixels.push_back({g, g, g});
    } else {
      pixels.push_back({to_8_bits(v[0], s.bit_depth), to_8_bits(v[1], s.bit_depth),
                        to_8_bits(v[2], s.bit_depth)});
    }
  }
  return pixels;
}

// Random samples over the whole range of the depth (palette indices below the palette's
// size), with a random palette where one is needed.
inline PngPlan random_png(int width, int height, int colour_type, int bit_depth, bool interlaced,
                          std::uint32_t seed) {
  std::mt19937 rng(seed);
  PngPlan s{width, height, colour_type, bit_depth, interlaced, {}, {}, {}};
  std::uint32_t limit = 1u << bit_depth;
  if (colour_type == PNG_COLOR_TYPE_PALETTE) {
    const std::uint32_t entries = limit < 200 ? limit : 200;  // not every index is used
    for (std::uint32_t i = 0; i < entries; ++i) {
      s.palette.push_back({static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                           static_cast<std::uint8_t>(rng())});
    }
    limit = entries;
  }
  const auto n = static_cast<std::size_t>(png_channels(colour_type) * width * height);
  for (std::size_t i = 0; i < n; ++i)
    s.samples.push_back(static_cast<std::uint16_t>(rng() % limit));
  return s;
}

// PNG files put together chunk by chunk, for the shapes no encoder writes.

inline void append_be32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
}

// One chunk: length, type, data, CRC. `claimed` replaces the length field when given.
inline std::string png_chunk(const std::string& type, const std::string& data,
                             std::int64_t claimed = -1) {
  std::string chunk;
  append_be32(chunk, static_cast<std::uint32_t>(
                         claimed >= 0 ? claimed : static_cast<std::int64_t>(data.size())));
  const std::string body = type + data;
  chunk += body;
  append_be32(chunk,
              static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                               static_cast<uInt>(body.size()))));
  return chunk;
}

inline const std::string PNG_SIGNATURE_BYTES("\x89PNG\r\n\x1a\n", 8);

inline std::string png_ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour_type,
                            bool interlaced = false) {
  std::string data;
  append_be32(data, width);
  append_be32(data, height);
  data += {static_cast<char>(depth), static_cast<char>(colour_type), 0, 0,
           static_cast<char>(interlaced ? 1 : 0)};
  return png_chunk("IHDR", data);
}

inline std::string zlib_compress(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

// A file with `chunks` inserted right after the IHDR chunk of the encoded `png`.
inline std::string with_chunks_after_header(const std::string& png, const std::string& chunks) {
  constexpr std::size_t IHDR_END = 33;
  return png.substr(0, IHDR_END) + chunks + png.substr(IHDR_END);
}

struct HostilePng {
  std::string name;
  std::string file;
  std::string error;  // the record's error; empty: the file decodes
};

// Files that once made a worker reserve gigabytes: chunks claiming far more bytes than the file
// has, images claiming far more pixels than their compressed data can hold (behind padding
// that a size check counting the whole file would take for image data), and the legitimate
// extremes (many chunks, a compressed text that inflates a thousandfold).
inline std::vector<HostilePng> hostile_pngs() {
  const std::string decode = "Can't decode the PNG file: ";
  std::vector<HostilePng> cases;
  const std::string small_header = PNG_SIGNATURE_BYTES + png_ihdr(16, 16, 8, PNG_COLOR_TYPE_RGB);
  for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP", "eXIf", "prVt"}) {
    std::string file = small_header;
    append_be32(file, 0x7FFFFFF0u);  // about 2 GiB
    file += type;
    file += "ab";
    cases.push_back({std::string(type) + " chunk claiming 2 GiB", file,
                     decode + type + ": chunk runs past the end of the file"});
  }
  const std::string padding =
      png_chunk("tEXt", std::string("Comment\0", 8) + std::string(130000, 'x'));
  const std::string short_idat =
      png_chunk("IDAT", zlib_compress(std::string(4000, '\0')).substr(0, 100));
  const std::string iend = png_chunk("IEND", "");
  for (const bool interlaced : {false, true}) {
    cases.push_back({std::string("1-bit 65535 x 16384 behind 130 KB of text") +
                         (interlaced ? ", interlaced" : ""),
                     PNG_SIGNATURE_BYTES +
                         png_ihdr(65535, 16384, 1, PNG_COLOR_TYPE_GRAY, interlaced) + padding +
                         short_idat + iend,
                     decode + "Not enough image data for the size in IHDR"});
  }
  cases.push_back(
      {"16-bit RGBA row of 65535 pixels from 100 bytes",
       PNG_SIGNATURE_BYTES + png_ihdr(65535, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA) + short_idat + iend,
       decode + "Not enough image data for the size in IHDR"});

  const std::string good = encode_png(random_png(40, 30, PNG_COLOR_TYPE_RGB, 8, false, 7));
  std::string many;
  for (int i = 0; i < 3000; ++i) many += png_chunk("tEXt", std::string("k\0v", 3));
  cases.push_back({"3000 text chunks", with_chunks_after_header(good, many), ""});
  const std::string text_bomb = png_chunk(
      "zTXt", std::string("k\0\0", 3) + zlib_compress(std::string(std::size_t{50} << 20, 'a')));
  cases.push_back({"zTXt inflating to 50 MB", with_chunks_after_header(good, text_bomb), ""});
  return cases;
}

}  // namespace ombrel::testing
