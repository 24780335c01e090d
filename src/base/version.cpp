// The project's version, which the build passes in from its one definition.
#include "ombrel/version.hpp"

namespace ombrel {

const char* version() noexcept {
  return OMBREL_VERSION;
}

}  // namespace ombrel
