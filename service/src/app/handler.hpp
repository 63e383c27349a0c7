// The one way a route names its handler: a plain function of the services and the request,
// optionally with one more bound value (such as an identity provider), wrapped by bind().
//
//   Response show(Services& s, http::Request& r);
//   router.add({Method::get, "/api/things/{id}", Access::org_member("things"), bind(s, show)});
#pragma once

#include "app/services.hpp"
#include "http/router.hpp"

#include <utility>

namespace brenso {

inline http::Handler bind(Services& s, http::Response (*fn)(Services&, http::Request&)) {
    return [&s, fn](http::Request& r) { return fn(s, r); };
}

template <class Bound>
http::Handler bind(Services& s, http::Response (*fn)(Services&, const Bound&, http::Request&), Bound bound) {
    return [&s, fn, bound = std::move(bound)](http::Request& r) { return fn(s, bound, r); };
}

}  // namespace brenso
