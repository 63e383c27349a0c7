// Organisations, projects and permissions through the real route table, in process.
#include "service_fixture.hpp"

#include "access/check.hpp"
#include "access/membership.hpp"
#include "access/permissions.hpp"
#include "app/modules.hpp"
#include "auth/session.hpp"
#include "core/ids.hpp"
#include "db/migrations.hpp"
#include "http/dispatch.hpp"
#include "projects/admin.hpp"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace brenso;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

using test_support::Answer;

// Every test goes through these helpers and ServiceTest's request calls, so sign-in, routing and
// access checks run as they do for a real caller. Several tests count whole tables and expect 0 or
// 1 rows, so each one depends on starting with an empty database.
class OrgTest : public test_support::ServiceTest {
protected:
    // Returns the new id from data.id in the answer. A status other than 200 is recorded without
    // stopping the test, but at() throws if the id is missing, so a failed creation cannot pass an
    // empty id to later steps. An omitted business number is still sent, as an empty string.
    std::string create_org(const std::string& cookie, const std::string& name, const std::string& type,
                           const std::string& bn = "") {
        auto a = post("/api/organisations", cookie, {{"name", name}, {"accountType", type}, {"businessNumber", bn}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return json::value_to<std::string>(a.body.at("data").at("id"));
    }
    // Here the id is at the top level of the answer, under projectId, not inside data as for
    // organisations. The organisation has to be a host one and the caller has to be allowed to
    // create projects in it, otherwise at() throws.
    std::string create_project(const std::string& cookie, const std::string& org, const std::string& name) {
        auto a = post("/api/add-project", cookie, {{"name", name}, {"organisationId", org}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return json::value_to<std::string>(a.body.at("projectId"));
    }
};

// Turns a route pattern into a concrete path by copying plain characters and replacing each
// {name}. With projectId set to P, "/x/{projectId}/y" becomes "/x/P/y". Every opening brace needs
// a closing one: without it, end + 1 would wrap to 0 and the scan would start again.
std::string fill(const std::string& path, const std::map<std::string, std::string>& values) {
    std::string out;
    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '{') {
            auto end = path.find('}', i);
            auto name = path.substr(i + 1, end - i - 1);
            // A placeholder may end in three dots; they are cut off before the lookup, so {key...}
            // and {key} find the same value.
            if (name.ends_with("...")) name.resize(name.size() - 3);
            auto it = values.find(name);
            // A name the caller gave no value for gets a random id, so the path still matches its
            // route while naming a record that does not exist.
            out += it != values.end() ? it->second : ids::random_id();
            i = end + 1;
        } else {
            out += path[i++];
        }
    }
    return out;
}

}  // namespace

// Checks template resolution twice: directly against the access functions with a table of template
// and place pairs, then through the routes, where a membership row points at a template of the
// wrong scope.
TEST_P(OrgTest, PermissionMapsResolveFromTemplates) {
    std::string owner_id;
    auto owner = person("owner", &owner_id);
    auto org = create_org(owner, "Resolve Co", "host");
    auto project = create_project(owner, org, "Tower");
    auto lease = db_->acquire();
    // Inserts the template row first and then its permissions, which refer to it by id. A null
    // project makes the template valid for the whole organisation. The scope text goes into the
    // row as it is and is also parsed for the permission check; parse_scope's result is
    // dereferenced unchecked, so only known scope names may be passed.
    auto make_template = [&](const std::string& scope, std::optional<std::string> project_id,
                             const std::vector<std::string>& permissions) {
        auto id = ids::random_id();
        lease->execute(
            "INSERT INTO permission_templates (id, organisation_id, project_id, scope, name, created_at, updated_at)"
            " VALUES ($1, $2, $3, $4, 'T', $5, $5)",
            {id, org, project_id, scope, now_text()});
        access::set_template_permissions(*lease, id, *access::parse_scope(scope), permissions);
        return id;
    };
    auto one_module = make_template("project", project,
                                    {"project.contracts.can_view_contracts", "project.contracts.can_create_contracts"});
    auto empty = make_template("project", project, {});
    auto org_wide = make_template("project", std::nullopt, {"project.mail.can_send_mail"});
    // make_template never sets is_owner, so the row found here is the owner template that came
    // with creating the organisation.
    auto org_owner = lease->query_one(
        "SELECT id FROM permission_templates WHERE organisation_id = $1 AND scope = 'organisation' AND is_owner = 1",
        {org});

    auto other_org = create_org(owner, "Other Co", "host");
    // This second project belongs to org, not to other_org. The case using it therefore differs
    // from the matching one in the project alone, and the case using other_org differs in the
    // organisation alone.
    auto other_project = create_project(owner, org, "Other Tower");
    // A holding says where a template is being used. The same template id is resolved against
    // different holdings below, and the result depends on both together.
    const access::Holding in_project{access::Scope::project, org, project};
    const access::Holding in_org{access::Scope::organisation, org, {}};

    struct Case {
        const char* label;
        std::optional<std::string> template_id;
        access::Holding where;
        std::map<std::string, std::vector<std::string>> expect;  // checked entries; empty map means {}
        // The exact number of modules in the result. The expect entries are only spot checks, so
        // this count is what catches extra modules, as for the organisation owner, where 2 of 8
        // are listed.
        std::size_t modules;
    };
    // Full permission names are split on the way: "project.mail.can_send_mail" must come back as
    // module "mail" with ability "can_send_mail". The order of abilities matters to the
    // comparison: the contracts pair was stored view first and is expected create first.
    const Case cases[] = {
        {"no template", std::nullopt, in_project, {}, 0},
        {"one module", one_module, in_project, {{"contracts", {"can_create_contracts", "can_view_contracts"}}}, 1},
        {"empty template", empty, in_project, {}, 0},
        {"organisation-wide project template", org_wide, in_project, {{"mail", {"can_send_mail"}}}, 1},
        {"organisation owner",
         org_owner->text(0),
         in_org,
         {{"user_applications", {"can_review_applications"}}, {"settings", {"can_manage_organisation_settings"}}},
         8},
        // A template held where it does not belong grants nothing.
        {"organisation template inside a project", org_owner->text(0), in_project, {}, 0},
        {"project template as an organisation membership", one_module, in_org, {}, 0},
        {"another project's template", one_module, {access::Scope::project, org, other_project}, {}, 0},
        {"another organisation's template", org_wide, {access::Scope::project, other_org, project}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto map = access::resolve_template(*lease, c.template_id, c.where);
        // The size has to be compared before the loop below, because looking up a missing module
        // with [] can insert an empty entry and change the count.
        EXPECT_EQ(map.size(), c.modules);
        for (const auto& [module, names] : c.expect) EXPECT_EQ(map[module], names);
    }
    // The project creator holds the host's project owner template: every project module.
    auto found = access::find_project_access(*lease, owner_id, org, project);
    // Stops the test when no access is found, since the next line dereferences the result.
    ASSERT_TRUE(found);
    auto map = access::project_permissions(*lease, *found);
    EXPECT_EQ(map.size(), 13u);
    EXPECT_TRUE(access::allows(map, "contracts", "can_approve_progress_claims"));
    // An empty ability asks for the module alone. The three checks from here fix the edge cases: a
    // module that is present passes without an ability, a missing one fails, and asking for
    // neither module nor ability passes even with an empty map.
    EXPECT_TRUE(access::allows(map, "procurement", {}));
    EXPECT_FALSE(access::allows({}, "procurement", {}));
    EXPECT_TRUE(access::allows({}, {}, {}));

    // Through the routes: a project member holding the organisation's owner template reaches no module.
    std::string pm_id;
    auto pm = person("pm", &pm_id);
    // Written straight into the table because the aim is a row that pairs a project membership
    // with an organisation template. Resolution at read time has to ignore that template.
    lease->execute(
        "INSERT INTO project_members (id, project_id, user_id, organisation_id, permission_template_id, created_at,"
        " updated_at) VALUES ($1, $2, $3, $4, $5, $6, $6)",
        {ids::random_id(), project, pm_id, org, org_owner->text(0), now_text()});
    // The membership itself still counts, so the layout answers 200. What the mismatched template
    // loses is its permissions, which is why the map is empty and the settings change below is
    // refused with 403, not 404.
    auto layout = get("/api/project/" + org + "/" + project + "/layout", pm);
    ASSERT_EQ(layout.status, 200);
    EXPECT_TRUE(layout.body.at("projectPermissions").as_object().empty());
    EXPECT_EQ(
        call(http::Method::patch, "/api/" + org + "/" + project + "/settings", pm, R"({"projectCode":"X"})").status,
        403);
    // Permissions of the wrong scope or unknown ids are refused.
    EXPECT_THROW(access::set_template_permissions(*lease, empty, access::Scope::project, {"organisation.settings.x"}),
                 std::invalid_argument);
}

// A request to the route naming the organisation and project where its access declaration
// says they come from.
struct Aimed {
    // Path with placeholders filled, plus a query string when the route reads an id from there.
    std::string target;
    std::string body = "{}";
};
// Builds a request that gets as far as the access check, so a refusal comes from that check and
// not from a missing id. Ids in the path are handled by fill; the loop adds those read from the
// query or the body. values must contain both organisationId and projectId, because at() throws
// for a missing name.
Aimed aim(const http::Route& route, const std::map<std::string, std::string>& values) {
    Aimed a{fill(route.path, values)};
    json::object body;
    // Each source is paired with the name of its value. The key sent is the route's own
    // source->key, which may differ from that name.
    for (const auto& [source, name] : {std::pair{&route.access.organisation_from, "organisationId"},
                                       std::pair{&route.access.project_from, "projectId"}}) {
        const auto& value = values.at(name);
        // The first query value is joined with "?" and the next with "&". If both ids come from
        // the query under keys a and b, "/x" becomes "/x?a=O&b=P".
        if (source->from == http::IdSource::From::query)
            a.target += (a.target.find('?') == std::string::npos ? "?" : "&") + source->key + "=" + value;
        else if (source->from == http::IdSource::From::body)
            body[source->key] = value;
    }
    // With no ids in the body this gives "{}", so the request still carries valid JSON.
    a.body = json::serialize(body);
    return a;
}

// Walks the live route table, so a newly added route is covered without changing this test. Each
// guarded route is tried with no session, with an invalid one, as a signed-in outsider and, where
// it names a module, as a member without permissions. A route that lets one of them in fails here
// under its own name.
TEST_P(OrgTest, EveryGuardedRouteRefusesStrangers) {
    std::string owner_id;
    auto owner = person("owner", &owner_id);
    auto org = create_org(owner, "Guarded Co", "host");
    auto project = create_project(owner, org, "Guarded Tower");
    auto stranger = person("stranger");
    const std::map<std::string, std::string> values{{"organisationId", org}, {"projectId", project}};

    // A member of both whose templates grant nothing.
    std::string bare_id;
    auto bare = person("bare", &bare_id);
    {
        auto lease = db_->acquire();
        auto now = now_text();
        auto org_template = ids::random_id(), project_template = ids::random_id();
        // One statement adds two rows that share the organisation ($2) and the time ($3). No
        // permissions are set for either template, so both memberships below are genuine but grant
        // nothing.
        lease->execute(
            "INSERT INTO permission_templates (id, organisation_id, project_id, scope, name, created_at, updated_at)"
            " VALUES ($1, $2, NULL, 'organisation', 'Nothing', $3, $3), ($4, $2, $5, 'project', 'Nothing', $3, $3)",
            {org_template, org, now, project_template, project});
        lease->execute(
            "INSERT INTO organisation_members (id, organisation_id, user_id, status, permission_template_id,"
            " created_at, updated_at) VALUES ($1, $2, $3, 'member', $4, $5, $5)",
            {ids::random_id(), org, bare_id, org_template, now});
        lease->execute(
            "INSERT INTO project_members (id, project_id, user_id, organisation_id, permission_template_id,"
            " created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $6)",
            {ids::random_id(), project, bare_id, org, project_template, now});
    }

    // Counts how many routes were really exercised, for the lower bounds after the loop.
    int guarded = 0, with_module = 0;
    for (const auto& route : router_.routes()) {
        // Public routes answer without a session, so the 401 checks below do not apply to them.
        if (route.access.level == http::AccessLevel::public_) continue;
        ++guarded;
        const auto req = aim(route, values);
        // Adds method and target to every failure message in this round; without it a failed check
        // would not tell which route it came from.
        SCOPED_TRACE(std::string(http::method_name(route.method)) + " " + req.target);
        auto anonymous = call(route.method, req.target, {}, req.body);
        EXPECT_EQ(anonymous.status, 401);
        EXPECT_EQ(anonymous.body.at("error"), json::value("Not signed in"));
        // A cookie with the right name but a token no sign-in issued. It has to be treated like no
        // session at all.
        auto expired = call(route.method, req.target, std::string(auth::kSessionCookie) + "=forged-token", req.body);
        EXPECT_EQ(expired.status, 401);

        const bool org_route = route.access.level == http::AccessLevel::org_member;
        // Routes that need only a session stop here, since any signed-in person may use them and a
        // stranger would not be refused.
        if (org_route || route.access.level == http::AccessLevel::project_member) {
            // Either refusal is accepted, because some routes hide the existence of the
            // organisation or project behind 404 while others answer 403.
            auto a = call(route.method, req.target, stranger, req.body);
            EXPECT_TRUE(a.status == 403 || a.status == 404) << a.status;
            // contains() has to come first, as at() throws when the key is absent.
            EXPECT_FALSE(a.body.as_object().contains("success") && a.body.at("success") == json::value(true));

            // The module and ability a route names exist in the catalogue of its scope.
            if (!route.access.module.empty()) {
                ++with_module;
                // A route may name a module without an ability. The ability then counts as known
                // from the start and only the module is looked up.
                bool module_known = false, ability_known = route.access.ability.empty();
                // Catches a misspelt module or ability in a route declaration. No template could
                // grant such a name, so the route would refuse everybody, and the refusal checks
                // alone would still pass.
                for (const auto& p :
                     access::catalogue(org_route ? access::Scope::organisation : access::Scope::project)) {
                    if (p.module != route.access.module) continue;
                    module_known = true;
                    ability_known = ability_known || p.name == route.access.ability;
                }
                EXPECT_TRUE(module_known) << route.access.module;
                EXPECT_TRUE(ability_known) << route.access.ability;

                // This person passes the membership check, so only the missing module can be the
                // reason. That is why exactly 403 is required here, while the stranger may also
                // get 404.
                auto refused = call(route.method, req.target, bare, req.body);
                EXPECT_EQ(refused.status, 403) << json::serialize(refused.body);
            }
        }
    }
    // Without these lower bounds the test would pass on an empty route table, or on routes that no
    // longer declare their access.
    EXPECT_GT(guarded, 20);
    EXPECT_GT(with_module, 4);

    // Nothing slipped through on the way.
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files"), 0);
}

// Covers field checks, clean-up of the business number, duplicate detection by name and number
// together, and how the person's own organisations show up in search.
TEST_P(OrgTest, CreatingAnOrganisation) {
    auto alice = person("alice");
    struct Case {
        json::object body;
        int status;
        std::string error;
    };
    // " A " is three characters long but is refused as too short, so surrounding spaces do not
    // count. The 51-character values lie just past the limits. The last case leaves out
    // accountType and still gets the business number error, so a missing type is not what stops
    // it.
    const Case cases[] = {
        {{{"name", " A "}, {"accountType", "host"}}, 400, "Organisation name must be at least 2 characters."},
        {{{"name", std::string(51, 'x')}, {"accountType", "host"}},
         400,
         "Organisation name must be less than 50 characters."},
        {{{"name", "Fine Name"}, {"accountType", "owner"}}, 400, "Account type must be host or guest."},
        {{{"name", "Fine Name"}, {"businessNumber", std::string(51, '1')}},
         400,
         "Business number must be less than 50 characters."},
    };
    for (const auto& c : cases) {
        auto a = post("/api/organisations", alice, c.body);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body.at("error"), json::value(c.error));
    }
    // A refused request must not leave a row behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM organisations"), 0);

    auto id = create_org(alice, "Acme Builders", "host", "12 345-678.9");
    // Spaces, hyphen and dot are removed before storing, so "12 345-678.9" becomes "123456789".
    // The duplicate check below relies on this, because it sends the number without separators.
    EXPECT_EQ(db_->acquire()->query_one("SELECT business_number FROM organisations WHERE id = $1", {id})->text(0),
              "123456789");
    // The same name in other letters with the same number is the same organisation.
    auto again = post("/api/organisations", alice,
                      {{"name", "ACME builders"}, {"accountType", "host"}, {"businessNumber", "123456789"}});
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(count("SELECT COUNT(*) FROM organisations"), 1);
    // The same name without a business number is accepted as a different organisation, which
    // brings the total to two.
    EXPECT_EQ(post("/api/organisations", alice, {{"name", "Acme Builders"}, {"accountType", "guest"}}).status, 200);

    auto layout = get("/api/layout", alice);
    ASSERT_EQ(layout.status, 200);
    EXPECT_EQ(layout.body.at("header").at("organisations").as_array().size(), 2u);
    // The lower-case search text finds "Acme Builders". By default search leaves out organisations
    // the person already belongs to, so both appear only with includeUserOrgs; the last line
    // repeats the search without it and expects none.
    auto found = get("/api/organisations/search?name=acme&includeUserOrgs=true", alice);
    EXPECT_EQ(found.body.at("organisations").as_array().size(), 2u);
    EXPECT_EQ(found.body.at("organisations").at(0).at("userIsMember"), json::value(true));
    EXPECT_EQ(get("/api/organisations/search?name=acme", alice).body.at("organisations").as_array().size(), 0u);
}

// A person's rights in a project come from the project membership, and host status from the
// organisation they act through. Here the two are kept apart: the guest holds a template owned by
// the host while being a member through the guest organisation.
TEST_P(OrgTest, GuestMembersOfAHostProjectAreNotTheHost) {
    std::string guest_id;
    auto host = person("host");
    auto guest = person("guest", &guest_id);
    auto host_org = create_org(host, "Host Co", "host");
    auto guest_org = create_org(guest, "Guest Co", "guest");
    auto project = create_project(host, host_org, "Shared Tower");
    // A guest organisation cannot host projects.
    EXPECT_EQ(post("/api/add-project", guest, {{"name", "Nope"}, {"organisationId", guest_org}}).status, 403);

    // Add the guest to the project with a template that opens mail only.
    {
        auto lease = db_->acquire();
        auto tmpl = ids::random_id();
        // The template belongs to the host organisation and this one project. The membership row
        // below names guest_org, so resolution must accept a template whose organisation is not
        // the member's.
        lease->execute(
            "INSERT INTO permission_templates (id, organisation_id, project_id, scope, name, created_at, updated_at)"
            " VALUES ($1, $2, $3, 'project', 'Consultant', $4, $4)",
            {tmpl, host_org, project, now_text()});
        access::set_template_permissions(*lease, tmpl, access::Scope::project, {"project.mail.can_view_mail"});
        lease->execute(
            "INSERT INTO project_members (id, project_id, user_id, organisation_id, permission_template_id, created_at,"
            " updated_at) VALUES ($1, $2, $3, $4, $5, $6, $6)",
            {ids::random_id(), project, guest_id, guest_org, tmpl, now_text()});
    }
    auto layout = get("/api/project/" + guest_org + "/" + project + "/layout", guest);
    ASSERT_EQ(layout.status, 200) << json::serialize(layout.body);
    EXPECT_EQ(layout.body.at("isHostOrganisation"), json::value(false));
    // Exactly one module with one ability. Anything more would mean that host rights or other
    // templates leak into the guest's permissions.
    EXPECT_EQ(layout.body.at("projectPermissions"), json::parse(R"({"mail":["can_view_mail"]})"));
    auto host_layout = get("/api/project/" + host_org + "/" + project + "/layout", host);
    EXPECT_EQ(host_layout.body.at("isHostOrganisation"), json::value(true));
    // Settings need the settings module; the host's organisation layout stays closed to the guest.
    EXPECT_EQ(call(http::Method::patch, "/api/" + guest_org + "/" + project + "/settings", guest, "{}").status, 403);
    EXPECT_EQ(get("/api/organisation/" + host_org + "/layout", guest).status, 404);
    // Reaching the project through an organisation that has nothing to do with it shows nothing.
    auto other_org = create_org(guest, "Other Co", "guest");
    // The person owns this organisation and is in the project, but the membership row names
    // guest_org. The pair in the path has to match, not each half separately.
    EXPECT_EQ(get("/api/project/" + other_org + "/" + project + "/layout", guest).status, 404);
    auto header = get("/api/layout", guest).body.at("header").at("projects").as_array();
    // One entry although the person now owns two organisations: a project is listed under the
    // organisation of its membership row, not once for each organisation. The size is asserted
    // because element 0 is read next.
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0].at("organisationId"), json::value(guest_org));
}

// Follows one application through its states: sent, refused as a duplicate while pending, revoked,
// refused on a second revoke, and sent again. The steps share rows, so their order matters.
TEST_P(OrgTest, JoinApplicationsAndRevoking) {
    auto owner = person("owner");
    auto applicant = person("applicant");
    auto org = create_org(owner, "Joinable Co", "host");
    EXPECT_EQ(post("/api/organisations/join", applicant, {{"organisationId", "missing"}}).status, 404);
    // The creator is already a member, so the request conflicts instead of opening an application.
    EXPECT_EQ(post("/api/organisations/join", owner, {{"organisationId", org}}).status, 409);
    auto sent = post("/api/organisations/join", applicant, {{"organisationId", org}, {"message", "Hello"}});
    ASSERT_EQ(sent.status, 200);
    // An application that is still pending blocks another one for the same organisation.
    EXPECT_EQ(post("/api/organisations/join", applicant, {{"organisationId", org}}).status, 409);

    auto apps = get("/api/user/applications", applicant).body.at("applications").as_array();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].at("status"), json::value("pending"));
    EXPECT_EQ(apps[0].at("organisationName"), json::value("Joinable Co"));
    auto id = json::value_to<std::string>(apps[0].at("id"));
    // The owner sees the application as a count in the organisation layout, which ties the
    // applicant's row to what the owner is shown.
    auto pending_count = get("/api/organisation/" + org + "/layout", owner).body.at("pendingApplicationsCount");
    EXPECT_EQ(pending_count, json::value(1));

    // Someone else's application cannot be touched; only a pending one can be revoked.
    EXPECT_EQ(post("/api/user/applications/revoke", owner, {{"applicationId", id}}).status, 404);
    EXPECT_EQ(post("/api/user/applications/revoke", applicant, {{"applicationId", id}}).status, 200);
    auto again = post("/api/user/applications/revoke", applicant, {{"applicationId", id}});
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body.at("error"), json::value("Only pending applications can be revoked"));
    // Revoking changes the status and keeps the row, so the applicant can still see it in the
    // list.
    EXPECT_EQ(get("/api/user/applications", applicant).body.at("applications").at(0).at("status"),
              json::value("revoked"));
    // After revoking, a new application may be sent.
    EXPECT_EQ(post("/api/organisations/join", applicant, {{"organisationId", org}}).status, 200);
}

// Covers finishing onboarding, switching the active organisation, and how canCreateProjects
// follows the organisation's type, the member's template and the membership status on each
// request.
TEST_P(OrgTest, ActiveOrganisationAndOnboarding) {
    auto bob = person("bob");
    auto onboarding = get("/api/onboarding/layout", bob);
    // No redirect while the profile is unfinished; the key appears once a profile has been sent
    // with complete set to true.
    EXPECT_FALSE(onboarding.body.as_object().contains("redirectTo"));
    // A first name of one letter is refused, so onboarding stays open for the valid attempt that
    // follows.
    EXPECT_EQ(post("/api/onboarding/profile", bob, {{"firstName", "B"}, {"lastName", "Builder"}}).status, 400);
    EXPECT_EQ(post("/api/onboarding/profile", bob, {{"firstName", "Bob"}, {"lastName", "Builder"}, {"complete", true}})
                  .status,
              200);
    EXPECT_EQ(get("/api/onboarding/layout", bob).body.at("redirectTo"), json::value("/dashboard"));

    auto first = create_org(bob, "First Co", "host");
    auto second = create_org(bob, "Second Co", "guest");
    auto layout = get("/api/layout", bob).body;
    EXPECT_EQ(layout.at("user").at("organisationId"), json::value(second));  // the newest becomes active
    // The active organisation is now the guest one, and guest organisations cannot create projects
    // even for their owner.
    EXPECT_EQ(layout.at("header").at("userActiveOrganisation").at("canCreateProjects"), json::value(false));
    auto set = post("/api/settings/profile/organisation/set-active", bob, {{"organisationId", first}});
    ASSERT_EQ(set.status, 200);
    EXPECT_EQ(set.body.at("organisationName"), json::value("First Co"));
    layout = get("/api/layout", bob).body;
    EXPECT_EQ(layout.at("header").at("userActiveOrganisation").at("id"), json::value(first));
    EXPECT_EQ(layout.at("header").at("userActiveOrganisation").at("canCreateProjects"), json::value(true));
    EXPECT_EQ(get("/api/add-project/data", bob).body.at("organisationId"), json::value(first));

    // Another member of the host organisation may create projects only while their template
    // grants organisation settings, and sees no active organisation while not an active member.
    std::string carol_id;
    auto carol = person("carol", &carol_id);
    // Declared outside the block because the permissions of this same template are changed again
    // further down.
    const auto tmpl = ids::random_id();
    {
        auto lease = db_->acquire();
        auto now = now_text();
        lease->execute(
            "INSERT INTO permission_templates (id, organisation_id, project_id, scope, name, created_at, updated_at)"
            " VALUES ($1, $2, NULL, 'organisation', 'Staff', $3, $3)",
            {tmpl, first, now});
        // Starts with a permission that has nothing to do with creating projects, so the first
        // check of canCreateProjects expects false although the organisation is a host.
        access::set_template_permissions(*lease, tmpl, access::Scope::organisation,
                                         {"organisation.directory.can_view_directory"});
        lease->execute(
            "INSERT INTO organisation_members (id, organisation_id, user_id, status, permission_template_id,"
            " created_at, updated_at) VALUES ($1, $2, $3, 'member', $4, $5, $5)",
            {ids::random_id(), first, carol_id, tmpl, now});
    }
    // Has to happen while the membership is active, since a pending member is refused this route.
    // The later steps then change only the template and the status, with the choice of
    // organisation left alone.
    ASSERT_EQ(post("/api/settings/profile/organisation/set-active", carol, {{"organisationId", first}}).status, 200);
    // Asks the server again on every call, so each check sees the rows as they are at that moment.
    // The auto return type copies the value out of the temporary answer before that is destroyed.
    auto carol_active = [&] { return get("/api/layout", carol).body.at("header").at("userActiveOrganisation"); };
    EXPECT_EQ(carol_active().at("canCreateProjects"), json::value(false));
    {
        auto lease = db_->acquire();
        access::set_template_permissions(
            *lease, tmpl, access::Scope::organisation,
            {"organisation.directory.can_view_directory", "organisation.settings.can_manage_organisation_settings"});
    }
    // The change shows on the next request of the same session; no new sign-in is needed.
    EXPECT_EQ(carol_active().at("canCreateProjects"), json::value(true));
    {
        auto lease = db_->acquire();
        lease->execute("UPDATE organisation_members SET status = 'pending' WHERE user_id = $1", {carol_id});
    }
    // The organisation was chosen earlier, but a membership that is no longer active hides it, so
    // the value is null rather than an organisation with no rights.
    EXPECT_TRUE(carol_active().is_null());

    // The first organisation stays the person's own.
    EXPECT_EQ(get("/api/layout", bob).body.at("user").at("onboardingComplete"), json::value(true));
    auto org_layout = get("/api/organisation/" + first + "/layout", bob).body;
    // Being primary does not follow the newest or the most recently active organisation: second
    // was created later and was active for a while, yet it is not primary.
    EXPECT_EQ(org_layout.at("isUsersPrimaryOrganisation"), json::value(true));
    EXPECT_EQ(get("/api/organisation/" + second + "/layout", bob).body.at("isUsersPrimaryOrganisation"),
              json::value(false));
}

// If rows were limited before the person's own organisations were removed, the first page would
// consist of those alone and the one real match would be lost.
TEST_P(OrgTest, SearchFiltersBeforeItLimits) {
    auto many = person("many");
    auto other = person("other");
    // More organisations than one page of rows match the name, all of them the searcher's own.
    for (int i = 0; i < 55; ++i) create_org(many, "Alpha " + std::to_string(100 + i), "guest");
    auto theirs = create_org(other, "Alpha Zulu", "guest");
    // Only this organisation gets an address, which the country filter at the end relies on.
    ASSERT_EQ(post("/api/organisations/" + theirs + "/settings/address", other,
                   {{"name", "Head Office"}, {"country", "Xanadu"}})
                  .status,
              200);
    auto found = get("/api/organisations/search?name=alpha", many).body.at("organisations").as_array();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.at(0).at("id"), json::value(theirs));
    EXPECT_EQ(found.at(0).at("userIsMember"), json::value(false));
    // 56 organisations match when the person's own are included, but an answer holds at most 20.
    EXPECT_EQ(get("/api/organisations/search?name=alpha&includeUserOrgs=true", many)
                  .body.at("organisations")
                  .as_array()
                  .size(),
              20u);
    // Part of the country name in lower case is enough: "xana" finds "Xanadu". Without the filter
    // this match would lie beyond the 20 results returned.
    auto by_country =
        get("/api/organisations/search?name=alpha&includeUserOrgs=true&country=xana", many).body.at("organisations");
    ASSERT_EQ(by_country.as_array().size(), 1u);
    EXPECT_EQ(by_country.at(0).at("address").at("country"), json::value("Xanadu"));
}

// Project membership and organisation membership are judged separately. Pat is pending in the
// organisation but in a project; Sam has no active membership and no project, and serves as the
// counterexample.
TEST_P(OrgTest, PeopleWithAPendingMembershipKeepTheirProjects) {
    std::string pat_id, sam_id;
    auto owner = person("owner");
    auto pat = person("pat", &pat_id);
    auto sam = person("sam", &sam_id);
    auto org = create_org(owner, "Pending Co", "host");
    auto project = create_project(owner, org, "Pending Tower");
    {
        auto lease = db_->acquire();
        // Neither membership gets a template, so whatever access Pat has below comes from being in
        // the project and not from granted permissions.
        access::add_org_member(*lease, org, pat_id, "pending", std::nullopt);
        access::add_org_member(*lease, org, sam_id, "unaffiliated", std::nullopt);
        access::add_project_member(*lease, project, pat_id, org, std::nullopt, std::nullopt);
    }
    // The organisation layout opens because of the project alone. It is a reduced view: name and
    // own projects are filled in, while permissions, users and templates are empty.
    auto layout = get("/api/organisation/" + org + "/layout", pat);
    ASSERT_EQ(layout.status, 200) << json::serialize(layout.body);
    EXPECT_EQ(layout.body.at("organisation").at("name"), json::value("Pending Co"));
    ASSERT_EQ(layout.body.at("projects").as_array().size(), 1u);
    EXPECT_EQ(layout.body.at("projects").at(0).at("projectId"), json::value(project));
    EXPECT_TRUE(layout.body.at("orgPermissions").as_object().empty());
    EXPECT_TRUE(layout.body.at("users").as_array().empty());
    EXPECT_TRUE(layout.body.at("organisationPermissionTemplates").as_array().empty());
    // A project member without a template may still load the project layout.
    EXPECT_EQ(get("/api/project/" + org + "/" + project + "/layout", pat).status, 200);
    // Still not a member: member-only organisation routes stay closed.
    EXPECT_EQ(get("/api/organisation/" + org + "/settings", pat).status, 404);
    // A pending membership is not enough to make the organisation active.
    EXPECT_EQ(post("/api/settings/profile/organisation/set-active", pat, {{"organisationId", org}}).status, 404);
    // A refused membership without a project opens nothing.
    EXPECT_EQ(get("/api/organisation/" + org + "/layout", sam).status, 404);
}

// The answers list which groups of settings were made or switched on. Both lists are compared as
// whole arrays, so order and wording matter as well as content.
TEST_P(OrgTest, DefaultsSayWhatTheyMadeAndActivationNamesTheSets) {
    auto owner = person("owner");
    auto org = create_org(owner, "Plain Co", "host");
    auto project = create_project(owner, org, "Plain Tower");
    auto defaults = post("/api/tool-defaults", owner, {{"organisationId", org}});
    ASSERT_EQ(defaults.status, 200);
    EXPECT_EQ(defaults.body.at("message"), json::value("Tool defaults created successfully"));
    EXPECT_EQ(defaults.body.at("created"),
              json::parse(R"(["Permission templates","Document settings","Contract settings","Mail settings"])"));
    // Activation applies to one project and needs the defaults created just before. Its list has
    // no permission templates, only the three groups of options that are activated for a project.
    auto activated = post("/api/projects/" + project + "/activate-templates", owner, {});
    ASSERT_EQ(activated.status, 200);
    EXPECT_EQ(activated.body.at("message"), json::value("Templates activated successfully"));
    EXPECT_EQ(activated.body.at("activated"),
              json::parse(R"(["Document settings","Contract settings","Mail settings"])"));
    // Looks past the answer at the rows themselves, limited to this project, one table for each
    // group named in the list.
    EXPECT_GT(count("SELECT COUNT(*) FROM document_option_activations WHERE project_id = $1", {project}), 0);
    EXPECT_GT(count("SELECT COUNT(*) FROM contract_option_activations WHERE project_id = $1", {project}), 0);
    EXPECT_GT(count("SELECT COUNT(*) FROM mail_option_activations WHERE project_id = $1", {project}), 0);
}

// Two limits apply together: time since the last request and time since sign-in. One session is
// left unused to reach the first; the other is kept in use so that only the second can end it.
TEST_P(OrgTest, SessionsEndWhenIdleOrTooOld) {
    // Must exist before the sign-ins, so that their start times and the later advances use the
    // same clock. Time then moves only through advance().
    clock::Manual now;
    config_.session_idle = std::chrono::hours(1);
    config_.session_max = std::chrono::hours(3);
    auto idle = person("idle");
    auto busy = person("busy");
    // Minute 50 is within the hour, so this request succeeds and restarts the idle time for busy
    // alone.
    now.advance(std::chrono::minutes(50));
    EXPECT_EQ(get("/api/layout", busy).status, 200);
    // Minute 70: busy was last seen 20 minutes ago and stays signed in.
    now.advance(std::chrono::minutes(20));
    EXPECT_EQ(get("/api/layout", idle).status, 401);  // 70 minutes without a request
    EXPECT_EQ(get("/api/layout", busy).status, 200);
    // Requests fall at minutes 110, 150, 190 and 230. The first two succeed. At 190 the gap is
    // only 40 minutes, so the idle limit cannot be the cause; the session has passed 180 minutes
    // in all.
    for (int i = 0; i < 4; ++i) {
        now.advance(std::chrono::minutes(40));
        EXPECT_EQ(get("/api/layout", busy).status, i < 2 ? 200 : 401) << i;  // ends 3 hours after sign-in
    }
}

// Runs the administration command with its arguments in process and then checks through the routes
// that the added person really has access.
TEST_P(OrgTest, AdministratorAddsAPersonToAProject) {
    auto host = person("host");
    std::string guest_id;
    auto guest = person("guest", &guest_id);
    auto host_org = create_org(host, "Admin Host", "host");
    auto guest_org = create_org(guest, "Admin Guest", "guest");
    auto project = create_project(host, host_org, "Admin Tower");
    struct Case {
        std::vector<std::string> args;
        // 0 when the person was added, 1 when a name could not be found or the person is already
        // in the project, 2 for an unknown command.
        int status;
        std::string message;
    };
    // The cases run in order against the same database. The first three fail and must leave no
    // membership, or the fourth could not succeed; the fifth is a duplicate only because the
    // fourth worked. The fourth also spells the address in capitals: the account is found
    // regardless of case, and the message repeats the address as typed.
    const std::vector<Case> cases = {
        {{"add-project-member", "--email", "nobody@example.com", "--project", project, "--organisation", guest_org},
         1,
         "no account with the address nobody@example.com"},
        {{"add-project-member", "--email", "guest@example.com", "--project", "missing", "--organisation", guest_org},
         1,
         "no project missing"},
        {{"add-project-member", "--email", "guest@example.com", "--project", project, "--organisation", guest_org,
          "--template", "No Such"},
         1,
         "no project template No Such in this project"},
        {{"add-project-member", "--email", "GUEST@example.com", "--project", project, "--organisation", guest_org,
          "--template", "Project Owner"},
         0,
         "GUEST@example.com added to project " + project},
        {{"add-project-member", "--email", "guest@example.com", "--project", project, "--organisation", guest_org},
         1,
         "guest@example.com is already in project " + project},
        {{"frobnicate"}, 2, ""},
    };
    for (const auto& c : cases) {
        auto r = projects::run_admin(*db_, c.args);
        EXPECT_EQ(r.status, c.status) << r.message;
        // The unknown command gives no expected text, so only its status is checked.
        if (!c.message.empty()) {
            EXPECT_EQ(r.message, c.message);
        }
    }
    auto layout = get("/api/project/" + guest_org + "/" + project + "/layout", guest);
    ASSERT_EQ(layout.status, 200);
    // Full rights in the project do not make the guest's organisation the host: the template opens
    // all 13 modules, while host status still depends on the organisation.
    EXPECT_EQ(layout.body.at("isHostOrganisation"), json::value(false));
    EXPECT_EQ(layout.body.at("projectPermissions").as_object().size(), 13u);
}

// Follows a logo through refusal, upload, public serving, replacement and removal. The row count
// in stored_files is checked after the refusals and at the end, so files left behind would show
// up.
TEST_P(OrgTest, LogosAreCheckedStoredUnderRandomKeysAndServed) {
    auto owner = person("owner");
    auto member = person("member");
    auto org = create_org(owner, "Logo Co", "host");
    const std::string boundary = "----brensoTestBoundary";
    // Builds a multipart body with one part. A delimiter line is the boundary with "--" in front,
    // the last one also has "--" behind, and a blank line ends the part's headers. The line break
    // before the closing delimiter belongs to the delimiter, so the content is exactly the given
    // bytes.
    auto form = [&](const std::string& bytes) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"logo.png\"\r\n" +
               "Content-Type: image/png\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
    };
    // The lengths are given explicitly because the data contains zero bytes, where a plain C
    // string would end. The first eight bytes are the PNG signature; the rest is filler, so the
    // check accepts the upload without a complete image.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0') + "pixels";
    const auto type = "multipart/form-data; boundary=" + boundary;
    // The same target serves upload and removal; only the method differs.
    const auto target = "/api/organisations/image?organisationId=" + org + "&type=logo";

    // Not an image, whatever its name says; and not multipart at all.
    auto text = call(http::Method::post, target, owner, form("<svg onload=alert(1)>"), type);
    EXPECT_EQ(text.status, 415);
    // The first call sends raw image bytes without multipart. The second declares a boundary that
    // does not occur in the body, so no part can be found.
    EXPECT_EQ(call(http::Method::post, target, owner, png, "image/png").status, 400);
    EXPECT_EQ(call(http::Method::post, target, owner, form(png), "multipart/form-data; boundary=other").status, 400);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files"), 0);

    auto up = call(http::Method::post, target, owner, form(png), type);
    ASSERT_EQ(up.status, 200) << json::serialize(up.body);
    auto url = json::value_to<std::string>(up.body.at("imageUrl"));
    // Asserted, not just expected: the next line subtracts the prefix length from an unsigned
    // size, which would wrap round for a shorter address and pass.
    ASSERT_TRUE(url.starts_with("/api/organisations/image/"));
    EXPECT_GE(url.size() - std::string("/api/organisations/image/").size(), 32u);
    auto served = call(http::Method::get, url);  // no session needed: the key is the secret
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.content_type, "image/png");
    // Compares the full content, so a response cut off at a zero byte or altered in transit would
    // fail.
    EXPECT_EQ(json::value_to<std::string>(served.body), png);
    EXPECT_EQ(get("/api/layout", owner).body.at("header").at("organisations").at(0).at("logo"), json::value(url));
    auto settings = get("/api/organisation/" + org + "/settings", owner).body;
    EXPECT_EQ(settings.at("organisationLogoUrl"), json::value(url));
    EXPECT_EQ(settings.at("hasExistingAddress"), json::value(false));
    EXPECT_EQ(settings.at("mapboxAccessToken"), json::value(nullptr));

    // Keys from callers never become paths; a project image key is not an organisation image.
    EXPECT_EQ(call(http::Method::get, "/api/organisations/image/..%2F..%2Fbrenso.db").status, 404);
    // Everything after the last slash is the key. It exists, but under another kind of image, so
    // the route must check the kind as well as the key.
    EXPECT_EQ(call(http::Method::get, "/api/projects/image/" + url.substr(url.rfind('/') + 1)).status, 404);

    // Only members who may change settings may replace it; a new upload replaces the old file.
    EXPECT_EQ(call(http::Method::post, target, member, form(png), type).status, 404);
    // The extra character comes at the end, so the signature still matches and the content differs
    // from the first upload.
    auto second = call(http::Method::post, target, owner, form(png + "2"), type);
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(call(http::Method::get, url).status, 404);
    EXPECT_EQ(call(http::Method::del, target, owner).status, 200);
    // After removal the second address is dead too, just as the first was after being replaced.
    EXPECT_EQ(call(http::Method::get, json::value_to<std::string>(second.body.at("imageUrl"))).status, 404);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files"), 0);
}

// Follows the same path as logos, but the photo belongs to the signed-in person, so the target
// names no organisation.
TEST_P(OrgTest, ProfilePhotosAreStoredAndServedLikeLogos) {
    auto ann = person("ann");
    const std::string boundary = "----brensoAvatar";
    // Only the four leading bytes mark this as a JPEG; the remaining 32 are filler.
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(32, 'j');
    // Unlike the logo form, this part has no Content-Type header. The image/jpeg expected when the
    // photo is served must therefore be worked out from something other than a declared type.
    const auto body = "--" + boundary +
                      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.jpg\"\r\n\r\n" + jpeg +
                      "\r\n--" + boundary + "--\r\n";
    const auto type = "multipart/form-data; boundary=" + boundary;
    const std::string target = "/api/settings/account/profile/avatar";
    EXPECT_EQ(call(http::Method::post, target, {}, body, type).status, 401);

    auto up = call(http::Method::post, target, ann, body, type);
    ASSERT_EQ(up.status, 200) << json::serialize(up.body);
    auto url = json::value_to<std::string>(up.body.at("avatarUrl"));
    // Photos are served below the same path they are uploaded to, with the key as the last
    // segment.
    ASSERT_TRUE(url.starts_with(target + "/"));
    auto served = call(http::Method::get, url);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.content_type, "image/jpeg");
    EXPECT_EQ(get("/api/layout", ann).body.at("user").at("avatarUrl"), json::value(url));
    // Both layouts have to show the photo, as each returns its own user object.
    EXPECT_EQ(get("/api/onboarding/layout", ann).body.at("user").at("avatarUrl"), json::value(url));
    // An avatar key is not an organisation image.
    EXPECT_EQ(call(http::Method::get, "/api/organisations/image/" + url.substr(url.rfind('/') + 1)).status, 404);

    auto removed = call(http::Method::del, target, ann);
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(call(http::Method::get, url).status, 404);
    // The profile no longer points to the removed file: the value is null, not an address that
    // would answer 404.
    EXPECT_EQ(get("/api/layout", ann).body.at("user").at("avatarUrl"), json::value(nullptr));
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files"), 0);
}

// A valid message has to be stored, marked as delivered and written to the outbox as mail to the
// team; an invalid one must do none of this.
TEST_P(OrgTest, HelpMessagesAreKeptAndMailedToTheTeam) {
    // Has to be set before the first message is sent, since the mails are found below by this
    // address.
    config_.support_email = "team@brenso.test";
    auto alice = person("alice");
    // A subject consisting of a single space counts as empty.
    EXPECT_EQ(post("/api/support", alice, {{"email", "alice@example.com"}, {"subject", " "}, {"message", "x"}}).status,
              400);
    EXPECT_EQ(post("/api/feedback", alice, {{"email", "not-an-address"}, {"subject", "s"}, {"message", "m"}}).status,
              400);
    EXPECT_EQ(count("SELECT COUNT(*) FROM support_requests"), 0);
    auto a = post("/api/support", alice,
                  {{"email", "alice@example.com"}, {"subject", "Cannot upload"}, {"message", "Help"}});
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body.at("message"), json::value("We'll get back to you shortly!"));
    // The support and refer-and-earn routes share one table and one delivery path but thank the
    // sender with different texts.
    EXPECT_EQ(
        post("/api/referandearn", alice, {{"email", "alice@example.com"}, {"subject", "Acme"}, {"message", "Try it"}})
            .body.at("message"),
        json::value("Thank you for your help!"));
    // Counts only rows marked as delivered, so a message that was stored but not mailed would fail
    // here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM support_requests WHERE delivered = 1"), 2);
    int mails = 0;
    // The outbox may also hold mail for other recipients, so files are counted by the team address
    // they contain and not by their total number.
    for (const auto& f : fs::directory_iterator(dir_ / "outbox")) {
        std::ifstream in(f.path());
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.find("team@brenso.test") != std::string::npos) ++mails;
    }
    EXPECT_EQ(mails, 2);
}

// Runs each test above once for SQLite and once for PostgreSQL, so the SQL in the tests has to
// work on both. The engine name becomes part of the test name, which shows which database a
// failure belongs to.
INSTANTIATE_TEST_SUITE_P(Engines, OrgTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         [](const auto& p) { return std::string(db::engine_name(p.param)); });
