// The Netpbm family beyond the detector's PPM: PGM, PPM of any maxval and PAM, made by netpbm's
// own tools where they do it, against the record of the same pixels as a plain PPM, and their
// answers to damaged and hostile headers.
#include "input/pnm_input.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "format_fixtures.hpp"
#include "library/file_scan.hpp"
#include "library/public_readers.hpp"
#include "library/scan_record.hpp"
#include "ombrel/ombrel.hpp"

namespace ombrel::testing {
namespace {

const std::string PAMDEPTH = OMBREL_PAMDEPTH;
const std::string PAMTOPAM = OMBREL_PAMTOPAM;
const std::string PPMTOPGM = OMBREL_PPMTOPGM;
const std::string PNMTOPNG = OMBREL_PNMTOPNG;

Netpbm grey_of(const Netpbm& rgb) {
  Netpbm grey{rgb.width, rgb.height, 1, {}};
  for (std::size_t i = 0; i < rgb.samples.size(); i += 3) grey.samples += rgb.samples[i + 1];
  return grey;
}

std::string be16(std::uint32_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

// A PAM of the image's samples with an alpha sample after each pixel's colour ones.
std::string pam_with_alpha(const Netpbm& p, std::uint32_t maxval) {
  const bool wide = maxval > 255;
  std::string pam = "P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " +
                    std::to_string(p.height) + "\nDEPTH " + std::to_string(p.channels + 1) +
                    "\nMAXVAL " + std::to_string(maxval) + "\n# a comment line\nTUPLTYPE " +
                    (p.channels == 1 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") + "\nENDHDR\n";
  const auto sample = [&](std::uint32_t v) {
    if (wide) {
      pam += be16(v * 257);
    } else {
      pam += static_cast<char>(v);
    }
  };
  for (std::size_t i = 0; i < p.samples.size(); i += static_cast<std::size_t>(p.channels)) {
    for (int k = 0; k < p.channels; ++k) {
      sample(static_cast<std::uint8_t>(p.samples[i + static_cast<std::size_t>(k)]));
    }
    sample(static_cast<std::uint32_t>(i % 256));  // alpha, which must not matter
  }
  return pam;
}

struct Form {
  std::string name;
  std::string file;
  const char* format;
};

void expect_records_equal(const std::string& reference, const std::vector<Form>& forms) {
  for (const bool history : {false, true}) {
    const nlohmann::ordered_json expected = scan_json(reference, history);
    ASSERT_FALSE(expected.contains("error")) << expected.dump();
    for (const Form& form : forms) {
      SCOPED_TRACE(form.name + (history ? " with the history" : ""));
      ASSERT_FALSE(form.file.empty()) << "the tool failed";
      const nlohmann::ordered_json j = scan_json(form.file, history);
      EXPECT_EQ(j.value("format", ""), form.format) << j.dump();
      EXPECT_EQ(pixel_fields(j), pixel_fields(expected));
    }
  }
}

// Each form of one colour picture and of its grey version, made by netpbm where it can make
// them: every record equals that of the plain PPM of the same pixels.
TEST(PnmInput, EveryFormOfTheSamePixelsGivesThePpmRecord) {
  if (PAMDEPTH.empty() || PAMTOPAM.empty() || PPMTOPGM.empty()) {
    GTEST_SKIP() << "netpbm's pamdepth, pamtopam and ppmtopgm are needed";
  }
  const Netpbm rgb = example_corner(96, 64);
  const std::string ppm = as_ppm(rgb);
  const std::string ppm16 = run_tool(PAMDEPTH, {"65535"}, ppm);
  std::string commented = ppm16;
  commented.insert(2, "\n# made by pamdepth\n");
  expect_records_equal(ppm, {
                                {"P6 maxval 65535", ppm16, "ppm"},
                                {"P6 maxval 65535, a comment", commented, "ppm"},
                                {"PAM RGB", filtered(PAMTOPAM, {}, ppm), "pam"},
                                {"PAM RGB 16-bit", filtered(PAMTOPAM, {}, ppm16), "pam"},
                                {"PAM RGB_ALPHA", pam_with_alpha(rgb, 255), "pam"},
                                {"PAM RGB_ALPHA 16-bit", pam_with_alpha(rgb, 65535), "pam"},
                            });

  const Netpbm grey = grey_of(rgb);
  const std::string pgm = run_tool(PPMTOPGM, {}, as_ppm(grey));
  ASSERT_EQ(parse_netpbm(pgm).samples, grey.samples);
  expect_records_equal(as_ppm(grey),
                       {
                           {"PGM", pgm, "pgm"},
                           {"PGM maxval 65535", run_tool(PAMDEPTH, {"65535"}, pgm), "pgm"},
                           {"PAM GRAYSCALE", filtered(PAMTOPAM, {}, pgm), "pam"},
                           {"PAM GRAYSCALE_ALPHA", pam_with_alpha(grey, 255), "pam"},
                       });
}

// 16-bit samples that do not all come from 8-bit ones: the PPM of maxval 65535 and the 16-bit
// PNG that pnmtopng makes of it give the same record.
TEST(PnmInput, SixteenBitPpmGivesTheRecordOfTheSixteenBitPng) {
  if (PNMTOPNG.empty()) GTEST_SKIP() << "netpbm's pnmtopng is needed";
  std::mt19937 rng(5);
  const int width = 48, height = 40;
  std::string ppm = "P6\n48 40\n65535\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int k = 0; k < 3; ++k) {
        ppm += be16(static_cast<std::uint32_t>((x * 1200 + y * 900 + k * 5000) % 60000) +
                    rng() % 4096);
      }
    }
  }
  const std::string png = run_tool(PNMTOPNG, {}, ppm);
  ASSERT_FALSE(png.empty());
  const nlohmann::ordered_json from_ppm = scan_json(ppm), from_png = scan_json(png);
  EXPECT_EQ(from_ppm["format"], "ppm");
  EXPECT_EQ(from_png["format"], "png");
  EXPECT_EQ(pixel_fields(from_ppm), pixel_fields(from_png));
}

// Every sample value of an odd maxval scales to v * 255 / maxval rounded, as pamdepth 255
// brings it down.
TEST(PnmInput, SamplesOfAnyMaxvalAreScaledWithRounding) {
  for (const std::uint32_t maxval : {1u, 7u, 254u, 256u, 1000u, 4095u, 65535u}) {
    SCOPED_TRACE(maxval);
    // Rows of 256 samples, every value once, then zeros.
    const std::uint32_t width = 256, height = (maxval + 256) / 256;
    std::string pgm = "P5 " + std::to_string(width) + " " + std::to_string(height) + " " +
                      std::to_string(maxval) + "\n";
    for (std::uint32_t i = 0; i < width * height; ++i) {
      const std::uint32_t v = i <= maxval ? i : 0;
      if (maxval > 255) {
        pgm += be16(v);
      } else {
        pgm += static_cast<char>(v);
      }
    }
    PnmScratch scratch;
    const PnmResult r = decode_pnm(bytes_of(pgm), scratch);
    ASSERT_EQ(r.error, "");
    const std::string by_pamdepth =
        PAMDEPTH.empty() ? std::string() : parse_netpbm(run_tool(PAMDEPTH, {"255"}, pgm)).samples;
    for (std::uint32_t v = 0; v <= maxval; ++v) {
      const auto expected =
          static_cast<std::uint8_t>((std::uint64_t{v} * 510 + maxval) / (2 * maxval));
      ASSERT_EQ(r.rgb.pixels[3 * v], expected) << v;
      ASSERT_EQ(r.rgb.pixels[3 * v + 2], expected) << v;
      if (!by_pamdepth.empty()) {
        ASSERT_EQ(static_cast<std::uint8_t>(by_pamdepth[v]), expected) << "pamdepth, " << v;
      }
    }
  }
}

std::string error_of(const std::string& file) {
  const nlohmann::ordered_json j = scan_json(file);
  return j.value("error", "");
}

// Damaged and hostile headers: one fixed line each, and no memory asked for beyond what the
// file can hold.
TEST(PnmInput, DamagedAndHostileFilesGiveTheirFixedLine) {
  const std::string bad_header = failure_text(Failure::BAD_HEADER);
  const std::string too_large = failure_text(Failure::TOO_LARGE);
  const std::string truncated = failure_text(Failure::TRUNCATED);
  const std::string pam_head = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n";
  struct Case {
    const char* name;
    std::string file;
    std::string line;
  };
  const Case cases[] = {
      {"PGM truncated by one byte", "P5 2 2 255\n" + std::string(3, 'a'), truncated},
      {"16-bit PPM truncated by one byte", "P6 1 1 65535\n" + std::string(5, 'a'), truncated},
      {"PGM claiming 65535 x 65535", "P5 65535 65535 255\n" + std::string(64, 'a'), truncated},
      {"PAM claiming 65535 x 65535 x 4 x 2 bytes",
       "P7\nWIDTH 65535\nHEIGHT 65535\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
       truncated},
      {"PGM wider than 65535", "P5 65536 1 255\n" + std::string(65536, 'a'), too_large},
      {"PAM with a height of 2^40",
       "P7\nWIDTH 1\nHEIGHT 99999999999999\nDEPTH 1\nMAXVAL 255\nENDHDR\n", too_large},
      {"16-bit PPM higher than 65535", "P6 1 70000 65535\n", too_large},
      {"PGM maxval 0", "P5 1 1 0\na", bad_header},
      {"PGM maxval 65536", "P5 1 1 65536\naa", bad_header},
      {"PGM without the byte after maxval", "P5 1 1 255", bad_header},
      {"PGM without a height", "P5 1\n", bad_header},
      {"PGM with a negative width", "P5 -1 1 255\na", bad_header},
      {"PGM magic glued to the width", "P51 1 255\na", bad_header},
      {"PAM without ENDHDR", pam_head + "TUPLTYPE RGB\n", bad_header},
      {"PAM without MAXVAL", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nENDHDR\na", bad_header},
      {"PAM with WIDTH twice", pam_head + "WIDTH 2\nENDHDR\n" + std::string(6, 'a'), bad_header},
      {"PAM of an unknown keyword", pam_head + "COLOUR 3\nENDHDR\n" + std::string(6, 'a'),
       bad_header},
      {"PAM with a depth its tuple type does not have",
       pam_head + "TUPLTYPE GRAYSCALE\nENDHDR\n" + std::string(6, 'a'), bad_header},
      {"PAM of CMYK tuples",
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nabcd",
       "unsupported format: a PAM tuple type other than GRAYSCALE, RGB, BLACKANDWHITE or their "
       "_ALPHA forms"},
      {"PAM of depth 2 without a tuple type",
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nENDHDR\nab",
       "unsupported format: a PAM tuple type other than GRAYSCALE, RGB, BLACKANDWHITE or their "
       "_ALPHA forms"},
      {"PGM sample above maxval", "P5 2 1 100\n\x10\x65",
       "Can't decode the PNM file: a sample is above maxval."},
      {"16-bit PPM sample above maxval", "P6 1 1 1000\n" + be16(1000) + be16(1001) + be16(0),
       "Can't decode the PNM file: a sample is above maxval."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.file), c.line);
    if (c.line != too_large && c.line != truncated) continue;
    // What the scanner reserves for a file it will refuse: nothing for the pixels.
    EXPECT_EQ(pnm_decode_need(bytes_of(c.file)).bytes, 0u);
  }
  // A P6 of maxval 255 is the detector's, whatever its format-rule header says: its lines are
  // the detector's.
  EXPECT_EQ(error_of("P6 2 2 255\n" + std::string(11, 'a')), truncated);
  EXPECT_EQ(error_of("P6 2 2 255"), bad_header);
}

// What the scanner holds for a decodable file covers what the decoder takes, and no more than
// the RGB rows and the scale table.
TEST(PnmInput, DecodeNeedIsWhatTheDecodeAllocates) {
  const std::string pgm = "P5 300 200 1000\n" + std::string(2 * 300 * 200, '\0');
  const DecodeNeed need = pnm_decode_need(bytes_of(pgm));
  EXPECT_EQ(need.width, 300u);
  EXPECT_EQ(need.height, 200u);
  PnmScratch scratch;
  ASSERT_EQ(decode_pnm(bytes_of(pgm), scratch).error, "");
  EXPECT_EQ(need.bytes, scratch.pixels.capacity() + scratch.scale.capacity());
}

// The library's readers: read_image_file takes every form and names it, read_ppm_file keeps
// the detector's rules, and the pixels outlive the reader's own storage.
TEST(PnmInput, LibraryReadersTakeTheFamily) {
  TempDir dir;
  const Netpbm grey = grey_of(example_corner(40, 24));
  std::string pgm = "P5\n40 24\n255\n" + grey.samples;
  const std::string pgm_path = dir.write("a.pgm", pgm);
  const std::string ppm16_path =
      dir.write("b.ppm", "P6 1 1 65535\n" + be16(65535) + be16(0) + be16(32896));
  const ReadResult p = read_image_file(pgm_path);
  ASSERT_TRUE(p) << p.message;
  EXPECT_EQ(p.image.format, ImageFormat::PGM);
  EXPECT_STREQ(name_of(p.image.format), "pgm");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.image.view.pixels), 3),
            std::string(3, grey.samples[0]));
  const ReadResult wide = read_image_file(ppm16_path);
  ASSERT_TRUE(wide) << wide.message;
  EXPECT_EQ(wide.image.format, ImageFormat::PPM);
  EXPECT_EQ(wide.image.view.pixels[0], 255);
  EXPECT_EQ(wide.image.view.pixels[1], 0);
  EXPECT_EQ(wide.image.view.pixels[2], 128);
  EXPECT_EQ(read_ppm_file(pgm_path).failure, Failure::UNSUPPORTED_FORMAT);
  EXPECT_EQ(read_ppm_file(ppm16_path).failure, Failure::BAD_HEADER);

  Analyser analyser;
  const AnalysisResult a = analyser.analyse_file(pgm_path);
  ASSERT_TRUE(a) << a.message;
  EXPECT_EQ(a.record.format, ImageFormat::PGM);
  const AnalysisResult cmyk = analyser.analyse_file(dir.write(
      "c.pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nabcd"));
  EXPECT_EQ(cmyk.failure, Failure::UNSUPPORTED_FORMAT);
}

// ombrel-detect keeps its own input rules: a PGM and a 16-bit PPM stay refused there, with its
// lines, while the scanner reads them.
TEST(PnmInput, TheDetectorStillRefusesWhatTheScannerNowReads) {
  TempDir dir;
  const std::string pgm = dir.write("a.pgm", "P5 1 1 255\na");
  const std::string ppm16 = dir.write("b.ppm", "P6 1 1 65535\n" + std::string(6, 'a'));
  // A file without the P6 magic gets the detector's answer to any file that is not a PPM.
  const std::string text = dir.write("c.txt", "hello");
  EXPECT_EQ(run_process({OMBREL_DETECT_EXE, pgm}).out, run_process({OMBREL_DETECT_EXE, text}).out);
  EXPECT_EQ(run_process({OMBREL_DETECT_EXE, ppm16}).out, "Unsupported PNM header.\n");
  EXPECT_EQ(error_of("P5 1 1 255\na"), "");
  EXPECT_EQ(error_of("P6 1 1 65535\n" + std::string(6, 'a')), "");
}

}  // namespace
}  // namespace ombrel::testing
