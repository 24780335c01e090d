// For bench/splice-accuracy: the double-compression test on JPEG files, from their quantized
// luma coefficients. Reads one path a line and prints "found log10_ratio primary_quality"
// (found: 1, 0 or - when it cannot tell; quality - when undetermined).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "history/double_quantization.hpp"
#include "input/jpeg_input.hpp"

int main() {
  using namespace ombrel;
  std::string path;
  JpegScratch scratch;
  std::vector<float> luma;
  UnquantizedEstimate estimate;
  while (std::getline(std::cin, path)) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    const JpegLumaCoefficients c = read_luma_coefficients(bytes);
    if (!c.error.empty()) {
      std::printf("- 0 -\n");
      continue;
    }
    CoefficientHistograms h;
    count_coefficients(c.blocks, h);
    // The decoded luma, for the estimate off the grid.
    const JpegResult decoded = decode_jpeg(bytes, scratch);
    const ImageView& rgb = decoded.rgb;
    luma.resize(static_cast<std::size_t>(rgb.width) * static_cast<std::size_t>(rgb.height));
    for (std::int32_t y = 0; y < rgb.height; ++y) {
      const std::uint8_t* row = rgb.pixels + static_cast<std::size_t>(y) * rgb.stride;
      for (std::int32_t x = 0; x < rgb.width; ++x) {
        const std::uint8_t* p = row + 3 * x;
        luma[static_cast<std::size_t>(y * rgb.width + x)] =
            0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2] - 128.0f;
      }
    }
    estimate_unquantized(luma.data(), static_cast<std::size_t>(rgb.width), rgb.width, rgb.height,
                         estimate);
    QuantSteps steps{};
    for (std::size_t i = 0; i < steps.size(); ++i) steps[i] = c.steps[i];
    const DoubleCompression d = detect_double_quantization(h, steps, estimate);
    const char* found = !d.found ? "-" : *d.found ? "1" : "0";
    if (d.primary_quality) {
      std::printf("%s %.2f %d\n", found, d.log10_ratio, *d.primary_quality);
    } else {
      std::printf("%s %.2f -\n", found, d.log10_ratio);
    }
  }
  return 0;
}
