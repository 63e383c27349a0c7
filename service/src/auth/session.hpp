// Sessions: a random token in an HttpOnly cookie, its SHA-256 in the database.
#pragma once

#include "app/services.hpp"
#include "core/time.hpp"
#include "db/database.hpp"
#include "http/cookies.hpp"
#include "http/message.hpp"
#include "http/router.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace brenso::auth {

inline constexpr std::string_view kSessionCookie = "brenso_session";

using http::cookie_value;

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

}  // namespace brenso::auth
