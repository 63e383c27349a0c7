// The directory's rules through the real route table, in process: lookups, adding people with
// and without accounts, approval for guest organisations, the all-or-nothing organisation with
// its administrator, invitations and removal.
#include "service_fixture.hpp"

#include "access/check.hpp"
#include "access/membership.hpp"
#include "access/permissions.hpp"
#include "app/modules.hpp"
#include "auth/session.hpp"
#include "core/ids.hpp"
#include "db/migrations.hpp"
#include "directory/store.hpp"
#include "http/dispatch.hpp"
#include "organisations/store.hpp"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

using namespace brenso;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

using test_support::Answer;

class DirectoryTest : public test_support::ServiceTest {
protected:
    void configure(Config& c) override { c.public_url = "https://brenso.test"; }

    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped()) return;
        owner_ = person("owner", &owner_id_);
        host_ = create_org(owner_, "Host Build", "host");
        project_ = json::value_to<std::string>(
            post("/api/add-project", owner_, {{"name", "Tower"}, {"organisationId", host_}}).body.at("projectId"));
        owner_template_ = *access::project_owner_template(*db_->acquire(), host_);
    }
    // Everyone here has chosen a password: an account without one is waiting for an invitation.
    std::string person(const std::string& name, std::string* user_id = nullptr) {
        return ServiceTest::person(name, user_id, true);
    }
    Answer del(const std::string& target, const std::string& cookie) { return call(http::Method::del, target, cookie); }

    std::string create_org(const std::string& cookie, const std::string& name, const std::string& type) {
        auto a = post("/api/organisations", cookie, {{"name", name}, {"accountType", type}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return json::value_to<std::string>(a.body.at("data").at("id"));
    }
    std::string people_path() const { return "/api/project/" + host_ + "/" + project_ + "/directory/people"; }

    // The mails in the outbox to the address, oldest first.
    std::vector<std::string> mails_to(const std::string& to) {
        std::vector<fs::path> files;
        if (fs::exists(dir_ / "outbox"))
            for (const auto& f : fs::directory_iterator(dir_ / "outbox")) files.push_back(f.path());
        std::sort(files.begin(), files.end());
        std::vector<std::string> out;
        for (const auto& f : files) {
            std::ifstream in(f);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (text.find("To: " + to + "\r\n") != std::string::npos) out.push_back(text);
        }
        return out;
    }
    std::string invitation_token(const std::string& to) {
        auto mails = mails_to(to);
        std::smatch m;
        if (mails.empty() || !std::regex_search(mails.back(), m, std::regex("/auth\\?invite=([0-9a-f]{64})")))
            return {};
        return m[1];
    }

    std::string owner_, owner_id_, host_, project_, owner_template_;
};

TEST_P(DirectoryTest, LookupTellsTheFourCasesApart) {
    std::string in_org_id, in_project_id;
    person("loner");
    person("inorg", &in_org_id);
    person("inproject", &in_project_id);
    {
        auto c = db_->acquire();
        access::add_org_member(*c, host_, in_org_id, "member", std::nullopt);
        access::add_org_member(*c, host_, in_project_id, "member", std::nullopt);
        access::add_project_member(*c, project_, in_project_id, host_, std::nullopt, std::nullopt);
    }
    struct Case {
        const char* email;
        bool exists, in_org, in_project;
    };
    const Case cases[] = {
        {"nobody@example.com", false, false, false},
        {"LONER@example.com", true, false, false},
        {"inorg@example.com", true, true, false},
        {"inproject@example.com", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email);
        auto a = get("/api/directory/lookup-user?email=" + std::string(c.email) + "&organisationId=" + host_ +
                         "&projectId=" + project_,
                     owner_);
        ASSERT_EQ(a.status, 200) << json::serialize(a.body);
        EXPECT_EQ(a.body.at("success"), json::value(true));
        EXPECT_EQ(a.body.at("exists"), json::value(c.exists));
        EXPECT_EQ(a.body.at("alreadyInOrganisation"), json::value(c.in_org));
        EXPECT_EQ(a.body.at("alreadyInProject"), json::value(c.in_project));
        EXPECT_EQ(a.body.at("user").is_null(), !c.exists);
        EXPECT_EQ(a.body.at("organisationMemberships").as_array().size(), c.in_org ? 1u : 0u);
    }
    // Without the project, the organisation side answers the same about the organisation.
    auto org_side = get("/api/directory/lookup-user?email=inorg%40example.com&organisationId=" + host_, owner_);
    EXPECT_EQ(org_side.body.at("alreadyInOrganisation"), json::value(true));
    EXPECT_EQ(org_side.body.at("alreadyInProject"), json::value(false));
    // Only people who may add others can look addresses up.
    auto stranger = person("stranger");
    EXPECT_EQ(get("/api/directory/lookup-user?email=inorg%40example.com&organisationId=" + host_, stranger).status,
              404);
    EXPECT_EQ(get("/api/directory/lookup-user?email=x&organisationId=" + host_, owner_).status, 400);
}

TEST_P(DirectoryTest, CreateAndAddIntoAGuestOrganisationWaitsForItsApproval) {
    // A guest organisation takes part in the project through its administrator.
    auto made = post("/api/directory/organisations/create-with-director", owner_,
                     {{"organisationName", "Sparks Electrical"},
                      {"businessNumber", "12 345 678"},
                      {"discipline", "Electrical"},
                      {"directorEmail", "dana@sparks.test"},
                      {"directorFirstName", "Dana"},
                      {"projectId", project_},
                      {"projectPermissionTemplateId", owner_template_}});
    ASSERT_EQ(made.status, 200) << json::serialize(made.body);
    const auto guest = json::value_to<std::string>(made.body.at("organisationId"));
    auto choices = get(people_path(), owner_).body.at("directory").at("organisations").as_array();
    ASSERT_EQ(choices.size(), 2u);
    for (const auto& o : choices) EXPECT_EQ(o.at("requiresApproval"), json::value(o.at("id") != json::value(host_)));

    auto a = post("/api/directory/" + project_ + "/users/create-and-add", owner_,
                  {{"email", "Eve@Sparks.test"},
                   {"firstName", "Eve"},
                   {"lastName", "Wire"},
                   {"organisationId", guest},
                   {"projectPermissionTemplateId", owner_template_}});
    ASSERT_EQ(a.status, 200) << json::serialize(a.body);
    EXPECT_EQ(a.body.at("success"), json::value(true));

    auto c = db_->acquire();
    auto eve = c->query_one("SELECT id, password_hash, email_verified FROM users WHERE email_key = 'eve@sparks.test'");
    ASSERT_TRUE(eve);
    EXPECT_TRUE(eve->is_null(1));
    EXPECT_FALSE(eve->boolean(2));
    const auto eve_id = eve->text(0);
    // Project access now, a pending membership and an application raised on her behalf.
    EXPECT_TRUE(access::find_project_access(*c, eve_id, guest, project_));
    EXPECT_EQ(access::find_org_membership(*c, eve_id, guest)->status, "pending");
    auto application = c->query_one(
        "SELECT status, initiated_by_user_id, project_id FROM join_applications WHERE user_id = $1"
        " AND organisation_id = $2",
        {eve_id, guest});
    ASSERT_TRUE(application);
    EXPECT_EQ(application->text(0), "pending");
    EXPECT_EQ(application->text(1), owner_id_);
    EXPECT_EQ(application->text(2), project_);
    EXPECT_FALSE(invitation_token("Eve@Sparks.test").empty());

    // The people list shows her membership as pending.
    bool seen = false;
    const auto listed = get(people_path(), owner_);
    for (const auto& p : listed.body.at("directory").at("users").as_array())
        if (p.at("email") == json::value("Eve@Sparks.test")) {
            seen = true;
            EXPECT_EQ(p.at("organisationUserStatus"), json::value("pending"));
            EXPECT_EQ(p.at("organisation").at("id"), json::value(guest));
            EXPECT_EQ(p.at("permissionTemplateName"), json::value("Project Owner"));
        }
    EXPECT_TRUE(seen);

    // Into the host organisation a new person becomes a member at once, with no application.
    ASSERT_EQ(post("/api/directory/" + project_ + "/users/create-and-add", owner_,
                   {{"email", "hal@host.test"},
                    {"firstName", "Hal"},
                    {"organisationId", host_},
                    {"projectPermissionTemplateId", owner_template_}})
                  .status,
              200);
    auto hal = c->query_one("SELECT id FROM users WHERE email_key = 'hal@host.test'")->text(0);
    EXPECT_EQ(access::find_org_membership(*c, hal, host_)->status, "member");
    EXPECT_EQ(count("SELECT COUNT(*) FROM join_applications WHERE user_id = $1", {hal}), 0);

    // Adding someone already in the project is information, not an error; an organisation the
    // project has nothing to do with is refused.
    auto again = post("/api/directory/" + project_ + "/users/create-and-add", owner_,
                      {{"email", "hal@host.test"},
                       {"firstName", "Hal"},
                       {"organisationId", host_},
                       {"projectPermissionTemplateId", owner_template_}});
    EXPECT_EQ(again.body.at("info"), json::value(true));
    EXPECT_EQ(again.body.at("success"), json::value(false));
    auto elsewhere = create_org(person("other"), "Elsewhere", "guest");
    EXPECT_EQ(post("/api/directory/" + project_ + "/users/create-and-add", owner_,
                   {{"email", "new@x.test"},
                    {"firstName", "New"},
                    {"organisationId", elsewhere},
                    {"projectPermissionTemplateId", owner_template_}})
                  .status,
              400);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE email_key = 'new@x.test'"), 0);
}

TEST_P(DirectoryTest, CreateWithDirectorLeavesNothingBehindWhenAnyStepFails) {
    const char* tables[] = {"organisations",        "permission_templates", "template_permissions", "users",
                            "organisation_members", "project_members",      "one_time_tokens"};
    auto snapshot = [&] {
        std::vector<std::int64_t> counts;
        for (const auto* t : tables) counts.push_back(count(std::string("SELECT COUNT(*) FROM ") + t));
        return counts;
    };
    const auto before = snapshot();
    directory::DirectorSetup setup;
    setup.organisation_name = "Rollback Roofing";
    setup.discipline = "Roofing";
    setup.director = {"rita@roofing.test", "Rita", "Roof", "Director"};
    setup.project_id = project_;
    setup.template_id = owner_template_;
    setup.created_by = owner_id_;
    for (const auto* failing :
         {"organisation", "owner template", "director account", "administrator", "project", "invitation"}) {
        SCOPED_TRACE(failing);
        setup.checkpoint = [&](std::string_view step) {
            if (step == failing) throw std::runtime_error("injected failure");
        };
        EXPECT_THROW(db_->transaction([&](db::Connection& c) { directory::create_with_director(c, config_, setup); }),
                     std::runtime_error);
        EXPECT_EQ(snapshot(), before);
    }
    EXPECT_TRUE(mails_to("rita@roofing.test").empty());

    // Through the route, a bad field writes nothing either, and a good request makes it all.
    json::object body{{"organisationName", "Rollback Roofing"},
                      {"businessNumber", "12"},
                      {"directorEmail", "rita@roofing.test"},
                      {"directorFirstName", "Rita"},
                      {"projectId", project_},
                      {"projectPermissionTemplateId", owner_template_}};
    auto bad = post("/api/directory/organisations/create-with-director", owner_, body);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body.at("form").at("errors").at("businessNumber").at(0),
              json::value("Business number must be at least 3 characters"));
    body["businessNumber"] = "";
    body["projectPermissionTemplateId"] = "no-such-template";
    EXPECT_EQ(post("/api/directory/organisations/create-with-director", owner_, body).status, 400);
    EXPECT_EQ(snapshot(), before);

    body["projectPermissionTemplateId"] = owner_template_;
    auto made = post("/api/directory/organisations/create-with-director", owner_, body);
    ASSERT_EQ(made.status, 200) << json::serialize(made.body);
    EXPECT_EQ(made.body.at("message"), json::value("Organisation \"Rollback Roofing\" created successfully"));
    const auto org = json::value_to<std::string>(made.body.at("organisationId"));
    auto c = db_->acquire();
    auto rita = c->query_one("SELECT id FROM users WHERE email_key = 'rita@roofing.test'")->text(0);
    auto m = access::find_org_membership(*c, rita, org);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, "member");
    EXPECT_TRUE(access::is_last_org_administrator(*c, org, rita));
    EXPECT_TRUE(access::find_project_access(*c, rita, org, project_));
    EXPECT_EQ(*organisations::account_type(*c, org), "guest");
    EXPECT_EQ(mails_to("rita@roofing.test").size(), 1u);
    // The same organisation again is refused whole.
    auto twice = post("/api/directory/organisations/create-with-director", owner_,
                      {{"organisationName", "Rollback Roofing"},
                       {"directorEmail", "other@roofing.test"},
                       {"directorFirstName", "Olly"},
                       {"projectId", project_},
                       {"projectPermissionTemplateId", owner_template_}});
    EXPECT_EQ(twice.status, 409);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE email_key = 'other@roofing.test'"), 0);
}

TEST_P(DirectoryTest, AnInvitationEndsInSignUpAndOpensTheProject) {
    ASSERT_EQ(post("/api/directory/" + project_ + "/users/create-and-add", owner_,
                   {{"email", "ivy@host.test"},
                    {"firstName", "Ivy"},
                    {"organisationId", host_},
                    {"projectPermissionTemplateId", owner_template_}})
                  .status,
              200);
    const auto token = invitation_token("ivy@host.test");
    ASSERT_FALSE(token.empty());
    EXPECT_NE(mails_to("ivy@host.test").back().find("https://brenso.test/auth?invite="), std::string::npos);
    // Only the digest is kept.
    EXPECT_EQ(count("SELECT COUNT(*) FROM one_time_tokens WHERE token_hash = $1", {token}), 0);

    auto shown = get("/api/auth/invitation?token=" + token, {});
    ASSERT_EQ(shown.status, 200) << json::serialize(shown.body);
    EXPECT_EQ(shown.body.at("email"), json::value("ivy@host.test"));
    EXPECT_EQ(shown.body.at("organisationName"), json::value("Host Build"));
    EXPECT_EQ(get("/api/auth/invitation?token=" + std::string(64, 'a'), {}).body.at("error"),
              json::value("Invitation not found or expired"));

    auto weak = post("/api/auth/invitation/accept", {}, {{"token", token}, {"password", "short"}});
    EXPECT_EQ(weak.status, 400);
    auto accepted =
        post("/api/auth/invitation/accept", {}, {{"token", token}, {"password", "Str0ng!pass"}, {"lastName", "Green"}});
    ASSERT_EQ(accepted.status, 200) << json::serialize(accepted.body);
    EXPECT_EQ(accepted.body.at("redirectTo"), json::value("/" + host_ + "/" + project_));
    ASSERT_FALSE(accepted.set_cookie.empty());
    const auto cookie = accepted.set_cookie.substr(0, accepted.set_cookie.find(';'));
    auto layout = get("/api/layout", cookie);
    ASSERT_EQ(layout.status, 200);
    ASSERT_EQ(layout.body.at("header").at("projects").as_array().size(), 1u);
    EXPECT_EQ(layout.body.at("header").at("projects").at(0).at("projectId"), json::value(project_));
    EXPECT_EQ(layout.body.at("user").at("lastName"), json::value("Green"));
    EXPECT_EQ(layout.body.at("user").at("verified"), json::value(true));

    // Spent: neither shown nor accepted again.
    EXPECT_EQ(get("/api/auth/invitation?token=" + token, {}).status, 404);
    EXPECT_EQ(post("/api/auth/invitation/accept", {}, {{"token", token}, {"password", "An0ther!pass"}}).status, 404);
    // She is a member of the host now: adding her there again is only information.
    auto again =
        post("/api/directory/organisations/" + host_ + "/users/add-or-create", owner_, {{"email", "ivy@host.test"}});
    EXPECT_EQ(again.body.at("info"), json::value(true));
}

TEST_P(DirectoryTest, RemovingPeopleKeepsAnAdministratorAndEndsTheirProjects) {
    std::string pat_id;
    person("pat", &pat_id);
    {
        auto c = db_->acquire();
        access::add_org_member(*c, host_, pat_id, "member", std::nullopt);
        access::add_project_member(*c, project_, pat_id, host_, std::nullopt, std::nullopt);
    }
    auto member_id = [&](const std::string& user) {
        return access::find_org_membership(*db_->acquire(), user, host_)->member_id;
    };
    // The owner is the last administrator of the organisation and the last owner of the project.
    auto last = del("/api/directory/organisations/" + host_ + "/users/" + member_id(owner_id_), owner_);
    EXPECT_EQ(last.status, 400);
    EXPECT_EQ(last.body.at("message"), json::value("The organisation's last administrator cannot be removed"));
    EXPECT_EQ(del("/api/directory/" + project_ + "/users/" + member_id(owner_id_), owner_).status, 400);
    EXPECT_EQ(del("/api/directory/" + project_ + "/users/unknown", owner_).status, 404);

    // Removing from the organisation also ends the projects held for it.
    auto removed = del("/api/directory/organisations/" + host_ + "/users/" + member_id(pat_id), owner_);
    ASSERT_EQ(removed.status, 200) << json::serialize(removed.body);
    EXPECT_EQ(removed.body.at("message"), json::value("User pat Tester removed from organisation"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM project_members WHERE user_id = $1", {pat_id}), 0);

    // From the project alone, by the row's organisationUserId as the row menu sends it.
    {
        auto c = db_->acquire();
        access::add_org_member(*c, host_, pat_id, "member", std::nullopt);
        access::add_project_member(*c, project_, pat_id, host_, std::nullopt, std::nullopt);
    }
    ASSERT_EQ(del("/api/directory/" + project_ + "/users/" + member_id(pat_id), owner_).status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM project_members WHERE user_id = $1", {pat_id}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM organisation_members WHERE user_id = $1", {pat_id}), 1);
}

TEST_P(DirectoryTest, AddingExistingPeopleChecksWhoAndWithWhichTemplate) {
    // A member who may add people but not manage templates.
    std::string adder_id, sam_id, far_id;
    auto adder = person("adder", &adder_id);
    person("sam", &sam_id);
    person("far", &far_id);
    auto far_org = create_org(person("farowner"), "Far Away", "guest");
    std::string adding_template = ids::random_id();
    {
        auto c = db_->acquire();
        c->execute(
            "INSERT INTO permission_templates (id, organisation_id, project_id, scope, name, created_at, updated_at)"
            " VALUES ($1, $2, NULL, 'project', 'Adder', $3, $3)",
            {adding_template, host_, now_text()});
        access::set_template_permissions(*c, adding_template, access::Scope::project,
                                         {"project.directory.can_view_directory", "project.directory.can_add_people"});
        access::add_org_member(*c, host_, adder_id, "member", std::nullopt);
        access::add_project_member(*c, project_, adder_id, host_, adding_template, std::nullopt);
        access::add_org_member(*c, host_, sam_id, "member", std::nullopt);
        access::add_org_member(*c, far_org, far_id, "member", std::nullopt);
    }
    auto sam_member = access::find_org_membership(*db_->acquire(), sam_id, host_)->member_id;
    auto far_member = access::find_org_membership(*db_->acquire(), far_id, far_org)->member_id;

    auto candidates = get(people_path() + "/add", adder);
    ASSERT_EQ(candidates.status, 200) << json::serialize(candidates.body);
    bool sam_offered = false;
    for (const auto& p : candidates.body.at("data").as_array()) {
        EXPECT_NE(p.at("organisationUserId"), json::value(far_member));
        if (p.at("organisationUserId") == json::value(sam_member)) {
            sam_offered = true;
            EXPECT_EQ(p.at("inProject"), json::value(false));
        }
    }
    EXPECT_TRUE(sam_offered);

    const auto add_path = "/api/directory/" + project_ + "/users/add";
    // The owner template is not theirs to hand out; someone from an unrelated organisation is refused.
    EXPECT_EQ(post(add_path, adder,
                   {{"userOrgUserIds", json::array{sam_member}}, {"projectPermissionTemplateId", owner_template_}})
                  .status,
              403);
    auto far = post(
        add_path, adder,
        {{"userOrgUserIds", json::array{sam_member, far_member}}, {"projectPermissionTemplateId", adding_template}});
    EXPECT_EQ(far.status, 400);
    EXPECT_EQ(count("SELECT COUNT(*) FROM project_members WHERE user_id IN ($1, $2)", {sam_id, far_id}), 0);

    auto added = post(add_path, adder,
                      {{"userOrgUserIds", json::array{sam_member}}, {"projectPermissionTemplateId", adding_template}});
    ASSERT_EQ(added.status, 200) << json::serialize(added.body);
    EXPECT_EQ(added.body.at("type"), json::value("success"));
    EXPECT_EQ(added.body.at("message"), json::value("User added to project successfully"));
    EXPECT_EQ(mails_to("sam@example.com").size(), 1u);
    auto twice = post(add_path, adder,
                      {{"userOrgUserIds", json::array{sam_member}}, {"projectPermissionTemplateId", adding_template}});
    EXPECT_EQ(twice.body.at("type"), json::value("info"));

    // Removing needs its own permission.
    EXPECT_EQ(del("/api/directory/" + project_ + "/users/" + sam_member, adder).status, 403);
}

TEST_P(DirectoryTest, AnOrganisationAddsPeopleFromItsProjects) {
    // Gus works for a subcontractor in the host's project; Stan works with nobody here.
    std::string gus_id, stan_id;
    person("gus", &gus_id);
    person("stan", &stan_id);
    auto sub = create_org(person("subowner"), "Sub Co", "guest");
    {
        auto c = db_->acquire();
        access::add_org_member(*c, sub, gus_id, "member", std::nullopt);
        access::add_project_member(*c, project_, gus_id, sub, std::nullopt, std::nullopt);
    }
    auto listed = get("/api/organisation/" + host_ + "/directory/add", owner_);
    ASSERT_EQ(listed.status, 200) << json::serialize(listed.body);
    const auto& candidates = listed.body.at("data").as_array();
    ASSERT_EQ(candidates.size(), 1u);  // the owner is a member already, Stan works elsewhere
    EXPECT_EQ(candidates.at(0).at("id"), json::value(gus_id));
    EXPECT_EQ(candidates.at(0).at("organisationMemberships"), json::parse(R"([{"name":"Sub Co"}])"));

    const auto path = "/api/directory/organisations/" + host_ + "/users/add";
    auto refused = post(path, owner_, {{"userIds", json::array{gus_id, stan_id}}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(count("SELECT COUNT(*) FROM organisation_members WHERE organisation_id = $1", {host_}), 1);
    EXPECT_EQ(post(path, owner_, json::object{}).status, 400);

    auto added = post(path, owner_, {{"userId", gus_id}});
    ASSERT_EQ(added.status, 200) << json::serialize(added.body);
    EXPECT_EQ(added.body.at("type"), json::value("success"));
    EXPECT_EQ(added.body.at("message"), json::value("User added to organisation successfully"));
    EXPECT_EQ(access::find_org_membership(*db_->acquire(), gus_id, host_)->status, "member");
    EXPECT_EQ(mails_to("gus@example.com").size(), 1u);
    EXPECT_EQ(post(path, owner_, {{"userIds", json::array{gus_id}}}).body.at("type"), json::value("info"));
    EXPECT_TRUE(get("/api/organisation/" + host_ + "/directory/add", owner_).body.at("data").as_array().empty());
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Engines, DirectoryTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         [](const auto& p) { return std::string(db::engine_name(p.param)); });
