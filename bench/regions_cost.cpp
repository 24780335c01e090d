// For bench/map-cost: the time of each part in process, per image and single-threaded: the
// history analysis, the regions over its area alone (its votes reused) and over the whole
// image (as ombrel-scan --history searches them), and the map drawn and deflated into
// memory. Arguments: the PPM files; prints milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "input/header_scan.hpp"
#include "map/grid_map_picture.hpp"
#include "regions/grid_regions.hpp"

int main(int argc, char** argv) {
  using namespace ombrel;
  using Clock = std::chrono::steady_clock;
  constexpr int ROUNDS = 5;  // each file this many times, the files in turn
  HistoryWorkspace history_ws;
  RegionWorkspace region_ws;
  RegionRecord record;
  double history_s = 0, area_s = 0, whole_s = 0, map_s = 0;
  int runs = 0;
  std::vector<std::vector<std::uint8_t>> files;
  for (int a = 1; a < argc; ++a) {
    std::ifstream f(argv[a], std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  const auto seconds = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  for (int round = 0; round < ROUNDS; ++round) {
    for (const auto& bytes : files) {
      const HeaderResult h = scan_header(bytes);
      if (h.failure != Failure::NONE) continue;
      const ImageGeometry& g = h.geometry;
      const ImageView image{bytes.data() + g.pixel_offset, g.width, g.height, g.stride, 3};
      const auto t0 = Clock::now();
      const History history = analyse_history(image, history_ws);
      const auto t1 = Clock::now();
      analyse_regions(image, history, MapCoverage::HISTORY_AREA, true, history_ws, region_ws,
                      record);
      const auto t2 = Clock::now();
      analyse_regions(image, history, MapCoverage::WHOLE_IMAGE, true, history_ws, region_ws,
                      record);
      const auto t3 = Clock::now();
      char* png = nullptr;
      std::size_t size = 0;
      std::FILE* out = open_memstream(&png, &size);
      write_grid_map(image, history, record, out);
      std::fclose(out);
      std::free(png);
      const auto t4 = Clock::now();
      history_s += seconds(t0, t1);
      area_s += seconds(t1, t2);
      whole_s += seconds(t2, t3);
      map_s += seconds(t3, t4);
      ++runs;
    }
  }
  if (runs == 0) return 1;
  std::printf("%.2f %.2f %.2f %.2f\n", 1000 * history_s / runs, 1000 * area_s / runs,
              1000 * whole_s / runs, 1000 * map_s / runs);
  return 0;
}
