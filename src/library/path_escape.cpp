// Escaped text paths, the UTF-8 check of JSON paths, and their base64 form.
#include "library/path_escape.hpp"

#include <nlohmann/json.hpp>

namespace ombrel {

namespace {

// Turns a path's bytes into forms a record can hold. Escaping first scans the path and returns it
// unchanged unless something in it needs escaping; otherwise it rewrites the path byte by byte
// behind a marker. The UTF-8 check and base64 work on the raw bytes, and nothing is kept between
// calls.
constexpr char ESCAPE = '\\';
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE = 0x7F;

bool is_control(unsigned char c) {
  return c < FIRST_PRINTABLE || c == DELETE;
}

// A leading backslash counts because it is the mark of an escaped path; one further in does not
// trigger escaping by itself.
bool needs_escape(std::string_view path) {
  if (!path.empty() && path.front() == ESCAPE) return true;
  for (const char c : path) {
    if (is_control(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

constexpr std::string_view BASE64_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string escape_text_path(std::string_view path) {
  if (!needs_escape(path)) return std::string(path);
  // The extra backslash in front marks the whole path as escaped: a, tab, b becomes \a\tb.
  std::string out(1, ESCAPE);
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (is_control(c)) {
          out += ESCAPE;
          // Always three octal digits, so a digit that follows in the path cannot be read as part
          // of the escape: 0x7F gives \177.
          out += static_cast<char>('0' + (c >> 6));
          out += static_cast<char>('0' + ((c >> 3) & 7));
          out += static_cast<char>('0' + (c & 7));
        } else {
          out += ch;
        }
    }
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  // nlohmann's serialiser validates UTF-8 with a full decoder and throws on the first bad byte.
  try {
    (void)nlohmann::json(std::string(bytes))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    return true;
  } catch (const nlohmann::json::type_error&) {
    // Only the serialiser's type error means bad bytes; a failed allocation passes to the caller.
    return false;
  }
}

std::string base64(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes reserve 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16 |
                            std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8 |
                            std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    for (const int shift : {18, 12, 6, 0}) out += BASE64_ALPHABET[(v >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left gives two characters and two pads, so "M" becomes "TQ=="; two give three and
  // one.
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out += BASE64_ALPHABET[(v >> 18) & 63];
    out += BASE64_ALPHABET[(v >> 12) & 63];
    out += rest == 2 ? BASE64_ALPHABET[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace ombrel
