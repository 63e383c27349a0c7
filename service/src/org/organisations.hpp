// Route tables of the organisations module.
#pragma once

#include "app/services.hpp"
#include "http/router.hpp"

namespace brenso::org {

void register_organisation_routes(http::Router& router, Services& services);
void register_project_routes(http::Router& router, Services& services);
void register_layout_routes(http::Router& router, Services& services);
void register_image_routes(http::Router& router, Services& services);
void register_help_routes(http::Router& router, Services& services);

// Adds the five route tables of the module to one router, in the order written here, handing the
// same services to each. A new table needs both a declaration above and a call here, or this
// function will not add its routes.
inline void register_routes(http::Router& router, Services& services) {
    register_organisation_routes(router, services);
    register_project_routes(router, services);
    register_layout_routes(router, services);
    register_image_routes(router, services);
    register_help_routes(router, services);
}

}  // namespace brenso::org
