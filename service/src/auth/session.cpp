#include "auth/session.hpp"

#include "org/access.hpp"

#include "auth/crypto.hpp"
#include "core/ids.hpp"

#include <ctime>

namespace brenso::auth {

namespace {

using Clock = std::chrono::system_clock;

// Writing the last-seen time on every request would make every read a write.
constexpr std::chrono::seconds kTouchInterval{60};

}  // namespace

std::string iso_time(Clock::time_point at) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

std::optional<std::string> cookie_value(const http::Request& request, std::string_view name) {
    auto header = request.headers.get("Cookie");
    if (!header) return std::nullopt;
    std::string_view rest = *header;
    while (!rest.empty()) {
        auto semi = rest.find(';');
        auto pair = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        auto key = pair.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        if (key != name) continue;
        auto value = pair.substr(eq + 1);
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

std::string session_cookie(const std::string& token, std::chrono::seconds max_age) {
    return std::string(kSessionCookie) + "=" + token + "; Max-Age=" + std::to_string(max_age.count()) +
           "; Path=/; Secure; HttpOnly; SameSite=Lax";
}

std::string expired_cookie(std::string_view name, std::string_view path) {
    return std::string(name) + "=; Max-Age=0; Path=" + std::string(path) + "; Secure; HttpOnly; SameSite=Lax";
}

std::string create_session(db::Connection& c, const Config& config, const std::string& user_id) {
    const auto now = Clock::now();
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
    if (!token || token->size() != 64) return std::nullopt;
    const auto hash = sha256_hex(*token);
    auto lease = services.db.acquire();
    auto row =
        lease->query_one("SELECT id, user_id, last_seen_at, expires_at FROM sessions WHERE token_hash = $1", {hash});
    if (!row) return std::nullopt;
    const auto now = Clock::now();
    const auto now_s = iso_time(now);
    const auto last_seen = row->text("last_seen_at");
    if (row->text("expires_at") <= now_s || last_seen <= iso_time(now - services.config.session_idle)) {
        lease->execute("DELETE FROM sessions WHERE id = $1", {row->text("id")});
        return std::nullopt;
    }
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

http::AccessDecision check_access(Services& services, const http::Route& route, http::Request& request) {
    auto session = find_session(services, request);
    if (!session) return {401, "Not signed in"};
    request.caller = http::Caller{session->user_id, session->id};
    if (route.access.level == http::AccessLevel::signed_in) return {};
    return org::check_membership(services, route, request);
}

}  // namespace brenso::auth
