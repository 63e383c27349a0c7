// Permission screens and calls: the catalogue, the organisation and project permission pages,
// template editing and the assignment of templates to people.
//
// Calls that name only a template or a membership row find their organisation or project from
// that record, so their access is checked here against it (the route table declares them
// signed-in): people outside see 404, people inside without the permissions module 403.
#include "access/defaults.hpp"
#include "access/membership.hpp"
#include "access/templates.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "auth/users.hpp"
#include "core/text.hpp"
#include "http/fields.hpp"
#include "http/name_fields.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace brenso::access {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::BodyKind;
using http::caller_id;
using http::field;
using http::IdSource;
using http::Method;
using http::ok;
using http::opt;
using http::Request;
using http::Response;

namespace {

constexpr const char* kNoPermission = "You don't have permission to do this";
// Both scopes have a module with this key, and each catalogue lists a single permission in it.
// Checking the module without an ability therefore asks for that one permission.
constexpr const char* kModule = "permissions";

// ---- reading requests ----

std::string template_name(const Request& r) {
    auto name = http::checked_name(http::text_field(r, "name"), "Template name");
    if (name.empty()) throw ApiError(400, "Template name is required");
    // The limit is applied to the name that checked_name returns, which is the one passed on, and
    // counts with char_length instead of the string's size().
    if (char_length(name) > 100) throw ApiError(400, "Template name must be 100 characters or fewer.");
    return name;
}

// The permissions sent as [{id, value}]: those with value true (or without a value) are on.
std::vector<std::string> sent_permissions(const Request& r, Scope scope, bool required) {
    // A body that is not a JSON object is treated like one without the list, so it reaches the
    // same required check below.
    const json::value* list = r.json.is_object() ? r.json.as_object().if_contains("permissions") : nullptr;
    if (!list || list->is_null()) {
        // Creating a template may leave the list out and starts with everything off. An update
        // must send it, so that a forgotten list is not taken as switching every permission off.
        if (required) throw ApiError(400, "Permissions must be a list");
        return {};
    }
    if (!list->is_array()) throw ApiError(400, "Permissions must be a list");
    std::vector<std::string> on;
    for (const auto& entry : list->as_array()) {
        const auto* o = entry.if_object();
        const auto* id = o ? o->if_contains("id") : nullptr;
        const auto* value = o ? o->if_contains("value") : nullptr;
        // The value must be a real JSON boolean: 1, "true" and an explicit null are refused, while
        // leaving the key out counts as on.
        if (!id || !id->is_string() || (value && !value->is_bool()))
            throw ApiError(400, "Each permission needs an id and a true or false value");
        const std::string pid(id->as_string());
        const auto* def = find_permission(pid);
        // Ids are checked even when their value is false, so a permission of the other scope is
        // refused whether it is being switched on or off.
        if (!def || def->scope != scope) throw ApiError(400, "Unknown permission: " + pid);
        // Repeated ids are kept once, in the order they first came on. An entry with value false
        // adds nothing and does not undo an earlier one: the same id sent as true and then false
        // stays on.
        if ((!value || value->as_bool()) && std::find(on.begin(), on.end(), pid) == on.end()) on.push_back(pid);
    }
    return on;
}

// Reads and checks the body without touching the database. Create calls pass false for
// `permissions_required` and the update passes true; `scope` decides which catalogue the ids must
// belong to.
TemplateFields template_fields(const Request& r, Scope scope, bool permissions_required) {
    TemplateFields f;
    f.name = template_name(r);
    f.description = http::non_empty(field(r, "description"));
    if (f.description && char_length(*f.description) > 500)
        throw ApiError(400, "Description must be 500 characters or fewer.");
    // When no icon is sent, f.icon keeps the default of TemplateFields. One that is sent must be
    // in template_icons().
    if (auto icon = http::non_empty(field(r, "icon"))) {
        const auto& icons = template_icons();
        if (std::find(icons.begin(), icons.end(), *icon) == icons.end()) throw ApiError(400, "Unknown icon");
        f.icon = *icon;
    }
    f.permission_ids = sent_permissions(r, scope, permissions_required);
    return f;
}

// A template id or null: "null for none".
std::optional<std::string> sent_template_id(const Request& r) {
    // A missing templateId means the same as null, so an assignment call that leaves the key out
    // takes the person's template away.
    const json::value* v = r.json.is_object() ? r.json.as_object().if_contains("templateId") : nullptr;
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) throw ApiError(400, "Template id must be text or null");
    return http::non_empty(std::string(v->as_string()));
}

// ---- who may see and change a template ----

bool sees_template(db::Connection& c, const std::string& user, const TemplateInfo& t) {
    // It is enough that org_permissions returns a map, even an empty one: an active member without
    // any module still sees the organisation's templates.
    if (org_permissions(c, user, t.organisation_id)) return true;
    if (t.scope == Scope::organisation) return false;
    // The empty organisation id accepts the person whichever organisation they represent in the
    // project.
    if (t.project_id) return find_project_access(c, user, {}, *t.project_id).has_value();
    // What remains is a project-wide template of a host. It can be held in each project of that
    // host, so being in any one of them is enough to see it.
    return c
        .query_one(
            "SELECT 1 FROM project_members m JOIN projects p ON p.id = m.project_id"
            " WHERE m.user_id = $1 AND p.organisation_id = $2",
            {user, t.organisation_id})
        .has_value();
}

// The template, when the caller may change it: organisation templates and the organisation-wide
// project templates through the organisation's permissions module, a project's own templates
// through the project's.
TemplateInfo template_to_manage(db::Connection& c, const std::string& user, const std::string& id) {
    auto t = find_template(c, id);
    // Visibility is tested before rights, and an unknown id and a hidden template give the same
    // 404, so an outsider cannot tell whether the id exists.
    if (!t || !sees_template(c, user, *t)) throw ApiError(404, "Template not found");
    // The else branch dereferences t->project_id, so it relies on is_base being true for every
    // project template without a project.
    if (t->scope == Scope::organisation || is_base(*t)) {
        auto map = org_permissions(c, user, t->organisation_id);
        // The map is missing when the caller sees the template only through a project the
        // organisation hosts. Such a person can read a project-wide template but gets the
        // read-only message on trying to change it.
        if (!map || !allows(*map, kModule, {}))
            throw ApiError(403,
                           is_base(*t) ? "Organisation-level templates are read-only in a project" : kNoPermission);
    } else {
        // Rights are read from the template's own project, not from anything in the request. A
        // member of the host organisation who is not in the project passes sees_template but is
        // stopped here with 403.
        auto a = find_project_access(c, user, {}, *t->project_id);
        if (!a || !allows(project_permissions(c, *a), kModule, {})) throw ApiError(403, kNoPermission);
    }
    return *t;
}

// Runs a template change in one transaction; unknown permission ids are the caller's fault.
template <class F>
void change(Services& s, F&& f) {
    // set_template_permissions reports a bad id with std::invalid_argument, which is turned into a
    // 400 here. Any other std::invalid_argument thrown inside `f` would get the same message, so
    // `f` should not use that type for different failures.
    try {
        s.db.transaction(std::forward<F>(f));
    } catch (const std::invalid_argument&) {
        throw ApiError(400, "Unknown permission");
    }
}

// ---- page data ----

using Enabled = std::map<std::string, std::set<std::string>>;  // template id -> permission ids on

// Each template gets an entry, even one with nothing switched on, because matrix() looks them up
// with at(), which throws on a missing key. It calls enabled_permissions once per template.
Enabled enabled_of(db::Connection& c, const std::vector<TemplateInfo>& templates) {
    Enabled out;
    for (const auto& t : templates) {
        auto ids = enabled_permissions(c, t.id);
        out[t.id] = {ids.begin(), ids.end()};
    }
    return out;
}

// One row per permission of the scope, with each template's setting.
json::array matrix(Scope scope, const std::vector<TemplateInfo>& templates, const Enabled& enabled) {
    // `enabled` must come from enabled_of over the same templates. Rows follow the catalogue and
    // cells follow the template list: the 13 organisation permissions with 3 templates give 13
    // rows of 3 cells, and with no templates the rows remain with empty cells.
    json::array rows;
    for (const auto& p : catalogue(scope)) {
        json::array cells;
        for (const auto& t : templates)
            cells.push_back(json::object{
                {"templateId", t.id}, {"templateName", t.name}, {"value", enabled.at(t.id).contains(p.id)}});
        rows.push_back(json::object{{"id", p.id}, {"templates", std::move(cells)}});
    }
    return rows;
}

json::array templates_json(const std::vector<TemplateInfo>& templates) {
    json::array out;
    for (const auto& t : templates) out.push_back(template_json(t));
    return out;
}

std::string person_name(const db::Row& r, std::size_t first) {
    // Trimming removes the joining space when one part is missing: no first name and "Lee" give
    // "Lee". With both missing the result is empty, which assignment_row sends as null.
    auto joined = trim(r.opt_text(first).value_or("") + " " + r.opt_text(first + 1).value_or(""));
    return joined;
}

// {id, name, email, organisationName, avatarStorageKey, avatarUrl, currentTemplateId, currentTemplateName}
// from columns: id, first_name, last_name, email, avatar_key, template id, template name, organisation name.
json::object assignment_row(const db::Row& r) {
    // Columns are read by position, so the queries of both pages must keep the same eight in the
    // same order. Only the id has to be present; the template id and name are null for someone
    // without a template.
    auto name = person_name(r, 1);
    return json::object{{"id", r.text(0)},
                        {"name", name.empty() ? json::value(nullptr) : json::value(name)},
                        {"email", opt(r.opt_text(3))},
                        {"organisationName", opt(r.opt_text(7))},
                        {"avatarStorageKey", opt(r.opt_text(4))},
                        {"avatarUrl", http::url_or_null(r.opt_text(4), auth::kAvatarBase)},
                        {"currentTemplateId", opt(r.opt_text(5))},
                        {"currentTemplateName", opt(r.opt_text(6))}};
}

// Makes no access check of its own: the route admits only holders of
// can_manage_organisation_permissions in the organisation named in the path.
Response organisation_page(Services& s, Request& r) {
    const auto org = r.param("organisationId");
    // The lease holds the connection until the function returns, and `c` is valid only as long as
    // it does.
    auto lease = s.db.acquire();
    auto& c = *lease;
    const auto templates = list_templates(c, org, Scope::organisation);
    // No project id is passed, so templates that belong to a single project are left out.
    const auto project_templates = list_templates(c, org, Scope::project);
    const auto enabled = enabled_of(c, templates);

    // Lists just the settings that are on, unlike `rows`, which spells out both states. The row id
    // joins the two keys, for example "T1-project.mail.can_view_mail" for a template with id T1.
    json::array project_settings;
    for (const auto& t : project_templates)
        for (const auto& pid : enabled_permissions(c, t.id))
            project_settings.push_back(json::object{
                {"id", t.id + "-" + pid}, {"permissionTemplateId", t.id}, {"permissionId", pid}, {"value", true}});

    json::array users;
    // Pending and unaffiliated records are left out by the status test. The LEFT JOIN keeps active
    // members without a template, who would otherwise vanish from the page where they can be given
    // one.
    for (const auto& row :
         c.query("SELECT m.id, u.first_name, u.last_name, u.email, u.avatar_key, m.permission_template_id, t.name,"
                 " o.name FROM organisation_members m JOIN users u ON u.id = m.user_id"
                 " JOIN organisations o ON o.id = m.organisation_id"
                 " LEFT JOIN permission_templates t ON t.id = m.permission_template_id"
                 " WHERE m.organisation_id = $1 AND m.status = 'member' ORDER BY u.first_name, u.last_name, u.email",
                 {org}))
        users.push_back(assignment_row(row));

    return ok({{"templates", templates_json(templates)},
               {"projectTemplates", templates_json(project_templates)},
               {"rows", matrix(Scope::organisation, templates, enabled)},
               {"projectTemplatePermissions", project_settings},
               {"projectPermissions", catalogue_json(Scope::project)},
               {"organisationUsers", users}});
}

Response project_page(Services& s, Request& r) {
    auto lease = s.db.acquire();
    auto& c = *lease;
    // The route has checked access already; this call is made for the ProjectAccess it returns.
    // The organisation in the path may be the one the caller represents, while the templates
    // belong to the host, so the host id has to come from here.
    const auto a = require_project(c, caller_id(r), r.param("organisationId"), r.param("projectId"));
    const auto templates = list_templates(c, a.host_organisation_id, Scope::project, a.project_id);
    const auto enabled = enabled_of(c, templates);
    json::array users;
    // No status test is needed as on the organisation page: each row of the project is listed,
    // grouped by the organisation the person represents.
    for (const auto& row :
         c.query("SELECT pm.id, u.first_name, u.last_name, u.email, u.avatar_key, pm.permission_template_id, t.name,"
                 " o.name FROM project_members pm JOIN users u ON u.id = pm.user_id"
                 " JOIN organisations o ON o.id = pm.organisation_id"
                 " LEFT JOIN permission_templates t ON t.id = pm.permission_template_id"
                 " WHERE pm.project_id = $1 ORDER BY o.name, u.first_name, u.last_name, u.email",
                 {a.project_id}))
        users.push_back(assignment_row(row));
    return ok({{"templates", templates_json(templates)},
               {"rows", matrix(Scope::project, templates, enabled)},
               {"projectUsers", users}});
}

Response organisation_catalogue(Services&, Request&) {
    return ok({{"permissions", catalogue_json(Scope::organisation)}});
}
Response project_catalogue(Services&, Request&) { return ok({{"permissions", catalogue_json(Scope::project)}}); }

// Reading takes only sees_template, not the permissions module, so people can look up what a
// template grants without being able to change it.
Response template_permissions(Services& s, Request& r) {
    auto lease = s.db.acquire();
    auto t = find_template(*lease, r.param("id"));
    if (!t || !sees_template(*lease, caller_id(r), *t)) throw ApiError(404, "Template not found");
    auto ids = enabled_permissions(*lease, t->id);
    const std::set<std::string> on(ids.begin(), ids.end());
    json::array out;
    // Walks the catalogue of the template's scope instead of the stored rows, so permissions that
    // are off appear with value false, and stored ids outside that catalogue are not sent.
    for (const auto& p : catalogue(t->scope))
        out.push_back(
            json::object{{"permissionId", p.id}, {"value", on.contains(p.id)}, {"permission", permission_json(p)}});
    return ok({{"templatePermissions", out}});
}

// ---- template commands ----

Response create_organisation_template(Services& s, Request& r) {
    // The route checks the caller's rights against this same body field. Both must keep reading
    // "organisationId", or the check and the new template could concern different organisations.
    const auto org = http::text_field(r, "organisationId");
    // The fields are read before the transaction, so a bad request is refused without opening one.
    auto f = template_fields(r, Scope::organisation, false);
    std::string id;
    change(s, [&](db::Connection& c) { id = create_template(c, org, std::nullopt, Scope::organisation, f); });
    return ok({{"templateId", id}, {"message", "Organisation template created successfully"}});
}

// With a project id the template is the project's own (the project's permissions module);
// without, an organisation-wide project template of a host (the organisation's).
Response create_project_template(Services& s, Request& r) {
    const auto org = http::text_field(r, "organisationId");
    const auto project = http::text_field(r, "projectId");
    const auto& user = caller_id(r);
    auto f = template_fields(r, Scope::project, false);
    std::string id;
    // The route asks only for a signed-in caller, because the body decides whether a project or an
    // organisation must grant the right. The check therefore runs here, in the same transaction as
    // the insert.
    change(s, [&](db::Connection& c) {
        if (!project.empty()) {
            // The template is stored under the host from `a`, not under `org`, which may be the
            // organisation the caller represents. Stored under that one, it would not match the
            // host id that resolve_template compares.
            auto a = require_project(c, user, org, project, kModule);
            id = create_template(c, a.host_organisation_id, a.project_id, Scope::project, f);
            return;
        }
        if (org.empty()) throw ApiError(400, "An organisation or a project is required");
        // Membership is checked before the account type, so someone outside the organisation gets
        // the error of require_org and learns nothing about its type.
        require_org(c, user, org, kModule);
        auto type = c.query_one("SELECT account_type FROM organisations WHERE id = $1", {org});
        if (!type || type->text(0) != "host") throw ApiError(400, "Only host organisations keep project templates");
        id = create_template(c, org, std::nullopt, Scope::project, f);
    });
    return ok({{"templateId", id}, {"message", "Project template created successfully"}});
}

Response update_template_route(Services& s, Request& r) {
    const auto& user = caller_id(r);
    // The template is loaded first because its scope decides which ids template_fields accepts. It
    // also means a caller without access gets 404 or 403 before any complaint about the body.
    change(s, [&](db::Connection& c) {
        auto t = template_to_manage(c, user, r.param("id"));
        update_template(c, t, template_fields(r, t.scope, true));
    });
    return ok({{"message", "Template updated successfully"}});
}

Response rename_template_route(Services& s, Request& r) {
    const auto& user = caller_id(r);
    // Only the name is read from the body, so no permission list is required. With no ids to
    // refuse, the plain transaction does without the translation in change().
    s.db.transaction([&](db::Connection& c) {
        auto t = template_to_manage(c, user, r.param("id"));
        rename_template(c, t, template_name(r));
    });
    return ok({{"message", "Template renamed successfully"}});
}

Response delete_template_route(Services& s, Request& r) {
    const auto& user = caller_id(r);
    // Finding, checking and deleting share one transaction, so the record handed to
    // delete_template is the one the rights were checked on.
    s.db.transaction([&](db::Connection& c) { delete_template(c, template_to_manage(c, user, r.param("id"))); });
    return ok({{"message", "Template deleted successfully"}});
}

// ---- assignments ----

Response assign_organisation(Services& s, Request& r) {
    const auto org = http::text_field(r, "organisationId");
    const auto member = http::text_field(r, "organisationUserId");
    if (member.empty()) throw ApiError(400, "User ID is missing");
    const auto template_id = sent_template_id(r);
    s.db.transaction([&](db::Connection& c) {
        // find_org_member accepts any organisation when given an empty id, so an empty `org` is
        // turned into "not found" before it can match a member elsewhere.
        auto m = org.empty() ? std::nullopt : find_org_member(c, org, member);
        if (!m) throw ApiError(404, "User not found");
        if (template_id) {
            auto t = find_template(c, *template_id);
            // Refusing here matters because a template from another place would resolve to an
            // empty map, leaving the person with no modules and no error to explain it.
            if (!t || !usable_in(*t, {Scope::organisation, org, {}}))
                throw ApiError(400, "Template not found in this organisation");
        }
        // The organisation keeps someone who can run it, as removal does.
        if (m->template_id != template_id && is_last_org_administrator(c, org, m->user_id))
            throw ApiError(400, "The organisation's last administrator must keep the owner template");
        // Reached by the last administrator only when the template stays the same. Comparing the
        // optionals counts null as a change, so clearing the owner template is refused just like
        // swapping it for another.
        assign_org_template(c, member, template_id);
    });
    return ok({{"message", "User template updated successfully"}});
}

Response assign_project(Services& s, Request& r) {
    // Despite its name, the field "userId" carries the id of a project_members row, as the lookup
    // below shows. The project page sends that id for each person.
    const auto member = http::text_field(r, "userId");
    if (member.empty()) throw ApiError(400, "User ID is missing");
    const auto template_id = sent_template_id(r);
    const auto& user = caller_id(r);
    s.db.transaction([&](db::Connection& c) {
        // The request does not name the project, so it is taken from the membership row, and the
        // caller's rights are then checked in that project. An unknown row and a project the
        // caller is not in give the same 404.
        auto row = c.query_one("SELECT project_id FROM project_members WHERE id = $1", {member});
        auto a = row ? find_project_access(c, user, {}, row->text(0)) : std::nullopt;
        if (!a) throw ApiError(404, "User not found");
        if (!allows(project_permissions(c, *a), kModule, {})) throw ApiError(403, kNoPermission);
        if (template_id) {
            auto t = find_template(c, *template_id);
            // The host and project come from the caller's access record, so the project's own
            // templates and the host's project-wide ones pass, and those of a sibling project do
            // not.
            if (!t || !usable_in(*t, {Scope::project, a->host_organisation_id, a->project_id}))
                throw ApiError(400, "Template not found in this project");
        }
        // Loads the record of the person being changed, as `a` describes the caller. Its user_id
        // is what the last-owner test needs, and its template_id shows whether anything changes at
        // all.
        auto m = find_project_member(c, a->project_id, member);
        if (m && m->template_id != template_id && is_last_project_owner(c, a->project_id, m->user_id))
            throw ApiError(400, "The project's last owner must keep the owner template");
        assign_project_template(c, member, template_id);
    });
    return ok({{"message", "User template updated successfully"}});
}

}  // namespace

void register_routes(http::Router& router, Services& s) {
    register_template_defaults();
    // These routes have no organisation in their path, so the check takes it from the JSON body.
    // The handlers behind them do not check the caller again and depend on this rule being
    // attached.
    const auto org_permissions_by_body = [] {
        return Access::org_member(kModule, "can_manage_organisation_permissions")
            .from(IdSource::body("organisationId"));
    };
    router.add({Method::get, "/api/organisation/{organisationId}/permissions",
                Access::org_member(kModule, "can_manage_organisation_permissions"), bind(s, organisation_page)});
    router.add({Method::get, "/api/project/{organisationId}/{projectId}/permissions",
                Access::project_member(kModule, "can_manage_project_permissions"), bind(s, project_page)});
    // Both catalogues are fixed data that hold nothing about any organisation, so being signed in
    // is enough.
    router.add({Method::get, "/api/permissions/organisation", Access::signed_in(), bind(s, organisation_catalogue)});
    router.add({Method::get, "/api/permissions/project", Access::signed_in(), bind(s, project_catalogue)});
    router.add({Method::get, "/api/permissions/template/{id}/permissions", Access::signed_in(),
                bind(s, template_permissions)});
    router.add({Method::post, "/api/permissions/template/organisation", org_permissions_by_body(),
                bind(s, create_organisation_template), BodyKind::json});
    router.add({Method::post, "/api/permissions/template/project", Access::signed_in(),
                bind(s, create_project_template), BodyKind::json});
    // PUT replaces the template's settings and needs the permission list, while PATCH on the same
    // path changes only the name.
    router.add({Method::put, "/api/permissions/template/{id}", Access::signed_in(), bind(s, update_template_route),
                BodyKind::json});
    router.add({Method::patch, "/api/permissions/template/{id}", Access::signed_in(), bind(s, rename_template_route),
                BodyKind::json});
    router.add({Method::del, "/api/permissions/template/{id}", Access::signed_in(), bind(s, delete_template_route)});
    // The organisation call names its organisation in the body and can be checked by the route.
    // The project call below names only a membership row, so assign_project makes the check.
    router.add({Method::put, "/api/permissions/organisation/user-template", org_permissions_by_body(),
                bind(s, assign_organisation), BodyKind::json});
    router.add({Method::put, "/api/permissions/project/user-template", Access::signed_in(), bind(s, assign_project),
                BodyKind::json});
}

}  // namespace brenso::access
