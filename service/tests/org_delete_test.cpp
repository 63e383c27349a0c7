// Deleting organisations and projects: the typed name, access gone at once, restore within the
// retention period and the purge after it.
#include "service_fixture.hpp"

#include "access/membership.hpp"
#include "core/time.hpp"
#include "organisations/deletion.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

using namespace brenso;
namespace json = boost::json;

namespace {

// Drives deletion through the HTTP routes, and restore and purge through direct calls, over the
// same database. The helpers that return a value use EXPECT, because googletest allows ASSERT only
// in functions returning void. After a failed request they therefore go on to read the answer, and
// a missing key then throws and ends the test.
class OrgDeleteTest : public test_support::ServiceTest {
protected:
    std::string create_org(const std::string& cookie, const std::string& name) {
        auto a = post("/api/organisations", cookie, {{"name", name}, {"accountType", "host"}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return json::value_to<std::string>(a.body.at("data").at("id"));
    }
    std::string create_project(const std::string& cookie, const std::string& org, const std::string& name) {
        auto a = post("/api/add-project", cookie, {{"name", name}, {"organisationId", org}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return json::value_to<std::string>(a.body.at("projectId"));
    }
    // The confirmation travels as a JSON body on the DELETE request, not in the query.
    test_support::Answer del(const std::string& target, const std::string& cookie, const json::object& body) {
        return call(http::Method::del, target, cookie, json::serialize(body));
    }
    // Only the status matters to the callers: 200 while the project can be reached, 404 once it or
    // its organisation is deleted.
    int project_settings(const std::string& org, const std::string& project, const std::string& cookie) {
        return get("/api/project/" + org + "/" + project + "/settings", cookie).status;
    }
    int org_settings(const std::string& org, const std::string& cookie) {
        return get("/api/organisation/" + org + "/settings", cookie).status;
    }
    // A new session for someone, as after signing in again once the clock has moved far.
    std::string sign_in(const std::string& user_id) {
        // Writes the session straight to the database and builds the "name=value" cookie by hand,
        // without a sign-in request. The temporary lease lasts until the end of this statement.
        return std::string(auth::kSessionCookie) + "=" + auth::create_session(*db_->acquire(), config_, user_id);
    }
    // Two results are kept apart: the returned flag must be true even when the restore is refused,
    // while out.status tells the outcome, 0 for restored and 1 for refused.
    organisations::RestoreResult restore(const char* command, const std::string& id) {
        organisations::RestoreResult out;
        EXPECT_TRUE(organisations::run_restore_command(*db_, config_, {command, id}, out));
        return out;
    }
};

}  // namespace

TEST_P(OrgDeleteTest, ProjectDeletionNeedsTheExactNameAndRestoreBringsItBack) {
    // Time is moved by hand with advance, so the test can cross weeks of retention without
    // waiting.
    clock::Manual manual;
    std::string owner_id, member_id;
    auto owner = person("owner", &owner_id);
    auto member = person("member", &member_id);
    auto org = create_org(owner, "Delete Co");
    auto project = create_project(owner, org, "Harbour Bridge");
    auto other = create_project(owner, org, "Other Works");
    {
        // The block gives the lease back before the requests below need the database.
        auto lease = db_->acquire();
        // Without a permission template the member belongs to the organisation and the project but
        // may not delete, which gives the 403 below.
        access::add_org_member(*lease, org, member_id, "member", std::nullopt);
        access::add_project_member(*lease, project, member_id, org, std::nullopt, std::nullopt);
    }
    // Taken before the deletion, so that the restore can be held to the same number of people and
    // not to a fixed figure.
    const auto members_before = count("SELECT COUNT(*) FROM project_members WHERE project_id = $1", {project});

    // A member without the settings permission, another letter case, or no name: refused, nothing changes.
    EXPECT_EQ(del("/api/projects/delete", member, {{"projectId", project}, {"confirmName", "Harbour Bridge"}}).status,
              403);
    // The name is compared exactly as typed: the trailing space is not trimmed, and a different
    // case is not forgiven.
    for (const char* typed : {"harbour bridge", "Harbour Bridge ", ""}) {
        SCOPED_TRACE(typed);
        auto a = del("/api/projects/delete", owner, {{"projectId", project}, {"confirmName", typed}});
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.body.at("error"),
                  json::value("Project name does not match. Please type the exact project name to confirm."));
    }
    EXPECT_EQ(project_settings(org, project, owner), 200);

    auto done = del("/api/projects/delete", owner, {{"projectId", project}, {"confirmName", "Harbour Bridge"}});
    ASSERT_EQ(done.status, 200) << json::serialize(done.body);
    EXPECT_EQ(done.body.at("redirectTo"), json::value("/" + org + "/dashboard"));
    // Gone for everyone at once; the other project stays.
    EXPECT_EQ(project_settings(org, project, owner), 404);
    // The membership rows really leave this table, so queries on project_members need no filter
    // for deleted projects.
    EXPECT_EQ(count("SELECT COUNT(*) FROM project_members WHERE project_id = $1", {project}), 0);
    EXPECT_EQ(project_settings(org, other, owner), 200);
    // A second deletion answers 404 even with the right name, as for a project that does not
    // exist.
    EXPECT_EQ(del("/api/projects/delete", owner, {{"projectId", project}, {"confirmName", "Harbour Bridge"}}).status,
              404);

    // Day 29 is still inside the 30 days. The purge runs before the restore to show that it leaves
    // such a project alone.
    manual.advance(std::chrono::hours(24 * 29));
    EXPECT_EQ(organisations::purge_deleted(*services_), 0u);
    auto restored = restore("restore-project", project);
    EXPECT_EQ(restored.status, 0) << restored.message;
    owner = sign_in(owner_id);
    EXPECT_EQ(project_settings(org, project, owner), 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM project_members WHERE project_id = $1", {project}), members_before);
    EXPECT_EQ(restore("restore-project", project).status, 1);  // not deleted any more
}

TEST_P(OrgDeleteTest, PurgeRemovesAProjectOnlyAfterTheRetentionPeriod) {
    clock::Manual manual;
    std::string owner_id;
    auto owner = person("owner", &owner_id);
    auto org = create_org(owner, "Purge Co");
    auto project = create_project(owner, org, "Old Works");
    ASSERT_EQ(del("/api/projects/delete", owner, {{"projectId", project}, {"confirmName", "Old Works"}}).status, 200);

    // 30 days are 43,200 minutes. This stops at 43,199, and the two minutes added further down
    // lead to 43,201, so the limit is tested from both sides.
    manual.advance(std::chrono::hours(24 * 30) - std::chrono::minutes(1));
    EXPECT_EQ(organisations::purge_deleted(*services_), 0u);
    // The project's own row stays while it waits; deletion only makes it unreachable.
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE id = $1", {project}), 1);

    manual.advance(std::chrono::minutes(2));
    // Past the period the record cannot come back, and the purge takes it with its archived people.
    auto refused = restore("restore-project", project);
    // Asked before the purge runs, so the refusal comes from the age of the deletion and not from
    // a missing row.
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.message.find("retention"), std::string::npos) << refused.message;
    EXPECT_EQ(organisations::purge_deleted(*services_), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE id = $1", {project}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM archived_project_members WHERE project_id = $1", {project}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM permission_templates WHERE project_id = $1", {project}), 0);
    EXPECT_EQ(org_settings(org, sign_in(owner_id)), 200);
}

TEST_P(OrgDeleteTest, OrganisationDeletionTakesItsProjectsAndPeopleAndRestoresThem) {
    clock::Manual manual;
    std::string guest_id;
    auto owner = person("owner");
    auto guest = person("guest", &guest_id);
    auto org = create_org(owner, "Gone Co");
    auto project = create_project(owner, org, "Tower");
    // Deleted on its own before the organisation is, to show later that the organisation's restore
    // does not bring it back.
    auto alone = create_project(owner, org, "Deleted First");
    // The guest's organisation works in a project of another host.
    auto guest_org = create_org(guest, "Guest Co");
    auto host = create_org(owner, "Host Co");
    auto hosted = create_project(owner, host, "Hosted");
    {
        auto lease = db_->acquire();
        // The guest joins on behalf of their own organisation, so this row depends on Guest Co and
        // not on the host.
        access::add_project_member(*lease, hosted, guest_id, guest_org, std::nullopt, std::nullopt);
    }
    ASSERT_EQ(del("/api/projects/delete", owner, {{"projectId", alone}, {"confirmName", "Deleted First"}}).status, 200);

    EXPECT_EQ(del("/api/organisations/delete", owner, {{"organisationId", org}, {"confirmName", "gone co"}}).status,
              400);
    EXPECT_EQ(org_settings(org, owner), 200);
    auto done = del("/api/organisations/delete", owner, {{"organisationId", org}, {"confirmName", "Gone Co"}});
    ASSERT_EQ(done.status, 200) << json::serialize(done.body);
    EXPECT_EQ(done.body.at("redirectTo"), json::value("/dashboard"));
    EXPECT_EQ(org_settings(org, owner), 404);
    EXPECT_EQ(project_settings(org, project, owner), 404);
    // The same owner's other organisation is untouched: deletion follows the organisation, not the
    // person.
    EXPECT_EQ(org_settings(host, owner), 200);
    // Its name is free again for a new organisation while it waits.
    auto again = create_org(owner, "Gone Co");

    // A deleted organisation's own people also leave other hosts' projects.
    ASSERT_EQ(
        del("/api/organisations/delete", guest, {{"organisationId", guest_org}, {"confirmName", "Guest Co"}}).status,
        200);
    // Counted for the guest alone, because the host's own people remain in the project.
    EXPECT_EQ(count("SELECT COUNT(*) FROM project_members WHERE project_id = $1 AND user_id = $2", {hosted, guest_id}),
              0);

    // A project that went with its organisation comes back only with it.
    EXPECT_EQ(restore("restore-project", project).status, 1);
    // The second "Gone Co" holds the name now, so the restore is refused until that one is deleted
    // a few lines down.
    auto clash = restore("restore-organisation", org);
    EXPECT_EQ(clash.status, 1);
    EXPECT_NE(clash.message.find("name"), std::string::npos) << clash.message;
    ASSERT_EQ(del("/api/organisations/delete", owner, {{"organisationId", again}, {"confirmName", "Gone Co"}}).status,
              200);
    auto restored = restore("restore-organisation", org);
    ASSERT_EQ(restored.status, 0) << restored.message;
    // The first cookie still works because this test never moves the clock.
    EXPECT_EQ(org_settings(org, owner), 200);
    EXPECT_EQ(project_settings(org, project, owner), 200);
    // The project deleted on its own before stays deleted until restored itself.
    EXPECT_EQ(project_settings(org, alone, owner), 404);
    EXPECT_EQ(restore("restore-project", alone).status, 0);
    EXPECT_EQ(project_settings(org, alone, owner), 200);

    // The restore reaches beyond the organisation's own projects: the guest's place in the host's
    // project returns too.
    ASSERT_EQ(restore("restore-organisation", guest_org).status, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM project_members WHERE project_id = $1 AND user_id = $2", {hosted, guest_id}),
              1);
}

TEST_P(OrgDeleteTest, PurgeRemovesAnOrganisationWithItsProjectsAndRecords) {
    clock::Manual manual;
    auto owner = person("owner");
    auto org = create_org(owner, "Purged Co");
    auto project = create_project(owner, org, "Site");
    ASSERT_EQ(del("/api/organisations/delete", owner, {{"organisationId", org}, {"confirmName", "Purged Co"}}).status,
              200);
    // Straight after the deletion nothing is due yet.
    EXPECT_EQ(organisations::purge_deleted(*services_), 0u);

    manual.advance(std::chrono::hours(24 * 31));
    // The result is 1 although a project goes as well: a project removed with its organisation is
    // not counted separately.
    EXPECT_EQ(organisations::purge_deleted(*services_), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM organisations WHERE id = $1", {org}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE id = $1", {project}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM archived_organisation_members WHERE organisation_id = $1", {org}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM permission_templates WHERE organisation_id = $1", {org}), 0);
    // Once purged, the organisation gives the same status 1 as a refused restore.
    EXPECT_EQ(restore("restore-organisation", org).status, 1);
}

// Runs the tests above once per engine, since the SQL has to behave alike on both. The last
// argument puts the engine's name in the test name instead of an index; googletest needs these
// names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Engines, OrgDeleteTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         [](const auto& p) { return std::string(db::engine_name(p.param)); });
