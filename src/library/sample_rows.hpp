// Samples of any layout (any strides, 8- or 16-bit, RGB or grey) as the 8-bit RGB the analysis
// reads: whole, or a band at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "base/types.hpp"
#include "library/rows.hpp"
#include "ombrel/failure.hpp"
#include "ombrel/image_view.hpp"

namespace ombrel {

// BAD_VIEW for samples no image can have, TOO_LARGE for a side above MAX_DIMENSION, else NONE.
Failure check_samples(const SampleView& samples);

// True when the analysis can read the samples' own memory: 8-bit RGB whose three samples of a
// pixel are adjacent, pixels adjacent along a row, and rows one after another at a stride of at
// least a row's bytes.
bool reads_in_place(const SampleView& samples);

// The samples as the analysis's 8-bit RGB view: their own memory when they read in place, else
// a copy made row by row into `scratch`, with grey samples repeated into R, G and B and 16-bit
// samples scaled as the PNG decoder scales them. The view is valid while the samples and the
// scratch are. The samples must pass check_samples. Throws std::bad_alloc when the scratch
// cannot grow.
ImageView rgb_view(const SampleView& samples, std::vector<std::uint8_t>& scratch);

// The samples' rows for an analysis a band at a time: their own memory when they read in
// place, else made band by band as rgb_view converts them, so that no copy of the whole image
// is made (a broadcast array of a few bytes may stand for a 12.9 GB image). The source refers
// to `samples`, which must outlive it.
RowSource sample_rows(const SampleView& samples);

}  // namespace ombrel
