// Distribution groups: the distribution_groups and distribution_group_members tables, which this
// module owns, and the one JSON shape of a group. A member is an organisation membership (the
// organisationUserId) through which the person is in the group's project. People who leave the
// project drop out of every answer, and joining it again does not put them back into its groups.
#pragma once

#include "db/database.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <vector>

namespace brenso::groups {

struct Group {
    std::string id;
    std::string project_id;
    std::string name;
    std::optional<std::string> description;
    std::string created_at;
};

std::optional<Group> find(db::Connection& c, const std::string& id);

// {id, organisationUserId, user {id, firstName, lastName, email, avatarUrl, avatarStorageKey}}, one
// per current member, by name.
boost::json::array members_json(db::Connection& c, const std::string& group_id);
// {id, name, description, memberCount, dateCreated, members}
boost::json::object group_json(db::Connection& c, const Group& g);
// The project's groups by name.
boost::json::array list_json(db::Connection& c, const std::string& project_id);

// The project's people grouped by the organisation they represent: {organisationId, name, users
// [{id, organisationUserId, userId, firstName, lastName, email, avatarUrl, avatarStorageKey}]}.
boost::json::array users_by_org(db::Connection& c, const std::string& project_id);

std::string create(db::Connection& c, const std::string& project_id, const std::string& name,
                   const std::optional<std::string>& description, const std::string& created_by);
void update(db::Connection& c, const std::string& id, const std::string& name,
            const std::optional<std::string>& description);
void remove(db::Connection& c, const std::string& id);

// Adds the memberships not yet in the group and returns them as members. Throws http::ApiError 400
// when any of them is not in the group's project, adding none.
boost::json::array add_members(db::Connection& c, const Group& g,
                               const std::vector<std::string>& organisation_user_ids);
// Removes the group memberships named; returns how many there were.
std::int64_t remove_members(db::Connection& c, const std::string& group_id, const std::vector<std::string>& member_ids);

}  // namespace brenso::groups
