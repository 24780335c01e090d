// For bench/regions-accuracy: the number of false alarms of each paste's own rectangle (the
// cells wholly inside the patch), as the region search would weigh it. Reads lines
// "PATH X Y SIDE GRID_X GRID_Y" (GRID_X -1 for a patch without a grid) and prints one
// log10 NFA per line (0 where the test does not apply).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "input/header_scan.hpp"
#include "regions/grid_regions.hpp"

int main() {
  using namespace ombrel;
  HistoryWorkspace history_ws;
  RegionWorkspace region_ws;
  RegionRecord record;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream fields(line);
    std::string path;
    int x = 0, y = 0, side = 0, gx = 0, gy = 0;
    fields >> path >> x >> y >> side >> gx >> gy;
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    const HeaderResult h = scan_header(bytes);
    if (h.failure != Failure::NONE) {
      std::printf("0\n");
      continue;
    }
    const ImageGeometry& g = h.geometry;
    const ImageView image{bytes.data() + g.pixel_offset, g.width, g.height, g.stride, 3};
    const History history = analyse_history(image, history_ws);
    analyse_regions(image, history, MapCoverage::WHOLE_IMAGE, true, history_ws, region_ws, record);
    const CellBox box{(x + 7) / 8, (y + 7) / 8, (x + side) / 8, (y + side) / 8};
    const std::uint8_t origin = gx < 0 ? NO_VOTE : static_cast<std::uint8_t>(8 * gy + gx);
    const RegionTest test = origin == NO_VOTE                  ? RegionTest::NO_GRID
                            : origin == record.map.main_origin ? RegionTest::MAIN_GRID_ALONE
                                                               : RegionTest::OTHER_GRID;
    std::printf("%.3f\n", log10_box_nfa(record.map, box, test, origin, region_ws.search));
  }
  return 0;
}
