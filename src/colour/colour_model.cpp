// The round-trip colour model that runs use: the table generated at build time, or (in the
// straightforward build) the map computed over all 2^24 colours when a process first needs it.
#include "base/build_forms.hpp"
#include "colour/round_trip_map.hpp"

namespace ombrel {

const ColourModel& colour_model() {
  if constexpr (STRAIGHTFORWARD_FORMS) {
    // Built once per process (a detector run is one process) and then shared read-only;
    // the initialisation of a function-local static is thread-safe.
    static const std::unique_ptr<const ColourModel> built = build_colour_model();
    return *built;
  }
  return BUILT_IN_COLOUR_MODEL;
}

}  // namespace ombrel
