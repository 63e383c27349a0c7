/*
 * Works through a route's access level in steps, stopping at the first that settles it: public
 * routes pass before the session is looked up, signed-in routes right after it, and the rest go on
 * to the membership checks. Ids missing from the request travel on as empty strings. The
 * membership functions refuse by throwing, and check turns that into the returned decision; other
 * exceptions pass through.
 */
#include "access/check.hpp"

#include "access/membership.hpp"
#include "auth/session.hpp"

namespace brenso::access {

std::string source_value(const http::IdSource& source, const http::Request& request) {
    using From = http::IdSource::From;
    switch (source.from) {
        case From::none:
            return {};
        case From::path:
            return request.param(source.key);
        case From::query:
            return request.query_value(source.key).value_or("");
        case From::body: {
            if (!request.json.is_object()) return {};
            const auto* v = request.json.as_object().if_contains(source.key);
            return v && v->is_string() ? std::string(v->as_string()) : std::string();
        }
    }
    return {};
}

http::AccessDecision check(Services& services, const http::Route& route, http::Request& request) {
    const auto& a = route.access;
    if (a.level == http::AccessLevel::public_) return {};
    auto session = auth::find_session(services, request);
    if (!session) return {401, "Not signed in"};
    request.caller = http::Caller{session->user_id, session->id};
    if (a.level == http::AccessLevel::signed_in) return {};

    const auto& user = session->user_id;
    try {
        auto lease = services.db.acquire();
        const auto org = source_value(a.organisation_from, request);
        if (a.level == http::AccessLevel::org_member) {
            // On routes open to project people, someone without organisation permissions still
            // passes if they represent the organisation in a project. Module and ability aren't
            // checked for them.
            if (a.project_people && !org_permissions(*lease, user, org) && represents_in_a_project(*lease, user, org))
                return {};
            require_org(*lease, user, org, a.module, a.ability);
        } else {
            require_project(*lease, user, org, source_value(a.project_from, request), a.module, a.ability);
        }
    } catch (const http::ApiError& e) {
        return {e.status(), e.what()};
    }
    return {};
}

}  // namespace brenso::access
