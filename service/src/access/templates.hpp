// Permission templates as records (TemplateInfo, find_template and list_templates in
// access/permissions): creating, editing, renaming and deleting them, and
// assigning them to organisation and project members. The rules that hold whoever calls:
// the owner template never changes, an edit replaces the whole permission set at once, and
// deleting a template leaves its holders in place without a template.
#pragma once

#include "access/permissions.hpp"
#include "db/database.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenso::access {

// An organisation-wide project template: read-only inside a project.
inline bool is_base(const TemplateInfo& t) { return t.scope == Scope::project && !t.project_id; }

// The icons a template may show; "Users" when none is chosen.
const std::vector<std::string_view>& template_icons();

// {id, name, description, icon, scope, organisationId, projectId, isBaseTemplate, isOwner, dateCreated}
boost::json::object template_json(const TemplateInfo& t);
// {id, name, description, category}
boost::json::object permission_json(const PermissionDef& p);
boost::json::array catalogue_json(Scope scope);

// The ids of the permissions the template sets on.
std::vector<std::string> enabled_permissions(db::Connection& c, const std::string& template_id);

struct TemplateFields {
    std::string name;  // checked by the caller
    std::optional<std::string> description;
    std::string icon = "Users";
    std::vector<std::string> permission_ids;  // the permissions set on; the rest are off
};

// Inserts a template with its permissions; std::invalid_argument for permission ids outside the
// scope's catalogue. Returns its id.
std::string create_template(db::Connection& c, const std::string& organisation_id,
                            const std::optional<std::string>& project_id, Scope scope, const TemplateFields& f);

// Replaces the name, description, icon and the whole permission set. Throws http::ApiError 403 for
// the owner template and std::invalid_argument for unknown permission ids.
void update_template(db::Connection& c, const TemplateInfo& t, const TemplateFields& f);
void rename_template(db::Connection& c, const TemplateInfo& t, const std::string& name);
// Removes the template; its holders keep their memberships without a template.
void delete_template(db::Connection& c, const TemplateInfo& t);

// Sets (or with nothing clears) the template of an organisation membership or a project membership.
void assign_org_template(db::Connection& c, const std::string& organisation_user_id,
                         const std::optional<std::string>& template_id);
void assign_project_template(db::Connection& c, const std::string& project_member_id,
                             const std::optional<std::string>& template_id);

// Sets an organisation membership's status ("member", "pending", "unaffiliated") and, when given,
// its template; creates the membership when the person has none.
void set_org_membership(db::Connection& c, const std::string& organisation_id, const std::string& user_id,
                        std::string_view status, const std::optional<std::string>& template_id);

}  // namespace brenso::access
