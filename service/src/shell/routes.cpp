// What the application shell loads: the signed-in person, their organisations and projects, and
// the organisation and project layouts with their permission maps.
#include "access/membership.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "auth/users.hpp"
#include "core/text.hpp"
#include "http/fields.hpp"
#include "organisations/store.hpp"
#include "projects/store.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace brenso::shell {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::BodyKind;
using http::caller_id;
using http::IdSource;
using http::Method;
using http::ok;
using http::opt;
using http::Request;
using http::Response;
using http::url_or_null;
using organisations::kImageBase;

namespace {

// One key per module, each with an array of names. An empty map gives an empty object, which is
// what organisation_layout sends for callers without a membership map.
json::object permission_map_json(const access::PermissionMap& map) {
    json::object o;
    for (const auto& [module, names] : map) {
        json::array a;
        for (const auto& n : names) a.push_back(json::string(n));
        o[module] = std::move(a);
    }
    return o;
}

// The header lists are bounded: people in very many organisations or projects find the rest
// through /api/shell/search. The totals tell the client there is more than it got.
constexpr std::size_t kHeaderOrganisations = 50;
constexpr std::size_t kHeaderProjects = 100;
constexpr std::size_t kUserOrganisations = 100;
// Applied to organisations and to projects separately, so one reply holds at most 40 entries.
constexpr std::size_t kSearchResults = 20;
// The organisation layout's people and projects: the directory and the switcher have the rest.
constexpr std::size_t kLayoutUsers = 100;
constexpr std::size_t kLayoutProjects = 100;

// The arrays are cut to the limits passed to header_lists, while the totals count the matches
// before that cut.
struct Header {
    json::array organisations;
    json::array projects;
    std::int64_t organisations_total = 0;
    std::int64_t projects_total = 0;
};

// LIKE pattern for text anywhere in a lower-cased column.
std::string contains_pattern(std::string_view text) {
    std::string p = "%";
    for (char ch : lower(text)) {
        // The characters LIKE treats specially, and the escape character itself, get a backslash,
        // which the queries name in their ESCAPE clause. So A_50% becomes %a\_50\%% and finds that
        // literal text, not any character in place of the underscore.
        if (ch == '%' || ch == '_' || ch == '\\') p += '\\';
        p += ch;
    }
    return p + "%";
}

// The common tail of the row query and the COUNT query, so that both see the same rows. $1 is the
// person and $2 the LIKE pattern; an empty $2 turns the name filter off. Memberships in any status
// but 'member' are left out.
constexpr const char* kOrganisationsOf =
    " FROM organisation_members m JOIN organisations o ON o.id = m.organisation_id"
    " WHERE m.user_id = $1 AND m.status = 'member' AND ($2 = '' OR o.name_key LIKE $2 ESCAPE '\\')";
// Unlike the organisations above, project memberships are not tested for a status. The joined
// organisation is the one the person is in the project through (m.organisation_id), which need not
// be the project's own (p.organisation_id).
constexpr const char* kProjectsOf =
    " FROM project_members m JOIN projects p ON p.id = m.project_id JOIN organisations o ON o.id = m.organisation_id"
    " WHERE m.user_id = $1 AND ($2 = '' OR LOWER(p.name) LIKE $2 ESCAPE '\\' OR o.name_key LIKE $2 ESCAPE '\\')";

// Up to this many rows of a header list are fetched unsorted and put in order here: SQLite sorts
// the ORDER BY of a join in a temporary b-tree, which costs more than these short lists do. The
// order is SQLite's BINARY collation, byte by byte, which std::string's comparison is too.
// PostgreSQL orders by its own collation, so it always sorts for itself.
constexpr std::size_t kSortHere = 200;

// total counts all matching rows, so it can be larger than the number of rows held.
struct Page {
    std::vector<db::Row> rows;
    std::int64_t total = 0;
};

// The first `limit` rows of `select` + `from` in the order of `order`, and how many there are in
// all. The select list ends with the `keys` columns that `order` names, ascending, the last of
// them unique.
Page first_rows(db::Connection& c, const std::string& select, const char* from, const std::string& order,
                std::size_t keys, std::size_t limit, const db::Params& params) {
    Page page;
    if (c.engine() == db::Engine::sqlite) {
        // Asks for one row more than may be sorted here. If 201 rows come back, the set is not
        // known in full and the rows are an arbitrary part of it, so they are discarded and the
        // ordered query below runs instead.
        page.rows = c.query(select + from + " LIMIT " + std::to_string(kSortHere + 1), params);
        if (page.rows.size() <= kSortHere) {
            // With 200 rows or fewer the whole set is in hand, so its size is the total and no
            // COUNT is needed.
            page.total = static_cast<std::int64_t>(page.rows.size());
            // Pairs each row's key texts with its index, so that the sort moves only these pairs
            // and leaves the rows where they are. Vectors compare element by element, which gives
            // the same precedence as the columns in the ORDER BY.
            std::vector<std::pair<std::vector<std::string>, std::size_t>> sorted;
            sorted.reserve(page.rows.size());
            for (std::size_t i = 0; i < page.rows.size(); ++i) {
                const auto& row = page.rows[i];
                std::vector<std::string> key;
                key.reserve(keys);
                // The sort keys are the last columns of the row: the project list has 8 columns
                // and 3 keys, so k runs over 5, 6 and 7. The keys argument must therefore equal
                // the number of columns in order.
                for (std::size_t k = row.size() - keys; k < row.size(); ++k) key.push_back(row.text(k));
                sorted.emplace_back(std::move(key), i);
            }
            std::sort(sorted.begin(), sorted.end());
            // The cut has to follow the sort: the rows arrive in no set order, so cutting first
            // would keep arbitrary ones.
            if (sorted.size() > limit) sorted.resize(limit);
            std::vector<db::Row> rows;
            rows.reserve(sorted.size());
            // Each index occurs once in the sorted list, so no row is moved from twice.
            for (const auto& [key, i] : sorted) rows.push_back(std::move(page.rows[i]));
            page.rows = std::move(rows);
            return page;
        }
    }
    // Reached on PostgreSQL, and on SQLite when more than 200 rows match. This query replaces
    // whatever the first one fetched.
    page.rows = c.query(select + from + " ORDER BY " + order + " LIMIT " + std::to_string(limit), params);
    page.total = static_cast<std::int64_t>(page.rows.size());
    // A page shorter than the limit is the whole set, so its size is the total. A full page may
    // have been cut: 50 rows at a limit of 50 can stand for 50 matches or for 5000, so only then
    // is a COUNT run, with the same tail and parameters.
    if (page.rows.size() == limit) page.total = c.query_one(std::string("SELECT COUNT(*)") + from, params)->int64(0);
    return page;
}

// The organisations the person belongs to and the projects they can open, each project under
// the organisation they reach it through; with a search text, only those whose names hold it.
Header header_lists(db::Connection& c, const std::string& user, std::size_t organisations, std::size_t projects,
                    const std::string& text = {}) {
    Header h;
    // An empty text must stay an empty pattern, because that is the value the queries read as no
    // filter.
    const auto pattern = text.empty() ? std::string() : contains_pattern(text);
    // The name key and a second copy of the id close the list because first_rows takes its sort
    // keys from the end. The reply uses columns 0 to 2 only. The order text, the key count and
    // these last columns have to change together.
    static const std::string organisation_columns = "SELECT o.id, o.name, o.logo_key, o.name_key, o.id";
    auto orgs =
        first_rows(c, organisation_columns, kOrganisationsOf, "o.name_key, o.id", 2, organisations, {user, pattern});
    for (const auto& row : orgs.rows)
        h.organisations.push_back(json::object{
            {"id", row.text(0)}, {"name", row.text(1)}, {"logo", url_or_null(row.opt_text(2), kImageBase)}});
    // Columns 5 to 7 are the three sort keys, with the project's name and id repeated for that
    // purpose; the reply reads columns 0 to 4. Projects are thus grouped by organisation name,
    // then ordered by their own name, with the id settling equal names.
    static const std::string project_columns =
        "SELECT p.id, m.organisation_id, o.name, p.name, p.logo_key, o.name_key, p.name, p.id";
    auto list = first_rows(c, project_columns, kProjectsOf, "o.name_key, p.name, p.id", 3, projects, {user, pattern});
    for (const auto& row : list.rows)
        h.projects.push_back(json::object{{"projectId", row.text(0)},
                                          {"organisationId", row.text(1)},
                                          {"organisationName", row.text(2)},
                                          {"name", row.text(3)},
                                          {"logo", url_or_null(row.opt_text(4), projects::kImageBase)}});
    h.organisations_total = orgs.total;
    h.projects_total = list.total;
    return h;
}

Response layout(Services& s, Request& r) {
    auto lease = s.db.acquire();
    // The person and both header lists are read in several queries; the one snapshot keeps them
    // consistent with each other.
    db::ReadSnapshot snapshot(*lease);
    const auto& user = caller_id(r);
    // Whether the person may create projects in their active organisation comes with the person.
    static const std::string settings = access::org_grants_sql("am", "settings") + " AS active_settings";
    // The extra select expression comes back as the column active_settings of the person's row, so
    // the grant needs no query of its own.
    auto p = auth::find_person(*lease, user, settings);
    // The caller has an id but no person is found for it, which is answered like a missing
    // sign-in.
    if (!p) throw ApiError(401, "Not signed in");
    auto h = header_lists(*lease, user, kHeaderOrganisations, kHeaderProjects);
    json::value active = nullptr;
    // A null name means there is no active organisation: the reply then carries null for it, and
    // the other active columns are not read.
    if (!p->is_null("active_name")) {
        // Creating projects takes both a host account and the settings grant; either one alone
        // gives false.
        const bool host = p->text("active_type") == "host";
        active = json::object{{"id", p->text("active_organisation_id")},
                              {"name", p->text("active_name")},
                              {"logo", url_or_null(p->opt_text("active_logo"), kImageBase)},
                              {"accountType", p->text("active_type")},
                              {"canCreateProjects", host && p->boolean("active_settings")}};
    }
    return ok({{"id", user},
               {"user", auth::user_json(*p)},
               {"header", json::object{{"organisations", std::move(h.organisations)},
                                       {"projects", std::move(h.projects)},
                                       {"organisationsTotal", h.organisations_total},
                                       {"projectsTotal", h.projects_total},
                                       {"userActiveOrganisation", active}}}});
}

// The header part of the layout reply by itself, with the same limits, but with its fields at the
// top level and without the active organisation.
Response header_data(Services& s, Request& r) {
    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    auto h = header_lists(*lease, caller_id(r), kHeaderOrganisations, kHeaderProjects);
    return ok({{"organisations", std::move(h.organisations)},
               {"projects", std::move(h.projects)},
               {"organisationsTotal", h.organisations_total},
               {"projectsTotal", h.projects_total}});
}

// The switcher's search beyond the bounded header lists: organisations and projects whose names
// hold the text (a project also matches by its organisation's name), the header lists' shape.
Response search(Services& s, Request& r) {
    auto text = trim(r.query_value("q").value_or(""));
    // A blank text has to stop here: header_lists would take it as no filter and answer the
    // person's first 20 organisations and projects as if they were matches.
    if (text.empty()) throw ApiError(400, "Please enter something to search for");
    if (char_length(text) > 100) throw ApiError(400, "The search text must be 100 characters or fewer");
    auto lease = s.db.acquire();
    auto h = header_lists(*lease, caller_id(r), kSearchResults, kSearchResults, text);
    db::ReadSnapshot snapshot(*lease);
    return ok({{"organisations", std::move(h.organisations)},
               {"projects", std::move(h.projects)},
               {"organisationsTotal", h.organisations_total},
               {"projectsTotal", h.projects_total}});
}

// In each entry the outer id is that of the membership row, while organisationId and the nested id
// are the organisation's.
Response user_organisations(Services& s, Request& r) {
    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    json::array out;
    bool more = false;
    for (const auto& row :
         lease->query("SELECT m.id, o.id, o.name, o.logo_key, o.account_type, m.status FROM organisation_members m"
                      " JOIN organisations o ON o.id = m.organisation_id WHERE m.user_id = $1 AND m.status = 'member'"
                      " ORDER BY o.name_key, o.id LIMIT " +
                          std::to_string(kUserOrganisations + 1),
                      {caller_id(r)})) {
        // The query asks for 101 rows. The last one is not sent and only shows that more exist:
        // 100 memberships give hasMore false, 101 give true, without a COUNT.
        if (out.size() == kUserOrganisations) {
            more = true;
            break;
        }
        // One stored image serves both fields, so logoUrl and avatarUrl are always equal.
        auto logo = url_or_null(row.opt_text(3), kImageBase);
        out.push_back(json::object{{"id", row.text(0)},
                                   {"organisationId", row.text(1)},
                                   {"status", row.text(5)},
                                   {"organisation", json::object{{"id", row.text(1)},
                                                                 {"name", row.text(2)},
                                                                 {"logoUrl", logo},
                                                                 {"avatarUrl", logo},
                                                                 {"accountType", row.text(4)}}}});
    }
    // The first organisations by name; the rest are found through the search.
    return ok({{"organisations", out}, {"hasMore", more}});
}

// The handler checks only that the organisation exists. That the caller belongs to it rests on the
// access rule given at registration, which takes the id from the same body field, so the two field
// names must stay the same.
Response set_active(Services& s, Request& r) {
    auto org = http::text_field(r, "organisationId");
    auto lease = s.db.acquire();
    // Looked up before the write, so an unknown id ends in 404 with the active organisation
    // unchanged. The name is also needed for the reply.
    auto name = organisations::name_of(*lease, org);
    if (!name) throw ApiError(404, "Organisation not found");
    auth::set_active_organisation(*lease, caller_id(r), org);
    return ok({{"message", "Switching to " + *name + "..."}, {"organisationId", org}, {"organisationName", *name}});
}

// Members see the whole organisation. People in one of its projects whose own membership is
// pending or was refused see the organisation's card and those projects, nothing more.
Response organisation_layout(Services& s, Request& r) {
    const auto org = r.param("organisationId");
    const auto& user = caller_id(r);
    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    // Absent for callers who come in through a project only. The same value decides further down
    // whether people, templates and the pending count are read at all or stay empty.
    const auto map = access::org_permissions(*lease, user, org);
    auto o = organisations::find(*lease, org);
    if (!o) throw ApiError(404, "Organisation not found");
    auto p = auth::find_person(*lease, user);
    const bool host = o->text("account_type") == "host";

    json::array users;
    // There is no status filter, so people who are not active members are listed too, each with
    // their status.
    if (map)
        for (const auto& row : lease->query("SELECT m.id, u.id, u.first_name, u.last_name, u.email, u.avatar_key,"
                                            " m.status, m.permission_template_id FROM organisation_members m"
                                            " JOIN users u ON u.id = m.user_id WHERE m.organisation_id = $1"
                                            " ORDER BY u.first_name, u.last_name, u.email, m.id LIMIT " +
                                                std::to_string(kLayoutUsers),
                                            {org}))
            users.push_back(json::object{{"id", row.text(0)},
                                         {"userId", row.text(1)},
                                         {"firstName", row.text(2)},
                                         {"lastName", row.text(3)},
                                         {"email", row.text(4)},
                                         {"avatarUrl", url_or_null(row.opt_text(5), auth::kAvatarBase)},
                                         {"status", row.text(6)},
                                         {"permissionTemplateId", opt(row.opt_text(7))}});

    // The organisation's projects that this person can open.
    json::array project_list;
    // The join limits the list to projects this person is in. The condition then takes those the
    // organisation owns as well as those the person is in on its behalf; a membership that meets
    // both still gives one row.
    for (const auto& row : lease->query("SELECT p.id, p.name, p.logo_key, p.project_code, p.description FROM projects p"
                                        " JOIN project_members m ON m.project_id = p.id AND m.user_id = $2"
                                        " WHERE p.organisation_id = $1 OR m.organisation_id = $1 ORDER BY p.name, p.id"
                                        " LIMIT " +
                                            std::to_string(kLayoutProjects),
                                        {org, user}))
        project_list.push_back(json::object{{"projectId", row.text(0)},
                                            {"organisationId", org},
                                            {"name", row.text(1)},
                                            {"logo", url_or_null(row.opt_text(2), projects::kImageBase)},
                                            {"projectCode", opt(row.opt_text(3))},
                                            {"description", opt(row.opt_text(4))}});

    std::int64_t users_total = static_cast<std::int64_t>(users.size());
    // Works like first_rows: 37 people are counted from the list, a full 100 call for a COUNT.
    // Callers without a map have an empty list and so get a total of 0, which keeps the real
    // headcount from them.
    if (users.size() == kLayoutUsers)
        users_total =
            lease->query_one("SELECT COUNT(*) FROM organisation_members WHERE organisation_id = $1", {org})->int64(0);
    std::int64_t projects_total = static_cast<std::int64_t>(project_list.size());
    // The COUNT repeats the join and condition of the list query; change one without the other and
    // projectsTotal no longer describes the list.
    if (project_list.size() == kLayoutProjects)
        projects_total = lease
                             ->query_one(
                                 "SELECT COUNT(*) FROM projects p JOIN project_members m ON m.project_id = p.id"
                                 " AND m.user_id = $2 WHERE p.organisation_id = $1 OR m.organisation_id = $1",
                                 {org, user})
                             ->int64(0);

    // Owner templates come first, then the rest by name. The query admits one scope only, which is
    // why scope and projectId are written as constants. Callers without a map get an empty array.
    json::array templates;
    if (map)
        for (const auto& row :
             lease->query("SELECT id, name, description, icon, created_at FROM permission_templates"
                          " WHERE organisation_id = $1 AND scope = 'organisation' ORDER BY is_owner DESC, name",
                          {org}))
            templates.push_back(json::object{{"id", row.text(0)},
                                             {"name", row.text(1)},
                                             {"description", opt(row.opt_text(2))},
                                             {"icon", row.text(3)},
                                             {"scope", "organisation"},
                                             {"organisationId", org},
                                             {"projectId", nullptr},
                                             {"dateCreated", row.text(4)}});

    // Stays 0 for callers who may not see applications, so a 0 in the reply does not prove that
    // none is pending.
    std::int64_t pending = 0;
    if (map && access::allows(*map, "user_applications", {}))
        pending =
            lease
                ->query_one("SELECT COUNT(*) FROM join_applications WHERE organisation_id = $1 AND status = 'pending'",
                            {org})
                ->int64(0);

    return ok({{"user", auth::user_json(*p)},
               {"users", users},
               {"usersTotal", users_total},
               {"organisation", organisations::organisation_json(*o)},
               {"projects", project_list},
               {"projectsTotal", projects_total},
               // Tender invitations arrive with the tender portal; until then there is none.
               {"organisationAccess", nullptr},
               {"isUsersPrimaryOrganisation", p->opt_text("primary_organisation_id") == std::optional(org)},
               {"isHostAccountType", host},
               {"isHostOrganisation", host},
               {"orgPermissions", permission_map_json(map.value_or(access::PermissionMap{}))},
               {"pendingApplicationsCount", pending},
               {"organisationPermissionTemplates", templates}});
}

// Answers the project, the caller's place in it and their permission map, all from one snapshot.
// The access record found first supplies the ids for the later reads, so it has to come before
// them.
Response project_layout(Services& s, Request& r) {
    const auto org = r.param("organisationId");
    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    auto a = access::require_project(*lease, caller_id(r), org, r.param("projectId"));
    auto project = projects::project_json(*lease, a.project_id);
    if (!project) throw ApiError(404, "Project not found");
    // A member without a template gets null for both its id and its name. If the id is set but no
    // such row is found, the id is still sent and only the name is null.
    auto tmpl = a.template_id
                    ? lease->query_one("SELECT name FROM permission_templates WHERE id = $1", {*a.template_id})
                    : std::nullopt;
    return ok({{"project", *project},
               {"projectAccess",
                json::object{{"memberId", a.member_id},
                             {"organisationId", a.member_organisation_id},
                             {"permissionTemplateId", opt(a.template_id)},
                             {"permissionTemplateName", tmpl ? opt(tmpl->opt_text(0)) : json::value(nullptr)}}},
               {"isHostOrganisation", org == a.host_organisation_id},
               {"projectPermissions", permission_map_json(access::project_permissions(*lease, a))}});
}

}  // namespace

// Who may call a handler is settled by the access rule beside its path. The first four need only a
// sign-in, and their queries limit the answer to the caller's own memberships by user id.
void register_routes(http::Router& router, Services& s) {
    router.add({Method::get, "/api/layout", Access::signed_in(), bind(s, layout)});
    router.add({Method::get, "/api/projects/info/header-data", Access::signed_in(), bind(s, header_data)});
    router.add({Method::get, "/api/shell/search", Access::signed_in(), bind(s, search)});
    router.add({Method::get, "/api/organisations/user", Access::signed_in(), bind(s, user_organisations)});
    router.add({Method::post, "/api/settings/profile/organisation/set-active",
                Access::org_member().from(IdSource::body("organisationId")), bind(s, set_active), BodyKind::json});
    // Open to project people as well as members, so organisation_layout must keep testing the
    // membership map before it reads people, templates or applications.
    router.add({Method::get, "/api/organisation/{organisationId}/layout", Access::org_member().with_project_people(),
                bind(s, organisation_layout)});
    router.add({Method::get, "/api/project/{organisationId}/{projectId}/layout", Access::project_member(),
                bind(s, project_layout)});
}

}  // namespace brenso::shell
