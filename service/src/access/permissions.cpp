/*
 * Expands two fixed tables of permissions, one per scope, into catalogues, and turns template rows
 * in the database into the permission maps that access checks read. Writing a template, resolving
 * it and generating SQL all go through the catalogues, so a stored id that the tables do not hold
 * grants nothing. An access decision takes the map from resolve_template and asks allows about it;
 * org_grants_sql puts the same decision into query text. Writes run on the connection passed in,
 * so grouping them into a transaction is left to the caller.
 */
#include "access/permissions.hpp"

#include "core/ids.hpp"
#include "core/time.hpp"

#include <algorithm>
#include <stdexcept>

namespace brenso::access {

std::string_view scope_name(Scope s) { return s == Scope::organisation ? "organisation" : "project"; }

// The match is exact and case-sensitive. Any other text gives nullopt, and the caller picks the
// fallback, as template_from does.
std::optional<Scope> parse_scope(std::string_view s) {
    if (s == "organisation") return Scope::organisation;
    if (s == "project") return Scope::project;
    return std::nullopt;
}

namespace {

// An entry carries no scope: the table it stands in decides that, and build() adds it. The
// pointers refer to string literals, which live as long as the program.
struct Entry {
    const char* module;
    const char* name;
    const char* description;
    const char* category;
};

// Each module's first permission is the one that opens the module at all.
const Entry kProject[] = {
    {"directory", "can_view_directory", "View the project directory", "Directory"},
    {"directory", "can_add_people", "Add people to the project", "Directory"},
    {"directory", "can_remove_people", "Remove people from the project", "Directory"},
    {"directory", "can_manage_distribution_groups", "Manage distribution groups", "Directory"},
    {"mail", "can_view_mail", "Read project mail", "Mail"},
    {"mail", "can_send_mail", "Compose and send mail", "Mail"},
    {"ai_chat", "can_use_ai_chat", "Ask the project assistant", "AI Chat"},
    {"documents", "can_view_documents", "View the document register", "Documents"},
    {"documents", "can_upload_documents", "Upload and register documents", "Documents"},
    {"documents", "can_edit_documents", "Edit document details", "Documents"},
    {"documents", "can_delete_documents", "Delete documents", "Documents"},
    {"documents", "can_manage_workflows", "Run document review workflows", "Documents"},
    {"documents", "can_share_documents", "Share documents by public link", "Documents"},
    {"procurement", "can_view_procurement", "View procurement packages", "Procurement"},
    {"procurement", "can_create_procurement", "Create procurement packages", "Procurement"},
    {"procurement", "can_edit_procurement", "Edit procurement packages", "Procurement"},
    {"contracts", "can_view_contracts", "View contracts", "Contracts"},
    {"contracts", "can_create_contracts", "Create contracts", "Contracts"},
    {"contracts", "can_edit_contracts", "Edit contracts", "Contracts"},
    {"contracts", "can_delete_contracts", "Delete contracts", "Contracts"},
    {"contracts", "can_manage_budget", "Manage the project budget", "Contracts"},
    {"contracts", "can_approve_progress_claims", "Approve progress claims and variations", "Contracts"},
    {"quality_safety", "can_view_quality_safety", "View quality and safety records", "Quality & Safety"},
    {"quality_safety", "can_upload_photos", "Upload site photos", "Quality & Safety"},
    {"meetings", "can_view_meetings", "View meetings", "Meetings"},
    {"tasks", "can_view_tasks", "View tasks", "Tasks"},
    {"calendar", "can_view_calendar", "View the calendar", "Calendar"},
    {"settings", "can_manage_project_settings", "Change project settings", "Administration"},
    {"tools", "can_manage_project_tools", "Configure project tools", "Administration"},
    {"permissions", "can_manage_project_permissions", "Manage project permission templates", "Administration"},
};

// Some module and name pairs also stand in the project table, such as directory and
// can_view_directory. The scope prefix added by build() keeps their ids apart.
const Entry kOrganisation[] = {
    {"directory", "can_view_directory", "View the organisation directory", "Directory"},
    {"directory", "can_add_people", "Add people to the organisation", "Directory"},
    {"directory", "can_remove_people", "Remove people from the organisation", "Directory"},
    {"documents", "can_view_documents", "View the organisation's documents", "Documents"},
    {"documents", "can_upload_documents", "Upload organisation documents", "Documents"},
    {"documents", "can_manage_templates", "Manage document templates", "Documents"},
    {"tenders", "can_view_tenders", "View tender invitations", "Tenders"},
    {"tenders", "can_submit_tenders", "Submit tenders", "Tenders"},
    {"calendar", "can_view_calendar", "View the calendar", "Calendar"},
    {"settings", "can_manage_organisation_settings", "Change organisation settings", "Administration"},
    {"tools", "can_manage_organisation_tools", "Configure organisation tools", "Administration"},
    {"permissions", "can_manage_organisation_permissions", "Manage permission templates", "Administration"},
    {"user_applications", "can_review_applications", "Review applications to join", "Administration"},
};

std::vector<PermissionDef> build(Scope scope) {
    std::vector<PermissionDef> out;
    auto add = [&](const Entry& e) {
        // The first project entry becomes "project.directory.can_view_directory". This is the form
        // stored in template_permissions, so renaming a module or permission in the tables leaves
        // rows saved under the old id without effect.
        out.push_back({std::string(scope_name(scope)) + "." + e.module + "." + e.name, scope, e.module, e.name,
                       e.description, e.category});
    };
    if (scope == Scope::project)
        for (const auto& e : kProject) add(e);
    else
        for (const auto& e : kOrganisation) add(e);
    return out;
}

}  // namespace

// Both lists are built on the first call, whichever scope is asked for, and are never changed
// afterwards. References to them, and the pointers find_permission returns, therefore stay valid
// while the program runs.
const std::vector<PermissionDef>& catalogue(Scope scope) {
    static const std::vector<PermissionDef> project = build(Scope::project);
    static const std::vector<PermissionDef> organisation = build(Scope::organisation);
    return scope == Scope::project ? project : organisation;
}

// Searches both scopes, so a hit does not mean the permission suits the place at hand: callers
// compare def->scope themselves. The pointer leads into the static catalogue and must not be
// freed.
const PermissionDef* find_permission(std::string_view id) {
    for (auto scope : {Scope::project, Scope::organisation})
        for (const auto& p : catalogue(scope))
            if (p.id == id) return &p;
    return nullptr;
}

PermissionMap resolve_template(db::Connection& c, const std::optional<std::string>& template_id, const Holding& where) {
    PermissionMap map;
    if (!template_id) return map;
    // An organisation template grants nothing in a project, nor another organisation's or another
    // project's template; project-wide templates (no project) serve every project of their host.
    const std::string project = where.scope == Scope::project ? where.project_id : std::string();
    // For an organisation holding $4 is the empty string, so a template tied to a real project id
    // does not match. A template of the wrong scope, organisation or project yields no rows and so
    // an empty map, not an error.
    auto rows = c.query(
        "SELECT tp.permission_id FROM template_permissions tp JOIN permission_templates t ON t.id = tp.template_id"
        " WHERE tp.template_id = $1 AND tp.value = 1 AND t.scope = $2 AND t.organisation_id = $3"
        " AND (t.project_id IS NULL OR t.project_id = $4)",
        {*template_id, std::string(scope_name(where.scope)), where.organisation_id, project});
    for (const auto& row : rows) {
        // The module key is created only when a permission is really granted, so a module whose
        // stored ids are all unknown does not appear in the map.
        const auto* def = find_permission(row.text(0));
        if (def && def->scope == where.scope) map[def->module].push_back(def->name);
    }
    // The query sets no order, so sorting gives the same template the same map each time. allows()
    // does not depend on it.
    for (auto& [module, names] : map) std::sort(names.begin(), names.end());
    return map;
}

// An empty module means that no particular module is asked for, so even an empty map passes. With
// {"mail": ["can_view_mail"]}, module "mail" alone passes, "mail" with "can_send_mail" fails, and
// "tasks" fails.
bool allows(const PermissionMap& map, std::string_view module, std::string_view ability) {
    if (module.empty()) return true;
    auto it = map.find(std::string(module));
    if (it == map.end() || it->second.empty()) return false;
    if (ability.empty()) return true;
    return std::find(it->second.begin(), it->second.end(), ability) != it->second.end();
}

// `member` is pasted into the SQL as it stands, so it must be a table alias written in the code
// and never text from a request. With "m" the expression reads m.permission_template_id and
// m.organisation_id from the surrounding query.
std::string org_grants_sql(std::string_view member, std::string_view module) {
    const std::string m(member);
    std::string ids;
    for (const auto& p : catalogue(Scope::organisation)) {
        if (p.module != module) continue;
        // Catalogue ids are our own constants of letters, dots and underscores.
        if (p.id.find('\'') != std::string::npos) throw std::logic_error("permission id with a quote: " + p.id);
        // The first id opens with a quote and later ones with a comma and a quote, so two ids come
        // out as 'a', 'b'.
        ids += ids.empty() ? "'" : ", '";
        ids += p.id + "'";
    }
    // A module with no organisation permissions, such as "mail", becomes the constant 0, which
    // also avoids writing an empty IN list.
    if (ids.empty()) return "0";
    return "CASE WHEN EXISTS (SELECT 1 FROM template_permissions tp JOIN permission_templates t ON t.id = "
           "tp.template_id"
           " WHERE tp.template_id = " +
           m + ".permission_template_id AND tp.value = 1 AND t.scope = 'organisation' AND t.organisation_id = " + m +
           ".organisation_id AND (t.project_id IS NULL OR t.project_id = '') AND tp.permission_id IN (" + ids +
           ")) THEN 1 ELSE 0 END";
}

// The NULL project_id makes a project-scope template project-wide, and is_owner = 1 is what
// project_owner_template searches for. The template row goes in before its permissions, which
// refer to its id.
std::string create_owner_template(db::Connection& c, const std::string& organisation_id, Scope scope) {
    auto id = ids::random_id();
    auto now = now_text();
    const char* name = scope == Scope::organisation ? "Organisation Owner" : "Project Owner";
    c.execute(
        "INSERT INTO permission_templates (id, organisation_id, project_id, scope, name, description, icon, is_owner,"
        " created_at, updated_at) VALUES ($1, $2, NULL, $3, $4, $5, 'Crown', 1, $6, $6)",
        {id, organisation_id, std::string(scope_name(scope)), name, "Full access over every module", now});
    std::vector<std::string> all;
    // Copies the catalogue as it is now. A permission added to the tables later stays off in
    // existing owner templates until their settings are written again.
    for (const auto& p : catalogue(scope)) all.push_back(p.id);
    set_template_permissions(c, id, scope, all);
    return id;
}

// Gives nullopt when the organisation has no such template, so callers need to handle a host
// without one.
std::optional<std::string> project_owner_template(db::Connection& c, const std::string& organisation_id) {
    auto row = c.query_one(
        "SELECT id FROM permission_templates WHERE organisation_id = $1 AND scope = 'project'"
        " AND project_id IS NULL AND is_owner = 1",
        {organisation_id});
    return row ? std::optional(row->text(0)) : std::nullopt;
}

// $3 is compared with both the id and the name, so one argument serves either. A template
// belonging to a different project of the same host is not found, even by its exact id.
std::optional<std::string> find_project_template(db::Connection& c, const std::string& host_organisation_id,
                                                 const std::string& project_id, const std::string& id_or_name) {
    auto row = c.query_one(
        "SELECT id FROM permission_templates WHERE scope = 'project' AND organisation_id = $1"
        " AND (project_id = $2 OR project_id IS NULL) AND (id = $3 OR name = $3)",
        {host_organisation_id, project_id, id_or_name});
    return row ? std::optional(row->text(0)) : std::nullopt;
}

void set_template_permissions(db::Connection& c, const std::string& template_id, Scope scope,
                              const std::vector<std::string>& permission_ids) {
    // Checks the whole list before touching the table, so a bad id in last place still leaves the
    // stored settings as they were.
    for (const auto& id : permission_ids) {
        const auto* def = find_permission(id);
        if (!def || def->scope != scope) throw std::invalid_argument("unknown permission: " + id);
    }
    // Off is stored as a missing row, so the old set is cleared first. An empty list leaves the
    // template granting nothing, and an id listed twice is inserted once thanks to ON CONFLICT.
    c.execute("DELETE FROM template_permissions WHERE template_id = $1", {template_id});
    for (const auto& id : permission_ids)
        c.execute(
            "INSERT INTO template_permissions (template_id, permission_id, value) VALUES ($1, $2, 1)"
            " ON CONFLICT (template_id, permission_id) DO NOTHING",
            {template_id, id});
}

namespace {

// template_from reads these columns by position, 0 to 8, so the two must change together. Callers
// append their own WHERE clause.
constexpr const char* kTemplateColumns =
    "SELECT id, organisation_id, project_id, scope, name, description, icon, is_owner, created_at"
    " FROM permission_templates";

TemplateInfo template_from(const db::Row& r) {
    // A scope text that parse_scope does not know is read as organisation.
    return TemplateInfo{r.text(0), r.text(1),     r.opt_text(2), parse_scope(r.text(3)).value_or(Scope::organisation),
                        r.text(4), r.opt_text(5), r.text(6),     r.boolean(7),
                        r.text(8)};
}

}  // namespace

std::optional<TemplateInfo> find_template(db::Connection& c, const std::string& template_id) {
    auto row = c.query_one(std::string(kTemplateColumns) + " WHERE id = $1", {template_id});
    return row ? std::optional(template_from(*row)) : std::nullopt;
}

// With the default empty project_id, a project listing holds just the host's project-wide
// templates. The id at the end of the ordering keeps templates of the same name in a fixed order.
std::vector<TemplateInfo> list_templates(db::Connection& c, const std::string& organisation_id, Scope scope,
                                         const std::string& project_id) {
    std::vector<TemplateInfo> out;
    for (const auto& row :
         c.query(std::string(kTemplateColumns) +
                     " WHERE organisation_id = $1 AND scope = $2 AND (project_id IS NULL OR project_id = $3)"
                     " ORDER BY is_owner DESC, name, id",
                 {organisation_id, std::string(scope_name(scope)), project_id}))
        out.push_back(template_from(row));
    return out;
}

// Applies the conditions of resolve_template's query to a loaded record, so an assignment can be
// refused up front instead of resolving to an empty map later. A template of project A is refused
// in project B, while one without a project serves both.
bool usable_in(const TemplateInfo& t, const Holding& where) {
    if (t.scope != where.scope || t.organisation_id != where.organisation_id) return false;
    if (where.scope == Scope::organisation) return !t.project_id;
    return !t.project_id || *t.project_id == where.project_id;
}

}  // namespace brenso::access
