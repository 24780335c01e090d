// PGM, PPM and PAM headers read by the Netpbm format's own rules, and their samples brought to
// 8-bit RGB.
#include "input/pnm_input.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "base/failure_line.hpp"
#include "input/exact_size.hpp"
#include "input/header_scan.hpp"
#include "input/png_input.hpp"

namespace ombrel {

namespace {

// Where a parsed number stops growing: far beyond every limit, far from 64-bit overflow.
constexpr std::uint64_t SATURATED = std::uint64_t{1} << 40;
// Samples of a maxval above this take two bytes, most significant first.
constexpr std::uint32_t ONE_BYTE_MAXVAL = 255;
constexpr std::uint32_t MAX_MAXVAL = 65535;
constexpr std::uint32_t RGB_CHANNELS = 3;

constexpr std::string_view BAD_SAMPLE = "a sample is above maxval.";
constexpr std::string_view UNSUPPORTED_TUPLE_REASON =
    "a PAM tuple type other than GRAYSCALE, RGB, BLACKANDWHITE or their _ALPHA forms";

enum class HeaderStatus { OK, BAD, TOO_LARGE, UNSUPPORTED_TUPLE };

struct PnmHeader {
  PnmKind kind = PnmKind::NONE;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t depth = 0;   // samples per pixel in the file
  std::uint32_t colour = 0;  // of them, the colour samples (1 grey, 3 RGB); the rest is alpha
  std::uint32_t maxval = 0;
  std::size_t pixel_offset = 0;
};

constexpr bool is_digit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}

// The format's whitespace: blank, \t, \n, \v, \f, \r.
constexpr bool is_space(std::uint8_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads a run of digits at `at`; false when there is none.
bool read_number(std::span<const std::uint8_t> b, std::size_t& at, std::uint64_t& value) {
  const std::size_t start = at;
  value = 0;
  for (; at < b.size() && is_digit(b[at]); ++at) {
    value = std::min(value * 10 + (b[at] - '0'), SATURATED);
  }
  return at > start;
}

// Whitespace and comments (from '#' to the end of the line) between two header tokens; at
// least one whitespace byte or comment must separate them.
bool skip_separator(std::span<const std::uint8_t> b, std::size_t& at) {
  const std::size_t start = at;
  while (at < b.size()) {
    if (is_space(b[at])) {
      ++at;
    } else if (b[at] == '#') {
      while (at < b.size() && b[at] != '\n' && b[at] != '\r') ++at;
    } else {
      break;
    }
  }
  return at > start;
}

HeaderStatus check_numbers(PnmHeader& h) {
  if (h.width > MAX_DIMENSION || h.height > MAX_DIMENSION) return HeaderStatus::TOO_LARGE;
  if (h.maxval == 0 || h.maxval > MAX_MAXVAL) return HeaderStatus::BAD;
  return HeaderStatus::OK;
}

// P5 and P6: magic, width, height, maxval separated by whitespace and comments, then exactly one
// whitespace byte before the samples.
HeaderStatus read_pgm_ppm_header(std::span<const std::uint8_t> b, PnmHeader& h) {
  std::size_t at = 2;
  std::uint64_t maxval = 0;
  if (!skip_separator(b, at) || !read_number(b, at, h.width) || !skip_separator(b, at) ||
      !read_number(b, at, h.height) || !skip_separator(b, at) || !read_number(b, at, maxval) ||
      at >= b.size() || !is_space(b[at])) {
    return HeaderStatus::BAD;
  }
  h.pixel_offset = at + 1;
  h.depth = h.colour = h.kind == PnmKind::PGM ? 1 : RGB_CHANNELS;
  h.maxval = static_cast<std::uint32_t>(std::min<std::uint64_t>(maxval, MAX_MAXVAL + 1));
  return check_numbers(h);
}

bool is_word(std::span<const std::uint8_t> b, std::size_t at, std::size_t end,
             std::string_view word) {
  return end - at == word.size() && std::memcmp(b.data() + at, word.data(), word.size()) == 0;
}

// The tuple types whose samples give grey or RGB: the colour samples, and the depth they need.
struct TupleType {
  std::string_view name;
  std::uint32_t colour;
  std::uint32_t depth;
};
constexpr TupleType TUPLE_TYPES[] = {{"GRAYSCALE", 1, 1},     {"GRAYSCALE_ALPHA", 1, 2},
                                     {"RGB", 3, 3},           {"RGB_ALPHA", 3, 4},
                                     {"BLACKANDWHITE", 1, 1}, {"BLACKANDWHITE_ALPHA", 1, 2}};

// P7: lines of a keyword and its value (WIDTH, HEIGHT, DEPTH, MAXVAL, TUPLTYPE), comment and
// blank lines among them, up to the line ENDHDR. Each of the four numbers once; without a
// TUPLTYPE, a depth of 1 is grey and of 3 RGB.
HeaderStatus read_pam_header(std::span<const std::uint8_t> b, PnmHeader& h) {
  std::size_t at = 2;
  if (at >= b.size() || b[at] != '\n') return HeaderStatus::BAD;
  ++at;
  std::uint64_t width = 0, height = 0, depth = 0, maxval = 0;
  bool seen[4] = {};
  std::uint64_t* values[4] = {&width, &height, &depth, &maxval};
  constexpr std::string_view KEYS[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
  const TupleType* tuple = nullptr;
  bool unknown_tuple = false;
  for (;;) {
    if (at >= b.size()) return HeaderStatus::BAD;
    std::size_t line_end = at;
    while (line_end < b.size() && b[line_end] != '\n') ++line_end;
    if (line_end == b.size()) return HeaderStatus::BAD;
    std::size_t i = at;
    while (i < line_end && is_space(b[i])) ++i;
    std::size_t key_end = i;
    while (key_end < line_end && !is_space(b[key_end])) ++key_end;
    const std::size_t key = i;
    at = line_end + 1;
    if (key == key_end || b[key] == '#') continue;
    if (is_word(b, key, key_end, "ENDHDR")) break;
    std::size_t value = key_end;
    while (value < line_end && is_space(b[value])) ++value;
    std::size_t value_end = line_end;
    while (value_end > value && is_space(b[value_end - 1])) --value_end;
    if (is_word(b, key, key_end, "TUPLTYPE")) {
      tuple = nullptr;
      for (const TupleType& t : TUPLE_TYPES) {
        if (is_word(b, value, value_end, t.name)) tuple = &t;
      }
      unknown_tuple = tuple == nullptr;
      continue;
    }
    bool known = false;
    for (std::size_t k = 0; k < 4; ++k) {
      if (!is_word(b, key, key_end, KEYS[k])) continue;
      std::size_t digits = value;
      if (seen[k] || !read_number(b, digits, *values[k]) || digits != value_end) {
        return HeaderStatus::BAD;
      }
      seen[k] = known = true;
    }
    if (!known) return HeaderStatus::BAD;
  }
  if (!seen[0] || !seen[1] || !seen[2] || !seen[3]) return HeaderStatus::BAD;
  h.width = width;
  h.height = height;
  h.maxval = static_cast<std::uint32_t>(std::min<std::uint64_t>(maxval, MAX_MAXVAL + 1));
  h.pixel_offset = at;
  const HeaderStatus numbers = check_numbers(h);
  if (numbers != HeaderStatus::OK) return numbers;
  if (unknown_tuple) return HeaderStatus::UNSUPPORTED_TUPLE;
  if (tuple == nullptr) {
    if (depth != 1 && depth != RGB_CHANNELS) return HeaderStatus::UNSUPPORTED_TUPLE;
    h.depth = h.colour = static_cast<std::uint32_t>(depth);
  } else {
    if (depth != tuple->depth) return HeaderStatus::BAD;
    h.depth = tuple->depth;
    h.colour = tuple->colour;
  }
  return HeaderStatus::OK;
}

HeaderStatus read_header(std::span<const std::uint8_t> file, PnmHeader& h) {
  h.kind = pnm_kind(file);
  switch (h.kind) {
    case PnmKind::PGM:
    case PnmKind::PPM:
      return read_pgm_ppm_header(file, h);
    case PnmKind::PAM:
      return read_pam_header(file, h);
    case PnmKind::NONE:
      break;
  }
  return HeaderStatus::BAD;
}

std::uint64_t sample_bytes(const PnmHeader& h) {
  return h.maxval > ONE_BYTE_MAXVAL ? 2 : 1;
}

// Sides of at most 65535, 4 samples of 2 bytes: far below 2^64.
bool holds_pixels(std::span<const std::uint8_t> file, const PnmHeader& h) {
  return file.size() - h.pixel_offset >= h.width * h.height * h.depth * sample_bytes(h);
}

std::size_t rgb_bytes(const PnmHeader& h) {
  return static_cast<std::size_t>(RGB_CHANNELS * h.width * h.height);
}

// Only a maxval other than 255 and 65535 scales through a table.
bool needs_table(const PnmHeader& h) {
  return h.maxval != ONE_BYTE_MAXVAL && h.maxval != MAX_MAXVAL;
}

std::size_t scale_bytes(const PnmHeader& h) {
  return needs_table(h) ? std::size_t{h.maxval} + 1 : 0;
}

// v * 255 / maxval to the nearest integer, halves rounded up, for v from 0 to maxval: the
// numerator 510 v + maxval over 2 maxval, the quotient followed as the numerator grows.
void fill_scale(std::vector<std::uint8_t>& scale, std::uint32_t maxval) {
  const std::uint64_t denominator = 2 * std::uint64_t{maxval};
  std::uint64_t numerator = maxval;
  std::uint64_t next = denominator;  // the numerator at which the quotient grows by one
  std::uint32_t quotient = 0;
  for (std::uint32_t v = 0; v <= maxval; ++v, numerator += 2 * 255) {
    while (numerator >= next) {
      ++quotient;
      next += denominator;
    }
    scale[v] = static_cast<std::uint8_t>(quotient);
  }
}

// How samples become 8-bit levels: as they are (maxval 255), by the 16-bit PNG's scaling
// (maxval 65535; no sample can exceed either), or by the table, checked against maxval.
enum class Levels { AS_THEY_ARE, SIXTEEN_BIT, TABLE };

template <std::size_t BYTES, std::uint32_t DEPTH, std::uint32_t COLOUR, Levels LEVELS>
bool convert_samples(const std::uint8_t* in, std::size_t pixels, std::uint32_t maxval,
                     const std::uint8_t* scale, std::uint8_t* out) {
  for (std::size_t p = 0; p < pixels; ++p, in += BYTES * DEPTH, out += RGB_CHANNELS) {
    std::uint8_t level[COLOUR];
    for (std::uint32_t k = 0; k < COLOUR; ++k) {
      std::uint32_t v = in[BYTES * k];
      if constexpr (BYTES == 2) v = v << 8 | in[BYTES * k + 1];
      if constexpr (LEVELS == Levels::AS_THEY_ARE) {
        level[k] = static_cast<std::uint8_t>(v);
      } else if constexpr (LEVELS == Levels::SIXTEEN_BIT) {
        level[k] = scale_16_to_8(static_cast<std::uint16_t>(v));
      } else {
        if (v > maxval) return false;
        level[k] = scale[v];
      }
    }
    // Alpha, after the colour samples, is neither used nor checked.
    if constexpr (COLOUR == 1) {
      out[0] = out[1] = out[2] = level[0];
    } else {
      out[0] = level[0];
      out[1] = level[1];
      out[2] = level[2];
    }
  }
  return true;
}

template <std::size_t BYTES, Levels LEVELS>
bool convert_depth(const std::uint8_t* in, const PnmHeader& h, const std::uint8_t* scale,
                   std::uint8_t* out) {
  const auto pixels = static_cast<std::size_t>(h.width * h.height);
  switch (h.depth) {
    case 1:
      return convert_samples<BYTES, 1, 1, LEVELS>(in, pixels, h.maxval, scale, out);
    case 2:
      return convert_samples<BYTES, 2, 1, LEVELS>(in, pixels, h.maxval, scale, out);
    case 3:
      return convert_samples<BYTES, 3, 3, LEVELS>(in, pixels, h.maxval, scale, out);
    default:
      return convert_samples<BYTES, 4, 3, LEVELS>(in, pixels, h.maxval, scale, out);
  }
}

// The samples into RGB rows; false at the first sample above maxval.
bool convert(const std::uint8_t* in, const PnmHeader& h, const std::uint8_t* scale,
             std::uint8_t* out) {
  if (h.maxval == ONE_BYTE_MAXVAL) return convert_depth<1, Levels::AS_THEY_ARE>(in, h, scale, out);
  if (h.maxval == MAX_MAXVAL) return convert_depth<2, Levels::SIXTEEN_BIT>(in, h, scale, out);
  if (h.maxval > ONE_BYTE_MAXVAL) return convert_depth<2, Levels::TABLE>(in, h, scale, out);
  return convert_depth<1, Levels::TABLE>(in, h, scale, out);
}

FailedWith header_error(HeaderStatus status) {
  switch (status) {
    case HeaderStatus::TOO_LARGE:
      return failed_with(Failure::TOO_LARGE);
    case HeaderStatus::UNSUPPORTED_TUPLE:
      return {Failure::UNSUPPORTED_FORMAT, unsupported_line(UNSUPPORTED_TUPLE_REASON)};
    case HeaderStatus::BAD:
    case HeaderStatus::OK:
      break;
  }
  return failed_with(Failure::BAD_HEADER);
}

}  // namespace

PnmKind pnm_kind(std::span<const std::uint8_t> file) {
  if (file.size() < 2 || file[0] != 'P') return PnmKind::NONE;
  switch (file[1]) {
    case '5':
      return PnmKind::PGM;
    case '6':
      return PnmKind::PPM;
    case '7':
      return PnmKind::PAM;
    default:
      return PnmKind::NONE;
  }
}

bool is_wide_ppm(std::span<const std::uint8_t> start) {
  if (pnm_kind(start) != PnmKind::PPM) return false;
  PnmHeader h;
  h.kind = PnmKind::PPM;
  // Within the detector's header window, so that the first bytes a scan reads decide as the
  // whole file would.
  const HeaderStatus status =
      read_pgm_ppm_header(start.first(std::min(start.size(), HEADER_WINDOW)), h);
  return status != HeaderStatus::BAD && h.maxval != ONE_BYTE_MAXVAL;
}

bool is_pnm_decoder_input(std::span<const std::uint8_t> file) {
  const PnmKind kind = pnm_kind(file);
  return kind == PnmKind::PGM || kind == PnmKind::PAM || is_wide_ppm(file);
}

DecodeNeed pnm_decode_need(std::span<const std::uint8_t> file) {
  PnmHeader h;
  if (read_header(file, h) != HeaderStatus::OK || !holds_pixels(file, h)) return {};
  return {rgb_bytes(h) + scale_bytes(h), static_cast<std::uint32_t>(h.width),
          static_cast<std::uint32_t>(h.height)};
}

PnmResult decode_pnm(std::span<const std::uint8_t> file, PnmScratch& scratch) {
  PnmResult result;
  PnmHeader h;
  const HeaderStatus status = read_header(file, h);
  if (status != HeaderStatus::OK) {
    fail(result, header_error(status));
    return result;
  }
  if (!holds_pixels(file, h)) {
    fail(result, failed_with(Failure::TRUNCATED));
    return result;
  }
  try {
    resize_exactly(scratch.pixels, rgb_bytes(h));
    resize_exactly(scratch.scale, scale_bytes(h));
  } catch (const std::bad_alloc&) {
    fail(result, failed_with(Failure::NO_MEMORY));
    return result;
  }
  if (needs_table(h)) fill_scale(scratch.scale, h.maxval);
  const bool samples_fit =
      convert(file.data() + h.pixel_offset, h, scratch.scale.data(), scratch.pixels.data());
  if (!samples_fit) {
    fail(result, failed_with(Failure::PNM_DECODE_FAILED, BAD_SAMPLE));
    return result;
  }
  const auto width = static_cast<std::int32_t>(h.width);
  result.rgb = ImageView{scratch.pixels.data(), width, static_cast<std::int32_t>(h.height),
                         RGB_CHANNELS * static_cast<std::size_t>(width)};
  result.kind = h.kind;
  return result;
}

}  // namespace ombrel
