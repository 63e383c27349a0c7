// The permission catalogue, templates and their resolution into permission maps.
//
// A permission map goes from a module key to the names of the permissions a person holds in it.
// An organisation member's map comes from their organisation template, a project member's from
// their project template (the project's own or one of the host organisation's project-wide
// templates). Without a template the map is empty: membership alone grants no module.
#pragma once

#include "db/database.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenso::access {

enum class Scope { organisation, project };
std::string_view scope_name(Scope s);
std::optional<Scope> parse_scope(std::string_view s);

struct PermissionDef {
    std::string id;  // "<scope>.<module>.<name>"
    Scope scope;
    std::string module;
    std::string name;
    std::string description;
    std::string category;
};

const std::vector<PermissionDef>& catalogue(Scope scope);
const PermissionDef* find_permission(std::string_view id);

using PermissionMap = std::map<std::string, std::vector<std::string>>;

// Where a template is applied: an organisation membership, or a project membership in a project
// hosted by the organisation.
struct Holding {
    Scope scope = Scope::organisation;
    std::string organisation_id;  // the organisation, or the project's host
    std::string project_id;       // project memberships only
};

// The map a template grants where it is held; empty without a template, and empty when the
// template belongs to another scope, organisation or project than the holding.
PermissionMap resolve_template(db::Connection& c, const std::optional<std::string>& template_id, const Holding& where);

// True when the map lets the holder use `module` (any permission in it) or, with an ability,
// holds that permission.
bool allows(const PermissionMap& map, std::string_view module, std::string_view ability);

// The same rule as resolve_template and allows() for an organisation, as an SQL expression (1 or
// 0) to fold into another query: whether the organisation_members row aliased `member` holds a
// template granting anything in `module`. The caller checks the membership's status.
std::string org_grants_sql(std::string_view member, std::string_view module);

// Creates the full-rights owner template of a scope for an organisation; project-wide when
// scope is project. Returns its id.
std::string create_owner_template(db::Connection& c, const std::string& organisation_id, Scope scope);

// The host's project-wide owner template, which the creator of each project receives.
std::optional<std::string> project_owner_template(db::Connection& c, const std::string& organisation_id);

// A project template usable in the project (its own or one of the host's project-wide ones),
// by id or by name.
std::optional<std::string> find_project_template(db::Connection& c, const std::string& host_organisation_id,
                                                 const std::string& project_id, const std::string& id_or_name);

// Writes a template's settings: every listed permission on, the rest off. Unknown ids or ids of
// another scope are refused with std::invalid_argument.
void set_template_permissions(db::Connection& c, const std::string& template_id, Scope scope,
                              const std::vector<std::string>& permission_ids);

// A template's record, for the lists people pick templates from.
struct TemplateInfo {
    std::string id;
    std::string organisation_id;
    std::optional<std::string> project_id;
    Scope scope = Scope::organisation;
    std::string name;
    std::optional<std::string> description;
    std::string icon;
    bool is_owner = false;
    std::string created_at;
};
std::optional<TemplateInfo> find_template(db::Connection& c, const std::string& template_id);

// The organisation's templates of a scope, owner first, then by name. For the project scope,
// the host's project-wide templates and those of `project_id`.
std::vector<TemplateInfo> list_templates(db::Connection& c, const std::string& organisation_id, Scope scope,
                                         const std::string& project_id = {});

// True when the template can be held in that place (see Holding).
bool usable_in(const TemplateInfo& t, const Holding& where);

}  // namespace brenso::access
