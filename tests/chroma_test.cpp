// The chroma of the history analysis: exact Cb and Cr, the subsampling of libjpeg decodes
// (both upsamplings, crops), null where the pixels cannot tell, and the chrominance steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "colour/ycc.hpp"
#include "history/exact_chroma.hpp"
#include "history/exact_luma.hpp"
#include "history/history.hpp"
#include "history/ijg_quality.hpp"
#include "history/subsampling_decision.hpp"
#include "history_fixtures.hpp"

namespace ombrel {
namespace {

using testing::crop;
using testing::jpeg_round_trip;
using testing::make_picture;
using testing::Picture;
using testing::Pixels;
using testing::Sampling;

// Every colour the decoder's conversion makes without a channel at 0 or 255 gives back the
// Cb and Cr it came from, and the vector form equals the reference on every colour it makes
// (clipped ones among them); a row of 256 Cr values at a time.
TEST(ExactChroma, EveryUnclippedColourGivesItsChroma) {
  const ExactLumaTable& table = exact_luma_table();
  std::vector<std::uint8_t> rgb(256 * 3), flags(256), cb(256), cr(256), ref_cb(256), ref_cr(256);
  std::vector<float> luma(256);
  std::size_t exact = 0;
  for (int y = 0; y < 256; ++y) {
    for (int b = 0; b < 256; ++b) {
      for (int r = 0; r < 256; ++r) {
        // The decoder's sums, clamped as its range limit does.
        const YccTables& t = YCC_TABLES;
        const auto ub = static_cast<std::size_t>(b), ur = static_cast<std::size_t>(r);
        const int sums[3] = {y + t.cr_to_r[ur], y + ((t.cb_to_g[ub] + t.cr_to_g[ur]) >> SCALE_BITS),
                             y + t.cb_to_b[ub]};
        for (std::size_t k = 0; k < 3; ++k) {
          rgb[3 * ur + k] = static_cast<std::uint8_t>(std::clamp(sums[k], 0, 255));
        }
      }
      luma_row(table, rgb.data(), 3, 256, luma.data(), flags.data());
      chroma_row(rgb.data(), luma.data(), flags.data(), 256, cb.data(), cr.data());
      chroma_row_reference(rgb.data(), luma.data(), flags.data(), 256, ref_cb.data(),
                           ref_cr.data());
      ASSERT_EQ(cb, ref_cb) << "Y " << y << " Cb " << b;
      ASSERT_EQ(cr, ref_cr) << "Y " << y << " Cb " << b;
      for (std::size_t r = 0; r < 256; ++r) {
        if (flags[r] != 0) continue;
        ++exact;
        if (cb[r] != b || cr[r] != r) {
          FAIL() << "Y " << y << " Cb " << b << " Cr " << r << ": " << int{cb[r]} << ", "
                 << int{cr[r]};
        }
      }
    }
  }
  EXPECT_GT(exact, std::size_t{3'000'000});
}

int determined(const QuantSteps& steps) {
  int n = 0;
  for (const std::uint16_t s : steps) n += s != 0;
  return n;
}

// libjpeg's decodes at each subsampling, with its triangle filter and with repeated samples,
// whole and cropped (the cells then start at odd columns and rows): the subsampling found,
// and every chrominance step read equal to the table the encoder wrote.
TEST(Chroma, SubsamplingAndStepsOfLibjpegDecodes) {
  const Pixels photo = make_picture(Picture::PHOTO, 256, 224, 41);
  struct Case {
    Sampling sampling;
    Subsampling expected;
  };
  const Case cases[] = {{Sampling::S444, Subsampling::S444},
                        {Sampling::S422, Subsampling::S422},
                        {Sampling::S420, Subsampling::S420},
                        {Sampling::S440, Subsampling::S440}};
  HistoryWorkspace ws;
  for (const Case& c : cases) {
    for (const bool repeat : {false, true}) {
      for (const int quality : {50, 90}) {
        const Pixels decoded =
            jpeg_round_trip(photo, quality, c.sampling, {.repeat_chroma = repeat});
        ASSERT_FALSE(decoded.bytes.empty());
        for (const int offset : {0, 3}) {
          const Pixels image = offset == 0 ? decoded : crop(decoded, offset, offset + 2);
          const History h = analyse_history(image.view(), ws);
          SCOPED_TRACE(::testing::Message()
                       << name_of(c.expected) << " q " << quality
                       << (repeat ? " repeated" : " triangle") << " crop " << offset);
          ASSERT_EQ(h.grid, std::optional<bool>(true));
          EXPECT_EQ(h.subsampling, c.expected);
          const QuantSteps table = ijg_table(quality, true);
          for (std::size_t f = 0; f < table.size(); ++f) {
            if (h.chroma_steps[f] != 0) {
              EXPECT_EQ(h.chroma_steps[f], table[f]) << "frequency " << f;
            }
          }
          EXPECT_GE(determined(h.chroma_steps), 6);
          EXPECT_GT(h.chroma_blocks, 0);
        }
      }
    }
  }
}

// A direction is shown not halved once each of its tests has lost 7 trials. A plane built of
// one block whose samples lose one trial of each test (the repeated samples' and the triangle
// filter's) on every line, beside a flat block: 8 lines in each direction refute both, so
// 4:4:4; 4 lines across leave the rows unsettled, so no answer.
TEST(Chroma, LossesInEveryTestRefuteAHalving) {
  constexpr std::array<int, 8> LOSING = {0, 80, 10, 60, 10, 40, 40, 10};
  const auto a = [&](std::int32_t i) { return i < 8 ? LOSING[static_cast<std::size_t>(i)] : 100; };
  struct Case {
    std::int32_t width, height;
    Subsampling expected;
  };
  const Case cases[] = {{16, 16, Subsampling::S444}, {16, 8, Subsampling::UNKNOWN}};
  for (const Case& c : cases) {
    const auto size = static_cast<std::size_t>(c.width * c.height);
    std::vector<std::uint8_t> cb(size), cr(size, 128), flags(size, 0);
    for (std::int32_t y = 0; y < c.height; ++y) {
      for (std::int32_t x = 0; x < c.width; ++x) {
        cb[static_cast<std::size_t>(y * c.width + x)] = static_cast<std::uint8_t>(20 + a(x) + a(y));
      }
    }
    const ChromaArea area{cb.data(), cr.data(), flags.data(), static_cast<std::size_t>(c.width),
                          c.width,   c.height};
    const SubsamplingDecision d = subsampling_test(area, 0, 0);
    EXPECT_EQ(d.subsampling, c.expected) << c.width << " x " << c.height;
    EXPECT_FALSE(d.horizontal.halved);
    EXPECT_FALSE(d.vertical.halved);
  }
}

// No subsampling (and no steps) where the pixels cannot tell: never compressed, noise, grey
// decodes as one channel or as RGB, and a decode whose chroma is one flat colour.
TEST(Chroma, UnknownWhereThePixelsCannotTell) {
  const Pixels photo = make_picture(Picture::PHOTO, 256, 224, 43);
  Pixels grey_rgb = jpeg_round_trip(photo, 75, Sampling::GREY);
  grey_rgb.channels = 3;
  std::vector<std::uint8_t> expanded;
  for (const std::uint8_t v : grey_rgb.bytes) expanded.insert(expanded.end(), {v, v, v});
  grey_rgb.bytes = expanded;
  Pixels flat_chroma = photo;
  for (std::size_t i = 0; i < flat_chroma.bytes.size(); i += 3) {
    flat_chroma.bytes[i + 1] = flat_chroma.bytes[i + 2] = flat_chroma.bytes[i];
  }
  const Pixels images[] = {photo,
                           make_picture(Picture::NOISE, 128, 128, 44),
                           make_picture(Picture::SMOOTH, 200, 160, 45),
                           jpeg_round_trip(photo, 75, Sampling::GREY),
                           grey_rgb,
                           jpeg_round_trip(flat_chroma, 75, Sampling::S420)};
  HistoryWorkspace ws;
  for (std::size_t i = 0; i < std::size(images); ++i) {
    const History h = analyse_history(images[i].view(), ws);
    EXPECT_EQ(h.subsampling, Subsampling::UNKNOWN) << "image " << i;
    EXPECT_EQ(determined(h.chroma_steps), 0) << "image " << i;
  }
}

}  // namespace
}  // namespace ombrel
