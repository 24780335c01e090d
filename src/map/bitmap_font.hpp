// A small built-in bitmap font for the legends of pictures: glyphs 5 pixels wide, 7 high
// with 2 more for tails, so that a picture needs no font file to be found on the machine
// that makes it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ombrel {

inline constexpr int GLYPH_WIDTH = 5;
inline constexpr int GLYPH_HEIGHT = 9;
inline constexpr int GLYPH_ADVANCE = GLYPH_WIDTH + 1;  // a column of space between glyphs

// Row r of a glyph has bit (GLYPH_WIDTH - 1 - x) set where column x is ink.
using GlyphRows = std::array<std::uint8_t, GLYPH_HEIGHT>;

// The glyph of a character: digits, lower-case letters, the upper-case letters the legends
// use, space and common punctuation; a hollow box for any other character.
const GlyphRows& glyph(char c);

// The width in pixels of `text` at `scale` (each font pixel a scale x scale square).
int text_width(std::string_view text, int scale);

// Whether pixel (x, y) of `text` drawn at `scale` from (0, 0) is ink; y < GLYPH_HEIGHT *
// scale.
bool text_ink(std::string_view text, int scale, int x, int y);

}  // namespace ombrel
