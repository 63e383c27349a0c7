// The program's version, in a file of its own: the test build of a newer release links this file
// compiled with BRENSO_HOST_BUILD_VERSION set, and shares every other object with the program.
#include "core/config.hpp"

#include "host_build_config.hpp"

#ifndef BRENSO_HOST_BUILD_VERSION
#define BRENSO_HOST_BUILD_VERSION BRENSO_HOST_VERSION
#endif

namespace brenso::host {

std::string_view version() { return BRENSO_HOST_BUILD_VERSION; }

}  // namespace brenso::host
