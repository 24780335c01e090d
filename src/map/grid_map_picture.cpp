// Drawing the grid map row by row into libpng: dimmed grey, cell tints, region outlines, the
// legend strip.
#include "map/grid_map_picture.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <utility>
#include <vector>

#include "map/bitmap_font.hpp"

namespace ombrel {

namespace {

// The picture is an indexed-colour PNG: a byte per pixel deflates about three times faster
// than RGB. The image is shown in GREY_LEVELS greys from DIM_OFFSET up in steps of DIM_STEP
// (40..198: dimmed, so that tints and outlines stand out), each untinted, or tinted blue or
// orange; then the colours of outlines and legend. 3 x 80 + 6 = 246 of 256 entries.
constexpr int GREY_LEVELS = 80;
constexpr int DIM_OFFSET = 40;
constexpr int DIM_STEP = 2;
// A voting cell's tint covers this much of the grey, out of 256.
constexpr int TINT_WEIGHT = 144;

enum CellTint : std::uint8_t { NO_TINT, MAIN_TINT, OTHER_TINT, TINTS };

enum PaletteEntry : std::uint8_t {
  OUTLINE_OUTER_ENTRY = TINTS * GREY_LEVELS,
  OUTLINE_INNER_ENTRY,
  LEGEND_BACKGROUND_ENTRY,
  LEGEND_TEXT_ENTRY,
  MAIN_SWATCH_ENTRY,
  OTHER_SWATCH_ENTRY,
  PALETTE_SIZE
};
static_assert(PALETTE_SIZE <= 256, "an indexed PNG has at most 256 colours");

// Grey from RGB with the BT.601 weights in 8 fraction bits (77 + 150 + 29 = 256), then its
// level: grey * 80 / 256.
constexpr int GREY_R = 77, GREY_G = 150, GREY_B = 29, GREY_SHIFT = 8;

// The legend's font and outlines grow by one step for every this many pixels of image width,
// up to MAX_SCALE, so that the legend stays readable on a large image seen whole.
constexpr std::int32_t SCALE_STEP_WIDTH = 1600;
constexpr std::int32_t MAX_SCALE = 4;
constexpr std::int32_t LEGEND_MARGIN = 2;  // font pixels around the text line

// Characters of the legend line drawn as colour swatches instead of glyphs.
constexpr char MAIN_SWATCH = '\x01';
constexpr char OTHER_SWATCH = '\x02';

// A fast deflate and no row filters (which do not help indexed colour): the best
// compression takes several times as long for a few per cent.
constexpr int PNG_COMPRESSION_LEVEL = 1;

constexpr std::uint8_t blend(int grey, std::uint8_t colour) {
  return static_cast<std::uint8_t>((grey * (256 - TINT_WEIGHT) + colour * TINT_WEIGHT) >> 8);
}

constexpr std::array<png_color, PALETTE_SIZE> make_palette() {
  std::array<png_color, PALETTE_SIZE> palette{};
  const auto entry = [](MapColour c) { return png_color{c.r, c.g, c.b}; };
  for (int level = 0; level < GREY_LEVELS; ++level) {
    const auto grey = static_cast<std::uint8_t>(DIM_OFFSET + DIM_STEP * level);
    palette[static_cast<std::size_t>(NO_TINT * GREY_LEVELS + level)] = {grey, grey, grey};
    for (const auto& [tint, c] :
         {std::pair{MAIN_TINT, MAIN_GRID_COLOUR}, std::pair{OTHER_TINT, OTHER_GRID_COLOUR}}) {
      palette[static_cast<std::size_t>(tint * GREY_LEVELS + level)] =
          entry({blend(grey, c.r), blend(grey, c.g), blend(grey, c.b)});
    }
  }
  palette[OUTLINE_OUTER_ENTRY] = entry(OUTLINE_OUTER);
  palette[OUTLINE_INNER_ENTRY] = entry(OUTLINE_INNER);
  palette[LEGEND_BACKGROUND_ENTRY] = entry(LEGEND_BACKGROUND);
  palette[LEGEND_TEXT_ENTRY] = entry(LEGEND_TEXT);
  palette[MAIN_SWATCH_ENTRY] = entry(MAIN_GRID_COLOUR);
  palette[OTHER_SWATCH_ENTRY] = entry(OTHER_GRID_COLOUR);
  return palette;
}

constexpr std::array<png_color, PALETTE_SIZE> PALETTE = make_palette();

// The first palette entry of the tint of every 8 x 8 cell of image row y (cells at
// multiples of 8 of the image, as the map's area is); untinted outside the map's area.
void cell_tints(const VoteMap& map, std::int32_t width, std::int32_t y,
                std::vector<std::uint8_t>& tints) {
  tints.assign(static_cast<std::size_t>((width + CELL_SIDE - 1) / CELL_SIDE), NO_TINT);
  const PixelArea& a = map.area;
  if (y < a.y || y >= a.y + a.height) return;
  const auto row = static_cast<std::size_t>((y - a.y) / CELL_SIDE);
  if (row >= static_cast<std::size_t>(map.rows)) return;
  const VoteCell* cells = map.cells.data() + row * static_cast<std::size_t>(map.columns);
  const auto first = static_cast<std::size_t>(std::max(a.x, 0) / CELL_SIDE);
  for (std::size_t c = 0; c < static_cast<std::size_t>(map.columns); ++c) {
    if (first + c >= tints.size()) break;
    const std::uint8_t v = cell_vote(cells[c]);
    if (v >= GRID_ORIGINS) continue;
    tints[first + c] =
        static_cast<std::uint8_t>((v == map.main_origin ? MAIN_TINT : OTHER_TINT) * GREY_LEVELS);
  }
}

// Image row y: the grey level plus its cell's tint entry, for the image's width.
void image_row(const ImageView& image, std::int32_t y, const std::vector<std::uint8_t>& tints,
               std::uint8_t* row) {
  const std::uint8_t* pixels = image.pixels + static_cast<std::size_t>(y) * image.stride;
  const auto w = static_cast<std::size_t>(image.width);
  if (image.channels == 1) {
    for (std::size_t x = 0; x < w; ++x) {
      row[x] = static_cast<std::uint8_t>(tints[x / CELL_SIDE] +
                                         ((pixels[x] * GREY_LEVELS) >> GREY_SHIFT));
    }
  } else {
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t* p = pixels + 3 * x;
      const int grey = (GREY_R * p[0] + GREY_G * p[1] + GREY_B * p[2]) >> GREY_SHIFT;
      row[x] =
          static_cast<std::uint8_t>(tints[x / CELL_SIDE] + ((grey * GREY_LEVELS) >> GREY_SHIFT));
    }
  }
}

// The outline of each region crossing row y: `scale` pixels of black outside, then `scale`
// of white, both inside the region's rectangle.
void outline_row(const std::vector<GridRegion>& regions, std::int32_t width, std::int32_t y,
                 std::int32_t scale, std::uint8_t* row) {
  const std::int32_t band = 2 * scale;
  for (GridRegion r : regions) {
    // Regions lie within the image; a record made elsewhere is clipped to it.
    const std::int32_t x1 = std::min(r.x + r.width, width);
    r.x = std::max(r.x, 0);
    r.width = x1 - r.x;
    if (y < r.y || y >= r.y + r.height) continue;
    const std::int32_t dy = std::min(y - r.y, r.y + r.height - 1 - y);
    const auto paint = [&](std::int32_t x) {
      const std::int32_t d = std::min({dy, x - r.x, r.x + r.width - 1 - x});
      if (d < scale) {
        row[x] = OUTLINE_OUTER_ENTRY;
      } else if (d < band) {
        row[x] = OUTLINE_INNER_ENTRY;
      }
    };
    if (dy < band) {
      for (std::int32_t x = r.x; x < r.x + r.width; ++x) paint(x);
      continue;
    }
    for (std::int32_t x = r.x; x < std::min(r.x + band, r.x + r.width); ++x) paint(x);
    for (std::int32_t x = std::max(r.x + r.width - band, r.x + band); x < r.x + r.width; ++x)
      paint(x);
  }
}

// The outline of each region's cells crossing row y, where the record has them: the same
// bands, inside the cells, along every side that borders a cell of no region or of another
// (the image's edge included), so that the outline follows the region's shape.
void cell_outline_row(const RegionRecord& record, std::int32_t width, std::int32_t y,
                      std::int32_t scale, std::uint8_t* row) {
  const VoteMap& map = record.map;
  const PixelArea& a = map.area;
  if (y < a.y || y >= a.y + a.height) return;
  const std::int32_t r = (y - a.y) / CELL_SIDE, oy = (y - a.y) % CELL_SIDE;
  const std::int32_t cols = map.columns, rows = map.rows;
  const auto label = [&](std::int32_t c, std::int32_t rr) -> std::uint16_t {
    if (c < 0 || rr < 0 || c >= cols || rr >= rows) return 0;
    return record.cells[static_cast<std::size_t>(rr * cols + c)];
  };
  const std::int32_t band = 2 * scale;
  for (std::int32_t c = 0; c < cols; ++c) {
    const std::uint16_t l = label(c, r);
    if (l == 0) continue;
    const bool left = label(c - 1, r) != l, right = label(c + 1, r) != l;
    const bool up = label(c, r - 1) != l, down = label(c, r + 1) != l;
    const bool up_left = label(c - 1, r - 1) != l, up_right = label(c + 1, r - 1) != l;
    const bool down_left = label(c - 1, r + 1) != l, down_right = label(c + 1, r + 1) != l;
    const std::int32_t x0 = a.x + c * CELL_SIDE;
    const std::int32_t x1 = std::min({x0 + CELL_SIDE, a.x + a.width, width});
    const std::int32_t last = CELL_SIDE - 1;
    for (std::int32_t x = x0; x < x1; ++x) {
      const std::int32_t ox = x - x0;
      std::int32_t d = CELL_SIDE;
      if (left) d = std::min(d, ox);
      if (right) d = std::min(d, last - ox);
      if (up) d = std::min(d, oy);
      if (down) d = std::min(d, last - oy);
      if (up_left) d = std::min(d, std::max(ox, oy));
      if (up_right) d = std::min(d, std::max(last - ox, oy));
      if (down_left) d = std::min(d, std::max(ox, last - oy));
      if (down_right) d = std::min(d, std::max(last - ox, last - oy));
      if (d < scale) {
        row[x] = OUTLINE_OUTER_ENTRY;
      } else if (d < band) {
        row[x] = OUTLINE_INNER_ENTRY;
      }
    }
  }
}

// Row y of the legend strip, `width` pixels from `row` on.
void legend_row(const std::string& text, std::int32_t s, std::int32_t width, std::int32_t y,
                std::uint8_t* row) {
  const std::int32_t text_y = y - LEGEND_MARGIN * s;
  for (std::int32_t x = 0; x < width; ++x) {
    const std::int32_t text_x = x - LEGEND_MARGIN * s;
    std::uint8_t entry = LEGEND_BACKGROUND_ENTRY;
    if (text_x >= 0 && text_y >= 0 && text_y < GLYPH_HEIGHT * s) {
      const auto index = static_cast<std::size_t>(text_x / (GLYPH_ADVANCE * s));
      const bool in_glyph = text_x % (GLYPH_ADVANCE * s) < GLYPH_WIDTH * s;
      if (index < text.size() && in_glyph && text[index] == MAIN_SWATCH) {
        entry = MAIN_SWATCH_ENTRY;
      } else if (index < text.size() && in_glyph && text[index] == OTHER_SWATCH) {
        entry = OTHER_SWATCH_ENTRY;
      } else if (text_ink(text, s, text_x, text_y)) {
        entry = LEGEND_TEXT_ENTRY;
      }
    }
    row[x] = entry;
  }
}

// libpng reports errors by a longjmp to the frame that armed it: each function below arms
// its own and holds only trivially destructible values.
void raise_error(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void ignore_warning(png_structp, png_const_charp) {}

bool begin_png(png_structp png, png_infop info, std::FILE* out, const MapLayout& layout) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(layout.width),
               static_cast<png_uint_32>(layout.height), 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, PALETTE.data(), PALETTE_SIZE);
  png_set_compression_level(png, PNG_COMPRESSION_LEVEL);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  return true;
}

bool write_row(png_structp png, const std::uint8_t* row) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_write_row(png, row);
  return true;
}

bool end_png(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_write_end(png, info);
  return true;
}

// Owns the libpng write structures; destroyed in a frame that no longjmp crosses.
struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngWriter() {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, raise_error, ignore_warning);
    if (png != nullptr) info = png_create_info_struct(png);
  }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  ~PngWriter() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

}  // namespace

std::string map_legend_text(const History& h, const RegionRecord& record, std::int32_t width,
                            std::int32_t scale) {
  // What the line must say: the main grid, the quality, the number of false alarms.
  std::string text;
  if (!h.grid.has_value()) {
    text = "too small or flat to tell";
  } else if (*h.grid) {
    text = "grid " + std::to_string(h.grid_x) + "," + std::to_string(h.grid_y);
    text += h.quality.quality ? "  q " + std::to_string(*h.quality.quality) : "  q ?";
  } else {
    text = "no grid";
  }
  if (h.log10_nfa) {
    char nfa[32];
    std::snprintf(nfa, sizeof nfa, "  log10 NFA %.1f", *h.log10_nfa);
    text += nfa;
  }
  // Then, in this order, what fits in the width: the regions, the area searched when not
  // the whole image, the colours.
  const std::size_t regions = record.regions.size();
  const VoteMap& m = record.map;
  std::string key = "  ";
  key += MAIN_SWATCH;
  key += " main grid  ";
  key += OTHER_SWATCH;
  key += " another";
  const std::string parts[] = {
      "  " + std::to_string(regions) + (regions == 1 ? " region" : " regions"),
      m.area == PixelArea{0, 0, m.width, m.height}
          ? std::string()
          : " in " + std::to_string(m.area.width) + "x" + std::to_string(m.area.height) + " at " +
                std::to_string(m.area.x) + "," + std::to_string(m.area.y),
      key};
  for (const std::string& part : parts) {
    if (text_width(text + part, scale) + 2 * LEGEND_MARGIN * scale > width) break;
    text += part;
  }
  return text;
}

std::int32_t map_scale(std::int32_t image_width) {
  return std::clamp(image_width / SCALE_STEP_WIDTH + 1, 1, MAX_SCALE);
}

MapLayout map_layout(std::int32_t image_width, std::int32_t image_height, const History& history,
                     const RegionRecord& regions, std::int32_t max_side) {
  MapLayout layout;
  for (const std::int32_t shrink : {1, 2}) {
    layout.shrink = shrink;
    layout.image_width = (image_width + shrink - 1) / shrink;
    layout.image_height = (image_height + shrink - 1) / shrink;
    layout.scale = map_scale(layout.image_width);
    layout.legend_height = (GLYPH_HEIGHT + 2 * LEGEND_MARGIN) * layout.scale;
    const std::string text = map_legend_text(history, regions, layout.image_width, layout.scale);
    layout.legend_width = text_width(text, layout.scale) + 2 * LEGEND_MARGIN * layout.scale;
    // Halved, the image is at most 32768 pixels a side, and the legend strip (at most 52
    // high, its line a few thousand pixels at most) goes below it within MAX_DIMENSION.
    if (layout.image_height + layout.legend_height <= max_side || shrink > 1) {
      layout.width = std::max(layout.image_width, layout.legend_width);
      layout.legend_width = layout.width;
      layout.legend_y = layout.image_height;
      layout.height = layout.image_height + layout.legend_height;
      break;
    }
    if (layout.image_width + layout.legend_width <= max_side) {
      layout.legend_x = layout.image_width;
      layout.width = layout.image_width + layout.legend_width;
      layout.height = std::max(layout.image_height, layout.legend_height);
      break;
    }
  }
  return layout;
}

Failure write_grid_map(const ImageView& image, const History& history, const RegionRecord& regions,
                       std::FILE* out, std::int32_t max_side) {
  const MapLayout layout = map_layout(image.width, image.height, history, regions, max_side);
  const std::string legend = map_legend_text(history, regions, layout.image_width, layout.scale);
  PngWriter writer;
  if (writer.png == nullptr || writer.info == nullptr) return Failure::MAP_NOT_WRITTEN;
  if (!begin_png(writer.png, writer.info, out, layout)) return Failure::MAP_NOT_WRITTEN;
  const std::int32_t shrink = layout.shrink;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(layout.width));
  // An image row at full size, of which a halved picture keeps every second pixel.
  std::vector<std::uint8_t> whole(shrink > 1 ? static_cast<std::size_t>(image.width) : 0);
  std::vector<std::uint8_t> tints;
  for (std::int32_t py = 0; py < layout.height; ++py) {
    std::fill(row.begin(), row.end(), LEGEND_BACKGROUND_ENTRY);
    if (py < layout.image_height) {
      // Every row of a cell when shrink is 1, every second when 2: y meets each multiple of 8.
      const std::int32_t y = py * shrink;
      if (y % CELL_SIDE == 0) cell_tints(regions.map, image.width, y, tints);
      std::uint8_t* drawn = shrink > 1 ? whole.data() : row.data();
      image_row(image, y, tints, drawn);
      // Outlines drawn thicker by the shrink keep their width in the picture.
      if (regions.cells.size() == regions.map.cells.size() && !regions.cells.empty()) {
        cell_outline_row(regions, image.width, y, layout.scale * shrink, drawn);
      } else {
        outline_row(regions.regions, image.width, y, layout.scale * shrink, drawn);
      }
      for (std::size_t x = 0; shrink > 1 && x < static_cast<std::size_t>(layout.image_width); ++x) {
        row[x] = whole[x * static_cast<std::size_t>(shrink)];
      }
    }
    const std::int32_t ly = py - layout.legend_y;
    if (ly >= 0 && ly < layout.legend_height) {
      legend_row(legend, layout.scale, layout.legend_width, ly,
                 row.data() + static_cast<std::size_t>(layout.legend_x));
    }
    if (!write_row(writer.png, row.data())) return Failure::MAP_NOT_WRITTEN;
  }
  if (!end_png(writer.png, writer.info)) return Failure::MAP_NOT_WRITTEN;
  return std::fflush(out) == 0 ? Failure::NONE : Failure::MAP_NOT_WRITTEN;
}

}  // namespace ombrel
