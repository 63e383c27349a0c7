#include "app/modules.hpp"
#include "auth/account_settings.hpp"
#include "auth/accounts.hpp"
#include "auth/invitations.hpp"
#include "auth/oauth.hpp"
#include "auth/profile.hpp"

namespace brenso::auth {

void register_routes(http::Router& router, Services& services) {
    // One guard for every call that hashes a password: the hashing limit holds across them.
    auto guard = std::make_shared<Guard>(services.config);
    register_account_routes(router, services, guard);
    register_oauth_routes(router, services);
    register_profile_routes(router, services);
    register_invitation_routes(router, services, guard);
    register_account_settings_routes(router, services, guard);
}

}  // namespace brenso::auth
