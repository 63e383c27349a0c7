// Organisation records: the organisations and organisation_addresses tables, which this module
// owns, and the one JSON shape of an organisation.
#pragma once

#include "db/database.hpp"

#include <boost/json/object.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace brenso::organisations {

inline constexpr std::string_view kImageBase = "/api/organisations/image/";

// An organisation with its main office; nothing when unknown.
std::optional<db::Row> find(db::Connection& c, const std::string& id);

// {id, name, description, businessNumber, discipline, accountType, mailPrefix, logo, logoUrl,
//  coverPhotoUrl, address {city, state, country}, officeAddress {...} or null} from a row of find()
// or search().
boost::json::object organisation_json(const db::Row& r);

struct SearchQuery {
    std::string name;             // matched anywhere in the name, any letter case
    std::string business_number;  // normalised; matched exactly
    std::string country;          // when set, part of the main office's country
    bool include_own = false;     // also organisations the caller is a member of
};
// Up to `limit` organisations by name order, each with is_member for the caller. Every filter
// runs in the query, so the limit counts only organisations that pass them.
std::vector<db::Row> search(db::Connection& c, const std::string& user_id, const SearchQuery& q, std::size_t limit);

struct NewOrganisation {
    std::string name;
    std::optional<std::string> description;
    std::string business_number;  // normalised; empty for none
    std::string account_type;     // "host" or "guest"
    std::optional<std::string> discipline;
    std::optional<std::string> mail_prefix;
    std::string created_by;
};
// Inserts the record; throws db::ConstraintError (unique) for an identical organisation.
std::string create(db::Connection& c, const NewOrganisation& o);

// Changes the fields given; absent ones stay.
void update(db::Connection& c, const std::string& id, const std::optional<std::string>& discipline,
            const std::optional<std::string>& mail_prefix);
// Sets the mail prefix, or clears it with nothing.
void set_mail_prefix(db::Connection& c, const std::string& id, const std::optional<std::string>& mail_prefix);

// The main office: name and street address 1, 2, city, state, postal code, country.
using AddressLines = std::array<std::optional<std::string>, 6>;
void save_main_address(db::Connection& c, const std::string& id, const std::string& name, const AddressLines& lines);

enum class Image { logo, cover };
// Sets or clears an image key and returns the one it replaces.
std::optional<std::string> set_image(db::Connection& c, const std::string& id, Image which,
                                     const std::optional<std::string>& key);

std::optional<std::string> account_type(db::Connection& c, const std::string& id);
std::optional<std::string> name_of(db::Connection& c, const std::string& id);

// Business numbers are compared without spaces, hyphens and full stops, in upper case.
std::string normalise_business_number(std::string_view s);

// A pending application for the person to join the organisation, made on their behalf by someone
// who added them to one of the organisation's projects. An existing pending application stays.
void add_join_application_for(db::Connection& c, const std::string& organisation_id, const std::string& user_id,
                              const std::string& initiated_by, const std::string& project_id);

}  // namespace brenso::organisations
