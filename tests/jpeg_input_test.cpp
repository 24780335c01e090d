// The JPEG decoder and the coding read from the file, against libjpeg's own tools and
// ImageMagick, and its answers to damaged and hostile files.
#include "input/jpeg_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>

#include "base/failure_line.hpp"
#include "history/double_quantization.hpp"
#include "history/ijg_quality.hpp"
#include "jpeg_fixtures.hpp"
#include "library/file_scan.hpp"
#include "library/jpeg_quality.hpp"
#include "library/workspace_memory.hpp"

namespace ombrel::testing {
namespace {

const std::string CJPEG = OMBREL_CJPEG;
const std::string DJPEG = OMBREL_DJPEG;
const std::string IDENTIFY = OMBREL_IDENTIFY;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The photo-like example image, or its top-left corner.
std::string example_ppm(int width = 256, int height = 192) {
  const Netpbm full =
      parse_netpbm(read_file(std::filesystem::path(OMBREL_EXAMPLES_DIR) / "original.ppm"));
  Netpbm corner{width, height, 3, {}};
  for (int y = 0; y < height; ++y) {
    corner.samples += full.samples.substr(static_cast<std::size_t>(3 * y * full.width),
                                          static_cast<std::size_t>(3 * width));
  }
  return as_ppm(corner);
}

std::string cjpeg(const std::vector<std::string>& args, const std::string& ppm) {
  return run_tool(CJPEG, args, ppm);
}

// A tool's arguments as one line, for a trace.
std::string words_of(const std::vector<std::string>& args) {
  std::string words;
  for (const std::string& a : args) words += a + " ";
  return words;
}

// The tables libjpeg's compressor sets for a quality: what cjpeg -quality writes.
std::pair<JpegSteps, JpegSteps> libjpeg_tables(int quality, bool baseline) {
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  jpeg_set_quality(&c, quality, baseline ? TRUE : FALSE);
  std::pair<JpegSteps, JpegSteps> tables;
  std::copy(std::begin(c.quant_tbl_ptrs[0]->quantval), std::end(c.quant_tbl_ptrs[0]->quantval),
            tables.first.begin());
  std::copy(std::begin(c.quant_tbl_ptrs[1]->quantval), std::end(c.quant_tbl_ptrs[1]->quantval),
            tables.second.begin());
  jpeg_destroy_compress(&c);
  return tables;
}

ScanRecord scan_bytes(const std::string& file) {
  ScanWorkspace ws;
  ScanRecord record;
  scan_image_bytes(bytes_of(file), colour_model(), ws, record);
  return record;
}

std::string scan_error(const std::string& file) {
  return scan_bytes(file).error;
}

// The offset of the first marker `code` (0xFF, code), found by walking the segments.
std::size_t marker_offset(const std::string& jpeg, std::uint8_t code) {
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<std::uint8_t>(jpeg[at]) == 0xFF) {
    if (static_cast<std::uint8_t>(jpeg[at + 1]) == code) return at;
    at += 2 + (static_cast<std::size_t>(static_cast<std::uint8_t>(jpeg[at + 2])) << 8) +
          static_cast<std::uint8_t>(jpeg[at + 3]);
  }
  return std::string::npos;
}

void put_be16(std::string& s, std::size_t at, int v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v & 0xFF);
}

// The frame header of a baseline, progressive or arithmetic-coded file: height at +5, width
// at +7 from its marker.
std::string with_frame(std::string jpeg, int width, int height) {
  std::size_t sof = std::string::npos;
  for (const int code : {0xC0, 0xC2, 0xC9}) {
    sof = std::min(sof, marker_offset(jpeg, static_cast<std::uint8_t>(code)));
  }
  put_be16(jpeg, sof + 5, height);
  put_be16(jpeg, sof + 7, width);
  return jpeg;
}

std::string with_byte(std::string s, std::size_t at, int v) {
  s[at] = static_cast<char>(v);
  return s;
}

JpegPlan flat_grey(int side) {
  JpegPlan plan;
  plan.width = side;
  plan.height = side;
  plan.input = JCS_GRAYSCALE;
  plan.samples.assign(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 128);
  return plan;
}

JpegPlan photo_plan(int width, int height, J_COLOR_SPACE input) {
  JpegPlan plan;
  plan.width = width;
  plan.height = height;
  plan.input = input;
  plan.samples = photo_samples(width, height, input_components(input), 11);
  return plan;
}

// The IJG tables of this project (the baseline ones shared with the history analysis, and
// the extended ones cjpeg writes by default) are those of libjpeg's compressor, for every Q.
TEST(JpegQuality, IjgTablesAreLibjpegsForEveryQuality) {
  for (int q = 1; q <= 100; ++q) {
    const auto baseline = libjpeg_tables(q, true);
    const auto extended = libjpeg_tables(q, false);
    EXPECT_EQ(ijg_table(q, false), baseline.first) << q;
    EXPECT_EQ(ijg_table(q, true), baseline.second) << q;
    EXPECT_EQ(extended_ijg_table(q, false), extended.first) << q;
    EXPECT_EQ(extended_ijg_table(q, true), extended.second) << q;
  }
}

// cjpeg's quality, subsampling, progression and coding come back from the file it wrote.
TEST(JpegCoding, CjpegSettingsComeBackFromTheFile) {
  if (CJPEG.empty()) GTEST_SKIP() << "cjpeg is not installed";
  struct Case {
    std::vector<std::string> args;
    int quality;
    bool baseline;
    const char* subsampling;
    bool progressive;
  };
  const Case cases[] = {
      {{"-quality", "75"}, 75, false, "4:2:0", false},
      {{"-quality", "90", "-sample", "1x1"}, 90, false, "4:4:4", false},
      {{"-quality", "50", "-sample", "2x1"}, 50, false, "4:2:2", false},
      {{"-quality", "30", "-sample", "1x2"}, 30, false, "4:4:0", false},
      {{"-quality", "95", "-sample", "4x1"}, 95, false, "4:1:1", false},
      {{"-quality", "60", "-sample", "3x1"}, 60, false, "other", false},
      {{"-quality", "60", "-sample", "2x2,1x1,2x1"}, 60, false, "other", false},
      {{"-quality", "10", "-progressive"}, 10, false, "4:2:0", true},
      {{"-quality", "5", "-baseline", "-progressive", "-sample", "1x1"}, 5, true, "4:4:4", true},
      {{"-quality", "85", "-grayscale"}, 85, false, "grey", false},
      {{"-quality", "1", "-grayscale", "-progressive"}, 1, false, "grey", true},
      {{"-quality", "100", "-arithmetic", "-sample", "2x2"}, 100, false, "4:2:0", false},
  };
  const std::string ppm = example_ppm(48, 40);
  JpegScratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(words_of(c.args));
    const JpegResult r = decode_jpeg(bytes_of(cjpeg(c.args, ppm)), scratch);
    ASSERT_EQ(r.error, "");
    const auto tables = libjpeg_tables(c.quality, c.baseline);
    const bool grey = std::string(c.subsampling) == "grey";
    EXPECT_EQ(r.coding.luma, tables.first);
    EXPECT_EQ(r.coding.has_chroma, !grey);
    if (!grey) {
      EXPECT_EQ(r.coding.chroma, tables.second);
    }
    EXPECT_STREQ(name_of(r.coding.subsampling), c.subsampling);
    EXPECT_EQ(r.coding.progressive, c.progressive);
    EXPECT_EQ(r.coding.arithmetic,
              std::find(c.args.begin(), c.args.end(), "-arithmetic") != c.args.end());
    EXPECT_EQ(file_ijg_quality(r.coding), c.quality);
  }
}

std::string identify_quality(const std::string& jpeg) {
  return run_tool(IDENTIFY, {"-format", "%Q"}, jpeg);
}

// For IJG tables the quality is the number ImageMagick gives, at every Q, in colour and grey.
// (ImageMagick reads the 16-bit steps cjpeg writes below quality 24 when not told -baseline
// as quality 92; the file's own quality there is checked against cjpeg's setting.)
TEST(JpegQuality, EqualsImageMagicksForEveryIjgQuality) {
  if (CJPEG.empty() || IDENTIFY.empty()) GTEST_SKIP() << "cjpeg or identify is not installed";
  const std::string ppm = example_ppm(32, 24);
  JpegScratch scratch;
  for (int q = 1; q <= 100; ++q) {
    const std::string quality = std::to_string(q);
    for (const bool grey : {false, true}) {
      std::vector<std::string> args = {"-baseline", "-quality", quality};
      if (grey) args.push_back("-grayscale");
      if (grey && q % 9 != 0) continue;  // grey at every ninth Q: the same tables, luma only
      const std::string file = cjpeg(args, ppm);
      const JpegResult r = decode_jpeg(bytes_of(file), scratch);
      ASSERT_EQ(r.error, "") << q;
      EXPECT_EQ(std::to_string(file_ijg_quality(r.coding).value_or(0)), identify_quality(file))
          << "Q " << q << (grey ? " grey" : "");
    }
    const JpegResult extended = decode_jpeg(bytes_of(cjpeg({"-quality", quality}, ppm)), scratch);
    EXPECT_EQ(file_ijg_quality(extended.coding), q);
  }
}

std::string qtables_text(const std::vector<JpegSteps>& tables) {
  std::string text;
  for (const JpegSteps& t : tables) {
    for (std::size_t i = 0; i < t.size(); ++i)
      text += std::to_string(t[i]) + (i % 8 == 7 ? "\n" : " ");
  }
  return text;
}

// Tables of one's own (cjpeg -qtables) have no IJG quality, unless they are an IJG pair.
TEST(JpegQuality, CustomTablesGiveNoQualityAndTheirSteps) {
  if (CJPEG.empty()) GTEST_SKIP() << "cjpeg is not installed";
  JpegSteps custom = ijg_table(75, false);
  custom[63] = static_cast<std::uint16_t>(custom[63] + 1);
  JpegSteps flat{};
  flat.fill(7);
  struct Case {
    const char* name;
    std::vector<JpegSteps> tables;
    const char* slots;
    std::optional<int> quality;
  };
  const Case cases[] = {
      {"one step off", {custom, ijg_table(75, true)}, "0,1,1", std::nullopt},
      {"flat tables", {flat, flat}, "0,1,1", std::nullopt},
      {"luma of 75, chroma of 80",
       {ijg_table(75, false), ijg_table(80, true)},
       "0,1,1",
       std::nullopt},
      {"the IJG pair of 75", {ijg_table(75, false), ijg_table(75, true)}, "0,1,1", 75},
      {"Cb and Cr tables differ",
       {ijg_table(75, false), ijg_table(75, true), ijg_table(76, true)},
       "0,1,2",
       std::nullopt},
      {"Cb and Cr share the IJG table in two slots",
       {ijg_table(40, false), ijg_table(40, true), ijg_table(40, true)},
       "0,1,2",
       40},
  };
  const std::string ppm = example_ppm(32, 24);
  JpegScratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string tables = dir.write("tables.txt", qtables_text(c.tables));
    const std::string file = cjpeg({"-qtables", tables, "-qslots", c.slots}, ppm);
    const JpegResult r = decode_jpeg(bytes_of(file), scratch);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.coding.luma, c.tables[0]);
    EXPECT_EQ(r.coding.chroma, c.tables[1]);
    EXPECT_EQ(r.coding.chroma_shared, c.tables.size() == 2 || c.tables[1] == c.tables[2]);
    EXPECT_EQ(file_ijg_quality(r.coding), c.quality);
  }
}

// A file whose components all use the luminance table of one IJG quality has that quality,
// as ImageMagick reads it: cjpeg -rgb writes R, G and B so, and -qslots 0 puts YCbCr there.
// Other mixes of tables have none. cjpeg -rgb -quality 50 once got null.
TEST(JpegQuality, EveryComponentOnTheLuminanceTableOfOneQuality) {
  if (CJPEG.empty()) GTEST_SKIP() << "cjpeg is not installed";
  TempDir dir;
  const std::string luma_50_then_60 =
      dir.write("tables.txt", qtables_text({ijg_table(50, false), ijg_table(60, false)}));
  struct Case {
    std::vector<std::string> args;
    std::optional<int> quality;
  };
  const Case cases[] = {
      {{"-rgb", "-quality", "50"}, 50},
      {{"-rgb", "-quality", "90", "-baseline"}, 90},
      {{"-rgb", "-quality", "10"}, 10},
      {{"-quality", "75", "-qslots", "0"}, 75},
      {{"-rgb", "-qtables", luma_50_then_60, "-qslots", "0,1,1"}, std::nullopt},
      {{"-rgb", "-qtables", luma_50_then_60, "-qslots", "1,0,0"}, std::nullopt},
  };
  const std::string ppm = example_ppm(32, 24);
  JpegScratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(words_of(c.args));
    const std::string file = cjpeg(c.args, ppm);
    const JpegResult r = decode_jpeg(bytes_of(file), scratch);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(file_ijg_quality(r.coding), c.quality);
    if (c.quality && *c.quality >= 24 && !IDENTIFY.empty()) {
      EXPECT_EQ(identify_quality(file), std::to_string(*c.quality));
    }
  }
}

// The pixels are djpeg's, for every coding and colour space it reads, at sizes that leave the
// last MCUs partly filled; one scratch serves every case.
TEST(JpegDecode, PixelsAreThoseDjpegWrites) {
  if (CJPEG.empty() || DJPEG.empty()) GTEST_SKIP() << "cjpeg or djpeg is not installed";
  const std::vector<std::vector<std::string>> codings = {
      {"-quality", "75"},
      {"-quality", "20", "-sample", "1x1"},
      {"-quality", "90", "-sample", "4x1"},
      {"-quality", "60", "-sample", "1x2", "-restart", "1"},
      {"-quality", "80", "-progressive"},
      {"-quality", "70", "-arithmetic"},
      {"-quality", "70", "-arithmetic", "-progressive", "-sample", "2x1"},
      {"-quality", "50", "-grayscale"},
      {"-quality", "50", "-grayscale", "-progressive"},
      {"-quality", "95", "-rgb"},
  };
  JpegScratch scratch;
  for (const std::string& ppm : {example_ppm(45, 37), example_ppm(256, 192), example_ppm(1, 1)}) {
    for (const auto& args : codings) {
      SCOPED_TRACE(words_of(args) + std::to_string(ppm.size()));
      const std::string file = cjpeg(args, ppm);
      const JpegResult r = decode_jpeg(bytes_of(file), scratch);
      ASSERT_EQ(r.error, "");
      const Netpbm expected = parse_netpbm(run_tool(DJPEG, {"-pnm"}, file));
      ASSERT_EQ(r.rgb.width, expected.width);
      ASSERT_EQ(r.rgb.height, expected.height);
      EXPECT_EQ(r.rgb.stride, 3u * static_cast<std::size_t>(expected.width));
      const Netpbm as_rgb = parse_netpbm(as_ppm(expected));
      EXPECT_TRUE(std::equal(as_rgb.samples.begin(), as_rgb.samples.end(),
                             reinterpret_cast<const char*>(r.rgb.pixels)));
      const bool grey = expected.channels == 1;
      EXPECT_EQ(r.grey.pixels != nullptr, grey);
      if (grey) {
        EXPECT_EQ(r.grey.channels, 1);
        EXPECT_TRUE(std::equal(expected.samples.begin(), expected.samples.end(),
                               reinterpret_cast<const char*>(r.grey.pixels)));
      }
    }
  }
}

// The bound on blocks per byte refuses no valid file: flat images coded as tightly as
// libjpeg can (optimized Huffman tables; a progressive file of its one required DC scan) come
// close to it and decode. Arithmetic coding beats any such floor on flat images; it is held
// to one bit per block and such a file is refused.
TEST(JpegDecode, TheSizeBoundPassesTheTightestValidFiles) {
  JpegPlan sequential = flat_grey(2048);
  sequential.optimize = true;
  JpegPlan progressive = sequential;
  progressive.scans = {jpeg_scan_info{1, {0}, 0, 0, 0, 0}};
  JpegPlan arithmetic = flat_grey(2048);
  arithmetic.arithmetic = true;
  JpegScratch scratch;
  for (const JpegPlan* plan : {&sequential, &progressive}) {
    const std::string file = encode_jpeg(*plan);
    const std::size_t blocks = 256 * 256;
    const std::size_t per_byte = plan->scans.empty() ? 4 : 8;
    EXPECT_GT(blocks * 100, file.size() * per_byte * 95) << "within 5% of the bound";
    const JpegResult r = decode_jpeg(bytes_of(file), scratch);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.rgb.width, 2048);
    EXPECT_EQ(r.coding.progressive, !plan->scans.empty());
  }
  EXPECT_EQ(decode_jpeg(bytes_of(encode_jpeg(arithmetic)), scratch).error,
            "Can't decode the JPEG file: Not enough image data for the size in the frame header");
}

// The scan's memory budget reserves what a decode will hold before it starts: the frame
// header's size, and at least the rows the decoder then really keeps.
TEST(JpegDecode, TheNeedFromTheFrameHeaderCoversWhatTheDecodeHolds) {
  JpegPlan progressive = photo_plan(203, 75, JCS_RGB);
  progressive.scans = {jpeg_scan_info{3, {0, 1, 2}, 0, 0, 0, 0}};
  const std::vector<JpegPlan> plans = {photo_plan(203, 75, JCS_RGB),
                                       photo_plan(64, 333, JCS_GRAYSCALE), progressive};
  for (const JpegPlan& plan : plans) {
    const std::string file = encode_jpeg(plan);
    JpegScratch scratch;
    const JpegResult r = decode_jpeg(bytes_of(file), scratch);
    ASSERT_EQ(r.error, "");
    const DecodeNeed need = jpeg_decode_need(bytes_of(file));
    EXPECT_EQ(need.width, static_cast<std::uint32_t>(plan.width));
    EXPECT_EQ(need.height, static_cast<std::uint32_t>(plan.height));
    const std::size_t held = scratch.pixels.capacity() + scratch.grey.capacity() +
                             scratch.rows.capacity() * sizeof(std::uint8_t*);
    EXPECT_GE(need.bytes, held);
  }
  // No frame header before the first scan, or none at all: no size to reserve for.
  const std::string no_frame = "\xFF\xD8\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00";
  EXPECT_EQ(jpeg_decode_need(bytes_of(no_frame)).width, 0u);
  EXPECT_EQ(jpeg_decode_need(bytes_of(std::string("\xFF\xD8\xFF"))).height, 0u);
}

// With the history, a JPEG file's coefficients are read once more after the decode, whose
// pixels the analysis still holds, for the double compression: the need covers what the
// workspace keeps after the scan and that read on top (libjpeg's luma coefficients and their
// copy at the least).
TEST(JpegDecode, TheNeedWithTheHistoryCoversTheCoefficientsReadAgain) {
  // Large enough that the coefficients outweigh libjpeg's fixed reserve.
  JpegPlan progressive = photo_plan(1024, 768, JCS_RGB);
  progressive.progressive = true;
  const std::vector<JpegPlan> plans = {photo_plan(1024, 768, JCS_RGB),
                                       photo_plan(1024, 768, JCS_GRAYSCALE), progressive};
  const ScanSettings settings{.history = true};
  for (const JpegPlan& plan : plans) {
    const std::string file = encode_jpeg(plan);
    const JpegLumaCoefficients read = read_luma_coefficients(bytes_of(file));
    ASSERT_EQ(read.error, "");
    const std::size_t read_need = luma_coefficients_need(bytes_of(file));
    EXPECT_GE(read_need, 2 * read.blocks.size() * sizeof(std::int16_t));
    ScanWorkspace ws;
    ScanRecord record;
    scan_image_bytes(bytes_of(file), colour_model(), ws, record, settings);
    ASSERT_EQ(record.error, "");
    ASSERT_TRUE(record.double_compression.has_value());
    EXPECT_GT(ws.double_compression.estimate.below.capacity(), 0u);
    EXPECT_GE(memory_needed(bytes_of(file), settings), workspace_bytes(ws) + read_need);
  }
}

// The end of the segment of the first marker `code`.
std::size_t segment_end(const std::string& jpeg, std::uint8_t code) {
  const std::size_t at = marker_offset(jpeg, code);
  return at + 2 + (static_cast<std::size_t>(static_cast<std::uint8_t>(jpeg[at + 2])) << 8) +
         static_cast<std::uint8_t>(jpeg[at + 3]);
}

std::string inserted(std::string s, std::size_t at, const std::string& bytes) {
  return s.insert(at, bytes);
}

// Oddities of the header that libjpeg reads past: the memory reserved for the decode is that
// of the frame libjpeg reads behind them, and the file decodes to the same pixels. The
// markers were once walked apart from libjpeg, which stopped at each of these and reserved
// 1 MB for a 640 x 480 image (and as little for 8192 x 8192).
TEST(JpegDecode, TheNeedIsThatOfTheFrameLibjpegReads) {
  const std::string plain = encode_jpeg(photo_plan(640, 480, JCS_RGB));
  const std::size_t after_table = segment_end(plain, 0xDB);
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"a stray byte after a table", inserted(plain, after_table, "\x01")},
      {"stray bytes before the frame header", inserted(plain, marker_offset(plain, 0xC0), "abc")},
      {"a zero-length APP1", inserted(plain, 2, std::string("\xFF\xE1\x00\x00", 4))},
      {"an APP1 of length 1", inserted(plain, 2, std::string("\xFF\xE1\x00\x01", 4))},
      {"fill bytes before a marker", inserted(plain, after_table, "\xFF\xFF\xFF")},
  };
  JpegScratch scratch;
  const JpegResult expected = decode_jpeg(bytes_of(plain), scratch);
  ASSERT_EQ(expected.error, "");
  const std::vector<std::uint8_t> pixels(expected.rgb.pixels, expected.rgb.pixels + 3 * 640 * 480);
  const DecodeNeed plain_need = jpeg_decode_need(bytes_of(plain));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodeNeed need = jpeg_decode_need(bytes_of(c.file));
    EXPECT_EQ(need.width, 640u);
    EXPECT_EQ(need.height, 480u);
    EXPECT_EQ(need.bytes, plain_need.bytes);
    EXPECT_EQ(memory_needed(bytes_of(c.file)),
              memory_needed(bytes_of(plain)) + c.file.size() - plain.size());
    const JpegResult r = decode_jpeg(bytes_of(c.file), scratch);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), r.rgb.pixels));
  }
}

// A DC scan of every component, then `luma_scans` scans of single AC coefficients of the
// first component, each sent in two steps of precision.
std::vector<jpeg_scan_info> luma_band_scans(int components, int luma_scans) {
  std::vector<jpeg_scan_info> scans = {jpeg_scan_info{components, {0, 1, 2, 3}, 0, 0, 0, 0}};
  for (int i = 0; i < luma_scans; ++i) {
    const int k = i / 2 + 1;
    scans.push_back(i % 2 == 0 ? jpeg_scan_info{1, {0}, k, k, 0, 1}
                               : jpeg_scan_info{1, {0}, k, k, 1, 0});
  }
  return scans;
}

// The scans are counted before the decode and their work held to 24 visits of every block:
// each scan counts the blocks of the components it codes. libjpeg's progressive files (10
// scans, 6 for grey) decode, in any subsampling; so do files of exactly 24 visits, a grey one
// of 24 scans and a 4:4:4 colour one of a DC scan and 69 luma scans (3 + 69 = 72 visits of a
// third of the blocks each), while one scan more is refused. A file of 501 valid scans was
// refused only after 500 had been decoded.
TEST(JpegDecode, TheScansWorkIsBoundedBeforeTheDecode) {
  const auto plan_of = [](int components, std::vector<jpeg_scan_info> scans, bool progressive,
                          std::vector<std::pair<int, int>> sampling) {
    JpegPlan plan = photo_plan(40, 24, components == 1 ? JCS_GRAYSCALE : JCS_RGB);
    plan.scans = std::move(scans);
    plan.progressive = progressive;
    plan.sampling = std::move(sampling);
    return plan;
  };
  const std::vector<std::pair<int, int>> s444 = {{1, 1}, {1, 1}, {1, 1}};
  struct Case {
    const char* name;
    JpegPlan plan;
    bool decodes;
  };
  const Case cases[] = {
      {"libjpeg's progression, 4:2:0", plan_of(3, {}, true, {}), true},
      {"libjpeg's progression, 4:4:4", plan_of(3, {}, true, s444), true},
      {"libjpeg's progression, grey", plan_of(1, {}, true, {}), true},
      {"grey, 24 scans", plan_of(1, luma_band_scans(1, 23), false, {}), true},
      {"grey, 25 scans", plan_of(1, luma_band_scans(1, 24), false, {}), false},
      {"4:4:4, 70 scans", plan_of(3, luma_band_scans(3, 69), false, s444), true},
      {"4:4:4, 71 scans", plan_of(3, luma_band_scans(3, 70), false, s444), false},
  };
  JpegScratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JpegResult r = decode_jpeg(bytes_of(encode_jpeg(c.plan)), scratch);
    EXPECT_EQ(r.error, c.decodes ? "" : failure_line(Failure::JPEG_TOO_MANY_SCANS));
  }
}

// A decode whose stop flag is set gives up at its next step, sequential or progressive, with
// no pixels; with the flag clear it decodes.
TEST(JpegDecode, AStopFlagAbandonsTheDecode) {
  JpegPlan progressive = photo_plan(64, 48, JCS_RGB);
  progressive.progressive = true;
  JpegScratch scratch;
  for (const JpegPlan& plan : {photo_plan(64, 48, JCS_RGB), progressive}) {
    const std::string file = encode_jpeg(plan);
    std::atomic<bool> stop{true};
    const JpegResult stopped = decode_jpeg(bytes_of(file), scratch, &stop);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.rgb.pixels, nullptr);
    stop = false;
    const JpegResult decoded = decode_jpeg(bytes_of(file), scratch, &stop);
    EXPECT_FALSE(decoded.stopped);
    EXPECT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.rgb.width, 64);
  }
}

enum class Coding { SEQUENTIAL, RESTARTS, PROGRESSIVE, ARITHMETIC };

// A 64 x 48 photo-like colour file: sequential (with a restart marker after every MCU row, if
// asked), progressive or arithmetic-coded.
std::string photo_jpeg(Coding coding) {
  JpegPlan plan = photo_plan(64, 48, JCS_RGB);
  plan.restart_rows = coding == Coding::RESTARTS ? 1 : 0;
  plan.progressive = coding == Coding::PROGRESSIVE;
  plan.arithmetic = coding == Coding::ARITHMETIC;
  return encode_jpeg(plan);
}

// The offset of the `n`th (from 0) restart marker of a file's coded data.
std::size_t restart_marker(const std::string& jpeg, int n) {
  std::size_t at = marker_offset(jpeg, 0xDA);
  for (int i = 0; at != std::string::npos; at = jpeg.find('\xFF', at + 1)) {
    const auto code = static_cast<std::uint8_t>(jpeg[at + 1]);
    if (code >= 0xD0 && code <= 0xD7 && i++ == n) return at;
  }
  return std::string::npos;
}

// Coded data damaged so that libjpeg only warns (and would fill in made-up pixels) are an
// error; so is a file without its end of image marker. Such files once got verdicts: one of
// arithmetic coding cut short, bytes left over in a restart interval or before the end of a
// progressive file, and 408 of 1800 random mutants. Oddities of the header before the first
// scan stay accepted.
TEST(JpegDecode, DamagedCodedDataAreAnErrorHeaderOdditiesAreNot) {
  const std::string restarts = photo_jpeg(Coding::RESTARTS);
  const std::string progressive = photo_jpeg(Coding::PROGRESSIVE);
  const std::string arithmetic = photo_jpeg(Coding::ARITHMETIC);
  const std::size_t second_restart = restart_marker(restarts, 1);
  ASSERT_NE(second_restart, std::string::npos);
  std::string restart_byte_changed = restarts;
  restart_byte_changed[second_restart - 8] = '\x00';
  const std::size_t second_sos = progressive.find("\xFF\xDA", marker_offset(progressive, 0xDA) + 2);
  const std::string decode = "Can't decode the JPEG file: ";
  const std::string corrupt = decode + "Corrupt JPEG data: ";
  const std::string cut = decode + "Premature end of JPEG file";
  struct Case {
    const char* name;
    std::string file;
    std::string error;
  };
  const Case cases[] = {
      {"bytes left over in a restart interval",
       inserted(restarts, second_restart, std::string(16, '\x12')),
       corrupt + "16 extraneous bytes before marker 0xd1"},
      {"a byte changed in a restart interval", restart_byte_changed,
       corrupt + "7 extraneous bytes before marker 0xd1"},
      {"progressive, bytes before the end of image",
       inserted(progressive, progressive.size() - 2, std::string(16, '\x55')),
       corrupt + "13 extraneous bytes before marker 0xd9"},
      {"progressive, a stray byte before its second scan",
       inserted(progressive, second_sos, "\x01"),
       corrupt + "1 extraneous bytes before marker 0xda"},
      {"arithmetic coding without its end of image", arithmetic.substr(0, arithmetic.size() - 2),
       cut},
      {"arithmetic coding cut short", arithmetic.substr(0, arithmetic.size() - 20), cut},
      {"progressive without its end of image", progressive.substr(0, progressive.size() - 2), cut},
      {"restart intervals, intact", restarts, ""},
      {"a stray byte after a table", inserted(restarts, segment_end(restarts, 0xDB), "\x01"), ""},
      {"a zero-length APP1", inserted(progressive, 2, std::string("\xFF\xE1\x00\x00", 4)), ""},
      {"bytes after the end of image", arithmetic + "trailing", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_error(c.file), c.error) << c.name;
}

TEST(JpegDecode, DamagedAndHostileFilesGiveOneErrorLineEach) {
  const std::string good = photo_jpeg(Coding::SEQUENTIAL);
  ASSERT_EQ(scan_error(good), "");
  const std::string progressive = photo_jpeg(Coding::PROGRESSIVE);
  const std::string arithmetic = photo_jpeg(Coding::ARITHMETIC);
  JpegPlan cmyk = photo_plan(16, 16, JCS_CMYK);
  JpegPlan ycck = cmyk;
  ycck.coded = JCS_YCCK;
  // Every AC coefficient in scans of its own, sent in eleven steps of precision: 694 scans.
  JpegPlan many_scans = photo_plan(16, 16, JCS_GRAYSCALE);
  many_scans.scans.push_back(jpeg_scan_info{1, {0}, 0, 0, 0, 0});
  for (int k = 1; k < 64; ++k) {
    many_scans.scans.push_back(jpeg_scan_info{1, {0}, k, k, 0, 10});
    for (int al = 9; al >= 0; --al) {
      many_scans.scans.push_back(jpeg_scan_info{1, {0}, k, k, al + 1, al});
    }
  }

  const std::size_t sof = marker_offset(good, 0xC0);
  const std::size_t sos = marker_offset(good, 0xDA);
  const std::size_t data = sos + 2 + 12;  // three components: a 12-byte SOS segment
  std::string restart_inside = good;
  restart_inside.replace(data + 40, 2, "\xFF\xD0");
  const std::string decode = "Can't decode the JPEG file: ";
  const std::string too_few_bytes =
      decode + "Not enough image data for the size in the frame header";
  struct Case {
    const char* name;
    std::string file;
    std::string error;
    Failure failure;
  };
  const Case cases[] = {
      {"signature only", good.substr(0, 3), decode + "Premature end of JPEG file",
       Failure::JPEG_DECODE_FAILED},
      {"cut inside the tables", good.substr(0, sof - 30), decode + "Premature end of JPEG file",
       Failure::JPEG_DECODE_FAILED},
      {"cut inside the coded data", good.substr(0, data + 100),
       decode + "Premature end of JPEG file", Failure::JPEG_DECODE_FAILED},
      {"cut before the end marker", good.substr(0, good.size() - 2),
       decode + "Premature end of JPEG file", Failure::JPEG_DECODE_FAILED},
      {"progressive cut between scans",
       progressive.substr(0, marker_offset(progressive, 0xDA) + 300),
       decode + "Premature end of JPEG file", Failure::JPEG_DECODE_FAILED},
      {"a marker inside the coded data", restart_inside,
       decode + "Corrupt JPEG data: premature end of data segment", Failure::JPEG_DECODE_FAILED},
      {"no frame header", with_byte(good, sof + 1, 0xE5),
       decode + "Invalid JPEG file structure: SOS before SOF", Failure::JPEG_DECODE_FAILED},
      {"12-bit samples", with_byte(with_byte(good, sof + 1, 0xC1), sof + 4, 12),
       decode + "Unsupported JPEG data precision 12", Failure::JPEG_UNSUPPORTED},
      {"lossless", with_byte(good, sof + 1, 0xC3),
       decode + "Unsupported JPEG process: SOF type 0xc3", Failure::JPEG_UNSUPPORTED},
      {"hierarchical", with_byte(good, sof + 1, 0xC5),
       decode + "Unsupported JPEG process: SOF type 0xc5", Failure::JPEG_UNSUPPORTED},
      {"CMYK", encode_jpeg(cmyk), decode + "Unsupported colour space: CMYK",
       Failure::JPEG_UNSUPPORTED},
      {"YCCK", encode_jpeg(ycck), decode + "Unsupported colour space: YCCK",
       Failure::JPEG_UNSUPPORTED},
      {"zero height", with_frame(good, 64, 0), decode + "Empty JPEG image (DNL not supported)",
       Failure::JPEG_DECODE_FAILED},
      {"wider than libjpeg allows", with_frame(good, 65501, 48),
       decode + "Maximum supported image dimension is 65500 pixels", Failure::JPEG_DECODE_FAILED},
      // 65500 x 65500 pixels cannot come out of a few kilobytes: refused before libjpeg or
      // the scan allocate their gigabytes.
      {"sequential claiming 65500 x 65500", with_frame(good, 65500, 65500), too_few_bytes,
       Failure::JPEG_DECODE_FAILED},
      {"progressive claiming 65500 x 65500", with_frame(progressive, 65500, 65500), too_few_bytes,
       Failure::JPEG_DECODE_FAILED},
      {"arithmetic claiming 65500 x 65500", with_frame(arithmetic, 65500, 65500), too_few_bytes,
       Failure::JPEG_DECODE_FAILED},
      {"694 scans", encode_jpeg(many_scans), failure_line(Failure::JPEG_TOO_MANY_SCANS),
       Failure::JPEG_TOO_MANY_SCANS},
      {"arithmetic coding is decoded", arithmetic, "", Failure::NONE},
      {"neither PPM, PNG nor JPEG", "\xFF\xD8\xFE", failure_line(Failure::UNSUPPORTED_FORMAT),
       Failure::UNSUPPORTED_FORMAT},
  };
  for (const Case& c : cases) {
    const ScanRecord r = scan_bytes(c.file);
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(r.failure, c.failure) << c.name;
  }
}

// The double-quantization test on files saved once or twice (the first save decoded, then
// saved again on the same grid): told apart, and the earlier quality found, from the file's
// coefficients and its decoded luma.
TEST(DoubleQuantization, FilesSavedTwiceAreToldFromFilesSavedOnce) {
  struct Case {
    const char* name;
    int first;  // 0: saved once
    int second;
  };
  const Case cases[] = {{"once at 80", 0, 80},  {"once at 55", 0, 55},  {"once at 95", 0, 95},
                        {"50 then 80", 50, 80}, {"60 then 90", 60, 90}, {"40 then 70", 40, 70}};
  constexpr int W = 320, H = 240;
  constexpr int PRIMARY_QUALITY_TOLERANCE = 10;
  JpegScratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegPlan plan;
    plan.width = W;
    plan.height = H;
    plan.input = JCS_GRAYSCALE;
    plan.samples = photo_samples(W, H, 1, 7);
    if (c.first != 0) {
      plan.quality = c.first;
      const std::string first = encode_jpeg(plan);
      const JpegResult decoded = decode_jpeg(bytes_of(first), scratch);
      ASSERT_TRUE(decoded.error.empty());
      plan.samples.assign(decoded.grey.pixels, decoded.grey.pixels + W * H);
    }
    plan.quality = c.second;
    const std::string file = encode_jpeg(plan);
    const JpegLumaCoefficients k = read_luma_coefficients(bytes_of(file));
    ASSERT_TRUE(k.error.empty()) << k.error;
    EXPECT_EQ(k.columns, W / 8);
    ASSERT_EQ(k.blocks.size(), std::size_t{W / 8} * (H / 8) * 64);
    QuantSteps steps{};
    std::copy(k.steps.begin(), k.steps.end(), steps.begin());
    EXPECT_EQ(steps, ijg_table(c.second, false));
    CoefficientHistograms h;
    count_coefficients(k.blocks, h);
    EXPECT_EQ(h.blocks, (W / 8) * (H / 8));
    const JpegResult decoded = decode_jpeg(bytes_of(file), scratch);
    UnquantizedEstimate estimate;
    estimate_unquantized(decoded.grey, estimate);
    const DoubleCompression d = detect_double_quantization(h, steps, estimate);
    ASSERT_TRUE(d.found.has_value());
    EXPECT_EQ(*d.found, c.first != 0) << d.log10_ratio;
    if (c.first != 0) {
      // An earlier step is sometimes taken for a neighbouring one, and the quality that
      // holds the most of them can be a near one.
      ASSERT_TRUE(d.primary_quality.has_value());
      EXPECT_LE(std::abs(*d.primary_quality - c.first), PRIMARY_QUALITY_TOLERANCE);
    } else {
      EXPECT_FALSE(d.primary_quality.has_value());
    }
  }
  // A damaged file reads as the decoder reads it: an error and no coefficients.
  const JpegLumaCoefficients none = read_luma_coefficients(bytes_of(std::string("\xff\xd8\xff")));
  EXPECT_FALSE(none.error.empty());
  EXPECT_TRUE(none.blocks.empty());
}

// A decode's steps are read from its pixels, and one read too small (b for a multiple d b)
// leaves values at the multiples of d only: in a file's exact coefficients that is an earlier
// step d b, in a decode a step read wrong, never an earlier save.
TEST(DoubleQuantization, ADecodesStepReadTooSmallIsNoEarlierSave) {
  constexpr int W = 320, H = 240;
  JpegScratch scratch;
  JpegPlan plan;
  plan.width = W;
  plan.height = H;
  plan.input = JCS_GRAYSCALE;
  plan.samples = photo_samples(W, H, 1, 7);
  plan.quality = 50;
  const std::string file = encode_jpeg(plan);
  const JpegLumaCoefficients k = read_luma_coefficients(bytes_of(file));
  ASSERT_TRUE(k.error.empty()) << k.error;
  // Each frequency's values as a step of a third or a half of the file's would give them.
  QuantSteps read{};
  std::vector<std::int16_t> values(k.blocks.size());
  for (std::size_t f = 0; f < 64; ++f) {
    const int step = k.steps[f];
    const int d = step % 3 == 0 ? 3 : step % 2 == 0 ? 2 : 0;
    if (d == 0) continue;
    read[f] = static_cast<std::uint16_t>(step / d);
    for (std::size_t at = f; at < k.blocks.size(); at += 64) {
      values[at] = static_cast<std::int16_t>(k.blocks[at] * d);
    }
  }
  CoefficientHistograms h;
  count_coefficients(values, h);
  const JpegResult decoded = decode_jpeg(bytes_of(file), scratch);
  UnquantizedEstimate estimate;
  estimate_unquantized(decoded.grey, estimate);
  const DoubleCompression as_file = detect_double_quantization(h, read, estimate);
  EXPECT_EQ(as_file.found, true) << as_file.log10_ratio;
  const DoubleCompression as_decode =
      detect_double_quantization(h, read, estimate, DoubleQuantizationSource::DECODED_PIXELS);
  EXPECT_EQ(as_decode.found, false) << as_decode.log10_ratio;
  EXPECT_FALSE(as_decode.primary_quality.has_value());
}

}  // namespace
}  // namespace ombrel::testing
