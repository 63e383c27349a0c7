// Membership records: who belongs to an organisation, who is in a project and through which
// organisation, and the permission maps they hold. This module owns the organisation_members
// and project_members tables; other modules add and read members through these functions.
#pragma once

#include "access/permissions.hpp"
#include "db/database.hpp"

#include <optional>
#include <string>

namespace brenso::access {

struct OrgMembership {
    std::string member_id;  // the organisationUserId
    std::string status;     // "member", "pending" or "unaffiliated"
    std::optional<std::string> template_id;
};

// Any membership record of the person in the organisation.
std::optional<OrgMembership> find_org_membership(db::Connection& c, const std::string& user_id,
                                                 const std::string& organisation_id);

// Adds the person to the organisation; keeps an existing record as it is.
void add_org_member(db::Connection& c, const std::string& organisation_id, const std::string& user_id,
                    std::string_view status, const std::optional<std::string>& template_id);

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

// Puts the person into the project, representing `organisation_id`, with a project template.
void add_project_member(db::Connection& c, const std::string& project_id, const std::string& user_id,
                        const std::string& organisation_id, const std::optional<std::string>& template_id,
                        const std::optional<std::string>& added_by);

// A membership record by its id (the organisationUserId) within the organisation; an empty
// organisation id accepts any.
struct OrgMemberRecord {
    std::string member_id;
    std::string organisation_id;
    std::string user_id;
    std::string status;
    std::optional<std::string> template_id;
};
std::optional<OrgMemberRecord> find_org_member(db::Connection& c, const std::string& organisation_id,
                                               const std::string& member_id);

// True when the person is an active member holding the organisation's owner template and is the
// only one who does: the organisation would be left without an administrator without them.
bool is_last_org_administrator(db::Connection& c, const std::string& organisation_id, const std::string& user_id);

// Takes the person out of the organisation, and out of every project in which they represent
// it: their place there came through that organisation.
void remove_org_member(db::Connection& c, const std::string& organisation_id, const std::string& user_id);

// A project membership by its id, or by the organisationUserId of the membership it represents.
struct ProjectMemberRecord {
    std::string member_id;
    std::string user_id;
    std::string organisation_id;  // the organisation the person represents
    std::optional<std::string> template_id;
};
std::optional<ProjectMemberRecord> find_project_member(db::Connection& c, const std::string& project_id,
                                                       const std::string& member_or_org_member_id);

// True when the person holds the host's project owner template in the project and nobody else
// there does.
bool is_last_project_owner(db::Connection& c, const std::string& project_id, const std::string& user_id);

void remove_project_member(db::Connection& c, const std::string& project_id, const std::string& user_id);

// True when the person has a membership record in the organisation of any status and is in a
// project representing it: someone whose organisation membership is pending or was refused
// keeps their projects under it.
bool represents_in_a_project(db::Connection& c, const std::string& user_id, const std::string& organisation_id);

// The map an active member holds in the organisation; nothing for non-members.
std::optional<PermissionMap> org_permissions(db::Connection& c, const std::string& user_id,
                                             const std::string& organisation_id);
// The map the person holds in the project.
PermissionMap project_permissions(db::Connection& c, const ProjectAccess& access);

// Throws http::ApiError: 404 "Organisation not found" when the person is not an active member,
// 403 when the member lacks the permission.
PermissionMap require_org(db::Connection& c, const std::string& user_id, const std::string& organisation_id,
                          std::string_view module = {}, std::string_view ability = {});
ProjectAccess require_project(db::Connection& c, const std::string& user_id, const std::string& organisation_id,
                              const std::string& project_id, std::string_view module = {},
                              std::string_view ability = {});

}  // namespace brenso::access
