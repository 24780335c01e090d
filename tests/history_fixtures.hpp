// Test images for the history analysis: photo-like and never-compressed pictures made in
// code, and their JPEG decodes through libjpeg at a chosen quality and chroma sampling.
#pragma once

#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// After <cstddef> and <cstdio>: jpeglib.h uses size_t and FILE without including them.
#include <jpeglib.h>

#include "base/types.hpp"

namespace ombrel::testing {

struct Pixels {
  std::vector<std::uint8_t> bytes;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t channels = 3;
  ImageView view() const {
    return ImageView{bytes.data(), width, height,
                     static_cast<std::size_t>(width) * static_cast<std::size_t>(channels),
                     channels};
  }
};

// splitmix64: the same images on every machine.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  int below(int n) { return static_cast<int>(uniform() * n); }
};

inline std::uint8_t to_byte(double v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : std::lround(v)));
}

enum class Picture { PHOTO, NOISE, GRADIENT, SMOOTH };

// PHOTO: shading, discs with edges, texture and a little noise; NOISE: uniform noise;
// GRADIENT: a linear ramp; SMOOTH: slow sines without noise.
inline Pixels make_picture(Picture kind, std::int32_t w, std::int32_t h, std::uint64_t seed) {
  Pixels p{std::vector<std::uint8_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3),
           w, h, 3};
  Random rng{seed};
  struct Disc {
    double x, y, r, c[3];
  };
  std::vector<Disc> discs;
  for (int i = 0; i < 12; ++i) {
    discs.push_back({rng.uniform() * w,
                     rng.uniform() * h,
                     4 + rng.uniform() * w / 4,
                     {rng.uniform() * 255, rng.uniform() * 255, rng.uniform() * 255}});
  }
  const double fx = 0.02 + 0.1 * rng.uniform(), fy = 0.02 + 0.1 * rng.uniform();
  std::size_t i = 0;
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        switch (kind) {
          case Picture::PHOTO: {
            v = 60 + 120.0 * (x + y + 30 * c) / (w + h + 90) +
                25 * std::sin(fx * x + c) * std::cos(fy * y);
            for (const Disc& d : discs) {
              if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) < d.r * d.r)
                v = 0.5 * v + 0.5 * d.c[c];
            }
            v += 6 * std::sin(0.9 * x + 0.7 * y) + 3 * (rng.uniform() - 0.5);
            break;
          }
          case Picture::NOISE:
            v = rng.uniform() * 256 - 0.5;
            break;
          case Picture::GRADIENT:
            v = 255.0 * (x + 2 * y + c) / (w + 2 * h + 3);
            break;
          case Picture::SMOOTH:
            v = 128 + 90 * std::sin(fx * x + 2 * c) * std::cos(fy * y + c);
            break;
        }
        p.bytes[i++] = to_byte(v);
      }
    }
  }
  return p;
}

inline Pixels crop(const Pixels& in, std::int32_t dx, std::int32_t dy) {
  Pixels out{{}, in.width - dx, in.height - dy, in.channels};
  const auto ch = static_cast<std::size_t>(in.channels);
  for (std::int32_t y = dy; y < in.height; ++y) {
    const auto* row = in.bytes.data() + (static_cast<std::size_t>(y) * in.width + dx) * ch;
    out.bytes.insert(out.bytes.end(), row, row + static_cast<std::size_t>(out.width) * ch);
  }
  return out;
}

enum class Sampling { S444, S422, S420, S440, GREY };

// How a test decodes: halved chroma with each sample repeated (djpeg -nosmooth) instead of
// through the triangle filter, and the inverse transform.
struct DecodeOptions {
  bool repeat_chroma = false;
  J_DCT_METHOD dct = JDCT_ISLOW;
};

namespace detail {

struct ErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] inline void jump_out(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}

// setjmp here, with no object that has a destructor between it and the jump.
inline bool compress(const Pixels& in, int quality, Sampling sampling, unsigned char** out,
                     unsigned long* size) {
  jpeg_compress_struct info;
  ErrorJump error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jump_out;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, size);
  info.image_width = static_cast<JDIMENSION>(in.width);
  info.image_height = static_cast<JDIMENSION>(in.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  if (sampling == Sampling::GREY) jpeg_set_colorspace(&info, JCS_GRAYSCALE);
  const int h = sampling == Sampling::S422 || sampling == Sampling::S420 ? 2 : 1;
  const int v = sampling == Sampling::S420 || sampling == Sampling::S440 ? 2 : 1;
  info.comp_info[0].h_samp_factor = h;
  info.comp_info[0].v_samp_factor = v;
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(
        in.bytes.data() + static_cast<std::size_t>(info.next_scanline) * in.width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

inline bool decompress(const unsigned char* data, unsigned long size, std::uint8_t* out,
                       std::int32_t channels, const DecodeOptions& options) {
  jpeg_decompress_struct info;
  ErrorJump error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jump_out;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, size);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  info.do_fancy_upsampling = options.repeat_chroma ? FALSE : TRUE;
  info.dct_method = options.dct;
  jpeg_start_decompress(&info);
  const std::size_t row_bytes = static_cast<std::size_t>(info.output_width) * channels;
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out + static_cast<std::size_t>(info.output_scanline) * row_bytes;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace detail

// The decode of `in` (RGB) saved at `quality`: RGB, or one grey channel for GREY; through the
// decoder's exact inverse transform and the triangle filter for halved chroma unless the
// options name others.
inline Pixels jpeg_round_trip(const Pixels& in, int quality, Sampling sampling,
                              const DecodeOptions& options = {}) {
  unsigned char* data = nullptr;
  unsigned long size = 0;
  Pixels out{{}, in.width, in.height, sampling == Sampling::GREY ? 1 : 3};
  out.bytes.resize(static_cast<std::size_t>(in.width) * in.height * out.channels);
  const bool ok = detail::compress(in, quality, sampling, &data, &size) &&
                  detail::decompress(data, size, out.bytes.data(), out.channels, options);
  std::free(data);
  if (!ok) out.bytes.clear();
  return out;
}

}  // namespace ombrel::testing
