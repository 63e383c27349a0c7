/*
 * Writes groups and their memberships and turns the rows into the JSON that the group routes
 * answer with. Reads of members share one SELECT whose joins decide who counts as a current
 * member, so the lists, the counts and the duplicate check in add_members agree. A membership row
 * can therefore stay in its table without showing up anywhere. The functions work on the
 * connection they are given and start no transaction, so a caller that needs several statements to
 * succeed or fail together has to open one around them.
 */
#include "groups/store.hpp"

#include "auth/users.hpp"
#include "core/ids.hpp"
#include "core/time.hpp"
#include "http/fields.hpp"
#include "http/message.hpp"

#include <algorithm>

namespace brenso::groups {

namespace json = boost::json;
using http::opt;

namespace {

// Callers append their own WHERE clause. The joins drop a membership when its person is no longer
// in the project, and the comparison of times drops it when they joined again later: added to the
// group in March, back in the project since May, the March row stays hidden. A row created at the
// very moment of joining still counts.
constexpr const char* kMembers =
    "SELECT gm.id, gm.organisation_user_id, u.id, u.first_name, u.last_name, u.email, u.avatar_key"
    " FROM distribution_group_members gm JOIN distribution_groups g ON g.id = gm.group_id"
    " JOIN organisation_members m ON m.id = gm.organisation_user_id"
    " JOIN project_members pm ON pm.project_id = g.project_id AND pm.user_id = m.user_id"
    " AND pm.organisation_id = m.organisation_id AND gm.created_at >= pm.created_at"
    " JOIN users u ON u.id = m.user_id";

// Reads columns by position, so it has to follow the order of the SELECT in kMembers. The outer id
// is that of the group membership, which remove_members deletes by, while organisationUserId is
// what add_members takes.
json::object member_json(const db::Row& r) {
    return json::object{{"id", r.text(0)},
                        {"organisationUserId", r.text(1)},
                        {"user", json::object{{"id", r.text(2)},
                                              {"firstName", opt(r.opt_text(3))},
                                              {"lastName", opt(r.opt_text(4))},
                                              {"email", opt(r.opt_text(5))},
                                              {"avatarUrl", http::url_or_null(r.opt_text(6), auth::kAvatarBase)},
                                              {"avatarStorageKey", opt(r.opt_text(6))}}}};
}

// Expects id, project_id, name, description and created_at in this order, which is also the field
// order of Group. Both queries that feed it select them so.
Group record(const db::Row& r) { return {r.text(0), r.text(1), r.text(2), r.opt_text(3), r.text(4)}; }

}  // namespace

std::optional<Group> find(db::Connection& c, const std::string& id) {
    auto row = c.query_one(
        "SELECT id, project_id, name, description, created_at FROM distribution_groups WHERE id = $1", {id});
    return row ? std::optional(record(*row)) : std::nullopt;
}

json::array members_json(db::Connection& c, const std::string& group_id) {
    json::array out;
    for (const auto& row : c.query(
             std::string(kMembers) + " WHERE gm.group_id = $1 ORDER BY u.first_name, u.last_name, u.email", {group_id}))
        out.push_back(member_json(row));
    return out;
}

json::object group_json(db::Connection& c, const Group& g) {
    auto members = members_json(c, g.id);
    // Taken before the list is moved into the object below, and from the filtered list, so hidden
    // memberships are not counted.
    const auto count = static_cast<std::int64_t>(members.size());
    return json::object{{"id", g.id},
                        {"name", g.name},
                        {"description", opt(g.description)},
                        {"memberCount", count},
                        {"dateCreated", g.created_at},
                        {"members", std::move(members)}};
}

json::array list_json(db::Connection& c, const std::string& project_id) {
    json::array out;
    // Each group runs its own member query through group_json: 20 groups take 21 queries. Groups
    // with the same name are ordered by age.
    for (const auto& row : c.query("SELECT id, project_id, name, description, created_at FROM distribution_groups"
                                   " WHERE project_id = $1 ORDER BY name, created_at",
                                   {project_id}))
        out.push_back(group_json(c, record(row)));
    return out;
}

json::array users_by_org(db::Connection& c, const std::string& project_id) {
    json::array out;
    std::string current;
    for (const auto& row :
         c.query("SELECT o.id, o.name, m.id, u.id, u.first_name, u.last_name, u.email, u.avatar_key"
                 " FROM project_members pm JOIN users u ON u.id = pm.user_id"
                 " JOIN organisations o ON o.id = pm.organisation_id"
                 " JOIN organisation_members m ON m.user_id = pm.user_id AND m.organisation_id = pm.organisation_id"
                 " WHERE pm.project_id = $1 ORDER BY o.name, o.id, u.first_name, u.last_name, u.email",
                 {project_id})) {
        // Starts a new entry whenever the organisation changes, which works only because the rows
        // arrive sorted by organisation. The id in the ORDER BY keeps two organisations of the
        // same name apart: rows of o1, o1, o2 give two entries with two people and one.
        if (out.empty() || current != row.text(0)) {
            current = row.text(0);
            out.push_back(json::object{{"organisationId", current}, {"name", row.text(1)}, {"users", json::array{}}});
        }
        // Both id and organisationUserId hold the organisation membership, the value to send when
        // adding someone to a group; userId is the account.
        out.back().as_object()["users"].as_array().push_back(
            json::object{{"id", row.text(2)},
                         {"organisationUserId", row.text(2)},
                         {"userId", row.text(3)},
                         {"firstName", opt(row.opt_text(4))},
                         {"lastName", opt(row.opt_text(5))},
                         {"email", opt(row.opt_text(6))},
                         {"avatarUrl", http::url_or_null(row.opt_text(7), auth::kAvatarBase)},
                         {"avatarStorageKey", opt(row.opt_text(7))}});
    }
    return out;
}

std::string create(db::Connection& c, const std::string& project_id, const std::string& name,
                   const std::optional<std::string>& description, const std::string& created_by) {
    auto id = ids::random_id();
    // One time fills both created_at and updated_at, so a group that was never changed has them
    // equal.
    c.execute(
        "INSERT INTO distribution_groups (id, project_id, name, description, created_by, created_at, updated_at)"
        " VALUES ($1, $2, $3, $4, $5, $6, $6)",
        {id, project_id, name, description, created_by, now_text()});
    return id;
}

// An unknown id changes no row and raises nothing here, so callers look the group up first.
void update(db::Connection& c, const std::string& id, const std::string& name,
            const std::optional<std::string>& description) {
    c.execute("UPDATE distribution_groups SET name = $1, description = $2, updated_at = $3 WHERE id = $4",
              {name, description, now_text(), id});
}

void remove(db::Connection& c, const std::string& id) {
    // Memberships go first, so that none is left pointing at a group that is gone. delete_group
    // runs both statements in one transaction.
    c.execute("DELETE FROM distribution_group_members WHERE group_id = $1", {id});
    c.execute("DELETE FROM distribution_groups WHERE id = $1", {id});
}

// Works in two passes: the first checks every id and collects the new ones, the second inserts
// them. The result follows the order of the request, not the order by name that members_json uses.
json::array add_members(db::Connection& c, const Group& g, const std::vector<std::string>& organisation_user_ids) {
    std::vector<std::string> fresh;
    for (const auto& ou : organisation_user_ids) {
        auto in_project = c.query_one(
            "SELECT 1 FROM organisation_members m JOIN project_members pm ON pm.user_id = m.user_id"
            " AND pm.organisation_id = m.organisation_id WHERE m.id = $1 AND pm.project_id = $2",
            {ou, g.project_id});
        // No insert has run yet at this point. Old rows already deleted for earlier ids are left
        // to the caller's transaction to restore.
        if (!in_project) throw http::ApiError(400, "Only members of the project can be added to a group");
        auto already =
            c.query_one(std::string(kMembers) + " WHERE gm.group_id = $1 AND gm.organisation_user_id = $2", {g.id, ou});
        // The lookup goes through kMembers, so a hidden old row does not count as being in the
        // group. The search in fresh catches repeats within the request: a, a, b with b already a
        // member leaves only a.
        if (already || std::find(fresh.begin(), fresh.end(), ou) != fresh.end()) continue;
        fresh.push_back(ou);
        // A place left over from before the person last joined the project goes.
        c.execute("DELETE FROM distribution_group_members WHERE group_id = $1 AND organisation_user_id = $2",
                  {g.id, ou});
    }
    // kMembers shows a new row only if this time is not before the person's created_at in
    // project_members.
    const auto now = now_text();
    std::vector<std::string> ids;
    for (const auto& ou : fresh) {
        ids.push_back(ids::random_id());
        c.execute(
            "INSERT INTO distribution_group_members (id, group_id, organisation_user_id, created_at)"
            " VALUES ($1, $2, $3, $4)",
            {ids.back(), g.id, ou, now});
    }
    json::array out;
    // Reading the rows back through kMembers fetches the names and gives the same shape as the
    // member list.
    for (const auto& id : ids)
        if (auto row = c.query_one(std::string(kMembers) + " WHERE gm.id = $1", {id})) out.push_back(member_json(*row));
    return out;
}

std::int64_t remove_members(db::Connection& c, const std::string& group_id,
                            const std::vector<std::string>& member_ids) {
    std::int64_t removed = 0;
    for (const auto& id : member_ids)
        removed += c.execute("DELETE FROM distribution_group_members WHERE id = $1 AND group_id = $2", {id, group_id});
    return removed;
}

}  // namespace brenso::groups
