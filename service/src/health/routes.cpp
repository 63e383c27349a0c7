#include "app/handler.hpp"
#include "app/modules.hpp"
#include "core/log.hpp"
#include "core/version.hpp"
#include "http/fields.hpp"

namespace brenso::health {

namespace {

// The answer says the service works only when its database answers too.
http::Response health(Services& s, http::Request&) {
    try {
        auto lease = s.db.acquire();
        lease->query("SELECT 1");
    } catch (const std::exception& e) {
        log::error(std::string("health check: database unavailable: ") + e.what());
        return http::Response::error(503, "Database unavailable");
    }
    return http::ok({{"version", kVersion}});
}

}  // namespace

void register_routes(http::Router& router, Services& services) {
    router.add({http::Method::get, "/api/health", http::Access::public_(), bind(services, health)});
}

}  // namespace brenso::health
