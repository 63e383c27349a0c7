/*
 * Reads and changes who belongs to organisations and projects, and turns a membership into
 * permissions. The finders return an empty optional when there is no matching row; the permission
 * functions resolve the membership's template into a map; the require functions sit on top and
 * throw 404 for no membership, 403 for a missing permission. Everything runs on the caller's
 * connection and nothing here opens a transaction, so callers that need several steps to hold
 * together must open one.
 */
#include "access/membership.hpp"

#include "core/ids.hpp"
#include "core/time.hpp"
#include "http/message.hpp"

namespace brenso::access {

namespace {
constexpr const char* kNoPermission = "You don't have permission to do this";
}

// Returns the row whatever its status, so finding one doesn't yet mean the person is an active
// member; org_permissions makes that check.
std::optional<OrgMembership> find_org_membership(db::Connection& c, const std::string& user_id,
                                                 const std::string& organisation_id) {
    auto row = c.query_one(
        "SELECT id, status, permission_template_id FROM organisation_members WHERE user_id = $1 AND organisation_id = "
        "$2",
        {user_id, organisation_id});
    if (!row) return std::nullopt;
    return OrgMembership{row->text(0), row->text(1), row->opt_text(2)};
}

// If the person already has a row in the organisation it stays as it is: the status and template
// passed here are dropped, not merged in.
void add_org_member(db::Connection& c, const std::string& organisation_id, const std::string& user_id,
                    std::string_view status, const std::optional<std::string>& template_id) {
    c.execute(
        "INSERT INTO organisation_members (id, organisation_id, user_id, status, permission_template_id, created_at,"
        " updated_at) VALUES ($1, $2, $3, $4, $5, $6, $6) ON CONFLICT (organisation_id, user_id) DO NOTHING",
        {ids::random_id(), organisation_id, user_id, status, template_id, now_text()});
}

// Joins the project to the user's own membership, so an unknown project and one the user isn't in
// give the same empty result.
std::optional<ProjectAccess> find_project_access(db::Connection& c, const std::string& user_id,
                                                 const std::string& organisation_id, const std::string& project_id) {
    auto row = c.query_one(
        "SELECT p.id, p.organisation_id, m.id, m.organisation_id, m.permission_template_id"
        " FROM projects p JOIN project_members m ON m.project_id = p.id"
        " WHERE p.id = $1 AND m.user_id = $2",
        {project_id, user_id});
    if (!row) return std::nullopt;
    ProjectAccess a{row->text(0), row->text(1), row->text(2), row->text(3), row->opt_text(4)};
    // A given organisation id must be the project's host or the one the user represents there. If
    // host A runs the project and the user joined for B, then A and B pass and C doesn't. An empty
    // id skips the comparison.
    if (!organisation_id.empty() && organisation_id != a.host_organisation_id &&
        organisation_id != a.member_organisation_id)
        return std::nullopt;
    return a;
}

// Unlike add_org_member this has no conflict clause, so it doesn't quietly pass over an existing
// row.
void add_project_member(db::Connection& c, const std::string& project_id, const std::string& user_id,
                        const std::string& organisation_id, const std::optional<std::string>& template_id,
                        const std::optional<std::string>& added_by) {
    c.execute(
        "INSERT INTO project_members (id, project_id, user_id, organisation_id, permission_template_id,"
        " added_by_user_id, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $7)",
        {ids::random_id(), project_id, user_id, organisation_id, template_id, added_by, now_text()});
}

// An empty organisation_id matches the member in whichever organisation holds the row; otherwise
// both ids must agree.
std::optional<OrgMemberRecord> find_org_member(db::Connection& c, const std::string& organisation_id,
                                               const std::string& member_id) {
    auto row = c.query_one(
        "SELECT id, organisation_id, user_id, status, permission_template_id FROM organisation_members"
        " WHERE id = $1 AND ($2 = '' OR organisation_id = $2)",
        {member_id, organisation_id});
    if (!row) return std::nullopt;
    return OrgMemberRecord{row->text(0), row->text(1), row->text(2), row->text(3), row->opt_text(4)};
}

// Counts only people with status 'member' whose template is an owner template of this same
// organisation. With two of them the answer is false for both, and with none it is false for
// everyone.
bool is_last_org_administrator(db::Connection& c, const std::string& organisation_id, const std::string& user_id) {
    auto rows = c.query(
        "SELECT m.user_id FROM organisation_members m JOIN permission_templates t ON t.id = m.permission_template_id"
        " WHERE m.organisation_id = $1 AND m.status = 'member' AND t.is_owner = 1 AND t.scope = 'organisation'"
        " AND t.organisation_id = $1",
        {organisation_id});
    return rows.size() == 1 && rows.front().text(0) == user_id;
}

// Also takes the person off the projects where they stood for this organisation. Project
// memberships held for another organisation stay.
void remove_org_member(db::Connection& c, const std::string& organisation_id, const std::string& user_id) {
    c.execute("DELETE FROM project_members WHERE user_id = $1 AND organisation_id = $2", {user_id, organisation_id});
    c.execute("DELETE FROM organisation_members WHERE user_id = $1 AND organisation_id = $2",
              {user_id, organisation_id});
}

// Accepts either the project membership's id or the id of the person's membership in the
// organisation they represent. The left join keeps project members who have no organisation row,
// who can then be found by the first id only.
std::optional<ProjectMemberRecord> find_project_member(db::Connection& c, const std::string& project_id,
                                                       const std::string& member_or_org_member_id) {
    auto row = c.query_one(
        "SELECT m.id, m.user_id, m.organisation_id, m.permission_template_id FROM project_members m"
        " LEFT JOIN organisation_members o ON o.user_id = m.user_id AND o.organisation_id = m.organisation_id"
        " WHERE m.project_id = $1 AND (m.id = $2 OR o.id = $2)",
        {project_id, member_or_org_member_id});
    if (!row) return std::nullopt;
    return ProjectMemberRecord{row->text(0), row->text(1), row->text(2), row->opt_text(3)};
}

// Only owner templates belonging to the project's host organisation count. As above, it is true
// only when exactly one such person remains and it is this user.
bool is_last_project_owner(db::Connection& c, const std::string& project_id, const std::string& user_id) {
    auto rows = c.query(
        "SELECT m.user_id FROM project_members m JOIN projects p ON p.id = m.project_id"
        " JOIN permission_templates t ON t.id = m.permission_template_id"
        " WHERE m.project_id = $1 AND t.is_owner = 1 AND t.scope = 'project' AND t.organisation_id = p.organisation_id",
        {project_id});
    return rows.size() == 1 && rows.front().text(0) == user_id;
}

void remove_project_member(db::Connection& c, const std::string& project_id, const std::string& user_id) {
    c.execute("DELETE FROM project_members WHERE project_id = $1 AND user_id = $2", {project_id, user_id});
}

// Looks at no status, so someone whose organisation row isn't 'member' still counts if they are on
// a project for it.
bool represents_in_a_project(db::Connection& c, const std::string& user_id, const std::string& organisation_id) {
    return c
        .query_one(
            "SELECT 1 FROM organisation_members o JOIN project_members m"
            " ON m.user_id = o.user_id AND m.organisation_id = o.organisation_id"
            " WHERE o.user_id = $1 AND o.organisation_id = $2",
            {user_id, organisation_id})
        .has_value();
}

// An empty optional means no active membership, which differs from a map that grants nothing:
// require_org answers the first with 404 and the second with 403.
std::optional<PermissionMap> org_permissions(db::Connection& c, const std::string& user_id,
                                             const std::string& organisation_id) {
    auto m = find_org_membership(c, user_id, organisation_id);
    if (!m || m->status != "member") return std::nullopt;
    return resolve_template(c, m->template_id, {Scope::organisation, organisation_id, {}});
}

// Templates are resolved against the host organisation, even when the member represents another
// one.
PermissionMap project_permissions(db::Connection& c, const ProjectAccess& access) {
    return resolve_template(c, access.template_id, {Scope::project, access.host_organisation_id, access.project_id});
}

PermissionMap require_org(db::Connection& c, const std::string& user_id, const std::string& organisation_id,
                          std::string_view module, std::string_view ability) {
    auto map = org_permissions(c, user_id, organisation_id);
    if (!map) throw http::ApiError(404, "Organisation not found");
    if (!allows(*map, module, ability)) throw http::ApiError(403, kNoPermission);
    return *map;
}

ProjectAccess require_project(db::Connection& c, const std::string& user_id, const std::string& organisation_id,
                              const std::string& project_id, std::string_view module, std::string_view ability) {
    auto access = find_project_access(c, user_id, organisation_id, project_id);
    if (!access) throw http::ApiError(404, "Project not found");
    // An empty module asks for membership alone, so the permissions aren't resolved at all.
    if (!module.empty() && !allows(project_permissions(c, *access), module, ability))
        throw http::ApiError(403, kNoPermission);
    return *access;
}

}  // namespace brenso::access
