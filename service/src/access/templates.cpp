/*
 * Turns permission templates into JSON and writes the templates, their permissions and their
 * assignments to the database. Editing, renaming and deleting take a TemplateInfo that the caller
 * has already loaded, and its is_owner flag decides whether the change is refused, with no fresh
 * read. Creating and updating write the template row first and then pass the permission ids to
 * set_template_permissions. The statements run on the connection handed in, and no transaction is
 * begun here.
 */
#include "access/templates.hpp"

#include "core/ids.hpp"
#include "core/time.hpp"
#include "http/fields.hpp"
#include "http/message.hpp"

namespace brenso::access {

namespace json = boost::json;
using http::opt;

namespace {

// Update, rename and delete call this before their first statement, so a refusal leaves the
// database as it was. The assign functions don't call it, because they change who holds a template
// and not the template itself.
void refuse_owner(const TemplateInfo& t) {
    if (t.is_owner) throw http::ApiError(403, "The owner template cannot be changed");
}

}  // namespace

// The list is built on the first call and kept for the life of the process, so callers may hold
// the reference.
const std::vector<std::string_view>& template_icons() {
    static const std::vector<std::string_view> icons = {
        "Shield", "Users",     "Crown",     "Star",   "Lock",    "UserCheck",      "UserCog", "UserPlus", "Settings",
        "Key",    "FileCheck", "Briefcase", "Hammer", "HardHat", "ClipboardCheck", "Eye",     "Pencil"};
    return icons;
}

// A project template without a project_id gives isBaseTemplate true; an organisation template
// without one gives false, since is_base tests the scope too.
json::object template_json(const TemplateInfo& t) {
    return json::object{{"id", t.id},
                        {"name", t.name},
                        {"description", opt(t.description)},
                        {"icon", t.icon},
                        {"scope", scope_name(t.scope)},
                        {"organisationId", t.organisation_id},
                        {"projectId", opt(t.project_id)},
                        {"isBaseTemplate", is_base(t)},
                        {"isOwner", t.is_owner},
                        {"dateCreated", t.created_at}};
}

json::object permission_json(const PermissionDef& p) {
    return json::object{{"id", p.id}, {"name", p.name}, {"description", p.description}, {"category", p.category}};
}

json::array catalogue_json(Scope scope) {
    json::array out;
    for (const auto& p : catalogue(scope)) out.push_back(permission_json(p));
    return out;
}

// A row whose value is not 1 counts as off, just like a missing row. The query sets no order, so
// callers must not rely on one.
std::vector<std::string> enabled_permissions(db::Connection& c, const std::string& template_id) {
    std::vector<std::string> out;
    for (const auto& row :
         c.query("SELECT permission_id FROM template_permissions WHERE template_id = $1 AND value = 1", {template_id}))
        out.push_back(row.text(0));
    return out;
}

std::string create_template(db::Connection& c, const std::string& organisation_id,
                            const std::optional<std::string>& project_id, Scope scope, const TemplateFields& f) {
    auto id = ids::random_id();
    // project_id is kept just for project scope and stored as NULL otherwise, whatever the caller
    // passed. is_owner is fixed at 0, so an owner template can't be made this way. $8 is used
    // twice to give both timestamps the same value.
    c.execute(
        "INSERT INTO permission_templates (id, organisation_id, project_id, scope, name, description, icon, is_owner,"
        " created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, 0, $8, $8)",
        {id, organisation_id, scope == Scope::project ? project_id : std::nullopt, std::string(scope_name(scope)),
         f.name, f.description, f.icon, now_text()});
    // Runs after the insert, so the template row exists by the time its permissions are written.
    set_template_permissions(c, id, scope, f.permission_ids);
    return id;
}

void update_template(db::Connection& c, const TemplateInfo& t, const TemplateFields& f) {
    refuse_owner(t);
    c.execute("UPDATE permission_templates SET name = $1, description = $2, icon = $3, updated_at = $4 WHERE id = $5",
              {f.name, f.description, f.icon, now_text(), t.id});
    // The scope comes from the stored template and not from the fields, so an edit can't move a
    // template to another scope.
    set_template_permissions(c, t.id, t.scope, f.permission_ids);
}

void rename_template(db::Connection& c, const TemplateInfo& t, const std::string& name) {
    refuse_owner(t);
    c.execute("UPDATE permission_templates SET name = $1, updated_at = $2 WHERE id = $3", {name, now_text(), t.id});
}

// Works from the outside in: members let go of the template first, then its permissions go, then
// the row itself. In this order no step leaves a membership or permission row pointing at a
// deleted template.
void delete_template(db::Connection& c, const TemplateInfo& t) {
    refuse_owner(t);
    const auto now = now_text();
    c.execute(
        "UPDATE organisation_members SET permission_template_id = NULL, updated_at = $2"
        " WHERE permission_template_id = $1",
        {t.id, now});
    c.execute(
        "UPDATE project_members SET permission_template_id = NULL, updated_at = $2 WHERE permission_template_id = $1",
        {t.id, now});
    c.execute("DELETE FROM template_permissions WHERE template_id = $1", {t.id});
    c.execute("DELETE FROM permission_templates WHERE id = $1", {t.id});
}

// The id is that of the membership row, not of the user. If it matches no row, nothing changes and
// the caller isn't told.
void assign_org_template(db::Connection& c, const std::string& organisation_user_id,
                         const std::optional<std::string>& template_id) {
    c.execute("UPDATE organisation_members SET permission_template_id = $1, updated_at = $2 WHERE id = $3",
              {template_id, now_text(), organisation_user_id});
}

void assign_project_template(db::Connection& c, const std::string& project_member_id,
                             const std::optional<std::string>& template_id) {
    c.execute("UPDATE project_members SET permission_template_id = $1, updated_at = $2 WHERE id = $3",
              {template_id, now_text(), project_member_id});
}

// Tries the update first and takes zero changed rows to mean that there is no membership yet. For
// an existing member, an absent template_id leaves the current template alone; clearing it takes
// assign_org_template. For a new one, it is stored as NULL.
void set_org_membership(db::Connection& c, const std::string& organisation_id, const std::string& user_id,
                        std::string_view status, const std::optional<std::string>& template_id) {
    const auto now = now_text();
    auto changed = c.execute(
        "UPDATE organisation_members SET status = $1, updated_at = $2 WHERE organisation_id = $3 AND user_id = $4",
        {status, now, organisation_id, user_id});
    if (changed == 0) {
        c.execute(
            "INSERT INTO organisation_members (id, organisation_id, user_id, status, permission_template_id,"
            " created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $6)",
            {ids::random_id(), organisation_id, user_id, status, template_id, now});
    } else if (template_id) {
        c.execute(
            "UPDATE organisation_members SET permission_template_id = $1 WHERE organisation_id = $2 AND user_id = $3",
            {template_id, organisation_id, user_id});
    }
}

}  // namespace brenso::access
