// JPEG files for the tests: written in memory with libjpeg's compressor, or by the cjpeg and
// djpeg programs (Debian package libjpeg-turbo-progs) through the time-limited runner.
#pragma once

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace ombrel::testing {

struct JpegPlan {
  int width = 0;
  int height = 0;
  J_COLOR_SPACE input = JCS_RGB;      // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK samples
  J_COLOR_SPACE coded = JCS_UNKNOWN;  // the file's colour space; libjpeg's default if unknown
  int quality = 75;
  bool baseline = false;
  std::vector<std::pair<int, int>> sampling;  // per component (h, v); empty: libjpeg's
  bool progressive = false;
  bool arithmetic = false;
  bool optimize = false;
  int restart_rows = 0;               // a restart marker after every this many MCU rows
  std::vector<jpeg_scan_info> scans;  // a scan script of one's own; empty: libjpeg's
  std::vector<std::uint8_t> samples;  // components x width x height, row by row
};

inline int input_components(J_COLOR_SPACE space) {
  return space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
}

// The file libjpeg writes for the plan. Plans are valid by construction, so libjpeg's default
// error handling (which ends the process) never runs here.
inline std::string encode_jpeg(const JpegPlan& plan) {
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(plan.width);
  c.image_height = static_cast<JDIMENSION>(plan.height);
  c.input_components = input_components(plan.input);
  c.in_color_space = plan.input;
  jpeg_set_defaults(&c);
  if (plan.coded != JCS_UNKNOWN) jpeg_set_colorspace(&c, plan.coded);
  jpeg_set_quality(&c, plan.quality, plan.baseline ? TRUE : FALSE);
  for (std::size_t i = 0; i < plan.sampling.size(); ++i) {
    c.comp_info[i].h_samp_factor = plan.sampling[i].first;
    c.comp_info[i].v_samp_factor = plan.sampling[i].second;
  }
  if (plan.progressive) jpeg_simple_progression(&c);
  if (!plan.scans.empty()) {
    c.scan_info = plan.scans.data();
    c.num_scans = static_cast<int>(plan.scans.size());
  }
  c.arith_code = plan.arithmetic ? TRUE : FALSE;
  c.optimize_coding = plan.optimize ? TRUE : FALSE;
  c.restart_in_rows = plan.restart_rows;
  jpeg_start_compress(&c, TRUE);
  const std::size_t stride = static_cast<std::size_t>(c.input_components * plan.width);
  while (c.next_scanline < c.image_height) {
    auto* row = const_cast<JSAMPLE*>(plan.samples.data() + c.next_scanline * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string file(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return file;
}

// Smooth gradients with some noise, so that every quality and subsampling codes real detail.
inline std::vector<std::uint8_t> photo_samples(int width, int height, int components,
                                               std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> s;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int k = 0; k < components; ++k) {
        const int v = (x * (3 + k) + y * (5 - k) + static_cast<int>(rng() % 24)) % 256;
        s.push_back(static_cast<std::uint8_t>(v));
      }
    }
  }
  return s;
}

// A binary PPM (P6) or PGM (P5) with maxval 255, as djpeg writes them: its size, channels and
// samples. Empty samples when the bytes are not one.
struct Netpbm {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::string samples;
};

inline Netpbm parse_netpbm(const std::string& file) {
  Netpbm p;
  char magic[3] = {};
  int maxval = 0;
  int consumed = 0;
  if (std::sscanf(file.c_str(), "%2s %d %d %d%n", magic, &p.width, &p.height, &maxval, &consumed) !=
          4 ||
      maxval != 255) {
    return {};
  }
  p.channels = std::string(magic) == "P6" ? 3 : std::string(magic) == "P5" ? 1 : 0;
  p.samples = file.substr(static_cast<std::size_t>(consumed) + 1);
  return p;
}

// The same image as a P6 file, grey samples repeated in all three channels.
inline std::string as_ppm(const Netpbm& p) {
  std::string ppm = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
  if (p.channels == 3) return ppm + p.samples;
  for (const char v : p.samples) ppm.append(3, v);
  return ppm;
}

// Runs one of the JPEG tools on `input` written to a file of its own; its standard output.
// Empty when the tool is missing or fails.
inline std::string run_tool(const std::string& tool, std::vector<std::string> args,
                            const std::string& input) {
  if (tool.empty()) return {};
  TempDir dir;
  args.insert(args.begin(), tool);
  args.push_back(dir.write("input", input));
  const ProcessResult r = run_process(args);
  return r.status == 0 ? r.out : std::string();
}

}  // namespace ombrel::testing
