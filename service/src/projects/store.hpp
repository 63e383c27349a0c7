// Project records: the projects table, which this module owns.
#pragma once

#include "db/database.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string>

namespace brenso::projects {

inline constexpr std::string_view kImageBase = "/api/projects/image/";

std::string create(db::Connection& c, const std::string& organisation_id, const std::string& name,
                   const std::string& created_by);

struct SettingsChange {
    std::optional<std::string> code, description, start_date, end_date;  // absent ones stay
};
// Throws http::ApiError 404 for an unknown project, 400 when the end would come before the start.
void change_settings(db::Connection& c, const std::string& id, const SettingsChange& change);

// The host organisation of the project.
std::optional<std::string> host_of(db::Connection& c, const std::string& id);

// The project record as the project layout shows it; nothing for an unknown project.
std::optional<boost::json::object> project_json(db::Connection& c, const std::string& id);

}  // namespace brenso::projects
