#include "app/modules.hpp"
#include "auth/accounts.hpp"
#include "auth/context.hpp"
#include "auth/oauth.hpp"

#include <memory>

namespace brenso::auth {

void register_routes(http::Router& router, Services& services) {
    auto ctx = std::make_shared<Context>(services);
    register_account_routes(router, ctx);
    register_oauth_routes(router, ctx);
}

}  // namespace brenso::auth
