/*
 * Reads and updates the users table, and shapes a person's row into the JSON sent to clients.
 * find_person gathers the person and both organisations in one query, and user_json depends on the
 * column aliases that query sets. The writers each issue an UPDATE by user id that also stamps
 * updated_at; an unknown id changes no row and raises nothing here.
 */
#include "auth/users.hpp"

#include "core/time.hpp"
#include "http/fields.hpp"

namespace brenso::auth {

namespace json = boost::json;
using http::opt;

std::optional<db::Row> find_person(db::Connection& c, const std::string& user_id, std::string_view extra) {
    constexpr std::string_view columns =
        "SELECT u.id, u.first_name, u.last_name, u.email, u.avatar_key, u.email_verified, u.job_title, u.phone_number,"
        " u.primary_organisation_id, u.active_organisation_id, u.onboarding_complete,"
        " a.name AS active_name, a.logo_key AS active_logo, a.account_type AS active_type,"
        " pr.name AS primary_name";
    // The status test belongs in the join condition. In the WHERE clause it would drop people
    // without an active membership, who must still come back with null organisation columns.
    constexpr std::string_view rest =
        " FROM users u"
        " LEFT JOIN organisation_members am ON am.organisation_id = u.active_organisation_id AND am.user_id = u.id"
        "  AND am.status = 'member'"
        " LEFT JOIN organisations a ON a.id = am.organisation_id"
        " LEFT JOIN organisations pr ON pr.id = u.primary_organisation_id"
        " WHERE u.id = $1";
    if (extra.empty()) {
        // The common statement is joined once, on first use, and reused by later calls.
        static const std::string plain = std::string(columns) + std::string(rest);
        return c.query_one(plain, {user_id});
    }
    std::string sql;
    sql.reserve(columns.size() + extra.size() + rest.size() + 2);
    sql.append(columns).append(", ").append(extra).append(rest);
    return c.query_one(sql, {user_id});
}

json::object user_json(const db::Row& p) {
    // A null active_name means the membership join found nothing. The stored
    // active_organisation_id may still be set then, so it is withheld together with the name.
    const bool active = !p.is_null("active_name");
    return json::object{{"id", p.text("id")},
                        {"firstName", p.text("first_name")},
                        {"lastName", p.text("last_name")},
                        {"email", p.text("email")},
                        {"avatarUrl", http::url_or_null(p.opt_text("avatar_key"), kAvatarBase)},
                        {"organisationId", active ? opt(p.opt_text("active_organisation_id")) : json::value(nullptr)},
                        {"orgName", active ? opt(p.opt_text("active_name")) : json::value(nullptr)},
                        {"verified", p.boolean("email_verified")},
                        {"onboardingComplete", p.boolean("onboarding_complete")}};
}

void adopt_organisation(db::Connection& c, const std::string& user_id, const std::string& organisation_id,
                        bool make_active) {
    // COALESCE keeps a value that is already there. With A as both primary and active, adopting B
    // leaves A primary; B becomes active only when make_active is true.
    c.execute(make_active ? "UPDATE users SET primary_organisation_id = COALESCE(primary_organisation_id, $1),"
                            " active_organisation_id = $1, updated_at = $3 WHERE id = $2"
                          : "UPDATE users SET primary_organisation_id = COALESCE(primary_organisation_id, $1),"
                            " active_organisation_id = COALESCE(active_organisation_id, $1), updated_at = $3"
                            " WHERE id = $2",
              {organisation_id, user_id, now_text()});
}

void set_active_organisation(db::Connection& c, const std::string& user_id, const std::string& organisation_id) {
    c.execute("UPDATE users SET active_organisation_id = $1, updated_at = $2 WHERE id = $3",
              {organisation_id, now_text(), user_id});
}

void save_profile(db::Connection& c, const std::string& user_id, const Profile& p) {
    // Names are overwritten, while an absent job title or phone number keeps the stored one; an
    // empty string is a value and replaces it. Onboarding can be switched on here but not back
    // off.
    c.execute(
        "UPDATE users SET first_name = $1, last_name = $2, job_title = COALESCE($3, job_title),"
        " phone_number = COALESCE($4, phone_number),"
        " onboarding_complete = CASE WHEN $5 = 1 THEN 1 ELSE onboarding_complete END, updated_at = $6 WHERE id = $7",
        {p.first_name, p.last_name, p.job_title, p.phone_number, p.complete_onboarding ? 1 : 0, now_text(), user_id});
}

std::optional<std::string> set_avatar(db::Connection& c, const std::string& user_id,
                                      const std::optional<std::string>& key) {
    // The old key has to be read before the UPDATE overwrites it. The result is empty both for an
    // unknown user and for one who had no picture.
    auto row = c.query_one("SELECT avatar_key FROM users WHERE id = $1", {user_id});
    c.execute("UPDATE users SET avatar_key = $1, updated_at = $2 WHERE id = $3", {key, now_text(), user_id});
    return row ? row->opt_text(0) : std::nullopt;
}

}  // namespace brenso::auth
