// Hostile inputs end to end: every failure line of the driver and the header scan, paths that
// are not regular files, memory caps, and a mutation sweep over a small valid image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/build_forms.hpp"
#include "driver/run.hpp"
#include "run_outcome.hpp"
#include "test_support.hpp"
#include "verdict/score.hpp"

namespace ombrel::testing {
namespace {

const std::string EXE = OMBREL_DETECT_EXE;
const std::string BANNER =
    "Detector for Ombrels, ver. 2.4.re\n"
    "To check a 24-bit image in PPM format:  " +
    EXE + " <filename>\n";
const std::string NO_MEMORY = "Can't allocate memory!\n";
const std::string NOT_REGULAR = "Can't read the file: it is not a regular file.\n";
const std::string SHORT_READ = "Can't read the whole file.\n";
const std::string BAD_HEADER = "Unsupported PNM header.\n";
const std::string TOO_LARGE = "Sorry, both width and height must be less than 65536\n";
const std::string TRUNCATED = "Truncated file: the pixel data is shorter than the header says.\n";
// What a tiny image gets: too few block groups for any grid evidence.
const std::string NEUTRAL_VERDICT = " 1.000   NO,  this doesn't look like an Ombrel image.\n";

// Six distinct pixels, the data of a 3 x 2 image.
const std::string SIX_PIXELS =
    make_ppm(
        3, 2,
        {{0, 10, 20}, {30, 40, 50}, {60, 70, 80}, {90, 100, 110}, {120, 130, 140}, {150, 160, 170}})
        .substr(11);

ProcessResult run_detector(const std::string& path, const Limits& limits = {}) {
  return run_guarded({EXE, path}, limits);
}

struct HeaderCase {
  const char* name;
  std::string bytes;
  std::string line;
  int status;
};

TEST(HostileInput, EachGetsItsOneLine) {
  const std::string valid = "P6\n3 2\n255\n" + SIX_PIXELS;
  const std::vector<HeaderCase> cases = {
      {"valid 3 x 2", valid, NEUTRAL_VERDICT, 0},
      {"empty file", "", BANNER, 1},
      {"one byte", "P", BANNER, 1},
      {"P5 magic", "P5\n3 2\n255\n" + SIX_PIXELS, BANNER, 1},
      {"magic only", "P6", BAD_HEADER, 1},
      {"pixels short by one byte", valid.substr(0, valid.size() - 1), TRUNCATED, 1},
      {"no pixel data at all", "P6\n3 2\n255\n", TRUNCATED, 1},
      {"65535 x 65535 over six pixels", "P6\n65535 65535\n255\n" + SIX_PIXELS, TRUNCATED, 1},
      {"height behind a comment", "P6\n3 #2\n2\n255\n" + SIX_PIXELS, BAD_HEADER, 1},
      {"no height at all", "P6\n3 x 2 255\n" + SIX_PIXELS, BAD_HEADER, 1},
      {"negative height", "P6\n3 -2\n255\n" + SIX_PIXELS, BAD_HEADER, 1},
      {"height -2^31", "P6\n3 -2147483648\n255\n" + SIX_PIXELS, BAD_HEADER, 1},
      {"height below -2^31", "P6\n3 -2147483649\n255\n" + SIX_PIXELS, TOO_LARGE, 1},
      {"width 65536", "P6\n65536 2\n255\n" + SIX_PIXELS, TOO_LARGE, 1},
      {"height 65536", "P6\n3 65536\n255\n" + SIX_PIXELS, TOO_LARGE, 1},
      {"width 2^31", "P6\n2147483648 2\n255\n" + SIX_PIXELS, TOO_LARGE, 1},
      {"height 2^31", "P6\n3 2147483648\n255\n" + SIX_PIXELS, TOO_LARGE, 1},
      // Numbers that a 32- or 64-bit wraparound would turn into the valid 3 x 2.
      {"width 2^32 + 3", "P6\n4294967299 2\n255\n" + SIX_PIXELS, TOO_LARGE, 1},
      {"height 2^32 + 2", "P6\n3 4294967298\n255\n" + SIX_PIXELS, TOO_LARGE, 1},
      {"height 2^63", "P6\n3 9223372036854775808\n255\n" + SIX_PIXELS, TOO_LARGE, 1},
      {"height 2^64 + 2", "P6\n3 18446744073709551618\n255\n" + SIX_PIXELS, TOO_LARGE, 1},
      {"width past 2^63 and a bad height", "P6\n99999999999999999999 -2\n255\n" + SIX_PIXELS,
       TOO_LARGE, 1},
      {"maxval line ended by CR LF", "P6\n3 2\n255\r\n" + SIX_PIXELS, BAD_HEADER, 1},
      {"maxval 65535", "P6\n3 2\n65535\n" + SIX_PIXELS, BAD_HEADER, 1},
      {"blank after the maxval", "P6\n3 2\n255 \n" + SIX_PIXELS, BAD_HEADER, 1},
      {"maxval line feed at 798", "P6\n#" + std::string(786, 'c') + "\n3 2\n255\n" + SIX_PIXELS,
       BAD_HEADER, 1},
      {"maxval line feed at 797", "P6\n#" + std::string(785, 'c') + "\n3 2\n255\n" + SIX_PIXELS,
       NEUTRAL_VERDICT, 0},
  };
  TempDir dir;
  for (const HeaderCase& c : cases) {
    const ProcessResult r = run_detector(dir.write("case.ppm", c.bytes));
    EXPECT_EQ(r.out, c.line) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
  }
}

TEST(HostileInput, AHeaderClaimingTheLargestImageAllocatesNothingFromItsNumbers) {
  if (SANITIZED) GTEST_SKIP() << "no address space cap fits beside the sanitizers' shadow";
  // 3 x 65535 x 65535 bytes would be 12.9 GB; 256 MiB is the cap.
  const Limits capped{std::chrono::seconds(60), std::size_t{256} << 20};
  TempDir dir;
  const ProcessResult claim =
      run_detector(dir.write("claim.ppm", "P6\n65535 65535\n255\n" + SIX_PIXELS), capped);
  EXPECT_EQ(claim.out, TRUNCATED);
  EXPECT_EQ(claim.status, 1);
  // The cap alone does not break a run.
  const ProcessResult small =
      run_detector(dir.write("small.ppm", "P6\n3 2\n255\n" + SIX_PIXELS), capped);
  EXPECT_EQ(small.out, NEUTRAL_VERDICT);
  EXPECT_EQ(small.status, 0);
}

// The pixels are read in bands into one small buffer: a file four times the size of the cap
// on the address space gets its verdict, from every thread count.
TEST(HostileInput, AFileLargerThanTheAddressSpaceCapGetsItsVerdict) {
  if (SANITIZED) GTEST_SKIP() << "no address space cap fits beside the sanitizers' shadow";
  if (STRAIGHTFORWARD_FORMS) GTEST_SKIP() << "the straightforward build reads the file whole";
  constexpr std::size_t CAP = std::size_t{64} << 20;
  TempDir dir;
  const std::string path = dir.write("sparse.ppm", "P6\n8192 8192\n255\n");
  std::filesystem::resize_file(path, 4 * CAP);  // a hole: no disk is used, black pixels
  for (const char* threads : {"1", "4"}) {
    Limits capped{std::chrono::seconds(60), CAP};
    capped.environment = {std::string("OMBREL_THREADS=") + threads};
    const ProcessResult r = run_detector(path, capped);
    EXPECT_EQ(r.out, NEUTRAL_VERDICT) << threads << " threads";
    EXPECT_EQ(r.status, 0) << threads << " threads";
  }
}

std::string blocky_image(int width, int height);

// The working tables are allocated after the file's buffer. Whatever the cap, a run either
// gets the uncapped verdict or the memory line: never a verdict formed without a table, never
// an abort. The image is a 17 MB file, so the smallest caps leave no room for its buffer and
// the ones just above it none for the working tables.
TEST(HostileInput, AnAddressSpaceCapGivesTheVerdictOrTheMemoryLineAndNothingElse) {
  if (SANITIZED) GTEST_SKIP() << "no address space cap fits beside the sanitizers' shadow";
  TempDir dir;
  const std::string path = dir.write("blocky.ppm", blocky_image(2400, 2400));
  const ProcessResult uncapped = run_detector(path);
  ASSERT_EQ(uncapped.status, 0);
  int memory_lines = 0;
  for (std::size_t mib = 8; mib <= 128; mib += 4) {
    const ProcessResult r = run_detector(path, {std::chrono::seconds(60), mib << 20});
    if (r.status == 1) {
      EXPECT_EQ(r.out, NO_MEMORY) << mib << " MiB";
      ++memory_lines;
    } else {
      EXPECT_EQ(r.status, 0) << mib << " MiB";
      EXPECT_EQ(r.out, uncapped.out) << mib << " MiB";
    }
  }
  EXPECT_GT(memory_lines, 0);
  // At the largest cap everything fits.
  EXPECT_EQ(run_detector(path, {std::chrono::seconds(60), std::size_t{128} << 20}).out,
            uncapped.out);
}

TEST(HostilePath, EachGetsItsOneLine) {
  TempDir dir;
  const std::string fifo = (dir.path / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link_to_fifo = (dir.path / "link").string();
  std::filesystem::create_symlink(fifo, link_to_fifo);
  const std::string missing = (dir.path / "missing.ppm").string();
  struct PathCase {
    const char* name;
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<PathCase> cases = {
      {"no argument", {EXE}, BANNER},
      {"a path that does not exist", {EXE, missing}, BANNER},
      {"an empty path", {EXE, ""}, BANNER},
      {"a directory", {EXE, dir.path.string()}, NOT_REGULAR},
      // Opening a FIFO for reading waits for a writer: the type must be decided first.
      {"a FIFO", {EXE, fifo}, NOT_REGULAR},
      {"a link to a FIFO", {EXE, link_to_fifo}, NOT_REGULAR},
      {"a character device", {EXE, "/dev/null"}, NOT_REGULAR},
  };
  for (const PathCase& c : cases) {
    const ProcessResult r = run_guarded(c.args, {std::chrono::seconds(20)});
    EXPECT_EQ(r.out, c.line) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
}

TEST(HostilePath, AnUnreadableFileGetsTheUsageBanner) {
  // Run as nobody under root, in a directory nobody may enter, beside a readable twin that
  // shows the refusal comes from the file's mode alone.
  TempDir dir;
  std::filesystem::permissions(dir.path, std::filesystem::perms::owner_all |
                                             std::filesystem::perms::group_exec |
                                             std::filesystem::perms::others_exec);
  const std::string image = "P6\n3 2\n255\n" + SIX_PIXELS;
  const std::string open = dir.write("open.ppm", image);
  const std::string locked = dir.write("locked.ppm", image);
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  Limits as_nobody;
  as_nobody.unprivileged = true;
  const ProcessResult readable = run_detector(open, as_nobody);
  if (readable.status == 127) GTEST_SKIP() << "nobody may not run the build in this folder";
  EXPECT_EQ(readable.status, 0) << readable.out;
  const ProcessResult r = run_detector(locked, as_nobody);
  EXPECT_EQ(r.out, BANNER);
  EXPECT_EQ(r.status, 1);
}

// Files of the kernel's sysfs claim a size of one page but deliver only their text: a read
// shorter than the size that seeking found.
TEST(HostilePath, AReadShorterThanTheFileSizeGetsItsLine) {
  const std::string path = "/sys/devices/system/cpu/online";
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 64) {
    GTEST_SKIP() << "no sysfs file here that reads shorter than its size";
  }
  const ProcessResult r = run_detector(path);
  EXPECT_EQ(r.out, SHORT_READ);
  EXPECT_EQ(r.status, 1);
}

// The image of the sweeps: 17 x 9, so that it crosses block edges in both directions and ends
// inside a block. Its 8 x 8 blocks each add their own offset to a smooth ramp, like the block
// edges a JPEG leaves: it gets a YES line, so the sweeps also mutate a real verdict.
constexpr int SWEEP_WIDTH = 17;
constexpr int SWEEP_HEIGHT = 9;
constexpr std::size_t SWEEP_PIXEL_BYTES = 3 * SWEEP_WIDTH * SWEEP_HEIGHT;

std::string blocky_image(int width, int height) {
  std::vector<Pixel> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int bx = x / 8;
      const int by = y / 8;
      pixels.push_back({static_cast<std::uint8_t>((60 + 3 * x + 2 * y + 20 * (bx + by)) % 256),
                        static_cast<std::uint8_t>((90 + (x * y) % 7 + 15 * (3 * bx + by)) % 256),
                        static_cast<std::uint8_t>((150 + x - y + 11 * bx) % 256)});
    }
  }
  return make_ppm(width, height, pixels);
}

// The driver in-process, as the executable calls it, with its output captured.
ProcessResult run_in_process(const std::string& path) {
  char* text = nullptr;
  std::size_t length = 0;
  std::FILE* out = ::open_memstream(&text, &length);
  const char* argv[] = {"ombrel-detect", path.c_str(), nullptr};
  ProcessResult r;
  r.status = ombrel::run(2, argv, out);
  std::fclose(out);
  r.out.assign(text, length);
  std::free(text);
  return r;
}

// Thousands of runs: in-process, so the colour tables are built once and not per run.
TEST(MutationSweep, EveryCutEndsInTheLineItsLengthCallsFor) {
  const std::string image = blocky_image(SWEEP_WIDTH, SWEEP_HEIGHT);
  const std::size_t pixel_offset = image.size() - SWEEP_PIXEL_BYTES;
  TempDir dir;
  const std::string path = (dir.path / "cut.ppm").string();
  const ProcessResult whole = run_in_process(dir.write("cut.ppm", image));
  ASSERT_EQ(whole.status, 0);
  ASSERT_EQ(whole.out.substr(6, 7), " ! YES,") << whole.out;
  for (std::size_t n = 0; n < image.size(); ++n) {
    dir.write("cut.ppm", image.substr(0, n));
    const ProcessResult r = run_in_process(path);
    const std::string expected = n < 2              ? usage_banner("ombrel-detect")
                                 : n < pixel_offset ? BAD_HEADER
                                                    : TRUNCATED;
    ASSERT_EQ(r.out, expected) << "cut at " << n;
    ASSERT_EQ(r.status, 1) << "cut at " << n;
  }
}

// One instance per bit position, so that CTest runs the eight sweeps side by side.
class BitFlipSweep : public ::testing::TestWithParam<int> {};

TEST_P(BitFlipSweep, EveryFlipEndsInOneVerdictOrOneFixedLine) {
  const int bit = GetParam();
  const std::string image = blocky_image(SWEEP_WIDTH, SWEEP_HEIGHT);
  const std::size_t pixel_offset = image.size() - SWEEP_PIXEL_BYTES;
  TempDir dir;
  const std::string path = (dir.path / "flip.ppm").string();
  int verdicts = 0;
  int failures = 0;
  for (std::size_t i = 0; i < image.size(); ++i) {
    std::string mutated = image;
    mutated[i] = static_cast<char>(mutated[i] ^ (1 << bit));
    dir.write("flip.ppm", mutated);
    const ProcessResult r = run_in_process(path);
    ASSERT_TRUE(fuzzing::is_valid_outcome(r.status, r.out, "ombrel-detect"))
        << "byte " << i << ": status " << r.status << ", " << r.out;
    // A flipped pixel byte leaves the header whole: always a verdict.
    if (i >= pixel_offset) {
      ASSERT_EQ(r.status, 0) << "byte " << i << ": " << r.out;
    }
    (r.status == 0 ? verdicts : failures) += 1;
  }
  EXPECT_GT(failures, 0);  // a flip of the magic's P at least
  EXPECT_GT(verdicts, failures);
}

INSTANTIATE_TEST_SUITE_P(EachBit, BitFlipSweep, ::testing::Range(0, 8));

// The check the sweep and the whole-run fuzz target rely on: every line the verdict printer
// can make passes, and near misses do not.
TEST(RunOutcome, AcceptsTheDetectorsLinesAndNothingNear) {
  for (const double score : {1.0, 1.0004, 1.0496, 1.05, 1.1496, 1.15, 7.831, 1234.5}) {
    for (const Smoothing smoothing :
         {Smoothing::NONE, Smoothing::VERTICAL, Smoothing::HORIZONTAL, Smoothing::BOTH}) {
      for (int shift = 0; shift < 8; ++shift) {
        const std::string line = format_verdict(score, smoothing, shift, 7 - shift);
        EXPECT_TRUE(fuzzing::is_verdict_line(line)) << line;
        EXPECT_TRUE(fuzzing::is_valid_outcome(0, line, "x")) << line;
        EXPECT_FALSE(fuzzing::is_valid_outcome(1, line, "x")) << line;
      }
    }
  }
  const std::string yes = " 7.831 ! YES, this looks like an Ombrel image, no smoothing.\n";
  const std::string maybe = " 1.100   Maybe. Try better methods.\n";
  const std::string no = " 1.000   NO,  this doesn't look like an Ombrel image.\n";
  const std::vector<std::string> near_misses = {
      "",
      yes.substr(0, yes.size() - 1),
      yes + yes,
      "7.831" + yes.substr(6),
      "  7.831" + yes.substr(6),
      " 1.149" + yes.substr(6),
      " 1.151" + maybe.substr(6),
      " 1.049" + maybe.substr(6),
      " 1.051" + no.substr(6),
      " 0.999" + no.substr(6),
      "   inf" + yes.substr(6),
      "   nan" + no.substr(6),
      " 7.831 ! YES, this looks like an Ombrel image, shifts: 0, 0.\n",
      " 7.831 ! YES, this looks like an Ombrel image, shifts: 8, 1.\n",
      " 1.100   Maybe. Try better methods, shifts: 1, 1.\n"};
  for (const std::string& bad : near_misses) {
    EXPECT_FALSE(fuzzing::is_valid_outcome(0, bad, "x")) << bad;
  }
  EXPECT_TRUE(fuzzing::is_valid_outcome(0, maybe, "x"));
  EXPECT_TRUE(fuzzing::is_valid_outcome(1, TRUNCATED, "x"));
  EXPECT_TRUE(fuzzing::is_valid_outcome(1, usage_banner("x"), "x"));
  EXPECT_FALSE(fuzzing::is_valid_outcome(1, usage_banner("y"), "x"));
  EXPECT_FALSE(fuzzing::is_valid_outcome(1, TRUNCATED + TRUNCATED, "x"));
  EXPECT_FALSE(fuzzing::is_valid_outcome(0, TRUNCATED, "x"));
  EXPECT_FALSE(fuzzing::is_valid_outcome(2, no, "x"));
}

}  // namespace
}  // namespace ombrel::testing
