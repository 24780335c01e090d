// Whole runs of ombrel-detect: the built executable on files made here and on the examples,
// checked for their whole standard output and exit status.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <unordered_map>

#include "colour/round_trip_map.hpp"
#include "colour/ycc.hpp"
#include "driver/run.hpp"
#include "test_support.hpp"

namespace ombrel {
namespace {

using testing::make_ppm;
using testing::Pixel;
using testing::run_process;
using testing::TempDir;

const std::string EXE = OMBREL_DETECT_EXE;
const std::string EXAMPLES = OMBREL_EXAMPLES_DIR;

std::string usage_banner(const std::string& program) {
  return "Detector for Ombrels, ver. 2.4.re\nTo check a 24-bit image in PPM format:  " + program +
         " <filename>\n";
}

const std::string BAD_HEADER = "Unsupported PNM header.\n";
const std::string TOO_LARGE = "Sorry, both width and height must be less than 65536\n";
const std::string TRUNCATED = "Truncated file: the pixel data is shorter than the header says.\n";
const std::string NOT_REGULAR = "Can't read the file: it is not a regular file.\n";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Detector, FailureLines) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::string out;
  };
  const Case cases[] = {
      {"empty.ppm", "", usage_banner(EXE)},
      {"one-byte.ppm", "P", usage_banner(EXE)},
      {"p3.ppm", "P3\n1 1\n255\n0 0 0\n", usage_banner(EXE)},
      {"p5.ppm", "P5\n1 1\n255\n\x01", usage_banner(EXE)},
      {"no-header.ppm", "P6 nothing here", BAD_HEADER},
      {"maxval.ppm", "P6\n1 1\n65535\n\x01\x02\x03\x04\x05\x06", BAD_HEADER},
      {"wide.ppm", "P6\n65536 1\n255\n", TOO_LARGE},
      {"tall.ppm", "P6\n1 65536\n255\n", TOO_LARGE},
      {"negative.ppm", "P6\n1 -1\n255\n", BAD_HEADER},
      {"comment-height.ppm", "P6\n1 #x\n1\n255\n\x01\x02\x03", BAD_HEADER},
      {"short.ppm", "P6\n2 2\n255\n" + std::string(11, 'x'), TRUNCATED},
      {"no-pixels.ppm", "P6\n2 2\n255\n", TRUNCATED},
  };
  for (const Case& c : cases) {
    const auto r = run_process({EXE, dir.write(c.name, c.bytes)});
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
  // No argument, a missing path, a directory.
  EXPECT_EQ(run_process({EXE}).out, usage_banner(EXE));
  EXPECT_EQ(run_process({EXE}).status, 1);
  const auto missing = run_process({EXE, (dir.path / "missing.ppm").string()});
  EXPECT_EQ(missing.out, usage_banner(EXE));
  EXPECT_EQ(missing.status, 1);
  const auto directory = run_process({EXE, dir.path.string()});
  EXPECT_EQ(directory.out, NOT_REGULAR);
  EXPECT_EQ(directory.status, 1);
}

TEST(Detector, ValidImagesGiveOneVerdictLine) {
  TempDir dir;
  // A uniform image: no grid, no colour evidence.
  const auto flat = run_process(
      {EXE, dir.write("flat.ppm", make_ppm(16, 16, std::vector<Pixel>(256, {90, 40, 10})))});
  EXPECT_EQ(flat.out, " 1.000   NO,  this doesn't look like an Ombrel image.\n");
  EXPECT_EQ(flat.status, 0);
  // An empty image is analysed too; further arguments are ignored.
  const auto empty = run_process({EXE, dir.write("empty.ppm", "P6\n0 0\n255\n"), "ignored", "too"});
  EXPECT_EQ(empty.out, " 1.000   NO,  this doesn't look like an Ombrel image.\n");
  EXPECT_EQ(empty.status, 0);
}

// A verdict line that cannot be written is no success: standard output full, closed, or a pipe
// whose reader is gone (with SIGPIPE ignored), and the status is 1; a failure line stays 1.
TEST(Detector, AVerdictThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  const std::string image =
      dir.write("flat.ppm", make_ppm(4, 4, std::vector<Pixel>(16, {1, 2, 3})));
  const std::string broken = dir.write("broken.ppm", "P6\n");
  for (const testing::Output out :
       {testing::Output::FULL, testing::Output::CLOSED, testing::Output::BROKEN_PIPE}) {
    EXPECT_EQ(testing::run_guarded({EXE, image}, {.out = out}).status, 1) << static_cast<int>(out);
    EXPECT_EQ(testing::run_guarded({EXE, broken}, {.out = out}).status, 1) << static_cast<int>(out);
  }
  EXPECT_EQ(run_process({EXE, image}).status, 0);
}

TEST(Detector, ExamplesDecodedJpegAndItsOriginal) {
  const auto decoded = run_process({EXE, EXAMPLES + "/decoded-q75.ppm"});
  EXPECT_EQ(decoded.out, " 7.621 ! YES, this looks like an Ombrel image, no smoothing.\n");
  EXPECT_EQ(decoded.status, 0);
  const auto original = run_process({EXE, EXAMPLES + "/original.ppm"});
  EXPECT_EQ(original.out, " 1.024   NO,  this doesn't look like an Ombrel image.\n");
  EXPECT_EQ(original.status, 0);
}

TEST(Detector, RunsInProcessAndRepeatedly) {
  // The same entry as the executable, twice in one process: no state carries over.
  const std::string path = EXAMPLES + "/decoded-q75.ppm";
  const char* argv[] = {"ombrel-detect", path.c_str()};
  for (int i = 0; i < 2; ++i) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(run(2, argv, out), 0);
    std::rewind(out);
    char line[200] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_STREQ(line, " 7.621 ! YES, this looks like an Ombrel image, no smoothing.\n");
    std::fclose(out);
  }
}

// --- The colour factor, end to end ---

struct Parsed {
  double score = 0;
  int shift_x = 0, shift_y = 0;
};

Parsed parse_line(const std::string& line) {
  Parsed p;
  p.score = std::stod(line);
  const auto at = line.find(", shifts: ");
  if (at != std::string::npos)
    std::sscanf(line.c_str() + at, ", shifts: %d, %d", &p.shift_x, &p.shift_y);
  return p;
}

// The census worked out directly: counts per colour at block phases 2..5, greys skipped,
// colours with 1/32 of the sample or more removed.
struct HandCensus {
  double ratio = 1.0;
  std::uint32_t distinct = 0;
};

HandCensus hand_census(const std::vector<Pixel>& px, int w, int h, int sx, int sy) {
  std::map<std::uint32_t, long> counts;
  long samples = 0;
  for (int y = 0; y < h; ++y) {
    const int py = ((y - sy) % 8 + 8) % 8;
    if (py < 2 || py > 5) continue;
    for (int x = 0; x < w; ++x) {
      const int phx = ((x - sx) % 8 + 8) % 8;
      if (phx < 2 || phx > 5) continue;
      const Pixel p = px[static_cast<std::size_t>(y * w + x)];
      if (p.r == p.g && p.g == p.b) continue;
      ++counts[(std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) | p.b];
      ++samples;
    }
  }
  long kept = 0, reachable = 0;
  HandCensus c;
  for (const auto& [colour, n] : counts) {
    if (n >= samples / 32 && samples >= 32) continue;
    kept += n;
    ++c.distinct;
    reachable += is_reachable(colour_model().map, colour) ? n : 0;
  }
  if (kept > 0) c.ratio = (reachable * 16776960.0) / (4006682.0 * static_cast<double>(kept));
  return c;
}

TEST(Detector, ColourEvidenceMultipliesTheGridScore) {
  // Two images with the same YCbCr pixels, hence the same grid evidence: one made of colours
  // the round trip cannot produce, one of colours it does. Where a YCbCr value has both kinds
  // of colour among its sources, each image takes one of its own kind.
  const std::string file = read_file(EXAMPLES + "/decoded-q75.ppm");
  const std::string header = "P6\n256 192\n255\n";
  ASSERT_EQ(file.substr(0, header.size()), header);
  const int w = 256, h = 192;
  std::vector<Pixel> base;
  for (std::size_t i = header.size(); i + 2 < file.size(); i += 3) {
    base.push_back({static_cast<std::uint8_t>(file[i]), static_cast<std::uint8_t>(file[i + 1]),
                    static_cast<std::uint8_t>(file[i + 2])});
  }
  const auto key = [](Ycc c) {
    return (std::uint32_t{c.y} << 16) | (std::uint32_t{c.cb} << 8) | c.cr;
  };
  std::unordered_map<std::uint32_t, std::pair<std::int64_t, std::int64_t>>
      sources;  // (reachable, not)
  for (const Pixel& p : base) sources[key(rgb_to_ycc(YCC_TABLES, {p.r, p.g, p.b}))] = {-1, -1};
  for (std::uint32_t c = 0; c < (1u << 24); ++c) {
    const auto it = sources.find(key(
        rgb_to_ycc(YCC_TABLES, {static_cast<std::uint8_t>(c >> 16),
                                static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)})));
    if (it == sources.end()) continue;
    auto& slot = is_reachable(colour_model().map, c) ? it->second.first : it->second.second;
    if (slot < 0) slot = c;
  }
  std::vector<Pixel> reachable = base, unreachable = base;
  for (std::size_t i = 0; i < base.size(); ++i) {
    const auto& s = sources[key(rgb_to_ycc(YCC_TABLES, {base[i].r, base[i].g, base[i].b}))];
    const auto to_pixel = [](std::int64_t c) {
      return Pixel{static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                   static_cast<std::uint8_t>(c)};
    };
    if (s.first >= 0 && s.second >= 0) {
      reachable[i] = to_pixel(s.first);
      unreachable[i] = to_pixel(s.second);
    }
  }
  TempDir dir;
  const auto a = run_process({EXE, dir.write("unreachable.ppm", make_ppm(w, h, unreachable))});
  const auto b = run_process({EXE, dir.write("reachable.ppm", make_ppm(w, h, reachable))});
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  const Parsed pa = parse_line(a.out), pb = parse_line(b.out);
  EXPECT_EQ(pa.shift_x, pb.shift_x);
  EXPECT_EQ(pa.shift_y, pb.shift_y);

  // The unreachable image's colour ratio is too low to count: its score is the grid score.
  const HandCensus ca = hand_census(unreachable, w, h, pa.shift_x, pa.shift_y);
  ASSERT_LT(ca.ratio, 1.1);
  const double grid_score = pa.score;
  ASSERT_GT(grid_score, 1.15);
  // The reachable one passes the first colour step: its score is grid score x colour ratio.
  const HandCensus cb = hand_census(reachable, w, h, pb.shift_x, pb.shift_y);
  ASSERT_GT(cb.ratio, 3.9);
  ASSERT_GT(cb.distinct * cb.ratio, 25600.0);
  // The grid score is known to 3 decimals from the first line.
  EXPECT_NEAR(pb.score, grid_score * cb.ratio, 0.0006 * cb.ratio + 0.0005);
  EXPECT_NE(b.out.find("! YES"), std::string::npos);
}

}  // namespace
}  // namespace ombrel
