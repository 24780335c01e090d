// The words of the records, one enumeration per concept, each with its one name: the names
// that ombrel-scan's records, the Python module and the library's own records all use.
#pragma once

#include <cstdint>

#include "ombrel/verdict.hpp"

namespace ombrel {

// The file formats the readers tell apart by their first bytes.
enum class ImageFormat { NONE, PPM, PNG, JPEG };

// A chroma subsampling: as a JPEG file's headers state it (any value but UNKNOWN), or as a
// colour image's pixels show it (4:4:4, 4:2:2, 4:2:0, 4:4:0, or UNKNOWN when they cannot
// tell). 4:2:2 halves the chroma across, 4:2:0 both ways, 4:4:0 down, 4:1:1 quarters it
// across; GREY is a file of one component, OTHER any other sampling.
enum class Subsampling : std::uint8_t { UNKNOWN, S444, S422, S420, S440, S411, GREY, OTHER };
using HistorySubsampling = Subsampling;  // the name of earlier versions

// The test of the compression-history analysis that found the block grid.
enum class HistoryTest : std::uint8_t { NONE, ZEROS, INTEGERS };

// "ppm", "png", "jpeg" ("" for NONE).
const char* name_of(ImageFormat format) noexcept;
// "YES", "Maybe", "NO".
const char* name_of(Verdict verdict) noexcept;
// "none", "horizontal", "vertical", "both".
const char* name_of(Smoothing smoothing) noexcept;
// "4:4:4", "4:2:2", "4:2:0", "4:4:0", "4:1:1", "grey", "other" ("" for UNKNOWN).
const char* name_of(Subsampling subsampling) noexcept;
// "zeros", "integers" ("" for NONE).
const char* name_of(HistoryTest test) noexcept;

}  // namespace ombrel
