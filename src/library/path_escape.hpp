// Paths written so that no name can split, forge or merge records: escaped in text records,
// and in JSON kept as valid UTF-8 with the exact bytes beside them when they are not.
#pragma once

#include <string>
#include <string_view>

#include "ombrel/record_forms.hpp"

namespace ombrel {

// escape_text_path, the path as a text record writes it, is public: ombrel/record_forms.hpp.

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values beyond
// U+10FFFF), which a JSON string must be.
bool is_utf8(std::string_view bytes);

// Base64 with the standard alphabet and padding (RFC 4648), for a path that is not UTF-8.
std::string base64(std::string_view bytes);

}  // namespace ombrel
