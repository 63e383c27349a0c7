// Sessions: a random token in an HttpOnly cookie, its SHA-256 in the database.
#pragma once

#include "app/services.hpp"
#include "db/database.hpp"
#include "http/message.hpp"
#include "http/router.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace brenso::auth {

inline constexpr std::string_view kSessionCookie = "brenso_session";

// UTC with milliseconds and a fixed width, so stored times compare as text.
std::string iso_time(std::chrono::system_clock::time_point at);
inline std::string now_text() { return iso_time(std::chrono::system_clock::now()); }
inline std::string from_now(std::chrono::seconds d) { return iso_time(std::chrono::system_clock::now() + d); }

// The value of one cookie of the request, if sent.
std::optional<std::string> cookie_value(const http::Request& request, std::string_view name);

std::string session_cookie(const std::string& token, std::chrono::seconds max_age);
std::string expired_cookie(std::string_view name, std::string_view path = "/");

struct Session {
    std::string id;
    std::string user_id;
};

// Starts a session for the account and returns its token (shown once, to the cookie).
std::string create_session(db::Connection& c, const Config& config, const std::string& user_id);

// The live session named by the request's cookie. Expired sessions are removed on the way.
std::optional<Session> find_session(Services& services, const http::Request& request);

// Ends the session named by the request's cookie, if any.
void end_session(Services& services, const http::Request& request);

// The access check the router runs before every guarded route.
http::AccessDecision check_access(Services& services, const http::Route& route, http::Request& request);

}  // namespace brenso::auth
