/*
 * Fills an organisation's permission templates from two fixed tables, one for each scope. The
 * registered set points at create_default_templates, which reads the account type, picks the
 * tables and hands each to create_missing. That compares names with the templates already stored
 * and creates only the absent ones, so editing a table row doesn't alter a template an
 * organisation already has.
 */
#include "access/defaults.hpp"

#include "access/templates.hpp"
#include "app/defaults.hpp"

#include <initializer_list>
#include <mutex>

namespace brenso::access {

namespace {

// The permission list only refers to its elements and doesn't own them. The tables sit at
// namespace scope, so their lists last as long as the program; copying a row doesn't copy its
// list.
struct DefaultTemplate {
    const char* name;
    const char* description;
    const char* icon;
    std::initializer_list<const char*> permissions;  // "<module>.<name>"; empty means every permission
};

// Names are the key for deciding what is missing, so they must be unique within a table. Renaming
// a row makes the next run create a second template beside the old one.
const DefaultTemplate kOrganisationTemplates[] = {
    {"Administrator", "Runs the organisation: people, settings, tools and permissions", "UserCog", {}},
    {"Member",
     "Works in the organisation: directory, documents, tenders and calendar",
     "Users",
     {"directory.can_view_directory", "documents.can_view_documents", "documents.can_upload_documents",
      "tenders.can_view_tenders", "calendar.can_view_calendar"}},
};

// Permissions are written without their scope, which create_missing puts in front. An empty list
// grants the whole project catalogue, so leaving a list out by mistake gives everything, not
// nothing.
const DefaultTemplate kProjectTemplates[] = {
    {"Project Manager", "Runs the project: every module, its people and its permissions", "Briefcase", {}},
    {"Site Supervisor",
     "Runs the site: mail, documents, quality and safety, tasks and the team",
     "HardHat",
     {"directory.can_view_directory", "directory.can_add_people", "directory.can_manage_distribution_groups",
      "mail.can_view_mail", "mail.can_send_mail", "ai_chat.can_use_ai_chat", "documents.can_view_documents",
      "documents.can_upload_documents", "documents.can_edit_documents", "documents.can_manage_workflows",
      "procurement.can_view_procurement", "contracts.can_view_contracts", "quality_safety.can_view_quality_safety",
      "quality_safety.can_upload_photos", "meetings.can_view_meetings", "tasks.can_view_tasks",
      "calendar.can_view_calendar"}},
    {"Consultant",
     "Advises the project: mail, documents and their reviews",
     "ClipboardCheck",
     {"directory.can_view_directory", "mail.can_view_mail", "mail.can_send_mail", "ai_chat.can_use_ai_chat",
      "documents.can_view_documents", "documents.can_upload_documents", "documents.can_manage_workflows",
      "meetings.can_view_meetings", "calendar.can_view_calendar"}},
    {"Subcontractor",
     "Works on the project: mail, documents, site photos and tasks",
     "Hammer",
     {"directory.can_view_directory", "mail.can_view_mail", "mail.can_send_mail", "documents.can_view_documents",
      "documents.can_upload_documents", "contracts.can_view_contracts", "quality_safety.can_view_quality_safety",
      "quality_safety.can_upload_photos", "tasks.can_view_tasks", "calendar.can_view_calendar"}},
    {"Viewer",
     "Reads the project: directory, mail, documents and calendar",
     "Eye",
     {"directory.can_view_directory", "mail.can_view_mail", "documents.can_view_documents",
      "calendar.can_view_calendar"}},
};

// The range is half open: first is included, last is not.
void create_missing(db::Connection& c, const std::string& organisation_id, Scope scope, const DefaultTemplate* first,
                    const DefaultTemplate* last) {
    // Read once before the loop, so templates created along the way aren't compared with later
    // rows.
    const auto existing = list_templates(c, organisation_id, scope);
    for (const auto* d = first; d != last; ++d) {
        bool present = false;
        // The name must match exactly, letter case included. A template found this way is left
        // alone even if its permissions differ.
        for (const auto& t : existing) present = present || t.name == d->name;
        if (present) continue;
        TemplateFields f{d->name, std::string(d->description), d->icon, {}};
        // Expands to the catalogue as it stands at this moment, and the loop below then has
        // nothing to add.
        if (d->permissions.size() == 0)
            for (const auto& p : catalogue(scope)) f.permission_ids.push_back(p.id);
        // "mail.can_view_mail" becomes the scope's name, a dot, then "mail.can_view_mail".
        for (const char* p : d->permissions) f.permission_ids.push_back(std::string(scope_name(scope)) + "." + p);
        create_template(c, organisation_id, std::nullopt, scope, f);
    }
}

}  // namespace

void create_default_templates(db::Connection& c, const std::string& organisation_id) {
    // An unknown organisation gets nothing, and no error is raised.
    auto type = c.query_one("SELECT account_type FROM organisations WHERE id = $1", {organisation_id});
    if (!type) return;
    create_missing(c, organisation_id, Scope::organisation, std::begin(kOrganisationTemplates),
                   std::end(kOrganisationTemplates));
    // Only hosts run projects, so only they keep project templates.
    if (type->text(0) == "host")
        create_missing(c, organisation_id, Scope::project, std::begin(kProjectTemplates), std::end(kProjectTemplates));
}

// call_once also holds when several threads register at the same time: one adds the set and the
// others wait for it.
void register_template_defaults() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Organisation-wide project templates serve every project of the host as they are, so
        // there is nothing to activate in a project.
        register_default_set({"Permission templates", create_default_templates, nullptr});
    });
}

}  // namespace brenso::access
