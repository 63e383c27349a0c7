/*
 * Writes and reads rows of the projects table over a connection the caller supplies, and shapes a
 * row into the JSON object that clients get. The id made on creation is the key for the other
 * calls. An unknown id ends in a 404 exception when settings are changed, but in an empty optional
 * from the two lookups, so their callers must test the result.
 */
#include "projects/store.hpp"

#include "core/ids.hpp"
#include "core/time.hpp"
#include "http/fields.hpp"

namespace brenso::projects {

namespace json = boost::json;

std::string create(db::Connection& c, const std::string& organisation_id, const std::string& name,
                   const std::string& created_by) {
    auto id = ids::random_id();
    // $5 is bound once and used twice, so a new row starts with equal created_at and updated_at.
    c.execute(
        "INSERT INTO projects (id, organisation_id, name, created_by, created_at, updated_at)"
        " VALUES ($1, $2, $3, $4, $5, $5)",
        {id, organisation_id, name, created_by, now_text()});
    return id;
}

void change_settings(db::Connection& c, const std::string& id, const SettingsChange& ch) {
    // A change may carry only one of the two dates, so the stored pair is read first and the order
    // check runs on the merged result. With a stored start of 2024-05-01, a change holding only
    // the end 2024-04-30 is refused.
    auto current = c.query_one("SELECT project_start_date, project_end_date FROM projects WHERE id = $1", {id});
    if (!current) throw http::ApiError(404, "Project not found");
    auto start = ch.start_date ? ch.start_date : current->opt_text(0);
    auto end = ch.end_date ? ch.end_date : current->opt_text(1);
    // This compares text, which matches calendar order only for zero-padded, year-first dates.
    // Equal dates pass, and a missing date skips the check.
    if (start && end && *end < *start) throw http::ApiError(400, "The end date cannot be before the start date.");
    // COALESCE keeps the stored value where the parameter is null, so this statement can replace a
    // setting but not clear it to null. updated_at moves even when no setting is given.
    c.execute(
        "UPDATE projects SET project_code = COALESCE($1, project_code), description = COALESCE($2, description),"
        " project_start_date = COALESCE($3, project_start_date), project_end_date = COALESCE($4, project_end_date),"
        " updated_at = $5 WHERE id = $6",
        {ch.code, ch.description, ch.start_date, ch.end_date, now_text(), id});
}

std::optional<std::string> host_of(db::Connection& c, const std::string& id) {
    auto row = c.query_one("SELECT organisation_id FROM projects WHERE id = $1", {id});
    return row ? std::optional(row->text(0)) : std::nullopt;
}

std::optional<json::object> project_json(db::Connection& c, const std::string& id) {
    auto p = c.query_one("SELECT * FROM projects WHERE id = $1", {id});
    if (!p) return std::nullopt;
    json::object project{{"projectId", p->text("id")},
                         {"id", p->text("id")},
                         {"organisationId", p->text("organisation_id")},
                         {"name", p->text("name")},
                         {"logo", http::url_or_null(p->opt_text("logo_key"), kImageBase)}};
    // SELECT * does not expose a new column by itself; it reaches the JSON only through a pair
    // here.
    for (const auto& [column, key] : std::initializer_list<std::pair<const char*, const char*>>{
             {"description", "description"},
             {"project_code", "projectCode"},
             {"project_value", "projectValue"},
             {"project_currency", "projectCurrency"},
             {"project_start_date", "projectStartDate"},
             {"project_end_date", "projectEndDate"},
             {"project_manager", "projectManager"},
             {"project_owner", "projectOwner"},
             {"project_type", "projectType"},
             {"project_status", "projectStatus"},
             {"project_stage", "projectStage"},
             {"project_category", "projectCategory"},
             {"street_address1", "streetAddress1"},
             {"street_address2", "streetAddress2"},
             {"city", "city"},
             {"state", "state"},
             {"postal_code", "postalCode"},
             {"country", "country"},
             {"project_time_zone", "projectTimeZone"},
             {"project_latitude", "projectLatitude"},
             {"project_longitude", "projectLongitude"},
         })
        project[key] = http::opt(p->opt_text(column));
    return project;
}

}  // namespace brenso::projects
