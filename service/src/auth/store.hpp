// The sign-in records: accounts looked up by address, one-time secrets and throttling events.
#pragma once

#include "core/time.hpp"
#include "db/database.hpp"
#include "http/message.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brenso::auth {

// 429 with Retry-After.
http::Response throttled(const std::string& message, std::chrono::seconds retry_after);

// Throttling: events per bucket (such as "login-failure:<address>") within a window.
std::int64_t recent_events(db::Connection& c, const std::string& bucket, std::chrono::seconds window);
void record_event(db::Connection& c, const std::string& bucket);
// The time of the bucket's newest event, if any.
std::optional<clock::time_point> last_event(db::Connection& c, const std::string& bucket);
void clear_events(db::Connection& c, const std::string& bucket);

// "10 minutes", "1 hour", "2 days".
std::string describe_duration(std::chrono::seconds d);

struct Account {
    std::string id;
    std::string email;
    std::optional<std::string> password_hash;
    bool verified = false;
};
std::optional<Account> find_account(db::Connection& c, const std::string& email_key);

// One-time secrets: the token is returned once; only its digest is stored.
std::string issue_token(db::Connection& c, std::string_view kind, const std::string& user_id, std::chrono::seconds ttl,
                        const std::string& return_to = "/");
struct UsedToken {
    std::string user_id;
    std::string return_to;
};
// Takes a token out of the store; nothing when unknown, expired or already used.
std::optional<UsedToken> consume_token(db::Connection& c, std::string_view kind, const std::string& token);

}  // namespace brenso::auth
