// Sign-in through an identity provider: /auth/google and /auth/microsoft and their callbacks.
#pragma once

#include "auth/context.hpp"
#include "http/router.hpp"

#include <memory>

namespace brenso::auth {

void register_oauth_routes(http::Router& router, const std::shared_ptr<Context>& ctx);

}  // namespace brenso::auth
