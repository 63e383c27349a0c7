// The documents module's route groups; documents::register_routes (app/modules.hpp) adds them all.
#pragma once

#include "app/services.hpp"
#include "http/router.hpp"

namespace brenso::documents {

// The register, the revisions and their option lists (routes.cpp).
void register_register_routes(http::Router& router, Services& services);
// Types, statuses, disciplines, activation, default sets and the tools pages (config_routes.cpp).
void register_config_routes(http::Router& router, Services& services);

}  // namespace brenso::documents
