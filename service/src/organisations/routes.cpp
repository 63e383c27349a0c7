// Organisations: search, creation, details, office address, settings, images, tool defaults,
// joining and applications.
#include "access/membership.hpp"
#include "app/defaults.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "auth/users.hpp"
#include "core/ids.hpp"
#include "core/names.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "files/store.hpp"
#include "http/fields.hpp"
#include "http/name_fields.hpp"
#include "organisations/applications.hpp"
#include "organisations/deletion.hpp"
#include "organisations/store.hpp"
#include "search/providers.hpp"

namespace brenso::organisations {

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

// 5u << 20 is 5 × 1,048,576 = 5,242,880 bytes. upload_image checks the image against it, and the
// upload route derives its larger body limit from it, so changing it here moves both.
constexpr std::size_t kMaxImage = 5u << 20;

// Organisations matching a name or business number, each marked with whether the caller belongs to
// it. includeUserOrgs counts as set for the exact text "true"; "1" or "TRUE" leave it off.
Response search(Services& s, Request& r) {
    SearchQuery q{trim(r.query_value("name").value_or("")),
                  normalise_business_number(r.query_value("businessNumber").value_or("")),
                  trim(r.query_value("country").value_or("")), r.query_value("includeUserOrgs").value_or("") == "true"};
    // A country alone does not start a search. The empty answer goes out before a connection is
    // taken from the pool.
    if (q.name.empty() && q.business_number.empty()) return ok({{"organisations", json::array{}}});
    auto lease = s.db.acquire();
    json::array out;
    // The qualified name is needed: inside this handler a plain search would find the handler
    // itself, which hides the store function of the same name.
    for (const auto& row : organisations::search(*lease, caller_id(r), q, 20)) {
        auto o = organisation_json(row);
        o["userIsMember"] = row.int64("is_member") > 0;
        out.push_back(std::move(o));
    }
    return ok({{"organisations", out}});
}

// Creates an organisation with the caller as its owner. The initialisers are positional and run
// from left to right, so their order must follow the fields of NewOrganisation, and the first bad
// field decides which error the client sees. A missing accountType becomes guest.
Response create(Services& s, Request& r) {
    NewOrganisation o{http::checked_name(http::text_field(r, "name"), "Organisation name"),
                      non_empty(field(r, "description")),
                      normalise_business_number(http::text_field(r, "businessNumber")),
                      field(r, "accountType").value_or("guest"),
                      non_empty(http::checked_name(field(r, "discipline"), "Discipline")),
                      non_empty(http::checked_name(field(r, "mailPrefix"), "Mail prefix")),
                      caller_id(r)};
    if (char_length(o.name) < 2) throw ApiError(400, "Organisation name must be at least 2 characters.");
    if (char_length(o.name) > 50) throw ApiError(400, "Organisation name must be less than 50 characters.");
    if (o.description && char_length(*o.description) > 500)
        throw ApiError(400, "Description must be 500 characters or fewer.");
    if (char_length(o.business_number) > 50) throw ApiError(400, "Business number must be less than 50 characters.");
    if (o.account_type != "host" && o.account_type != "guest")
        throw ApiError(400, "Account type must be host or guest.");
    if (o.discipline && char_length(*o.discipline) > 100)
        throw ApiError(400, "Discipline must be 100 characters or fewer.");
    // Upper-casing comes before the length check, so the limit applies to the text that is stored:
    // "abc" is measured and saved as "ABC".
    if (o.mail_prefix) {
        *o.mail_prefix = upper(*o.mail_prefix);
        if (char_length(*o.mail_prefix) > 10) throw ApiError(400, "Mail prefix must be 10 characters or fewer.");
    }
    try {
        // The order matters: the templates and the membership need the new organisation's id, and
        // the membership needs the owner template's id. One transaction keeps an organisation from
        // being left without an owner when a later step throws.
        auto id = s.db.transaction([&](db::Connection& c) {
            auto org_id = organisations::create(c, o);
            // The creator owns it: full organisation rights, and for a host the project-wide owner
            // template that the creator of each project receives.
            auto owner = access::create_owner_template(c, org_id, access::Scope::organisation);
            if (o.account_type == "host") access::create_owner_template(c, org_id, access::Scope::project);
            access::add_org_member(c, org_id, o.created_by, "member", owner);
            auth::adopt_organisation(c, o.created_by, org_id, true);
            return org_id;
        });
        return ok({{"message", "Organisation created successfully"}, {"data", json::object{{"id", id}}}});
    } catch (const db::ConstraintError& e) {
        // The database's unique constraint detects the duplicate, so there is no lookup beforehand
        // that two simultaneous requests could both pass. Other constraint failures are not the
        // client's duplicate and go on unchanged.
        if (e.kind() != db::ConstraintError::Kind::unique) throw;
        throw ApiError(409, "An organisation with identical details already exists.");
    }
}

// Changes the discipline and mail prefix under the same limits as create. Unlike the settings
// forms, it stops at the first bad field by throwing.
Response patch(Services& s, Request& r) {
    auto discipline = non_empty(http::checked_name(field(r, "discipline"), "Discipline"));
    auto prefix = non_empty(http::checked_name(field(r, "mailPrefix"), "Mail prefix"));
    if (discipline && char_length(*discipline) > 100)
        throw ApiError(400, "Discipline must be 100 characters or fewer.");
    if (prefix) {
        *prefix = upper(*prefix);
        if (char_length(*prefix) > 10) throw ApiError(400, "Mail prefix must be 10 characters or fewer.");
    }
    // The lease is a temporary that lives until the end of this statement, so the connection stays
    // held for the whole update and goes back right after it.
    update(*s.db.acquire(), r.param("organisationId"), discipline, prefix);
    return ok({{"message", "Organisation updated successfully"}});
}

// Saves the main office address. Errors are gathered by field name instead of thrown one at a
// time, so the form can show them together, and nothing is written while there is one.
Response save_address(Services& s, Request& r) {
    // `field` is both the key read from the request and the key its error is reported under;
    // `label` begins the message.
    struct Limit {
        const char* field;
        std::size_t max;
        const char* label;
    };
    // Rows are matched to AddressLines by index, so their order decides which slot a field is
    // saved in. A new address line needs its row at the same position here.
    static const Limit limits[] = {
        {"streetAddress1", 200, "Street address"},
        {"streetAddress2", 200, "Street address line 2"},
        {"city", 100, "City"},
        {"state", 100, "State"},
        {"postalCode", 20, "Postal code"},
        {"country", 50, "Country"},
    };
    http::FieldErrors errors;
    auto office = check_name(http::text_field(r, "name"), "Office name");
    auto name = office.text;
    // One message at most for the name, with check_name's own finding first. "A" has length 1 and
    // gets the "at least 2" message; 2 to 100 characters pass.
    if (office.error)
        errors["name"] = {*office.error};
    else if (char_length(name) < 2)
        errors["name"] = {"Office name must be at least 2 characters"};
    else if (char_length(name) > 100)
        errors["name"] = {"Office name must be 100 characters or fewer"};
    AddressLines lines;
    // No address line is required: an absent one adds no error. A postal code of 21 characters
    // gives "Postal code must be 20 characters or fewer" under postalCode.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& l = limits[i];
        lines[i] = non_empty(field(r, l.field));
        if (lines[i] && char_length(*lines[i]) > l.max)
            errors[l.field] = {std::string(l.label) + " must be " + std::to_string(l.max) + " characters or fewer"};
    }
    if (!errors.empty()) return http::form_errors(400, errors);
    s.db.transaction([&](db::Connection& c) { save_main_address(c, r.param("organisationId"), name, lines); });
    return ok({{"message", "Office address saved"}});
}

// Everything the settings page needs to fill its forms, taken from the single row that find()
// returns for the organisation and its office.
Response settings(Services& s, Request& r) {
    const auto org = r.param("organisationId");
    // The lease ends with this statement while the row is read to the end of the function, so
    // find() must return a row that does not depend on the connection.
    auto o = find(*s.db.acquire(), org);
    if (!o) throw ApiError(404, "Organisation not found");
    // A null office_name means no address has been saved. The form then starts with "Main Office",
    // and hasExistingAddress below is false by the same test.
    json::object address{
        {"name", o->is_null("office_name") ? json::value("Main Office") : json::value(o->text("office_name"))}};
    // Pairs each database column with its form key. The keys are the ones save_address reads, so
    // the form can send back what it received; rename them in both places.
    for (const auto& [column, key] :
         std::initializer_list<std::pair<const char*, const char*>>{{"street_address1", "streetAddress1"},
                                                                    {"street_address2", "streetAddress2"},
                                                                    {"city", "city"},
                                                                    {"state", "state"},
                                                                    {"postal_code", "postalCode"},
                                                                    {"country", "country"}})
        address[key] = opt(o->opt_text(column));
    // deletionRetentionDays may be a fraction: a retention of 43,200 seconds is sent as 0.5.
    return ok({{"organisationId", org},
               {"infoFormDefaults", json::object{{"name", o->text("name")},
                                                 {"description", opt(o->opt_text("description"))},
                                                 {"businessNumber", opt(o->opt_text("business_number"))},
                                                 {"discipline", opt(o->opt_text("discipline"))}}},
               {"addressFormDefaults", address},
               {"hasExistingAddress", !o->is_null("office_name")},
               {"organisationLogoUrl", http::url_or_null(o->opt_text("logo_key"), kImageBase)},
               {"organisationPhotoUrl", http::url_or_null(o->opt_text("cover_key"), kImageBase)},
               {"organisationMailPrefix", opt(o->opt_text("mail_prefix"))},
               {"deletionRetentionDays", retention_days(s.config)},
               // A public token: the client's address search calls the geocoder with it.
               {"mapboxAccessToken",
                s.config.mapbox_token.empty() ? json::value(nullptr) : json::value(s.config.mapbox_token)},
               {"mapboxApiUrl", s.config.mapbox_api_url}});
}

// An absent or empty type means the logo. The client's word "photo" stands for the cover image;
// other values are refused, before either handler reads or changes anything.
Image image_kind(const Request& r) {
    auto type = r.query_value("type").value_or("logo");
    if (type == "logo" || type.empty()) return Image::logo;
    if (type == "photo") return Image::cover;
    throw ApiError(400, "Unknown image type");
}

// The organisation id comes from the query because the body is the file. The route's access check
// reads the same parameter, so the organisation checked is the one changed.
Response upload_image(Services& s, Request& r) {
    const auto org = r.query_value("organisationId").value_or("");
    const auto which = image_kind(r);
    auto upload = files::read_image_upload(r, kMaxImage);
    // replace() calls back with a connection and the new key. The callback records that key on the
    // organisation and returns set_image's result, which is the key of the image it displaced, as
    // remove_image uses it.
    auto key = files::replace(s, upload, "organisation", org,
                              [&](db::Connection& c, const std::string& k) { return set_image(c, org, which, k); });
    return ok({{"message", which == Image::cover ? "Cover photo uploaded" : "Logo uploaded"},
               {"imageUrl", std::string(kImageBase) + key}});
}

Response remove_image(Services& s, Request& r) {
    const auto org = r.query_value("organisationId").value_or("");
    const auto which = image_kind(r);
    // Declared outside the transaction because the key is needed again after it, to remove the
    // file.
    std::optional<std::string> old;
    s.db.transaction([&](db::Connection& c) {
        old = set_image(c, org, which, std::nullopt);
        files::forget(c, old);
    });
    // The file goes after the transaction has succeeded. If the transaction throws, this line is
    // not reached, and the organisation does not point at a file that is gone.
    files::images(s).remove(old);
    return ok({{"message", which == Image::cover ? "Cover photo removed" : "Logo removed"}});
}

// Looked up by key alone, as the route is public. The "organisation" kind must match the one
// upload_image stores under.
Response serve_image(Services& s, Request& r) { return files::serve(s, r.param("key"), "organisation"); }

// Runs each registered set that has a step for organisations and answers with the names of those
// that ran.
Response tool_defaults(Services& s, Request& r) {
    auto org = http::text_field(r, "organisationId");
    json::array created;
    // The sets share one transaction, so a set that throws also undoes those before it, and the
    // organisation is not left with half of its defaults.
    s.db.transaction([&](db::Connection& c) {
        for (const auto& set : default_sets()) {
            if (!set.create_for_organisation) continue;
            set.create_for_organisation(c, org);
            created.push_back(json::string(set.name));
        }
    });
    // No module registers defaults yet: say so rather than claim something was made.
    return ok({{"message",
                created.empty() ? "There are no tool defaults to create yet." : "Tool defaults created successfully"},
               {"created", created}});
}

// Files a pending application to an organisation. The transaction returns the organisation's name
// for the confirmation message.
Response join(Services& s, Request& r) {
    auto org = http::text_field(r, "organisationId");
    auto message = non_empty(field(r, "message"));
    if (message && char_length(*message) > 1000) throw ApiError(400, "Message must be 1000 characters or fewer.");
    const auto& user = caller_id(r);
    auto name = s.db.transaction([&](db::Connection& c) {
        auto found = name_of(c, org);
        // Deletion marks the record but keeps its row, so finding a name is not enough. A deleted
        // organisation gives the same 404 as an unknown id.
        if (!found || c.query_one("SELECT id FROM organisations WHERE id = $1 AND deleted_at IS NOT NULL", {org}))
            throw ApiError(404, "Organisation not found");
        auto m = access::find_org_membership(c, user, org);
        // A membership with another status does not block the request.
        if (m && m->status == "member") throw ApiError(409, "You are already a member of this organisation");
        // Only a pending application blocks another one, so a user whose application was revoked
        // can apply again.
        if (c.query_one(
                "SELECT id FROM join_applications WHERE organisation_id = $1 AND user_id = $2 AND status = 'pending'",
                {org, user}))
            throw ApiError(409, "You already have a pending application to this organisation");
        c.execute(
            "INSERT INTO join_applications (id, organisation_id, user_id, message, status, created_at)"
            " VALUES ($1, $2, $3, $4, 'pending', $5)",
            {ids::random_id(), org, user, message, now_text()});
        return *found;
    });
    return ok({{"message", "Join request sent to " + name + "."}});
}

Response my_applications(Services& s, Request& r) {
    auto lease = s.db.acquire();
    // Columns are read below by position, 0 to 7, so a change to this list must be carried into
    // the row.text calls. Applications to a deleted organisation stay in the table but are left
    // out here.
    auto rows = lease->query(
        "SELECT j.id, j.organisation_id, o.name, j.status, j.message, j.admin_response, j.created_at, j.reviewed_at"
        " FROM join_applications j JOIN organisations o ON o.id = j.organisation_id"
        " WHERE j.user_id = $1 AND o.deleted_at IS NULL ORDER BY j.created_at DESC",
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
    return ok({{"applications", out}});
}

// Withdraws the caller's own application. The row is kept with the status 'revoked', which join
// does not count as pending.
Response revoke(Services& s, Request& r) {
    auto id = http::text_field(r, "applicationId");
    const auto& user = caller_id(r);
    s.db.transaction([&](db::Connection& c) {
        // Matching the user as well as the id gives someone else's application the same 404 as one
        // that does not exist.
        auto row = c.query_one("SELECT status FROM join_applications WHERE id = $1 AND user_id = $2", {id, user});
        if (!row) throw ApiError(404, "Application not found");
        if (row->text(0) != "pending") throw ApiError(409, "Only pending applications can be revoked");
        // The status is tested again in the update, so an application that was decided after the
        // read above keeps its decision.
        c.execute("UPDATE join_applications SET status = 'revoked' WHERE id = $1 AND status = 'pending'", {id});
    });
    return ok({{"message", "Application revoked successfully"}});
}

}  // namespace

// Defined in settings_routes.cpp and called at the end of register_routes; the two signatures must
// stay the same or the program will not link.
void register_settings_routes(http::Router& router, Services& s);

// Registers the organisation routes. The settings routes register the deletion routes in turn, so
// this one call brings in those as well.
void register_routes(http::Router& router, Services& s) {
    // Before `::` the compiler looks for a namespace or type, so `search::` reaches the search
    // namespace despite the functions named search here.
    search::register_provider("directory", "organisations", search::organisations);
    // For routes whose path has no organisation id: the access check takes it from the query,
    // where the handlers also read it.
    const auto settings_by_query = [] {
        return Access::org_member("settings").from(IdSource::query("organisationId"));
    };
    // Both the handler and the store's function are called search; bind's parameter type selects
    // the handler.
    router.add({Method::get, "/api/organisations/search", Access::signed_in(), bind(s, search)});
    router.add({Method::post, "/api/organisations", Access::signed_in(), bind(s, create), BodyKind::json});
    router.add({Method::patch, "/api/organisations/{organisationId}", Access::org_member("settings"), bind(s, patch),
                BodyKind::json});
    router.add({Method::post, "/api/organisations/{organisationId}/settings/address", Access::org_member("settings"),
                bind(s, save_address), BodyKind::json});
    router.add({Method::get, "/api/organisation/{organisationId}/settings", Access::org_member("settings"),
                bind(s, settings)});
    // The body may be 5,242,880 + 65,536 = 5,308,416 bytes. The margin lets an image at the limit
    // through with whatever else the body carries; read_image_upload gets the limit for the image
    // itself.
    router.add({Method::post, "/api/organisations/image", settings_by_query(), bind(s, upload_image), BodyKind::file,
                kMaxImage + 64 * 1024});
    router.add({Method::del, "/api/organisations/image", settings_by_query(), bind(s, remove_image)});
    router.add({Method::get, "/api/organisations/image/{key}", Access::public_(), bind(s, serve_image)});
    router.add({Method::post, "/api/tool-defaults", Access::org_member("tools").from(IdSource::body("organisationId")),
                bind(s, tool_defaults), BodyKind::json});
    // Applicants are not members yet, so being signed in is enough. The handlers of these three
    // routes use the caller's id in their queries to stay within that user's own applications.
    router.add({Method::post, "/api/organisations/join", Access::signed_in(), bind(s, join), BodyKind::json});
    router.add({Method::get, "/api/user/applications", Access::signed_in(), bind(s, my_applications)});
    router.add({Method::post, "/api/user/applications/revoke", Access::signed_in(), bind(s, revoke), BodyKind::json});
    register_application_routes(router, s);
    register_settings_routes(router, s);
}

}  // namespace brenso::organisations
