#include "app/modules.hpp"
#include "auth/accounts.hpp"
#include "auth/invitations.hpp"
#include "auth/oauth.hpp"
#include "auth/profile.hpp"

namespace brenso::auth {

void register_routes(http::Router& router, Services& services) {
    register_account_routes(router, services);
    register_oauth_routes(router, services);
    register_profile_routes(router, services);
    register_invitation_routes(router, services);
}

}  // namespace brenso::auth
