// Organisation settings: the information form and the administrators (the organisation's users
// they are chosen from come from GET /api/organisations/users). An administrator is an
// active member holding the organisation's owner template; the organisation always keeps one.
#include "access/membership.hpp"
#include "access/templates.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "auth/users.hpp"
#include "core/names.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "http/fields.hpp"
#include "organisations/deletion.hpp"
#include "organisations/store.hpp"

#include <boost/json/array.hpp>

namespace brenso::organisations {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::BodyKind;
using http::field;
using http::IdSource;
using http::Method;
using http::non_empty;
using http::ok;
using http::opt;
using http::Request;
using http::Response;

namespace {

// Saves the information form. Field errors are collected and returned together before the database
// is touched; an unknown organisation and a duplicate are found by the update itself and thrown.
Response save_info(Services& s, Request& r) {
    const auto org = r.param("organisationId");
    http::FieldErrors errors;
    auto checked = check_name(http::text_field(r, "name"), "Organisation name");
    const auto name = checked.text;
    if (checked.error)
        errors["name"] = {*checked.error};
    else if (char_length(name) < 2)
        errors["name"] = {"Organisation name must be at least 2 characters."};
    else if (char_length(name) > 100)
        errors["name"] = {"Organisation name must be 100 characters or fewer."};
    auto description = non_empty(field(r, "description"));
    if (description && char_length(*description) > 500)
        errors["description"] = {"Description must be 500 characters or fewer."};
    const auto business_number = normalise_business_number(http::text_field(r, "businessNumber"));
    if (char_length(business_number) > 50)
        errors["businessNumber"] = {"Business number must be 50 characters or fewer."};
    // At most one message results: when check_name reports an error, discipline stays unset and
    // the length check below is skipped. An empty field also leaves it unset, which clears the
    // saved value.
    auto discipline_check = check_name(http::text_field(r, "discipline"), "Discipline");
    std::optional<std::string> discipline;
    if (discipline_check.error)
        errors["discipline"] = {*discipline_check.error};
    else if (!discipline_check.text.empty())
        discipline = discipline_check.text;
    if (discipline && char_length(*discipline) > 100)
        errors["discipline"] = {"Discipline must be 100 characters or fewer."};
    if (!errors.empty()) return http::form_errors(400, errors);

    try {
        s.db.transaction([&](db::Connection& c) {
            // name_key holds the lower-case name, so "Acme" and "ACME" share the key "acme". An
            // empty business number is saved as null, but its key as empty text: SQL unique
            // indexes normally treat nulls as different from each other, while empty texts compare
            // equal.
            auto changed = c.execute(
                "UPDATE organisations SET name = $1, name_key = $2, description = $3, business_number = $4,"
                " business_number_key = $5, discipline = $6, updated_at = $7 WHERE id = $8",
                {name, lower(name), description,
                 business_number.empty() ? std::optional<std::string>() : business_number, business_number, discipline,
                 now_text(), org});
            // No row matched the id. The update doubles as the existence check, so no separate
            // query is needed.
            if (changed == 0) throw ApiError(404, "Organisation not found");
        });
    } catch (const db::ConstraintError& e) {
        // Only a unique violation means a duplicate organisation; other constraint failures are
        // passed on.
        if (e.kind() != db::ConstraintError::Kind::unique) throw;
        throw ApiError(409, "An organisation with this name and business number already exists.");
    }
    return ok({{"message", "Organisation information updated successfully"},
               {"organisation", json::object{{"id", org}, {"name", name}}}});
}

// The owner template of the organisation, which makes its holders administrators.
std::optional<std::string> owner_template(db::Connection& c, const std::string& org) {
    // The fixed order by creation time and then id puts the oldest template first if there are
    // several, so add_admin and remove_admin work with the same one.
    auto row = c.query_one(
        "SELECT id FROM permission_templates WHERE organisation_id = $1 AND scope = 'organisation'"
        " AND project_id IS NULL AND is_owner = 1 ORDER BY created_at, id",
        {org});
    return row ? std::optional(row->text(0)) : std::nullopt;
}

// person_json reads these columns by position, 0 to 5, so the two must change together. The text
// ends after a join so that a caller can append further joins and conditions using the aliases m
// and u.
constexpr const char* kPersonColumns =
    "SELECT m.id, u.id, u.first_name, u.last_name, u.email, u.avatar_key FROM organisation_members m"
    " JOIN users u ON u.id = m.user_id";

// `id` and `organisationUserId` are both the membership's id, which add_admin and remove_admin
// expect; `userId` is the account's.
json::object person_json(const db::Row& row) {
    const auto first = row.opt_text(2).value_or(""), last = row.opt_text(3).value_or("");
    auto name = trim(first + " " + last);
    // Trimming handles a missing half: "Ann" with no last name becomes "Ann". With neither name
    // the result is empty and the email is shown instead.
    if (name.empty()) name = row.text(4);
    return {{"id", row.text(0)},     {"organisationUserId", row.text(0)},
            {"userId", row.text(1)}, {"firstName", first},
            {"lastName", last},      {"name", name},
            {"email", row.text(4)},  {"avatarUrl", http::url_or_null(row.opt_text(5), auth::kAvatarBase)}};
}

// Lists active members whose template is an organisation-wide owner template. $1 is used twice, so
// the template must belong to the same organisation as the membership.
Response list_admins(Services& s, Request& r) {
    const auto org = r.query_value("organisationId").value_or("");
    auto lease = s.db.acquire();
    auto rows = lease->query(
        std::string(kPersonColumns) +
            " JOIN permission_templates t ON t.id = m.permission_template_id"
            " WHERE m.organisation_id = $1 AND m.status = 'member' AND t.is_owner = 1 AND t.scope = 'organisation'"
            " AND t.organisation_id = $1 ORDER BY u.first_name, u.last_name, u.email",
        {org});
    json::array out;
    for (const auto& row : rows) out.push_back(person_json(row));
    return ok({{"admins", out}});
}

// Makes an active member an administrator by assigning the owner template. `organisationUserId` is
// a membership id, looked up within this organisation, so a member of another one gives 404.
Response add_admin(Services& s, Request& r) {
    const auto org = http::text_field(r, "organisationId");
    const auto member = http::text_field(r, "organisationUserId");
    if (member.empty()) throw ApiError(400, "Please select a user");
    s.db.transaction([&](db::Connection& c) {
        auto m = access::find_org_member(c, org, member);
        if (!m || m->status != "member") throw ApiError(404, "User not found in this organisation");
        auto owner = owner_template(c, org);
        // An organisation without an owner template gets one here, in the same transaction as the
        // assignment, so a failure does not leave a template behind that nobody holds.
        if (!owner) owner = access::create_owner_template(c, org, access::Scope::organisation);
        // owner has a value by now, so a member without a template does not compare equal and can
        // be added.
        if (m->template_id == owner) throw ApiError(409, "This user is already an administrator");
        access::assign_org_template(c, member, owner);
    });
    return ok({{"message", "Admin added successfully"}});
}

// Takes the owner template from an administrator. `adminId` is the membership id that list_admins
// sends as `id`; an empty one skips the lookup and ends in the same 404 as an unknown one.
Response remove_admin(Services& s, Request& r) {
    const auto org = r.query_value("organisationId").value_or("");
    const auto admin = r.query_value("adminId").value_or("");
    s.db.transaction([&](db::Connection& c) {
        auto m = admin.empty() ? std::nullopt : access::find_org_member(c, org, admin);
        auto owner = owner_template(c, org);
        // The test for a missing owner template is needed because two empty optionals compare
        // equal: without it, a member with no template would pass as an administrator in an
        // organisation that has no owner template.
        if (!m || !owner || m->template_id != owner) throw ApiError(404, "Administrator not found");
        // Checked before the template is taken away and in the same transaction. It asks by user
        // id, whereas the assignment below uses the membership id.
        if (access::is_last_org_administrator(c, org, m->user_id))
            throw ApiError(400, "The organisation must keep at least one administrator");
        // They stay a member; the permissions page gives them another template.
        access::assign_org_template(c, admin, std::nullopt);
    });
    return ok({{"message", "Admin removed successfully"}});
}

}  // namespace

// Called from register_routes in routes.cpp. Each route's access check reads the organisation id
// from the place its handler does: the path, the query or the body.
void register_settings_routes(http::Router& router, Services& s) {
    const auto by_query = [] { return Access::org_member("settings").from(IdSource::query("organisationId")); };
    router.add({Method::post, "/api/organisations/{organisationId}/settings/info", Access::org_member("settings"),
                bind(s, save_info), BodyKind::json});
    router.add({Method::get, "/api/organisations/admins", by_query(), bind(s, list_admins)});
    // add_admin reads the organisation from the JSON body, so the access check must look there too
    // and not in the query as the other two admin routes do.
    router.add({Method::post, "/api/organisations/admins",
                Access::org_member("settings").from(IdSource::body("organisationId")), bind(s, add_admin),
                BodyKind::json});
    router.add({Method::del, "/api/organisations/admins", by_query(), bind(s, remove_admin)});
    register_deletion_routes(router, s);
}

}  // namespace brenso::organisations
