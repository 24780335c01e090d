// The glyphs of the built-in font, drawn as text, and the code that reads the drawing into
// bit rows when the program is compiled.
#include "map/bitmap_font.hpp"

#include <cstddef>

namespace ombrel {
namespace {

// Groups of ten lines: the characters, each above the first column of its glyph, then the
// nine rows of their glyphs side by side (capitals and digits on the first seven, the
// tails of g, j, p, q and y on the last two), '#' for ink, one space between glyphs. '_' names
// the space character.
constexpr std::string_view FONT_ART[] = {
    "0     1     2     3     4     5     6     7     8     9",
    ".###. ..#.. .###. ##### ...#. ##### ..##. ##### .###. .###.",
    "#...# .##.. #...# ...#. ..##. #.... .#... ....# #...# #...#",
    "#..## ..#.. ....# ..#.. .#.#. ####. #.... ...#. #...# #...#",
    "#.#.# ..#.. ...#. ...#. #..#. ....# ####. ..#.. .###. .####",
    "##..# ..#.. ..#.. ....# ##### ....# #...# .#... #...# ....#",
    "#...# ..#.. .#... #...# ...#. #...# #...# .#... #...# ...#.",
    ".###. .###. ##### .###. ...#. .###. .###. .#... .###. .##..",
    "..... ..... ..... ..... ..... ..... ..... ..... ..... .....",
    "..... ..... ..... ..... ..... ..... ..... ..... ..... .....",
    "a     b     c     d     e     f     g     h     i     j",
    "..... #.... ..... ....# ..... ..##. ..... #.... ..#.. ...#.",
    "..... #.... ..... ....# ..... .#..# ..... #.... ..... .....",
    ".###. #.##. .###. .##.# .###. .#... .#### #.##. .##.. ..##.",
    "....# ##..# #.... #..## #...# ###.. #...# ##..# ..#.. ...#.",
    ".#### #...# #.... #...# ##### .#... #...# #...# ..#.. ...#.",
    "#...# #...# #...# #...# #.... .#... #...# #...# ..#.. ...#.",
    ".#### ####. .###. .#### .###. .#... .#### #...# .###. ...#.",
    "..... ..... ..... ..... ..... ..... ....# ..... ..... #..#.",
    "..... ..... ..... ..... ..... ..... .###. ..... ..... .##..",
    "k     l     m     n     o     p     q     r     s     t",
    "#.... .##.. ..... ..... ..... ..... ..... ..... ..... .#...",
    "#.... ..#.. ..... ..... ..... ..... ..... ..... ..... .#...",
    "#..#. ..#.. ##.#. #.##. .###. ####. .#### #.##. .#### ###..",
    "#.#.. ..#.. #.#.# ##..# #...# #...# #...# ##..# #.... .#...",
    "##... ..#.. #.#.# #...# #...# #...# #...# #.... .###. .#...",
    "#.#.. ..#.. #...# #...# #...# #...# #...# #.... ....# .#..#",
    "#..#. .###. #...# #...# .###. ####. .#### #.... ####. ..##.",
    "..... ..... ..... ..... ..... #.... ....# ..... ..... .....",
    "..... ..... ..... ..... ..... #.... ....# ..... ..... .....",
    "u     v     w     x     y     z     A     F     N     _",
    "..... ..... ..... ..... ..... ..... .###. ##### #...# .....",
    "..... ..... ..... ..... ..... ..... #...# #.... #...# .....",
    "#...# #...# #...# #...# #...# ##### #...# #.... ##..# .....",
    "#...# #...# #...# .#.#. #...# ...#. ##### ####. #.#.# .....",
    "#...# #...# #.#.# ..#.. #...# ..#.. #...# #.... #..## .....",
    "#..## .#.#. #.#.# .#.#. #...# .#... #...# #.... #...# .....",
    ".##.# ..#.. .#.#. #...# .#### ##### #...# #.... #...# .....",
    "..... ..... ..... ..... ....# ..... ..... ..... ..... .....",
    "..... ..... ..... ..... .###. ..... ..... ..... ..... .....",
    ".     ,     -     +     :     (     )     =     ?     /",
    "..... ..... ..... ..... ..... ...#. .#... ..... .###. .....",
    "..... ..... ..... ..#.. .##.. ..#.. ..#.. ..... #...# ....#",
    "..... ..... ..... ..#.. .##.. .#... ...#. ##### ....# ...#.",
    "..... ..... ##### ##### ..... .#... ...#. ..... ...#. ..#..",
    "..... .##.. ..... ..#.. .##.. .#... ...#. ##### ..#.. .#...",
    ".##.. ..#.. ..... ..#.. .##.. ..#.. ..#.. ..... ..... #....",
    ".##.. .#... ..... ..... ..... ...#. .#... ..... ..#.. .....",
    "..... ..... ..... ..... ..... ..... ..... ..... ..... .....",
    "..... ..... ..... ..... ..... ..... ..... ..... ..... .....",
    "<     >",
    "...#. .#...",
    "..#.. ..#..",
    ".#... ...#.",
    "#.... ....#",
    ".#... ...#.",
    "..#.. ..#..",
    "...#. .#...",
    "..... .....",
    "..... .....",
};

constexpr std::size_t ART_LINES = sizeof FONT_ART / sizeof FONT_ART[0];
// The header line and the nine glyph rows: ten lines, the step from one group to the next.
constexpr std::size_t GROUP_LINES = 1 + GLYPH_HEIGHT;
static_assert(ART_LINES % GROUP_LINES == 0, "every group has a header and a row per line");

constexpr std::size_t TABLE_SIZE = 128;  // ASCII

// Indexed by character code. `present` tells a blank glyph from one that was never drawn: the
// space has nine zero rows too, but must not come out as the hollow box.
struct FontTable {
  std::array<GlyphRows, TABLE_SIZE> rows{};
  std::array<bool, TABLE_SIZE> present{};
};

// Reads FONT_ART; a drawing with a misplaced or foreign character, a row of the wrong
// length or a character drawn twice stops the build (the throw cannot be constant-evaluated).
constexpr FontTable read_font() {
  FontTable table;
  for (std::size_t g = 0; g < ART_LINES; g += GROUP_LINES) {
    const std::string_view header = FONT_ART[g];
    // Names stand at columns 0, 6, 12 and so on, so the same column indexes the header and the
    // left edge of the glyph in the rows below.
    for (std::size_t column = 0; column < header.size(); column += GLYPH_ADVANCE) {
      const char name = header[column];
      // The header ends at its last name, without trailing spaces, hence the second bound.
      for (std::size_t k = 1; k < GLYPH_ADVANCE && column + k < header.size(); ++k) {
        if (header[column + k] != ' ') throw "a character name is not above its glyph";
      }
      const char c = name == '_' ? ' ' : name;
      // Plain char may be signed: without the step through unsigned char, a negative one would
      // turn into a huge index.
      const auto index = static_cast<std::size_t>(static_cast<unsigned char>(c));
      // The range test comes first, so that `present` is not read past its end.
      if (index >= TABLE_SIZE || table.present[index]) throw "a character drawn twice or not ASCII";
      table.present[index] = true;
      for (std::size_t r = 0; r < GLYPH_HEIGHT; ++r) {
        const std::string_view row = FONT_ART[g + 1 + r];
        // The width follows from the last name's column: a header of 55 characters gives (55 / 6 +
        // 1) * 6 - 1 = 59, ten glyphs of 5 and nine gaps. Checked before the pixels are read, so
        // row[column + x] stays inside the row.
        if (row.size() != (header.size() / GLYPH_ADVANCE + 1) * GLYPH_ADVANCE - 1) {
          throw "a glyph row does not match its header";
        }
        std::uint8_t bits = 0;
        for (std::size_t x = 0; x < GLYPH_WIDTH; ++x) {
          const char pixel = row[column + x];
          if (pixel != '#' && pixel != '.') throw "a glyph pixel is neither '#' nor '.'";
          // The leftmost pixel is shifted in first and ends as bit 4: ".###." becomes 01110, or
          // 0x0E.
          bits = static_cast<std::uint8_t>(bits << 1 | (pixel == '#' ? 1 : 0));
        }
        table.rows[index][r] = bits;
      }
    }
  }
  return table;
}

// Being constexpr, this forces read_font to run in the compiler: a throw it reaches is a build
// error, and nothing is parsed at run time.
constexpr FontTable FONT = read_font();

// A hollow box for characters the font does not draw.
constexpr GlyphRows MISSING = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F, 0, 0};

}  // namespace

// Codes from 128 on fail the first test before `present` is indexed. The reference is to a table
// that lasts as long as the program, so callers may keep it.
const GlyphRows& glyph(char c) {
  const auto index = static_cast<std::size_t>(static_cast<unsigned char>(c));
  return index < TABLE_SIZE && FONT.present[index] ? FONT.rows[index] : MISSING;
}

// Counts bytes, as text_ink does: a character of two UTF-8 bytes takes two places. The space after
// the last glyph is left out, so two characters at scale 2 are (2 * 6 - 1) * 2 = 22 pixels wide.
// Empty text returns early, since the formula would give -scale.
int text_width(std::string_view text, int scale) {
  if (text.empty()) return 0;
  return (static_cast<int>(text.size()) * GLYPH_ADVANCE - 1) * scale;
}

// Works backwards from a picture pixel to the font pixel that covers it, so a caller can fill its
// rows in any order without drawing the text first.
bool text_ink(std::string_view text, int scale, int x, int y) {
  // Division rounds towards zero, so x = -1 at scale 2 would pass for column 0; a scale of 0 would
  // divide by zero.
  if (x < 0 || y < 0 || scale < 1) return false;
  const int fx = x / scale, fy = y / scale;
  // At scale 2, x = 15 is font column 7: character 1, column 1 of its glyph.
  const auto index = static_cast<std::size_t>(fx / GLYPH_ADVANCE);
  const int column = fx % GLYPH_ADVANCE;
  // Column 5 is the gap between glyphs and has no bit in the row. The tests on fy and index also
  // keep the two lookups below in range.
  if (fy >= GLYPH_HEIGHT || index >= text.size() || column >= GLYPH_WIDTH) return false;
  const std::uint8_t bits = glyph(text[index])[static_cast<std::size_t>(fy)];
  // Column 0 is the highest of the five bits, so it shifts by 4 and column 4 by 0. With the row
  // 0x0E, column 1 gives (0x0E >> 3) & 1 = 1, ink.
  return ((bits >> (GLYPH_WIDTH - 1 - column)) & 1) != 0;
}

}  // namespace ombrel
