// Distribution groups of a project: the list with the project's people, and the commands that
// create, change and delete groups and their members.
//
// Calls that name only a group find its project from the group, so their access is checked here
// (the route table declares them signed-in): people outside the project see 404, project members
// without the directory ability 403.
#include "access/membership.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "core/text.hpp"
#include "groups/store.hpp"
#include "http/fields.hpp"
#include "http/name_fields.hpp"

namespace brenso::groups {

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

// Both checks use these two names: the route table for listing and creating, and group_for for
// calls that name only a group. Changing them in one place but not the other would let the two
// paths ask for different rights.
constexpr const char* kModule = "directory";
constexpr const char* kManage = "can_manage_distribution_groups";

// The group, when the caller is in its project with the directory module (and the ability).
Group group_for(db::Connection& c, const std::string& user, const std::string& id, std::string_view ability) {
    auto g = find(c, id);
    // An unknown group leaves the access empty just as a foreign project does, so both end in the
    // same 404 and an outsider cannot tell whether the id exists.
    auto a = g ? access::find_project_access(c, user, {}, g->project_id) : std::nullopt;
    if (!a) throw ApiError(404, "Distribution group not found");
    if (!access::allows(access::project_permissions(c, *a), kModule, ability))
        throw ApiError(403, "You don't have permission to do this");
    return *g;
}

// Create and update both take the name from here, so both keep to 1 to 100 characters.
std::string group_name(const Request& r) {
    auto name = http::checked_name(http::text_field(r, "name"), "Group name");
    if (name.empty()) throw ApiError(400, "Group name is required");
    if (char_length(name) > 100) throw ApiError(400, "Group name must be 100 characters or fewer.");
    return name;
}

// With no value the optional stays empty, and update_group then writes that over the stored
// description. A client that wants to keep the description has to send it again.
std::optional<std::string> group_description(const Request& r) {
    auto d = http::non_empty(field(r, "description"));
    if (d && char_length(*d) > 500) throw ApiError(400, "Description must be 500 characters or fewer.");
    return d;
}

// A list of ids in the body; `empty_error` when it is missing or holds none.
std::vector<std::string> id_list(const Request& r, const char* key, const char* empty_error) {
    // A blank body leaves r.json without an object, and as_object would throw on it. The test
    // turns that case into a missing key, which ends in empty_error.
    const json::value* v = r.json.is_object() ? r.json.as_object().if_contains(key) : nullptr;
    std::vector<std::string> out;
    // A single string counts as a list of one, so "a" and ["a"] give the same result.
    if (v && v->is_string()) out.emplace_back(v->as_string());
    if (v && v->is_array())
        for (const auto& e : v->as_array()) {
            // One element that is not a string refuses the whole request. Repeated ids are kept,
            // and the store functions cope with them.
            if (!e.is_string()) throw ApiError(400, std::string(key) + " must be a list of ids");
            out.emplace_back(e.as_string());
        }
    if (out.empty()) throw ApiError(400, empty_error);
    return out;
}

// The route itself demands project membership, unlike the calls by group id, so group_for is not
// needed here.
Response list(Services& s, Request& r) {
    const auto project = r.param("projectId");
    auto lease = s.db.acquire();
    return ok({{"groups", list_json(*lease, project)},
               {"usersByOrg", users_by_org(*lease, project)},
               {"projectId", project},
               {"organisationId", r.param("organisationId")}});
}

Response create_group(Services& s, Request& r) {
    const auto project = http::text_field(r, "projectId");
    auto name = group_name(r);
    auto description = group_description(r);
    auto group = s.db.transaction([&](db::Connection& c) {
        auto id = create(c, project, name, description, caller_id(r));
        // The new row is read back on the same connection, inside the transaction that inserted
        // it, so find has a row to return and the answer carries the stored creation time.
        return group_json(c, *find(c, id));
    });
    return ok({{"group", group}, {"message", "Distribution group created successfully"}});
}

Response update_group(Services& s, Request& r) {
    auto name = group_name(r);
    auto description = group_description(r);
    auto group = s.db.transaction([&](db::Connection& c) {
        // The permission check shares the transaction with the write, and a refusal throws before
        // anything is changed. The body was checked earlier, so a bad name gives 400 even for an
        // unknown group.
        auto g = group_for(c, caller_id(r), r.param("id"), kManage);
        update(c, g.id, name, description);
        // g still holds the old name and description, so the group is read again for the answer.
        return group_json(c, *find(c, g.id));
    });
    return ok({{"group", group}, {"message", "Distribution group updated successfully"}});
}

Response delete_group(Services& s, Request& r) {
    s.db.transaction([&](db::Connection& c) { remove(c, group_for(c, caller_id(r), r.param("id"), kManage).id); });
    return ok({{"message", "Distribution group deleted successfully"}});
}

Response members(Services& s, Request& r) {
    auto lease = s.db.acquire();
    // The empty ability asks for the directory module alone: reading members does not need the
    // right to manage groups.
    auto g = group_for(*lease, caller_id(r), r.param("id"), {});
    return ok({{"members", members_json(*lease, g.id)}});
}

Response add(Services& s, Request& r) {
    auto ids = id_list(r, "organisationUserIds", "Please select at least one user");
    auto added = s.db.transaction(
        [&](db::Connection& c) { return add_members(c, group_for(c, caller_id(r), r.param("id"), kManage), ids); });
    // Counts the members really added, not the ids sent. Three ids, of which one repeats another
    // and one is already in the group, give "1 member added to the group".
    const auto n = added.size();
    return ok({{"addedMembers", added},
               {"message", n == 0 ? std::string("Everyone selected is already in the group")
                                  : std::to_string(n) + (n == 1 ? " member" : " members") + " added to the group"}});
}

Response remove_member(Services& s, Request& r) {
    auto ids = id_list(r, "memberIds", "No member was named");
    s.db.transaction([&](db::Connection& c) {
        auto g = group_for(c, caller_id(r), r.param("id"), kManage);
        // One match is enough for success: ids that are not in this group are passed over as long
        // as another one was removed.
        if (remove_members(c, g.id, ids) == 0) throw ApiError(404, "Member not found");
    });
    return ok({{"message", "Member removed from the group"}});
}

}  // namespace

void register_routes(http::Router& router, Services& s) {
    // The ids of a new group's project and organisation come in the body, so the dispatcher puts
    // off this route's access check until the JSON is parsed.
    auto create_access = Access::project_member(kModule, kManage).from(IdSource::body("projectId"));
    create_access.organisation_from = IdSource::body("organisationId");
    router.add({Method::get, "/api/project/{organisationId}/{projectId}/directory/distribution-groups",
                Access::project_member(kModule), bind(s, list)});
    router.add({Method::post, "/api/directory/distribution-groups", std::move(create_access), bind(s, create_group),
                BodyKind::json});
    router.add({Method::put, "/api/directory/distribution-groups/{id}", Access::signed_in(), bind(s, update_group),
                BodyKind::json});
    router.add({Method::del, "/api/directory/distribution-groups/{id}", Access::signed_in(), bind(s, delete_group)});
    router.add({Method::get, "/api/directory/distribution-groups/{id}/members", Access::signed_in(), bind(s, members)});
    router.add({Method::post, "/api/directory/distribution-groups/{id}/members", Access::signed_in(), bind(s, add),
                BodyKind::json});
    // This DELETE carries its ids in a body. Without BodyKind::json the dispatcher would not parse
    // it, and id_list would find no ids.
    router.add({Method::del, "/api/directory/distribution-groups/{id}/members", Access::signed_in(),
                bind(s, remove_member), BodyKind::json});
}

}  // namespace brenso::groups
