// Sign-in through an identity provider: /auth/google and /auth/microsoft and their callbacks.
#pragma once

#include "app/services.hpp"
#include "http/router.hpp"

namespace brenso::auth {

void register_oauth_routes(http::Router& router, Services& s);

}  // namespace brenso::auth
