// ombrel-scan end to end: records against ombrel-detect, PNG against PPM, order, errors,
// exit statuses, CSV and JSON Lines, path lists, progress.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "input/header_scan.hpp"
#include "library/ordered_scan.hpp"
#include "library/path_escape.hpp"
#include "library/scan_record.hpp"
#include "png_fixtures.hpp"
#include "record_fields.hpp"
#include "record_readers.hpp"
#include "scan/progress.hpp"

namespace ombrel::testing {
namespace {

namespace fs = std::filesystem;

// What one run of a program left behind: both streams in full and the exit status. The tests take
// ombrel-scan's records from `out` and its summary, progress bar and usage errors from `err`.
struct ScanRun {
  std::string out;
  std::string err;
  // -1 is no exit status a program can return, so a ScanRun that was never filled in cannot pass a
  // check for 0, 1 or 2.
  int status = -1;
};

// Reads byte for byte, without newline translation. A file that cannot be opened gives an empty
// string and no failure here, so a missing file shows only in what the caller does with the
// result: png_size, for one, turns it into {0, 0}.
std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs `args` (argv[0] included) with `input` on standard input and both outputs captured,
// within the runner's time limit. With `terminal`, standard error is a pseudo-terminal.
ScanRun run_with(const std::vector<std::string>& args, const std::string& input = "",
                 bool terminal = false, bool unprivileged = false) {
  Limits limits;
  limits.unprivileged = unprivileged;
  limits.input = input;
  limits.capture_err = true;
  limits.err_terminal = terminal;
  const ProcessResult r = run_guarded(args, limits);
  return ScanRun{r.out, r.err, r.status};
}

// Takes the arguments without the program's name and puts the path of the built ombrel-scan in
// front. Standard error is no terminal here; tests that need one, or an unprivileged user, call
// run_with themselves.
ScanRun scan(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), OMBREL_SCAN_EXE);
  return run_with(args, input);
}

// Returns ombrel-detect's standard output with its closing line feed, which is why the callers add
// "\n" to a record's text before they compare. The exit status is dropped.
std::string detect(const std::string& path) {
  return run_process({OMBREL_DETECT_EXE, path}).out;
}

// Rebuilds the summary line that ombrel-scan writes to standard error. The singular is for exactly
// 1, so 0 takes the plural: summary(1, 1, 0, 0, 0) gives "ombrel-scan: 1 file: 1 YES, 0 Maybe, 0
// NO, 0 errors" and a line feed.
std::string summary(int files, int yes, int maybe, int no, int errors) {
  std::ostringstream s;
  s << "ombrel-scan: " << files << (files == 1 ? " file" : " files") << ": " << yes << " YES, "
    << maybe << " Maybe, " << no << " NO, " << errors << (errors == 1 ? " error" : " errors")
    << "\n";
  return s.str();
}

// An RGB picture in memory, row by row from the top: the pixel at (x, y) is pixels[y * width + x],
// and pixels must hold width * height entries, as crop and the PNG plans index it without a check.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<Pixel> pixels;
};

// Loads a sample PPM, taking its size and the start of its pixel data from the library's own
// header scan. The result of that scan is not checked, so `name` must be a readable PPM with 8-bit
// samples in OMBREL_EXAMPLES_DIR.
Image load_example(const char* name) {
  const std::string file = read_file(fs::path(OMBREL_EXAMPLES_DIR) / name);
  const std::vector<std::uint8_t> bytes = bytes_of(file);
  const HeaderResult h = scan_header(bytes);
  Image image{h.geometry.width, h.geometry.height, {}};
  for (std::size_t i = 0;
       i < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height); ++i) {
    // Three bytes a pixel with no padding between rows: pixel 2 starts 6 bytes after pixel_offset.
    const std::uint8_t* p = bytes.data() + h.geometry.pixel_offset + 3 * i;
    image.pixels.push_back({p[0], p[1], p[2]});
  }
  return image;
}

// Copies out a rectangle, which must lie wholly inside `image`, as nothing is clipped. A crop also
// moves the 8 x 8 JPEG grid: cut at (3, 5), the first block edges fall at x = 8 - 3 = 5 and y = 8
// - 5 = 3, the shifts that the tests expect of crop(decoded, 3, 5, 200, 150).
Image crop(const Image& image, int x0, int y0, int width, int height) {
  Image c{width, height, {}};
  for (int y = y0; y < y0 + height; ++y) {
    for (int x = x0; x < x0 + width; ++x) {
      c.pixels.push_back(image.pixels[static_cast<std::size_t>(y * image.width + x)]);
    }
  }
  return c;
}

std::string ppm_of(const Image& image) {
  return make_ppm(image.width, image.height, image.pixels);
}

// The sample images written in PNG colour types and depths, each file with the samples that
// decode exactly to `image`'s pixels (16-bit samples off by up to 128 from v * 257, which
// rounds back to v, truncates to v - 1).
std::vector<std::pair<std::string, PngPlan>> png_versions(const Image& image, std::uint32_t seed) {
  // A fixed seed gives the same jitter and alpha on every run, so a failure can be repeated.
  std::mt19937 rng(seed);
  const auto n = image.pixels.size();
  // Widens an 8-bit sample to 16 bits, near but seldom at v * 257. For v = 100 and a jitter of
  // -128 the sample is 25572: divided by 257 it rounds to 100, while its high byte is 99. A reader
  // that merely drops the low byte therefore gives other pixels. The clamp holds 0 and 255 inside
  // the 16-bit range.
  auto wide = [&](std::uint8_t v) {
    // The remainder runs from 0 to 256, so the jitter runs from -128 to 128, both ends included.
    const int jitter = static_cast<int>(rng() % 257) - 128;
    return static_cast<std::uint16_t>(std::clamp(v * 257 + jitter, 0, 65535));
  };
  // Starts a plan of the image's size with its lists empty; the code below fills in the samples,
  // and the palette and transparency where the colour type has them.
  auto plan = [&](int type, int depth, bool interlaced) {
    return PngPlan{image.width, image.height, type, depth, interlaced, {}, {}, {}};
  };
  std::vector<std::pair<std::string, PngPlan>> versions;
  for (const bool interlaced : {false, true}) {
    const std::string suffix = interlaced ? "-adam7" : "";
    // The four truecolour plans are filled in one pass over the pixels, so they carry the same
    // colours and differ only in depth and alpha.
    PngPlan rgb8 = plan(PNG_COLOR_TYPE_RGB, 8, interlaced);
    PngPlan rgba8 = plan(PNG_COLOR_TYPE_RGB_ALPHA, 8, interlaced);
    PngPlan rgb16 = plan(PNG_COLOR_TYPE_RGB, 16, interlaced);
    PngPlan rgba16 = plan(PNG_COLOR_TYPE_RGB_ALPHA, 16, interlaced);
    for (std::size_t i = 0; i < n; ++i) {
      const Pixel p = image.pixels[i];
      for (const std::uint8_t v : {p.r, p.g, p.b}) {
        rgb8.samples.push_back(v);
        rgba8.samples.push_back(v);
        rgb16.samples.push_back(wide(v));
        rgba16.samples.push_back(wide(v));
      }
      // Alpha follows the three colours of its pixel, the order PNG stores them in. It is random,
      // so that a reader which treats it in another way than expected_rgb gives different pixels.
      rgba8.samples.push_back(static_cast<std::uint16_t>(rng() % 256));
      rgba16.samples.push_back(static_cast<std::uint16_t>(rng() % 65536));
    }
    versions.emplace_back("rgb8" + suffix, rgb8);
    versions.emplace_back("rgba8" + suffix, rgba8);
    versions.emplace_back("rgb16" + suffix, rgb16);
    versions.emplace_back("rgba16" + suffix, rgba16);

    // Greys from the green channel, at every grey depth (low depths from its top bits).
    for (const int depth : {1, 2, 4, 8, 16}) {
      PngPlan grey = plan(PNG_COLOR_TYPE_GRAY, depth, interlaced);
      // PNG has grey with alpha at 8 and 16 bits only. At depths 1, 2 and 4 this plan is made with
      // depth 8 to stay valid, gets no samples and is not added to the versions.
      PngPlan grey_alpha = plan(PNG_COLOR_TYPE_GRAY_ALPHA, depth < 8 ? 8 : depth, interlaced);
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t g = image.pixels[i].g;
        // Keeps the top `depth` bits: at depth 2 a green of 200 becomes 200 >> 6 = 3. The min
        // keeps the shift at 0 for depth 16, where 8 - depth would be negative; wide() supplies
        // the sample there.
        const std::uint16_t top_bits = static_cast<std::uint16_t>(g >> (8 - std::min(depth, 8)));
        grey.samples.push_back(depth == 16 ? wide(g) : top_bits);
        if (depth >= 8) {
          grey_alpha.samples.push_back(depth == 16 ? wide(g) : std::uint16_t{g});
          // Alpha over the full range of the depth: 0 to 255 at 8 bits, 0 to 65535 at 16.
          grey_alpha.samples.push_back(static_cast<std::uint16_t>(rng() % (1u << depth)));
        }
      }
      versions.emplace_back("grey" + std::to_string(depth) + suffix, grey);
      if (depth >= 8)
        versions.emplace_back("grey-alpha" + std::to_string(depth) + suffix, grey_alpha);
    }

    // A palette of 3-3-2 bit colours, and a palette with transparency.
    PngPlan palette = plan(PNG_COLOR_TYPE_PALETTE, 8, interlaced);
    // Entry i spreads the bits rrrgggbb of its own index over 0 to 255. Entry 204, for example,
    // has red 6, green 3 and blue 0, which gives the colour (218, 109, 0).
    for (int i = 0; i < 256; ++i) {
      palette.palette.push_back({static_cast<std::uint8_t>((i >> 5) * 255 / 7),
                                 static_cast<std::uint8_t>(((i >> 2) & 7) * 255 / 7),
                                 static_cast<std::uint8_t>((i & 3) * 255 / 3)});
    }
    // The index is built with the same bit layout as the palette: the pixel (200, 100, 50) gives 6
    // << 5 | 3 << 2 | 0 = 204. Colours are lost on the way, so the expected pixels must come from
    // the plan and not from the source image.
    for (const Pixel& p : image.pixels) {
      palette.samples.push_back(
          static_cast<std::uint16_t>((p.r >> 5) << 5 | (p.g >> 5) << 2 | (p.b >> 6)));
    }
    versions.emplace_back("palette8" + suffix, palette);
    // The version added above holds its own copy of the plan, so it stays without transparency.
    // PNG lets this list be shorter than the palette: entries 0 to 4 get these alphas and the
    // others are opaque.
    palette.trns = {0, 50, 100, 150, 200};
    versions.emplace_back("palette8-trns" + suffix, palette);
  }
  return versions;
}

// For each PNG colour type and depth, the PNG and the PPM of the pixels it decodes to give the
// same record; every PPM's record is ombrel-detect's line.
TEST(Scan, PngRecordsEqualThoseOfTheSamePixelsAsPpm) {
  TempDir dir;
  const Image decoded = load_example("decoded-q75.ppm");
  // The order matters to the checks at the end of the test: the first pair must come from the
  // plain decode and the last pair from the crop.
  const Image sources[] = {decoded, load_example("original.ppm"), crop(decoded, 3, 5, 200, 150)};
  std::vector<std::pair<std::string, std::string>> pairs;  // PNG path, PPM path
  std::uint32_t seed = 11;
  int source_number = 0;
  for (const Image& source : sources) {
    // Each source yields 26 versions, 13 plain and 13 interlaced, and has a seed of its own. The
    // first version, rgb8, keeps the source's pixels exactly.
    for (const auto& [kind, plan] : png_versions(source, seed++)) {
      const std::string stem = std::to_string(source_number) + "-" + kind;
      // The PPM holds what the plan decodes to, not the source's pixels, since the low grey depths
      // and the 3-3-2 palette do not keep those.
      const Image expected{plan.width, plan.height, expected_rgb(plan)};
      pairs.emplace_back(dir.write(stem + ".png", encode_png(plan)),
                         dir.write(stem + ".ppm", ppm_of(expected)));
    }
    ++source_number;
  }
  // One scan reads all the files, PNG and PPM together, with four workers. Records are looked up
  // by path below, so their order plays no part in this test.
  const ScanRun r = scan({"-j", "4", dir.path.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> verdict_of_path;
  for (const auto& [verdict, path] : text_records(r.out)) verdict_of_path[path] = verdict;
  // One record for each file, 3 sources x 26 versions x 2 formats = 156. The check comes first
  // because operator[] below would quietly add an empty verdict for a path that has no record.
  ASSERT_EQ(verdict_of_path.size(), 2 * pairs.size());

  std::map<std::string, int> verdicts_seen;
  std::map<std::string, std::string> detected;  // PPM bytes -> ombrel-detect's output
  for (const auto& [png, ppm] : pairs) {
    EXPECT_EQ(verdict_of_path[png], verdict_of_path[ppm]) << png;
    // Many versions decode to the same pixels: ombrel-detect runs once per distinct PPM.
    const std::string content = read_file(ppm);
    if (detected.count(content) == 0) detected[content] = detect(ppm);
    EXPECT_EQ(verdict_of_path[ppm] + "\n", detected[content]) << ppm;
    // The first 12 characters are the score and the verdict word, as in " 7.621 ! YES". The count
    // of different ones shows below that the samples do not all give one answer, which would make
    // the comparisons above say little.
    ++verdicts_seen[verdict_of_path[ppm].substr(0, 12)];
  }
  // The samples are not all alike: the decoded JPEG is found, its shifted crop with shifts,
  // the original is not.
  EXPECT_EQ(verdict_of_path[pairs[0].second],
            " 7.621 ! YES, this looks like an Ombrel image, no smoothing.");
  // The last pair is the crop reduced to 3-3-2 colours, and its shift must still be found: cut at
  // x = 3 and y = 5, the grid begins at 8 - 3 = 5 and 8 - 5 = 3.
  EXPECT_NE(verdict_of_path[pairs[pairs.size() - 1].second].find("shifts: 5, 3"), std::string::npos)
      << verdict_of_path[pairs[pairs.size() - 1].second];
  EXPECT_GT(verdicts_seen.size(), 2u);
}

// Random pixels, the same for the same size and seed. The three calls to rng() stand in a braced
// list, which C++ evaluates from left to right, so red, green and blue do not depend on the
// compiler.
Image noise_image(int width, int height, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Image image{width, height, {}};
  for (int i = 0; i < width * height; ++i) {
    image.pixels.push_back({static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                            static_cast<std::uint8_t>(rng())});
  }
  return image;
}

// A tree with nested directories, names whose byte order differs from a case-blind or
// path-wise order, links that must not be followed, non-images, and files of very different
// sizes, so that workers finish out of order.
struct Tree {
  TempDir dir;
  // The paths for which a walk of `dir` must give records, in the order of those records. Skipped
  // files, links and the empty directory are not in it.
  std::vector<std::string> expected_order;  // relative paths
};

// Fills `t` with the files and with the order expected of them. The two must be changed together:
// a new image here needs its place in expected_order.
void make_tree(Tree& t) {
  const fs::path& root = t.dir.path;
  fs::create_directories(root / "a" / "y");
  fs::create_directories(root / "empty");
  fs::create_directories(root / "many");
  const Image decoded = load_example("decoded-q75.ppm");
  t.dir.write("b.ppm", ppm_of(decoded));
  t.dir.write("A.ppm", ppm_of(crop(decoded, 1, 2, 100, 90)));
  t.dir.write("a/y/x.ppm", ppm_of(noise_image(30, 20, 1)));
  PngPlan z = random_png(64, 48, PNG_COLOR_TYPE_RGB, 8, true, 2);
  t.dir.write("a/z.png", encode_png(z));
  // Sorting is by name within each directory: "a" is a prefix of "a-b.ppm" and so comes first,
  // with all that is below it. Sorting whole paths by their bytes would put a-b.ppm before
  // a/y/x.ppm instead.
  t.dir.write("a-b.ppm", ppm_of(noise_image(9, 9, 3)));  // '-' sorts before '/'
  t.dir.write("c.txt", "not an image\n");
  // The cut leaves the signature (8 bytes) and the whole IHDR chunk (25 bytes), so the file is
  // still taken for a PNG and then fails to decode. It gives the tree its one error record, hence
  // the exit status 1 in the walk test.
  t.dir.write("corrupt.png", encode_png(z).substr(0, 100));
  // Neither link is in expected_order. Following them would give b.ppm and the files below a/ a
  // second time.
  fs::create_symlink(root / "b.ppm", root / "link.ppm");
  fs::create_directory_symlink(root / "a", root / "linkdir");
  for (int i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "many/%03d.%s", i, i % 3 == 0 ? "png" : "ppm");
    // many/000.png is 1024 x 1024 while the others are 9 to 47 pixels a side. With several workers
    // the later, small files are ready long before the first one, and their records have to wait
    // for it.
    const int side = i == 0 ? 1024 : 8 + i;
    const Image image = noise_image(side, side, static_cast<std::uint32_t>(100 + i));
    if (i % 3 == 0) {
      PngPlan plan{side, side, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}};
      for (const Pixel& p : image.pixels) plan.samples.insert(plan.samples.end(), {p.r, p.g, p.b});
      t.dir.write(name, encode_png(plan));
    } else {
      t.dir.write(name, ppm_of(image));
    }
  }
  // c.txt is no image: the walk skips it.
  t.expected_order = {"A.ppm", "a/y/x.ppm", "a/z.png", "a-b.ppm", "b.ppm", "corrupt.png"};
  // The same name pattern as in the loop that wrote the files. With three digits the sorted order
  // is the order of the numbers.
  for (int i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "many/%03d.%s", i, i % 3 == 0 ? "png" : "ppm");
    t.expected_order.push_back(name);
  }
}

TEST(Scan, WalkOrderIsSortedAndTheSameWithOneOrEightJobs) {
  Tree t;
  make_tree(t);
  const std::string root = t.dir.path.string();
  // Both outputs must be identical for one and eight jobs in each format, so neither the order of
  // the records nor the summary's counts may depend on which worker finishes first.
  for (const char* format : {"text", "jsonl", "csv"}) {
    const ScanRun one = scan({"-j", "1", "--format", format, root});
    const ScanRun eight = scan({"-j", "8", "--format", format, root});
    EXPECT_EQ(one.status, 1) << format;  // corrupt.png
    EXPECT_EQ(eight.status, 1) << format;
    EXPECT_EQ(one.out, eight.out) << format;
    EXPECT_EQ(one.err, eight.err) << format;
  }
  // Equal outputs could still share one wrong order, so the paths are also held to the list that
  // make_tree wrote down.
  std::vector<std::string> paths;
  for (const auto& record : text_records(scan({"-j", "8", root}).out))
    paths.push_back(record.second);
  std::vector<std::string> expected;
  for (const std::string& p : t.expected_order) expected.push_back(root + "/" + p);
  EXPECT_EQ(paths, expected);
}

TEST(Scan, ErrorRecordsCarryTheFailureLineAndTheScanGoesOn) {
  TempDir dir;
  const std::string good = dir.write("good.ppm", ppm_of(load_example("decoded-q75.ppm")));
  const std::string png = encode_png(random_png(20, 20, PNG_COLOR_TYPE_RGB, 8, false, 5));
  std::string bad_crc = png;
  // The signature (8), length (4), type (4) and IHDR data (13) come to 29 bytes, so byte 29 is the
  // first of the chunk's CRC. One flipped bit spoils the checksum and leaves the width, height and
  // colour type as they were.
  bad_crc[29] = static_cast<char>(bad_crc[29] ^ 1);
  const std::string fifo = (dir.path / "fifo.ppm").string();
  // Nobody writes to this FIFO, and a plain open for reading would wait for a writer. The scanner
  // has to notice the file's type and report it instead of hanging until the runner's time limit.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir.path / "subdir");

  struct Case {
    std::string path;
    // The failure line expected in the record. An empty line means that the file is analysed, and
    // its record is then compared with ombrel-detect's output.
    std::string line;
    bool detect_agrees;  // ombrel-detect prints the same line (not its usage banner)
  };
  const std::vector<Case> cases = {
      {dir.write("empty.ppm", ""), "unsupported format", false},
      {dir.write("p3.ppm", "P3\n1 1\n255\n0 0 0\n"), "unsupported format", false},
      {dir.write("named.png", "P6\n2 1\n255\nabcdef"), "", true},  // the content decides
      {dir.write("maxval.ppm", "P6\n4 4\n\n"), "Unsupported PNM header.", true},
      // A maxval other than 255 is read by the format's rules: detector and scanner part here.
      {dir.write("wide.ppm", "P6\n4 4\n65535\n"),
       "Truncated file: the pixel data is shorter than the header says.", false},
      {dir.write("large.ppm", "P6\n65536 1\n255\n"),
       "Sorry, both width and height must be less than 65536", true},
      {dir.write("short.ppm", "P6\n4 4\n255\nabc"),
       "Truncated file: the pixel data is shorter than the header says.", true},
      {dir.write("crc.png", bad_crc), "Can't decode the PNG file: IHDR: CRC error", false},
      {(dir.path / "missing.ppm").string(), "Can't open the file.", false},
      {fifo, "Can't read the file: it is not a regular file.", true},
      {(dir.path / "subdir").string(), "Can't read the file: it is not a regular file.", true},
  };
  // Through a list, so that the directory is taken as a file and the order is the list's.
  std::string list = good + "\n";
  // The good file is first in the list, so the record of cases[i] is records[i + 1].
  for (const Case& c : cases) list += c.path + "\n";
  const ScanRun r = scan({"-j", "3", "--files-from", "-"}, list);
  EXPECT_EQ(r.status, 1);
  const auto records = text_records(r.out);
  ASSERT_EQ(records.size(), cases.size() + 1);
  EXPECT_EQ(records[0].first + "\n", detect(good));
  // Counts the cases that fail, for the summary at the end: 10 of the 11, all but named.png.
  int errors = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(records[i + 1].second, c.path);
    if (c.line.empty()) {
      EXPECT_EQ(records[i + 1].first + "\n", detect(c.path)) << c.path;
      continue;
    }
    ++errors;
    EXPECT_EQ(records[i + 1].first, c.line) << c.path;
    // Where this is false the two programs print different things for the file, and only the
    // scanner's line is checked.
    if (c.detect_agrees) {
      EXPECT_EQ(detect(c.path), c.line + "\n") << c.path;
    }
  }
  // With 12 files and 10 errors, 2 files were analysed: the good one and named.png.
  const int analysed = static_cast<int>(cases.size()) + 1 - errors;
  // Scanning the good file alone shows that it is the one YES. In the full run that leaves
  // analysed - 1 = 1 NO, for named.png, and the expected summary is 12 files: 1 YES, 0 Maybe, 1
  // NO, 10 errors.
  const std::string counts = scan({"-j", "1", good}).err;
  EXPECT_EQ(counts, summary(1, 1, 0, 0, 0));
  EXPECT_EQ(r.err, summary(static_cast<int>(cases.size()) + 1, 1, 0, analysed - 1, errors));
}

// Permissions do not stop root, so this runs only for other users.
TEST(Scan, UnreadableFilesAndDirectoriesGiveErrorRecords) {
  // Run as nobody under root, so that the modes bind; the folder itself is open to all.
  TempDir dir;
  fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  // The prefixes a-, b- and c- settle the walk's order, which the indexes into `records` below
  // rely on.
  const std::string good = dir.write("a-good.ppm", ppm_of(noise_image(16, 16, 1)));
  const std::string locked = dir.write("b-locked.ppm", ppm_of(noise_image(16, 16, 2)));
  fs::create_directory(dir.path / "c-closed");
  dir.write("c-closed/inside.ppm", ppm_of(noise_image(16, 16, 3)));
  // The modes are taken away only when all files are in place, since inside.ppm could not be
  // written into a closed directory by an ordinary user.
  fs::permissions(locked, fs::perms::none);
  fs::permissions(dir.path / "c-closed", fs::perms::none);
  const ScanRun r = run_with({OMBREL_SCAN_EXE, dir.path.string()}, "", false, true);
  // Opened again before the skip and the assertions below, each of which can leave the test early,
  // so that the folder can be emptied whichever way it ends.
  fs::permissions(dir.path / "c-closed", fs::perms::owner_all);
  // Status 127 stands for a program that could not be started. That says something about the
  // folder of the build and nothing about the scanner, so the test is skipped.
  if (r.status == 127) GTEST_SKIP() << "nobody may not run the build in this folder";
  EXPECT_EQ(r.status, 1);
  const auto records = text_records(r.out);
  // The closed directory gives one record under its own path. The file inside it cannot be seen
  // and gives none.
  ASSERT_EQ(records.size(), 3u) << r.out;
  EXPECT_EQ(records[0].second, good);
  EXPECT_EQ(records[1], std::make_pair(std::string("Can't open the file."), locked));
  EXPECT_EQ(records[2], std::make_pair(std::string("Can't read the directory."),
                                       (dir.path / "c-closed").string()));
}

TEST(Scan, ExitStatuses) {
  TempDir dir;
  const std::string good = dir.write("good.ppm", ppm_of(noise_image(16, 16, 9)));
  fs::create_directory(dir.path / "empty");
  const std::string empty = (dir.path / "empty").string();
  const std::string bad = dir.write("bad.ppm", "P6\n");

  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // The three statuses: 0 when no record is an error, 1 when at least one is, 2 when the command
  // line or the path list cannot be used. An empty folder counts as success, while no path at all
  // is a usage error, and so is -0 without --files-from.
  const Case cases[] = {
      {{good}, 0},
      {{empty}, 0},
      {{good, bad}, 1},
      {{(dir.path / "missing").string()}, 1},
      {{}, 2},
      {{"--no-such-option", good}, 2},
      {{"-j", "0", good}, 2},
      {{"-j", "many", good}, 2},
      {{"--format", "xml", good}, 2},
      {{"-0", good}, 2},
      {{"--files-from", (dir.path / "no-list").string()}, 2},
      {{"--help"}, 0},
      {{"--version"}, 0},
  };
  for (const Case& c : cases) {
    const ScanRun r = scan(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown << r.err;
    // A usage error must leave standard output empty, so that a reader of the records never takes
    // the message for one; the message goes to standard error after the program's name.
    if (c.status == 2) {
      EXPECT_EQ(r.out, "") << shown;
      EXPECT_EQ(r.err.rfind("ombrel-scan: ", 0), 0u) << shown << r.err;
    }
  }
  const ScanRun empty_run = scan({empty});
  EXPECT_EQ(empty_run.out, "");
  EXPECT_EQ(empty_run.err, summary(0, 0, 0, 0, 0));
  const ScanRun help = scan({"--help"});
  EXPECT_NE(help.out.find("Usage: ombrel-scan [OPTIONS] [PATH...]"), std::string::npos);
  EXPECT_NE(help.out.find("EXIT STATUS"), std::string::npos);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(scan({"--version"}).out.rfind("ombrel-scan ", 0), 0u);
}

TEST(Scan, CsvQuotesFieldsAsRfc4180Requires) {
  struct Case {
    const char* value;
    const char* written;
  };
  // Quotes are needed for a comma, a double quote, a line feed or a carriage return, and a quote
  // inside is doubled. Spaces at the ends and an empty value do not call for them.
  const Case cases[] = {
      {"plain/path.ppm", "plain/path.ppm"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"", ""},
      {" spaced ", " spaced "},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_field(c.value), c.written) << c.value;

  TempDir dir;
  const std::string ppm = ppm_of(load_example("decoded-q75.ppm"));
  const std::vector<std::string> names = {"we\"ird, name.ppm", "new\nline.ppm", "plain.ppm"};
  std::string list;
  // The separator is added as a character, since the string literal "\0" would add nothing. NUL is
  // needed because one of the names has a line feed in it, which would split that path in a list
  // of lines.
  for (const std::string& n : names) list += dir.write(n, ppm) + '\0';
  list += dir.write("bad, one.ppm", "P6\n1 1\n") + '\0';
  const ScanRun r = scan({"--format", "csv", "-0", "--files-from", "-"}, list);
  EXPECT_EQ(r.status, 1);
  const auto rows = parse_csv(r.out);
  // The header, the three good files and the bad one. parse_csv has to keep the line feed in the
  // second name inside its field, or there would be more rows.
  ASSERT_EQ(rows.size(), 5u) << r.out;
  // The columns are fixed whatever the input: those of an analysed file, then the format fields
  // and the JPEG file fields, with `error` at the end.
  std::vector<std::string> header = ANALYSED_FIELDS;
  header.insert(header.end(), FORMAT_FIELDS.begin(), FORMAT_FIELDS.end());
  header.insert(header.end(), JPEG_FILE_FIELDS.begin(), JPEG_FILE_FIELDS.end());
  header.push_back("error");
  EXPECT_EQ(rows[0], header);
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(rows[i + 1].size(), header.size());
    EXPECT_EQ(rows[i + 1][0], (dir.path / names[i]).string());
    EXPECT_EQ(rows[i + 1][1], "ppm");
    EXPECT_EQ(rows[i + 1][5], "YES");
    // From the first column after the analysed fields to `error`, a PPM that was analysed has
    // nothing to say, but the cells are there all the same.
    for (std::size_t k = ANALYSED_FIELDS.size(); k < header.size(); ++k) {
      EXPECT_EQ(rows[i + 1][k], "") << header[k];
    }
  }
  // A failed file fills only the first and the last column, the path and the failure line. The row
  // keeps its full width, so columns can still be read by position.
  std::vector<std::string> error_row(header.size());
  error_row.front() = (dir.path / "bad, one.ppm").string();
  error_row.back() = "Unsupported PNM header.";
  EXPECT_EQ(rows[4], error_row);
  // The first row written byte for byte.
  EXPECT_EQ(
      lines_of(r.out)[1].rfind("\"" + dir.path.string() + "/we\"\"ird, name.ppm\",ppm,256,192,", 0),
      0u)
      << lines_of(r.out)[1];
}

TEST(Scan, JsonLinesCarryEveryFieldConsistentWithTheTextRecord) {
  TempDir dir;
  const Image decoded = load_example("decoded-q75.ppm");
  // The numbers at the start of the names settle the walk's order, so that record i below is known
  // to belong to a certain file.
  dir.write("1-decoded.ppm", ppm_of(decoded));
  dir.write("2-shifted.ppm", ppm_of(crop(decoded, 3, 5, 200, 150)));
  dir.write("3-original.ppm", ppm_of(load_example("original.ppm")));
  PngPlan png{decoded.width, decoded.height, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}};
  for (const Pixel& p : decoded.pixels) png.samples.insert(png.samples.end(), {p.r, p.g, p.b});
  dir.write("4-decoded.png", encode_png(png));
  dir.write("5-broken.ppm", "P6\n");
  dir.write("6-\xff-not-utf8.ppm", ppm_of(noise_image(8, 8, 4)));

  const std::string root = dir.path.string();
  // Two scans of the same folder, in text and in JSON Lines. Both walk it in the same order, so
  // text[i] and lines[i] are about the same file.
  const auto text = text_records(scan({root}).out);
  const auto lines = lines_of(scan({"--format", "jsonl", root}).out);
  ASSERT_EQ(lines.size(), text.size());
  ASSERT_EQ(lines.size(), 6u);
  const std::vector<std::string>& analysed_keys = ANALYSED_FIELDS;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // ordered_json keeps the keys in the order they were written; the plain json type would sort
    // them and the check on their order would mean nothing.
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(lines[i]);
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    const std::string& line = text[i].first;
    // 5-broken.ppm: an error record has two keys and none of the analysed fields.
    if (i == 4) {
      EXPECT_EQ(keys, (std::vector<std::string>{"path", "error"}));
      EXPECT_EQ(j["error"], "Unsupported PNM header.");
      EXPECT_EQ(j["path"], text[i].second);
      continue;
    }
    if (i == 5) {
      // U+FFFD for the bad byte in path, the exact bytes in path_bytes right after it.
      EXPECT_EQ(j["path"], root + "/6-\xEF\xBF\xBD-not-utf8.ppm");
      EXPECT_EQ(j["path_bytes"], base64(root + "/6-\xff-not-utf8.ppm"));
      // Taken out of both the object and the list of keys, where it stands at index 1, right after
      // path. The remaining keys must then be the same as for any other analysed file.
      j.erase("path_bytes");
      keys.erase(keys.begin() + 1);
    } else {
      EXPECT_EQ(j["path"], text[i].second);
    }
    ASSERT_EQ(keys, analysed_keys) << lines[i];
    char score[32];
    // The text record starts with the score in six columns and three decimals, so 7.621 is written
    // " 7.621". Formatting the JSON number the same way compares the two without a tolerance.
    std::snprintf(score, sizeof score, "%6.3f", j["score"].get<double>());
    EXPECT_EQ(line.substr(0, 6), score);
    const std::string verdict = j["verdict"];
    // The verdict must begin right after the six columns of the score, so that find gives exactly
    // 6 and not some later place in the line.
    EXPECT_EQ(line.find(verdict == "YES"     ? " ! YES,"
                        : verdict == "Maybe" ? "   Maybe."
                                             : "   NO,"),
              6u)
        << line;
    const std::string smoothing = j["smoothing"];
    // Only a YES line is checked for smoothing and shifts. Each comparison has to hold both ways:
    // the words are in the text exactly when the JSON field has that value.
    if (verdict == "YES") {
      EXPECT_EQ(line.find(", no smoothing") != std::string::npos, smoothing == "none");
      EXPECT_EQ(line.find(" with smoothing") != std::string::npos, smoothing == "both");
      const int sx = j["shift_x"], sy = j["shift_y"];
      const std::string shifts = ", shifts: " + std::to_string(sx) + ", " + std::to_string(sy);
      // The text leaves the shifts out when both are 0, while the JSON fields are there in either
      // case.
      EXPECT_EQ(line.find(shifts) != std::string::npos, sx != 0 || sy != 0) << line;
    }
    EXPECT_GE(j["grid_score"].get<double>(), 1.0);
    // The grid score is the larger of the two directions' ratios and is compared exactly, which
    // works because the doubles are written so that they read back unchanged.
    EXPECT_EQ(j["grid_score"].get<double>(),
              std::max(j["horizontal_ratio"].get<double>(), j["vertical_ratio"].get<double>()));
  }
  const auto first = nlohmann::ordered_json::parse(lines[0]);
  const auto shifted = nlohmann::ordered_json::parse(lines[1]);
  const auto original = nlohmann::ordered_json::parse(lines[2]);
  const auto as_png = nlohmann::ordered_json::parse(lines[3]);
  EXPECT_EQ(first["format"], "ppm");
  EXPECT_EQ(first["width"], 256);
  EXPECT_EQ(first["height"], 192);
  EXPECT_EQ(first["verdict"], "YES");
  EXPECT_EQ(first["distinct_colours"], 12047);
  EXPECT_EQ(shifted["verdict"], "YES");
  EXPECT_EQ(shifted["shift_x"], 5);
  EXPECT_EQ(shifted["shift_y"], 3);
  EXPECT_EQ(original["verdict"], "NO");
  // The PNG of the same pixels: the same object but for path and format.
  auto png_fields = as_png;
  // Both objects are copies, so the edits below leave first and as_png alone. With path removed
  // and format made equal, every other field must match to the last digit.
  auto ppm_fields = first;
  png_fields.erase("path");
  ppm_fields.erase("path");
  EXPECT_EQ(png_fields["format"], "png");
  png_fields["format"] = "ppm";
  EXPECT_EQ(png_fields, ppm_fields);
}

// --history adds its ten fields after the detector's, in every format; without it nothing
// changes (the other tests hold the records without it to the detector's lines).
TEST(Scan, HistoryFieldsOnlyWithTheFlag) {
  TempDir dir;
  const Image decoded = load_example("decoded-q75.ppm");
  dir.write("1-decoded.ppm", ppm_of(decoded));
  dir.write("2-shifted.ppm", ppm_of(crop(decoded, 3, 5, 200, 150)));
  dir.write("3-original.ppm", ppm_of(load_example("original.ppm")));
  dir.write("4-broken.ppm", "P6\n");
  // 8 x 8 pixels is one single block, too little for any statement about a grid or a resize. The
  // file is here to show null, which means unknown, as distinct from false.
  dir.write("5-tiny.ppm", ppm_of(noise_image(8, 8, 4)));
  const std::string root = dir.path.string();
  const std::vector<std::string> history_fields = {"jpeg_grid",
                                                   "jpeg_grid_x",
                                                   "jpeg_grid_y",
                                                   "jpeg_grid_log10_nfa",
                                                   "jpeg_grid_test",
                                                   "jpeg_quality",
                                                   "jpeg_quality_equivalent",
                                                   "jpeg_quality_range",
                                                   "jpeg_quality_confident",
                                                   "jpeg_luma_steps",
                                                   "jpeg_chroma_steps",
                                                   "jpeg_subsampling",
                                                   "jpeg_blocks"};
  const std::vector<std::string> resampling_fields = {
      "resampled",       "resample_factor_x", "resample_factor_y", "resample_factor_candidates",
      "resample_kernel", "resample_log10_nfa"};
  // The regions' fields come last (see GridRegionsWithHistory).
  const std::vector<std::string> region_fields = {"jpeg_grid_regions", "jpeg_grid_regions_area"};

  // CSV is not in this loop because its header names the JPEG file columns even when only PPM
  // files are scanned.
  for (const char* format : {"text", "jsonl"}) {
    EXPECT_EQ(scan({"--format", format, root}).out.find("jpeg_"), std::string::npos) << format;
  }

  const auto lines = lines_of(scan({"--history", "--format", "jsonl", root}).out);
  ASSERT_EQ(lines.size(), 5u);
  std::vector<nlohmann::ordered_json> records;
  for (const std::string& line : lines) records.push_back(nlohmann::ordered_json::parse(line));
  // The expected order of the keys is built group by group: the detector's fields, the grid and
  // quality, the source of the quality, double compression, resampling and the regions.
  std::vector<std::string> expected_keys = ANALYSED_FIELDS;
  expected_keys.insert(expected_keys.end(), history_fields.begin(), history_fields.end());
  expected_keys.push_back("jpeg_quality_source");
  expected_keys.insert(expected_keys.end(), DOUBLE_COMPRESSION_FIELDS.begin(),
                       DOUBLE_COMPRESSION_FIELDS.end());
  expected_keys.insert(expected_keys.end(), resampling_fields.begin(), resampling_fields.end());
  expected_keys.insert(expected_keys.end(), region_fields.begin(), region_fields.end());
  // Index 3 is the broken file, which has no history and is checked on its own below.
  for (std::size_t i : {0u, 1u, 2u, 4u}) {
    std::vector<std::string> keys;
    for (const auto& item : records[i].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, expected_keys) << lines[i];
  }
  EXPECT_EQ(records[3].size(), 2u);  // an error record: path and error only
  const auto& q75 = records[0];
  EXPECT_EQ(q75["jpeg_grid"], true);
  EXPECT_EQ(q75["jpeg_grid_x"], 0);
  EXPECT_EQ(q75["jpeg_grid_y"], 0);
  EXPECT_EQ(q75["jpeg_grid_test"], "zeros");
  EXPECT_LT(q75["jpeg_grid_log10_nfa"].get<double>(), 0.0);
  EXPECT_EQ(q75["jpeg_quality"], 75);
  EXPECT_EQ(q75["jpeg_quality_equivalent"], 75);
  EXPECT_EQ(q75["jpeg_quality_range"], nlohmann::ordered_json::array({75, 75}));
  EXPECT_EQ(q75["jpeg_quality_confident"], true);
  ASSERT_EQ(q75["jpeg_luma_steps"].size(), 64u);
  EXPECT_EQ(q75["jpeg_luma_steps"][0], 8);      // the q 75 table's DC step
  EXPECT_EQ(q75["jpeg_subsampling"], "4:2:0");  // cjpeg's default, djpeg's triangle filter
  ASSERT_EQ(q75["jpeg_chroma_steps"].size(), 64u);
  EXPECT_EQ(q75["jpeg_chroma_steps"][0], 9);  // the q 75 chroma table's DC step
  EXPECT_GT(q75["jpeg_blocks"].get<int>(), 100);
  EXPECT_EQ(q75["jpeg_quality_source"], "pixels");
  // The crop's grid in the convention of shift_x and shift_y.
  EXPECT_EQ(records[1]["jpeg_grid_x"], records[1]["shift_x"]);
  EXPECT_EQ(records[1]["jpeg_grid_y"], records[1]["shift_y"]);
  // The crop starts at x = 3, so the first block edge is at 8 - 3 = 5.
  EXPECT_EQ(records[1]["jpeg_grid_x"], 5);
  // Never resized: false, with no factor; 8 x 8 is too small to tell.
  for (std::size_t i : {0u, 2u}) {
    EXPECT_EQ(records[i]["resampled"], false) << lines[i];
    EXPECT_TRUE(records[i]["resample_factor_x"].is_null()) << lines[i];
    EXPECT_TRUE(records[i]["resample_kernel"].is_null()) << lines[i];
    // No resize was found, so the factor and the kernel are null, but the list of candidates is an
    // empty list. The measure is still a number, since the test was carried out.
    EXPECT_EQ(records[i]["resample_factor_candidates"], nlohmann::ordered_json::array());
    EXPECT_TRUE(records[i]["resample_log10_nfa"].is_number()) << lines[i];
  }
  EXPECT_TRUE(records[4]["resampled"].is_null());
  EXPECT_TRUE(records[4]["resample_log10_nfa"].is_null());
  const auto& original = records[2];
  EXPECT_EQ(original["jpeg_grid"], false);
  // The sign goes with the answer: below 0 in the record of the decode, where a grid is found, and
  // 0 or more here, where there is none.
  EXPECT_GE(original["jpeg_grid_log10_nfa"].get<double>(), 0.0);
  // What describes a grid or a save is null when no grid was found, though the keys themselves are
  // present, as checked above.
  for (const char* none :
       {"jpeg_grid_x", "jpeg_grid_test", "jpeg_quality", "jpeg_quality_equivalent",
        "jpeg_luma_steps", "jpeg_chroma_steps", "jpeg_subsampling"}) {
    EXPECT_TRUE(original[none].is_null()) << none;
  }
  EXPECT_TRUE(records[4]["jpeg_grid"].is_null());  // 8 x 8: too small to tell
  EXPECT_TRUE(records[4]["jpeg_grid_log10_nfa"].is_null());
  // Saved twice: a decode saved once is not, a picture without a grid shows no save at all,
  // and one too small to tell cannot tell that either.
  EXPECT_EQ(records[0]["jpeg_double"], false);
  EXPECT_EQ(original["jpeg_double"], false);
  EXPECT_TRUE(records[4]["jpeg_double"].is_null());

  // Text: the verdict line, the history as name=value tokens, the path.
  const auto plain = lines_of(scan({root}).out);
  const auto text = lines_of(scan({"--history", root}).out);
  ASSERT_EQ(text.size(), plain.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A plain text record is the verdict, a tab and the path. With --history the tokens come
    // between the two, with a tab on either side, so the line must still begin with the verdict
    // and its tab and end with a tab and the path.
    const std::size_t tab = plain[i].find('\t');
    const std::string verdict = plain[i].substr(0, tab), path = plain[i].substr(tab + 1);
    if (i == 3) {
      EXPECT_EQ(text[i], plain[i]);  // error records carry no history
      continue;
    }
    ASSERT_EQ(text[i].substr(0, tab + 1), verdict + "\t");
    ASSERT_EQ(text[i].substr(text[i].size() - path.size() - 1), "\t" + path);
  }
  EXPECT_NE(text[0].find("\tjpeg_grid=true jpeg_grid_x=0 jpeg_grid_y=0 jpeg_grid_log10_nfa="),
            std::string::npos);
  EXPECT_NE(text[0].find(" jpeg_quality=75 jpeg_quality_equivalent=75 jpeg_quality_range=75,75 "
                         "jpeg_quality_confident=true "
                         "jpeg_luma_steps=8,6,5,"),
            std::string::npos);
  // The measure follows jpeg_grid=false directly: in the text form the fields that are null, here
  // the grid's x and y, are left out.
  EXPECT_NE(text[2].find("\tjpeg_grid=false jpeg_grid_log10_nfa="), std::string::npos);
  // Two tokens, then the tab before the path: for a file too small to tell, only the two answers
  // themselves are written as null.
  EXPECT_NE(text[4].find("\tjpeg_grid=null jpeg_double=null\t"), std::string::npos);

  // CSV: the history's columns that a JPEG file's record lacks, then a JPEG file's earlier
  // grid and the resampling, before `error`, as many cells in every row, error rows included.
  const auto plain_csv = parse_csv(scan({"--format", "csv", root}).out);
  const auto csv = parse_csv(scan({"--history", "--format", "csv", root}).out);
  // The expected header starts from the plain one and gets each new column just before `error`. As
  // end() - 1 is taken anew each time, the columns added keep the order in which they are
  // inserted.
  std::vector<std::string> header = plain_csv[0];
  for (const std::string& field : history_fields) {
    // Some history names are already columns for JPEG files. They stay where they are and are not
    // added a second time.
    if (std::find(header.begin(), header.end(), field) == header.end()) {
      header.insert(header.end() - 1, field);
    }
  }
  header.insert(header.end() - 1, EARLIER_GRID_FIELDS.begin(), EARLIER_GRID_FIELDS.end());
  header.insert(header.end() - 1, DOUBLE_COMPRESSION_FIELDS.begin(),
                DOUBLE_COMPRESSION_FIELDS.end());
  header.insert(header.end() - 1, resampling_fields.begin(), resampling_fields.end());
  header.insert(header.end() - 1, region_fields.begin(), region_fields.end());
  ASSERT_EQ(csv[0], header);
  for (const auto& row : csv) EXPECT_EQ(row.size(), header.size());
  // Finds a column by its name in the expected header. A name that is not there would give an
  // index past the end of the row, so it may only be asked for columns that the header has.
  const auto column = [&](const char* name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  // Row 0 is the header, so csv[n] belongs to records[n - 1]: row 1 is the decode, row 3 the
  // original and row 4 the broken file.
  EXPECT_EQ(csv[1][column("jpeg_quality")], "75");
  // A list is written in three ways: an array in JSON, commas in text as in 75,75, and spaces in
  // CSV, where a comma would force quotes around the cell.
  EXPECT_EQ(csv[1][column("jpeg_quality_range")], "75 75");
  EXPECT_EQ(csv[1][column("jpeg_luma_steps")].substr(0, 6), "8 6 5 ");
  EXPECT_EQ(csv[3][column("jpeg_grid_x")], "");
  EXPECT_EQ(csv[4][column("jpeg_grid")], "");
  EXPECT_EQ(csv[1][column("jpeg_earlier_grid")], "");  // a PPM file has none
  EXPECT_EQ(csv[4][column("error")], "Unsupported PNM header.");
}

TEST(Scan, PathListsKeepTheirOrderWithLineOrNulSeparators) {
  TempDir dir;
  const std::string a = dir.write("a.ppm", ppm_of(noise_image(8, 8, 1)));
  const std::string b = dir.write("b.ppm", ppm_of(noise_image(8, 8, 2)));
  const std::string odd = dir.write("odd\nname.ppm", ppm_of(noise_image(8, 8, 3)));
  // The paths of a run's text records, in the order in which they were printed.
  const auto paths = [](const ScanRun& r) {
    std::vector<std::string> p;
    for (const auto& record : text_records(r.out)) p.push_back(record.second);
    return p;
  };
  // Empty lines dropped, repeats kept, the list's order and not the sorted one.
  const ScanRun lines = scan({"--files-from", "-"}, b + "\n\n" + a + "\n" + b);
  EXPECT_EQ(lines.status, 0);
  // The repeated b gives a second record of its own, and the last entry counts although no line
  // feed follows it.
  EXPECT_EQ(paths(lines), (std::vector<std::string>{b, a, b}));
  // Operands first, then the list; a list in a file.
  const std::string list_file = dir.write("list", std::string(a) + '\0' + odd + '\0');
  const ScanRun nul = scan({"-0", "--files-from", list_file, b});
  EXPECT_EQ(nul.status, 0) << nul.out;
  const auto records = text_records(nul.out);
  ASSERT_EQ(records.size(), 3u);  // the line feed in a path is escaped
  EXPECT_EQ(records[0].second, b);
  EXPECT_EQ(records[1].second, a);
  // The record begins with a backslash to say that the path is escaped, and the line feed is
  // written as a backslash and an n. Each record thus stays on one line.
  EXPECT_EQ(records[2].second, "\\" + dir.path.string() + "/odd\\nname.ppm");
}

TEST(Scan, ProgressBarOnlyOnATerminalForMoreThanOneFile) {
  TempDir dir;
  for (int i = 0; i < 3; ++i) {
    dir.write("f" + std::to_string(i) + ".ppm",
              ppm_of(noise_image(64, 64, static_cast<std::uint32_t>(i))));
  }
  const std::string root = dir.path.string();
  const std::string single = (dir.path / "f0.ppm").string();
  // Four runs to compare: a folder on a terminal, the same with --quiet, a single file on a
  // terminal, and the folder without a terminal, which supplies the plain summary for the others.
  const ScanRun shown = run_with({OMBREL_SCAN_EXE, root}, "", true);
  const ScanRun quiet = run_with({OMBREL_SCAN_EXE, "--quiet", root}, "", true);
  const ScanRun one = run_with({OMBREL_SCAN_EXE, single}, "", true);
  const ScanRun not_terminal = scan({root});
  // Two spaces after "files" occur in the bar only, as the summary has a colon there. The carriage
  // return is what redraws the bar in place.
  EXPECT_NE(shown.err.find(" files  "), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find('\r'), std::string::npos);
  // The terminal turns line feeds into CR LF.
  std::string summary_on_terminal = not_terminal.err;
  // Puts a carriage return before the last character, the line feed: "errors\n" becomes
  // "errors\r\n".
  summary_on_terminal.insert(summary_on_terminal.size() - 1, "\r");
  ASSERT_EQ(not_terminal.err.rfind("ombrel-scan: 3 files: ", 0), 0u) << not_terminal.err;
  EXPECT_EQ(shown.err.substr(shown.err.size() - summary_on_terminal.size()), summary_on_terminal);
  // --quiet takes away the bar and nothing else: standard error is the summary and not a byte
  // more.
  EXPECT_EQ(quiet.err, summary_on_terminal);
  EXPECT_EQ(one.err.rfind("ombrel-scan: 1 file: ", 0), 0u) << one.err;
  EXPECT_EQ(one.err.find("files/s"), std::string::npos) << one.err;
  EXPECT_EQ(shown.out, not_terminal.out);
}

TEST(Scan, ProgressLineShowsCountRateAndTimeLeft) {
  // With nothing finished there is no rate, and so no time left to work out; both are shown as
  // dashes.
  EXPECT_EQ(scan::progress_line(0, 10, 0.0),
            "[------------------------------] 0/10 files  -- files/s  --:-- left");
  // 5 files in 2 seconds are 2.5 a second, so the 5 that remain take 2 seconds. The bar is 30
  // characters wide and 30 * 5 / 10 = 15 of them are filled.
  EXPECT_EQ(scan::progress_line(5, 10, 2.0),
            "[###############---------------] 5/10 files  2.5 files/s  0:02 left");
  // 7200 files remain at one a second, which is two hours and brings in the hours' place. One file
  // in 7201 is less than one character of the bar, so none is filled.
  EXPECT_EQ(scan::progress_line(1, 7201, 1.0),
            "[------------------------------] 1/7201 files  1.0 files/s  2:00:00 left");
  EXPECT_EQ(scan::progress_line(10, 10, 4.0),
            "[##############################] 10/10 files  2.5 files/s  0:00 left");
}

// A sink that asks to stop ends the scan within the workers' window: a consumer that went
// away (an abandoned Python generator) does not keep the workers going through the list.
TEST(Scan, ASinkThatStopsEndsTheScanEarlyWithTheRecordsInOrder) {
  // Far more inputs than workers can take on ahead of the delivery, so that stopping early and
  // running through the whole list give clearly different counts.
  constexpr std::size_t INPUTS = 200000;
  std::vector<ScanInput> inputs;
  // Each input has its number as its path and a failure already set, so no such file has to exist,
  // and a record's path tells its place in the list.
  for (std::size_t i = 0; i < INPUTS; ++i)
    inputs.push_back({std::to_string(i), Failure::CANNOT_EXAMINE_ENTRY});
  for (const std::size_t jobs : {std::size_t{1}, std::size_t{4}}) {
    std::vector<std::string> delivered;
    // The first function takes a record and agrees to go on; the second answers true only as long
    // as nothing has been delivered. The wish to stop thus comes with the first record.
    const RecordSink sink{[&](ScanRecord&& r) {
                            delivered.push_back(r.path);
                            return true;
                          },
                          [&](std::size_t) { return delivered.empty(); }};
    scan_records_in_order(inputs, jobs, colour_model(), nullptr, sink);
    ASSERT_FALSE(delivered.empty());
    // How many records still arrive after the wish to stop depends on the workers, so the test
    // asks only for less than half of the list.
    EXPECT_LT(delivered.size(), INPUTS / 2) << jobs << " jobs";
    // What was delivered must be an unbroken run from the start: record i is input i, with none
    // left out or out of turn.
    for (std::size_t i = 0; i < delivered.size(); ++i) ASSERT_EQ(delivered[i], std::to_string(i));
  }
}

// --- regions and grid maps (--history, --map) ------------------------------------------

// The sample decode with a 96 x 96 patch of itself pasted at (120, 64) from (19, 13): its
// block grid lands at origin (5, 3) of the host, whose grid is at (0, 0).
// The 96 x 96 square of `decode` at (19, 13) pasted at (x, y) of `host`: the decode's grid
// moved by (5, 3) where `host` has the decode's own.
void paste_moved_square(const Image& decode, Image& host, int x0, int y0) {
  // The patch is copied out before anything is written, so `decode` and `host` may be the same
  // image, as in pasted_decode. In the patch the first block edges are at 24 - 19 = 5 and 16 - 13
  // = 3. They keep that offset from the host's grid only if x0 and y0 are multiples of 8, as (120,
  // 64) and (16, 64) are.
  const Image patch = crop(decode, 19, 13, 96, 96);
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 96; ++x) {
      host.pixels[static_cast<std::size_t>((y0 + y) * host.width + x0 + x)] =
          patch.pixels[static_cast<std::size_t>(y * 96 + x)];
    }
  }
}

Image pasted_decode() {
  Image host = load_example("decoded-q75.ppm");
  paste_moved_square(host, host, 120, 64);
  return host;
}

// Width and height from a PNG's IHDR chunk.
std::pair<int, int> png_size(const std::string& bytes) {
  // A PNG begins with an 8-byte signature, a 4-byte length and the type IHDR at byte 12; the width
  // follows at 16 and the height at 20, hence the 24 bytes needed. Anything else gives {0, 0},
  // also the empty string that read_file returns for a missing file.
  if (bytes.size() < 24 || bytes.compare(12, 4, "IHDR") != 0) return {0, 0};
  const auto be32 = [&](std::size_t at) {
    int v = 0;
    // Big-endian: the bytes 0, 0, 1, 0 give 256. The cast is needed because a plain char may be
    // signed, and a byte above 127 would then count as negative.
    for (std::size_t i = 0; i < 4; ++i) v = v * 256 + static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

void expect_pngcheck_accepts(const fs::path& file) {
  // An empty OMBREL_PNGCHECK means that there is no such program to run, and the check is passed
  // over without failing the test.
  if (std::string(OMBREL_PNGCHECK).empty()) return;
  const ProcessResult r = run_process({OMBREL_PNGCHECK, "-q", file.string()});
  EXPECT_EQ(r.status, 0) << file << ": " << r.out;
}

TEST(Scan, GridRegionsWithHistory) {
  TempDir dir;
  const std::string pasted = dir.write("1-pasted.ppm", ppm_of(pasted_decode()));
  dir.write("2-decoded.ppm", ppm_of(load_example("decoded-q75.ppm")));
  const std::string root = dir.path.string();
  const auto lines = lines_of(scan({"--history", "--format", "jsonl", root}).out);
  ASSERT_EQ(lines.size(), 2u);
  const auto first = nlohmann::ordered_json::parse(lines[0]);
  const auto& regions = first["jpeg_grid_regions"];
  // The assertion stops the test here if the number of regions is wrong, since regions[0] is read
  // next.
  ASSERT_EQ(regions.size(), 1u) << lines[0];
  const auto& r = regions[0];
  std::vector<std::string> keys;
  for (const auto& item : r.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"x", "y", "width", "height", "grid_x", "grid_y",
                                            "log10_nfa"}));
  // The patch covers x from 120 to 120 + 96 = 216 and y from 64 to 160. Each edge may be off by 8
  // pixels, one block, while the grid's origin must be exact.
  EXPECT_NEAR(r["x"].get<int>(), 120, 8);
  EXPECT_NEAR(r["y"].get<int>(), 64, 8);
  EXPECT_NEAR(r["x"].get<int>() + r["width"].get<int>(), 216, 8);
  EXPECT_NEAR(r["y"].get<int>() + r["height"].get<int>(), 160, 8);
  EXPECT_EQ(r["grid_x"], 5);
  EXPECT_EQ(r["grid_y"], 3);
  EXPECT_LT(r["log10_nfa"].get<double>(), 0.0);
  EXPECT_EQ(first["jpeg_grid_regions_area"],
            nlohmann::ordered_json::parse(R"({"x":0,"y":0,"width":256,"height":192})"));
  EXPECT_FALSE(first.contains("jpeg_grid_map"));  // only with --map
  const auto second = nlohmann::ordered_json::parse(lines[1]);
  // A search that found nothing gives an empty list and not null; in CSV it is written [].
  EXPECT_EQ(second["jpeg_grid_regions"], nlohmann::ordered_json::array());

  // CSV: the same lists, as JSON in their cells.
  const auto csv = parse_csv(scan({"--history", "--format", "csv", root}).out);
  ASSERT_EQ(csv.size(), 3u);
  const auto column = [&](const char* name) {
    return static_cast<std::size_t>(std::find(csv[0].begin(), csv[0].end(), name) - csv[0].begin());
  };
  ASSERT_LT(column("jpeg_grid_regions"), csv[0].size());
  EXPECT_EQ(column("jpeg_grid_regions") + 1, column("jpeg_grid_regions_area"));
  // The cell holds JSON text with commas and quotes in it, so this also shows that it comes
  // through CSV quoting whole.
  EXPECT_EQ(nlohmann::ordered_json::parse(csv[1][column("jpeg_grid_regions")]), regions);
  EXPECT_EQ(csv[2][column("jpeg_grid_regions")], "[]");
  EXPECT_EQ(csv[0].back(), "error");
}

// Without --map too, the regions are searched over the whole of an image larger than the
// history analysis's central 1024 x 1024: a patch near its left edge is found.
TEST(Scan, GridRegionsOfALargeImageWithoutAMap) {
  const Image decode = load_example("decoded-q75.ppm");
  // 5 x 256 = 1280 columns. The width of a copy is a multiple of 8, so the seams fall on block
  // edges.
  constexpr int COPIES = 5;  // side by side: the decode's grid runs on across the seams
  Image wide{COPIES * decode.width, decode.height, {}};
  for (int y = 0; y < decode.height; ++y) {
    for (int x = 0; x < wide.width; ++x) {
      // x % decode.width goes back to the first column at each seam, so every row of the decode is
      // repeated five times.
      wide.pixels.push_back(
          decode.pixels[static_cast<std::size_t>(y * decode.width + x % decode.width)]);
    }
  }
  // The central 1024 of 1280 columns are 128 to 1151. The patch covers 16 to 111 and lies wholly
  // outside them, so a search of the centre alone would miss it.
  paste_moved_square(decode, wide, 16, 64);  // left of the central 1024 columns
  TempDir dir;
  dir.write("wide.ppm", ppm_of(wide));
  const auto lines = lines_of(scan({"--history", "--format", "jsonl", dir.path.string()}).out);
  ASSERT_EQ(lines.size(), 1u);
  const auto record = nlohmann::ordered_json::parse(lines[0]);
  EXPECT_EQ(
      record["jpeg_grid_regions_area"],
      nlohmann::ordered_json({{"x", 0}, {"y", 0}, {"width", wide.width}, {"height", wide.height}}));
  const auto& regions = record["jpeg_grid_regions"];
  ASSERT_EQ(regions.size(), 1u) << lines[0];
  EXPECT_NEAR(regions[0]["x"].get<int>(), 16, 8);
  EXPECT_NEAR(regions[0]["x"].get<int>() + regions[0]["width"].get<int>(), 112, 8);
  EXPECT_EQ(regions[0]["grid_x"], 5);
  EXPECT_EQ(regions[0]["grid_y"], 3);
}

TEST(Scan, MapsAreWrittenUnderSafeUniqueNames) {
  TempDir dir;
  const fs::path in = dir.path / "in";
  fs::create_directories(in / "a");
  fs::create_directories(in / "b");
  const Image decode = load_example("decoded-q75.ppm");
  const std::string a = (in / "a" / "x.ppm").string(), b = (in / "b" / "x.ppm").string();
  const std::string b_upper = (in / "b" / "X.ppm").string();
  const std::string odd = (in / "b" / "odd name;$\xC3\xA9.ppm").string();
  const std::string hidden = (in / "b" / ".hidden").string();
  const std::string broken = (in / "b" / "broken.ppm").string();
  // Five good images of one size whose names clash, clash but for case, hold characters to be
  // replaced, or begin with a dot.
  for (const std::string& path : {a, b, b_upper, odd, hidden}) {
    std::ofstream(path, std::ios::binary) << ppm_of(crop(decode, 0, 0, 200, 120));
  }
  std::ofstream(broken, std::ios::binary) << "P6\n";
  const fs::path maps = dir.path / "maps" / "deep";  // made, parents too
  // Three workers, yet the numbers in the names must follow the order of the arguments, or the
  // same command could name its maps differently from run to run.
  const ScanRun run = scan({"--history", "--map", maps.string(), "--format", "jsonl", "-j", "3", a,
                            b, b_upper, odd, hidden, broken});
  EXPECT_EQ(run.status, 1);  // the broken file
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 6u);
  // A second x.ppm gets -2 before the ending. X.ppm differs only in case, which some file systems
  // do not tell apart, so it gets -3. The space, the semicolon, the dollar sign and the two bytes
  // of the accented letter each become an underscore, and a name with a leading dot gets one in
  // front.
  const std::vector<std::string> names = {"x.ppm.grid.png", "x.ppm-2.grid.png", "X.ppm-3.grid.png",
                                          "odd_name____.ppm.grid.png", "_.hidden.grid.png"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto record = nlohmann::ordered_json::parse(lines[i]);
    EXPECT_EQ(record["jpeg_grid_map"], (maps / names[i]).string()) << lines[i];
    const std::string png = read_file(maps / names[i]);
    const auto [w, h] = png_size(png);
    EXPECT_GE(w, 200);       // widened where the legend is wider than the image
    EXPECT_EQ(h, 120 + 13);  // the legend strip below
    expect_pngcheck_accepts(maps / names[i]);
  }
  // A file that could not be analysed has no map, and its record lacks the key altogether.
  EXPECT_FALSE(nlohmann::ordered_json::parse(lines[5]).contains("jpeg_grid_map"));
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path / "maps")) {
    files += entry.is_regular_file() ? 1u : 0u;
  }
  EXPECT_EQ(files, names.size());  // nothing else, nowhere else

  // The CSV has the map's column after the regions' when --map is given. The first scan's
  // maps stay: x.ppm's is now the first name free, X.ppm-3 taking -3 in another case.
  const auto csv = parse_csv(scan({"--history", "--map", maps.string(), "--format", "csv", a}).out);
  ASSERT_EQ(csv.size(), 2u);
  const auto at = std::find(csv[0].begin(), csv[0].end(), "jpeg_grid_map");
  ASSERT_NE(at, csv[0].end());
  EXPECT_EQ(*(at - 1), "jpeg_grid_regions_area");
  EXPECT_EQ(csv[1][static_cast<std::size_t>(at - csv[0].begin())],
            (maps / "x.ppm-4.grid.png").string());
}

// A map's name taken by a file, a symbolic link, a hard link, a FIFO or a directory, or by
// the same name in another case: the map is a new file under the next free name, and what was
// there is left as it was.
TEST(Scan, MapsNeverReplaceWhatIsInTheirWay) {
  TempDir dir;
  const Image decode = load_example("decoded-q75.ppm");
  const std::string image = dir.write("x.ppm", ppm_of(decode));
  const fs::path maps = dir.path / "maps";
  const fs::path victim = dir.path / "victim";
  // One way in which the map's first name can be taken. `make` sets it up in the empty map folder;
  // `victim` is a file outside that folder which links can lead to.
  struct Case {
    const char* name;
    void (*make)(const fs::path& maps, const fs::path& victim);
    const char* map_name;  // the name the map gets
  };
  const Case cases[] = {
      {"a file of its own",
       [](const fs::path& m, const fs::path&) { std::ofstream(m / "x.ppm.grid.png") << "mine"; },
       "x.ppm-2.grid.png"},
      {"symbolic link",
       [](const fs::path& m, const fs::path& v) { fs::create_symlink(v, m / "x.ppm.grid.png"); },
       "x.ppm-2.grid.png"},
      {"dangling link",
       [](const fs::path& m, const fs::path& v) {
         fs::create_symlink(v.string() + "-no", m / "x.ppm.grid.png");
       },
       "x.ppm-2.grid.png"},
      {"hard link",
       [](const fs::path& m, const fs::path& v) { fs::create_hard_link(v, m / "x.ppm.grid.png"); },
       "x.ppm-2.grid.png"},
      {"fifo",
       [](const fs::path& m, const fs::path&) { ::mkfifo((m / "x.ppm.grid.png").c_str(), 0600); },
       "x.ppm-2.grid.png"},
      {"directory",
       [](const fs::path& m, const fs::path&) { fs::create_directory(m / "x.ppm.grid.png"); },
       "x.ppm-2.grid.png"},
      {"another case",
       [](const fs::path& m, const fs::path&) { std::ofstream(m / "X.PPM.GRID.PNG") << "mine"; },
       "x.ppm-2.grid.png"},
      {"the first two names",
       [](const fs::path& m, const fs::path& v) {
         fs::create_symlink(v, m / "x.ppm.grid.png");
         std::ofstream(m / "x.ppm-2.grid.png") << "mine";
       },
       "x.ppm-3.grid.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins with an empty map folder and a victim written afresh, so that nothing from
    // the case before can decide the outcome.
    fs::remove_all(maps);
    fs::create_directories(maps);
    std::ofstream(victim, std::ios::binary) << "keep";
    c.make(maps, victim);
    std::map<std::string, std::string> before;  // every entry and its kind or bytes
    const auto entries = [&] {
      std::map<std::string, std::string> seen;
      for (const auto& e : fs::directory_iterator(maps)) {
        // symlink_status looks at the entry itself and not at what a link points to. Only regular
        // files are read; a link or a directory is noted by its kind, and so is the FIFO, which
        // would block a reader.
        const fs::file_status st = fs::symlink_status(e.path());
        seen[e.path().filename().string()] =
            fs::is_regular_file(st) ? read_file(e.path()) : std::to_string(int(st.type()));
      }
      return seen;
    };
    // Taken after `make` and before the scan: this is the state that must still be there
    // afterwards.
    before = entries();
    const ScanRun run = scan({"--history", "--map", maps.string(), "--format", "jsonl", image});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 1u);
    const auto record = nlohmann::ordered_json::parse(lines[0]);
    EXPECT_EQ(record["jpeg_grid_map"], (maps / c.map_name).string());
    EXPECT_EQ(record["verdict"], "YES");
    // Writing through the symbolic or the hard link would have changed this file, although it lies
    // outside the map folder.
    EXPECT_EQ(read_file(victim), "keep");
    // Opening the dangling link for writing could have created its target.
    EXPECT_FALSE(fs::exists(dir.path / "victim-no"));
    std::map<std::string, std::string> after = entries();
    ASSERT_EQ(after.count(c.map_name), 1u);
    // The sample is 192 pixels high and the legend adds 13 rows, so the map's height is 205.
    EXPECT_EQ(png_size(after[c.map_name]).second, decode.height + 13);  // the map
    // With the new map taken out, the folder must hold exactly the entries it held before, each of
    // the same kind or with the same bytes.
    after.erase(c.map_name);
    EXPECT_EQ(after, before);
  }
}

// A folder scanned with its maps written into it, which holds a file named as a map would be:
// that input is read as it was, and neither it nor a map of an earlier scan is replaced.
TEST(Scan, MapsIntoTheScannedFolderLeaveItsFilesAlone) {
  TempDir dir;
  const Image decode = load_example("decoded-q75.ppm");
  dir.write("pic.ppm", ppm_of(crop(decode, 0, 0, 200, 120)));
  // PPM content under a PNG name, and the very name that pic.ppm's map would get first. The
  // content decides the format, so the file counts as an input of its own.
  dir.write("pic.ppm.grid.png", ppm_of(crop(decode, 0, 0, 64, 48)));  // the user's own image
  const std::string root = dir.path.string();
  const auto contents = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir.path)) {
      files[e.path().filename().string()] = read_file(e.path());
    }
    return files;
  };
  // Twice: the second scan walks the first one's maps too.
  const std::vector<std::map<std::string, std::string>> expected_maps = {
      {{"pic.ppm", "pic.ppm-2.grid.png"}, {"pic.ppm.grid.png", "pic.ppm.grid.png.grid.png"}},
      {{"pic.ppm", "pic.ppm-3.grid.png"},
       {"pic.ppm-2.grid.png", "pic.ppm-2.grid.png.grid.png"},
       {"pic.ppm.grid.png", "pic.ppm.grid.png-2.grid.png"},
       {"pic.ppm.grid.png.grid.png", "pic.ppm.grid.png.grid.png.grid.png"}}};
  // In the first pass pic.ppm.grid.png is taken, so pic.ppm's map becomes -2. In the second pass
  // -2 is taken as well and it becomes -3, while the maps of the first pass are inputs now and get
  // maps themselves.
  for (const auto& maps : expected_maps) {
    const std::map<std::string, std::string> before = contents();
    const ScanRun run = scan({"--history", "--map", root, "--format", "jsonl", "-j", "2", root});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = lines_of(run.out);
    // 2 records in the first pass and 4 in the second: maps written during a scan do not turn up
    // among that scan's own inputs.
    ASSERT_EQ(lines.size(), maps.size());
    for (const std::string& line : lines) {
      const auto record = nlohmann::ordered_json::parse(line);
      const std::string name = fs::path(record["path"].get<std::string>()).filename().string();
      ASSERT_EQ(maps.count(name), 1u) << line;
      EXPECT_EQ(record["jpeg_grid_map"], (dir.path / maps.at(name)).string());
      // The user's image is 64 pixels wide. This width in the record shows that the file was read
      // with its own content and not after being overwritten by a map.
      if (name == "pic.ppm.grid.png") {
        EXPECT_EQ(record["width"], 64);  // the user's image
      }
    }
    std::map<std::string, std::string> after = contents();
    // Takes away the maps this pass should have made; whatever is left must equal the contents
    // before it.
    for (const auto& [input, map] : maps) after.erase(map);
    EXPECT_EQ(after, before);  // every file there before is as it was
  }
}

// The maps of the longest images are within 65535 pixels a side, and are scanned in their
// turn: the legend beside an image too tall for it below.
TEST(Scan, MapsOfTheLongestImagesCanBeScannedBack) {
  TempDir dir;
  struct Case {
    int width, height;
    int map_width_at_most, map_height;
  };
  // The tall image has no room below, as its height is already 65535, so its legend goes to the
  // side and adds at most 200 columns. The wide one gets 52 rows below: 8 + 52 = 60.
  const Case cases[] = {{8, 65535, 8 + 200, 65535}, {65535, 8, 65535, 8 + 52}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    Image image{c.width, c.height, {}};
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        // The remainder is at most 250, so it fits a byte and 255 - v cannot go below 0.
        const auto v = static_cast<std::uint8_t>((x * 7 + y * 3) % 251);
        image.pixels.push_back({v, static_cast<std::uint8_t>(255 - v), 128});
      }
    }
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + ".ppm";
    const std::string path = dir.write(name, ppm_of(image));
    const fs::path maps = dir.path / ("maps-" + name);
    const ScanRun run = scan({"--history", "--map", maps.string(), "--format", "jsonl", path});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 1u);
    const fs::path map = maps / (name + ".grid.png");
    EXPECT_EQ(nlohmann::ordered_json::parse(lines[0])["jpeg_grid_map"], map.string());
    const auto [w, h] = png_size(read_file(map));
    EXPECT_LE(w, c.map_width_at_most);
    EXPECT_GT(w, c.width - 1);
    EXPECT_EQ(h, c.map_height);
    expect_pngcheck_accepts(map);
    // The map goes through the scanner as an ordinary input. A side of 65536 would be refused, as
    // large.ppm is in the error test, so the map has to stay within the limit.
    const ScanRun back = scan({"--format", "jsonl", map.string()});
    EXPECT_EQ(back.status, 0) << back.out << back.err;
    const auto record = nlohmann::ordered_json::parse(lines_of(back.out).at(0));
    EXPECT_EQ(record["width"], w);
    EXPECT_EQ(record["height"], h);
  }
}

// A map directory whose name is not UTF-8: jpeg_grid_map shows U+FFFD for the bad byte and
// jpeg_grid_map_bytes, right after it, the exact bytes, by which the map is found; CSV writes
// the path byte for byte in its one column.
TEST(Scan, MapPathsThatAreNotUtf8KeepTheirBytes) {
  TempDir dir;
  const std::string image = dir.write("x.ppm", ppm_of(load_example("decoded-q75.ppm")));
  struct Case {
    std::string folder;
    std::string shown;  // in jpeg_grid_map
    bool with_bytes;
  };
  // The byte FF never occurs in UTF-8, and C3 opens a two-byte character that is cut short here;
  // both are shown as U+FFFD. C3 A9 is a whole character and is kept, so that path needs no second
  // field.
  const Case cases[] = {
      {"maps-\xff", "maps-\xEF\xBF\xBD", true},
      {"maps-\xC3\xA9", "maps-\xC3\xA9", false},
      {"maps-\xC3", "maps-\xEF\xBF\xBD", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string maps = (dir.path / c.folder).string();
    // The real path in its exact bytes, against which the decoded base64, the file on disk and the
    // CSV cell are checked.
    const std::string map = maps + "/x.ppm.grid.png";
    const ScanRun run = scan({"--history", "--map", maps, "--format", "jsonl", image});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 1u);
    const auto record = nlohmann::ordered_json::parse(lines[0]);
    EXPECT_EQ(record["jpeg_grid_map"], (dir.path / c.shown).string() + "/x.ppm.grid.png");
    std::vector<std::string> keys;
    for (const auto& item : record.items()) keys.push_back(item.key());
    const auto at = std::find(keys.begin(), keys.end(), "jpeg_grid_map");
    ASSERT_NE(at, keys.end());
    if (c.with_bytes) {
      ASSERT_NE(at + 1, keys.end());
      EXPECT_EQ(*(at + 1), "jpeg_grid_map_bytes");
      EXPECT_EQ(base64_decode(record["jpeg_grid_map_bytes"].get<std::string>()), map);
    } else {
      EXPECT_FALSE(record.contains("jpeg_grid_map_bytes"));
    }
    EXPECT_TRUE(fs::is_regular_file(map));
    // The map is removed so that the CSV scan finds the name free and writes the same path again;
    // otherwise it would get x.ppm-2.grid.png.
    fs::remove(map);
    const auto csv = parse_csv(scan({"--history", "--map", maps, "--format", "csv", image}).out);
    ASSERT_EQ(csv.size(), 2u);
    const auto column = std::find(csv[0].begin(), csv[0].end(), "jpeg_grid_map");
    ASSERT_NE(column, csv[0].end());
    EXPECT_EQ(csv[1][static_cast<std::size_t>(column - csv[0].begin())], map);
    EXPECT_EQ(std::find(csv[0].begin(), csv[0].end(), "jpeg_grid_map_bytes"), csv[0].end());
  }
}

TEST(Scan, MapOptionErrors) {
  TempDir dir;
  const std::string image = dir.write("x.ppm", ppm_of(load_example("decoded-q75.ppm")));
  const std::string file = dir.write("file", "not a directory");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Three mistakes: a map folder without the history it is drawn from, a folder name that belongs
  // to a file, and a folder below a file, where the parents cannot be made.
  const Case cases[] = {
      {{"--map", (dir.path / "maps").string(), image}, "--map needs --history"},
      {{"--history", "--map", file, image}, "map directory"},
      {{"--history", "--map", (fs::path(file) / "sub").string(), image}, "map directory"},
  };
  for (const Case& c : cases) {
    const ScanRun run = scan(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    // The options are rejected before the first record is printed, although the image itself could
    // be scanned.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // The first case named this folder without --history. A refused command line must not leave a
  // new directory behind.
  EXPECT_FALSE(fs::exists(dir.path / "maps"));
}

}  // namespace
}  // namespace ombrel::testing
