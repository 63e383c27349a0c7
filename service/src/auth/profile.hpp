// The person's own profile: first-run onboarding (name, job, phone, picture) and the avatar.
#pragma once

#include "app/services.hpp"
#include "http/router.hpp"

namespace brenso::auth {

void register_profile_routes(http::Router& router, Services& s);

}  // namespace brenso::auth
