// Paths written so that no name can split, forge or merge records: escaped in text records,
// and in JSON kept as valid UTF-8 with the exact bytes beside them when they are not.
#pragma once

#include <string>
#include <string_view>

namespace ombrel {

// The path as a text record writes it. A path holding a control character (bytes 0x01 to
// 0x1F and 0x7F; a NUL can only come from a damaged list), or starting with a backslash,
// gets a backslash in front, as sha256sum marks such names, and then C escapes as `ls -b`
// writes them: \\ for a backslash, \t, \n and \r, and \ with three octal digits for any
// other control character. Any other path is written as it is, byte for byte.
std::string escape_text_path(std::string_view path);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values beyond
// U+10FFFF), which a JSON string must be.
bool is_utf8(std::string_view bytes);

// Base64 with the standard alphabet and padding (RFC 4648), for a path that is not UTF-8.
std::string base64(std::string_view bytes);

}  // namespace ombrel
