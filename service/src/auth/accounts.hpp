// The sign-in calls under /api/auth and the account's time zone.
#pragma once

#include "auth/context.hpp"
#include "http/router.hpp"

#include <memory>

namespace brenso::auth {

void register_account_routes(http::Router& router, const std::shared_ptr<Context>& ctx);

}  // namespace brenso::auth
