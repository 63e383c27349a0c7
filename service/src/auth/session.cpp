/*
 * Creates, checks and ends login sessions, joining a browser cookie to a row in the sessions
 * table. The raw token leaves create_session once, for session_cookie to wrap; find_session and
 * end_session hash the cookie they receive and look for that digest. Two limits close a session:
 * expires_at, fixed at creation, and an idle limit counted from last_seen_at.
 */
#include "auth/session.hpp"

#include "auth/crypto.hpp"
#include "core/ids.hpp"

namespace brenso::auth {

namespace {

// Writing the last-seen time on every request would make every read a write.
constexpr std::chrono::seconds kTouchInterval{60};

}  // namespace

std::string session_cookie(const std::string& token, std::chrono::seconds max_age) {
    return std::string(kSessionCookie) + "=" + token + "; Max-Age=" + std::to_string(max_age.count()) +
           "; Path=/; Secure; HttpOnly; SameSite=Lax";
}

std::string expired_cookie(std::string_view name, std::string_view path) {
    return std::string(name) + "=; Max-Age=0; Path=" + std::string(path) + "; Secure; HttpOnly; SameSite=Lax";
}

std::string create_session(db::Connection& c, const Config& config, const std::string& user_id) {
    const auto now = clock::now();
    const std::string token = new_token();
    // Sessions of this account that ran out are cleared while we are here.
    c.execute("DELETE FROM sessions WHERE user_id = $1 AND expires_at <= $2", {user_id, iso_time(now)});
    c.execute(
        "INSERT INTO sessions (id, token_hash, user_id, created_at, last_seen_at, expires_at) VALUES ($1, $2, $3, $4, "
        "$4, $5)",
        {ids::random_id(), sha256_hex(token), user_id, iso_time(now), iso_time(now + config.session_max)});
    return token;
}

std::optional<Session> find_session(Services& services, const http::Request& request) {
    auto token = cookie_value(request, kSessionCookie);
    // Any other length cannot match, so it is turned away before hashing or taking a connection.
    if (!token || token->size() != 64) return std::nullopt;
    const auto hash = sha256_hex(*token);
    auto lease = services.db.acquire();
    auto row =
        lease->query_one("SELECT id, user_id, last_seen_at, expires_at FROM sessions WHERE token_hash = $1", {hash});
    if (!row) return std::nullopt;
    const auto now = clock::now();
    const auto now_s = iso_time(now);
    const auto last_seen = row->text("last_seen_at");
    // Times are compared as text, so iso_time must produce strings that sort in time order.
    // Reaching either limit exactly already counts as expired.
    if (row->text("expires_at") <= now_s || last_seen <= iso_time(now - services.config.session_idle)) {
        lease->execute("DELETE FROM sessions WHERE id = $1", {row->text("id")});
        return std::nullopt;
    }
    // With the 60 second interval, a request 30 seconds after the last write leaves the row alone
    // and one at 60 seconds updates it. session_idle must be longer than the interval, or a
    // session in steady use would still run out.
    if (last_seen <= iso_time(now - kTouchInterval))
        lease->execute("UPDATE sessions SET last_seen_at = $1 WHERE id = $2", {now_s, row->text("id")});
    return Session{row->text("id"), row->text("user_id")};
}

void end_session(Services& services, const http::Request& request) {
    auto token = cookie_value(request, kSessionCookie);
    if (!token || token->empty()) return;
    auto lease = services.db.acquire();
    lease->execute("DELETE FROM sessions WHERE token_hash = $1", {sha256_hex(*token)});
}

}  // namespace brenso::auth
