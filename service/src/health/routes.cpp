#include "app/modules.hpp"
#include "core/log.hpp"
#include "core/version.hpp"

#include <boost/json.hpp>

namespace brenso::health {

void register_routes(http::Router& router, Services& services) {
    router.add({http::Method::get, "/api/health", http::Access::public_(), [&services](http::Request&) {
                    // The answer says the service works only when its database answers too.
                    try {
                        auto lease = services.db.acquire();
                        lease->query("SELECT 1");
                    } catch (const std::exception& e) {
                        log::error(std::string("health check: database unavailable: ") + e.what());
                        return http::Response::error(503, "Database unavailable");
                    }
                    return http::Response::json(200, boost::json::object{{"success", true}, {"version", kVersion}});
                }});
}

}  // namespace brenso::health
