// For bench/splice-accuracy: the double-compression test on JPEG files, from their quantized
// luma coefficients. Reads one path a line and prints "found primary_quality" (found: 1, 0 or
// - when it cannot tell; quality - when undetermined), and on standard error the time the
// test took per file, the decode for its estimate excluded.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "input/jpeg_input.hpp"
#include "library/jpeg_double.hpp"

int main() {
  using namespace ombrel;
  std::string path;
  JpegScratch scratch;
  DoubleCompressionScratch test_scratch;
  double seconds = 0.0;
  int files = 0;
  while (std::getline(std::cin, path)) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    const JpegResult decoded = decode_jpeg(bytes, scratch);
    const ImageView& view = decoded.grey.pixels != nullptr ? decoded.grey : decoded.rgb;
    const auto start = std::chrono::steady_clock::now();
    const DoubleCompressionFinding d = jpeg_double_compression(bytes, view, test_scratch);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++files;
    const char* found = !d.is_double ? "-" : *d.is_double ? "1" : "0";
    if (d.primary_quality) {
      std::printf("%s %d\n", found, *d.primary_quality);
    } else {
      std::printf("%s -\n", found);
    }
  }
  if (files > 0) std::fprintf(stderr, "%.2f ms per file\n", 1000.0 * seconds / files);
  return 0;
}
