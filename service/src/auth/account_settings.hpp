// The signed-in person's own account: profile and personal details, organisations they belong
// to, preferences and e-mail subscriptions, password and address changes confirmed by e-mailed
// codes, provider links and the deletion of the account.
#pragma once

#include "app/services.hpp"
#include "auth/guard.hpp"
#include "db/database.hpp"
#include "http/router.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brenso::auth {

// The kinds of e-mail a person can subscribe to or leave.
enum class Subscription { transactional, marketing, newsletter, security, product_updates };

// Whether the person wants e-mail of this kind. False for unknown and deleted accounts, so a
// sender that asks first never writes to them.
bool wants(db::Connection& c, const std::string& user_id, Subscription subscription);

// Display name a deleted account keeps, so what it wrote still shows an author.
inline constexpr std::string_view kDeletedFirstName = "Deleted";
inline constexpr std::string_view kDeletedLastName = "user";

// "YYYY-MM-DD" naming a day of the calendar.
bool valid_calendar_date(std::string_view text);

// Personal details as the settings form sends them, trimmed; field name to its first problem.
struct PersonalDetails {
    std::string first_name;
    std::string last_name;
    std::string job_title;
    std::optional<std::string> phone_number;   // empty text becomes nothing
    std::optional<std::string> date_of_birth;  // empty text becomes nothing
};
std::map<std::string, std::string> personal_details_problems(const PersonalDetails& d);

void register_account_settings_routes(http::Router& router, Services& s, std::shared_ptr<Guard> guard);

}  // namespace brenso::auth
