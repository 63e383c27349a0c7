// Projects: creation in the active organisation, details, template activation and images.
#include "access/membership.hpp"
#include "app/defaults.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "core/text.hpp"
#include "files/store.hpp"
#include "http/fields.hpp"
#include "http/name_fields.hpp"
#include "organisations/store.hpp"
#include "projects/store.hpp"
#include "search/providers.hpp"

#include <cstdio>

namespace brenso::projects {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::BodyKind;
using http::caller_id;
using http::field;
using http::IdSource;
using http::Method;
using http::non_empty;
using http::ok;
using http::Request;
using http::Response;

namespace {

// Whether the person may create projects in the organisation: it hosts projects and they may
// change its settings.
bool can_create_projects(db::Connection& c, const std::string& user, const std::string& org) {
    // An unknown organisation has no account type, and an empty optional never equals "host", so
    // it is refused here too.
    if (organisations::account_type(c, org) != "host") return false;
    auto map = access::org_permissions(c, user, org);
    return map && access::allows(*map, "settings", {});
}

bool valid_date(const std::string& s) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // A fourth conversion would mean text left over after the day, so exactly three are required.
    if (s.size() != 10 || std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
    // The hyphens are checked by position because sscanf skips spaces before numbers: "2024-1- 12"
    // has ten characters and yields three numbers, but its eighth character is a space.
    if (s[4] != '-' || s[7] != '-' || m < 1 || m > 12 || d < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 and 2024 are leap years, 1900 is not. "2023-02-29" fails since February then allows 28
    // days.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

Response add_project_data(Services& s, Request& r) {
    auto lease = s.db.acquire();
    // The join yields a row only while the person is an active member of their active
    // organisation; otherwise the id is answered as null, so the form does not offer an
    // organisation they have left.
    auto row = lease->query_one(
        "SELECT u.active_organisation_id FROM users u JOIN organisation_members m"
        " ON m.organisation_id = u.active_organisation_id AND m.user_id = u.id AND m.status = 'member'"
        " WHERE u.id = $1",
        {caller_id(r)});
    return ok({{"organisationId", row ? http::opt(row->opt_text(0)) : json::value(nullptr)}});
}

Response add_project(Services& s, Request& r) {
    auto name = http::checked_name(http::text_field(r, "name"), "Project name");
    auto org = http::text_field(r, "organisationId");
    if (char_length(name) < 2) throw ApiError(400, "Project name must be at least 2 characters.");
    if (char_length(name) > 50) throw ApiError(400, "Project name must be less than 50 characters.");
    const auto& user = caller_id(r);
    // The route only asks for membership of the organisation, so the stricter test for a host and
    // the settings permission is made here, in the same transaction as the writes.
    auto id = s.db.transaction([&](db::Connection& c) {
        if (!can_create_projects(c, user, org))
            throw ApiError(403, "You don't have permission to create projects in this organisation");
        auto owner = access::project_owner_template(c, org);
        auto project_id = create(c, org, name, user);
        // The creator joins with the project owner template, so that a new project starts with an
        // administrator.
        access::add_project_member(c, project_id, user, org, owner, user);
        return project_id;
    });
    return ok({{"message", "Project created successfully"}, {"projectId", id}, {"organisationId", org}});
}

Response patch_settings(Services& s, Request& r) {
    // The values are placed by position, so their order must follow the fields of SettingsChange.
    // An empty field counts as absent, and the checks below skip absent ones.
    SettingsChange ch{non_empty(http::checked_name(field(r, "projectCode"), "Project code")),
                      non_empty(field(r, "description")), non_empty(field(r, "projectStartDate")),
                      non_empty(field(r, "projectEndDate"))};
    if (ch.code && char_length(*ch.code) > 50) throw ApiError(400, "Project code must be 50 characters or fewer.");
    if (ch.description && char_length(*ch.description) > 500)
        throw ApiError(400, "Description must be 500 characters or fewer.");
    if (ch.start_date && !valid_date(*ch.start_date)) throw ApiError(400, "Start date must be a date (YYYY-MM-DD).");
    if (ch.end_date && !valid_date(*ch.end_date)) throw ApiError(400, "End date must be a date (YYYY-MM-DD).");
    s.db.transaction([&](db::Connection& c) { change_settings(c, r.param("projectId"), ch); });
    return ok({{"message", "Project updated successfully"}});
}

Response activate_templates(Services& s, Request& r) {
    const auto project = r.param("projectId");
    json::array activated;
    // All the sets are activated in one transaction, so a failure in one is not answered with a
    // list of the others.
    s.db.transaction([&](db::Connection& c) {
        auto host = host_of(c, project);
        if (!host) throw ApiError(404, "Project not found");
        for (const auto& set : default_sets()) {
            // A set without this function has nothing to do for a project. When every set is
            // skipped, the reply says that there is nothing to activate.
            if (!set.activate_in_project) continue;
            set.activate_in_project(c, *host, project);
            activated.push_back(json::string(set.name));
        }
    });
    return ok({{"message",
                activated.empty() ? "There are no templates to activate yet." : "Templates activated successfully"},
               {"activated", activated}});
}

// "project" is the same kind that the upload in the settings routes stores its images under.
Response serve_image(Services& s, Request& r) { return files::serve(s, r.param("key"), "project"); }

}  // namespace

// Defined with the settings handlers; declared here because register_routes() adds those routes
// too.
void register_settings_routes(http::Router& router, Services& s);

void register_routes(http::Router& router, Services& s) {
    search::register_provider("directory", "projects", search::projects);
    router.add({Method::get, "/api/add-project/data", Access::signed_in(), bind(s, add_project_data)});
    // Access is checked against organisationId in the body, the same field that add_project()
    // creates the project in. The two must stay the same, or membership of one organisation would
    // be checked for a project in another.
    router.add({Method::post, "/api/add-project", Access::org_member().from(IdSource::body("organisationId")),
                bind(s, add_project), BodyKind::json});
    router.add({Method::patch, "/api/{organisationId}/{projectId}/settings", Access::project_member("settings"),
                bind(s, patch_settings), BodyKind::json});
    // Activating templates asks for the "tools" permission, while the project's details above ask
    // for "settings".
    router.add({Method::post, "/api/projects/{projectId}/activate-templates", Access::project_member("tools"),
                bind(s, activate_templates), BodyKind::json});
    // Open without signing in, so the image URLs work wherever they are shown.
    router.add({Method::get, "/api/projects/image/{key}", Access::public_(), bind(s, serve_image)});
    register_settings_routes(router, s);
}

}  // namespace brenso::projects
