// Who may reach an organisation or a project: membership records and the permission maps.
#pragma once

#include "app/services.hpp"
#include "http/router.hpp"
#include "org/permissions.hpp"

#include <optional>
#include <string>

namespace brenso::org {

struct OrgMembership {
    std::string member_id;  // the organisationUserId
    std::string status;     // "member", "pending" or "unaffiliated"
    std::optional<std::string> template_id;
};

// Any membership record of the person in the organisation.
std::optional<OrgMembership> find_org_membership(db::Connection& c, const std::string& user_id,
                                                 const std::string& organisation_id);

struct ProjectAccess {
    std::string project_id;
    std::string host_organisation_id;
    std::string member_id;
    std::string member_organisation_id;  // the organisation the person represents in the project
    std::optional<std::string> template_id;
};

// The person's place in the project, reached through `organisation_id` (the host or the
// organisation they represent); nothing when they are not in the project that way. An empty
// organisation id accepts either.
std::optional<ProjectAccess> find_project_access(db::Connection& c, const std::string& user_id,
                                                 const std::string& organisation_id, const std::string& project_id);

// The map an active member holds in the organisation; nothing for non-members.
std::optional<PermissionMap> org_permissions(db::Connection& c, const std::string& user_id,
                                             const std::string& organisation_id);

// Throws http::ApiError: 404 "Organisation not found" when the person is not an active member,
// 403 when the member lacks the permission.
PermissionMap require_org(db::Connection& c, const std::string& user_id, const std::string& organisation_id,
                          std::string_view module = {}, std::string_view ability = {});
ProjectAccess require_project(db::Connection& c, const std::string& user_id, const std::string& organisation_id,
                              const std::string& project_id, std::string_view module = {},
                              std::string_view ability = {});

// The id a route's access source names in the request; empty when the request lacks it.
std::string source_value(const http::IdSource& source, const http::Request& request);

// The router's check for the org_member and project_member levels, for a caller already known to
// be signed in. The route's access declaration says where the organisation and project ids come from.
http::AccessDecision check_membership(Services& services, const http::Route& route, http::Request& request);

}  // namespace brenso::org
