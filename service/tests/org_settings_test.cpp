// Organisation and project settings through the real route table: the information forms and the
// administrators.
#include "service_fixture.hpp"

#include "access/membership.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

using namespace brenso;
namespace json = boost::json;

namespace {

// Sends requests as different people and reads the settings back through the API, so a test sees
// what was stored and not merely what a save answered. Two kinds of id run through the tests: a
// user id names the person, a membership id names that person's place in one organisation or
// project. The administrator routes take membership ids, which is why the helpers and tests look
// them up first. The helpers that return a value report with EXPECT, as ASSERT works only in void
// functions.
class OrgSettingsTest : public test_support::ServiceTest {
protected:
    std::string create_org(const std::string& cookie, const std::string& name, const std::string& bn = "") {
        auto a = post("/api/organisations", cookie, {{"name", name}, {"accountType", "host"}, {"businessNumber", bn}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return json::value_to<std::string>(a.body.at("data").at("id"));
    }
    std::string create(const std::string& cookie, const std::string& org, const std::string& name) {
        auto a = post("/api/add-project", cookie, {{"name", name}, {"organisationId", org}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return json::value_to<std::string>(a.body.at("projectId"));
    }
    // Puts the person into the organisation without a template; answers their organisationUserId.
    std::string join(const std::string& org, const std::string& user_id) {
        // The insert and the lookup share one lease. The result is dereferenced unchecked because
        // the row was added on the line before.
        auto lease = db_->acquire();
        access::add_org_member(*lease, org, user_id, "member", std::nullopt);
        return access::find_org_membership(*lease, user_id, org)->member_id;
    }
    // Keeps the order of the answer, so comparing with a vector also checks how the administrators
    // are sorted.
    std::vector<std::string> admin_emails(const std::string& org, const std::string& cookie) {
        auto a = get("/api/organisations/admins?organisationId=" + org, cookie);
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        std::vector<std::string> out;
        for (const auto& e : a.body.at("admins").as_array()) out.push_back(json::value_to<std::string>(e.at("email")));
        return out;
    }
    // Throws when the key is missing or the value is not a string, null included; fields that may
    // be null are tested with is_null instead.
    static std::string text(const json::value& v, std::string_view key) {
        return json::value_to<std::string>(v.at(key));
    }
};

}  // namespace

TEST_P(OrgSettingsTest, OrganisationInformationIsCheckedAndSaved) {
    auto owner = person("owner");
    // The two organisations have different names and numbers, so that the identity clash further
    // down can only be with "Taken Co".
    auto org = create_org(owner, "Info Co", "11 222");
    create_org(owner, "Taken Co", "99");
    const auto target = "/api/organisations/" + org + "/settings/info";

    // A null message means that only the field carrying the error is checked, not its wording.
    struct Case {
        const char* label;
        json::object body;
        const char* field;
        const char* message;
    };
    // The long values are one character over their limits: 101 for 100, 501 for 500 and 51 for 50.
    // The name " A " has three characters as typed but one after trimming, which is below the
    // minimum of 2.
    const Case refused[] = {
        {"short name", {{"name", " A "}}, "name", "Organisation name must be at least 2 characters."},
        {"long name", {{"name", std::string(101, 'n')}}, "name", "Organisation name must be 100 characters or fewer."},
        {"control character", {{"name", "Bad\nName"}}, "name", nullptr},
        {"long description",
         {{"name", "Info Co"}, {"description", std::string(501, 'd')}},
         "description",
         "Description must be 500 characters or fewer."},
        {"long business number",
         {{"name", "Info Co"}, {"businessNumber", std::string(51, '1')}},
         "businessNumber",
         "Business number must be 50 characters or fewer."},
    };
    // Errors come back as a list per field. The ASSERT on the field comes first because reading a
    // missing key would throw.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.label);
        auto a = post(target, owner, c.body);
        EXPECT_EQ(a.status, 400);
        ASSERT_TRUE(a.body.at("form").at("errors").as_object().contains(c.field)) << json::serialize(a.body);
        if (c.message) {
            EXPECT_EQ(a.body.at("form").at("errors").at(c.field).at(0), json::value(c.message));
        }
    }
    // Read back after the whole loop: none of the refused forms may have changed the name.
    EXPECT_EQ(text(get("/api/organisation/" + org + "/settings", owner).body.at("infoFormDefaults"), "name"),
              "Info Co");

    // The identity of another organisation is refused and changes nothing.
    auto clash = post(target, owner, {{"name", "taken co"}, {"businessNumber", "9-9"}});
    EXPECT_EQ(clash.status, 409);

    // The input is untidy on purpose: the name is stored without its outer spaces, and "12
    // 345-678" is stored as "12345678".
    auto saved = post(target, owner,
                      {{"name", "  Renamed Co  "},
                       {"description", "Builders"},
                       {"businessNumber", "12 345-678"},
                       {"discipline", "Civil"}});
    ASSERT_EQ(saved.status, 200) << json::serialize(saved.body);
    EXPECT_EQ(saved.body.at("success"), json::value(true));
    auto info = get("/api/organisation/" + org + "/settings", owner).body.at("infoFormDefaults");
    EXPECT_EQ(text(info, "name"), "Renamed Co");
    EXPECT_EQ(text(info, "description"), "Builders");
    EXPECT_EQ(text(info, "businessNumber"), "12345678");
    EXPECT_EQ(text(info, "discipline"), "Civil");

    // Clearing the optional fields stores nothing for them.
    ASSERT_EQ(post(target, owner, {{"name", "Renamed Co"}, {"description", ""}, {"discipline", ""}}).status, 200);
    info = get("/api/organisation/" + org + "/settings", owner).body.at("infoFormDefaults");
    EXPECT_TRUE(info.at("description").is_null());
    EXPECT_TRUE(info.at("discipline").is_null());
}

TEST_P(OrgSettingsTest, OrganisationKeepsAtLeastOneAdministrator) {
    std::string owner_id, member_id, outsider_id;
    auto owner = person("owner", &owner_id);
    auto member = person("member", &member_id);
    auto outsider = person("outsider", &outsider_id);
    auto org = create_org(owner, "Admin Co");
    auto other = create_org(outsider, "Other Co");
    // This id belongs to the owner's membership in this organisation, not to the person. The
    // lookup is dereferenced directly because creating the organisation made the owner a member.
    const auto owner_membership = access::find_org_membership(*db_->acquire(), owner_id, org)->member_id;
    const auto member_membership = join(org, member_id);
    const auto outsider_membership = access::find_org_membership(*db_->acquire(), outsider_id, other)->member_id;

    // The creator is the administrator from the start; nobody had to be added.
    EXPECT_EQ(admin_emails(org, owner), std::vector<std::string>{"owner@example.com"});

    // The last administrator cannot be removed, and a member without rights cannot manage them.
    auto last = call(http::Method::del,
                     "/api/organisations/admins?organisationId=" + org + "&adminId=" + owner_membership, owner);
    EXPECT_EQ(last.status, 400);
    EXPECT_EQ(last.body.at("error"), json::value("The organisation must keep at least one administrator"));
    EXPECT_EQ(
        post("/api/organisations/admins", member, {{"organisationId", org}, {"organisationUserId", member_membership}})
            .status,
        403);

    // Someone outside the organisation is not made its administrator through it.
    const struct {
        const char* label;
        std::string organisation_user_id;
        int status;
    } refused[] = {{"nobody chosen", "", 400}, {"another organisation's member", outsider_membership, 404}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.label);
        auto a = post("/api/organisations/admins", owner,
                      {{"organisationId", org}, {"organisationUserId", c.organisation_user_id}});
        EXPECT_EQ(a.status, c.status) << json::serialize(a.body);
    }

    auto added =
        post("/api/organisations/admins", owner, {{"organisationId", org}, {"organisationUserId", member_membership}});
    ASSERT_EQ(added.status, 200) << json::serialize(added.body);
    // Adding the same person again is a conflict and not a silent success.
    EXPECT_EQ(
        post("/api/organisations/admins", owner, {{"organisationId", org}, {"organisationUserId", member_membership}})
            .status,
        409);
    // The member was added last but comes first, so the list is not in the order of adding.
    EXPECT_EQ(admin_emails(org, owner), (std::vector<std::string>{"member@example.com", "owner@example.com"}));
    // The new administrator may run the settings now.
    EXPECT_EQ(get("/api/organisation/" + org + "/settings", member).status, 200);

    // An administrator of another organisation is not removed through this one.
    EXPECT_EQ(call(http::Method::del,
                   "/api/organisations/admins?organisationId=" + org + "&adminId=" + outsider_membership, owner)
                  .status,
              404);
    EXPECT_EQ(admin_emails(other, outsider).size(), 1u);

    // With two, either may go; the one left is the last again.
    ASSERT_EQ(call(http::Method::del,
                   "/api/organisations/admins?organisationId=" + org + "&adminId=" + owner_membership, member)
                  .status,
              200);
    EXPECT_EQ(admin_emails(org, member), std::vector<std::string>{"member@example.com"});
    // The old session is still valid but the right is gone, so the answer is 403 at once, without
    // a new sign-in.
    EXPECT_EQ(get("/api/organisation/" + org + "/settings", owner).status, 403);
    // The rule counts the administrators who are left, so it now protects the member just as it
    // protected the owner.
    EXPECT_EQ(call(http::Method::del,
                   "/api/organisations/admins?organisationId=" + org + "&adminId=" + member_membership, member)
                  .status,
              400);
    // Losing the administrator role does not end the membership: the owner and the member are both
    // still here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM organisation_members WHERE organisation_id = $1", {org}), 2);
}

TEST_P(OrgSettingsTest, ProjectInformationAndAddressAreCheckedAndSaved) {
    auto owner = person("owner");
    auto org = create_org(owner, "Project Co");
    auto project = create(owner, org, "Tower");
    // Saving goes to one address per form, while reading returns both forms from a single settings
    // address.
    const auto info = "/api/projects/" + project + "/settings/info";
    const auto address = "/api/projects/" + project + "/settings/address";
    const auto settings = "/api/project/" + org + "/" + project + "/settings";

    struct Case {
        const char* label;
        std::string target;
        json::object body;
        const char* field;
        const char* message;
    };
    const json::object named{{"name", "Tower"}};
    // Adds fields to a copy of the valid name, so a refusal of the information form is about the
    // field under test. The address cases do not use it, because that form has no name.
    auto with = [&](json::object extra) {
        json::object o = named;
        for (auto& [k, v] : extra) o[k] = v;
        return o;
    };
    // "2026-02-30" has the right shape, but February 2026 ends on the 28th, so the date must be
    // checked against the calendar. Latitude 91 is one degree past the pole. The time zone case
    // cannot be refused merely for its slash, since "Australia/Sydney" has one too.
    const Case refused[] = {
        {"short name", info, {{"name", "T"}}, "name", "Project name must be at least 2 characters."},
        {"end before start", info, with({{"projectStartDate", "2026-03-02"}, {"projectEndDate", "2026-03-01"}}),
         "projectEndDate", "End date cannot be before start date"},
        {"date that does not exist", info, with({{"projectStartDate", "2026-02-30"}}), "projectStartDate",
         "Please select a valid date."},
        {"value with letters", info, with({{"projectValue", "12a3.4"}}), "projectValue", nullptr},
        {"value with two points", info, with({{"projectValue", "1.2.3"}}), "projectValue", nullptr},
        {"currency that is not a code", info, with({{"projectCurrency", "A$"}}), "projectCurrency", nullptr},
        {"latitude out of range", address, {{"projectLatitude", "91"}}, "projectLatitude", nullptr},
        {"longitude not a number", address, {{"projectLongitude", "east"}}, "projectLongitude", nullptr},
        {"time zone that is a path", address, {{"projectTimeZone", "../../etc/passwd"}}, "projectTimeZone", nullptr},
    };
    // The target differs from case to case, so one loop covers both forms.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.label);
        auto a = post(c.target, owner, c.body);
        EXPECT_EQ(a.status, 400);
        ASSERT_TRUE(a.body.at("form").at("errors").as_object().contains(c.field)) << json::serialize(a.body);
        if (c.message) {
            EXPECT_EQ(a.body.at("form").at("errors").at(c.field).at(0), json::value(c.message));
        }
    }
    // After the refusals the name is unchanged and there is still no address: a form with an error
    // stores nothing.
    auto untouched = get(settings, owner).body;
    EXPECT_EQ(text(untouched.at("infoForm"), "name"), "Tower");
    EXPECT_EQ(untouched.at("hasExistingAddress"), json::value(false));

    // Equal dates are allowed; the value is kept as typed.
    auto saved = post(info, owner,
                      {{"name", "Tower Two"},
                       {"projectCode", "T2"},
                       {"projectValue", "1234.5"},
                       {"projectCurrency", "nzd"},
                       {"projectStartDate", "2026-03-01"},
                       {"projectEndDate", "2026-03-01"},
                       {"projectManager", "owner Tester"}});
    ASSERT_EQ(saved.status, 200) << json::serialize(saved.body);
    // Coordinates are sent and returned as strings too, which keeps their digits exactly:
    // "-33.8688" comes back unchanged.
    ASSERT_EQ(post(address, owner,
                   {{"streetAddress1", "1 George St"},
                    {"city", "Sydney"},
                    {"projectTimeZone", "Australia/Sydney"},
                    {"projectLatitude", "-33.8688"},
                    {"projectLongitude", "151.2093"}})
                  .status,
              200);
    auto loaded = get(settings, owner).body;
    const auto& i = loaded.at("infoForm");
    EXPECT_EQ(text(i, "name"), "Tower Two");
    EXPECT_EQ(text(i, "projectValue"), "1234.5");
    EXPECT_EQ(text(i, "projectCurrency"), "NZD");
    EXPECT_EQ(text(i, "projectEndDate"), "2026-03-01");
    EXPECT_EQ(text(i, "projectManager"), "owner Tester");
    EXPECT_EQ(text(loaded.at("addressForm"), "projectTimeZone"), "Australia/Sydney");
    EXPECT_EQ(text(loaded.at("addressForm"), "projectLatitude"), "-33.8688");
    EXPECT_EQ(loaded.at("hasExistingAddress"), json::value(true));

    // The project manager picker lists the project's people.
    auto members = get("/api/directory/" + project + "/users", owner).body.at("users").as_array();
    // Stops before the first element is read if the list is empty. The project's creator is its
    // only person, and the name matches the project manager saved above.
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(text(members[0], "name"), "owner Tester");
}

TEST_P(OrgSettingsTest, ProjectAdministratorsBesideTheOrganisationsOwn) {
    std::string owner_id, member_id, outsider_id;
    auto owner = person("owner", &owner_id);
    auto member = person("member", &member_id);
    auto outsider = person("outsider", &outsider_id);
    auto org = create_org(owner, "Host Co");
    auto other = create_org(outsider, "Guest Co");
    auto project = create(owner, org, "Tower");
    const auto member_membership = join(org, member_id);
    const auto outsider_membership = access::find_org_membership(*db_->acquire(), outsider_id, other)->member_id;
    // Fetches the lists again on each call, so that checks after a change do not see an old
    // answer.
    auto admins = [&] { return get("/api/projects/admins?projectId=" + project, owner).body; };
    auto emails = [](const json::value& list) {
        std::vector<std::string> out;
        for (const auto& e : list.as_array()) out.push_back(json::value_to<std::string>(e.at("email")));
        return out;
    };

    // The organisation's administrator is listed as such, not among the project's own.
    auto listed = admins();
    // The owner holds the project through the organisation, so the list of the project's own
    // administrators starts empty.
    EXPECT_EQ(emails(listed.at("organisationAdmins")), std::vector<std::string>{"owner@example.com"});
    EXPECT_TRUE(listed.at("admins").as_array().empty());
    // The two candidates match the organisation's two members, the owner and the member who
    // joined; the outsider belongs to another organisation.
    EXPECT_EQ(get("/api/projects/admins/candidates?projectId=" + project, owner).body.at("users").as_array().size(),
              2u);

    // Adding takes the id of the organisation membership, because the person may not be in the
    // project yet. Removing, further down, takes the id of the project membership. The two must
    // not be swapped.
    auto add = [&](const std::string& who) {
        return post("/api/projects/admins", owner, {{"projectId", project}, {"organisationUserId", who}});
    };
    // The outsider has a valid membership id, but in another organisation.
    EXPECT_EQ(add(outsider_membership).status, 404);
    ASSERT_EQ(add(member_membership).status, 200);
    // A second attempt is a conflict, as for the organisation's administrators.
    EXPECT_EQ(add(member_membership).status, 409);
    listed = admins();
    EXPECT_EQ(emails(listed.at("admins")), std::vector<std::string>{"member@example.com"});
    // Made an administrator, the person is in the project and may run its settings.
    EXPECT_EQ(get("/api/project/" + org + "/" + project + "/settings", member).status, 200);

    auto remove = [&](const std::string& id, const std::string& cookie) {
        return call(http::Method::del, "/api/projects/admins?projectId=" + project + "&adminId=" + id, cookie);
    };
    // The owner's membership in the project exists from its creation, so it can be looked up and
    // tried here. It is refused because the role comes from the organisation.
    auto owner_in_project = access::find_project_access(*db_->acquire(), owner_id, {}, project)->member_id;
    auto refused = remove(owner_in_project, owner);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body.at("error"), json::value("Organisation admins cannot be removed from project admin list"));

    // The project keeps at least one holder of its owner template.
    db_->acquire()->execute("UPDATE project_members SET permission_template_id = NULL WHERE id = $1",
                            {owner_in_project});
    const auto member_in_project = json::value_to<std::string>(listed.at("admins").at(0).at("id"));
    EXPECT_EQ(remove(member_in_project, member).status, 400);
    // Gives the owner the template back by copying it from the member's row. This has to come
    // before the removal below, while the member still holds it; with two holders again, that
    // removal is allowed.
    db_->acquire()->execute(
        "UPDATE project_members SET permission_template_id = (SELECT permission_template_id FROM project_members"
        " WHERE id = $1) WHERE id = $2",
        {member_in_project, owner_in_project});

    ASSERT_EQ(remove(member_in_project, owner).status, 200);
    EXPECT_TRUE(admins().at("admins").as_array().empty());
    // Only the role is taken away: the owner and the member both remain in the project.
    EXPECT_EQ(count("SELECT COUNT(*) FROM project_members WHERE project_id = $1", {project}), 2);
    // The membership row still exists but no longer counts as an administrator, so the answer is
    // 404.
    EXPECT_EQ(remove(member_in_project, owner).status, 404);
}

TEST_P(OrgSettingsTest, ProjectLogoAndCoverPhotoAreStoredApart) {
    auto owner = person("owner");
    auto org = create_org(owner, "Photo Co");
    auto project = create(owner, org, "Tower");
    const std::string boundary = "----brensoTestBoundary";
    // The PNG signature, 64 zero bytes and a word, 8 + 64 + 6 = 78 bytes in all. It is not a
    // picture that could be decoded, yet the upload accepts it. The zero bytes are why it is built
    // as a std::string with explicit lengths.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0') + "pixels";
    // A multipart body must match the format exactly: two hyphens before the boundary, CRLF line
    // ends, an empty line between the headers and the content, and two more hyphens after the
    // closing boundary. The content type below names the boundary without the added hyphens.
    const auto form = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.png\"\r\n" +
                      "Content-Type: image/png\r\n\r\n" + png + "\r\n--" + boundary + "--\r\n";
    const auto type = "multipart/form-data; boundary=" + boundary;
    const auto settings = "/api/project/" + org + "/" + project + "/settings";
    auto target = [&](const char* kind) { return "/api/projects/image?projectId=" + project + "&type=" + kind; };

    // Both uploads send the same bytes, so only the type in the address tells them apart.
    // Identical content must not make the two images share one fate.
    auto logo = call(http::Method::post, target("logo"), owner, form, type);
    auto photo = call(http::Method::post, target("photo"), owner, form, type);
    ASSERT_EQ(logo.status, 200) << json::serialize(logo.body);
    ASSERT_EQ(photo.status, 200) << json::serialize(photo.body);
    auto loaded = get(settings, owner).body;
    EXPECT_EQ(loaded.at("projectLogoUrl"), logo.body.at("imageUrl"));
    EXPECT_EQ(loaded.at("projectPhotoUrl"), photo.body.at("imageUrl"));
    // No cookie is passed here, so the image loads from its address without a session.
    EXPECT_EQ(call(http::Method::get, text(photo.body, "imageUrl")).status, 200);
    // A type other than the two known ones is refused and not stored under a new name.
    EXPECT_EQ(call(http::Method::post, target("banner"), owner, form, type).status, 400);

    // Removing the photo clears its address in the settings and makes the old address answer 404,
    // while the logo with the same content stays.
    ASSERT_EQ(call(http::Method::del, target("photo"), owner).status, 200);
    loaded = get(settings, owner).body;
    EXPECT_TRUE(loaded.at("projectPhotoUrl").is_null());
    EXPECT_EQ(loaded.at("projectLogoUrl"), logo.body.at("imageUrl"));
    EXPECT_EQ(call(http::Method::get, text(photo.body, "imageUrl")).status, 404);
}

// Runs these tests on both engines as well, with the engine's name in the test name, so a failure
// shows at once which database it concerns.
INSTANTIATE_TEST_SUITE_P(Engines, OrgSettingsTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         [](const auto& p) { return std::string(db::engine_name(p.param)); });
