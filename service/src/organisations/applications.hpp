// Applications to join an organisation as its administrators see them: the list, approval and
// rejection. Only pending applications are reviewed. Approval makes the person a member with
// the chosen template; rejecting someone a project administrator added leaves them
// "unaffiliated" with the organisation while they keep their project access.
#pragma once

#include "app/services.hpp"
#include "db/database.hpp"
#include "http/router.hpp"

#include <optional>
#include <string>

namespace brenso::organisations {

struct Review {
    std::string application_id;
    std::string organisation_id;
    std::string reviewer_id;
    std::optional<std::string> template_id;  // approval only: an organisation template of the organisation
    std::optional<std::string> response;     // the administrator's message to the person
};

// Throw http::ApiError: 404 for an application of another organisation or none, 409 when it is
// no longer pending, 400 for a template that is not one of the organisation's.
void approve_application(db::Connection& c, const Review& review);
void reject_application(db::Connection& c, const Review& review);

void register_application_routes(http::Router& router, Services& services);

}  // namespace brenso::organisations
