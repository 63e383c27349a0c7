/*
 * Decides whether a person may act in an organisation or project. check_membership takes the ids
 * from the request as the route declares and hands them to require_org or require_project. These
 * look up the membership row, resolve its permission template to a map and test the ability asked
 * for. A refusal travels as a thrown ApiError, which check_membership turns into a decision;
 * handlers calling the require functions directly get the exception.
 */
#include "org/access.hpp"

namespace brenso::org {

namespace {
constexpr const char* kNoPermission = "You don't have permission to do this";
}

// Returns the row whatever its status, so a pending person is found too; a caller that needs an
// active member must test status, as org_permissions does.
std::optional<OrgMembership> find_org_membership(db::Connection& c, const std::string& user_id,
                                                 const std::string& organisation_id) {
    auto row = c.query_one(
        "SELECT id, status, permission_template_id FROM organisation_members WHERE user_id = $1 AND organisation_id = "
        "$2",
        {user_id, organisation_id});
    if (!row) return std::nullopt;
    return OrgMembership{row->text(0), row->text(1), row->opt_text(2)};
}

std::optional<ProjectAccess> find_project_access(db::Connection& c, const std::string& user_id,
                                                 const std::string& organisation_id, const std::string& project_id) {
    auto row = c.query_one(
        "SELECT p.id, p.organisation_id, m.id, m.organisation_id, m.permission_template_id"
        " FROM projects p JOIN project_members m ON m.project_id = p.id"
        " WHERE p.id = $1 AND m.user_id = $2",
        {project_id, user_id});
    if (!row) return std::nullopt;
    ProjectAccess a{row->text(0), row->text(1), row->text(2), row->text(3), row->opt_text(4)};
    // With host A and represented organisation B, passing A, B or an empty id gives the access,
    // while C gives nothing, as if the person were not in the project.
    if (!organisation_id.empty() && organisation_id != a.host_organisation_id &&
        organisation_id != a.member_organisation_id)
        return std::nullopt;
    return a;
}

std::optional<PermissionMap> org_permissions(db::Connection& c, const std::string& user_id,
                                             const std::string& organisation_id) {
    auto m = find_org_membership(c, user_id, organisation_id);
    // A pending or unaffiliated person gets no map, so require_org answers 404 and not 403.
    if (!m || m->status != "member") return std::nullopt;
    return resolve_template(c, m->template_id);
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
    // An empty module skips the permission test, so being in the project is enough.
    if (!module.empty() && !allows(resolve_template(c, access->template_id), module, ability))
        throw http::ApiError(403, kNoPermission);
    return *access;
}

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
            // A body that is not an object, or a value that is not text (the number 12, say),
            // reads as a missing id and does not throw.
            if (!request.json.is_object()) return {};
            const auto* v = request.json.as_object().if_contains(source.key);
            return v && v->is_string() ? std::string(v->as_string()) : std::string();
        }
    }
    return {};
}

http::AccessDecision check_membership(Services& services, const http::Route& route, http::Request& request) {
    if (!request.caller) return {401, "Not signed in"};
    const auto& user = request.caller->user_id;
    const auto& a = route.access;
    try {
        auto lease = services.db.acquire();
        const auto org = source_value(a.organisation_from, request);
        if (a.level == http::AccessLevel::org_member) {
            require_org(*lease, user, org, a.module, a.ability);
        } else if (a.level == http::AccessLevel::project_member) {
            require_project(*lease, user, org, source_value(a.project_from, request), a.module, a.ability);
        }
    } catch (const http::ApiError& e) {
        // Only ApiError becomes a decision; other exceptions, such as database failures, pass on
        // to the caller.
        return {e.status(), e.what()};
    }
    return {};
}

}  // namespace brenso::org
