// Organisations: search, creation, details, office address, defaults, joining and applications.
#include "org/organisations.hpp"

#include "auth/session.hpp"
#include "core/ids.hpp"
#include "org/access.hpp"
#include "org/common.hpp"
#include "org/defaults.hpp"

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

// Expects a row with the column names that search selects, including city, state and country from
// the main office. The address object is present even without an office, with null fields.
// Membership is passed in because it depends on who is asking, not on the organisation. "logo" and
// "logoUrl" carry the same value.
json::object organisation_json(const db::Row& r, bool is_member) {
    return json::object{
        {"id", r.text("id")},
        {"name", r.text("name")},
        {"description", opt(r.opt_text("description"))},
        {"businessNumber", opt(r.opt_text("business_number"))},
        {"discipline", opt(r.opt_text("discipline"))},
        {"accountType", r.text("account_type")},
        {"mailPrefix", opt(r.opt_text("mail_prefix"))},
        {"logo", image_url_or_null(r.opt_text("logo_key"), "/api/organisations/image/")},
        {"logoUrl", image_url_or_null(r.opt_text("logo_key"), "/api/organisations/image/")},
        {"address", json::object{{"city", opt(r.opt_text("city"))},
                                 {"state", opt(r.opt_text("state"))},
                                 {"country", opt(r.opt_text("country"))}}},
        {"userIsMember", is_member},
    };
}

// LIKE pattern matching `text` anywhere, with the pattern characters escaped.
std::string contains_pattern(std::string_view text) {
    // With the escapes, 50%_a becomes %50\%\_a%, which finds that literal text. Unescaped, the
    // inner % and _ would act as wildcards. The query must name the backslash in its ESCAPE clause
    // for this to work. Empty text gives %%, which matches any string, so callers must handle that
    // case.
    std::string p = "%";
    for (char ch : text) {
        if (ch == '%' || ch == '_' || ch == '\\') p += '\\';
        p += ch;
    }
    return p + "%";
}

// Finds organisations by part of their name or by exact business number. SQL selects and sorts up
// to 50 candidates; the loop then drops the caller's own organisations and those in other
// countries, and stops at 20.
Response search(Services& s, Request& r) {
    auto name = trim(r.query_value("name").value_or(""));
    auto bn = normalise_business_number(r.query_value("businessNumber").value_or(""));
    auto country = trim(r.query_value("country").value_or(""));
    const bool include_own = r.query_value("includeUserOrgs").value_or("") == "true";
    // Without a name or number there is nothing to match, so the answer is an empty list and no
    // connection is taken. A country alone is not enough to search on.
    if (name.empty() && bn.empty()) return Response::json(200, success({{"organisations", json::array{}}}));

    auto lease = s.db.acquire();
    // Similar names or the same business number; the main office gives the address.
    auto rows = lease->query(
        "SELECT o.id, o.name, o.description, o.business_number, o.discipline, o.account_type, o.mail_prefix,"
        " o.logo_key, a.city, a.state, a.country,"
        " (SELECT COUNT(*) FROM organisation_members m WHERE m.organisation_id = o.id AND m.user_id = $1"
        "  AND m.status = 'member') AS is_member"
        " FROM organisations o LEFT JOIN organisation_addresses a ON a.organisation_id = o.id AND a.is_main = 1"
        " WHERE ((o.name_key LIKE $2 ESCAPE '\\' AND $3 <> '') OR (o.business_number_key = $4 AND $4 <> ''))"
        " ORDER BY o.name_key LIMIT 50",
        {caller_id(r), contains_pattern(lower(name)), name, bn});
    json::array out;
    for (const auto& row : rows) {
        const bool member = row.int64("is_member") > 0;
        // The caller's own organisations are left out unless includeUserOrgs is exactly "true".
        if (member && !include_own) continue;
        if (!country.empty()) {
            auto c = row.opt_text("country");
            // A case-insensitive partial match, so "austral" finds "Australia". An organisation
            // whose main office has no country is dropped once a country is asked for.
            if (!c || lower(*c).find(lower(country)) == std::string::npos) continue;
        }
        out.push_back(organisation_json(row, member));
        if (out.size() == 20) break;
    }
    return Response::json(200, success({{"organisations", out}}));
}

struct Validation {
    std::string error;
};

// Creates an organisation together with its owner's rights and membership, and makes it the
// creator's active organisation. Input is checked first, then the writes run in one transaction,
// so that an organisation is not left without an owner.
Response create(Services& s, Request& r) {
    auto name = field(r, "name").value_or("");
    auto description = non_empty(field(r, "description"));
    auto bn = normalise_business_number(field(r, "businessNumber").value_or(""));
    // A request that names no account type creates a guest organisation. Another value is refused
    // below, since the host branches compare with this exact text.
    auto type = field(r, "accountType").value_or("guest");
    auto discipline = non_empty(field(r, "discipline"));
    auto prefix = non_empty(field(r, "mailPrefix"));
    if (char_length(name) < 2) throw ApiError(400, "Organisation name must be at least 2 characters.");
    if (char_length(name) > 50) throw ApiError(400, "Organisation name must be less than 50 characters.");
    if (description && char_length(*description) > 500)
        throw ApiError(400, "Description must be 500 characters or fewer.");
    if (char_length(bn) > 50) throw ApiError(400, "Business number must be less than 50 characters.");
    if (type != "host" && type != "guest") throw ApiError(400, "Account type must be host or guest.");
    if (discipline && char_length(*discipline) > 100)
        throw ApiError(400, "Discipline must be 100 characters or fewer.");
    // Converted to upper case before the length test, so the limit applies to the text that is
    // stored.
    if (prefix) {
        *prefix = upper(*prefix);
        if (char_length(*prefix) > 10) throw ApiError(400, "Mail prefix must be 10 characters or fewer.");
    }
    const auto& user = caller_id(r);
    try {
        auto id = s.db.transaction([&](db::Connection& c) {
            auto org_id = ids::random_id();
            auto now = auth::now_text();
            // The business number goes in twice: null in business_number when there is none, but
            // an empty string in the key column, which search relies on. Discipline and mail
            // prefix are stored only for a host; a guest's are checked above and then dropped. $11
            // fills both timestamps.
            c.execute(
                "INSERT INTO organisations (id, name, name_key, description, business_number, business_number_key,"
                " discipline, account_type, mail_prefix, created_by, created_at, updated_at)"
                " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $11)",
                {org_id, name, lower(name), description, bn.empty() ? std::optional<std::string>() : bn, bn,
                 type == "host" ? discipline : std::nullopt, type, type == "host" ? prefix : std::nullopt, user, now});
            // The creator owns it: full organisation rights, and for a host the project-wide owner
            // template that the creator of each project receives.
            auto owner = create_owner_template(c, org_id, Scope::organisation);
            if (type == "host") create_owner_template(c, org_id, Scope::project);
            c.execute(
                "INSERT INTO organisation_members (id, organisation_id, user_id, status, permission_template_id,"
                " created_at, updated_at) VALUES ($1, $2, $3, 'member', $4, $5, $5)",
                {ids::random_id(), org_id, user, owner, now});
            // Sets the primary organisation only if there is none, but switches the active one
            // regardless. Someone whose primary is A and who creates B keeps A as primary and has
            // B active.
            c.execute(
                "UPDATE users SET primary_organisation_id = COALESCE(primary_organisation_id, $1),"
                " active_organisation_id = $1 WHERE id = $2",
                {org_id, user});
            return org_id;
        });
        return Response::json(
            200, success({{"message", "Organisation created successfully"}, {"data", json::object{{"id", id}}}}));
    } catch (const db::ConstraintError& e) {
        // A broken unique constraint becomes a 409 for the client. Other constraint failures are
        // rethrown, because the message about identical details would not fit them.
        if (e.kind() != db::ConstraintError::Kind::unique) throw;
        throw ApiError(409, "An organisation with identical details already exists.");
    }
}

// Changes the discipline and mail prefix and nothing else. A field that is not given is bound as
// null, and COALESCE then keeps the stored value, so a request can send one without touching the
// other.
Response patch(Services& s, Request& r) {
    auto discipline = non_empty(field(r, "discipline"));
    auto prefix = non_empty(field(r, "mailPrefix"));
    if (discipline && char_length(*discipline) > 100)
        throw ApiError(400, "Discipline must be 100 characters or fewer.");
    if (prefix) {
        *prefix = upper(*prefix);
        if (char_length(*prefix) > 10) throw ApiError(400, "Mail prefix must be 10 characters or fewer.");
    }
    auto lease = s.db.acquire();
    lease->execute(
        "UPDATE organisations SET discipline = COALESCE($1, discipline), mail_prefix = COALESCE($2, mail_prefix),"
        " updated_at = $3 WHERE id = $4",
        {discipline, prefix, auth::now_text(), r.param("organisationId")});
    return Response::json(200, success({{"message", "Organisation updated successfully"}}));
}

// Creates or replaces the main office address. The length checks collect their messages per field
// instead of stopping at the first, so the form can show them together.
Response save_address(Services& s, Request& r) {
    struct Limit {
        const char* field;
        std::size_t max;
        const char* label;
    };
    // The order is part of the contract: the loop pushes one value per entry, and the SQL below
    // binds values[0] to values[5] by position. Reordering the entries without changing the
    // statements would store, say, a city as a state.
    static const Limit limits[] = {
        {"streetAddress1", 200, "Street address"},
        {"streetAddress2", 200, "Street address line 2"},
        {"city", 100, "City"},
        {"state", 100, "State"},
        {"postalCode", 20, "Postal code"},
        {"country", 50, "Country"},
    };
    json::object errors;
    auto name = field(r, "name").value_or("");
    if (char_length(name) < 2)
        errors["name"] = json::array{"Office name must be at least 2 characters"};
    else if (char_length(name) > 100)
        errors["name"] = json::array{"Office name must be 100 characters or fewer"};
    std::vector<std::optional<std::string>> values;
    for (const auto& l : limits) {
        auto v = non_empty(field(r, l.field));
        // A postal code of 21 characters gives "Postal code must be 20 characters or fewer". The
        // value is still pushed afterwards, which keeps the positions in line with the table. An
        // absent field passes, since just the office name is required.
        if (v && char_length(*v) > l.max)
            errors[l.field] = json::array{
                json::string(std::string(l.label) + " must be " + std::to_string(l.max) + " characters or fewer")};
        values.push_back(v);
    }
    // Returned as a response rather than thrown as an ApiError, because it carries the messages
    // keyed by form field. Nothing has been written at this point.
    if (!errors.empty())
        return Response::json(400, json::object{{"success", false},
                                                {"error", "Please correct the highlighted fields"},
                                                {"form", json::object{{"errors", errors}}}});
    const auto org = r.param("organisationId");
    // The lookup and the write that depends on it share one transaction. The result decides
    // between changing the main office and adding the first one.
    s.db.transaction([&](db::Connection& c) {
        auto now = auth::now_text();
        auto existing =
            c.query_one("SELECT id FROM organisation_addresses WHERE organisation_id = $1 AND is_main = 1", {org});
        if (existing) {
            // Replaces the whole address: unlike patch there is no COALESCE, so a field left blank
            // clears what was stored.
            c.execute(
                "UPDATE organisation_addresses SET name = $1, street_address1 = $2, street_address2 = $3, city = $4,"
                " state = $5, postal_code = $6, country = $7, updated_at = $8 WHERE id = $9",
                {name, values[0], values[1], values[2], values[3], values[4], values[5], now, existing->text(0)});
        } else {
            c.execute(
                "INSERT INTO organisation_addresses (id, organisation_id, name, street_address1, street_address2, city,"
                " state, postal_code, country, is_main, created_at, updated_at)"
                " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, 1, $10, $10)",
                {ids::random_id(), org, name, values[0], values[1], values[2], values[3], values[4], values[5], now});
        }
    });
    return Response::json(200, success({{"message", "Office address saved"}}));
}

// Runs each registered default set that can build defaults for an organisation and reports the
// names of those that ran. The organisation id comes from the body, the same field that the
// route's access rule reads.
Response tool_defaults(Services& s, Request& r) {
    auto org = field(r, "organisationId").value_or("");
    auto lease = s.db.acquire();
    json::array created;
    {
        // One transaction covers all the sets. If one throws, commit is not reached and the
        // response naming the created sets is not sent. The block ends the transaction before the
        // response is built.
        db::Transaction t(*lease);
        for (const auto& set : default_sets()) {
            // A set may come without this callback, and calling an empty one would fail. Such a
            // set is skipped and left out of the "created" list.
            if (!set.create_for_organisation) continue;
            set.create_for_organisation(*lease, org);
            created.push_back(json::string(set.name));
        }
        t.commit();
    }
    // No module registers defaults yet: say so rather than claim something was made.
    return Response::json(200, success({{"message", created.empty() ? "There are no tool defaults to create yet."
                                                                    : "Tool defaults created successfully"},
                                        {"created", created}}));
}

// Files an application to join and returns the organisation's name for the message. The checks and
// the insert share a transaction, and the ApiErrors thrown inside it leave before anything is
// inserted.
Response join(Services& s, Request& r) {
    auto org = field(r, "organisationId").value_or("");
    auto message = non_empty(field(r, "message"));
    if (message && char_length(*message) > 1000) throw ApiError(400, "Message must be 1000 characters or fewer.");
    const auto& user = caller_id(r);
    auto name = s.db.transaction([&](db::Connection& c) {
        auto o = c.query_one("SELECT name FROM organisations WHERE id = $1", {org});
        if (!o) throw ApiError(404, "Organisation not found");
        auto m = find_org_membership(c, user, org);
        // Only a current member is refused. A membership with another status does not block an
        // application.
        if (m && m->status == "member") throw ApiError(409, "You are already a member of this organisation");
        // Looks for pending applications only, so someone whose earlier application was revoked or
        // decided can apply again.
        if (c.query_one(
                "SELECT id FROM join_applications WHERE organisation_id = $1 AND user_id = $2 AND status = 'pending'",
                {org, user}))
            throw ApiError(409, "You already have a pending application to this organisation");
        c.execute(
            "INSERT INTO join_applications (id, organisation_id, user_id, message, status, created_at)"
            " VALUES ($1, $2, $3, $4, 'pending', $5)",
            {ids::random_id(), org, user, message, auth::now_text()});
        return o->text(0);
    });
    return Response::json(200, success({{"message", "Join request sent to " + name + "."}}));
}

// Lists the caller's applications in whatever status, newest first. adminResponse and dateReviewed
// are null while their columns are empty.
Response my_applications(Services& s, Request& r) {
    auto lease = s.db.acquire();
    auto rows = lease->query(
        "SELECT j.id, j.organisation_id, o.name, j.status, j.message, j.admin_response, j.created_at, j.reviewed_at"
        " FROM join_applications j JOIN organisations o ON o.id = j.organisation_id"
        " WHERE j.user_id = $1 ORDER BY j.created_at DESC",
        {caller_id(r)});
    json::array out;
    for (const auto& row : rows)
        out.push_back(json::object{{"id", row.text(0)},
                                   {"organisationId", row.text(1)},
                                   {"organisationName", row.text(2)},
                                   {"status", row.text(3)},
                                   {"message", opt(row.opt_text(4))},
                                   {"adminResponse", opt(row.opt_text(5))},
                                   {"dateCreated", row.text(6)},
                                   {"dateReviewed", opt(row.opt_text(7))}});
    return Response::json(200, success({{"applications", out}}));
}

// Withdraws a pending application of the caller. Once revoked, it no longer counts in join's
// pending check, so the person can apply to the same organisation again.
Response revoke(Services& s, Request& r) {
    auto id = field(r, "applicationId").value_or("");
    const auto& user = caller_id(r);
    s.db.transaction([&](db::Connection& c) {
        // Filtering on the user makes another person's application look the same as an unknown id:
        // both give 404, so the answer does not reveal that it exists.
        auto row = c.query_one("SELECT status FROM join_applications WHERE id = $1 AND user_id = $2", {id, user});
        if (!row) throw ApiError(404, "Application not found");
        if (row->text(0) != "pending") throw ApiError(409, "Only pending applications can be revoked");
        // Tests the status again in the statement itself, so an application that has been decided
        // since the read above is not overwritten with 'revoked'.
        c.execute("UPDATE join_applications SET status = 'revoked' WHERE id = $1 AND status = 'pending'", {id});
    });
    return Response::json(200, success({{"message", "Application revoked successfully"}}));
}

}  // namespace

// Routes that change an existing organisation ask for a permission in it. Searching, creating and
// applying need just a signed-in caller, who has no membership in the organisation yet;
// my_applications and revoke limit themselves to the caller's rows in SQL.
void register_organisation_routes(http::Router& router, Services& s) {
    router.add({Method::get, "/api/organisations/search", Access::signed_in(), handler(s, search)});
    router.add({Method::post, "/api/organisations", Access::signed_in(), handler(s, create), BodyKind::json});
    router.add({Method::patch, "/api/organisations/{organisationId}", Access::org_member("settings"), handler(s, patch),
                BodyKind::json});
    router.add({Method::post, "/api/organisations/{organisationId}/settings/address", Access::org_member("settings"),
                handler(s, save_address), BodyKind::json});
    // The id is in the body, so the rule must read the same field as tool_defaults. The "tools"
    // permission is checked here and not in the handler.
    router.add({Method::post, "/api/tool-defaults", Access::org_member("tools").from(IdSource::body("organisationId")),
                handler(s, tool_defaults), BodyKind::json});
    router.add({Method::post, "/api/organisations/join", Access::signed_in(), handler(s, join), BodyKind::json});
    router.add({Method::get, "/api/user/applications", Access::signed_in(), handler(s, my_applications)});
    router.add(
        {Method::post, "/api/user/applications/revoke", Access::signed_in(), handler(s, revoke), BodyKind::json});
}

}  // namespace brenso::org
