// Document configuration: the types, statuses and disciplines of an organisation and of its
// projects, their activation per project, the default sets, and the tools pages' lists.
//
// Items are kept by an organisation (changed with its documents template ability) or owned by one
// project (changed with the project's tools ability). Calls that name an item by id find its scope
// from the item and check the caller here; the route table declares them signed-in.
#include "access/membership.hpp"
#include "app/defaults.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "documents/routes.hpp"
#include "documents/store.hpp"
#include "http/fields.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace brenso::documents {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::BodyKind;
using http::caller_id;
using http::field;
using http::IdSource;
using http::Method;
using http::ok;
using http::Request;
using http::Response;

namespace {

// Two module and ability pairs: the first guards items kept by an organisation, the second items
// owned by a project. The tools pages ask for the second module alone, without an ability.
constexpr const char* kOrgModule = "documents";
constexpr const char* kOrgManage = "can_manage_templates";
constexpr const char* kProjectModule = "tools";
constexpr const char* kProjectManage = "can_manage_project_tools";

// The words in which the three kinds differ: route segments, the body key of the activation call
// and the nouns in messages. One set of handlers serves every kind by taking a row of this table.
struct KindWords {
    Kind kind;
    const char* path;      // "types"
    const char* defaults;  // "document-types"
    const char* label;     // "Document type"
    const char* id_key;    // "documentTypeId"
    const char* plural;    // "document types"
};

// The table has static storage, so a reference to a row that is handed to a handler stays valid
// for the whole run of the program. A further row would get its own item, defaults and activation
// routes from the loop in register_config_routes.
constexpr KindWords kKinds[] = {
    {Kind::type, "types", "document-types", "Document type", "documentTypeId", "document types"},
    {Kind::status, "statuses", "document-statuses", "Document status", "documentStatusId", "document statuses"},
    {Kind::discipline, "disciplines", "document-disciplines", "Document discipline", "documentDisciplineId",
     "document disciplines"},
};

// For use in the middle of a sentence, as in "This document type is used by 3 documents".
std::string lower_label(const KindWords& k) { return lower(k.label); }

// The organisation that hosts the project, or nothing when no such project exists. Most handlers
// here turn the empty result into a 404 themselves; activate_item compares it directly.
std::optional<std::string> project_host(db::Connection& c, const std::string& project_id) {
    auto row = c.query_one("SELECT organisation_id FROM projects WHERE id = $1", {project_id});
    return row ? std::optional<std::string>(row->text(0)) : std::nullopt;
}

// The caller may change items of this scope.
void require_scope(db::Connection& c, const Request& r, const std::string& organisation_id,
                   const std::optional<std::string>& project_id) {
    // A project id alone decides the branch. When it is set, organisation_id is not looked at, so
    // the ability asked for is the project's and not the organisation's.
    if (project_id)
        access::require_project(c, caller_id(r), {}, *project_id, kProjectModule, kProjectManage);
    else
        access::require_org(c, caller_id(r), organisation_id, kOrgModule, kOrgManage);
}

// An item by id and kind, when the caller may change it; 404 for everything else.
Option owned_item(db::Connection& c, const Request& r, const KindWords& k) {
    // The scope to check comes from the stored item, never from the request, so a caller cannot
    // name a scope of their own for someone else's item. The kind must match as well: the id of a
    // status sent to the types route answers 404 before any permission is looked up.
    auto o = find_option(c, r.param("id"));
    if (!o || o->kind != k.kind) throw ApiError(404, std::string(k.label) + " not found");
    require_scope(c, r, o->organisation_id, o->project_id);
    return *o;
}

// A client-made id: the id alphabet only; it must not name an existing item of any scope.
bool valid_client_id(const std::string& id) {
    // One to 64 bytes. The cast matters because std::isalnum is undefined for negative values,
    // which a plain char can hold for bytes outside ASCII.
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_';
    });
}

// Copies the editable fields of the body into o and leaves its id, kind and scope alone. It
// replaces rather than merges: on an update, a body without a description clears the stored one,
// and a status sent without a style goes back to "default". The style is checked after name and
// description are already set, so o must be discarded when this throws, as both callers do.
void read_fields(const Request& r, const KindWords& k, Option& o) {
    auto name = trim(http::text_field(r, "name"));
    if (name.empty()) throw ApiError(400, "Name is required");
    if (char_length(name) > 100) throw ApiError(400, "Name must be 100 characters or fewer.");
    auto description = http::non_empty(field(r, "description"));
    if (description && char_length(*description) > 500)
        throw ApiError(400, "Description must be 500 characters or fewer.");
    o.name = std::move(name);
    o.description = std::move(description);
    // Other kinds keep whatever style o already had, and a style sent for them is ignored without
    // an error.
    if (k.kind == Kind::status) {
        auto style = http::non_empty(field(r, "documentStatusStyle")).value_or("default");
        if (!valid_status_style(style)) throw ApiError(400, "Unknown badge style");
        o.style = std::move(style);
    }
}

// Names are unique within a scope and kind.
void check_name_free(db::Connection& c, const Option& o, const KindWords& k) {
    // A project's item is compared with the project's own list and an organisation's item with the
    // organisation's list. Letter case is ignored, so "Draft" collides with "draft". Skipping the
    // item's own id lets an update keep its name or change only its case.
    auto same =
        o.project_id ? project_options(c, *o.project_id, o.kind) : organisation_options(c, o.organisation_id, o.kind);
    for (const auto& other : same)
        if (other.id != o.id && lower(other.name) == lower(o.name))
            throw ApiError(409, "A " + lower_label(k) + " named \"" + o.name + "\" already exists");
}

// Shared by create and update. The record is passed to http::success by name first and moved into
// "data" only afterwards; in the other order the first use would see a moved-from value.
Response record_answer(const Option& o, const std::string& message) {
    auto record = option_json(o);
    auto answer = http::success(record);
    answer["data"] = std::move(record);
    answer["message"] = message;
    return Response::json(200, answer);
}

// Checks that need only the body run before the transaction opens. Inside it the order is scope,
// id, name, insert, so a caller without the ability is refused before learning whether an id or a
// name is taken. The lambda completes o by reference, and the answer is built from it once the
// transaction is over.
Response create_item(Services& s, const KindWords& k, Request& r) {
    Option o;
    o.kind = k.kind;
    o.id = trim(http::text_field(r, "id"));
    // An absent or blank id gets a random one, which then passes through the same check as a
    // client's.
    if (o.id.empty()) o.id = ids::random_id();
    if (!valid_client_id(o.id)) throw ApiError(400, "The id may hold letters, digits, \"-\" and \"_\" only");
    read_fields(r, k, o);
    auto project = http::non_empty(field(r, "projectId"));
    s.db.transaction([&](db::Connection& c) {
        // With a projectId the organisation is always the project's host, and an organisationId in
        // the body is ignored. Without one, the body's organisationId is used and require_scope
        // decides whether the caller may act for it.
        if (project) {
            auto host = project_host(c, *project);
            if (!host) throw ApiError(404, "Project not found");
            o.organisation_id = *host;
            o.project_id = project;
        } else {
            o.organisation_id = http::text_field(r, "organisationId");
        }
        require_scope(c, r, o.organisation_id, o.project_id);
        // An id already taken, in this scope or another, is never written over.
        if (find_option(c, o.id)) throw ApiError(409, "That id is already in use");
        check_name_free(c, o, k);
        // Another request can insert the same id between the lookup above and this insert. The
        // unique constraint then catches it and the caller gets the same 409; other constraint
        // failures pass through unchanged.
        try {
            insert_option(c, o, caller_id(r));
        } catch (const db::ConstraintError& e) {
            if (e.kind() == db::ConstraintError::Kind::unique) throw ApiError(409, "That id is already in use");
            throw;
        }
    });
    return record_answer(o, std::string(k.label) + " added successfully");
}

Response update_item(Services& s, const KindWords& k, Request& r) {
    // Loading, permission check, name check and write share one transaction. The stored item is
    // the starting point, so its id, kind and scope survive whatever the body says.
    auto o = s.db.transaction([&](db::Connection& c) {
        auto item = owned_item(c, r, k);
        read_fields(r, k, item);
        check_name_free(c, item, k);
        update_option(c, item);
        return item;
    });
    return record_answer(o, std::string(k.label) + " updated successfully");
}

Response delete_item(Services& s, const KindWords& k, Request& r) {
    s.db.transaction([&](db::Connection& c) {
        auto item = owned_item(c, r, k);
        // The count is taken in the same transaction as the delete, and any use refuses it. A
        // count of 1 reads "1 document", a count of 2 "2 documents".
        if (auto used = option_usage(c, item.id); used > 0)
            throw ApiError(409, "This " + lower_label(k) + " is used by " + std::to_string(used) +
                                    (used == 1 ? " document" : " documents") +
                                    " and cannot be deleted. Change those documents first.");
        delete_option(c, item.id);
    });
    return ok({{"message", std::string(k.label) + " deleted successfully"}});
}

json::array items_json(const std::vector<Option>& items) {
    json::array out;
    for (const auto& o : items) out.push_back(option_json(o));
    return out;
}

// The permission check is in the route table, which reads the organisation from the same body
// field, "organisationId". The two must stay the same field, or the check would cover a different
// organisation from the one changed.
Response org_defaults(Services& s, const KindWords& k, Request& r) {
    const auto org = http::text_field(r, "organisationId");
    auto made = s.db.transaction(
        [&](db::Connection& c) { return create_defaults(c, org, std::nullopt, k.kind, caller_id(r)); });
    return ok({{"data", items_json(made)}, {"message", "Default " + std::string(k.plural) + " created successfully"}});
}

// Passing the project makes the defaults its own items, where org_defaults passes none. The host
// is still needed, as each item also carries an organisation.
Response project_defaults(Services& s, const KindWords& k, Request& r) {
    const auto project = r.param("projectId");
    auto made = s.db.transaction([&](db::Connection& c) {
        auto host = project_host(c, project);
        if (!host) throw ApiError(404, "Project not found");
        return create_defaults(c, *host, project, k.kind, caller_id(r));
    });
    return ok({{"data", items_json(made)}, {"message", "Default " + std::string(k.plural) + " created successfully"}});
}

Response activate_item(Services& s, const KindWords& k, Request& r) {
    const auto project = http::text_field(r, "projectId");
    // The key depends on the kind, for example "documentTypeId" for types.
    const auto id = http::text_field(r, k.id_key);
    // Only a real JSON boolean is accepted. A missing key, the string "true", the number 1 and a
    // body that is not an object all end in the 400, so nothing is switched by a default.
    const auto* v = r.json.is_object() ? r.json.as_object().if_contains("isActive") : nullptr;
    if (!v || !v->is_bool()) throw ApiError(400, "isActive must be true or false");
    const bool active = v->as_bool();
    s.db.transaction([&](db::Connection& c) {
        // An unknown project needs no check of its own: project_host is then empty, which never
        // equals an organisation id, and the answer is the same 404 as for an unknown item.
        auto o = find_option(c, id);
        // Only the host organisation's own items can be switched on in its projects.
        if (!o || o->kind != k.kind || o->project_id || project_host(c, project) != o->organisation_id)
            throw ApiError(404, std::string(k.label) + " not found");
        set_active(c, o->id, project, active);
    });
    return ok({{"message", std::string(k.label) + (active ? " activated" : " deactivated") + " for this project"}});
}

Response activate_templates(Services& s, Request& r) {
    const auto project = r.param("projectId");
    // Covers all kinds in one call. A result of zero from activate_all is treated as an error
    // here, while the registered default set below ignores it.
    s.db.transaction([&](db::Connection& c) {
        auto host = project_host(c, project);
        if (!host) throw ApiError(404, "Project not found");
        if (activate_all(c, *host, project) == 0)
            throw ApiError(400, "Your organisation has no document settings to activate");
    });
    return ok({{"message", "Document settings activated for this project"}});
}

json::object organisation_lists(db::Connection& c, const std::string& organisation_id) {
    return {{"documentTypes", items_json(organisation_options(c, organisation_id, Kind::type))},
            {"documentStatuses", items_json(organisation_options(c, organisation_id, Kind::status))},
            {"documentDisciplines", items_json(organisation_options(c, organisation_id, Kind::discipline))}};
}

Response organisation_tools(Services& s, Request& r) {
    const auto org = r.param("organisationId");
    auto lease = s.db.acquire();
    // The lists are separate queries; the snapshot makes them describe one moment.
    db::ReadSnapshot snapshot(*lease);
    auto answer = organisation_lists(*lease, org);
    answer["organisationId"] = org;
    // Workflow templates arrive with review workflows.
    answer["workflowTemplates"] = json::array{};
    return ok(std::move(answer));
}

Response project_tools(Services& s, Request& r) {
    const auto project = r.param("projectId");
    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    auto host = project_host(*lease, project);
    if (!host) throw ApiError(404, "Project not found");
    // Read once and reused for the three organisation lists below.
    auto active = activated_ids(*lease, project);
    // Host organisation items, each with a flag for this project. If the activated ids hold a but
    // not b, item a is written with true and item b with false, so inactive items are still
    // listed.
    auto org_items = [&](Kind kind) {
        json::array out;
        for (const auto& o : organisation_options(*lease, *host, kind))
            out.push_back(option_json(o, std::find(active.begin(), active.end(), o.id) != active.end()));
        return out;
    };
    // Keys without the "org" prefix hold the project's own items, those with it the host's. The
    // organisationId in the answer repeats the path, while the lists are built from the host found
    // above.
    return ok({{"documentTypes", items_json(project_options(*lease, project, Kind::type))},
               {"documentStatuses", items_json(project_options(*lease, project, Kind::status))},
               {"documentDisciplines", items_json(project_options(*lease, project, Kind::discipline))},
               {"orgDocumentTypes", org_items(Kind::type)},
               {"orgDocumentStatuses", org_items(Kind::status)},
               {"orgDocumentDisciplines", org_items(Kind::discipline)},
               {"workflowTemplates", json::array{}},
               {"orgWorkflowTemplates", json::array{}},
               {"organisationId", r.param("organisationId")},
               {"projectId", project}});
}

// Access for routes whose path has a projectId but no organisationId. Clearing organisation_from
// stops the check from looking for an organisation the request does not carry.
Access project_path(const char* module, const char* ability) {
    auto a = Access::project_member(module, ability);
    a.organisation_from = {};
    return a;
}

// The set is registered outside any router, so a second call to register_config_routes in the same
// process would add it again without the once flag. Its first function creates an organisation's
// defaults, its second activates them for a project.
void register_defaults() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_default_set({"Document settings",
                              [](db::Connection& c, const std::string& organisation_id) {
                                  // No project and no creator are passed: the items belong to the
                                  // organisation, and no request is at hand to name a caller.
                                  for (auto kind : {Kind::type, Kind::status, Kind::discipline})
                                      create_defaults(c, organisation_id, std::nullopt, kind, std::nullopt);
                              },
                              [](db::Connection& c, const std::string& organisation_id, const std::string& project_id) {
                                  activate_all(c, organisation_id, project_id);
                              }});
    });
}

}  // namespace

// Default set first, then six routes for each kind, then the three that serve all kinds together.
void register_config_routes(http::Router& router, Services& s) {
    register_defaults();
    const std::string t = "/api/documents/templates/";
    for (const auto& k : kKinds) {
        const std::string item = t + k.path;
        // For this and the next two routes the table asks only for a signed-in caller, so
        // require_scope inside the handlers is what enforces the ability. A new handler added in
        // this way must call it too.
        router.add({Method::post, item, Access::signed_in(), bind(s, create_item, k), BodyKind::json});
        router.add({Method::put, item + "/{id}", Access::signed_in(), bind(s, update_item, k), BodyKind::json});
        router.add({Method::del, item + "/{id}", Access::signed_in(), bind(s, delete_item, k)});
        // For types this gives /api/documents/templates/document-types/defaults, whereas the item
        // routes use the short segment, /api/documents/templates/types.
        router.add({Method::post, t + k.defaults + "/defaults",
                    Access::org_member(kOrgModule, kOrgManage).from(IdSource::body("organisationId")),
                    bind(s, org_defaults, k), BodyKind::json});
        router.add({Method::post,
                    "/api/projects/{projectId}/documents/templates/" + std::string(k.defaults) + "/defaults",
                    project_path(kProjectModule, kProjectManage), bind(s, project_defaults, k), BodyKind::json});
        // The project is named in the body here, so project_path does not fit, but the
        // organisation source is cleared for the same reason.
        auto activate = Access::project_member(kProjectModule, kProjectManage).from(IdSource::body("projectId"));
        activate.organisation_from = {};
        router.add({Method::post, "/api/documents/" + std::string(k.defaults) + "/activate", std::move(activate),
                    bind(s, activate_item, k), BodyKind::json});
    }
    router.add({Method::post, "/api/projects/{projectId}/activate-templates/documents",
                project_path(kProjectModule, kProjectManage), bind(s, activate_templates), BodyKind::json});
    // Reading needs the module alone. The project page below keeps the default organisation
    // source, since its path carries both ids.
    router.add({Method::get, "/api/organisation/{organisationId}/tools", Access::org_member(kProjectModule),
                bind(s, organisation_tools)});
    router.add({Method::get, "/api/project/{organisationId}/{projectId}/tools", Access::project_member(kProjectModule),
                bind(s, project_tools)});
}

}  // namespace brenso::documents
