// The directory: who is in an organisation, who is in a project and for which organisation, and
// the rules for adding and removing people. The records belong to other modules (accounts to
// auth, memberships to access, organisations and their join applications to organisations);
// the directory reads them together and changes them through those modules' functions.
#pragma once

#include "access/permissions.hpp"
#include "auth/invitations.hpp"
#include "core/config.hpp"
#include "db/database.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenso::directory {

// ---- Lists, each in the one JSON shape the client reads.

// Members of the organisation as DirectoryPerson records (id and organisationUserId are the
// organisation membership).
boost::json::array organisation_people(db::Connection& c, const std::string& organisation_id);
// People in the project as DirectoryPerson records (id is the project membership).
boost::json::array project_people(db::Connection& c, const std::string& project_id);
// {id, name, description, icon, scope, organisationId, projectId, isOwner, dateCreated} each.
boost::json::array templates_json(const std::vector<access::TemplateInfo>& templates);

// The organisations a person may be added to the project for: the host, every organisation
// already represented in the project, and the organisations the caller is a member of.
// {id, name, requiresApproval} each; only the host takes new people without approval.
boost::json::array project_organisation_choices(db::Connection& c, const std::string& project_id,
                                                const std::string& host_id, const std::string& caller_id);
bool may_represent(db::Connection& c, const std::string& project_id, const std::string& host_id,
                   const std::string& caller_id, const std::string& organisation_id);

// People an organisation may add from the accounts it already works with: everyone in one of
// its projects who is not yet in the organisation. {id (account), firstName, lastName, email,
// avatarUrl, organisation {name} (their active one) or null, organisationMemberships [{name}],
// dateCreated}.
boost::json::array organisation_candidates(db::Connection& c, const std::string& organisation_id);
// Memberships (member or pending) of the organisations a person may be added for (see
// project_organisation_choices), with inProject for those already in the project.
boost::json::array project_candidates(db::Connection& c, const std::string& project_id, const std::string& host_id,
                                      const std::string& caller_id);

// The organisations represented in the project with their members.
boost::json::array project_organisations(db::Connection& c, const std::string& project_id);

// {exists, alreadyInOrganisation, alreadyInProject, user {id, firstName, lastName, jobTitle} or
// null, organisationMemberships [{organisationId}]}; the project is optional.
boost::json::object lookup(db::Connection& c, const std::string& email, const std::string& organisation_id,
                           const std::string& project_id);

// ---- Changes. Each runs inside the caller's transaction; the mail goes out after commit.

// Who is told by mail, and how: an account still waiting for its owner gets an invitation
// (a fresh link), everyone else a note that they were added.
struct Notice {
    std::string to;
    std::string first_name;
    std::string place;                      // "the organisation Acme" or "the project Tower (Acme)"
    std::optional<std::string> invitation;  // the token, for an account without a password yet
};

struct Person {
    std::string email;
    std::string first_name;
    std::string last_name;
    std::string job_title;
};

enum class Result { added, already_there, pending_elsewhere };
struct AddOutcome {
    Result result = Result::added;
    std::string display_name;  // first and last name, else the address
    bool created = false;      // a new account was made
    bool pending = false;      // the organisation membership awaits approval
    std::optional<Notice> notice;
};

// Adds the person at the address to the organisation as a member with the template, making an
// invited account when the address has none.
AddOutcome add_or_create_in_organisation(db::Connection& c, const Config& config, const std::string& organisation_id,
                                         const Person& person, const std::optional<std::string>& template_id);

// Puts the person at the address into the project for the organisation with the project template,
// making an invited account when the address has none. Someone who is not yet in the organisation
// joins it as a member when it hosts the project; otherwise their membership is pending and an
// application is raised for its administrators, while the project is open to them at once.
AddOutcome create_and_add_to_project(db::Connection& c, const Config& config, const std::string& project_id,
                                     const std::string& organisation_id, const Person& person,
                                     const std::string& template_id, const std::string& added_by);

struct DirectorSetup {
    std::string organisation_name;
    std::optional<std::string> description;
    std::string business_number;  // normalised; empty for none
    std::optional<std::string> discipline;
    Person director;
    std::string project_id;
    std::string template_id;  // a project template usable in the project
    std::string created_by;
    // Called after each step with its name; tests throw from it to see everything undone.
    std::function<void(std::string_view step)> checkpoint;
};
struct DirectorOutcome {
    std::string organisation_id;
    AddOutcome director;
};
// A new guest organisation with its owner template, the director as its administrator, and the
// director in the project for it. Throws http::ApiError 409 when the director is already in the
// project and db::ConstraintError when an identical organisation exists.
DirectorOutcome create_with_director(db::Connection& c, const Config& config, const DirectorSetup& setup);

struct BulkOutcome {
    std::vector<Notice> notices;
    std::size_t added = 0;
    std::size_t already = 0;
};
// Adds accounts that work with the organisation (organisation_candidates) as members without a
// template. Throws http::ApiError 400 when an id is not such an account.
BulkOutcome add_to_organisation(db::Connection& c, const Config& config, const std::string& organisation_id,
                                const std::vector<std::string>& user_ids);
// Adds organisation memberships (project_candidates) to the project with the template. Throws
// http::ApiError 400 when an id is not such a membership.
BulkOutcome add_to_project(db::Connection& c, const Config& config, const std::string& project_id,
                           const std::string& caller_id, const std::vector<std::string>& org_member_ids,
                           const std::string& template_id);

// Removes the membership `member_id` from the organisation, together with the person's places in
// projects for it. Throws http::ApiError 404 for an unknown membership, 400 for the last
// administrator. Returns the person's name.
std::string remove_from_organisation(db::Connection& c, const std::string& organisation_id,
                                     const std::string& member_id);
// Removes a person from the project, named by project membership or organisationUserId. Throws
// http::ApiError 404 when unknown, 400 for the project's last owner. Returns the person's name.
std::string remove_from_project(db::Connection& c, const std::string& project_id, const std::string& id);

// First and last name joined, else the address.
std::string display_name(const std::string& first, const std::string& last, const std::string& email);

}  // namespace brenso::directory
