// The public interface, used as a program outside the project would use it: the readers, the
// analyser on views and files (against ombrel-detect's own lines), grey views, bad views,
// reuse and threads; the file analyser and the record's forms (against ombrel-scan's own
// outputs).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ombrel/file_analysis.hpp>
#include <ombrel/ombrel.hpp>
#include <ombrel/record_fields.hpp>
#include <ombrel/record_forms.hpp>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#if OMBREL_TEST_PNG
#include "png_fixtures.hpp"
#endif
#if OMBREL_TEST_JPEG
#include "jpeg_fixtures.hpp"
#endif

namespace ombrel::testing {
namespace {

// The tests set the library's results against a second source of the same answer: the output of
// the detector program, a new analyser's record, the same pixels in another container, or captures
// kept on disk. Images pass through Pixels, which owns its bytes; helpers crop it, pad it or write
// it as a PPM, and its view goes to the analyser. Records are then compared field by field by
// expect_same_record. The executable and the directories come from macros that the build has to
// define.
const std::string DETECT = OMBREL_DETECT_EXE;
const std::string EXAMPLES = OMBREL_EXAMPLES_DIR;
const std::string DECODED = EXAMPLES + "/decoded-q75.ppm";
const std::string ORIGINAL = EXAMPLES + "/original.ppm";

// An 8-bit image in memory: `channels` bytes per pixel, rows `stride` bytes apart.
struct Pixels {
  // Pixels is built as an aggregate, {width, height, channels, stride, bytes}, so changing the
  // order of the fields changes what those initialisers mean.
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t channels = 3;
  // In bytes, not pixels. It may be larger than width * channels, and `bytes` then holds the
  // padding as well.
  std::size_t stride = 0;
  std::vector<std::uint8_t> bytes;

  // The view borrows `bytes`: it is valid only while this object lives and the vector does not
  // reallocate. A view of a temporary, as in padded(...).view() passed as an argument, lasts until
  // the call it is passed to has returned.
  ImageView view() const { return ImageView{bytes.data(), width, height, stride, channels}; }
  const std::uint8_t* at(std::int32_t x, std::int32_t y) const {
    // The row offset uses the stride and the column offset the channels: with 3 channels and a
    // stride of 17, (2, 1) is at 17 + 6 = 23.
    return bytes.data() + static_cast<std::size_t>(y) * stride +
           static_cast<std::size_t>(x * channels);
  }
};

// Copies row by row rather than in one block, so that padding in the source is dropped and the
// result has a stride of exactly channels * width. A view of height 0 never has its pixel pointer
// read.
Pixels pixels_of(const ImageView& v) {
  Pixels p{v.width, v.height, v.channels, static_cast<std::size_t>(v.channels * v.width), {}};
  for (std::int32_t y = 0; y < v.height; ++y) {
    const std::uint8_t* row = v.pixels + static_cast<std::size_t>(y) * v.stride;
    p.bytes.insert(p.bytes.end(), row, row + p.stride);
  }
  return p;
}

// The part of an RGB image from (x0, y0) on: its block grid no longer starts at the corner.
Pixels crop(const Pixels& rgb, std::int32_t x0, std::int32_t y0) {
  // Needs three channels and an origin inside the image: with x0 above the width the negative row
  // size would become a huge stride in the cast.
  Pixels c{rgb.width - x0, rgb.height - y0, 3, static_cast<std::size_t>(3 * (rgb.width - x0)), {}};
  for (std::int32_t y = y0; y < rgb.height; ++y) {
    // The copied range starts x0 pixels into the row and is 3 * (width - x0) bytes long, so it
    // ends with the last pixel of the source row and takes none of its padding.
    c.bytes.insert(c.bytes.end(), rgb.at(x0, y), rgb.at(x0, y) + c.stride);
  }
  return c;
}

// The same pixels with `padding` bytes of noise after every row.
Pixels padded(const Pixels& p, std::size_t padding) {
  // q starts as a copy for the sake of its dimensions and channels; its bytes are cleared and
  // rebuilt from p, which stays as it was.
  Pixels q = p;
  q.stride = p.stride + padding;
  q.bytes.clear();
  for (std::int32_t y = 0; y < p.height; ++y) {
    q.bytes.insert(q.bytes.end(), p.at(0, y), p.at(0, y) + p.stride);
    // The noise for a padding of 5 is 11, 48, 85, 122, 159. The values differ, so code that takes
    // padding for pixels is likely to change the record. The last row is padded too, which keeps
    // the size at height * stride.
    for (std::size_t i = 0; i < padding; ++i)
      q.bytes.push_back(static_cast<std::uint8_t>(37 * i + 11));
  }
  return q;
}

// Reads three bytes at each pixel, so it is for RGB only; a one-channel image has to be expanded
// first, as the grey test does. Going through at() leaves the padding out of the file.
std::string ppm_of(const Pixels& rgb) {
  std::vector<Pixel> px;
  for (std::int32_t y = 0; y < rgb.height; ++y) {
    for (std::int32_t x = 0; x < rgb.width; ++x)
      px.push_back({rgb.at(x, y)[0], rgb.at(x, y)[1], rgb.at(x, y)[2]});
  }
  return make_ppm(rgb.width, rgb.height, px);
}

// Binary mode keeps line ends and bytes such as 0x1A as they are on every platform. A file that
// cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// EXPECT and not ASSERT, because ASSERT returns from the function without a value and so works
// only in void functions. After a failed read the test is marked as failed but goes on. The pixels
// are copied, since `r` ends with this function.
Pixels read_rgb(const std::string& path) {
  const ReadResult r = read_ppm_file(path);
  EXPECT_TRUE(r) << path << ": " << r.message;
  return pixels_of(r.image.view);
}

// Compares for exact equality, with no tolerance for the ratios. The format is left out on
// purpose: the same pixels may come from a PPM, a PNG or a bare view, and the callers check the
// format themselves.
void expect_same_record(const AnalysisRecord& a, const AnalysisRecord& b, const std::string& what) {
  EXPECT_EQ(a.width, b.width) << what;
  EXPECT_EQ(a.height, b.height) << what;
  EXPECT_EQ(a.score, b.score) << what;
  EXPECT_EQ(a.verdict, b.verdict) << what;
  EXPECT_EQ(a.smoothing, b.smoothing) << what;
  EXPECT_EQ(a.shift_x, b.shift_x) << what;
  EXPECT_EQ(a.shift_y, b.shift_y) << what;
  EXPECT_EQ(a.grid_score, b.grid_score) << what;
  EXPECT_EQ(a.horizontal_ratio, b.horizontal_ratio) << what;
  EXPECT_EQ(a.vertical_ratio, b.vertical_ratio) << what;
  EXPECT_EQ(a.colour_ratio, b.colour_ratio) << what;
  EXPECT_EQ(a.distinct_colours, b.distinct_colours) << what;
}

// Only the record read from the file is compared with the detector's output. The other routes, a
// read image, bytes in memory, a padded view and the banded reader, are compared with that record,
// so a difference names the route that departs.
TEST(Analyser, GivesTheDetectorsLineForFilesAndViews) {
  TempDir dir;
  const Pixels decoded = read_rgb(DECODED);
  // The cropped file is taken as paths[2] after the loop, so its place in this list matters.
  const std::vector<std::string> paths = {DECODED, ORIGINAL,
                                          dir.write("cropped.ppm", ppm_of(crop(decoded, 3, 5))),
                                          dir.write("tiny.ppm", ppm_of(crop(decoded, 250, 190))),
                                          dir.write("empty.ppm", "P6\n0 0\n255\n")};
  // One analyser serves the whole list, so the images of different sizes and the empty one also
  // follow each other through the same object.
  Analyser analyser;
  for (const std::string& path : paths) {
    // The program ends its line with a newline and verdict_line does not, hence the "\n" added in
    // the comparison.
    const std::string expected = run_process({DETECT, path}).out;
    const AnalysisResult from_file = analyser.analyse_file(path);
    ASSERT_TRUE(from_file) << path << ": " << from_file.message;
    EXPECT_EQ(verdict_line(from_file.record) + "\n", expected) << path;
    EXPECT_EQ(from_file.record.format, ImageFormat::PPM);
    const ReadResult read = read_ppm_file(path);
    ASSERT_TRUE(read) << read.message;
    const AnalysisResult from_image = analyser.analyse(read.image);
    ASSERT_TRUE(from_image);
    EXPECT_EQ(from_image.record.format, ImageFormat::PPM);
    expect_same_record(from_image.record, from_file.record, path);
    const std::string bytes = read_file(path);
    const AnalysisResult from_bytes =
        analyser.analyse_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ASSERT_TRUE(from_bytes) << from_bytes.message;
    EXPECT_EQ(from_bytes.record.format, ImageFormat::PPM);
    expect_same_record(from_bytes.record, from_file.record, path + " in memory");
    // A view carries no format; a view with padded rows reads the same pixels.
    const AnalysisResult from_view = analyser.analyse(padded(pixels_of(read.image.view), 5).view());
    ASSERT_TRUE(from_view) << from_view.message;
    EXPECT_EQ(from_view.record.format, ImageFormat::NONE);
    expect_same_record(from_view.record, from_file.record, path + " with padded rows");
    // The detector's own entry, read in bands on one thread or several, gives the same.
    for (const std::size_t threads : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      const AnalysisResult detected = analyse_ppm_file(path, threads);
      ASSERT_TRUE(detected) << path << ": " << detected.message;
      EXPECT_EQ(detected.record.format, ImageFormat::PPM);
      EXPECT_EQ(detected.record.width, from_file.record.width);
      EXPECT_EQ(detected.record.height, from_file.record.height);
      expect_same_record(detected.record, from_file.record, path + " as the detector reads it");
    }
  }
  const AnalysisResult cropped = analyser.analyse_file(paths[2]);
  EXPECT_NE(cropped.record.shift_x, 0);  // the crop moved the grid: the record says where
  EXPECT_EQ(cropped.record.verdict, Verdict::YES);
}

// The green channel of a colour image is stored twice, as one byte per pixel and as three equal
// bytes. The three-byte form goes through a PPM file and the one-byte form is handed over as a
// view, and both must give one record.
TEST(Analyser, AGreyViewGivesTheRecordOfTheSameImageStoredAsRgb) {
  TempDir dir;
  const Pixels decoded = read_rgb(DECODED);
  // The crops start at (0, 0) and at (3, 6), so the grey path is tried both with the block grid at
  // the corner and with it moved.
  for (const std::int32_t x0 : {0, 3}) {
    const Pixels rgb_source = crop(decoded, x0, x0 * 2);
    Pixels grey{
        rgb_source.width, rgb_source.height, 1, static_cast<std::size_t>(rgb_source.width), {}};
    Pixels rgb = rgb_source;
    for (std::int32_t y = 0; y < grey.height; ++y) {
      for (std::int32_t x = 0; x < grey.width; ++x) {
        const std::uint8_t g = rgb_source.at(x, y)[1];
        // Pushed in row order, which is the layout at() expects for a stride equal to the width.
        grey.bytes.push_back(g);
        // at() returns a pointer to const, so its offset from the start of the buffer is taken and
        // applied to the writable pointer: pixel (1, 0) gives offset 3.
        std::uint8_t* p = rgb.bytes.data() + (rgb.at(x, y) - rgb.bytes.data());
        p[0] = p[1] = p[2] = g;
      }
    }
    Analyser analyser;
    const AnalysisResult as_rgb = analyser.analyse_file(dir.write("grey.ppm", ppm_of(rgb)));
    ASSERT_TRUE(as_rgb) << as_rgb.message;
    for (const std::size_t padding : {std::size_t{0}, std::size_t{3}}) {
      const AnalysisResult as_grey = analyser.analyse(padded(grey, padding).view());
      ASSERT_TRUE(as_grey) << as_grey.message;
      expect_same_record(as_grey.record, as_rgb.record, "grey, padding " + std::to_string(padding));
    }
    EXPECT_EQ(as_rgb.record.verdict, Verdict::YES);  // the grid alone still shows
  }
}

TEST(Analyser, TurnsAwayViewsNoImageCanHave) {
  // Only 64 bytes stand behind these views, while some of them describe far more, so they must be
  // turned away by their numbers before a pixel is read.
  const std::vector<std::uint8_t> bytes(64, 128);
  struct Case {
    const char* name;
    ImageView view;
    Failure failure;
  };
  // The stride of 11 is one byte less than a row of 4 * 3 = 12. With 64-bit sizes the huge stride
  // is 2^63 - 1: the third row would start at 2^64 - 2, and its 6 bytes would run past the largest
  // address, so a check computed without care for overflow would wrap and pass it.
  const Case cases[] = {
      {"negative width", {bytes.data(), -1, 2, 12, 3}, Failure::BAD_VIEW},
      {"negative height", {bytes.data(), 2, -1, 12, 3}, Failure::BAD_VIEW},
      {"two channels", {bytes.data(), 2, 2, 12, 2}, Failure::BAD_VIEW},
      {"four channels", {bytes.data(), 2, 2, 12, 4}, Failure::BAD_VIEW},
      {"stride shorter than a row", {bytes.data(), 4, 2, 11, 3}, Failure::BAD_VIEW},
      {"no pixels", {nullptr, 2, 2, 6, 3}, Failure::BAD_VIEW},
      {"stride beyond 64 bits",
       {bytes.data(), 2, 3, static_cast<std::size_t>(-1) / 2, 3},
       Failure::BAD_VIEW},
      {"too wide", {bytes.data(), MAX_DIMENSION + 1, 1, 3 * 65536, 3}, Failure::TOO_LARGE},
      {"too tall", {bytes.data(), 1, MAX_DIMENSION + 1, 3, 1}, Failure::TOO_LARGE},
  };
  Analyser analyser;
  for (const Case& c : cases) {
    const AnalysisResult r = analyser.analyse(c.view);
    EXPECT_FALSE(r) << c.name;
    EXPECT_EQ(r.failure, c.failure) << c.name;
    EXPECT_EQ(r.message, failure_text(c.failure)) << c.name;
  }
  // Bytes are a file's: none at all is no format, a size without an address no file.
  EXPECT_EQ(analyser.analyse_bytes(nullptr, 0).failure, Failure::UNSUPPORTED_FORMAT);
  EXPECT_EQ(analyser.analyse_bytes(nullptr, 5).failure, Failure::BAD_VIEW);
  // Nothing to read is no fault: an empty image has the neutral record, pixels or not.
  const AnalysisResult empty = analyser.analyse(ImageView{nullptr, 0, 5, 0, 1});
  ASSERT_TRUE(empty) << empty.message;
  // The height is kept although the width is 0: an empty image still reports the dimensions it was
  // given.
  EXPECT_EQ(empty.record.height, 5);
  EXPECT_EQ(verdict_line(empty.record), " 1.000   NO,  this doesn't look like an Ombrel image.");
}

TEST(Analyser, GivesTheSameRecordsReusedAndOnePerThread) {
  const Pixels decoded = read_rgb(DECODED);
  const std::vector<Pixels> images = {decoded, crop(decoded, 100, 60), read_rgb(ORIGINAL),
                                      crop(decoded, 1, 7)};
  // The reference for the rest of the test: each record comes from an analyser made for that image
  // alone, so nothing can have been left in it by another.
  std::vector<AnalysisRecord> fresh;
  for (const Pixels& p : images) fresh.push_back(Analyser().analyse(p.view()).record);
  // One analyser, large and small images in turn: nothing of one image stays for the next.
  Analyser reused;
  // The second round makes the first image follow the last one, an order that a single round would
  // not reach.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < images.size(); ++i) {
      expect_same_record(reused.analyse(images[i].view()).record, fresh[i], "reused");
    }
  }
  // A moved-from analyser's tables went with it; the new owner goes on with them.
  Analyser moved = std::move(reused);
  expect_same_record(moved.analyse(images[0].view()).record, fresh[0], "moved");
  constexpr int THREADS = 4;
  // Sized before any thread starts and not resized after. Thread t appends only to its own inner
  // vector, so the threads need no lock.
  std::vector<std::vector<AnalysisRecord>> per_thread(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // `t` is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      Analyser own;
      for (int round = 0; round < 3; ++round) {
        // Thread t begins with image t, so the threads tend to work on different images at the
        // same moment.
        for (std::size_t i = 0; i < images.size(); ++i) {
          per_thread[static_cast<std::size_t>(t)].push_back(
              own.analyse(images[(i + static_cast<std::size_t>(t)) % images.size()].view()).record);
        }
      }
    });
  }
  // The records may be read only after the joins, which order the threads' writes before the
  // checks.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < THREADS; ++t) {
    const auto& records = per_thread[static_cast<std::size_t>(t)];
    for (std::size_t k = 0; k < records.size(); ++k) {
      // Undoes the rotation used by the thread. With 4 images, record 5 of thread 2 is step 1 of
      // the second round, so its image is (1 + 2) % 4 = 3.
      const std::size_t i = (k % images.size() + static_cast<std::size_t>(t)) % images.size();
      expect_same_record(records[k], fresh[i], "thread " + std::to_string(t));
    }
  }
}

// Every failure, the readers', the decoders', the scanner's and the map's, has a fixed line of
// its own; the two JPEG kinds share theirs and differ in what follows it.
TEST(Failures, EachHasItsOwnFixedLine) {
  std::map<std::string, Failure> lines;
  // The loop relies on the values running without gaps from 1 up to this one. A failure added
  // after it in the enumeration is not tested until this line names the new last value. NONE has
  // an empty text and is checked apart.
  const auto last = static_cast<int>(Failure::HEIF_DECODE_FAILED);  // the last value
  for (int value = 1; value <= last; ++value) {
    const auto failure = static_cast<Failure>(value);
    const std::string line = failure_text(failure);
    EXPECT_FALSE(line.empty()) << value;
    EXPECT_EQ(line.find('\n'), std::string::npos) << value;
    // emplace leaves an existing entry alone and returns it, so on a repeated line `it->second` is
    // the failure with the lower value. The two checks below therefore also fix the order of the
    // JPEG pair.
    const auto [it, added] = lines.emplace(line, failure);
    if (!added) {
      EXPECT_EQ(it->second, Failure::JPEG_DECODE_FAILED) << line;
      EXPECT_EQ(failure, Failure::JPEG_UNSUPPORTED) << line;
    }
  }
  EXPECT_STREQ(failure_text(Failure::NONE), "");
  // Exactly one pair shares a line: 20 failures, for example, would have to give 19 lines.
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(last - 1));
}

// Each bad file goes through the PPM readers and through the general ones, which may give
// different failures for the same bytes: the PPM readers do not know a P5 file, while the general
// ones know it and find its sample missing.
TEST(Readers, FailuresAreValuesWithTheirLines) {
  TempDir dir;
  const std::string missing = (dir.path / "missing.ppm").string();
  struct Case {
    const char* name;
    std::string path;
    Failure ppm;  // read_ppm_file and analyse_ppm_file
    Failure any;  // read_image_file and Analyser::analyse_file
  };
  // Strings with zero bytes inside are built with an explicit length, as a plain literal would end
  // at the first zero. The WebP header announces 0x24 = 36 bytes after its first 8, but the file
  // stops at 20. The 2 x 2 PPM needs 12 bytes of samples and has 11, and the P5 sample of 8
  // exceeds its maxval of 7.
  const Case cases[] = {
      {"missing", missing, Failure::CANNOT_OPEN, Failure::CANNOT_OPEN},
      {"directory", dir.path.string(), Failure::NOT_REGULAR_FILE, Failure::NOT_REGULAR_FILE},
      {"empty", dir.write("empty", ""), Failure::UNSUPPORTED_FORMAT, Failure::UNSUPPORTED_FORMAT},
      {"gif", dir.write("a.gif", "GIF89a..."), Failure::UNSUPPORTED_FORMAT,
       Failure::UNSUPPORTED_FORMAT},
      // The detector's PPM only for read_ppm_file; the rest of the family for the others.
      {"p5", dir.write("p5.ppm", "P5\n1 1\n255\n"), Failure::UNSUPPORTED_FORMAT,
       Failure::TRUNCATED},
      {"no maxval 255", dir.write("h.ppm", "P6\n1 1\n65535\n"), Failure::BAD_HEADER,
       Failure::TRUNCATED},
      {"cmyk pam",
       dir.write("c.pam",
                 "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nabcd"),
       Failure::UNSUPPORTED_FORMAT, Failure::UNSUPPORTED_FORMAT},
      {"no maxval", dir.write("m.ppm", "P6\n1 1\n\n"), Failure::BAD_HEADER, Failure::BAD_HEADER},
      // Damaged data of the other decoders: a value of each, its reason after the line.
      {"sample above maxval", dir.write("s.pgm", "P5\n1 1\n7\n\x08"), Failure::UNSUPPORTED_FORMAT,
       Failure::PNM_DECODE_FAILED},
      {"tiff without directory", dir.write("d.tif", std::string("II*\0\x08\0\0\0\0\0", 10)),
       Failure::UNSUPPORTED_FORMAT, Failure::TIFF_DECODE_FAILED},
      {"webp cut short", dir.write("c.webp", std::string("RIFF\x24\0\0\0WEBPVP8 \x18\0\0\0", 20)),
       Failure::UNSUPPORTED_FORMAT, Failure::WEBP_DECODE_FAILED},
      {"too wide", dir.write("w.ppm", "P6\n65536 1\n255\n"), Failure::TOO_LARGE,
       Failure::TOO_LARGE},
      {"truncated", dir.write("t.ppm", "P6\n2 2\n255\n" + std::string(11, 'x')), Failure::TRUNCATED,
       Failure::TRUNCATED},
  };
  // Shared by all the cases, so each failure is also reported by an analyser that has failed
  // before.
  Analyser analyser;
  for (const Case& c : cases) {
    const ReadResult ppm = read_ppm_file(c.path);
    EXPECT_FALSE(ppm) << c.name;
    EXPECT_EQ(ppm.failure, c.ppm) << c.name;
    EXPECT_EQ(ppm.message, failure_text(c.ppm)) << c.name;
    // A failed read must not leave a pointer to partly read pixels in its image.
    EXPECT_EQ(ppm.image.view.pixels, nullptr) << c.name;
    EXPECT_EQ(read_image_file(c.path).failure, c.any) << c.name;
    const AnalysisResult analysed = analyser.analyse_file(c.path);
    EXPECT_EQ(analysed.failure, c.any) << c.name;
    // An unsupported layout's line says which after the failure's own text.
    EXPECT_TRUE(analysed.message.starts_with(failure_text(c.any))) << c.name;
    const AnalysisResult detected = analyse_ppm_file(c.path);
    EXPECT_EQ(detected.failure, c.ppm) << c.name;
    EXPECT_EQ(detected.message, failure_text(c.ppm)) << c.name;
  }
}

TEST(Readers, AnImageKeepsItsPixelsAfterItsResultIsGone) {
  TempDir dir;
  // The image needs 2 * 3 = 6 bytes of samples; the text after them must be ignored, not taken for
  // an error.
  const std::string path = dir.write("two.ppm", "P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06 trailing");
  Image image;
  {
    const ReadResult r = read_image_file(path);
    ASSERT_TRUE(r) << r.message;
    // The copy has to keep the pixels alive by itself, because `r` is destroyed at the end of this
    // block.
    image = r.image;
  }
  // With the file gone before the pixels are checked, they can come only from what `image` holds.
  std::filesystem::remove(path);
  EXPECT_EQ(image.format, ImageFormat::PPM);
  EXPECT_EQ(image.view.width, 2);
  EXPECT_EQ(image.view.height, 1);
  EXPECT_EQ(image.view.channels, 3);
  EXPECT_EQ(image.view.stride, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.view.pixels), 6),
            "\x01\x02\x03\x04\x05\x06");
}

#if OMBREL_TEST_PNG
TEST(Readers, APngGivesTheRecordOfTheSamePixelsAsPpm) {
  TempDir dir;
  const Pixels decoded = read_rgb(DECODED);
  for (const bool interlaced : {false, true}) {
    PngPlan plan;
    plan.width = decoded.width;
    plan.height = decoded.height;
    plan.interlaced = interlaced;
    // The samples are given without padding, which holds here because read_rgb packs its rows.
    plan.samples.assign(decoded.bytes.begin(), decoded.bytes.end());
    const std::string png = dir.write("decoded.png", encode_png(plan));
    const ReadResult read = read_png_file(png);
    ASSERT_TRUE(read) << read.message;
    EXPECT_EQ(read.image.format, ImageFormat::PNG);
    Analyser analyser;
    const AnalysisResult from_png = analyser.analyse_file(png);
    ASSERT_TRUE(from_png) << from_png.message;
    EXPECT_EQ(from_png.record.format, ImageFormat::PNG);
    const AnalysisResult from_ppm = analyser.analyse_file(DECODED);
    expect_same_record(from_png.record, from_ppm.record, interlaced ? "interlaced" : "plain");
    expect_same_record(analyser.analyse(read.image).record, from_ppm.record, "read");
  }
  // A PPM is not a PNG, and a damaged PNG says what its decoder found.
  EXPECT_EQ(read_png_file(DECODED).failure, Failure::UNSUPPORTED_FORMAT);
  PngPlan small;
  small.width = 4;
  small.height = 4;
  small.samples.assign(48, 9);
  std::string bytes = encode_png(small);
  // Removes the closing IEND chunk, 12 bytes long, and the 18 bytes before it, so the cut reaches
  // the data and not just the end mark.
  bytes.resize(bytes.size() - 30);
  const ReadResult damaged = read_png_file(dir.write("damaged.png", bytes));
  EXPECT_EQ(damaged.failure, Failure::PNG_DECODE_FAILED);
  // rfind with position 0 can match only at the start, so this is a prefix test; the decoder's own
  // reason follows the prefix.
  EXPECT_EQ(damaged.message.rfind("Can't decode the PNG file: ", 0), 0u) << damaged.message;
}
#else
TEST(Readers, WithoutLibpngAPngIsTurnedAwayAsNotBuilt) {
  TempDir dir;
  // Only the signature is real, so the three readers have to name the missing decoder from these 8
  // bytes, without parsing further.
  const std::string png = dir.write("a.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
  EXPECT_EQ(read_png_file(png).failure, Failure::PNG_NOT_BUILT);
  EXPECT_EQ(read_image_file(png).failure, Failure::PNG_NOT_BUILT);
  EXPECT_EQ(Analyser().analyse_file(png).failure, Failure::PNG_NOT_BUILT);
}
#endif

TEST(Names, AreTheRecordsWords) {
  // STREQ compares the characters; EXPECT_EQ on C strings would compare their addresses.
  EXPECT_STREQ(name_of(ImageFormat::PPM), "ppm");
  EXPECT_STREQ(name_of(ImageFormat::PNG), "png");
  EXPECT_STREQ(name_of(Verdict::YES), "YES");
  EXPECT_STREQ(name_of(Verdict::MAYBE), "Maybe");
  EXPECT_STREQ(name_of(Verdict::NO), "NO");
  EXPECT_STREQ(name_of(Smoothing::NONE), "none");
  EXPECT_STREQ(name_of(Smoothing::HORIZONTAL), "horizontal");
  EXPECT_STREQ(name_of(Smoothing::VERTICAL), "vertical");
  EXPECT_STREQ(name_of(Smoothing::BOTH), "both");
}

#if OMBREL_TEST_JPEG
// JPEG files through the library's own readers: the decode libjpeg gives (a flat colour at
// quality 100 comes back within a step or two), its record the same as the decoded pixels',
// and libjpeg's failures as their values.
TEST(Readers, AJpegIsReadAndAnalysedByTheLibrary) {
  TempDir dir;
  constexpr int SIDE = 32;
  constexpr int MOST_OFF = 2;
  const std::array<std::uint8_t, 3> colour = {200, 100, 50};
  JpegPlan plan;
  plan.width = SIDE;
  plan.height = SIDE;
  plan.quality = 100;
  for (int i = 0; i < SIDE * SIDE; ++i)
    plan.samples.insert(plan.samples.end(), colour.begin(), colour.end());
  const std::string path = dir.write("flat.jpg", encode_jpeg(plan));
  const ReadResult read = read_image_file(path);
  ASSERT_TRUE(read) << read.message;
  EXPECT_EQ(read.image.format, ImageFormat::JPEG);
  ASSERT_EQ(read.image.view.width, SIDE);
  ASSERT_EQ(read.image.view.height, SIDE);
  ASSERT_EQ(read.image.view.channels, 3);
  for (int y = 0; y < SIDE; ++y) {
    const std::uint8_t* row =
        read.image.view.pixels + static_cast<std::size_t>(y) * read.image.view.stride;
    for (int x = 0; x < SIDE * 3; ++x) {
      // x counts bytes, not pixels, so x % 3 picks the channel: byte 4 is the green of the second
      // pixel and is compared with 100. Both values are widened to int so that the difference can
      // be negative before abs.
      EXPECT_LE(std::abs(int{row[x]} - int{colour[static_cast<std::size_t>(x % 3)]}), MOST_OFF)
          << x << "," << y;
    }
  }
  Analyser analyser;
  const AnalysisResult from_file = analyser.analyse_file(path);
  ASSERT_TRUE(from_file) << from_file.message;
  EXPECT_EQ(from_file.record.format, ImageFormat::JPEG);
  expect_same_record(analyser.analyse(read.image).record, from_file.record, "read");

  struct Case {
    const char* name;
    std::string bytes;
    Failure failure;
  };
  std::string cut = encode_jpeg(plan);
  // Half of the file keeps the headers' start but loses the end. libjpeg may treat missing data as
  // a mere warning, and the test requires it to be a failure.
  cut.resize(cut.size() / 2);
  const Case cases[] = {
      {"markers only", std::string("\xFF\xD8\xFF\xD9", 4), Failure::JPEG_DECODE_FAILED},
      {"cut short", cut, Failure::JPEG_DECODE_FAILED},
  };
  for (const Case& c : cases) {
    const std::string bad = dir.write(std::string(c.name) + ".jpg", c.bytes);
    const ReadResult r = read_image_file(bad);
    EXPECT_EQ(r.failure, c.failure) << c.name;
    // Only the start is compared, since the decoder's reason may follow the fixed line.
    EXPECT_TRUE(r.message.starts_with(failure_text(c.failure))) << c.name << ": " << r.message;
    EXPECT_EQ(analyser.analyse_file(bad).failure, c.failure) << c.name;
  }
}
#endif

// The file analyser over the golden inputs, one file at a time in the order of a directory
// walk, writes what ombrel-scan --all wrote for the directory, byte for byte, in every form,
// with and without the history: the scanner and the library run one sequence.
#if OMBREL_TEST_EVERY_FORMAT
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The standard output part of a golden capture (check-outputs' "--- stdout" section).
std::string captured_stdout(const std::string& capture) {
  // For "--- stdout\nab\n--- stderr\n" the text starts at 11 and the next marker is at 14, which
  // leaves the 3 characters "ab\n". The capture must hold the stdout marker, with the stderr
  // section after it; without a stderr marker the rest of the capture is taken.
  const std::string start = "--- stdout\n";
  const std::size_t from = capture.find(start) + start.size();
  return capture.substr(from, capture.find("--- stderr\n") - from);
}

TEST(FileAnalyser, WritesWhatTheScannerWroteForEveryGoldenInput) {
  const std::filesystem::path golden = OMBREL_GOLDEN_DIR;
  std::vector<std::string> names;
  // directory_iterator gives the entries in no specified order, so the names are collected first
  // and sorted before use.
  for (const auto& entry : std::filesystem::directory_iterator(golden / "inputs")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());  // a walk's order: bytes of the names
  struct Case {
    const char* capture;
    RecordFormat format;
    bool history;
  };
  const Case cases[] = {
      {"scan-text", RecordFormat::TEXT, false},
      {"scan-jsonl", RecordFormat::JSONL, false},
      {"scan-csv", RecordFormat::CSV, false},
      {"scan-text-history", RecordFormat::TEXT, true},
      {"scan-jsonl-history", RecordFormat::JSONL, true},
      {"scan-csv-history", RecordFormat::CSV, true},
  };
  FileAnalyser analyser;  // reused from file to file and from case to case
  for (const Case& c : cases) {
    const RecordColumns columns{.history = c.history};
    // Written once per case, before the first record, as the scanner's output has it once for the
    // whole directory.
    std::string written = format_preamble(c.format, columns);
    for (const std::string& name : names) {
      const std::string bytes = read_file(golden / "inputs" / name);
      // The bytes are passed with a path of their own, "inputs/" and the name, because the path is
      // part of the output and must match the capture wherever the golden directory lies.
      const FileRecord r =
          analyser.analyse_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                 FileSettings{.history = c.history}, "inputs/" + name);
      EXPECT_FALSE(analyser.stopped());
      written += format_record(c.format, r, columns);
    }
    EXPECT_EQ(written, captured_stdout(read_file(golden / "expected" / c.capture))) << c.capture;
  }
}

TEST(FileAnalyser, ReadsAFileByItsPathAndGivesItsJsonObject) {
  FileAnalyser analyser;
  const FileRecord r = analyser.analyse_file(DECODED, FileSettings{.history = true});
  ASSERT_EQ(r.failure, Failure::NONE) << r.error;
  EXPECT_EQ(r.path, DECODED);
  EXPECT_EQ(r.analysis.format, ImageFormat::PPM);
  ASSERT_TRUE(r.history.has_value());
  EXPECT_EQ(r.history->jpeg_grid, true);
  const nlohmann::ordered_json j = record_json(r);
  EXPECT_EQ(j["path"], DECODED);
  EXPECT_EQ(j["jpeg_grid"], true);
  // The object must have one member for each field present in this record: an absent field is left
  // out, not written as null.
  EXPECT_EQ(j.size(), static_cast<std::size_t>(
                          std::count_if(record_fields().begin(), record_fields().end(),
                                        [&](const RecordField& f) { return f.present(r); })));
  const FileRecord missing = analyser.analyse_file(EXAMPLES + "/no-such-file.ppm");
  EXPECT_EQ(missing.failure, Failure::CANNOT_OPEN);
  EXPECT_EQ(missing.error, failure_text(Failure::CANNOT_OPEN));
  // The same analyser has just given a history for another file; none of it may appear in this
  // record.
  EXPECT_FALSE(missing.history.has_value());
}

// A map only after an analysis with the history that did not fail; it is a PNG.
TEST(FileAnalyser, WritesTheMapOfTheLastFileAnalysedWithTheHistory) {
  // Returns what write_map put into a temporary file, and its result through `failure`. When
  // nothing is written the string is empty.
  const auto map_bytes = [](const FileAnalyser& analyser, Failure& failure) {
    std::FILE* out = std::tmpfile();
    failure = analyser.write_map(out);
    // The position after writing is taken as the size, so this must come before the rewind. The
    // rewind is itself required, as a stream may not go from writing to reading without
    // repositioning.
    std::string bytes(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    bytes.resize(got);
    return bytes;
  };
  FileAnalyser analyser;
  // The steps below share one analyser and depend on their order: each write_map answers for the
  // analysis just before it.
  Failure failure = Failure::NONE;
  map_bytes(analyser, failure);
  EXPECT_EQ(failure, Failure::MAP_NOT_WRITTEN);  // nothing analysed yet
  analyser.analyse_file(DECODED);
  map_bytes(analyser, failure);
  EXPECT_EQ(failure, Failure::MAP_NOT_WRITTEN);  // analysed without the history
  analyser.analyse_file(DECODED, FileSettings{.history = true, .regions = RegionArea::WHOLE_IMAGE});
  const std::string png = map_bytes(analyser, failure);
  EXPECT_EQ(failure, Failure::NONE);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Follows a successful map on purpose: a failed file must also withdraw the map of the file
  // before it.
  analyser.analyse_file(EXAMPLES + "/no-such-file.ppm", FileSettings{.history = true});
  map_bytes(analyser, failure);
  EXPECT_EQ(failure, Failure::MAP_NOT_WRITTEN);  // the last file failed
}

TEST(FileAnalyser, NoBytesAtANonEmptySizeIsABadView) {
  FileAnalyser analyser;
  const FileRecord r = analyser.analyse_bytes(nullptr, 10, {}, "x");
  EXPECT_EQ(r.failure, Failure::BAD_VIEW);
  // The given path is kept in the record even when the bytes are refused, so a caller can still
  // tell which input failed.
  EXPECT_EQ(r.path, "x");
}
#endif

}  // namespace
}  // namespace ombrel::testing
