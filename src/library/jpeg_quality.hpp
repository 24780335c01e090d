// The IJG quality of a JPEG file, read exactly from the quantization tables it carries.
#pragma once

#include <optional>

#include "history/ijg_quality.hpp"
#include "input/jpeg_input.hpp"

namespace ombrel {

// The table the IJG encoder writes at `quality` (1..100) when it is not held to baseline, as
// its tools are by default: steps above 255 are kept, up to 32767. Equal to ijg_table from
// quality 24 on.
QuantSteps extended_ijg_table(int quality, bool chroma);

// The lowest quality Q whose IJG tables are the file's: the luma table equal to Q's
// luminance table (baseline or extended), and for a colour file both chroma tables equal to
// Q's chrominance table, or both to its luminance table (every component on one table, as
// cjpeg -rgb writes). Empty when no Q makes them, as for a camera's or another encoder's
// tables, or a file whose two chroma components use different steps.
std::optional<int> file_ijg_quality(const JpegCoding& coding);

}  // namespace ombrel
