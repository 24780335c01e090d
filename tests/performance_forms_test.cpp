// The fast forms of the costly steps against their straightforward references: the compiled-in
// round-trip map, the packed conversion, the row-by-row profile pass, the grouped census.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "base/build_forms.hpp"
#include "base/large_allocation.hpp"
#include "colour/round_trip_map.hpp"
#include "colour/ycc.hpp"
#include "grid/difference_profiles.hpp"
#include "library/image_analysis.hpp"
#include "test_images.hpp"
#include "verdict/colour_census.hpp"
#include "verdict/streamed_census.hpp"

namespace ombrel {
namespace {

using Image = testing::RgbImage;

std::uint32_t random_colour(std::mt19937& rng) {
  return static_cast<std::uint32_t>(rng()) & 0xFFFFFFu;
}

std::uint32_t grey(std::uint32_t v) {
  return colour_index(v, v, v);
}

bool examined(std::int32_t x, std::int32_t y, std::int32_t shift_x, std::int32_t shift_y) {
  return BLOCK_INTERIOR[static_cast<std::size_t>((x - shift_x) & 7)] != 0 &&
         BLOCK_INTERIOR[static_cast<std::size_t>((y - shift_y) & 7)] != 0;
}

// ---------------------------------------------------------------------------------------------
// The round-trip map compiled into the program.

TEST(BuiltInColourModel, EqualsAFreshBuildBitForBit) {
  const std::unique_ptr<const ColourModel> fresh = build_colour_model();
  const ColourModel& built_in = BUILT_IN_COLOUR_MODEL;
  // The fast build runs on the compiled-in table itself; the straightforward one on its own.
  EXPECT_EQ(&colour_model() == &built_in, !STRAIGHTFORWARD_FORMS);
  EXPECT_EQ(built_in.reachable_count, fresh->reachable_count);
  EXPECT_EQ(built_in.reachable_count, 4006682);
  std::size_t differing_words = 0;
  for (std::size_t i = 0; i < fresh->map.bits.size(); ++i) {
    differing_words += built_in.map.bits[i] != fresh->map.bits[i] ? 1u : 0u;
  }
  EXPECT_EQ(differing_words, 0u);
  EXPECT_EQ(std::memcmp(&built_in.map, &fresh->map, sizeof(RoundTripMap)), 0);
  // Its unstable colours are the ones found now; a fresh model has none and reads the map.
  ASSERT_NE(built_in.unstable, nullptr);
  EXPECT_EQ(fresh->unstable, nullptr);
  auto unstable = std::make_unique<UnstableColours>();
  ASSERT_TRUE(find_unstable_colours(YCC_TABLES, fresh->map, *unstable));
  EXPECT_EQ(unstable->count, 7025u);
  EXPECT_EQ(std::memcmp(unstable.get(), built_in.unstable, sizeof(UnstableColours)), 0);
}

TEST(BuiltInColourModel, ReachabilityByTheRoundTripEqualsTheMapForEveryColour) {
  // Every colour one by one, and in runs of every length up to 67 (vector bodies and tails),
  // against the map's own bits.
  const ColourModel& model = BUILT_IN_COLOUR_MODEL;
  std::size_t differing = 0;
  for (std::uint32_t c = 0; c < COLOUR_COUNT; ++c) {
    differing += is_reachable(model, c) != is_reachable(model.map, c) ? 1u : 0u;
  }
  EXPECT_EQ(differing, 0u);
  std::vector<std::uint32_t> run(67);
  std::size_t runs_differing = 0;
  std::uint32_t c = 0;
  for (std::size_t length = 1; c < COLOUR_COUNT; length = length % run.size() + 1) {
    std::size_t n = 0, in_map = 0;
    for (; n < length && c < COLOUR_COUNT; ++n, ++c) {
      run[n] = c;
      in_map += is_reachable(model.map, c) ? 1u : 0u;
    }
    runs_differing += count_reachable(run.data(), n, model) != in_map ? 1u : 0u;
  }
  EXPECT_EQ(runs_differing, 0u);
  // Colours out of order, a quarter of them unstable ones, and the model without unstable
  // colours, which reads the map.
  const std::unique_ptr<const ColourModel> fresh = build_colour_model();
  const UnstableColours& u = *model.unstable;
  std::mt19937 rng(17);
  for (int round = 0; round < 200; ++round) {
    for (auto& v : run) v = rng() % 4 == 0 ? u.colours[rng() % u.count] : rng() & 0xFFFFFFu;
    std::size_t in_map = 0;
    for (const std::uint32_t v : run) in_map += is_reachable(model.map, v) ? 1u : 0u;
    EXPECT_EQ(count_reachable(run.data(), run.size(), model), in_map);
    EXPECT_EQ(count_reachable(run.data(), run.size(), *fresh), in_map);
  }
}

// ---------------------------------------------------------------------------------------------
// The packed conversion tables.

TEST(PackedConversion, MatchesTheForwardTablesForEveryColour) {
  // One row of 65536 pixels per value of R: every colour once.
  constexpr std::size_t ROW = 65536;
  std::vector<std::uint8_t> rgb(3 * ROW), out(3 * ROW);
  std::size_t wrong = 0;
  for (std::uint32_t r = 0; r < 256; ++r) {
    for (std::size_t i = 0; i < ROW; ++i) {
      rgb[3 * i] = static_cast<std::uint8_t>(r);
      rgb[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
      rgb[3 * i + 2] = static_cast<std::uint8_t>(i);
    }
    convert_row_to_ycc(PACKED_YCC_TABLES, rgb.data(), ROW, out.data());
    for (std::size_t i = 0; i < ROW; ++i) {
      const Ycc c = rgb_to_ycc(YCC_TABLES, Rgb{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]});
      wrong += (c.y != out[3 * i] || c.cb != out[3 * i + 1] || c.cr != out[3 * i + 2]) ? 1u : 0u;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// ---------------------------------------------------------------------------------------------
// The difference profiles, row by row and with the interleaved column sums.

// Straight from the definition: every squared step, summed into its column or row.
DifferenceProfiles direct_profiles(const ImageView& ycc) {
  DifferenceProfiles p;
  const auto w = static_cast<std::size_t>(ycc.width);
  const auto h = static_cast<std::size_t>(ycc.height);
  for (auto& c : p.column) c.assign(w, 0);
  for (auto& r : p.row) r.assign(h, 0);
  const auto at = [&](std::size_t x, std::size_t y, std::size_t c) {
    return static_cast<std::int64_t>(ycc.pixels[y * ycc.stride + 3 * x + c]);
  };
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      for (std::size_t c = 0; c < 3; ++c) {
        if (x > 0) {
          const std::int64_t d = at(x, y, c) - at(x - 1, y, c);
          p.column[c][x] += static_cast<std::uint32_t>(d * d);
        }
        if (y > 0) {
          const std::int64_t d = at(x, y, c) - at(x, y - 1, c);
          p.row[c][y] += static_cast<std::uint32_t>(d * d);
        }
      }
    }
  }
  return p;
}

TEST(ProfilePass, MatchesDirectSumsAcrossTheLaneBoundaries) {
  // The row sums run in blocks of 16 pixels: widths around multiples of 16 end a row inside,
  // at, and just after a block. One ProfilePass serves every image in turn.
  std::mt19937 rng(11);
  ProfilePass pass;
  DifferenceProfiles p;
  for (const std::int32_t w : {0, 1, 2, 3, 5, 15, 16, 17, 31, 32, 33, 47, 48, 49, 100}) {
    for (const std::int32_t h : {0, 1, 2, 9}) {
      Image im(w, h, static_cast<std::size_t>(w % 3));
      for (auto& b : im.bytes) b = static_cast<std::uint8_t>(rng());
      accumulate_difference_profiles(im.view(), p, pass);
      const DifferenceProfiles expected = direct_profiles(im.view());
      EXPECT_EQ(p.column, expected.column) << w << " x " << h;
      EXPECT_EQ(p.row, expected.row) << w << " x " << h;
    }
  }
}

TEST(ProfilePass, LargestSumsDoNotWrapInTheLanes) {
  // Alternating 0 and 255 down a 65535-row image of 17 columns: every row step is 255^2 in
  // every byte, 17 pixels of them, and every column step too.
  Image im(17, 65535);
  for (std::int32_t y = 0; y < im.height; ++y) {
    for (std::int32_t x = 0; x < im.width; ++x) im.set(x, y, ((x + y) & 1) != 0 ? 0xFFFFFFu : 0u);
  }
  DifferenceProfiles p;
  accumulate_difference_profiles(im.view(), p);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(p.row[c][1], 17u * 255u * 255u);
    EXPECT_EQ(p.row[c][65534], 17u * 255u * 255u);
    EXPECT_EQ(p.column[c][1], 65535u * 255u * 255u);
    EXPECT_EQ(p.column[c][16], 65535u * 255u * 255u);
  }
}

// ---------------------------------------------------------------------------------------------
// The grouped and the streamed census against the full walk over a counter per colour.

// The streamed census of `im` in `shares` shares of rows, counted one share after the other:
// share k marks bitmap k % bitmaps (atomically when there are more shares than bitmaps), and
// the distinct colours are those of any bitmap when there are several; the candidate groups'
// rows sampled once more, as the analysis of a file does.
ColourEvidence streamed_census(const Image& im, std::int32_t sx, std::int32_t sy,
                               std::size_t shares, std::vector<SeenColours>& seen,
                               std::size_t bitmaps, bool by_round_trip) {
  const ColourModel& model = colour_model();
  const ImageView v = im.view();
  for (std::size_t b = 0; b < bitmaps; ++b) prepare_seen_colours(seen[b]);
  std::vector<std::uint32_t> row(static_cast<std::size_t>(v.width) + CENSUS_ROW_SLACK);
  const auto sample_share = [&](std::size_t k, auto&& on_row) {
    const auto h = static_cast<std::size_t>(v.height);
    for (auto y = static_cast<std::int32_t>(h * k / shares);
         y < static_cast<std::int32_t>(h * (k + 1) / shares); ++y) {
      if (v.width < 1 || !is_block_interior(y, sy)) continue;
      const std::uint8_t* rgb = v.pixels + static_cast<std::size_t>(y) * v.stride;
      on_row(row.data(),
             collect_row_samples(rgb, static_cast<std::size_t>(v.width), sx, row.data()));
    }
  };
  std::vector<StreamedCounts> counts(shares);
  std::vector<const StreamedCounts*> all;
  std::int64_t samples = 0;
  for (std::size_t k = 0; k < shares; ++k) {
    clear_streamed_counts(counts[k]);
    std::uint64_t* words = seen[k % bitmaps].words.get();
    sample_share(k, [&](const std::uint32_t* c, std::size_t n) {
      if (shares > bitmaps) {
        count_samples<true>(c, n, model, by_round_trip, words, counts[k]);
      } else {
        count_samples<false>(c, n, model, by_round_trip, words, counts[k]);
      }
    });
    all.push_back(&counts[k]);
    samples += counts[k].samples;
  }
  FrequentGroups frequent;
  find_frequent_groups(all, frequent_threshold(samples), frequent);
  std::vector<std::uint32_t> counters(frequent.groups.size() * CENSUS_GROUP_SIZE);
  for (std::size_t k = 0; k < shares; ++k) {
    sample_share(k, [&](const std::uint32_t* c, std::size_t n) {
      count_candidate_samples(c, n, frequent, counters.data());
    });
  }
  std::uint32_t distinct = first_marks(all);
  if (bitmaps > 1) {
    std::vector<const std::uint64_t*> words;
    for (std::size_t b = 0; b < bitmaps; ++b) words.push_back(seen[b].words.get());
    const std::size_t half = SEEN_COLOURS_WORDS / 2;  // in two slices, as threads count them
    distinct =
        count_seen_colours(words, 0, half) + count_seen_colours(words, half, SEEN_COLOURS_WORDS);
  }
  return census_evidence(streamed_tally(all, distinct, frequent, counters.data(), model), model);
}

void expect_same_census(const Image& im, std::int32_t sx, std::int32_t sy, ColourCensus& fast,
                        ColourCensus& full, const char* what) {
  const ColourModel& model = colour_model();
  const ColourEvidence b = take_colour_census_by_full_walk(im.view(), sx, sy, model, full);
  for (const bool by_round_trip : {true, false}) {
    const ColourEvidence a = take_colour_census(im.view(), sx, sy, model, by_round_trip, fast);
    EXPECT_EQ(a.distinct_colours, b.distinct_colours) << what << by_round_trip;
    EXPECT_EQ(a.colour_ratio, b.colour_ratio) << what << by_round_trip;  // the same division
  }
  // Reused throughout: each census leaves the bitmaps for the next to clear.
  static std::vector<SeenColours> seen(3);
  struct Form {
    std::size_t shares, bitmaps;
    bool by_round_trip;
  };
  const Form forms[] = {{1, 1, true},  {1, 1, false}, {3, 1, true},
                        {3, 3, false}, {3, 2, true},  {3, 2, false}};
  for (const Form& f : forms) {
    const ColourEvidence c =
        streamed_census(im, sx, sy, f.shares, seen, f.bitmaps, f.by_round_trip);
    const std::string form = ", streamed in " + std::to_string(f.shares) + " shares, " +
                             std::to_string(f.bitmaps) + " bitmaps" +
                             (f.by_round_trip ? ", by the round trip" : ", by the map");
    EXPECT_EQ(c.distinct_colours, b.distinct_colours) << what << form;
    EXPECT_EQ(c.colour_ratio, b.colour_ratio) << what << form;
  }
}

TEST(GroupedCensus, EqualsTheFullWalkOnRandomImages) {
  // Sizes from empty to a few hundred pixels (the small ones take the sorted form, the larger
  // ones the grouped one), every shift, palettes from one colour to
  // thousands with skewed frequencies (so that some colours are frequent and some are not),
  // greys mixed in, and colours crowded into one group or spread over all of them.
  std::mt19937 rng(5);
  ColourCensus fast, full;  // reused throughout: each census must leave them clean
  for (int round = 0; round < 300; ++round) {
    const auto w = static_cast<std::int32_t>(rng() % (round % 10 == 0 ? 400 : 60));
    const auto h = static_cast<std::int32_t>(rng() % (round % 10 == 0 ? 300 : 60));
    Image im(w, h, rng() % 2);
    std::vector<std::uint32_t> palette(1 + rng() % (round % 3 == 0 ? 4000 : 40));
    const std::uint32_t group = random_colour(rng) & ~std::uint32_t{0xFFF};
    for (auto& c : palette) {
      c = round % 4 == 1 ? group | (random_colour(rng) & 0xFFFu) : random_colour(rng);
    }
    const std::uint32_t grey_share = rng() % 4;  // in quarters
    for (std::int32_t y = 0; y < h; ++y) {
      for (std::int32_t x = 0; x < w; ++x) {
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        const auto k = static_cast<std::size_t>(u * u * u * static_cast<double>(palette.size()));
        im.set(x, y, rng() % 4 < grey_share ? grey(rng() & 255u) : palette[k]);
      }
    }
    const auto sx = static_cast<std::int32_t>(rng() % 8);
    const auto sy = static_cast<std::int32_t>(rng() % 8);
    expect_same_census(im, sx, sy, fast, full, "random image");
  }
}

// An image whose examined pixels take, row by row, colour i counts[i] times, one colour after
// the other; every other pixel is grey. A band of 8 rows of 320 pixels examines 640 of them.
Image census_image(const std::vector<std::uint32_t>& colours, const std::vector<int>& counts,
                   std::int32_t sx, std::int32_t sy) {
  std::vector<std::uint32_t> sequence;
  for (std::size_t i = 0; i < counts.size(); ++i)
    sequence.insert(sequence.end(), static_cast<std::size_t>(counts[i]), colours[i]);
  const std::int32_t w = 320;
  const std::int32_t h = 8 * (1 + static_cast<std::int32_t>(sequence.size() / 640));
  Image im(w, h);
  std::size_t next = 0;
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const bool colourful = examined(x, y, sx, sy) && next < sequence.size();
      im.set(x, y, colourful ? sequence[next++] : grey(static_cast<std::uint32_t>(x + y) & 255u));
    }
  }
  return im;
}

TEST(GroupedCensus, EqualsTheFullWalkAroundTheFrequentThreshold) {
  // Sample sizes on both sides of every small threshold band (31/32, 63/64, 95/96, ...), with
  // colours counted exactly threshold - 1, threshold and threshold + 1 times.
  std::mt19937 rng(9);
  ColourCensus fast, full;
  const ColourModel& model = colour_model();
  for (const int samples : {1, 31, 32, 33, 63, 64, 65, 95, 96, 97, 1023, 1024, 1025, 4000}) {
    const int threshold = samples >> 5;
    std::vector<int> counts;
    int left = samples;
    for (const int n : {threshold - 1, threshold, threshold + 1, 1, 2}) {
      if (n >= 1 && n <= left) {
        counts.push_back(n);
        left -= n;
      }
    }
    while (left > 0) {
      const int n = std::min(left, 1 + static_cast<int>(rng() % 3));
      counts.push_back(n);
      left -= n;
    }
    std::vector<std::uint32_t> colours(counts.size());
    for (auto& c : colours) {
      do c = random_colour(rng);
      while ((c >> 16) == ((c >> 8) & 255u) && (c >> 16) == (c & 255u));
    }
    const auto sx = static_cast<std::int32_t>(rng() % 8);
    const auto sy = static_cast<std::int32_t>(rng() % 8);
    const Image im = census_image(colours, counts, sx, sy);
    expect_same_census(im, sx, sy, fast, full, "threshold band");

    // And the counts the rule gives: every colour seen at least `threshold` times is removed.
    std::int64_t kept = 0, kept_in_map = 0;
    std::uint32_t distinct = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      if (threshold > 0 && counts[i] >= threshold) continue;
      ++distinct;
      kept += counts[i];
      kept_in_map += is_reachable(model.map, colours[i]) ? counts[i] : 0;
    }
    const ColourEvidence e = take_colour_census(im.view(), sx, sy, model, samples % 2 == 0, fast);
    EXPECT_EQ(e.distinct_colours, distinct) << samples;
    if (kept > 0) {
      EXPECT_EQ(e.colour_ratio,
                (static_cast<double>(kept_in_map) * NON_GREY_COLOURS) /
                    (static_cast<double>(model.reachable_count) * static_cast<double>(kept)))
          << samples;
    } else {
      EXPECT_EQ(e.colour_ratio, 1.0) << samples;
    }
  }
}

TEST(GroupedCensus, EqualsTheFullWalkOnManyDistinctColours) {
  // A noisy 640 x 480 image: tens of thousands of colours in every group, a few flat areas.
  std::mt19937 rng(3);
  Image im(640, 480);
  for (std::int32_t y = 0; y < im.height; ++y) {
    for (std::int32_t x = 0; x < im.width; ++x) {
      const bool flat = (x / 80 + y / 60) % 5 == 0;
      im.set(x, y, flat ? 0x336699u : random_colour(rng));
    }
  }
  ColourCensus fast, full;
  for (std::int32_t s = 0; s < 8; ++s) expect_same_census(im, s, 7 - s, fast, full, "noise");
}

// ---------------------------------------------------------------------------------------------
// The whole analysis: row by row against the whole YCbCr copy.

// A picture with an 8 x 8 block structure at offset (ox, oy), so that the grid evidence and
// the shifts are not all neutral, plus noise.
Image blocky_image(std::int32_t w, std::int32_t h, std::int32_t ox, std::int32_t oy,
                   std::size_t padding, std::mt19937& rng) {
  Image im(w, h, padding);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const auto bx = static_cast<std::uint32_t>((x + 8 - ox) / 8);
      const auto by = static_cast<std::uint32_t>((y + 8 - oy) / 8);
      const std::uint32_t base = (bx * 2654435761u) ^ (by * 40503u);
      const std::uint32_t r = (base & 127u) + 40u + (rng() & 7u);
      const std::uint32_t g = ((base >> 8) & 127u) + 40u + (rng() & 7u);
      const std::uint32_t b = ((base >> 16) & 127u) + 40u + (rng() & 7u);
      im.set(x, y, colour_index(r, g, b));
    }
  }
  return im;
}

void expect_same_analysis(const Analysis& a, const Analysis& b) {
  EXPECT_EQ(a.grid.grid_score, b.grid.grid_score);
  EXPECT_EQ(a.grid.horizontal_ratio, b.grid.horizontal_ratio);
  EXPECT_EQ(a.grid.vertical_ratio, b.grid.vertical_ratio);
  EXPECT_EQ(a.grid.smoothing, b.grid.smoothing);
  EXPECT_EQ(a.grid.shift_x, b.grid.shift_x);
  EXPECT_EQ(a.grid.shift_y, b.grid.shift_y);
  EXPECT_EQ(a.colour.colour_ratio, b.colour.colour_ratio);
  EXPECT_EQ(a.colour.distinct_colours, b.colour.distinct_colours);
  EXPECT_EQ(a.score, b.score);
}

TEST(AnalyseImage, RowByRowEqualsTheWholeYccCopy) {
  std::mt19937 rng(21);
  Workspace streaming, whole;  // each reused across all images
  for (const auto& [w, h] :
       {std::pair{0, 0}, {0, 9}, {9, 0}, {1, 1}, {7, 3}, {16, 16}, {64, 40}, {203, 117}}) {
    for (std::int32_t offset = 0; offset < 8; offset += 3) {
      const Image im =
          blocky_image(w, h, offset, 7 - offset, static_cast<std::size_t>(offset), rng);
      std::vector<std::uint8_t> ycc(im.bytes.size());
      const Analysis a = analyse_image(im.view(), colour_model(), streaming);
      const Analysis b = analyse_image(im.view(), ycc.data(), colour_model(), whole);
      expect_same_analysis(a, b);
      EXPECT_EQ(streaming.profiles.column, whole.profiles.column);
      EXPECT_EQ(streaming.profiles.row, whole.profiles.row);
    }
  }
}

TEST(AnalyseImage, ThreadsWithTheirOwnWorkspacesShareTheModel) {
  std::mt19937 rng(4);
  std::vector<Image> images;
  for (std::int32_t i = 0; i < 6; ++i) images.push_back(blocky_image(96 + 8 * i, 72, i, i, 0, rng));
  std::vector<Analysis> expected;
  Workspace single;
  for (const Image& im : images)
    expected.push_back(analyse_image(im.view(), colour_model(), single));

  constexpr int THREADS = 4;
  std::vector<std::vector<Analysis>> results(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      Workspace own;
      for (int round = 0; round < 3; ++round) {
        for (const Image& im : images)
          results[static_cast<std::size_t>(t)].push_back(
              analyse_image(im.view(), colour_model(), own));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& r : results) {
    ASSERT_EQ(r.size(), 3 * images.size());
    for (std::size_t i = 0; i < r.size(); ++i)
      expect_same_analysis(r[i], expected[i % images.size()]);
  }
}

// ---------------------------------------------------------------------------------------------
// Large buffers.

TEST(LargeAllocation, SmallAndLargeBuffersAreUsable) {
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{1}, LARGE_ALLOCATION_MIN - 1,
                                  LARGE_ALLOCATION_MIN, HUGE_PAGE_SIZE + 1, 5 * HUGE_PAGE_SIZE}) {
    const LargeArray<std::uint8_t> p(static_cast<std::uint8_t*>(allocate_large(bytes)));
    ASSERT_NE(p, nullptr) << bytes;
    std::memset(p.get(), 0xA5, bytes);
    if (bytes > 0) {
      EXPECT_EQ(p[bytes - 1], 0xA5);
    }
    if (bytes >= LARGE_ALLOCATION_MIN) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p.get()) % HUGE_PAGE_SIZE, 0u) << bytes;
    }
  }
  std::vector<std::uint16_t, LargeAllocator<std::uint16_t>> v(3 * HUGE_PAGE_SIZE, 7);
  EXPECT_EQ(v.back(), 7);
  EXPECT_EQ(allocate_large(static_cast<std::size_t>(-1)), nullptr);
}

TEST(LargeAllocation, ZeroedBuffersAreZeroAlignedAndUsable) {
  for (const std::size_t bytes : {std::size_t{1}, HUGE_PAGE_SIZE, HUGE_PAGE_SIZE + 4097}) {
    auto* p = static_cast<std::uint8_t*>(allocate_zeroed_large(bytes));
    ASSERT_NE(p, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % HUGE_PAGE_SIZE, 0u) << bytes;
    std::size_t non_zero = 0;
    for (std::size_t i = 0; i < bytes; ++i) non_zero += p[i] != 0 ? 1 : 0;
    EXPECT_EQ(non_zero, 0u) << bytes;
    std::memset(p, 0xA5, bytes);
    EXPECT_EQ(p[bytes - 1], 0xA5);
    release_zeroed_large(p, bytes);
  }
  EXPECT_EQ(allocate_zeroed_large(static_cast<std::size_t>(-1)), nullptr);
}

}  // namespace
}  // namespace ombrel
