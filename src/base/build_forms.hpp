// Whether this build runs the straightforward forms of its costly steps: the baseline that the
// benchmark sets the fast forms against (CMake option OMBREL_STRAIGHTFORWARD).
#pragma once

namespace ombrel {

// Straightforward: the round-trip map built in every process, the census walking all 2^24
// counters, and the whole YCbCr image held beside the RGB one. Fast: the map compiled in, the census grouped by colour index, and the YCbCr
// image converted row by row into two rows that feed the profiles directly.
#if defined(OMBREL_STRAIGHTFORWARD) && OMBREL_STRAIGHTFORWARD
inline constexpr bool STRAIGHTFORWARD_FORMS = true;
#else
inline constexpr bool STRAIGHTFORWARD_FORMS = false;
#endif

}  // namespace ombrel
