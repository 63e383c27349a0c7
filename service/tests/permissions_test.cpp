// Permission templates, assignments, distribution groups and join-application reviews through the
// real route table, in process, on SQLite and (when configured) PostgreSQL.
#include "service_fixture.hpp"

#include "access/check.hpp"
#include "access/defaults.hpp"
#include "access/membership.hpp"
#include "access/templates.hpp"
#include "app/modules.hpp"
#include "auth/session.hpp"
#include "core/ids.hpp"
#include "core/time.hpp"
#include "db/migrations.hpp"
#include "http/dispatch.hpp"
#include "organisations/applications.hpp"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace brenso;
namespace json = boost::json;
namespace fs = std::filesystem;
using http::Method;

namespace {

using test_support::Answer;

// Adds to ServiceTest the steps these tests share. Requests go through call; templates and
// memberships that are only scenery are written straight to the store by make_template and join,
// so the setup does not depend on the permission checks being tested.
class PermissionsTest : public test_support::ServiceTest {
protected:
    Answer call(Method method, const std::string& target, const std::string& cookie, const json::value& body = {}) {
        // A null body, which is what {} gives, sends a request with no body and no content type.
        // An empty JSON object is not null and would be sent.
        auto a = body.is_null() ? ServiceTest::call(method, target, cookie)
                                : ServiceTest::call(method, target, cookie, json::serialize(body), "application/json");
        EXPECT_FALSE(a.body.is_null()) << target;  // every answer is JSON
        return a;
    }
    // On a failed request this records the failure and returns an empty string, because reading
    // the key from an error answer would throw and hide the answer's text.
    std::string id_of(const Answer& a, const char* key) {
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return a.status == 200 ? json::value_to<std::string>(a.body.at(key)) : std::string();
    }
    // Whoever owns the cookie becomes the holder of the organisation's owner template, which the
    // tests rely on when they act as "owner".
    std::string create_org(const std::string& cookie, const std::string& name, const std::string& type) {
        auto a = call(Method::post, "/api/organisations", cookie, {{"name", name}, {"accountType", type}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return json::value_to<std::string>(a.body.at("data").at("id"));
    }
    // The creator also becomes the project's owner, so the tests need no further setup to act as
    // one.
    std::string create_project(const std::string& cookie, const std::string& org, const std::string& name) {
        return id_of(call(Method::post, "/api/add-project", cookie, {{"name", name}, {"organisationId", org}}),
                     "projectId");
    }
    // Gives the first column of the first row. No row and a NULL value both come back as nullopt,
    // so callers that dereference the result must know that the row exists and holds a value.
    std::optional<std::string> text(const std::string& sql, const db::Params& params) {
        auto row = db_->acquire()->query_one(sql, params);
        return row ? row->opt_text(0) : std::nullopt;
    }
    // A template made directly in the store.
    std::string make_template(const std::string& org, std::optional<std::string> project, access::Scope scope,
                              const std::string& name, std::vector<std::string> permissions) {
        // No caller is involved here, so no ability is checked. A project scope without a project
        // makes a template for the whole organisation, usable in its projects; with a project, the
        // template belongs to that project alone.
        return access::create_template(*db_->acquire(), org, project, scope,
                                       {name, std::nullopt, "Users", permissions});
    }
    // Puts the person into the organisation (and the project) with the templates given.
    void join(const std::string& user, const std::string& org, const std::optional<std::string>& org_template,
              const std::string& project = {}, const std::optional<std::string>& project_template = std::nullopt) {
        // The organisation membership is made first and the project membership then names the same
        // organisation. That organisation need not own the project: a guest joins through their
        // own. Passing no template makes a member without abilities.
        auto lease = db_->acquire();
        access::add_org_member(*lease, org, user, "member", org_template);
        if (!project.empty()) access::add_project_member(*lease, project, user, org, project_template, std::nullopt);
    }
};

// Builds the list in the form the routes take, {"id": ..., "value": true}. The ids are not checked
// here, so a test can put in unknown ones on purpose.
json::array permission_list(std::initializer_list<const char*> ids) {
    json::array out;
    for (const char* id : ids) out.push_back(json::object{{"id", id}, {"value", true}});
    return out;
}

// Turns nullopt into an explicit JSON null, which the assignment routes read as "no template". The
// key stays in the body either way.
json::value as_json(const std::optional<std::string>& v) { return v ? json::value(*v) : json::value(nullptr); }

// Sorted, so that a comparison does not depend on the order in which the store returns rows.
// Expected lists must therefore be written in alphabetical order.
std::vector<std::string> enabled(db::Database& db, const std::string& template_id) {
    auto ids = access::enabled_permissions(*db.acquire(), template_id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

TEST_P(PermissionsTest, TemplateRulesOwnerBaseReplaceAndDelete) {
    std::string owner_id, pm_id, clerk_id;
    auto owner = person("owner", &owner_id);
    auto org = create_org(owner, "Rules Co", "host");
    auto project = create_project(owner, org, "Rules Tower");
    // The organisation's owner template comes into being with the organisation, so it can be
    // looked up here without having been created by the test.
    const auto org_owner = *text(
        "SELECT id FROM permission_templates WHERE organisation_id = $1 AND scope = 'organisation' AND is_owner = 1",
        {org});
    // The project owner template is found by organisation, not by project: one template serves the
    // organisation's projects, which is why the project page below marks it as base.
    const auto project_owner = *access::project_owner_template(*db_->acquire(), org);

    // Created through the route, with its permissions; ids outside the scope's catalogue are refused.
    auto refused = call(Method::post, "/api/permissions/template/organisation", owner,
                        {{"name", "Clerks"},
                         {"organisationId", org},
                         {"permissions", permission_list({"project.mail.can_send_mail"})}});
    // The id exists, but in the project catalogue. An organisation template may hold organisation
    // permissions only, and the message names the offending id.
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body.at("error"), json::value("Unknown permission: project.mail.can_send_mail"));
    auto clerks = id_of(call(Method::post, "/api/permissions/template/organisation", owner,
                             {{"name", "Clerks"},
                              {"icon", "Pencil"},
                              {"organisationId", org},
                              {"permissions", permission_list({"organisation.directory.can_view_directory",
                                                               "organisation.documents.can_view_documents"})}}),
                        "templateId");
    // Read from the store, not from the answer, to show that the permissions were saved together
    // with the template.
    EXPECT_EQ(enabled(*db_, clerks), (std::vector<std::string>{"organisation.directory.can_view_directory",
                                                               "organisation.documents.can_view_documents"}));

    // PUT replaces the whole set; a refused PUT leaves the template as it was.
    auto put = [&](const std::string& id, json::array permissions, const std::string& cookie) {
        // The same name and description go with each PUT, so the calls below differ only in
        // template, permissions and caller.
        return call(Method::put, "/api/permissions/template/" + id, cookie,
                    {{"name", "Clerks"}, {"description", "Front desk"}, {"permissions", std::move(permissions)}});
    };
    // The new set shares nothing with the two permissions from creation. If PUT merged instead of
    // replacing, three would be enabled afterwards.
    EXPECT_EQ(put(clerks, permission_list({"organisation.tenders.can_view_tenders"}), owner).status, 200);
    EXPECT_EQ(enabled(*db_, clerks), std::vector<std::string>{"organisation.tenders.can_view_tenders"});
    // One id is valid and one is unknown. The valid one must not be saved either, so the set is
    // checked again after the refusal.
    EXPECT_EQ(
        put(clerks, permission_list({"organisation.calendar.can_view_calendar", "organisation.nope"}), owner).status,
        400);
    EXPECT_EQ(enabled(*db_, clerks), std::vector<std::string>{"organisation.tenders.can_view_tenders"});
    // A PUT without a permissions list is refused. Reading it as an empty set would silently strip
    // the template's holders.
    EXPECT_EQ(call(Method::put, "/api/permissions/template/" + clerks, owner, {{"name", "Clerks"}}).status, 400);
    // The description comes from the accepted PUT and has outlived both refused ones.
    EXPECT_EQ(text("SELECT description FROM permission_templates WHERE id = $1", {clerks}), "Front desk");

    // The owner templates never change, whoever asks.
    for (const auto& id : {org_owner, project_owner}) {
        SCOPED_TRACE(id);
        // Each way of changing a template is tried by the organisation's owner, the person with
        // the widest rights, so the refusal comes from the template and not from a missing
        // ability. The null body of the third pair makes a DELETE without a body.
        for (auto [method, body] :
             {std::pair{Method::put, json::value{{"name", "Mine"}, {"permissions", json::array{}}}},
              std::pair{Method::patch, json::value{{"name", "Mine"}}}, std::pair{Method::del, json::value{}}}) {
            auto a = call(method, "/api/permissions/template/" + id, owner, body);
            EXPECT_EQ(a.status, 403);
            EXPECT_EQ(a.body.at("error"), json::value("The owner template cannot be changed"));
        }
    }
    // None of the refused calls emptied the template: it still enables as many permissions as the
    // organisation catalogue has.
    EXPECT_EQ(enabled(*db_, org_owner).size(), access::catalogue(access::Scope::organisation).size());

    // A project manager holding project permissions manages the project's own templates, but the
    // organisation-wide ones are read-only to them.
    auto pm = person("pm", &pm_id);
    // This single project permission is all the manager gets. They join without an organisation
    // template, so nothing at organisation level can explain what they are allowed to do.
    auto pm_template = make_template(org, project, access::Scope::project, "Managers",
                                     {"project.permissions.can_manage_project_permissions"});
    join(pm_id, org, std::nullopt, project, pm_template);
    // It has project scope but no project, so it belongs to the organisation and shows up in the
    // project as a base template.
    auto base = make_template(org, std::nullopt, access::Scope::project, "Site Crew", {"project.mail.can_view_mail"});
    // The request names the project, which is what lets someone with project rights alone create
    // the template.
    auto own = id_of(call(Method::post, "/api/permissions/template/project", pm,
                          {{"name", "Surveyors"},
                           {"organisationId", org},
                           {"projectId", project},
                           {"scope", "project"},
                           {"permissions", permission_list({"project.documents.can_view_documents"})}}),
                     "templateId");
    // The template must be tied to the project. Saved without one, it would apply across the
    // organisation.
    EXPECT_EQ(text("SELECT project_id FROM permission_templates WHERE id = $1", {own}), project);
    EXPECT_EQ(call(Method::patch, "/api/permissions/template/" + own, pm, {{"name", "Land Surveyors"}}).status, 200);
    // The answer is 403 and not 404 because the manager can see this template on the project page
    // and may use it, just not edit it.
    auto base_edit = call(Method::patch, "/api/permissions/template/" + base, pm, {{"name", "Mine"}});
    EXPECT_EQ(base_edit.status, 403);
    EXPECT_EQ(base_edit.body.at("error"), json::value("Organisation-level templates are read-only in a project"));
    // A null projectId asks for a template for the whole organisation, which the manager's project
    // ability does not cover.
    EXPECT_EQ(call(Method::post, "/api/permissions/template/project", pm,
                   {{"name", "Org wide"}, {"organisationId", org}, {"projectId", nullptr}})
                  .status,
              403);  // without the organisation's permissions module
    // The same edit succeeds for the owner, so the manager's refusal above was about the person
    // and not the template. The new name is the one expected on the page below.
    EXPECT_EQ(call(Method::patch, "/api/permissions/template/" + base, owner, {{"name", "Site Team"}}).status, 200);

    // The project page lists the project's own templates and marks the organisation's as base.
    auto page = call(Method::get, "/api/project/" + org + "/" + project + "/permissions", pm);
    ASSERT_EQ(page.status, 200);
    // Four templates are expected: the project owner's, the renamed base one, and the two that
    // belong to the project. "Clerks" must be missing, since it has organisation scope.
    std::map<std::string, bool> base_flags;
    for (const auto& t : page.body.at("templates").as_array())
        base_flags[json::value_to<std::string>(t.at("name"))] = t.at("isBaseTemplate").as_bool();
    EXPECT_EQ(base_flags,
              (std::map<std::string, bool>{
                  {"Project Owner", true}, {"Site Team", true}, {"Managers", false}, {"Land Surveyors", false}}));
    // The rows cover the whole project catalogue, whether or not a template enables the
    // permission, so the page can show the ones that are off.
    EXPECT_EQ(page.body.at("rows").as_array().size(), access::catalogue(access::Scope::project).size());

    // Deleting a template unassigns its holders, who keep their memberships.
    auto clerk = person("clerk", &clerk_id);
    // The clerk holds both templates about to be deleted, one at each level.
    join(clerk_id, org, clerks, project, own);
    EXPECT_EQ(call(Method::del, "/api/permissions/template/" + own, pm).status, 200);
    EXPECT_EQ(call(Method::del, "/api/permissions/template/" + clerks, owner).status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM permission_templates WHERE id IN ($1, $2)", {own, clerks}), 0);
    // The permission rows have to go with their template, or they would stay behind pointing at
    // nothing.
    EXPECT_EQ(count("SELECT COUNT(*) FROM template_permissions WHERE template_id IN ($1, $2)", {own, clerks}), 0);
    // A count of 1 proves two things at once: the membership row is still there, and its template
    // is now NULL. A membership deleted along with the template would give 0.
    EXPECT_EQ(count("SELECT COUNT(*) FROM organisation_members WHERE user_id = $1 AND permission_template_id IS NULL",
                    {clerk_id}),
              1);
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM project_members WHERE user_id = $1 AND permission_template_id IS NULL", {clerk_id}),
        1);
    // A member without a template may still open the organisation's layout; the template decides
    // abilities, not belonging.
    EXPECT_EQ(call(Method::get, "/api/organisation/" + org + "/layout", clerk).status, 200);
}

TEST_P(PermissionsTest, AnAssignmentChangesTheNextRequest) {
    std::string owner_id, member_id;
    auto owner = person("owner", &owner_id);
    auto org = create_org(owner, "Next Co", "host");
    auto project = create_project(owner, org, "Next Tower");
    auto member = person("member", &member_id);
    // There is one pair of templates for each level: one without and one with the ability to
    // manage permissions. Moving the member between them is what opens and closes the two pages.
    auto viewer = make_template(org, std::nullopt, access::Scope::organisation, "Viewer",
                                {"organisation.directory.can_view_directory"});
    auto admin = make_template(org, std::nullopt, access::Scope::organisation, "Admin",
                               {"organisation.permissions.can_manage_organisation_permissions"});
    auto readers = make_template(org, project, access::Scope::project, "Readers", {"project.mail.can_view_mail"});
    auto managers = make_template(org, project, access::Scope::project, "Managers",
                                  {"project.permissions.can_manage_project_permissions"});
    join(member_id, org, viewer, project, readers);
    // Both pages need the ability to manage permissions at their level, so a plain member is
    // refused although they belong to both.
    const auto org_page = "/api/organisation/" + org + "/permissions";
    const auto project_page = "/api/project/" + org + "/" + project + "/permissions";
    EXPECT_EQ(call(Method::get, org_page, member).status, 403);
    EXPECT_EQ(call(Method::get, project_page, member).status, 403);

    // The owner gives the member the admin templates: the very next requests are allowed.
    auto users = call(Method::get, org_page, owner);
    ASSERT_EQ(users.status, 200);
    // The assignment route takes the id of the membership row, not of the person, so the row is
    // looked up by email in the page's own list.
    std::string member_row;
    for (const auto& u : users.body.at("organisationUsers").as_array())
        if (u.at("email") == json::value("member@example.com")) member_row = json::value_to<std::string>(u.at("id"));
    ASSERT_FALSE(member_row.empty());
    // member_row is captured by reference. Once it is set to another row further down, the same
    // lambda acts on that person, so the order of the steps matters.
    auto assign_org = [&](const std::optional<std::string>& template_id) {
        return call(
            Method::put, "/api/permissions/organisation/user-template", owner,
            {{"organisationUserId", member_row}, {"templateId", as_json(template_id)}, {"organisationId", org}});
    };
    EXPECT_EQ(assign_org(readers).status, 400);  // a project template is no organisation template
    EXPECT_EQ(assign_org(admin).status, 200);
    // The member's cookie is the one from the first, refused request. Abilities must therefore be
    // read from the store on each request and not be fixed at login.
    EXPECT_EQ(call(Method::get, org_page, member).status, 200);

    auto project_users = call(Method::get, project_page, owner);
    ASSERT_EQ(project_users.status, 200);
    std::string project_row;
    for (const auto& u : project_users.body.at("projectUsers").as_array())
        if (u.at("email") == json::value("member@example.com")) {
            // This id is a project membership row, a different one from the organisation row found
            // above.
            project_row = json::value_to<std::string>(u.at("id"));
            EXPECT_EQ(u.at("currentTemplateName"), json::value("Readers"));
        }
    // Captures project_row by reference, like assign_org. The body names no project, so the route
    // has to find it through the row.
    auto assign_project = [&](const std::optional<std::string>& template_id) {
        return call(Method::put, "/api/permissions/project/user-template", owner,
                    {{"userId", project_row}, {"templateId", as_json(template_id)}});
    };
    // The mirror of the refusal above: an organisation template cannot be assigned within a
    // project.
    EXPECT_EQ(assign_project(viewer).status, 400);
    EXPECT_EQ(assign_project(managers).status, 200);
    EXPECT_EQ(call(Method::get, project_page, member).status, 200);
    // "None" takes everything away again at once.
    EXPECT_EQ(assign_project(std::nullopt).status, 200);
    // The cookie is again unchanged, so taking a template away works as quickly as giving one.
    EXPECT_EQ(call(Method::get, project_page, member).status, 403);
    EXPECT_EQ(assign_org(std::nullopt).status, 200);
    EXPECT_EQ(call(Method::get, org_page, member).status, 403);

    // The last holder of the owner template keeps it, in the organisation and in the project.
    std::string owner_row, owner_project_row;
    // Both lists were fetched before the assignments, but the owner's rows have not been touched
    // since, so their ids still hold.
    for (const auto& u : users.body.at("organisationUsers").as_array())
        if (u.at("email") == json::value("owner@example.com")) owner_row = json::value_to<std::string>(u.at("id"));
    for (const auto& u : project_users.body.at("projectUsers").as_array())
        if (u.at("email") == json::value("owner@example.com"))
            owner_project_row = json::value_to<std::string>(u.at("id"));
    // From here on, assign_org and assign_project act on the owner, because they refer to these
    // variables.
    member_row = owner_row;
    project_row = owner_project_row;
    // The Admin template can manage permissions, yet the change is refused: the rule counts
    // holders of the owner template, not people with the ability.
    auto last_admin = assign_org(admin);
    EXPECT_EQ(last_admin.status, 400);
    EXPECT_EQ(last_admin.body.at("error"),
              json::value("The organisation's last administrator must keep the owner template"));
    // Removing the template is refused just like swapping it, so a project cannot end up without
    // an owner.
    auto last_owner = assign_project(std::nullopt);
    EXPECT_EQ(last_owner.status, 400);
    EXPECT_EQ(last_owner.body.at("error"), json::value("The project's last owner must keep the owner template"));
    // Both refusals left the owner's access as it was.
    EXPECT_EQ(call(Method::get, org_page, owner).status, 200);
    EXPECT_EQ(call(Method::get, project_page, owner).status, 200);
}

// Routes that find their organisation or project through a template, membership or group check
// access themselves: outsiders get 404, members without the ability 403, and nothing changes.
TEST_P(PermissionsTest, RecordAddressedRoutesRefuseOutsidersAndMembersWithoutTheAbility) {
    std::string owner_id, bare_id, pm_id;
    auto owner = person("owner", &owner_id);
    auto org = create_org(owner, "Guard Co", "host");
    auto project = create_project(owner, org, "Guard Tower");
    auto stranger = person("stranger");
    auto bare = person("bare", &bare_id);
    auto pm = person("pm", &pm_id);
    // An empty template, so that the member is properly assigned one and is still refused for lack
    // of abilities.
    auto nothing = make_template(org, std::nullopt, access::Scope::organisation, "Nothing", {});
    // Two viewing abilities and none for managing: enough for the two reading cases below, too
    // little for the changes.
    auto viewers = make_template(org, project, access::Scope::project, "Viewers",
                                 {"project.directory.can_view_directory", "project.mail.can_view_mail"});
    join(bare_id, org, nothing, project, viewers);
    // This person has no project template. They are the target of the assignment case, so an
    // assignment that slipped through would show in the last of the counts below.
    join(pm_id, org, nothing, project, std::nullopt);
    ASSERT_EQ(call(Method::post, "/api/directory/distribution-groups", owner,
                   {{"name", "Site"}, {"projectId", project}, {"organisationId", org}})
                  .status,
              200);
    // The group id is read from the store and the request path is built from it. The routes get
    // just this id and must work out the project themselves.
    const auto group = *text("SELECT id FROM distribution_groups WHERE project_id = $1", {project});
    const auto pm_row = *text("SELECT id FROM project_members WHERE user_id = $1", {pm_id});
    // The sum is taken before the refused requests and compared at the end. The last term counts
    // assigned project members, so it would rise if the refused assignment took effect.
    const auto before = count("SELECT COUNT(*) FROM permission_templates") +
                        count("SELECT COUNT(*) FROM template_permissions") +
                        count("SELECT COUNT(*) FROM distribution_groups") +
                        count("SELECT COUNT(*) FROM project_members WHERE permission_template_id IS NOT NULL");

    struct Case {
        Method method;
        std::string target;
        json::value body;
        // An outsider is expected to get 404 in each case, so only the member's status varies and
        // needs a field.
        int bare_status;  // the member without the ability
    };
    const json::value rename{{"name", "Renamed"}};
    // The member ids "x" match nobody. The member still gets 403 for them, which shows that access
    // is decided before the ids are looked at.
    const std::vector<Case> cases = {
        {Method::put, "/api/permissions/template/" + viewers, {{"name", "X"}, {"permissions", json::array{}}}, 403},
        {Method::patch, "/api/permissions/template/" + viewers, rename, 403},
        {Method::del, "/api/permissions/template/" + viewers, {}, 403},
        {Method::patch, "/api/permissions/template/" + nothing, rename, 403},
        {Method::post,
         "/api/permissions/template/project",
         {{"name", "X"}, {"organisationId", org}, {"projectId", project}},
         403},
        {Method::post, "/api/permissions/template/project", {{"name", "X"}, {"organisationId", org}}, 403},
        {Method::put, "/api/permissions/project/user-template", {{"userId", pm_row}, {"templateId", viewers}}, 403},
        {Method::put, "/api/directory/distribution-groups/" + group, rename, 403},
        {Method::del, "/api/directory/distribution-groups/" + group, {}, 403},
        {Method::post,
         "/api/directory/distribution-groups/" + group + "/members",
         {{"organisationUserIds", json::array{"x"}}},
         403},
        {Method::del,
         "/api/directory/distribution-groups/" + group + "/members",
         {{"memberIds", json::array{"x"}}},
         403},
        // Reading: the member sees the template's settings and the group's members.
        {Method::get, "/api/permissions/template/" + viewers + "/permissions", {}, 200},
        {Method::get, "/api/directory/distribution-groups/" + group + "/members", {}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(http::method_name(c.method)) + " " + c.target);
        auto outsider = call(c.method, c.target, stranger, c.body);
        // The answer is 404 even for records that exist, so an outsider cannot learn from the
        // status which ids are in use.
        EXPECT_EQ(outsider.status, 404) << json::serialize(outsider.body);
        EXPECT_EQ(outsider.body.at("success"), json::value(false));
        // The same request from someone inside the project: existence is no secret to them, so a
        // missing ability is stated as 403.
        auto member = call(c.method, c.target, bare, c.body);
        EXPECT_EQ(member.status, c.bare_status) << json::serialize(member.body);
    }
    // The project template's settings list the whole project catalogue.
    auto settings = call(Method::get, "/api/permissions/template/" + viewers + "/permissions", bare);
    ASSERT_EQ(settings.status, 200);
    const auto& list = settings.body.at("templatePermissions").as_array();
    EXPECT_EQ(list.size(), access::catalogue(access::Scope::project).size());
    // The list holds permissions that are off as well, with the value false. The two that are on
    // are the two given to the Viewers template.
    int on = 0;
    for (const auto& p : list) on += p.at("value").as_bool() ? 1 : 0;
    EXPECT_EQ(on, 2);
    EXPECT_EQ(before, count("SELECT COUNT(*) FROM permission_templates") +
                          count("SELECT COUNT(*) FROM template_permissions") +
                          count("SELECT COUNT(*) FROM distribution_groups") +
                          count("SELECT COUNT(*) FROM project_members WHERE permission_template_id IS NOT NULL"));
}

TEST_P(PermissionsTest, DistributionGroupsHoldProjectMembersOnly) {
    std::string owner_id, guest_id, outsider_id;
    auto owner = person("owner", &owner_id);
    auto guest = person("guest", &guest_id);
    // Only the id is needed, since this person makes no requests.
    person("outsider", &outsider_id);
    auto org = create_org(owner, "Groups Co", "host");
    auto guest_org = create_org(guest, "Guest Trades", "guest");
    auto project = create_project(owner, org, "Groups Tower");
    // The guest enters the project through their own organisation, so their membership row belongs
    // to Guest Trades and not to the project's owner.
    join(guest_id, guest_org, std::nullopt, project, std::nullopt);
    join(outsider_id, org, std::nullopt);  // in the organisation, not in the project
    // Groups refer to people by organisation membership row, so the same person has a different id
    // in each organisation. The row must exist, as the result is dereferenced.
    auto membership = [&](const std::string& user, const std::string& o) {
        return *text("SELECT id FROM organisation_members WHERE user_id = $1 AND organisation_id = $2", {user, o});
    };
    const auto owner_ou = membership(owner_id, org), guest_ou = membership(guest_id, guest_org),
               outsider_ou = membership(outsider_id, org);

    // The name is padded with blanks to show that it is trimmed before it is saved.
    auto created = call(Method::post, "/api/directory/distribution-groups", owner,
                        {{"name", "  Structural  "}, {"projectId", project}, {"organisationId", org}});
    ASSERT_EQ(created.status, 200) << json::serialize(created.body);
    EXPECT_EQ(created.body.at("group").at("name"), json::value("Structural"));
    EXPECT_EQ(created.body.at("group").at("memberCount"), json::value(0));
    const auto group = json::value_to<std::string>(created.body.at("group").at("id"));
    const auto members_path = "/api/directory/distribution-groups/" + group + "/members";
    // The check comes after trimming: a name made of blanks is the same as no name.
    EXPECT_EQ(call(Method::post, "/api/directory/distribution-groups", owner,
                   {{"name", " "}, {"projectId", project}, {"organisationId", org}})
                  .body.at("error"),
              json::value("Group name is required"));

    // Someone outside the project spoils the whole request.
    auto refused =
        call(Method::post, members_path, owner, {{"organisationUserIds", json::array{owner_ou, outsider_ou}}});
    EXPECT_EQ(refused.status, 400);
    // The first id in the request was acceptable, so a count of 0 shows that nothing is saved
    // until the whole list has been checked.
    EXPECT_EQ(count("SELECT COUNT(*) FROM distribution_group_members"), 0);

    auto added = call(Method::post, members_path, owner, {{"organisationUserIds", json::array{owner_ou, guest_ou}}});
    ASSERT_EQ(added.status, 200);
    // The guest is accepted although they belong to another organisation: what counts is being in
    // the project.
    EXPECT_EQ(added.body.at("addedMembers").as_array().size(), 2u);
    // Adding someone who is already in the group is no error. The answer lists only people newly
    // added, so it is empty here.
    auto again = call(Method::post, members_path, owner, {{"organisationUserIds", json::array{guest_ou}}});
    EXPECT_TRUE(again.body.at("addedMembers").as_array().empty());

    auto listed = call(Method::get, "/api/project/" + org + "/" + project + "/directory/distribution-groups", owner);
    ASSERT_EQ(listed.status, 200);
    // The project has a single group, so the first one is it. The reference points into the
    // answer, which must outlive it.
    const auto& g = listed.body.at("groups").at(0);
    EXPECT_EQ(g.at("memberCount"), json::value(2));
    std::vector<std::string> orgs;
    // The comparison depends on order: the organisation that owns the project is expected before
    // the guest's.
    for (const auto& o : listed.body.at("usersByOrg").as_array())
        orgs.push_back(json::value_to<std::string>(o.at("name")));
    EXPECT_EQ(orgs, (std::vector<std::string>{"Groups Co", "Guest Trades"}));

    // Removing one member lowers the count by exactly one; a second removal finds nothing.
    std::string guest_member;
    // Two ids are in play: people are added by organisation membership id but removed by the id of
    // their entry in the group, so that entry has to be found first.
    for (const auto& m : g.at("members").as_array())
        if (m.at("organisationUserId") == json::value(guest_ou)) guest_member = json::value_to<std::string>(m.at("id"));
    EXPECT_EQ(call(Method::del, members_path, owner, {{"memberIds", json::array{guest_member}}}).status, 200);
    // The repeated removal gives 404, so a caller can tell that nothing was taken out this time.
    EXPECT_EQ(call(Method::del, members_path, owner, {{"memberIds", json::array{guest_member}}}).status, 404);
    EXPECT_EQ(call(Method::get, members_path, owner).body.at("members").as_array().size(), 1u);

    // Leaving the project takes the person out of its groups; coming back does not bring them back.
    ASSERT_EQ(call(Method::post, members_path, owner, {{"organisationUserIds", json::array{guest_ou}}})
                  .body.at("addedMembers")
                  .as_array()
                  .size(),
              1u);
    {
        // The clock is moved by hand, one second between leaving, returning and being added again,
        // so that the three events have different times without the test having to wait.
        clock::Manual later;
        access::remove_project_member(*db_->acquire(), project, guest_id);
        // The one left is the owner; the guest is gone from the list without anyone having edited
        // the group.
        EXPECT_EQ(call(Method::get, members_path, owner).body.at("members").as_array().size(), 1u);
        later.advance(std::chrono::seconds(1));
        // The guest returns with the same person, project and organisation as before, so an old
        // group entry matched by those alone would come back to life.
        access::add_project_member(*db_->acquire(), project, guest_id, guest_org, std::nullopt, std::nullopt);
        EXPECT_EQ(call(Method::get, members_path, owner).body.at("members").as_array().size(), 1u);
        later.advance(std::chrono::seconds(1));
        auto back = call(Method::post, members_path, owner, {{"organisationUserIds", json::array{guest_ou}}});
        // Here the guest counts as newly added, unlike the repeated add above: the earlier entry
        // must not make this one look like a duplicate.
        EXPECT_EQ(back.body.at("addedMembers").as_array().size(), 1u);
        EXPECT_EQ(call(Method::get, members_path, owner).body.at("members").as_array().size(), 2u);
    }

    auto renamed = call(Method::put, "/api/directory/distribution-groups/" + group, owner,
                        {{"name", "Civil"}, {"description", ""}});
    EXPECT_EQ(renamed.body.at("group").at("name"), json::value("Civil"));
    // An empty description is turned into null, so there is one way of saying that a group has
    // none.
    EXPECT_EQ(renamed.body.at("group").at("description"), json::value(nullptr));
    // The group still has two members at this point, so the count that follows shows that their
    // entries go with it.
    EXPECT_EQ(call(Method::del, "/api/directory/distribution-groups/" + group, owner).status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM distribution_group_members"), 0);
}

TEST_P(PermissionsTest, ApplicationsAreApprovedOrRejectedOnceEach) {
    std::string owner_id, asker_id, added_id, boss_id;
    auto owner = person("owner", &owner_id);
    auto asker = person("asker", &asker_id);
    auto added = person("added", &added_id);
    auto boss = person("boss", &boss_id);
    auto org = create_org(owner, "Review Co", "host");
    auto project = create_project(owner, org, "Review Tower");
    auto trades = create_org(boss, "Trades Co", "guest");
    // The template has exactly one permission, the figure expected for it in the list of templates
    // below.
    auto member_template = make_template(org, std::nullopt, access::Scope::organisation, "Member",
                                         {"organisation.directory.can_view_directory"});
    // It belongs to Trades Co and serves as the template that Review Co must not be able to hand
    // out.
    auto foreign_template = make_template(trades, std::nullopt, access::Scope::organisation, "Crew", {});

    // A person asks to join; a project administrator brings someone of Trades Co into the project,
    // whose membership there waits for Trades Co's review.
    ASSERT_EQ(call(Method::post, "/api/organisations/join", asker, {{"organisationId", org}}).status, 200);
    {
        // Written to the store directly: a pending membership in Trades Co, a project membership
        // naming who brought the person in, and the matching application. All three are needed, as
        // the review changes the membership through the application.
        auto lease = db_->acquire();
        access::add_org_member(*lease, trades, added_id, "pending", std::nullopt);
        access::add_project_member(*lease, project, added_id, trades, std::nullopt, owner_id);
        // The initiator and the project are filled in, and this is what marks the application as
        // raised by someone other than the applicant.
        lease->execute(
            "INSERT INTO join_applications (id, organisation_id, user_id, status, initiated_by_user_id, project_id,"
            " created_at) VALUES ($1, $2, $3, 'pending', $4, $5, $6)",
            {ids::random_id(), trades, added_id, owner_id, project, now_text()});
    }
    // The count is read from the layout, so the cookie must belong to someone who may open that
    // organisation.
    auto pending_badge = [&](const std::string& cookie, const std::string& o) {
        return call(Method::get, "/api/organisation/" + o + "/layout", cookie).body.at("pendingApplicationsCount");
    };
    // There are two applications in the store, one for each organisation, and each badge counts
    // its own.
    EXPECT_EQ(pending_badge(owner, org), json::value(1));
    EXPECT_EQ(pending_badge(boss, trades), json::value(1));

    auto listed = call(Method::get, "/api/organisation/" + trades + "/user-applications", boss);
    ASSERT_EQ(listed.status, 200);
    ASSERT_EQ(listed.body.at("applications").as_array().size(), 1u);
    const auto& raised = listed.body.at("applications").at(0);
    // The project belongs to Review Co, yet its name is shown to Trades Co, whose reviewer needs
    // to know what the person was brought in for.
    EXPECT_EQ(raised.at("projectName"), json::value("Review Tower"));
    EXPECT_EQ(raised.at("initiatorFirstName"), json::value("owner"));
    EXPECT_EQ(raised.at("userEmail"), json::value("added@example.com"));
    const auto raised_id = json::value_to<std::string>(raised.at("id"));

    auto own = call(Method::get, "/api/organisation/" + org + "/user-applications", owner);
    ASSERT_EQ(own.status, 200);
    EXPECT_EQ(own.body.at("organisation").at("name"), json::value("Review Co"));
    // Collected into a map so that the order of the templates does not matter. "Crew" must be
    // missing, because it belongs to the other organisation.
    std::map<std::string, std::int64_t> counts;
    for (const auto& t : own.body.at("permissionTemplates").as_array())
        counts[json::value_to<std::string>(t.at("name"))] = t.at("permissionCount").as_int64();
    EXPECT_EQ(
        counts,
        (std::map<std::string, std::int64_t>{
            {"Organisation Owner", static_cast<std::int64_t>(access::catalogue(access::Scope::organisation).size())},
            {"Member", 1}}));
    // The asker's application is the only one for this organisation, so the first entry is theirs.
    const auto asked_id = json::value_to<std::string>(own.body.at("applications").at(0).at("id"));

    // Approval: a template of another organisation is refused and changes nothing.
    const auto approve_path = "/api/organisations/" + org + "/user-applications/approve";
    EXPECT_EQ(call(Method::post, approve_path, owner,
                   {{"applicationId", asked_id}, {"permissionTemplateId", foreign_template}})
                  .status,
              400);
    // There is no membership yet: asking to join does not create one, and the refused approval has
    // not either.
    EXPECT_FALSE(access::find_org_membership(*db_->acquire(), asker_id, org));
    // An application of another organisation is not found through this one.
    EXPECT_EQ(call(Method::post, approve_path, owner, {{"applicationId", raised_id}}).status, 404);
    // The same application can still be approved, so the refused attempts above did not use it up.
    auto approved =
        call(Method::post, approve_path, owner,
             {{"applicationId", asked_id}, {"permissionTemplateId", member_template}, {"adminResponse", "Welcome"}});
    EXPECT_EQ(approved.status, 200);
    auto membership = access::find_org_membership(*db_->acquire(), asker_id, org);
    ASSERT_TRUE(membership);
    // Approval makes a full member and assigns the chosen template in the same step.
    EXPECT_EQ(membership->status, "member");
    EXPECT_EQ(membership->template_id, member_template);
    // One count checks the whole record of the review: status, reviewer, time and the reply to the
    // applicant.
    EXPECT_EQ(count("SELECT COUNT(*) FROM join_applications WHERE id = $1 AND status = 'approved'"
                    " AND reviewed_by_user_id = $2 AND reviewed_at IS NOT NULL AND admin_response = 'Welcome'",
                    {asked_id, owner_id}),
              1);
    // The asker's existing session sees the new ability. The layout groups abilities by module and
    // drops the prefix: "organisation.directory.can_view_directory" is listed as
    // "can_view_directory" under "directory".
    EXPECT_EQ(
        call(Method::get, "/api/organisation/" + org + "/layout", asker).body.at("orgPermissions").at("directory"),
        json::parse(R"(["can_view_directory"])"));

    // Rejecting the project administrator's request leaves the person unaffiliated in the project.
    const auto reject_path = "/api/organisations/" + trades + "/user-applications/reject";
    EXPECT_EQ(call(Method::post, reject_path, boss, {{"applicationId", raised_id}}).status, 200);
    // The pending membership is changed to "unaffiliated" and not deleted, because the person's
    // place in the project is tied to that organisation.
    EXPECT_EQ(access::find_org_membership(*db_->acquire(), added_id, trades)->status, "unaffiliated");
    // The path names the person's own organisation, not the one that owns the project. The
    // rejection did not shut them out of the project.
    EXPECT_EQ(call(Method::get, "/api/project/" + trades + "/" + project + "/layout", added).status, 200);

    // Each application is reviewed once.
    for (const auto& [path, cookie, id] :
         {std::tuple{approve_path, owner, asked_id}, std::tuple{reject_path, boss, raised_id},
          std::tuple{"/api/organisations/" + trades + "/user-applications/approve", boss, raised_id}}) {
        // The three tries are a second approval, a second rejection, and an approval after a
        // rejection. The status is examined before anything else is changed, so a decision cannot
        // be turned round later.
        auto a = call(Method::post, path, cookie, {{"applicationId", id}});
        EXPECT_EQ(a.status, 409);
        EXPECT_EQ(a.body.at("error"), json::value("Only pending applications can be reviewed"));
    }
    // The late approval has not made the person a member of Trades Co.
    EXPECT_EQ(access::find_org_membership(*db_->acquire(), added_id, trades)->status, "unaffiliated");
    EXPECT_EQ(pending_badge(owner, org), json::value(0));
    EXPECT_EQ(pending_badge(boss, trades), json::value(0));
}

TEST_P(PermissionsTest, DefaultTemplatesAreMadeOnce) {
    auto owner = person("owner");
    auto host = create_org(owner, "Default Host", "host");
    auto guest = create_org(owner, "Default Guest", "guest");
    // The second round repeats the same requests and expects the same counts, so asking again must
    // succeed without adding a second set.
    for (int round = 0; round < 2; ++round) {
        for (const auto& org : {host, guest})
            EXPECT_EQ(call(Method::post, "/api/tool-defaults", owner, {{"organisationId", org}}).status, 200);
        // Owner templates are left out of the count, since they come with the organisation and not
        // from this request.
        EXPECT_EQ(count("SELECT COUNT(*) FROM permission_templates WHERE organisation_id = $1 AND is_owner = 0"
                        " AND scope = 'organisation'",
                        {host}),
                  2);
        // Project defaults are stored without a project, so one set serves the organisation's
        // projects.
        EXPECT_EQ(count("SELECT COUNT(*) FROM permission_templates WHERE organisation_id = $1 AND is_owner = 0"
                        " AND scope = 'project' AND project_id IS NULL",
                        {host}),
                  5);
        // There is no filter on is_owner here, so this also shows that a guest organisation has no
        // project owner template.
        EXPECT_EQ(count("SELECT COUNT(*) FROM permission_templates WHERE organisation_id = $1 AND scope = 'project'",
                        {guest}),
                  0);
    }
    auto viewer = *text("SELECT id FROM permission_templates WHERE organisation_id = $1 AND name = 'Viewer'", {host});
    // The project id is invented. A template of the whole organisation resolves the same way for
    // whichever project is asked about, so the id need not exist.
    auto map = access::resolve_template(*db_->acquire(), viewer, {access::Scope::project, host, "any-project"});
    // The comparison is exact: viewing is the single documents ability. Indexing the map gives an
    // empty list for a missing module, which fails the check instead of throwing.
    EXPECT_EQ(map["documents"], std::vector<std::string>{"can_view_documents"});
    EXPECT_FALSE(access::allows(map, "directory", "can_add_people"));
}

// Runs each test above once per engine and uses the engine's name as the suffix, so a failure
// shows which database it came from. GoogleTest allows only letters, digits and underscores in
// such a suffix.
INSTANTIATE_TEST_SUITE_P(Engines, PermissionsTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         [](const auto& p) { return std::string(db::engine_name(p.param)); });
