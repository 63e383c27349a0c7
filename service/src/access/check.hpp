// The access check every guarded route passes before its handler: the session names the
// caller, then the route's declaration says which organisation or project membership and which
// permission it needs, and where in the request the organisation and project ids are.
#pragma once

#include "app/services.hpp"
#include "http/router.hpp"

#include <string>

namespace brenso::access {

// The id a route's access source names in the request; empty when the request lacks it.
std::string source_value(const http::IdSource& source, const http::Request& request);

// Sets request.caller for signed-in callers; 401 without a live session, 404 for people outside
// the organisation or project, 403 for members without the permission.
http::AccessDecision check(Services& services, const http::Route& route, http::Request& request);

}  // namespace brenso::access
