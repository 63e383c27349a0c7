#include "app/modules.hpp"

#include "org/organisations.hpp"

namespace brenso {

void register_all_routes(http::Router& router, Services& services) {
    health::register_routes(router, services);
    auth::register_routes(router, services);
    org::register_routes(router, services);
}

}  // namespace brenso
