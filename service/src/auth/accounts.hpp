// The sign-in calls under /api/auth and the account's time zone.
#pragma once

#include "app/services.hpp"
#include "auth/guard.hpp"
#include "http/router.hpp"

#include <memory>

namespace brenso::auth {

void register_account_routes(http::Router& router, Services& s, std::shared_ptr<Guard> guard);

}  // namespace brenso::auth
