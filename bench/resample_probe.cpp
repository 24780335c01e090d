// Runs the resampling analysis on each binary PPM named on the command line and prints one
// tab-separated line per file: path, known, resampled, log10 NFA, map, frequency, grid
// modelled, factor known, factor x, factor y, kernel, candidates (comma-separated). With
// --time, prints the analysis's time per megapixel instead (best of five passes over all).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "resampling/resampling.hpp"

namespace {

// The view holds a raw pointer into bytes, so it is valid only while that vector keeps its buffer;
// a copied Picture would still point at the original's pixels.
struct Picture {
  std::vector<std::uint8_t> bytes;
  ombrel::ImageView view;
};

bool read_ppm(const char* path, Picture& out) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  // Takes the single whitespace byte after the maxval; left in place, it would be read as the
  // first sample and shift every channel by one.
  in.get();
  // A failed extraction leaves an empty magic or a zero, so malformed headers are refused here
  // too, as is a header with a # comment.
  if (magic != "P6" || w <= 0 || h <= 0 || maxval != 255) return false;
  out.bytes.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  in.read(reinterpret_cast<char*>(out.bytes.data()),
          static_cast<std::streamsize>(out.bytes.size()));
  // Set only after the resize, which may move the buffer. Rows are packed: a width of 640 gives a
  // stride of 1920.
  out.view = {out.bytes.data(), w, h, static_cast<std::size_t>(w) * 3, 3};
  // A file with too few pixel bytes sets the stream's fail state, so this returns false although
  // out is already filled.
  return static_cast<bool>(in);
}

const char* kernel_name(ombrel::ResampleKernel k) {
  switch (k) {
    case ombrel::ResampleKernel::nearest:
      return "nearest";
    case ombrel::ResampleKernel::linear:
      return "linear";
    case ombrel::ResampleKernel::cubic:
      return "cubic";
    case ombrel::ResampleKernel::lanczos:
      return "lanczos";
    default:
      return "-";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool timing = argc > 1 && std::strcmp(argv[1], "--time") == 0;
  ombrel::ResamplingWorkspace ws;
  if (timing) {
    // Every picture is loaded before the clock starts, so file reading stays out of the
    // measurement.
    std::vector<Picture> pictures(static_cast<std::size_t>(argc - 2));
    double pixels = 0.0;
    for (int i = 2; i < argc; ++i) {
      if (!read_ppm(argv[i], pictures[static_cast<std::size_t>(i - 2)])) return 1;
      pixels += static_cast<double>(pictures[static_cast<std::size_t>(i - 2)].view.width) *
                pictures[static_cast<std::size_t>(i - 2)].view.height;
    }
    double best = 1e30;
    int found = 0;
    for (int pass = 0; pass < 5; ++pass) {
      const auto start = std::chrono::steady_clock::now();
      // The count runs over all five passes, hence the division when printing: 3 pictures found
      // add up to 15, shown as 3.
      for (const Picture& p : pictures) found += ombrel::analyse_resampling(p.view, ws).resampled;
      const double s =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      best = std::min(best, s);
    }
    // Seconds become milliseconds and pixels megapixels: 0.5 s over 20 MP prints 25.000.
    std::printf("%.3f ms per megapixel (%d pictures, %.2f MP, %d found)\n",
                best * 1e3 / (pixels * 1e-6), argc - 2, pixels * 1e-6, found / 5);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    Picture p;
    // Unlike the timing mode, which exits with 1, an unreadable file here gets its own line and
    // the rest still run.
    if (!read_ppm(argv[i], p)) {
      std::printf("%s\tunreadable\n", argv[i]);
      continue;
    }
    const ombrel::ResamplingResult r = ombrel::analyse_resampling(p.view, ws);
    std::string candidates;
    for (double c : r.candidates) {
      if (!candidates.empty()) candidates += ",";
      candidates += std::to_string(c);
    }
    std::printf("%s\t%d\t%d\t%.3f\t%d\t%.5f\t%d\t%d\t%.5f\t%.5f\t%s\t%s\n", argv[i], r.known,
                r.resampled, r.log10_nfa, static_cast<int>(r.map), r.frequency, r.grid_modelled,
                r.factor_known, r.factor_x, r.factor_y, kernel_name(r.kernel),
                candidates.empty() ? "-" : candidates.c_str());
  }
  return 0;
}
