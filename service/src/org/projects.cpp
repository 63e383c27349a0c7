// Projects: creation in the active organisation, details and template activation.
#include "auth/session.hpp"
#include "core/ids.hpp"
#include "org/access.hpp"
#include "org/common.hpp"
#include "org/defaults.hpp"
#include "org/organisations.hpp"

#include <cstdio>

namespace brenso::org {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::BodyKind;
using http::IdSource;
using http::Method;
using http::Request;
using http::Response;

namespace {

// Whether the person may create projects in the organisation: it hosts projects and they may
// change its settings.
bool can_create_projects(db::Connection& c, const std::string& user, const std::string& org) {
    // An id that matches no organisation gives no row and therefore false, the same answer as for
    // an organisation of another type. Permissions are looked up only once the type is known to be
    // "host".
    auto type = c.query_one("SELECT account_type FROM organisations WHERE id = $1", {org});
    if (!type || type->text(0) != "host") return false;
    auto map = org_permissions(c, user, org);
    // An empty map counts as a refusal. It is tested first so that the dereference never meets an
    // empty value.
    return map && allows(*map, "settings", {});
}

// Reads year, month and day with sscanf, then checks the day against the length of its month. For
// 2023-02-29 the year is no leap year, so the limit is 28 and the answer is false; for 2024-02-29
// the limit is 29 and it is true. The century rule makes 2000 a leap year but not 1900.
bool valid_date(const std::string& s) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // Exactly three conversions must succeed. A fourth means that tail picked up a character left
    // after the day, as in "2024-02-1x". The length test turns away unpadded dates such as
    // "2024-2-1".
    if (s.size() != 10 || std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
    if (s[4] != '-' || s[7] != '-' || m < 1 || m > 12 || d < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

Response add_project_data(Services& s, Request& r) {
    auto lease = s.db.acquire();
    // The join drops the row when no organisation is active or when the person's membership in it
    // has a status other than 'member'. The answer is then a null organisationId with status 200,
    // not an error.
    auto row = lease->query_one(
        "SELECT u.active_organisation_id FROM users u JOIN organisation_members m"
        " ON m.organisation_id = u.active_organisation_id AND m.user_id = u.id AND m.status = 'member'"
        " WHERE u.id = $1",
        {caller_id(r)});
    return Response::json(200, success({{"organisationId", row ? opt(row->opt_text(0)) : json::value(nullptr)}}));
}

// Checks the name before touching the database, then creates the project and its first member in
// one transaction, so that no project is stored without its creator in it. Names of 2 to 50
// characters pass, both ends included; a missing name counts as empty and gets the 400 for short
// names.
Response add_project(Services& s, Request& r) {
    auto name = field(r, "name").value_or("");
    auto org = field(r, "organisationId").value_or("");
    if (char_length(name) < 2) throw ApiError(400, "Project name must be at least 2 characters.");
    if (char_length(name) > 50) throw ApiError(400, "Project name must be less than 50 characters.");
    const auto& user = caller_id(r);
    auto id = s.db.transaction([&](db::Connection& c) {
        // Checked on the transaction's own connection, before the first insert. A missing
        // organisation and one that is not a host both end in this 403.
        if (!can_create_projects(c, user, org))
            throw ApiError(403, "You don't have permission to create projects in this organisation");
        // Looks for the organisation-wide owner template for projects, the one tied to no single
        // project. When there is none, the creator is still added, with a NULL template.
        auto owner = c.query_one(
            "SELECT id FROM permission_templates WHERE organisation_id = $1 AND scope = 'project'"
            " AND project_id IS NULL AND is_owner = 1",
            {org});
        auto project_id = ids::random_id();
        auto now = auth::now_text();
        c.execute(
            "INSERT INTO projects (id, organisation_id, name, created_by, created_at, updated_at)"
            " VALUES ($1, $2, $3, $4, $5, $5)",
            {project_id, org, name, user, now});
        // The creator is bound once as $3 and fills both user_id and added_by_user_id; $6 likewise
        // gives both timestamps the same value.
        c.execute(
            "INSERT INTO project_members (id, project_id, user_id, organisation_id, permission_template_id,"
            " added_by_user_id, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $3, $6, $6)",
            {ids::random_id(), project_id, user, org, owner ? owner->opt_text(0) : std::nullopt, now});
        return project_id;
    });
    return Response::json(
        200, success({{"message", "Project created successfully"}, {"projectId", id}, {"organisationId", org}}));
}

// Partial update: a field without a value leaves the stored one alone. The format checks need no
// database and run first; the order of the dates is checked inside the transaction, because it may
// depend on a stored date.
Response patch_settings(Services& s, Request& r) {
    auto code = non_empty(field(r, "projectCode"));
    auto description = non_empty(field(r, "description"));
    auto start = non_empty(field(r, "projectStartDate"));
    auto end = non_empty(field(r, "projectEndDate"));
    if (code && char_length(*code) > 50) throw ApiError(400, "Project code must be 50 characters or fewer.");
    if (description && char_length(*description) > 500)
        throw ApiError(400, "Description must be 500 characters or fewer.");
    if (start && !valid_date(*start)) throw ApiError(400, "Start date must be a date (YYYY-MM-DD).");
    if (end && !valid_date(*end)) throw ApiError(400, "End date must be a date (YYYY-MM-DD).");
    const auto project = r.param("projectId");
    s.db.transaction([&](db::Connection& c) {
        auto current =
            c.query_one("SELECT project_start_date, project_end_date FROM projects WHERE id = $1", {project});
        if (!current) throw ApiError(404, "Project not found");
        // Each date falls back to the stored one, so sending only one of them is still checked
        // against the other. With a stored start of 2024-03-01, an end of 2024-02-10 sent alone is
        // refused.
        auto s2 = start ? start : current->opt_text(0);
        auto e2 = end ? end : current->opt_text(1);
        // This compares text, which agrees with calendar order because YYYY-MM-DD is zero-padded
        // and puts the year first. Equal dates pass, and the test is skipped while either date is
        // unset.
        if (s2 && e2 && *e2 < *s2) throw ApiError(400, "The end date cannot be before the start date.");
        // Absent values are bound as NULL, and COALESCE then keeps the column's current content.
        // updated_at changes even if no field was sent.
        c.execute(
            "UPDATE projects SET project_code = COALESCE($1, project_code), description = COALESCE($2, description),"
            " project_start_date = COALESCE($3, project_start_date), project_end_date = COALESCE($4, project_end_date),"
            " updated_at = $5 WHERE id = $6",
            {code, description, start, end, auth::now_text(), project});
    });
    return Response::json(200, success({{"message", "Project updated successfully"}}));
}

Response activate_templates(Services& s, Request& r) {
    const auto project = r.param("projectId");
    auto lease = s.db.acquire();
    auto host = lease->query_one("SELECT organisation_id FROM projects WHERE id = $1", {project});
    if (!host) throw ApiError(404, "Project not found");
    json::array activated;
    {
        // The transaction runs on the connection already leased, the same one passed to each set
        // below. The commit is reached only after all sets have run, so an exception from one of
        // them skips it for the earlier ones too.
        db::Transaction t(*lease);
        for (const auto& set : default_sets()) {
            // Sets without an activation function are skipped and do not appear in the reply. If
            // that leaves none, the route still answers 200, with an empty list and a message
            // saying so.
            if (!set.activate_in_project) continue;
            set.activate_in_project(*lease, host->text(0), project);
            activated.push_back(json::string(set.name));
        }
        t.commit();
    }
    return Response::json(200, success({{"message", activated.empty() ? "There are no templates to activate yet."
                                                                      : "Templates activated successfully"},
                                        {"activated", activated}}));
}

}  // namespace

void register_project_routes(http::Router& router, Services& s) {
    router.add({Method::get, "/api/add-project/data", Access::signed_in(), handler(s, add_project_data)});
    // The route itself asks for membership only, in the organisation named in the body. The
    // stricter test, host type and settings permission, is made by can_create_projects within the
    // handler.
    router.add({Method::post, "/api/add-project", Access::org_member().from(IdSource::body("organisationId")),
                handler(s, add_project), BodyKind::json});
    router.add({Method::patch, "/api/{organisationId}/{projectId}/settings", Access::project_member("settings"),
                handler(s, patch_settings), BodyKind::json});
    router.add({Method::post, "/api/projects/{projectId}/activate-templates", Access::project_member("tools"),
                handler(s, activate_templates), BodyKind::json});
}

}  // namespace brenso::org
