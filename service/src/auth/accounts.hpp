// The sign-in calls under /api/auth and the account's time zone.
#pragma once

#include "app/services.hpp"
#include "http/router.hpp"

namespace brenso::auth {

void register_account_routes(http::Router& router, Services& s);

}  // namespace brenso::auth
