// Permission templates as records: reading, creating, editing, renaming and deleting them, and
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

struct TemplateRecord {
    std::string id;
    std::string organisation_id;
    std::optional<std::string> project_id;  // a project's own template; none for organisation-wide ones
    Scope scope = Scope::organisation;
    std::string name;
    std::optional<std::string> description;
    std::string icon;
    bool is_owner = false;
    std::string created_at;

    // An organisation-wide project template: read-only inside a project.
    bool is_base() const { return scope == Scope::project && !project_id; }
};

// The icons a template may show; "Users" when none is chosen.
const std::vector<std::string_view>& template_icons();

std::optional<TemplateRecord> find_template(db::Connection& c, const std::string& id);

// The organisation's templates of a scope; with `project_id`, the project's own project templates
// followed by the organisation-wide ones, else only the organisation-wide ones. Owner first.
std::vector<TemplateRecord> list_templates(db::Connection& c, const std::string& organisation_id, Scope scope,
                                           const std::optional<std::string>& project_id = std::nullopt);

// {id, name, description, icon, scope, organisationId, projectId, isBaseTemplate, isOwner, dateCreated}
boost::json::object template_json(const TemplateRecord& t);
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
void update_template(db::Connection& c, const TemplateRecord& t, const TemplateFields& f);
void rename_template(db::Connection& c, const TemplateRecord& t, const std::string& name);
// Removes the template; its holders keep their memberships without a template.
void delete_template(db::Connection& c, const TemplateRecord& t);

// True when the template may be held in the project: one of the project's own project templates
// or an organisation-wide one of its host.
bool usable_in_project(const TemplateRecord& t, const std::string& host_organisation_id, const std::string& project_id);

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
