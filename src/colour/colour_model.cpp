// The round-trip colour model that runs use: the table generated at build time.
#include "colour/round_trip_map.hpp"

namespace ombrel {

const ColourModel& colour_model() {
  return BUILT_IN_COLOUR_MODEL;
}

}  // namespace ombrel
