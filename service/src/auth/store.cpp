/*
 * Keeps the short-lived records behind sign-in: throttling events counted per bucket, and one-time
 * tokens stored by digest and removed on first use. Callers read recent_events or last_event to
 * decide on a limit, add to the bucket with record_event and empty it with clear_events. A token
 * from issue_token comes back through consume_token under the same kind. Each function works on
 * the caller's connection and so joins whatever transaction is open there.
 */
#include "auth/store.hpp"

#include "auth/crypto.hpp"
#include "auth/session.hpp"
#include "core/ids.hpp"
#include "core/time.hpp"

namespace brenso::auth {

http::Response throttled(const std::string& message, std::chrono::seconds retry_after) {
    auto r = http::Response::error(429, message);
    r.headers.set("Retry-After", std::to_string(retry_after.count()));
    return r;
}

std::int64_t recent_events(db::Connection& c, const std::string& bucket, std::chrono::seconds window) {
    // An event exactly as old as the window is left out. Windows beyond 24 hours would undercount,
    // because record_event prunes the bucket at that age.
    auto row = c.query_one("SELECT COUNT(*) AS n FROM auth_events WHERE bucket = $1 AND created_at > $2",
                           {bucket, iso_time(clock::now() - window)});
    return row ? row->int64("n") : 0;
}

void record_event(db::Connection& c, const std::string& bucket) {
    const auto now = clock::now();
    // Events older than a day count for nothing any more.
    c.execute("DELETE FROM auth_events WHERE bucket = $1 AND created_at < $2",
              {bucket, iso_time(now - std::chrono::hours(24))});
    c.execute("INSERT INTO auth_events (id, bucket, created_at) VALUES ($1, $2, $3)",
              {ids::random_id(), bucket, iso_time(now)});
}

std::optional<clock::time_point> last_event(db::Connection& c, const std::string& bucket) {
    auto row = c.query_one("SELECT MAX(created_at) AS at FROM auth_events WHERE bucket = $1", {bucket});
    if (!row) return std::nullopt;
    // MAX over no rows still returns one row holding NULL, so an empty bucket is caught here and
    // not by the row test above.
    auto at = row->opt_text("at");
    if (!at) return std::nullopt;
    return parse_iso_time(*at);
}

void clear_events(db::Connection& c, const std::string& bucket) {
    c.execute("DELETE FROM auth_events WHERE bucket = $1", {bucket});
}

std::string describe_duration(std::chrono::seconds d) {
    auto n = d.count();
    auto plural = [](long long v, const char* unit) { return std::to_string(v) + " " + unit + (v == 1 ? "" : "s"); };
    // The largest unit that divides exactly wins: 7200 gives "2 hours", but 5400 gives "90
    // minutes" and 90 gives "90 seconds". Zero divides by everything and gives "0 days".
    if (n % 86400 == 0) return plural(n / 86400, "day");
    if (n % 3600 == 0) return plural(n / 3600, "hour");
    if (n % 60 == 0) return plural(n / 60, "minute");
    return plural(n, "second");
}

std::optional<Account> find_account(db::Connection& c, const std::string& email_key) {
    auto row =
        c.query_one("SELECT id, email, password_hash, email_verified FROM users WHERE email_key = $1", {email_key});
    if (!row) return std::nullopt;
    return Account{row->text("id"), row->text("email"), row->opt_text("password_hash"), row->boolean("email_verified")};
}

std::string issue_token(db::Connection& c, std::string_view kind, const std::string& user_id, std::chrono::seconds ttl,
                        const std::string& return_to) {
    const auto token = new_token();
    const auto now = clock::now();
    // Only expired tokens are cleared. Earlier ones still in date stay usable, so a person can
    // hold several of one kind.
    c.execute("DELETE FROM one_time_tokens WHERE user_id = $1 AND kind = $2 AND expires_at <= $3",
              {user_id, kind, iso_time(now)});
    c.execute(
        "INSERT INTO one_time_tokens (id, kind, token_hash, user_id, return_to, attempts, created_at, expires_at) "
        "VALUES ($1, $2, $3, $4, $5, 0, $6, $7)",
        {ids::random_id(), kind, sha256_hex(token), user_id, return_to, iso_time(now), iso_time(now + ttl)});
    return token;
}

std::optional<UsedToken> consume_token(db::Connection& c, std::string_view kind, const std::string& token) {
    if (token.size() != 64) return std::nullopt;
    auto row = c.query_one(
        "SELECT id, user_id, return_to, expires_at FROM one_time_tokens WHERE kind = $1 AND token_hash = $2",
        {kind, sha256_hex(token)});
    if (!row) return std::nullopt;
    // Whoever deletes the row uses the token; a second caller finds nothing to delete.
    if (c.execute("DELETE FROM one_time_tokens WHERE id = $1", {row->text("id")}) != 1) return std::nullopt;
    // Checked after the delete, so presenting an expired token also removes its row.
    if (row->text("expires_at") <= now_text()) return std::nullopt;
    return UsedToken{row->text("user_id"), row->text("return_to")};
}

}  // namespace brenso::auth
