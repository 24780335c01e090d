// The grid map picture: an image in dimmed grey, each 8 x 8 cell tinted by the grid it votes
// for, the regions of a different history outlined, and a legend strip below; as PNG.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "base/types.hpp"
#include "history/history.hpp"
#include "ombrel/failure.hpp"
#include "regions/grid_regions.hpp"

namespace ombrel {

// The colours, a pair that people with any common colour-vision deficiency tell apart: blue
// for the main grid, orange for another grid (the Okabe-Ito blue and orange).
struct MapColour {
  std::uint8_t r = 0, g = 0, b = 0;
  friend constexpr bool operator==(const MapColour&, const MapColour&) = default;
};
inline constexpr MapColour MAIN_GRID_COLOUR = {0, 114, 178};
inline constexpr MapColour OTHER_GRID_COLOUR = {230, 159, 0};
// Regions are outlined in white inside a black line, which shows on any tint.
inline constexpr MapColour OUTLINE_OUTER = {0, 0, 0};
inline constexpr MapColour OUTLINE_INNER = {255, 255, 255};
inline constexpr MapColour LEGEND_BACKGROUND = {32, 32, 32};
inline constexpr MapColour LEGEND_TEXT = {235, 235, 235};

// How a picture is laid out for an image of a given size, every side at most `max_side`
// (MAX_DIMENSION, so that a map can be scanned in its turn): the legend strip below the image
// (the picture widened with legend background where the legend is wider than the image);
// where that would be too tall, beside the image, at its top right; where that would be too
// wide as well, below the image shown at half size (every second pixel of every second row).
struct MapLayout {
  std::int32_t scale = 1;   // of the legend's font and of the outlines, in picture pixels
  std::int32_t shrink = 1;  // image pixels per picture pixel along each side: 1 or 2
  std::int32_t image_width = 0, image_height = 0;  // the image's part, from (0, 0)
  std::int32_t legend_x = 0, legend_y = 0;         // the legend strip's top left corner
  std::int32_t legend_width = 0, legend_height = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The legend's one line at `scale`: the main grid, the quality estimate and the number of
// false alarms, then as much as fits in `width` pixels of the number of regions, the area
// searched (when not the whole image) and the key of the colours.
std::string map_legend_text(const History& history, const RegionRecord& regions, std::int32_t width,
                            std::int32_t scale);

// The scale of the legend's font and of the outlines for an image `image_width` wide.
std::int32_t map_scale(std::int32_t image_width);

MapLayout map_layout(std::int32_t image_width, std::int32_t image_height, const History& history,
                     const RegionRecord& regions, std::int32_t max_side = MAX_DIMENSION);

// Writes the picture of `image` (1 or 3 channels) with its vote map and regions to `out` as
// an 8-bit indexed-colour PNG laid out by map_layout, row by row (memory does not grow with
// the image's height). `out` is left open. MAP_NOT_WRITTEN when libpng or the stream fails.
Failure write_grid_map(const ImageView& image, const History& history, const RegionRecord& regions,
                       std::FILE* out, std::int32_t max_side = MAX_DIMENSION);

}  // namespace ombrel
