// What the application shell loads: the signed-in person, their organisations and projects, the
// organisation and project layouts with their permission maps, and first-run onboarding.
#include "auth/session.hpp"
#include "org/access.hpp"
#include "org/common.hpp"
#include "org/organisations.hpp"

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

// Path prefixes handed to image_url_or_null together with a stored image key. Organisation logos
// and cover photos share the first and project logos use the second, so passing the wrong one
// would send a client to the other kind's route.
constexpr const char* kOrgImage = "/api/organisations/image/";
constexpr const char* kProjectImage = "/api/projects/image/";

// Holds the avatar path in one place for user_json, the member list in organisation_layout and
// onboarding_layout, so the three address a person's picture in the same way.
json::value avatar_url(const std::optional<std::string>& key) {
    return image_url_or_null(key, "/api/settings/account/profile/avatar/");
}

// Builds an object keyed by module whose value is the array of permission names found there. A map
// with "settings" holding "view" and "edit" gives "settings": ["view", "edit"]. A module without
// names still appears, with an empty array, so a client can tell it from a module that is not in
// the map.
json::object permission_map_json(const PermissionMap& map) {
    json::object o;
    for (const auto& [module, names] : map) {
        json::array a;
        for (const auto& n : names) a.push_back(json::string(n));
        o[module] = std::move(a);
    }
    return o;
}

// Carries both lists out of one header_lists call. layout nests them under "header" while
// header_data puts them at the top level. Both callers move the arrays into the response, so a
// Header must not be read after that.
struct Header {
    json::array organisations;
    json::array projects;
};

// The organisations the person belongs to and the projects they can open, each project under
// the organisation they reach it through.
Header header_lists(db::Connection& c, const std::string& user) {
    // Two separate queries fill the result, because a person can belong to an organisation without
    // having a project there. Organisations are limited to memberships with status 'member'; the
    // project query goes by project_members rows and does not look at organisation status.
    Header h;
    for (const auto& row : c.query("SELECT o.id, o.name, o.logo_key FROM organisation_members m JOIN organisations o "
                                   "ON o.id = m.organisation_id"
                                   " WHERE m.user_id = $1 AND m.status = 'member' ORDER BY o.name_key",
                                   {user}))
        h.organisations.push_back(json::object{
            {"id", row.text(0)}, {"name", row.text(1)}, {"logo", image_url_or_null(row.opt_text(2), kOrgImage)}});
    // The organisation comes from m.organisation_id, the one recorded on the person's project
    // membership, not from p.organisation_id, the one that owns the project. If A owns a project
    // and the person joined it through B, the entry carries B's id and name. Sorting by o.name_key
    // first keeps the projects of one organisation together.
    for (const auto& row :
         c.query("SELECT p.id, m.organisation_id, o.name, p.name, p.logo_key FROM project_members m"
                 " JOIN projects p ON p.id = m.project_id JOIN organisations o ON o.id = m.organisation_id"
                 " WHERE m.user_id = $1 ORDER BY o.name_key, p.name",
                 {user}))
        h.projects.push_back(json::object{{"projectId", row.text(0)},
                                          {"organisationId", row.text(1)},
                                          {"organisationName", row.text(2)},
                                          {"name", row.text(3)},
                                          {"logo", image_url_or_null(row.opt_text(4), kProjectImage)}});
    return h;
}

struct Person {
    db::Row row;
};

// Loads one user with the names of their active and primary organisations, or nothing when the id
// has no row. The active organisation is reached through the membership join, so its columns are
// null when none is set or when the person's status there is not 'member'. The stored
// active_organisation_id can therefore be present while active_name is null, and callers must test
// active_name. The primary organisation is joined by id alone. The LEFT JOINs keep the user row
// when either organisation is absent.
std::optional<db::Row> person(db::Connection& c, const std::string& user) {
    return c.query_one(
        "SELECT u.id, u.first_name, u.last_name, u.email, u.avatar_key, u.email_verified, u.job_title, u.phone_number,"
        " u.primary_organisation_id, u.active_organisation_id, u.onboarding_complete,"
        " a.name AS active_name, a.logo_key AS active_logo, a.account_type AS active_type,"
        " pr.name AS primary_name"
        " FROM users u"
        " LEFT JOIN organisation_members am ON am.organisation_id = u.active_organisation_id AND am.user_id = u.id"
        "  AND am.status = 'member'"
        " LEFT JOIN organisations a ON a.id = am.organisation_id"
        " LEFT JOIN organisations pr ON pr.id = u.primary_organisation_id"
        " WHERE u.id = $1",
        {user});
}

// Expects a row from person(), since it reads columns by the aliases set there.
json::object user_json(const db::Row& p) {
    // active_name is tested rather than active_organisation_id, because the id can outlive the
    // membership. For a person who has left the organisation the id is still stored, but both
    // organisation fields below come out null.
    const bool active = !p.is_null("active_name");
    return json::object{{"id", p.text("id")},
                        {"firstName", p.text("first_name")},
                        {"lastName", p.text("last_name")},
                        {"email", p.text("email")},
                        {"avatarUrl", avatar_url(p.opt_text("avatar_key"))},
                        {"organisationId", active ? opt(p.opt_text("active_organisation_id")) : json::value(nullptr)},
                        {"orgName", active ? opt(p.opt_text("active_name")) : json::value(nullptr)},
                        {"verified", p.boolean("email_verified")},
                        {"onboardingComplete", p.boolean("onboarding_complete")}};
}

// Gathers what the shell needs at start over one connection: the user, the header lists and the
// active organisation. The active organisation is null unless person() found a current membership
// for it.
Response layout(Services& s, Request& r) {
    auto lease = s.db.acquire();
    const auto& user = caller_id(r);
    auto p = person(*lease, user);
    // The session can name a user whose row is gone. That is answered as not signed in, before p
    // is dereferenced further down.
    if (!p) throw ApiError(401, "Not signed in");
    auto h = header_lists(*lease, user);
    json::value active = nullptr;
    // Same test as in user_json, so "user" and "userActiveOrganisation" agree on whether there is
    // an active organisation.
    if (!p->is_null("active_name")) {
        auto org = p->text("active_organisation_id");
        auto map = org_permissions(*lease, user, org);
        // The account type decides more than a label here: a guest organisation gets
        // canCreateProjects false whatever permissions the person holds in it.
        const bool host = p->text("active_type") == "host";
        // canCreateProjects needs three things in this order: a host account, a permission map,
        // and the "settings" permission in it. The map test must stay before allows, which
        // dereferences it.
        active = json::object{{"id", org},
                              {"name", p->text("active_name")},
                              {"logo", image_url_or_null(p->opt_text("active_logo"), kOrgImage)},
                              {"accountType", p->text("active_type")},
                              {"canCreateProjects", host && map && allows(*map, "settings", {})}};
    }
    // The header arrays are moved, so h is spent after this statement. "id" repeats the caller's
    // id beside the full user object.
    return Response::json(200, success({{"id", user},
                                        {"user", user_json(*p)},
                                        {"header", json::object{{"organisations", std::move(h.organisations)},
                                                                {"projects", std::move(h.projects)},
                                                                {"userActiveOrganisation", active}}}}));
}

// Returns the same two lists as layout, built by the same function, but without the user, the
// active organisation or its permissions. A change to header_lists therefore shows up in both
// responses.
Response header_data(Services& s, Request& r) {
    auto lease = s.db.acquire();
    auto h = header_lists(*lease, caller_id(r));
    return Response::json(
        200, success({{"organisations", std::move(h.organisations)}, {"projects", std::move(h.projects)}}));
}

// Lists the caller's current memberships, with the organisation nested in each entry. The outer
// "id" is the membership's id and "organisationId" is the organisation's, so the two must not be
// swapped when the select list changes.
Response user_organisations(Services& s, Request& r) {
    auto lease = s.db.acquire();
    json::array out;
    // Columns are read by position below: 0 is the membership id, 1 the organisation id, 2 the
    // name, 3 the logo key, 4 the account type and 5 the status. Inserting a column in the middle
    // shifts the rest. The WHERE clause means that the returned status is "member" in each row.
    for (const auto& row :
         lease->query("SELECT m.id, o.id, o.name, o.logo_key, o.account_type, m.status FROM organisation_members m"
                      " JOIN organisations o ON o.id = m.organisation_id WHERE m.user_id = $1 AND m.status = 'member'"
                      " ORDER BY o.name_key",
                      {caller_id(r)})) {
        // Computed once because the response gives the same picture under two keys, logoUrl and
        // avatarUrl.
        auto logo = image_url_or_null(row.opt_text(3), kOrgImage);
        out.push_back(json::object{{"id", row.text(0)},
                                   {"organisationId", row.text(1)},
                                   {"status", row.text(5)},
                                   {"organisation", json::object{{"id", row.text(1)},
                                                                 {"name", row.text(2)},
                                                                 {"logoUrl", logo},
                                                                 {"avatarUrl", logo},
                                                                 {"accountType", row.text(4)}}}});
    }
    return Response::json(200, success({{"organisations", out}}));
}

// Makes the given organisation the one that person() reports as active from the next request on.
// The handler makes no membership check of its own; it depends on the org_member access rule set
// at registration, which takes the id from this same body field.
Response set_active(Services& s, Request& r) {
    auto org = field(r, "organisationId").value_or("");
    const auto& user = caller_id(r);
    auto lease = s.db.acquire();
    // The name is read for the confirmation message and is not stored with the user. The row is
    // used below without a test, so the handler counts on the route's access rule having dealt
    // with ids that name no organisation.
    auto name = lease->query_one("SELECT name FROM organisations WHERE id = $1", {org});
    lease->execute("UPDATE users SET active_organisation_id = $1, updated_at = $2 WHERE id = $3",
                   {org, auth::now_text(), user});
    return Response::json(200, success({{"message", "Switching to " + name->text(0) + "..."},
                                        {"organisationId", org},
                                        {"organisationName", name->text(0)}}));
}

// Builds the organisation page in one response: details, members, the caller's projects,
// permission templates and the caller's own rights. The queries share one connection, and
// require_org runs first because its permission map is used for the pending count and is sent back
// to the client.
Response organisation_layout(Services& s, Request& r) {
    const auto org = r.param("organisationId");
    const auto& user = caller_id(r);
    auto lease = s.db.acquire();
    auto map = require_org(*lease, user, org);
    // The main office is joined in, so a single row carries both the organisation and its address.
    // The LEFT JOIN keeps the organisation when it has no main office, with the address columns
    // null. The join relies on there being at most one address with is_main = 1.
    auto o = lease->query_one(
        "SELECT o.id, o.name, o.description, o.business_number, o.discipline, o.account_type, o.mail_prefix, "
        "o.logo_key,"
        " o.cover_key, a.name AS office_name, a.street_address1, a.street_address2, a.city, a.state, a.postal_code,"
        " a.country FROM organisations o"
        " LEFT JOIN organisation_addresses a ON a.organisation_id = o.id AND a.is_main = 1 WHERE o.id = $1",
        {org});
    auto p = person(*lease, user);
    // Sent below under two keys, isHostAccountType and isHostOrganisation. Both describe the
    // account type here, whereas project_layout works out isHostOrganisation by comparing
    // organisation ids.
    const bool host = o->text("account_type") == "host";

    // There is no filter on m.status, so people whose status is something other than 'member' are
    // listed too. The status goes out with each entry so that the client can tell them apart. "id"
    // is the membership and "userId" the person.
    json::array users;
    for (const auto& row : lease->query(
             "SELECT m.id, u.id, u.first_name, u.last_name, u.email, u.avatar_key, m.status, m.permission_template_id"
             " FROM organisation_members m JOIN users u ON u.id = m.user_id WHERE m.organisation_id = $1"
             " ORDER BY u.first_name, u.last_name, u.email",
             {org}))
        users.push_back(json::object{{"id", row.text(0)},
                                     {"userId", row.text(1)},
                                     {"firstName", row.text(2)},
                                     {"lastName", row.text(3)},
                                     {"email", row.text(4)},
                                     {"avatarUrl", avatar_url(row.opt_text(5))},
                                     {"status", row.text(6)},
                                     {"permissionTemplateId", opt(row.opt_text(7))}});

    // The organisation's projects that this person can open.
    json::array projects;
    // The join on $2 limits the list to projects the caller is a member of. The OR then takes in
    // projects this organisation owns as well as those the caller joined through it. A project
    // owned by A and joined through B is listed on both A's page and B's, and "organisationId" is
    // then the page's organisation, not necessarily the owner.
    for (const auto& row : lease->query("SELECT p.id, p.name, p.logo_key, p.project_code, p.description FROM projects p"
                                        " JOIN project_members m ON m.project_id = p.id AND m.user_id = $2"
                                        " WHERE p.organisation_id = $1 OR m.organisation_id = $1 ORDER BY p.name",
                                        {org, user}))
        projects.push_back(json::object{{"projectId", row.text(0)},
                                        {"organisationId", org},
                                        {"name", row.text(1)},
                                        {"logo", image_url_or_null(row.opt_text(2), kProjectImage)},
                                        {"projectCode", opt(row.opt_text(3))},
                                        {"description", opt(row.opt_text(4))}});

    // Limited to organisation scope, so the project owner template that create makes for a host is
    // left out. Owner templates sort first, then the rest by name.
    json::array templates;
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

    // Zero also stands for "not permitted": without the "user_applications" permission the count
    // query is skipped, so a client cannot read zero as proof that nobody has applied.
    std::int64_t pending = 0;
    if (allows(map, "user_applications", {}))
        pending =
            lease
                ->query_one("SELECT COUNT(*) FROM join_applications WHERE organisation_id = $1 AND status = 'pending'",
                            {org})
                ->int64(0);

    // "logo" and "logoUrl" hold the same value. officeAddress is null as a whole when office_name
    // is null, so a client gets either a full object, whose other fields may be null, or nothing.
    // save_address requires a name of at least 2 characters, so an address saved there passes this
    // test.
    json::object organisation{
        {"id", org},
        {"name", o->text("name")},
        {"description", opt(o->opt_text("description"))},
        {"businessNumber", opt(o->opt_text("business_number"))},
        {"discipline", opt(o->opt_text("discipline"))},
        {"accountType", o->text("account_type")},
        {"mailPrefix", opt(o->opt_text("mail_prefix"))},
        {"logo", image_url_or_null(o->opt_text("logo_key"), kOrgImage)},
        {"logoUrl", image_url_or_null(o->opt_text("logo_key"), kOrgImage)},
        {"coverPhotoUrl", image_url_or_null(o->opt_text("cover_key"), kOrgImage)},
        {"officeAddress", o->is_null("office_name")
                              ? json::value(nullptr)
                              : json::value(json::object{{"name", o->text("office_name")},
                                                         {"streetAddress1", opt(o->opt_text("street_address1"))},
                                                         {"streetAddress2", opt(o->opt_text("street_address2"))},
                                                         {"city", opt(o->opt_text("city"))},
                                                         {"state", opt(o->opt_text("state"))},
                                                         {"postalCode", opt(o->opt_text("postal_code"))},
                                                         {"country", opt(o->opt_text("country"))}})},
    };
    // The primary check compares two optionals, so a person without a primary organisation gets
    // false rather than an error. user_json describes the person's active organisation, which may
    // differ from the one this page shows.
    return Response::json(
        200, success({{"user", user_json(*p)},
                      {"users", users},
                      {"organisation", organisation},
                      {"projects", projects},
                      // Tender invitations arrive with the tender portal; until then there is none.
                      {"organisationAccess", nullptr},
                      {"isUsersPrimaryOrganisation", p->opt_text("primary_organisation_id") == std::optional(org)},
                      {"isHostAccountType", host},
                      {"isHostOrganisation", host},
                      {"orgPermissions", permission_map_json(map)},
                      {"pendingApplicationsCount", pending},
                      {"organisationPermissionTemplates", templates}}));
}

// Supplies starting values for the settings forms. Fields that hold nothing go out as null, and
// the address part is built even when no office has been saved, so the client can fill the form
// the same way in both cases.
Response organisation_settings(Services& s, Request& r) {
    const auto org = r.param("organisationId");
    auto lease = s.db.acquire();
    auto o = lease->query_one(
        "SELECT o.name, o.description, o.business_number, o.discipline, o.mail_prefix, o.logo_key, o.cover_key,"
        " a.id AS address_id, a.name AS office_name, a.street_address1, a.street_address2, a.city, a.state,"
        " a.postal_code, a.country FROM organisations o"
        " LEFT JOIN organisation_addresses a ON a.organisation_id = o.id AND a.is_main = 1 WHERE o.id = $1",
        {org});
    // With no main office the form starts with the name "Main Office". This is a suggestion in the
    // response and is not written to the database; hasExistingAddress tells the client which case
    // it has.
    json::object address{
        {"name", o->is_null("office_name") ? json::value("Main Office") : json::value(o->text("office_name"))}};
    // Pairs each column with its key in the response. A new address field needs an entry here as
    // well as in the SELECT above, since the column is looked up by name. With no office row the
    // columns are null and so are the values.
    for (const auto& [column, key] :
         std::initializer_list<std::pair<const char*, const char*>>{{"street_address1", "streetAddress1"},
                                                                    {"street_address2", "streetAddress2"},
                                                                    {"city", "city"},
                                                                    {"state", "state"},
                                                                    {"postal_code", "postalCode"},
                                                                    {"country", "country"}})
        address[key] = opt(o->opt_text(column));
    // hasExistingAddress tests the address row's id rather than its name, because the name shown
    // may be the default from above. An empty Mapbox token is sent as null, so the client can test
    // for its absence directly.
    return Response::json(
        200, success({{"organisationId", org},
                      {"infoFormDefaults", json::object{{"name", o->text("name")},
                                                        {"description", opt(o->opt_text("description"))},
                                                        {"businessNumber", opt(o->opt_text("business_number"))},
                                                        {"discipline", opt(o->opt_text("discipline"))}}},
                      {"addressFormDefaults", address},
                      {"hasExistingAddress", !o->is_null("address_id")},
                      {"organisationLogoUrl", image_url_or_null(o->opt_text("logo_key"), kOrgImage)},
                      {"organisationPhotoUrl", image_url_or_null(o->opt_text("cover_key"), kOrgImage)},
                      {"organisationMailPrefix", opt(o->opt_text("mail_prefix"))},
                      // A public token: the client's address search calls the geocoder with it.
                      {"mapboxAccessToken",
                       s.config.mapbox_token.empty() ? json::value(nullptr) : json::value(s.config.mapbox_token)},
                      {"mapboxApiUrl", s.config.mapbox_api_url}}));
}

// Builds the project page for someone who reaches the project through the organisation in the
// path. The result of require_project drives the rest: which project to load, which template names
// the person's role, and which organisation is the host.
Response project_layout(Services& s, Request& r) {
    const auto org = r.param("organisationId");
    const auto& user = caller_id(r);
    auto lease = s.db.acquire();
    // Must come before the project is read. The queries below use the id held in the returned
    // access record instead of taking the path parameter again.
    auto access = require_project(*lease, user, org, r.param("projectId"));
    auto p = lease->query_one("SELECT * FROM projects WHERE id = $1", {access.project_id});
    // The lookup runs only when the membership has a template. Both a membership without one and a
    // template id with no row leave tmpl empty, and permissionTemplateName is then null.
    auto tmpl = access.template_id
                    ? lease->query_one("SELECT name FROM permission_templates WHERE id = $1", {*access.template_id})
                    : std::nullopt;
    // organisationId here is the project's owner, while the one under projectAccess is the
    // organisation the person belongs to it through. For a guest the two differ.
    json::object project{{"projectId", p->text("id")},
                         {"id", p->text("id")},
                         {"organisationId", p->text("organisation_id")},
                         {"name", p->text("name")},
                         {"logo", image_url_or_null(p->opt_text("logo_key"), kProjectImage)}};
    // The remaining columns are copied as text or null, so the value, the dates, the latitude and
    // the longitude reach the client as strings, not numbers. The SELECT * above already fetches
    // new columns, but one is sent only once it has a pair here.
    for (const auto& [column, key] : std::initializer_list<std::pair<const char*, const char*>>{
             {"description", "description"},
             {"project_code", "projectCode"},
             {"project_value", "projectValue"},
             {"project_currency", "projectCurrency"},
             {"project_start_date", "projectStartDate"},
             {"project_end_date", "projectEndDate"},
             {"project_manager", "projectManager"},
             {"project_owner", "projectOwner"},
             {"project_type", "projectType"},
             {"project_status", "projectStatus"},
             {"project_stage", "projectStage"},
             {"project_category", "projectCategory"},
             {"street_address1", "streetAddress1"},
             {"street_address2", "streetAddress2"},
             {"city", "city"},
             {"state", "state"},
             {"postal_code", "postalCode"},
             {"country", "country"},
             {"project_time_zone", "projectTimeZone"},
             {"project_latitude", "projectLatitude"},
             {"project_longitude", "projectLongitude"},
         })
        project[key] = opt(p->opt_text(column));
    // isHostOrganisation compares the organisation in the path with the project's host, so one
    // project gives true when opened through its host and false through a guest. The permissions
    // come from resolving the member's template, including the case where there is none.
    return Response::json(
        200, success({{"project", project},
                      {"projectAccess",
                       json::object{{"memberId", access.member_id},
                                    {"organisationId", access.member_organisation_id},
                                    {"permissionTemplateId", opt(access.template_id)},
                                    {"permissionTemplateName", tmpl ? opt(tmpl->opt_text(0)) : json::value(nullptr)}}},
                      {"isHostOrganisation", org == access.host_organisation_id},
                      {"projectPermissions", permission_map_json(resolve_template(*lease, access.template_id))}}));
}

// Gives the first-run form what is already known about the person. It uses the primary
// organisation, not the active one that the other layouts show, so organisationId and
// organisationName do not change when set_active switches organisations.
Response onboarding_layout(Services& s, Request& r) {
    auto lease = s.db.acquire();
    auto p = person(*lease, caller_id(r));
    if (!p) throw ApiError(401, "Not signed in");
    json::object out = success({{"user", json::object{{"firstName", p->text("first_name")},
                                                      {"lastName", p->text("last_name")},
                                                      {"jobTitle", p->text("job_title")},
                                                      {"phoneNumber", opt(p->opt_text("phone_number"))},
                                                      {"avatarUrl", avatar_url(p->opt_text("avatar_key"))},
                                                      {"organisationId", opt(p->opt_text("primary_organisation_id"))}}},
                                {"organisationName", opt(p->opt_text("primary_name"))}});
    // The key is added only for people who have finished, so its presence is the signal for the
    // client to leave onboarding. The rest of the data is still returned.
    if (p->boolean("onboarding_complete")) out["redirectTo"] = "/dashboard";
    return Response::json(200, out);
}

// Saves the profile form and can mark onboarding as finished in the same update. The names are
// required and limited to 2 to 50 characters, and the checks run before a connection is taken, so
// a refused form does not occupy one.
Response onboarding_profile(Services& s, Request& r) {
    auto first = field(r, "firstName").value_or("");
    auto last = field(r, "lastName").value_or("");
    // Kept as an optional, so that a request without this field binds null and leaves the stored
    // job title alone.
    auto job = field(r, "jobTitle");
    auto phone = non_empty(field(r, "phoneNumber"));
    // Counts only a JSON boolean true. A missing key, the string "true" or the number 1 gives
    // false. The order matters: the object and key tests must come before at and as_bool, which
    // fail on the wrong shape.
    bool complete = r.json.is_object() && r.json.as_object().contains("complete") && r.json.at("complete").is_bool() &&
                    r.json.at("complete").as_bool();
    if (char_length(first) < 2 || char_length(last) < 2) throw ApiError(400, "Must be at least 2 characters");
    if (char_length(first) > 50 || char_length(last) > 50) throw ApiError(400, "Names must be 50 characters or fewer");
    if (job && char_length(*job) > 100) throw ApiError(400, "Job title must be 100 characters or fewer");
    if (phone && char_length(*phone) > 30) throw ApiError(400, "Phone number must be 30 characters or fewer");
    auto lease = s.db.acquire();
    // COALESCE keeps the stored job title or phone number when none was given. The CASE can set
    // onboarding_complete but not clear it: with complete false, a stored 1 stays 1, so a later
    // profile edit does not send the person back to onboarding.
    lease->execute(
        "UPDATE users SET first_name = $1, last_name = $2, job_title = COALESCE($3, job_title),"
        " phone_number = COALESCE($4, phone_number), onboarding_complete = CASE WHEN $5 = 1 THEN 1 ELSE "
        "onboarding_complete END,"
        " updated_at = $6 WHERE id = $7",
        {first, last, job, phone, complete ? 1 : 0, auth::now_text(), caller_id(r)});
    return Response::json(200, success({{"message", "Profile saved"}}));
}

}  // namespace

// Binds the handlers to their paths and access rules. Names in braces must match the r.param calls
// in the handlers, and the POST routes declare a JSON body, which their handlers read.
void register_layout_routes(http::Router& router, Services& s) {
    router.add({Method::get, "/api/layout", Access::signed_in(), handler(s, layout)});
    router.add({Method::get, "/api/projects/info/header-data", Access::signed_in(), handler(s, header_data)});
    router.add({Method::get, "/api/organisations/user", Access::signed_in(), handler(s, user_organisations)});
    // The path holds no organisation id, so the membership rule is told to read it from the body.
    // The field name must stay the same as the one set_active reads, or the organisation checked
    // would not be the one stored.
    router.add({Method::post, "/api/settings/profile/organisation/set-active",
                Access::org_member().from(IdSource::body("organisationId")), handler(s, set_active), BodyKind::json});
    router.add({Method::get, "/api/organisation/{organisationId}/layout", Access::org_member(),
                handler(s, organisation_layout)});
    // Asks for the "settings" permission, while the layout route above asks for membership alone.
    // organisation_settings does not test permissions itself, so this rule is its gate.
    router.add({Method::get, "/api/organisation/{organisationId}/settings", Access::org_member("settings"),
                handler(s, organisation_settings)});
    router.add({Method::get, "/api/project/{organisationId}/{projectId}/layout", Access::project_member(),
                handler(s, project_layout)});
    router.add({Method::get, "/api/onboarding/layout", Access::signed_in(), handler(s, onboarding_layout)});
    router.add(
        {Method::post, "/api/onboarding/profile", Access::signed_in(), handler(s, onboarding_profile), BodyKind::json});
}

}  // namespace brenso::org
