/*
 * Keeps organisation records and their main office address, and turns a joined row into the JSON
 * sent to clients. find() and search() share one select list and one join, so organisation_json()
 * can read the rows of both by column name. Names and business numbers are stored twice, as typed
 * and as a key that search() compares with, and create() fills both forms. The functions work on
 * the connection they are given and open no transaction, so a caller that needs several of them to
 * succeed together must open one itself.
 */
#include "organisations/store.hpp"

#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "http/fields.hpp"

#include <boost/json/array.hpp>

#include <cctype>

namespace brenso::organisations {

namespace json = boost::json;
using http::opt;

namespace {

// organisation_json() looks these columns up by name, so renaming or dropping one breaks it for
// both queries. The office name needs its alias because o.name is already in the list.
constexpr const char* kSelect =
    "SELECT o.id, o.name, o.description, o.business_number, o.discipline, o.account_type, o.mail_prefix,"
    " o.logo_key, o.cover_key, a.name AS office_name, a.street_address1, a.street_address2, a.city, a.state,"
    " a.postal_code, a.country";
// The is_main test belongs to the join condition. In a WHERE clause it would drop the
// organisations that have no main office, which now come back with null address columns.
constexpr const char* kFrom =
    " FROM organisations o LEFT JOIN organisation_addresses a ON a.organisation_id = o.id AND a.is_main = 1";

// LIKE pattern matching `text` anywhere, with the pattern characters escaped.
std::string contains_pattern(std::string_view text) {
    // "50%_a" becomes "%50\%\_a%", so the typed signs match only themselves. This holds only where
    // the LIKE names the backslash as its ESCAPE character. Empty text gives "%%", which matches
    // any value that is not null.
    std::string p = "%";
    for (char ch : text) {
        if (ch == '%' || ch == '_' || ch == '\\') p += '\\';
        p += ch;
    }
    return p + "%";
}

}  // namespace

// There is no deleted_at condition here, unlike in search(), so a deleted organisation is found as
// well.
std::optional<db::Row> find(db::Connection& c, const std::string& id) {
    return c.query_one(std::string(kSelect) + kFrom + " WHERE o.id = $1", {id});
}

json::object organisation_json(const db::Row& r) {
    // One value is sent under both "logo" and "logoUrl".
    const auto logo = http::url_or_null(r.opt_text("logo_key"), kImageBase);
    // "address" is an object even without a main office, with null fields. "officeAddress" becomes
    // null as a whole, decided by the office name: save_main_address() writes a name with each
    // office, so a null name means the join found no row.
    return json::object{
        {"id", r.text("id")},
        {"name", r.text("name")},
        {"description", opt(r.opt_text("description"))},
        {"businessNumber", opt(r.opt_text("business_number"))},
        {"discipline", opt(r.opt_text("discipline"))},
        {"accountType", r.text("account_type")},
        {"mailPrefix", opt(r.opt_text("mail_prefix"))},
        {"logo", logo},
        {"logoUrl", logo},
        {"coverPhotoUrl", http::url_or_null(r.opt_text("cover_key"), kImageBase)},
        {"address", json::object{{"city", opt(r.opt_text("city"))},
                                 {"state", opt(r.opt_text("state"))},
                                 {"country", opt(r.opt_text("country"))}}},
        {"officeAddress", r.is_null("office_name")
                              ? json::value(nullptr)
                              : json::value(json::object{{"name", r.text("office_name")},
                                                         {"streetAddress1", opt(r.opt_text("street_address1"))},
                                                         {"streetAddress2", opt(r.opt_text("street_address2"))},
                                                         {"city", opt(r.opt_text("city"))},
                                                         {"state", opt(r.opt_text("state"))},
                                                         {"postalCode", opt(r.opt_text("postal_code"))},
                                                         {"country", opt(r.opt_text("country"))}})},
    };
}

std::vector<db::Row> search(db::Connection& c, const std::string& user_id, const SearchQuery& q, std::size_t limit) {
    constexpr const char* kIsMember =
        "(SELECT COUNT(*) FROM organisation_members m WHERE m.organisation_id = o.id AND m.user_id = $1"
        " AND m.status = 'member')";
    // Similar names or the same business number; the main office gives the country.
    return c.query(std::string(kSelect) + ", " + kIsMember + " AS is_member" + kFrom +
                       " WHERE o.deleted_at IS NULL AND ((o.name_key LIKE $2 ESCAPE '\\' AND $3 <> '') OR "
                       "(o.business_number_key = $4 AND $4 <> ''))"
                       " AND ($5 = 1 OR " +
                       kIsMember +
                       " = 0)"
                       " AND ($6 = '' OR LOWER(a.country) LIKE $6 ESCAPE '\\')"
                       " ORDER BY o.name_key LIMIT " +
                       std::to_string(limit),
                   {user_id, contains_pattern(lower(q.name)), q.name, q.business_number, q.include_own ? 1 : 0,
                    q.country.empty() ? std::string() : contains_pattern(lower(q.country))});
}

std::string create(db::Connection& c, const NewOrganisation& o) {
    auto id = ids::random_id();
    // Discipline and mail prefix are kept for hosts only; for another account type they are stored
    // as null even when given.
    const bool host = o.account_type == "host";
    // An empty business number becomes null in the shown column but stays an empty string in the
    // key column. $11 is used twice, so a new record has equal creation and update times.
    c.execute(
        "INSERT INTO organisations (id, name, name_key, description, business_number, business_number_key,"
        " discipline, account_type, mail_prefix, created_by, created_at, updated_at)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $11)",
        {id, o.name, lower(o.name), o.description,
         o.business_number.empty() ? std::optional<std::string>() : o.business_number, o.business_number,
         host ? o.discipline : std::nullopt, o.account_type, host ? o.mail_prefix : std::nullopt, o.created_by,
         now_text()});
    return id;
}

void update(db::Connection& c, const std::string& id, const std::optional<std::string>& discipline,
            const std::optional<std::string>& mail_prefix) {
    // COALESCE keeps the stored value when the parameter is null, so this cannot clear a field;
    // set_mail_prefix() does that for the prefix. An unknown id changes no row and is not
    // reported.
    c.execute(
        "UPDATE organisations SET discipline = COALESCE($1, discipline), mail_prefix = COALESCE($2, mail_prefix),"
        " updated_at = $3 WHERE id = $4",
        {discipline, mail_prefix, now_text(), id});
}

void set_mail_prefix(db::Connection& c, const std::string& id, const std::optional<std::string>& mail_prefix) {
    // Null is written as it comes, which is how a prefix gets cleared.
    c.execute("UPDATE organisations SET mail_prefix = $1, updated_at = $2 WHERE id = $3",
              {mail_prefix, now_text(), id});
}

void save_main_address(db::Connection& c, const std::string& id, const std::string& name, const AddressLines& v) {
    auto now = now_text();
    auto existing =
        c.query_one("SELECT id FROM organisation_addresses WHERE organisation_id = $1 AND is_main = 1", {id});
    // The existing row is updated in place, which keeps its id and one main office per
    // organisation. All six lines are overwritten, so an absent one erases what was stored.
    if (existing) {
        c.execute(
            "UPDATE organisation_addresses SET name = $1, street_address1 = $2, street_address2 = $3, city = $4,"
            " state = $5, postal_code = $6, country = $7, updated_at = $8 WHERE id = $9",
            {name, v[0], v[1], v[2], v[3], v[4], v[5], now, existing->text(0)});
    } else {
        c.execute(
            "INSERT INTO organisation_addresses (id, organisation_id, name, street_address1, street_address2, city,"
            " state, postal_code, country, is_main, created_at, updated_at)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, 1, $10, $10)",
            {ids::random_id(), id, name, v[0], v[1], v[2], v[3], v[4], v[5], now});
    }
}

std::optional<std::string> set_image(db::Connection& c, const std::string& id, Image which,
                                     const std::optional<std::string>& key) {
    // A placeholder cannot stand for a column name, so the name is joined into the text; it is one
    // of these two literals and never input.
    const std::string column = which == Image::logo ? "logo_key" : "cover_key";
    // The old key has to be read before the update overwrites it, since the caller gets it back.
    // The result is empty when there was no image, while an unknown organisation is a 404.
    auto row = c.query_one("SELECT " + column + " FROM organisations WHERE id = $1", {id});
    if (!row) throw http::ApiError(404, "Organisation not found");
    c.execute("UPDATE organisations SET " + column + " = $1, updated_at = $2 WHERE id = $3", {key, now_text(), id});
    return row->opt_text(0);
}

std::optional<std::string> account_type(db::Connection& c, const std::string& id) {
    auto row = c.query_one("SELECT account_type FROM organisations WHERE id = $1", {id});
    return row ? std::optional(row->text(0)) : std::nullopt;
}

std::optional<std::string> name_of(db::Connection& c, const std::string& id) {
    auto row = c.query_one("SELECT name FROM organisations WHERE id = $1", {id});
    return row ? std::optional(row->text(0)) : std::nullopt;
}

std::string normalise_business_number(std::string_view s) {
    std::string out;
    // "12-345.67 ab" becomes "1234567AB". Tabs are dropped too. The cast to unsigned char is
    // needed because toupper() is undefined for negative char values.
    for (char ch : s)
        if (ch != ' ' && ch != '-' && ch != '.' && ch != '\t')
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

void add_join_application_for(db::Connection& c, const std::string& organisation_id, const std::string& user_id,
                              const std::string& initiated_by, const std::string& project_id) {
    // Only a pending application blocks a new one; an application with another status does not.
    // The pending one keeps its first initiator and project.
    if (c.query_one(
            "SELECT id FROM join_applications WHERE organisation_id = $1 AND user_id = $2 AND status = 'pending'",
            {organisation_id, user_id}))
        return;
    c.execute(
        "INSERT INTO join_applications (id, organisation_id, user_id, status, initiated_by_user_id, project_id,"
        " created_at) VALUES ($1, $2, $3, 'pending', $4, $5, $6)",
        {ids::random_id(), organisation_id, user_id, initiated_by, project_id, now_text()});
}

}  // namespace brenso::organisations
