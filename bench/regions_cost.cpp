// For bench/map-cost: the time of each part in process, per image and single-threaded: the
// history analysis, the regions over its area alone (its votes reused) and over the whole
// image (as ombrel-scan --history searches them), and the map drawn and deflated into
// memory. Arguments: the PPM files; prints milliseconds.
//
// With `--threads N` first: the whole-image search alone, on 1 thread and on N (the library's
// thread team, as FileSettings::image_threads gives it), each file ROUNDS times; prints per
// file the mean and fastest milliseconds of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "input/header_scan.hpp"
#include "library/parallel.hpp"
#include "map/grid_map_picture.hpp"
#include "regions/grid_regions.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ROUNDS = 5;  // each file this many times, the files in turn

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The whole-image search of each file on 1 thread and on `threads`.
int search_on_threads(std::size_t threads, int files, char** paths) {
  using namespace ombrel;
  HistoryWorkspace history_ws;
  RegionWorkspace region_ws;
  RegionRecord record;
  ThreadTeam team;
  TileThreads shared{threads,
                     [&team](std::size_t count, const std::function<void(std::size_t)>& task) {
                       team.run(count, task);
                     }};
  for (int a = 0; a < files; ++a) {
    const std::vector<std::uint8_t> bytes = read_file(paths[a]);
    const HeaderResult h = scan_header(bytes);
    if (h.failure != Failure::NONE) return 1;
    const ImageGeometry& g = h.geometry;
    const ImageView image{bytes.data() + g.pixel_offset, g.width, g.height, g.stride, 3};
    double sum[2] = {0, 0}, fastest[2] = {1e9, 1e9};
    for (int round = 0; round < ROUNDS; ++round) {
      for (int k = 0; k < 2; ++k) {
        const History history = analyse_history(image, history_ws);
        const auto t0 = Clock::now();
        analyse_regions(image, history, MapCoverage::WHOLE_IMAGE, true, history_ws, region_ws,
                        record, k == 0 ? TileThreads{} : shared);
        const double ms = 1000 * std::chrono::duration<double>(Clock::now() - t0).count();
        sum[k] += ms;
        fastest[k] = std::min(fastest[k], ms);
      }
    }
    std::printf("%s: 1 thread %.2f ms (fastest %.2f), %zu threads %.2f ms (fastest %.2f)\n",
                paths[a], sum[0] / ROUNDS, fastest[0], threads, sum[1] / ROUNDS, fastest[1]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ombrel;
  if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) {
    const long threads = std::strtol(argv[2], nullptr, 10);
    if (threads < 1) return 2;
    return search_on_threads(static_cast<std::size_t>(threads), argc - 3, argv + 3);
  }
  HistoryWorkspace history_ws;
  RegionWorkspace region_ws;
  RegionRecord record;
  double history_s = 0, area_s = 0, whole_s = 0, map_s = 0;
  int runs = 0;
  std::vector<std::vector<std::uint8_t>> files;
  for (int a = 1; a < argc; ++a) files.push_back(read_file(argv[a]));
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
