// Project settings: the information and address forms, the logo and cover photo, and the
// administrators. A project administrator is a project member holding the host organisation's
// project owner template; the host organisation's administrators are listed beside them and are
// not removed here.
#include "access/membership.hpp"
#include "access/templates.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "auth/users.hpp"
#include "core/names.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "files/store.hpp"
#include "http/fields.hpp"
#include "organisations/deletion.hpp"
#include "projects/store.hpp"

#include <boost/json/array.hpp>

#include <cstdlib>
#include <regex>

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
using http::opt;
using http::Request;
using http::Response;

namespace {

// 5 MiB, which is 5,242,880 bytes.
constexpr std::size_t kMaxImage = 5u << 20;

bool real_date(const std::string& s) {
    static const std::regex shape(R"(\d{4}-\d{2}-\d{2})");
    // The shape is tested first so that the fixed positions below hold digits and stoi() cannot
    // throw.
    if (!std::regex_match(s, shape)) return false;
    const int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month is tested before it is used as an index, which && guarantees. "2024-02-29" passes
    // with 28 + 1 days; "2023-02-29" does not.
    return m >= 1 && m <= 12 && d >= 1 && d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

// A decimal number within [-limit, limit], as typed: "-33.8688".
bool coordinate(const std::string& s, double limit) {
    static const std::regex shape(R"(-?\d{1,3}(\.\d{1,12})?)");
    // strtod() alone would also take leading spaces, exponents, "inf" or a number followed by
    // other text. The shape bars those and demands a digit before the point, so ".5" is refused.
    // "90.5" has the right shape and then fails the range for a limit of 90.
    if (!std::regex_match(s, shape)) return false;
    const double v = std::strtod(s.c_str(), nullptr);
    return v >= -limit && v <= limit;
}

// Trimmed optional text checked against a length; records the error under `key`.
std::optional<std::string> limited(const Request& r, const char* key, std::size_t max, const char* label,
                                   http::FieldErrors& errors) {
    auto v = non_empty(field(r, key));
    // The length is counted by char_length(), not by the size of the string. A text that is too
    // long is recorded as an error but still returned, so callers must look at errors before they
    // store anything.
    if (v && char_length(*v) > max)
        errors[key] = {std::string(label) + " must be " + std::to_string(max) + " characters or fewer."};
    return v;
}

std::optional<db::Row> project_row(db::Connection& c, const std::string& id) {
    // Takes whole rows because settings() reads its many columns by name. An unknown id gives an
    // empty result.
    return c.query_one("SELECT * FROM projects WHERE id = $1", {id});
}

Response settings(Services& s, Request& r) {
    const auto project = r.param("projectId");
    auto lease = s.db.acquire();
    auto p = project_row(*lease, project);
    if (!p) throw ApiError(404, "Project not found");
    json::object info{{"name", p->text("name")}};
    // Each pair is a column and the JSON key it is sent under, so a new field needs only another
    // pair. A column that is null is sent as null, so the client sees each key every time.
    for (const auto& [column, key] :
         std::initializer_list<std::pair<const char*, const char*>>{{"description", "description"},
                                                                    {"project_code", "projectCode"},
                                                                    {"project_value", "projectValue"},
                                                                    {"project_currency", "projectCurrency"},
                                                                    {"project_start_date", "projectStartDate"},
                                                                    {"project_end_date", "projectEndDate"},
                                                                    {"project_manager", "projectManager"}})
        info[key] = opt(p->opt_text(column));
    json::object address;
    // Becomes true as soon as one of the nine columns below holds a value. The time zone and the
    // coordinates count as well, so a project with only a time zone is reported as having an
    // address.
    bool has_address = false;
    for (const auto& [column, key] :
         std::initializer_list<std::pair<const char*, const char*>>{{"street_address1", "streetAddress1"},
                                                                    {"street_address2", "streetAddress2"},
                                                                    {"city", "city"},
                                                                    {"state", "state"},
                                                                    {"postal_code", "postalCode"},
                                                                    {"country", "country"},
                                                                    {"project_time_zone", "projectTimeZone"},
                                                                    {"project_latitude", "projectLatitude"},
                                                                    {"project_longitude", "projectLongitude"}}) {
        address[key] = opt(p->opt_text(column));
        has_address = has_address || !p->is_null(column);
    }
    // The form values are sent as stored, so the client can fill its forms with them and post them
    // back to save_info() and save_address().
    return ok({{"projectId", project},
               {"organisationId", p->text("organisation_id")},
               {"infoForm", info},
               {"addressForm", address},
               {"hasExistingAddress", has_address},
               {"projectLogoUrl", http::url_or_null(p->opt_text("logo_key"), kImageBase)},
               {"projectPhotoUrl", http::url_or_null(p->opt_text("cover_key"), kImageBase)},
               {"deletionRetentionDays", organisations::retention_days(s.config)},
               // A public token: the client's address search calls the geocoder with it.
               {"mapboxAccessToken",
                s.config.mapbox_token.empty() ? json::value(nullptr) : json::value(s.config.mapbox_token)},
               {"mapboxApiUrl", s.config.mapbox_api_url}});
}

Response save_info(Services& s, Request& r) {
    const auto project = r.param("projectId");
    // Errors are gathered by field and answered together, so the user sees everything that is
    // wrong at once. Nothing is written unless this stays empty.
    http::FieldErrors errors;
    auto checked = check_name(http::text_field(r, "name"), "Project name");
    const auto name = checked.text;
    // One message at most is given for the name, and the one from check_name() goes first because
    // the length of a refused name says little.
    if (checked.error)
        errors["name"] = {*checked.error};
    else if (char_length(name) < 2)
        errors["name"] = {"Project name must be at least 2 characters."};
    else if (char_length(name) > 100)
        errors["name"] = {"Project name must be 100 characters or fewer."};
    auto description = limited(r, "description", 2000, "Description", errors);
    auto code = limited(r, "projectCode", 50, "Project code", errors);
    auto manager = limited(r, "projectManager", 200, "Project manager", errors);
    auto value = non_empty(field(r, "projectValue"));
    // Up to 15 digits before the point and 6 after it. "12", "12.", "12.5" and ".5" pass; ".",
    // "-1" and "1,000" do not. The value is stored as the text that was typed, without going
    // through a floating point number.
    static const std::regex amount(R"(\d{1,15}(\.\d{0,6})?|\.\d{1,6})");
    if (value && !std::regex_match(*value, amount)) errors["projectValue"] = {"Project value must be a number."};
    // An absent currency becomes AUD. Letters are raised before the check, so "usd" is accepted
    // and stored as "USD". Only the shape is checked, not whether the currency exists.
    auto currency = upper(non_empty(field(r, "projectCurrency")).value_or("AUD"));
    static const std::regex currency_code(R"([A-Z]{3})");
    if (!std::regex_match(currency, currency_code))
        errors["projectCurrency"] = {"Currency must be a three-letter currency code."};
    auto start = non_empty(field(r, "projectStartDate"));
    auto end = non_empty(field(r, "projectEndDate"));
    if (start && !real_date(*start)) errors["projectStartDate"] = {"Please select a valid date."};
    // The order is compared only when both dates are real. Both are then YYYY-MM-DD with fixed
    // widths, so comparing the strings compares the dates: "2024-02-10" is less than "2024-10-01".
    // A bad start date gets its own message and no second one here. Equal dates are allowed.
    if (end && !real_date(*end))
        errors["projectEndDate"] = {"Please select a valid date."};
    else if (start && end && real_date(*start) && *end < *start)
        errors["projectEndDate"] = {"End date cannot be before start date"};
    if (!errors.empty()) return http::form_errors(400, errors);

    s.db.transaction([&](db::Connection& c) {
        // Each column is written, so a field left out of the request is stored as null and the
        // client has to send the whole form. Currency is the exception, as it falls back to AUD
        // above.
        auto changed = c.execute(
            "UPDATE projects SET name = $1, description = $2, project_code = $3, project_value = $4,"
            " project_currency = $5, project_start_date = $6, project_end_date = $7, project_manager = $8,"
            " updated_at = $9 WHERE id = $10",
            {name, description, code, value, currency, start, end, manager, now_text(), project});
        // No changed row means that no project has this id.
        if (changed == 0) throw ApiError(404, "Project not found");
    });
    return ok({{"message", "Project information updated successfully"},
               {"project", json::object{{"id", project}, {"name", name}}}});
}

Response save_address(Services& s, Request& r) {
    const auto project = r.param("projectId");
    // The same pattern as in save_info(): collect the errors, answer them together, and write only
    // when there are none.
    http::FieldErrors errors;
    auto street1 = limited(r, "streetAddress1", 200, "Street address", errors);
    auto street2 = limited(r, "streetAddress2", 200, "Street address 2", errors);
    auto city = limited(r, "city", 100, "City", errors);
    auto state = limited(r, "state", 100, "State", errors);
    auto postal = limited(r, "postalCode", 20, "Postal code", errors);
    auto country = limited(r, "country", 100, "Country", errors);
    auto zone = non_empty(field(r, "projectTimeZone"));
    // One to three parts divided by slashes, the first starting with a letter: "UTC",
    // "Australia/Sydney" and "America/Argentina/Buenos_Aires" all pass, "/Sydney" does not. It
    // tests the shape, not whether such a zone exists.
    static const std::regex zone_name(R"([A-Za-z][A-Za-z0-9_+\-]*(/[A-Za-z0-9_+\-]+){0,2})");
    // The length is tested first, so the expression never runs on a long text.
    if (zone && (zone->size() > 64 || !std::regex_match(*zone, zone_name)))
        errors["projectTimeZone"] = {"Time zone must be a time zone name such as Australia/Sydney."};
    auto latitude = non_empty(field(r, "projectLatitude"));
    auto longitude = non_empty(field(r, "projectLongitude"));
    // Latitude and longitude are checked separately and stay text; the number that coordinate()
    // computes serves only for the range test.
    if (latitude && !coordinate(*latitude, 90)) errors["projectLatitude"] = {"Latitude must be between -90 and 90."};
    if (longitude && !coordinate(*longitude, 180))
        errors["projectLongitude"] = {"Longitude must be between -180 and 180."};
    if (!errors.empty()) return http::form_errors(400, errors);

    s.db.transaction([&](db::Connection& c) {
        // As with the information form, all the columns are replaced, and an empty field clears
        // what was stored.
        auto changed = c.execute(
            "UPDATE projects SET street_address1 = $1, street_address2 = $2, city = $3, state = $4,"
            " postal_code = $5, country = $6, project_time_zone = $7, project_latitude = $8,"
            " project_longitude = $9, updated_at = $10 WHERE id = $11",
            {street1, street2, city, state, postal, country, zone, latitude, longitude, now_text(), project});
        if (changed == 0) throw ApiError(404, "Project not found");
    });
    return ok({{"message", "Project address updated successfully"}});
}

// ---- images ----

enum class Image { logo, cover };

Image image_kind(const Request& r) {
    auto type = r.query_value("type").value_or("logo");
    // A missing type already became "logo" above; the empty test covers a query such as "type="
    // with no value. The cover image goes by the name "photo" in requests and "cover" in the code
    // and the database.
    if (type == "logo" || type.empty()) return Image::logo;
    if (type == "photo") return Image::cover;
    throw ApiError(400, "Unknown image type");
}

// Sets or clears the image key and answers the one it replaces.
std::optional<std::string> set_image(db::Connection& c, const std::string& project, Image which,
                                     const std::optional<std::string>& key) {
    // Column names cannot be bound as parameters, so one of two fixed literals is joined into the
    // statement.
    const std::string column = which == Image::logo ? "logo_key" : "cover_key";
    // Read before the update, which would overwrite the key that the caller needs in order to drop
    // the old image.
    auto row = c.query_one("SELECT " + column + " FROM projects WHERE id = $1", {project});
    if (!row) throw ApiError(404, "Project not found");
    c.execute("UPDATE projects SET " + column + " = $1, updated_at = $2 WHERE id = $3", {key, now_text(), project});
    return row->opt_text(0);
}

Response upload_image(Services& s, Request& r) {
    const auto project = r.query_value("projectId").value_or("");
    // The type is settled before the upload is read, so a wrong one is refused without handling
    // the image.
    const auto which = image_kind(r);
    auto upload = files::read_image_upload(r, kMaxImage);
    // files::replace() hands the new key and a connection to the callback, which puts the key on
    // the project and answers the old one. That way the general file code needs to know nothing
    // about the projects table. The key it returns forms the URL in the reply.
    auto key = files::replace(s, upload, "project", project,
                              [&](db::Connection& c, const std::string& k) { return set_image(c, project, which, k); });
    return ok({{"message",
                which == Image::cover ? "Project photo updated successfully" : "Project logo updated successfully"},
               {"imageUrl", std::string(kImageBase) + key}});
}

Response remove_image(Services& s, Request& r) {
    const auto project = r.query_value("projectId").value_or("");
    const auto which = image_kind(r);
    // Declared outside the transaction because the key is needed again after it has ended.
    std::optional<std::string> old;
    s.db.transaction([&](db::Connection& c) {
        old = set_image(c, project, which, std::nullopt);
        // The key leaves the project and the file records in the same transaction, so the two
        // cannot disagree.
        files::forget(c, old);
    });
    // Done only after the transaction, since removing a stored image cannot be rolled back. In the
    // other order, a failed transaction would leave the project pointing at an image that is gone.
    files::images(s).remove(old);
    return ok({{"message",
                which == Image::cover ? "Project photo deleted successfully" : "Project logo deleted successfully"}});
}

// ---- people and administrators ----

std::string display_name(const db::Row& row, std::size_t first, std::size_t last, std::size_t email) {
    // Trimming removes the space that is left when one name is missing: "Ada" with no last name
    // gives "Ada". With neither name only the space remains, which trims to nothing, and the email
    // is shown. The numbers are column positions in the row.
    auto name = trim(row.opt_text(first).value_or("") + " " + row.opt_text(last).value_or(""));
    return name.empty() ? row.text(email) : name;
}

// The holders of the host's organisation owner template.
std::vector<db::Row> organisation_admins(db::Connection& c, const std::string& host) {
    // The columns stand in the order that person_json() reads by position. The template must be an
    // owner template of organisation scope belonging to this same organisation, and the membership
    // must be active, so a former member who still has the template is left out.
    return c.query(
        "SELECT m.id, u.id, u.first_name, u.last_name, u.email, u.avatar_key FROM organisation_members m"
        " JOIN users u ON u.id = m.user_id JOIN permission_templates t ON t.id = m.permission_template_id"
        " WHERE m.organisation_id = $1 AND m.status = 'member' AND t.is_owner = 1 AND t.scope = 'organisation'"
        " AND t.organisation_id = $1 ORDER BY u.first_name, u.last_name, u.email",
        {host});
}

json::object person_json(const std::string& id, const std::optional<std::string>& organisation_user_id,
                         const db::Row& row, bool organisation_admin) {
    // Relies on each query selecting user id, first name, last name, email and avatar key as
    // columns 1 to 5. The two membership ids differ between the queries, so the caller passes them
    // in. Missing first and last names are sent as empty strings, not as null.
    return {{"id", id},
            {"organisationUserId", opt(organisation_user_id)},
            {"userId", row.text(1)},
            {"firstName", row.opt_text(2).value_or("")},
            {"lastName", row.opt_text(3).value_or("")},
            {"name", display_name(row, 2, 3, 4)},
            {"email", row.text(4)},
            {"avatarUrl", http::url_or_null(row.opt_text(5), auth::kAvatarBase)},
            {"isOrganisationAdmin", organisation_admin}};
}

std::string require_host(db::Connection& c, const std::string& project) {
    // Answers the host organisation's id. Since the handlers for administrators need it before
    // anything else, this is also where an unknown or empty project id ends in a 404.
    auto host = host_of(c, project);
    if (!host) throw ApiError(404, "Project not found");
    return *host;
}

Response list_admins(Services& s, Request& r) {
    const auto project = r.query_value("projectId").value_or("");
    auto lease = s.db.acquire();
    const auto host = require_host(*lease, project);
    json::array org_admins;
    // User ids of the organisation's administrators, kept to leave the same people out of the
    // second list.
    std::vector<std::string> org_admin_users;
    for (const auto& row : organisation_admins(*lease, host)) {
        // These rows are organisation memberships, so the same id serves as both "id" and
        // "organisationUserId".
        org_admins.push_back(person_json(row.text(0), row.text(0), row, true));
        org_admin_users.push_back(row.text(1));
    }
    // The owner template must belong to the project's own organisation, which is the rule that
    // makes a member an administrator. The left join keeps an administrator who has no membership
    // in the host organisation; their organisationUserId is then null.
    auto rows = lease->query(
        "SELECT pm.id, u.id, u.first_name, u.last_name, u.email, u.avatar_key, om.id FROM project_members pm"
        " JOIN users u ON u.id = pm.user_id JOIN projects p ON p.id = pm.project_id"
        " JOIN permission_templates t ON t.id = pm.permission_template_id"
        " LEFT JOIN organisation_members om ON om.user_id = pm.user_id AND om.organisation_id = p.organisation_id"
        " WHERE pm.project_id = $1 AND t.is_owner = 1 AND t.scope = 'project' AND t.organisation_id = p.organisation_id"
        " ORDER BY u.first_name, u.last_name, u.email",
        {project});
    json::array admins;
    for (const auto& row : rows) {
        // Someone who is both is shown once, as an organisation administrator. The comparison uses
        // the user id because the membership ids come from different tables.
        if (std::find(org_admin_users.begin(), org_admin_users.end(), row.text(1)) != org_admin_users.end()) continue;
        admins.push_back(person_json(row.text(0), row.opt_text(6), row, false));
    }
    return ok({{"organisationAdmins", org_admins}, {"admins", admins}});
}

// The host organisation's active members: the people who may be made project administrators.
Response list_candidates(Services& s, Request& r) {
    const auto project = r.query_value("projectId").value_or("");
    auto lease = s.db.acquire();
    const auto host = require_host(*lease, project);
    // People who are already administrators are listed as well; add_admin() answers 409 if one of
    // them is chosen. The id sent is the organisation membership id, which add_admin() expects as
    // organisationUserId.
    auto rows = lease->query(
        "SELECT m.id, u.id, u.first_name, u.last_name, u.email, u.avatar_key FROM organisation_members m"
        " JOIN users u ON u.id = m.user_id WHERE m.organisation_id = $1 AND m.status = 'member'"
        " ORDER BY u.first_name, u.last_name, u.email",
        {host});
    json::array out;
    for (const auto& row : rows) out.push_back(person_json(row.text(0), row.text(0), row, false));
    return ok({{"users", out}});
}

// The project's members, for the project manager picker.
Response list_members(Services& s, Request& r) {
    auto lease = s.db.acquire();
    // The left join follows the organisation that each member represents in the project, not the
    // host as in list_admins(), so guests get the id of their membership in their own
    // organisation.
    auto rows = lease->query(
        "SELECT pm.id, u.id, u.first_name, u.last_name, u.email, u.avatar_key, om.id FROM project_members pm"
        " JOIN users u ON u.id = pm.user_id"
        " LEFT JOIN organisation_members om ON om.user_id = pm.user_id AND om.organisation_id = pm.organisation_id"
        " WHERE pm.project_id = $1 ORDER BY u.first_name, u.last_name, u.email",
        {r.param("projectId")});
    json::array out;
    for (const auto& row : rows) out.push_back(person_json(row.text(0), row.opt_text(6), row, false));
    return ok({{"users", out}});
}

std::string project_owner(db::Connection& c, const std::string& host) {
    // Creates the template when the organisation has none, so this may write and is called inside
    // a transaction. Code that only looks, such as remove_admin(), asks for the existing template
    // instead.
    if (auto id = access::project_owner_template(c, host)) return *id;
    return access::create_owner_template(c, host, access::Scope::project);
}

Response add_admin(Services& s, Request& r) {
    const auto project = http::text_field(r, "projectId");
    const auto member = http::text_field(r, "organisationUserId");
    if (member.empty()) throw ApiError(400, "Please select a user");
    const auto& caller = caller_id(r);
    // The checks and the change share one transaction, so the membership and template that were
    // checked are the ones acted on.
    s.db.transaction([&](db::Connection& c) {
        const auto host = require_host(c, project);
        // Only the host organisation's own people: a guest's membership id is refused here.
        auto m = access::find_org_member(c, host, member);
        // Finding a membership is not enough, as it may have a status other than "member".
        if (!m || m->status != "member") throw ApiError(404, "User not found in the host organisation");
        // Comes after the check on the person, so a refused request does not create a template.
        const auto owner = project_owner(c, host);
        auto in_project = access::find_project_access(c, m->user_id, {}, project);
        if (!in_project) {
            // Someone who is not in the project yet joins it on behalf of the host organisation,
            // with the owner template from the start.
            access::add_project_member(c, project, m->user_id, host, owner, caller);
            return;
        }
        // A member without a template has an empty optional here, which does not equal the owner's
        // id, so they go on to be given the template. Their existing membership is kept and only
        // its template changes.
        if (in_project->template_id == owner) throw ApiError(409, "This user is already a project administrator");
        access::assign_project_template(c, in_project->member_id, owner);
    });
    return ok({{"message", "Admin added successfully"}});
}

Response remove_admin(Services& s, Request& r) {
    const auto project = r.query_value("projectId").value_or("");
    const auto admin = r.query_value("adminId").value_or("");
    s.db.transaction([&](db::Connection& c) {
        const auto host = require_host(c, project);
        // An empty id is not looked up; it ends in the same 404 as an unknown one.
        auto m = admin.empty() ? std::nullopt : access::find_project_member(c, project, admin);
        const auto owner = access::project_owner_template(c, host);
        // Comes before the check on the template, so that an organisation administrator gets this
        // explanation even when their project membership has no owner template and would otherwise
        // end in the 404.
        if (m)
            for (const auto& row : organisation_admins(c, host))
                if (row.text(1) == m->user_id)
                    throw ApiError(400, "Organisation admins cannot be removed from project admin list");
        // Only a member who holds exactly the owner template can be removed as an administrator.
        // Without this, the step below would strip other members of their template.
        if (!m || !owner || m->template_id != owner) throw ApiError(404, "Administrator not found");
        // Must run before the template is cleared, while this person still counts as an owner.
        if (access::is_last_project_owner(c, project, m->user_id))
            throw ApiError(400, "The project must keep at least one administrator");
        // They stay in the project; the permissions page gives them another template.
        access::assign_project_template(c, m->member_id, std::nullopt);
    });
    return ok({{"message", "Admin removed successfully"}});
}

}  // namespace

void register_settings_routes(http::Router& router, Services& s) {
    // The image and administrator paths do not contain the project id, so access is checked
    // against projectId in the query. The handlers on these routes read the same parameter; if
    // they took it from elsewhere, permission in one project would open another.
    const auto by_query = [] { return Access::project_member("settings").from(IdSource::query("projectId")); };
    router.add({Method::get, "/api/project/{organisationId}/{projectId}/settings", Access::project_member("settings"),
                bind(s, settings)});
    router.add({Method::post, "/api/projects/{projectId}/settings/info", Access::project_member("settings"),
                bind(s, save_info), BodyKind::json});
    router.add({Method::post, "/api/projects/{projectId}/settings/address", Access::project_member("settings"),
                bind(s, save_address), BodyKind::json});
    // The body may be 64 KiB larger than the image, which leaves room for what an upload wraps
    // around the file. read_image_upload() is given the limit for the image itself.
    router.add({Method::post, "/api/projects/image", by_query(), bind(s, upload_image), BodyKind::file,
                kMaxImage + 64 * 1024});
    router.add({Method::del, "/api/projects/image", by_query(), bind(s, remove_image)});
    router.add({Method::get, "/api/projects/admins", by_query(), bind(s, list_admins)});
    router.add({Method::get, "/api/projects/admins/candidates", by_query(), bind(s, list_candidates)});
    // Here the project id is in the JSON body, where add_admin() reads it, so the access check has
    // to look there too.
    router.add({Method::post, "/api/projects/admins",
                Access::project_member("settings").from(IdSource::body("projectId")), bind(s, add_admin),
                BodyKind::json});
    router.add({Method::del, "/api/projects/admins", by_query(), bind(s, remove_admin)});
    // Serves the project manager picker on the settings page, hence the "settings" permission.
    router.add(
        {Method::get, "/api/directory/{projectId}/users", Access::project_member("settings"), bind(s, list_members)});
}

}  // namespace brenso::projects
