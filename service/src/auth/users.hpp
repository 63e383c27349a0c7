// Account records: the users table, which this module owns. Other modules change a person's
// organisations, profile and picture through these functions.
#pragma once

#include "db/database.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string>

namespace brenso::auth {

inline constexpr std::string_view kAvatarBase = "/api/settings/account/profile/avatar/";

// The person with their active organisation (active_name, active_logo, active_type, set only
// while they are an active member of it) and primary organisation (primary_name). `extra` adds
// columns to the same statement, over the aliases u (the person), am (their active membership),
// a (the active organisation) and pr (the primary one); it must be a constant of the caller.
std::optional<db::Row> find_person(db::Connection& c, const std::string& user_id, std::string_view extra = {});

// {id, firstName, lastName, email, avatarUrl, organisationId, orgName, verified, onboardingComplete}
// from a row of find_person.
boost::json::object user_json(const db::Row& person);

// Makes the organisation the person's primary one when they have none, and the active one
// (always when make_active, else only when they have none).
void adopt_organisation(db::Connection& c, const std::string& user_id, const std::string& organisation_id,
                        bool make_active);
void set_active_organisation(db::Connection& c, const std::string& user_id, const std::string& organisation_id);

struct Profile {
    std::string first_name;
    std::string last_name;
    std::optional<std::string> job_title;     // unchanged when absent
    std::optional<std::string> phone_number;  // unchanged when absent
    bool complete_onboarding = false;
};
void save_profile(db::Connection& c, const std::string& user_id, const Profile& p);

// Sets or clears the picture's file key; returns the key it replaces.
std::optional<std::string> set_avatar(db::Connection& c, const std::string& user_id,
                                      const std::optional<std::string>& key);

}  // namespace brenso::auth
