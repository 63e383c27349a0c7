/*
 * Fills one router with the routes of the whole service by calling the modules' registration
 * functions in turn. Some modules, such as claims and mail, split their routes over several calls.
 */
#include "app/modules.hpp"

namespace brenso {

// A new module needs a declaration in app/modules.hpp and a call here, or its routes stay out of
// the table. Handlers made with bind() keep a reference to services, so it must outlive the
// router.
void register_all_routes(http::Router& router, Services& services) {
    health::register_routes(router, services);
    auth::register_routes(router, services);
    organisations::register_routes(router, services);
    projects::register_routes(router, services);
    shell::register_routes(router, services);
    help::register_routes(router, services);
    directory::register_routes(router, services);
    access::register_routes(router, services);
    groups::register_routes(router, services);
    files::register_routes(router, services);
    documents::register_routes(router, services);
    documents::register_output_routes(router, services);
    favorites::register_routes(router, services);
    search::register_routes(router, services);
    updates::register_routes(router, services);
    contracts::register_routes(router, services);
    claims::register_routes(router, services);
    claims::register_export_routes(router, services);
    mail::register_transmittal_routes(router, services);
    mail::register_config_routes(router, services);
    mail::register_item_routes(router, services);
    mail::register_file_routes(router, services);
    mail::register_compose_routes(router, services);
}

}  // namespace brenso
