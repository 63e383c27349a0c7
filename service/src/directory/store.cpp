/*
 * Lists who belongs to organisations and projects, and adds or removes people, using the database
 * connection the caller passes in. The list functions join memberships to people and organisations
 * and turn the rows into JSON; the candidate lists supply the ids that the two bulk adds take. An
 * add checks the template and the right to add before it writes, then finds or makes the account,
 * writes the membership and hands back a notice with the outcome for the caller to deliver. Failed
 * checks throw ApiError. None of these functions begins or commits a transaction itself, and a
 * bulk add can throw after writing earlier people, so whether those rows stay depends on the
 * caller's transaction.
 */
#include "directory/store.hpp"

#include "access/membership.hpp"
#include "auth/rules.hpp"
#include "auth/store.hpp"
#include "auth/users.hpp"
#include "http/fields.hpp"
#include "organisations/store.hpp"
#include "projects/store.hpp"

#include <map>
#include <set>

namespace brenso::directory {

namespace json = boost::json;
using http::ApiError;
using http::opt;
using http::url_or_null;

namespace {

// Caps the rows of both candidate queries. It also bounds add_to_organisation, which accepts only
// ids found in the capped organisation_candidates list.
constexpr std::size_t kMaxCandidates = 2000;

// The person and organisation columns every DirectoryPerson query selects, in this order after
// the membership columns.
constexpr const char* kPersonColumns =
    " u.first_name, u.last_name, u.email, u.job_title, u.phone_number, u.date_of_birth, u.avatar_key,"
    " o.id AS org_id, o.name AS org_name, o.discipline AS org_discipline, o.logo_key AS org_logo";

// The "id" is that of the membership row, not of the user: an organisation membership for
// organisation_people, a project membership for project_people. With in_project false the
// project_template_id column is never read, because the organisation query does not select it.
json::object person_json(const db::Row& r, bool in_project) {
    const auto avatar = r.opt_text("avatar_key");
    return json::object{
        {"id", r.text("id")},
        {"organisationUserId", opt(r.opt_text("org_member_id"))},
        {"firstName", r.text("first_name")},
        {"lastName", r.text("last_name")},
        {"email", r.text("email")},
        {"jobTitle", r.text("job_title")},
        {"phoneNumber", opt(r.opt_text("phone_number"))},
        {"dateOfBirth", opt(r.opt_text("date_of_birth"))},
        {"avatarStorageKey", opt(avatar)},
        {"avatarUrl", url_or_null(avatar, auth::kAvatarBase)},
        {"organisation", json::object{{"id", r.text("org_id")},
                                      {"name", r.text("org_name")},
                                      {"discipline", opt(r.opt_text("org_discipline"))},
                                      {"logoUrl", url_or_null(r.opt_text("org_logo"), organisations::kImageBase)}}},
        {"organisationUserStatus", opt(r.opt_text("status"))},
        {"permissionTemplateName", opt(r.opt_text("template_name"))},
        {"projectPermissionTemplateId", in_project ? opt(r.opt_text("project_template_id")) : json::value(nullptr)},
        {"organisationPermissionTemplateId", opt(r.opt_text("org_template_id"))},
        {"dateCreated", r.text("created_at")},
    };
}

// Builds the wording used in notices, such as "the project Harbour (Acme)" for a project Harbour
// hosted by Acme. The id stands in when the project is not found, and the brackets are left out
// when there is no host or the host has no name to show.
std::string project_place(db::Connection& c, const std::string& project_id) {
    auto p = projects::project_json(c, project_id);
    auto host = projects::host_of(c, project_id);
    std::string place = "the project " + (p ? std::string(p->at("name").as_string()) : project_id);
    if (host)
        if (auto name = organisations::name_of(c, *host)) place += " (" + *name + ")";
    return place;
}

// Falls back to the id when the organisation has no name to show, so the phrase is never left
// without an ending.
std::string organisation_place(db::Connection& c, const std::string& organisation_id) {
    return "the organisation " + organisations::name_of(c, organisation_id).value_or(organisation_id);
}

struct Account {
    std::string id;
    std::string email;
    std::string first_name;
    std::string last_name;
    bool waiting = false;  // made by an invitation and not yet taken up
};

// The one place that works out whether an account is still waiting: it has no password and its
// email is unverified. An account without a password but with a verified email is not waiting. The
// values are read by position, so the SELECT order must stay in step with the Account fields.
std::optional<Account> account_by_id(db::Connection& c, const std::string& user_id) {
    auto row = c.query_one(
        "SELECT id, email, first_name, last_name, password_hash, email_verified FROM users WHERE id = $1", {user_id});
    if (!row) return std::nullopt;
    return Account{row->text(0), row->text(1), row->text(2), row->text(3), row->is_null(4) && !row->boolean(5)};
}

// Looks up by the normalised key from email_key, then reads the row again by id so that the
// waiting flag follows the same rule as in account_by_id.
std::optional<Account> account_by_email(db::Connection& c, const std::string& email) {
    auto found = auth::find_account(c, auth::email_key(email));
    if (!found) return std::nullopt;
    return account_by_id(c, found->id);
}

// An invitation is issued only for a waiting account, and lands_on is used only then. Other people
// get a notice with no invitation in it. The call can therefore have an effect beyond building a
// value, so make it once per person added.
Notice notice_for(db::Connection& c, const Config& config, const Account& a, const std::string& place,
                  const std::string& lands_on) {
    Notice n{a.email, a.first_name, place, std::nullopt};
    if (a.waiting) n.invitation = auth::issue_invitation(c, config, a.id, lands_on);
    return n;
}

// The account at the address, made (waiting for its owner) when there is none.
std::pair<Account, bool> account_for(db::Connection& c, const Person& p) {
    // An existing account keeps its own names and job title; those in the Person are used only to
    // make a new one. The flag says whether an account was made just now, which is not the same as
    // waiting: someone invited earlier comes back with false and can still be sent a new
    // invitation.
    if (auto a = account_by_email(c, p.email)) return {*a, false};
    auto id = auth::create_invited_account(c, {p.email, p.first_name, p.last_name, p.job_title});
    return {Account{id, p.email, p.first_name, p.last_name, true}, true};
}

std::string name_of(const Account& a) { return display_name(a.first_name, a.last_name, a.email); }

// A template that does not exist and one that cannot be used in this project give the same 400.
// Callers run this before their first write, so a bad template leaves nothing behind.
void require_project_template(db::Connection& c, const std::string& project_id, const std::string& host_id,
                              const std::string& template_id) {
    auto t = access::find_template(c, template_id);
    if (!t || !access::usable_in(*t, {access::Scope::project, host_id, project_id}))
        throw ApiError(400, "Permission template not found");
}

}  // namespace

// The space goes in only when both names are present: "Ada" and "Byron" give "Ada Byron", "Ada"
// and an empty last name give "Ada", and two empty names give the email.
std::string display_name(const std::string& first, const std::string& last, const std::string& email) {
    std::string name = first;
    if (!first.empty() && !last.empty()) name += " ";
    name += last;
    return name.empty() ? email : name;
}

// There is no filter on status, so pending members are listed too, with their status in the row.
// The template is a LEFT JOIN so that a member without one stays in the list with null template
// fields.
json::array organisation_people(db::Connection& c, const std::string& organisation_id) {
    json::array out;
    for (const auto& row :
         c.query(std::string("SELECT m.id, m.id AS org_member_id,") + kPersonColumns +
                     ", m.status, t.name AS template_name, m.permission_template_id AS org_template_id,"
                     " m.created_at FROM organisation_members m JOIN users u ON u.id = m.user_id"
                     " JOIN organisations o ON o.id = m.organisation_id"
                     " LEFT JOIN permission_templates t ON t.id = m.permission_template_id"
                     " WHERE m.organisation_id = $1 ORDER BY u.first_name, u.last_name, u.email",
                 {organisation_id})) {
        out.push_back(person_json(row, false));
    }
    return out;
}

// The organisation shown is the one the person represents in this project, taken from the project
// membership. Their membership of that organisation is a LEFT JOIN, so someone without one is
// still listed, with null organisationUserId and status. Here permissionTemplateName names the
// project template, while organisation_people gives the organisation template's name.
json::array project_people(db::Connection& c, const std::string& project_id) {
    json::array out;
    for (const auto& row :
         c.query(std::string("SELECT pm.id, om.id AS org_member_id,") + kPersonColumns +
                     ", om.status, t.name AS template_name, pm.permission_template_id AS project_template_id,"
                     " om.permission_template_id AS org_template_id, pm.created_at"
                     " FROM project_members pm JOIN users u ON u.id = pm.user_id"
                     " JOIN organisations o ON o.id = pm.organisation_id"
                     " LEFT JOIN organisation_members om ON om.user_id = pm.user_id"
                     "  AND om.organisation_id = pm.organisation_id"
                     " LEFT JOIN permission_templates t ON t.id = pm.permission_template_id"
                     " WHERE pm.project_id = $1 ORDER BY u.first_name, u.last_name, u.email",
                 {project_id}))
        out.push_back(person_json(row, true));
    return out;
}

json::array templates_json(const std::vector<access::TemplateInfo>& templates) {
    json::array out;
    for (const auto& t : templates)
        out.push_back(json::object{{"id", t.id},
                                   {"name", t.name},
                                   {"description", opt(t.description)},
                                   {"icon", t.icon},
                                   {"scope", access::scope_name(t.scope)},
                                   {"organisationId", t.organisation_id},
                                   {"projectId", opt(t.project_id)},
                                   {"isOwner", t.is_owner},
                                   {"dateCreated", t.created_at}});
    return out;
}

namespace {

// The organisations a caller may add people for: the host ($2), those already represented in the
// project ($1), and those where the caller ($3) is a full member. The list offered and the check
// made on adding share this text so that they agree. The conditions are joined by OR, so a further
// condition must go around it as a subquery; an appended AND would bind to the last OR branch
// only. Extra parameters start at $4.
constexpr const char* kChoices =
    "SELECT o.id, o.name FROM organisations o WHERE o.id = $2"
    " OR o.id IN (SELECT organisation_id FROM project_members WHERE project_id = $1)"
    " OR o.id IN (SELECT organisation_id FROM organisation_members WHERE user_id = $3 AND status = 'member')";

}  // namespace

// requiresApproval is true for each organisation but the host, matching create_and_add_to_project,
// where a new member of another organisation starts as pending.
json::array project_organisation_choices(db::Connection& c, const std::string& project_id, const std::string& host_id,
                                         const std::string& caller_id) {
    json::array out;
    for (const auto& row :
         c.query(std::string(kChoices) + " ORDER BY o.name_key, o.id", {project_id, host_id, caller_id}))
        out.push_back(
            json::object{{"id", row.text(0)}, {"name", row.text(1)}, {"requiresApproval", row.text(0) != host_id}});
    return out;
}

// Tests one organisation against the same choices that project_organisation_choices lists. The
// adds call it again because the id comes from the request and need not be one that was offered.
bool may_represent(db::Connection& c, const std::string& project_id, const std::string& host_id,
                   const std::string& caller_id, const std::string& organisation_id) {
    return c
        .query_one("SELECT * FROM (" + std::string(kChoices) + ") choices WHERE id = $4",
                   {project_id, host_id, caller_id, organisation_id})
        .has_value();
}

// Candidates are people who are in a project hosted by this organisation and have no membership
// row in it, whatever its status. The active organisation's name is shown only while the person is
// still a full member there; otherwise it is null.
json::array organisation_candidates(db::Connection& c, const std::string& organisation_id) {
    // Spliced in after a user id column in both queries below, so $1 must be the organisation id
    // in each.
    constexpr const char* kWorksWith =
        " IN (SELECT pm.user_id FROM project_members pm JOIN projects p ON p.id = pm.project_id"
        " WHERE p.organisation_id = $1)";
    auto rows = c.query(
        std::string("SELECT u.id, u.first_name, u.last_name, u.email, u.avatar_key, u.created_at,"
                    " ao.name AS active_name FROM users u"
                    " LEFT JOIN organisation_members am ON am.user_id = u.id"
                    "  AND am.organisation_id = u.active_organisation_id AND am.status = 'member'"
                    " LEFT JOIN organisations ao ON ao.id = am.organisation_id WHERE u.id") +
            kWorksWith +
            " AND NOT EXISTS (SELECT 1 FROM organisation_members m WHERE m.user_id = u.id AND m.organisation_id = $1)"
            " ORDER BY u.created_at DESC, u.id LIMIT " +
            std::to_string(kMaxCandidates),
        {organisation_id});
    // Gathers the memberships of everyone concerned in one query instead of one per person. It
    // applies neither the row limit nor the NOT EXISTS test, so the map may hold people who are
    // not in rows; they are simply not used.
    std::map<std::string, json::array> memberships;
    for (const auto& m : c.query(std::string("SELECT m.user_id, o.name FROM organisation_members m"
                                             " JOIN organisations o ON o.id = m.organisation_id"
                                             " WHERE m.status = 'member' AND m.user_id") +
                                     kWorksWith + " ORDER BY o.name_key, o.id",
                                 {organisation_id}))
        memberships[m.text(0)].push_back(json::object{{"name", m.text(1)}});
    json::array out;
    for (const auto& row : rows) {
        const auto active = row.opt_text("active_name");
        // Indexing the map makes an empty array for a person with no full membership, so
        // organisationMemberships is an array and not null.
        out.push_back(json::object{
            {"id", row.text(0)},
            {"firstName", row.text(1)},
            {"lastName", row.text(2)},
            {"email", row.text(3)},
            {"avatarUrl", url_or_null(row.opt_text(4), auth::kAvatarBase)},
            {"organisation", active ? json::value(json::object{{"name", *active}}) : json::value(nullptr)},
            {"organisationMemberships", std::move(memberships[row.text(0)])},
            {"dateCreated", row.text(5)},
        });
    }
    return out;
}

// Gives one entry per organisation membership, not per person: someone in two of the allowed
// organisations appears twice, with different ids. inProject is matched on the user alone, so both
// entries show true even though the person represents only one organisation there. The ids are the
// ones add_to_project expects.
json::array project_candidates(db::Connection& c, const std::string& project_id, const std::string& host_id,
                               const std::string& caller_id) {
    json::array out;
    for (const auto& row :
         c.query("SELECT m.id, u.first_name, u.last_name, u.email, u.job_title, u.avatar_key, o.name, m.created_at,"
                 " pm.id AS in_project, pm.permission_template_id"
                 " FROM organisation_members m JOIN users u ON u.id = m.user_id"
                 " JOIN organisations o ON o.id = m.organisation_id"
                 " LEFT JOIN project_members pm ON pm.project_id = $1 AND pm.user_id = m.user_id"
                 " WHERE m.status IN ('member', 'pending') AND m.organisation_id IN (SELECT id FROM (" +
                     std::string(kChoices) +
                     ") choices)"
                     " ORDER BY u.first_name, u.last_name, u.email, o.name_key LIMIT " +
                     std::to_string(kMaxCandidates),
                 {project_id, host_id, caller_id})) {
        const auto first = row.text(1), last = row.text(2), email = row.text(3);
        out.push_back(json::object{
            {"uniqueId", row.text(0)},
            {"organisationUserId", row.text(0)},
            {"fullName", display_name(first, last, email)},
            {"firstName", first},
            {"lastName", last},
            {"email", email},
            {"jobTitle", row.text(4)},
            {"organisation", row.text(6)},
            {"dateJoined", row.text(7)},
            {"avatarUrl", url_or_null(row.opt_text(5), auth::kAvatarBase)},
            {"inProject", !row.is_null(8)},
            {"projectPermissionTemplateId", opt(row.opt_text(9))},
        });
    }
    return out;
}

// Groups the project's people by the organisation each one represents, using one query for people
// and one for organisations, matched by organisation id. dateCreated is the earliest join date
// among an organisation's people: joined on 3 March and 1 May gives 3 March. An organisation with
// nobody in the project, even the host, is not listed.
json::array project_organisations(db::Connection& c, const std::string& project_id) {
    std::map<std::string, json::array> members;
    for (const auto& row : c.query(
             "SELECT pm.organisation_id, pm.id, u.first_name, u.last_name, u.email, u.avatar_key, om.id"
             " FROM project_members pm JOIN users u ON u.id = pm.user_id"
             " LEFT JOIN organisation_members om ON om.user_id = pm.user_id AND om.organisation_id = pm.organisation_id"
             " WHERE pm.project_id = $1 ORDER BY u.first_name, u.last_name, u.email",
             {project_id})) {
        const auto first = row.text(2), last = row.text(3), email = row.text(4);
        members[row.text(0)].push_back(json::object{{"id", row.text(1)},
                                                    {"organisationUserId", opt(row.opt_text(6))},
                                                    {"firstName", first},
                                                    {"lastName", last},
                                                    {"name", display_name(first, last, email)},
                                                    {"email", email},
                                                    {"avatarUrl", url_or_null(row.opt_text(5), auth::kAvatarBase)}});
    }
    json::array out;
    for (const auto& row : c.query(
             "SELECT o.id, o.name, o.description, o.discipline, o.logo_key, MIN(pm.created_at) AS joined"
             " FROM project_members pm JOIN organisations o ON o.id = pm.organisation_id WHERE pm.project_id = $1"
             " GROUP BY o.id, o.name, o.name_key, o.description, o.discipline, o.logo_key ORDER BY o.name_key, o.id",
             {project_id})) {
        // The count and the list come from the same array, so they cannot disagree.
        auto& list = members[row.text(0)];
        out.push_back(json::object{{"id", row.text(0)},
                                   {"name", row.text(1)},
                                   {"description", opt(row.opt_text(2))},
                                   {"discipline", opt(row.opt_text(3))},
                                   {"logoUrl", url_or_null(row.opt_text(4), organisations::kImageBase)},
                                   {"memberCount", list.size()},
                                   {"members", list},
                                   {"dateCreated", row.text(5)}});
    }
    return out;
}

// An unknown address is not an error: the defaults go back with exists false and user null. For a
// known one, only full membership counts as alreadyInOrganisation, so a pending member reads as
// false.
json::object lookup(db::Connection& c, const std::string& email, const std::string& organisation_id,
                    const std::string& project_id) {
    json::object out{{"success", true},           {"exists", false}, {"alreadyInOrganisation", false},
                     {"alreadyInProject", false}, {"user", nullptr}, {"organisationMemberships", json::array{}}};
    auto found = auth::find_account(c, auth::email_key(email));
    if (!found) return out;
    auto person = c.query_one("SELECT first_name, last_name, job_title FROM users WHERE id = $1", {found->id});
    out["exists"] = true;
    out["user"] = json::object{{"id", found->id},
                               {"firstName", person->text(0)},
                               {"lastName", person->text(1)},
                               {"jobTitle", person->text(2)}};
    auto m = access::find_org_membership(c, found->id, organisation_id);
    out["alreadyInOrganisation"] = m && m->status == "member";
    // An empty project_id means the question is only about the organisation, so the project check
    // is skipped and the answer is false.
    out["alreadyInProject"] =
        !project_id.empty() && access::find_project_access(c, found->id, {}, project_id).has_value();
    json::array memberships;
    for (const auto& row :
         c.query("SELECT organisation_id FROM organisation_members WHERE user_id = $1 AND status = 'member'"
                 " ORDER BY organisation_id",
                 {found->id}))
        memberships.push_back(json::object{{"organisationId", row.text(0)}});
    out["organisationMemberships"] = std::move(memberships);
    return out;
}

// Adds one person as a full member, making the account if the address has none. The template is
// optional, and when given it is checked before any account is made.
AddOutcome add_or_create_in_organisation(db::Connection& c, const Config& config, const std::string& organisation_id,
                                         const Person& person, const std::optional<std::string>& template_id) {
    if (template_id) {
        auto t = access::find_template(c, *template_id);
        if (!t || !access::usable_in(*t, {access::Scope::organisation, organisation_id, {}}))
            throw ApiError(400, "Permission template not found");
    }
    AddOutcome out;
    if (auto existing = account_by_email(c, person.email)) {
        out.display_name = name_of(*existing);
        if (auto m = access::find_org_membership(c, existing->id, organisation_id)) {
            // A membership row of either kind ends the call before any write: no account is made,
            // no status or template is changed and no notice is set.
            out.result = m->status == "member" ? Result::already_there : Result::pending_elsewhere;
            return out;
        }
    }
    // Someone found above without a membership is found again here and reused, so created is true
    // only for an address that had no account.
    auto [account, created] = account_for(c, person);
    out.created = created;
    out.display_name = name_of(account);
    access::add_org_member(c, organisation_id, account.id, "member", template_id);
    auth::adopt_organisation(c, account.id, organisation_id, false);
    out.notice = notice_for(c, config, account, organisation_place(c, organisation_id), "/" + organisation_id);
    return out;
}

// Adds one person to a project on behalf of an organisation, which may also make the account and
// the organisation membership. All checks that can refuse the request come before the first write.
AddOutcome create_and_add_to_project(db::Connection& c, const Config& config, const std::string& project_id,
                                     const std::string& organisation_id, const Person& person,
                                     const std::string& template_id, const std::string& added_by) {
    auto host = projects::host_of(c, project_id);
    if (!host) throw ApiError(404, "Project not found");
    require_project_template(c, project_id, *host, template_id);
    if (!may_represent(c, project_id, *host, added_by, organisation_id)) throw ApiError(400, "Organisation not found");
    AddOutcome out;
    if (auto existing = account_by_email(c, person.email)) {
        out.display_name = name_of(*existing);
        // Project access is tested first, so someone already in the project gets no new
        // organisation membership or join application as a side effect.
        if (access::find_project_access(c, existing->id, {}, project_id)) {
            out.result = Result::already_there;
            return out;
        }
    }
    auto [account, created] = account_for(c, person);
    out.created = created;
    out.display_name = name_of(account);
    // Three cases. New to the host: a full member at once. New to another organisation: a pending
    // member plus a join application in the name of added_by. Already has a membership: it is left
    // as it is, and pending only reports whether it is less than full.
    auto membership = access::find_org_membership(c, account.id, organisation_id);
    if (!membership) {
        if (organisation_id == *host) {
            access::add_org_member(c, organisation_id, account.id, "member", std::nullopt);
            auth::adopt_organisation(c, account.id, organisation_id, false);
        } else {
            // adopt_organisation is left out here on purpose of the status: throughout this code
            // it is called only after a full "member" row has been added.
            access::add_org_member(c, organisation_id, account.id, "pending", std::nullopt);
            organisations::add_join_application_for(c, organisation_id, account.id, added_by, project_id);
            out.pending = true;
        }
    } else {
        out.pending = membership->status != "member";
    }
    // Runs in the pending case too, so the project membership is written at once and does not wait
    // for the join application.
    access::add_project_member(c, project_id, account.id, organisation_id, template_id, added_by);
    out.notice = notice_for(c, config, account, project_place(c, project_id), "/" + organisation_id + "/" + project_id);
    return out;
}

// Sets up a guest organisation together with its first administrator and puts that person in the
// project. The optional checkpoint is called after each stage with its name; if it throws, the
// remaining stages do not run.
DirectorOutcome create_with_director(db::Connection& c, const Config& config, const DirectorSetup& s) {
    auto step = [&](std::string_view name) {
        if (s.checkpoint) s.checkpoint(name);
    };
    auto host = projects::host_of(c, s.project_id);
    if (!host) throw ApiError(404, "Project not found");
    require_project_template(c, s.project_id, *host, s.template_id);
    // Unlike the single add, which reports already_there, this refuses with a 409. It has to come
    // before the organisation is created, since the new organisation would otherwise be left with
    // no director.
    if (auto existing = account_by_email(c, s.director.email);
        existing && access::find_project_access(c, existing->id, {}, s.project_id))
        throw ApiError(409, name_of(*existing) + " is already in this project");

    DirectorOutcome out;
    out.organisation_id = organisations::create(
        c, {s.organisation_name, s.description, s.business_number, "guest", std::nullopt, std::nullopt, s.created_by});
    if (s.discipline) organisations::update(c, out.organisation_id, s.discipline, std::nullopt);
    step("organisation");
    // The template must exist before the membership below, which takes its id. Holding it is what
    // makes the director an administrator of the new organisation, with no pending stage or join
    // application.
    auto owner = access::create_owner_template(c, out.organisation_id, access::Scope::organisation);
    step("owner template");
    auto [account, created] = account_for(c, s.director);
    out.director.created = created;
    out.director.display_name = name_of(account);
    step("director account");
    access::add_org_member(c, out.organisation_id, account.id, "member", owner);
    auth::adopt_organisation(c, account.id, out.organisation_id, false);
    step("administrator");
    access::add_project_member(c, s.project_id, account.id, out.organisation_id, s.template_id, s.created_by);
    step("project");
    out.director.notice =
        notice_for(c, config, account, project_place(c, s.project_id), "/" + out.organisation_id + "/" + s.project_id);
    step("invitation");
    return out;
}

// Adds existing people, by user id, as full members without a template. Ids are checked against
// the same list that organisation_candidates offers, so a person outside the host's projects is
// refused.
BulkOutcome add_to_organisation(db::Connection& c, const Config& config, const std::string& organisation_id,
                                const std::vector<std::string>& user_ids) {
    std::set<std::string> allowed;
    for (const auto& candidate : organisation_candidates(c, organisation_id))
        allowed.insert(std::string(candidate.at("id").as_string()));
    BulkOutcome out;
    const auto place = organisation_place(c, organisation_id);
    // The set drops repeated ids, so each person is handled once: ids a, a and b, where b already
    // has a membership, give added 1 and already 1.
    for (const auto& id : std::set<std::string>(user_ids.begin(), user_ids.end())) {
        // This must come before the allowed test. The candidate list leaves out anyone with a
        // membership, so an existing member would otherwise cause a 400 instead of being counted.
        if (access::find_org_membership(c, id, organisation_id)) {
            ++out.already;
            continue;
        }
        if (!allowed.contains(id)) throw ApiError(400, "Some of the selected people cannot be added");
        auto account = account_by_id(c, id);
        access::add_org_member(c, organisation_id, id, "member", std::nullopt);
        auth::adopt_organisation(c, id, organisation_id, false);
        out.notices.push_back(notice_for(c, config, *account, place, "/" + organisation_id));
        ++out.added;
    }
    return out;
}

// Takes organisation membership ids, not user ids, because the membership also settles which
// organisation the person represents in the project. The caller must be allowed to represent that
// organisation, checked for each id.
BulkOutcome add_to_project(db::Connection& c, const Config& config, const std::string& project_id,
                           const std::string& caller_id, const std::vector<std::string>& org_member_ids,
                           const std::string& template_id) {
    auto host = projects::host_of(c, project_id);
    if (!host) throw ApiError(404, "Project not found");
    require_project_template(c, project_id, *host, template_id);
    BulkOutcome out;
    const auto place = project_place(c, project_id);
    // Different membership ids can belong to one person. If m1 and m2 are the same user, m1 comes
    // first in the set's order and is added with its organisation, and m2 is counted as already
    // there.
    std::set<std::string> seen_people;
    for (const auto& id : std::set<std::string>(org_member_ids.begin(), org_member_ids.end())) {
        auto m = access::find_org_member(c, {}, id);
        // Pending memberships pass, as they do in project_candidates; an unaffiliated one is
        // refused. The test runs before the already count, so a bad id fails the whole call even
        // if its person is in the project.
        if (!m || m->status == "unaffiliated" || !may_represent(c, project_id, *host, caller_id, m->organisation_id))
            throw ApiError(400, "Some of the selected people cannot be added");
        if (seen_people.contains(m->user_id) || access::find_project_access(c, m->user_id, {}, project_id)) {
            ++out.already;
            continue;
        }
        seen_people.insert(m->user_id);
        access::add_project_member(c, project_id, m->user_id, m->organisation_id, template_id, caller_id);
        out.notices.push_back(
            notice_for(c, config, *account_by_id(c, m->user_id), place, "/" + m->organisation_id + "/" + project_id));
        ++out.added;
    }
    return out;
}

// member_id is resolved within the organisation to a user id, which the check and the removal then
// use. The last administrator test must stay ahead of the removal, or the organisation could end
// up with nobody to run it. Returns the person's display name, or an empty string when the account
// is not found.
std::string remove_from_organisation(db::Connection& c, const std::string& organisation_id,
                                     const std::string& member_id) {
    auto m = access::find_org_member(c, organisation_id, member_id);
    if (!m) throw ApiError(404, "User not found in this organisation");
    if (access::is_last_org_administrator(c, organisation_id, m->user_id))
        throw ApiError(400, "The organisation's last administrator cannot be removed");
    auto a = account_by_id(c, m->user_id);
    access::remove_org_member(c, organisation_id, m->user_id);
    return a ? name_of(*a) : std::string();
}

// Follows the same order as remove_from_organisation, but guards the last project owner. Only the
// project membership is asked to be removed here; leaving the organisation is a separate call.
std::string remove_from_project(db::Connection& c, const std::string& project_id, const std::string& id) {
    auto m = access::find_project_member(c, project_id, id);
    if (!m) throw ApiError(404, "User not found in this project");
    if (access::is_last_project_owner(c, project_id, m->user_id))
        throw ApiError(400, "The project's last owner cannot be removed");
    auto a = account_by_id(c, m->user_id);
    access::remove_project_member(c, project_id, m->user_id);
    return a ? name_of(*a) : std::string();
}

}  // namespace brenso::directory
