// Mail configuration: the default sets, activation per project and what a project may use; the
// routes' rules (prefixes, names, reply types, deletion of a used type, sanitised templates,
// signature defaults) and who may change what.
#include "service_fixture.hpp"

#include "access/membership.hpp"
#include "mail/config.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>

using namespace brenso;
using test_support::Answer;
namespace json = boost::json;

namespace {

// Throws when the value is not a JSON string, so an id that comes back null or as a number fails
// the test where it is read, before it can be built into a path.
std::string str(const json::value& v) { return json::value_to<std::string>(v); }

// Runs once per database engine and gives each test one owner, one host organisation and one
// project, all made through the routes. Tests then either call the mail functions directly on a
// leased connection or send requests with a cookie, and check the stored rows with count().
class MailConfigTest : public test_support::ServiceTest {
protected:
    // A fatal assertion here ends SetUp and keeps the test body from running, so no test starts
    // with an empty organisation or project id.
    void SetUp() override {
        ServiceTest::SetUp();
        // A skip raised in the base SetUp returns from that function alone. Without this check the
        // requests below would still be sent.
        if (IsSkipped()) return;
        owner_ = person("owner", &owner_id_);
        auto a = post("/api/organisations", owner_, {{"name", "Host Build"}, {"accountType", "host"}});
        ASSERT_EQ(a.status, 200) << json::serialize(a.body);
        // The two creation routes answer differently: the organisation's id sits under data.id,
        // the project's in a top-level projectId.
        host_ = str(a.body.at("data").at("id"));
        auto p = post("/api/add-project", owner_, {{"name", "Tower"}, {"organisationId", host_}});
        ASSERT_EQ(p.status, 200) << json::serialize(p.body);
        project_ = str(p.body.at("projectId"));
    }

    // A member of the organisation and the project whose templates grant nothing.
    std::string bare_member() {
        std::string id;
        auto cookie = person("bare", &id);
        auto lease = db_->acquire();
        auto now = now_text();
        // Organisation and project membership each take their own template, so two ids are needed.
        // The rows set a scope and a name but no abilities.
        auto org_template = ids::random_id(), project_template = ids::random_id();
        // $2 and $3 serve both rows: one organisation and one timestamp. The NULL project_id marks
        // the first row as organisation-wide, while the second is tied to the project by $5.
        lease->execute(
            "INSERT INTO permission_templates (id, organisation_id, project_id, scope, name, created_at, updated_at)"
            " VALUES ($1, $2, NULL, 'organisation', 'Nothing', $3, $3), ($4, $2, $5, 'project', 'Nothing', $3, $3)",
            {org_template, host_, now, project_template, project_});
        access::add_org_member(*lease, host_, id, "member", org_template);
        access::add_project_member(*lease, project_, id, host_, project_template, owner_id_);
        return cookie;
    }

    // Serialises the object and passes it to call(), which takes raw text. Tests that want to
    // write the JSON by hand use call() directly.
    Answer put(const std::string& target, const std::string& cookie, const json::object& body) {
        return call(http::Method::put, target, cookie, json::serialize(body));
    }
    Answer patch(const std::string& target, const std::string& cookie, const json::object& body) {
        return call(http::Method::patch, target, cookie, json::serialize(body));
    }
    Answer del(const std::string& target, const std::string& cookie) { return call(http::Method::del, target, cookie); }

    // The two bases differ by the project segment alone, and that segment decides the scope: a row
    // added under org_base() belongs to the organisation, one added under project_base() to the
    // project.
    std::string org_base() const { return "/api/" + host_ + "/mail-templates"; }
    std::string project_base() const { return "/api/" + host_ + "/" + project_ + "/mail-templates"; }

    // Adds a type as the owner and returns its id. It uses EXPECT because ASSERT cannot be used in
    // a function that returns a value; after a refusal, reading the missing id throws and ends the
    // test anyway.
    std::string add_type(const std::string& base, const std::string& name, const char* prefix = "X") {
        auto a = post(base + "/types", owner_, {{"name", name}, {"mailTypePrefix", prefix}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return str(a.body.at("id"));
    }

    // Accepts rows of any kind with a name and keeps their order, so comparing the result with a
    // vector checks count, names and order together.
    template <class T>
    static std::vector<std::string> names(const std::vector<T>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.name);
        return out;
    }

    // owner_ holds the cookie sent with requests, owner_id_ the user id that appears in rows and
    // answers. Mixing them up compiles, since both are strings.
    std::string owner_, owner_id_, host_, project_;
};

// Works on the mail functions through one connection, without the routes. The steps build on each
// other, so each expected count depends on what ran before it.
TEST_P(MailConfigTest, DefaultsAreMadeOnceAndActivationDecidesWhatAProjectUses) {
    auto lease = db_->acquire();
    auto& c = *lease;
    EXPECT_FALSE(mail::has_organisation_templates(c, host_));
    // std::nullopt as the project puts the rows in the organisation's scope; passing project_
    // further down makes the same set in the project's scope.
    auto types = mail::create_default_types(c, host_, std::nullopt);
    // Fatal, because types[0] is read below.
    ASSERT_EQ(types.size(), 5u);
    EXPECT_EQ(mail::create_default_statuses(c, host_, std::nullopt).size(), 5u);
    EXPECT_EQ(mail::create_default_responses(c, host_, std::nullopt).size(), 5u);
    EXPECT_TRUE(mail::has_organisation_templates(c, host_));
    // A second run makes nothing; one removed default comes back alone.
    EXPECT_TRUE(mail::create_default_types(c, host_, std::nullopt).empty());
    EXPECT_TRUE(mail::create_default_statuses(c, host_, std::nullopt).empty());
    EXPECT_TRUE(mail::create_default_responses(c, host_, std::nullopt).empty());
    // Leaves four of the five defaults. The next call returns just the missing name, and the total
    // is five again, so the four surviving rows were not duplicated.
    c.execute("DELETE FROM mail_types WHERE id = $1", {types[0].id});
    EXPECT_EQ(names(mail::create_default_types(c, host_, std::nullopt)), std::vector<std::string>{types[0].name});
    EXPECT_EQ(mail::organisation_types(c, host_).size(), 5u);

    // Nothing is active in the project until it is switched on.
    EXPECT_TRUE(mail::active_types(c, project_).empty());
    // 5 types + 5 statuses + 5 responses = 15. The second call returns 15 again, so the result is
    // not a count of newly added rows.
    EXPECT_EQ(mail::activate_organisation_settings(c, host_, project_), 15u);
    EXPECT_EQ(mail::activate_organisation_settings(c, host_, project_), 15u);  // repeatable
    EXPECT_EQ(mail::active_types(c, project_).size(), 5u);
    EXPECT_EQ(mail::active_statuses(c, project_).size(), 5u);
    EXPECT_EQ(mail::active_responses(c, project_).size(), 5u);

    // Switching one off hides it; the project's own rows are always active.
    const auto rfi = mail::organisation_types(c, host_);
    // Looks the type up by prefix in a freshly read list, because the default that was deleted
    // above has been made again and the ids in types may no longer match. The list is kept in a
    // variable so that the iterator stays valid to the end of the test.
    auto rfi_it = std::find_if(rfi.begin(), rfi.end(), [](const auto& t) { return t.prefix == "RFI"; });
    ASSERT_NE(rfi_it, rfi.end());
    mail::set_active(c, project_, mail::OptionKind::type, rfi_it->id, false);
    EXPECT_FALSE(mail::find_active_type(c, project_, rfi_it->id));
    // 5 active - 1 switched off = 4.
    EXPECT_EQ(mail::active_types(c, project_).size(), 4u);
    auto own = mail::create_default_types(c, host_, project_);
    ASSERT_EQ(own.size(), 5u);  // the project's scope has none of those names yet
    // 4 organisation types still active + 5 of the project's own = 9, with no activation call for
    // the new ones.
    EXPECT_EQ(mail::active_types(c, project_).size(), 9u);
    EXPECT_TRUE(mail::find_active_type(c, project_, own[0].id));
    // The two listings stay apart: the project's copies do not show up among the organisation's
    // five, even though the names are the same.
    EXPECT_EQ(mail::project_types(c, project_).size(), 5u);
    EXPECT_EQ(mail::organisation_types(c, host_).size(), 5u);
    mail::set_active(c, project_, mail::OptionKind::type, rfi_it->id, true);
    EXPECT_TRUE(mail::find_active_type(c, project_, rfi_it->id));

    // Another organisation's rows never reach the project, even with an activation row.
    auto other = mail::create_default_types(c, "other-org", std::nullopt);
    mail::set_active(c, project_, mail::OptionKind::type, other[0].id, true);
    EXPECT_FALSE(mail::find_active_type(c, project_, other[0].id));
}

TEST_P(MailConfigTest, TypePrefixesAndNamesFollowTheRules) {
    struct Case {
        // Held as JSON so that a case can send null as well as text.
        json::value prefix;
        int status;
        json::value stored;  // the prefix answered, or the error text
    };
    // Traced: " si-2 " is trimmed and upper-cased to "SI-2", while the space inside "RF I" stays
    // and is refused. Eight characters pass and nine fail. Empty text is stored as null. The last
    // case is "été" in UTF-8, five bytes long, so it is refused for its letters and not for its
    // length.
    const Case cases[] = {
        {"rfi", 200, "RFI"},
        {" si-2 ", 200, "SI-2"},
        {"ABCDEFGH", 200, "ABCDEFGH"},
        {nullptr, 200, nullptr},
        {"", 200, nullptr},
        {"ABCDEFGHI", 400, "Prefix must be 8 characters or fewer"},
        {"RF I", 400, "Prefix may hold letters, digits and \"-\" only"},
        {"R/1", 400, "Prefix may hold letters, digits and \"-\" only"},
        {"\xC3\xA9t\xC3\xA9", 400, "Prefix may hold letters, digits and \"-\" only"},
    };
    // Gives every case a fresh name, so a refusal can only concern the prefix. The first accepted
    // case becomes "Type 0", which the name checks below rely on.
    int n = 0;
    for (const auto& c : cases) {
        // Adds the prefix being tried to any failure message inside the loop.
        SCOPED_TRACE(json::serialize(c.prefix));
        auto a = post(org_base() + "/types", owner_,
                      {{"name", "Type " + std::to_string(n++)}, {"mailTypePrefix", c.prefix}});
        // Fatal, since the fields read next depend on the status: a refusal carries its error text
        // in message.
        ASSERT_EQ(a.status, c.status) << json::serialize(a.body);
        if (c.status == 200) {
            EXPECT_EQ(a.body.at("mailTypePrefix"), c.stored);
            EXPECT_EQ(a.body.at("message"), json::value("Mail type added successfully"));
        } else {
            EXPECT_EQ(a.body.at("message"), c.stored);
        }
    }
    // Five of the nine cases are accepted, so the four refused ones must have left no row behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM mail_types"), 5);

    // Names are required and unique in their scope, whatever their case; another scope may reuse one.
    EXPECT_EQ(post(org_base() + "/types", owner_, {{"name", "  "}}).body.at("message"),
              json::value("Name is required"));
    // Differs from the stored "Type 0" in case alone, so the clash shows that names are compared
    // without regard to case.
    EXPECT_EQ(post(org_base() + "/types", owner_, {{"name", "type 0"}}).status, 409);
    EXPECT_EQ(post(project_base() + "/types", owner_, {{"name", "Type 0"}}).status, 200);
    // A client-made id is kept; one already taken is refused.
    auto made = post(org_base() + "/statuses", owner_,
                     {{"id", "status-1"}, {"name", "Open"}, {"mailStatusStyle", "warning"}, {"organisationId", host_}});
    ASSERT_EQ(made.status, 200) << json::serialize(made.body);
    EXPECT_EQ(made.body.at("id"), json::value("status-1"));
    EXPECT_EQ(made.body.at("mailStatusStyle"), json::value("warning"));
    // Name and scope are both new here, which leaves the id as the sole cause of the conflict: ids
    // are unique across scopes, unlike names.
    EXPECT_EQ(post(project_base() + "/statuses", owner_, {{"id", "status-1"}, {"name", "Other"}}).status, 409);
    EXPECT_EQ(post(org_base() + "/statuses", owner_, {{"name", "Bad"}, {"mailStatusStyle", "loud"}}).status, 400);

    // Rows are reached only through their own scope's address.
    auto project_type = add_type(project_base(), "Site Memo", "SM");
    // The row exists, but it belongs to the project, so the organisation's address answers as if
    // it did not.
    EXPECT_EQ(put(org_base() + "/types/" + project_type, owner_, {{"name", "Moved"}}).status, 404);
    auto renamed =
        put(project_base() + "/types/" + project_type, owner_, {{"name", "Site Note"}, {"mailTypePrefix", "sn"}});
    ASSERT_EQ(renamed.status, 200) << json::serialize(renamed.body);
    // A change normalises the prefix just as creation does: "sn" becomes "SN".
    EXPECT_EQ(renamed.body.at("mailTypePrefix"), json::value("SN"));
    EXPECT_EQ(renamed.body.at("projectId"), json::value(project_));
}

TEST_P(MailConfigTest, DeletingATypeInUseIsRefusedAndOtherwiseTakesItsFieldsAlong) {
    auto rfi = add_type(org_base(), "RFI", "RFI");
    auto si = add_type(org_base(), "Site Instruction", "SI");
    // Custom fields are addressed by the type's id alone, with no organisation or project in the
    // path.
    auto fields = "/api/mail/mail-types/" + rfi + "/custom-fields";
    auto field = post(fields, owner_, {{"name", "  Days  "}, {"fieldType", "number"}, {"required", true}});
    ASSERT_EQ(field.status, 200) << json::serialize(field.body);
    EXPECT_EQ(field.body.at("field").at("name"), json::value("Days"));
    EXPECT_EQ(field.body.at("field").at("required"), json::value(true));
    // The stored name is the trimmed "Days", so "days" clashes with it by the same case-blind rule
    // as type names.
    EXPECT_EQ(post(fields, owner_, {{"name", "days"}}).status, 409);
    EXPECT_EQ(post(fields, owner_, {{"name", " "}}).body.at("message"), json::value("Field name is required"));
    EXPECT_EQ(post(fields, owner_, {{"name", "Cost"}, {"fieldType", "money"}}).status, 400);
    auto field_id = str(field.body.at("field").at("id"));
    // Leaves out required, which was true. The answer then says false, so a patch replaces the
    // field's settings and a caller must send required again to keep it.
    auto changed = patch(fields + "/" + field_id, owner_, {{"name", "Delay days"}, {"fieldType", "text"}});
    ASSERT_EQ(changed.status, 200) << json::serialize(changed.body);
    EXPECT_EQ(changed.body.at("field").at("required"), json::value(false));

    // Together the two calls store four pairs, three of which involve the RFI type: SI to RFI, RFI
    // to RFI and RFI to SI. This puts the type on both sides of the relation before it is deleted.
    ASSERT_EQ(post(org_base() + "/reply-types/" + si, owner_, {{"allowedMailTypeIds", json::array{rfi, si}}}).status,
              200);
    ASSERT_EQ(post(org_base() + "/reply-types/" + rfi, owner_, {{"allowedMailTypeIds", json::array{rfi, si}}}).status,
              200);
    auto counts = get(org_base() + "/custom-fields-counts", owner_);
    EXPECT_EQ(counts.body.at("counts").at(rfi), json::value(1));
    // A type without fields is listed with 0 and not left out.
    EXPECT_EQ(counts.body.at("counts").at(si), json::value(0));

    // A mail item of the type blocks its deletion with the friendly text.
    db_->acquire()->execute(
        "INSERT INTO mail_items (id, project_id, organisation_id, sender_user_id, sender_membership_id, mail_type_id,"
        " subject, thread_root_id, date_created, date_modified) VALUES ('m1', $1, $2, $3, 'x', $4, 'Hi', 'm1', $5, $5)",
        {project_, host_, owner_id_, rfi, now_text()});
    auto refused = del(org_base() + "/types/" + rfi, owner_);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body.at("message"),
              json::value("Cannot delete mail type as it is currently being used by existing mail items"));
    // The refused deletion must not have removed the custom field on its way.
    EXPECT_EQ(count("SELECT COUNT(*) FROM mail_custom_fields"), 1);

    // With the one mail item gone, nothing uses the type and the same request succeeds.
    db_->acquire()->execute("DELETE FROM mail_items");
    ASSERT_EQ(del(org_base() + "/types/" + rfi, owner_).status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM mail_custom_fields"), 0);
    // Looks for the deleted type on both sides of the pair, as the type itself and as an allowed
    // reply.
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM mail_reply_types WHERE mail_type_id = $1 OR allowed_mail_type_id = $1", {rfi}), 0);
    // SI offered RFI and itself; after the deletion only its own id is left.
    EXPECT_EQ(get(org_base() + "/reply-types/" + si, owner_).body.at("allowedTypes"),
              json::parse(R"([")" + si + R"("])"));
}

TEST_P(MailConfigTest, ReplyTypesOnlyOfferTypesOfTheSameOwner) {
    auto org_type = add_type(org_base(), "RFI", "RFI");
    auto own = add_type(project_base(), "Memo", "MEM");
    // A project type may offer the organisation's types and the project's own.
    auto a = post(project_base() + "/reply-types/" + own, owner_, {{"allowedMailTypeIds", json::array{own, org_type}}});
    ASSERT_EQ(a.status, 200) << json::serialize(a.body);
    EXPECT_EQ(a.body.at("allowedTypes").as_array().size(), 2u);
    // An organisation type may not offer one project's type, nor another organisation's.
    EXPECT_EQ(post(org_base() + "/reply-types/" + org_type, owner_, {{"allowedMailTypeIds", json::array{own}}}).status,
              400);
    auto lease = db_->acquire();
    // Made directly with the mail function, because this test has no organisation of that id to
    // send requests for.
    auto foreign = mail::create_default_types(*lease, "other-org", std::nullopt);
    EXPECT_EQ(
        post(org_base() + "/reply-types/" + org_type, owner_, {{"allowedMailTypeIds", json::array{foreign[0].id}}})
            .status,
        400);
    // The project page does not change what the organisation's type offers.
    EXPECT_EQ(post(project_base() + "/reply-types/" + org_type, owner_, {{"allowedMailTypeIds", json::array{}}}).status,
              404);
    // The project's counts also list the organisation's type. Its 0 shows that none of the refused
    // requests above stored a pair.
    auto counts = get(project_base() + "/reply-types-counts", owner_);
    EXPECT_EQ(counts.body.at("counts").at(own), json::value(2));
    EXPECT_EQ(counts.body.at("counts").at(org_type), json::value(0));
}

// Each kind of stored HTML has its own route, so organisation templates, signatures and personal
// templates are each sent markup that has to be removed.
TEST_P(MailConfigTest, TemplatesAndSignaturesAreStoredSanitised) {
    auto t = post(org_base() + "/text-templates", owner_,
                  {{"name", "Greeting"},
                   {"content",
                    "<p onclick=\"steal()\">Dear <b>Sir</b><script>alert(1)</script></p>"
                    "<a href=\"javascript:alert(1)\">x</a>"},
                   {"mailTypeIds", json::array{}}});
    ASSERT_EQ(t.status, 200) << json::serialize(t.body);
    const auto stored = str(t.body.at("content"));
    EXPECT_EQ(stored.find("script"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("onclick"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("javascript:"), std::string::npos) << stored;
    // Harmless markup must survive; without this check, a sanitiser that dropped everything would
    // pass the three above.
    EXPECT_NE(stored.find("<b>Sir</b>"), std::string::npos) << stored;
    // An empty list of types is answered as null, the same as no restriction list at all.
    EXPECT_TRUE(t.body.at("mailTypeIds").is_null());
    // Content that sanitises to nothing is no content.
    EXPECT_EQ(post(org_base() + "/text-templates", owner_, {{"name", "Empty"}, {"content", "<script>x</script>"}})
                  .body.at("message"),
              json::value("Content is required"));

    auto sig = post("/api/settings/tools/mail/signatures", owner_,
                    {{"name", "Formal"}, {"content", "<p>Regards<img src=x onerror=alert(1)></p>"}});
    ASSERT_EQ(sig.status, 200) << json::serialize(sig.body);
    EXPECT_EQ(str(sig.body.at("content")).find("onerror"), std::string::npos);
    auto personal = post("/api/settings/tools/mail/text-templates", owner_,
                         {{"name", "Mine"}, {"content", "<p>Hi<iframe src=\"https://x\"></iframe></p>"}});
    ASSERT_EQ(personal.status, 200) << json::serialize(personal.body);
    EXPECT_EQ(str(personal.body.at("content")).find("iframe"), std::string::npos);
    EXPECT_EQ(personal.body.at("userId"), json::value(owner_id_));

    // Someone else's personal rows are not theirs to change.
    auto other = person("other");
    EXPECT_EQ(put("/api/settings/tools/mail/text-templates/" + str(personal.body.at("id")), other,
                  {{"name", "Taken"}, {"content", "<p>x</p>"}})
                  .status,
              404);
    // Answers 404 and not 403, so the reply does not reveal that the id exists.
    EXPECT_EQ(del("/api/settings/tools/mail/signatures/" + str(sig.body.at("id")), other).status, 404);
    EXPECT_TRUE(get("/api/settings/tools/mail", other).body.at("mailSignatures").as_array().empty());
}

TEST_P(MailConfigTest, EachDefaultSignatureFlagBelongsToOneSignature) {
    const std::string base = "/api/settings/tools/mail/signatures";
    // Flags may be sent as true or as 1, and both are accepted here. They are read back as the
    // numbers 0 and 1 below, so comparing them with true would fail.
    auto a =
        post(base, owner_, {{"name", "A"}, {"content", "<p>A</p>"}, {"isDefaultNew", true}, {"isDefaultReply", 1}});
    auto b = post(base, owner_, {{"name", "B"}, {"content", "<p>B</p>"}, {"isDefaultForward", true}});
    ASSERT_EQ(a.status, 200) << json::serialize(a.body);
    ASSERT_EQ(b.status, 200) << json::serialize(b.body);
    // B takes "new mail" from A; A keeps "replies", B keeps "forwards".
    auto moved = put(base + "/" + str(b.body.at("id")), owner_,
                     {{"name", "B"}, {"content", "<p>B</p>"}, {"isDefaultNew", true}, {"isDefaultForward", true}});
    ASSERT_EQ(moved.status, 200) << json::serialize(moved.body);
    // Another person's defaults are untouched.
    auto other = person("other");
    ASSERT_EQ(post(base, other, {{"name", "O"}, {"content", "<p>O</p>"}, {"isDefaultNew", true}}).status, 200);

    // Takes the array by value, because the answer it comes from is a temporary that is gone after
    // this statement.
    auto list = get(base, owner_).body.at("signatures").as_array();
    ASSERT_EQ(list.size(), 2u);
    // Keyed by name so that the checks do not depend on the order of the list.
    std::map<std::string, json::object> by_name;
    for (const auto& s : list) by_name[str(s.at("name"))] = s.as_object();
    // A began with new and reply, B with forward. After the change A holds reply alone and B holds
    // new and forward: each flag moves on its own.
    EXPECT_EQ(by_name["A"].at("isDefaultNew"), json::value(0));
    EXPECT_EQ(by_name["A"].at("isDefaultReply"), json::value(1));
    EXPECT_EQ(by_name["B"].at("isDefaultNew"), json::value(1));
    EXPECT_EQ(by_name["B"].at("isDefaultForward"), json::value(1));
    EXPECT_EQ(get(base, other).body.at("signatures").at(0).at("isDefaultNew"), json::value(1));
    // Text is not accepted as a flag, even where it reads like a yes.
    EXPECT_EQ(post(base, owner_, {{"name", "C"}, {"content", "<p>C</p>"}, {"isDefaultNew", "yes"}}).status, 400);
}

TEST_P(MailConfigTest, ProjectPagesActivationAndWhoMayChangeWhat) {
    // The three routes differ only in this path segment, and all three sets are needed for the
    // total of 15 activations below.
    for (const char* kind : {"mail-types", "mail-statuses", "mail-responses"}) {
        auto made = post(std::string("/api/mail/templates/") + kind + "/defaults", owner_, {{"organisationId", host_}});
        ASSERT_EQ(made.status, 200) << json::serialize(made.body);
    }
    auto page = get("/api/project/" + host_ + "/" + project_ + "/tools/mail-templates", owner_);
    ASSERT_EQ(page.status, 200) << json::serialize(page.body);
    ASSERT_EQ(page.body.at("orgMailTypes").as_array().size(), 5u);
    // Making the defaults does not activate them. This flag is a real boolean, unlike the numeric
    // signature flags.
    EXPECT_EQ(page.body.at("orgMailTypes").at(0).at("isActive"), json::value(false));
    EXPECT_TRUE(page.body.at("mailTypes").as_array().empty());
    const auto type_id = str(page.body.at("orgMailTypes").at(0).at("id"));

    auto on = post("/api/mail/mail-types/activate", owner_,
                   {{"mailTypeId", type_id}, {"projectId", project_}, {"isActive", true}});
    ASSERT_EQ(on.status, 200) << json::serialize(on.body);
    EXPECT_EQ(on.body.at("message"), json::value("Mail type activated for this project"));
    // Fetched again because the first answer is a snapshot from before the activation.
    page = get("/api/project/" + host_ + "/" + project_ + "/tools/mail-templates", owner_);
    EXPECT_EQ(page.body.at("orgMailTypes").at(0).at("isActive"), json::value(true));
    // A project's own row is not switched.
    auto own = add_type(project_base(), "Memo", "MEM");
    EXPECT_EQ(post("/api/mail/mail-types/activate", owner_,
                   {{"mailTypeId", own}, {"projectId", project_}, {"isActive", false}})
                  .status,
              404);

    auto all = post("/api/projects/" + project_ + "/activate-templates/mail", owner_, {{"organisationId", host_}});
    ASSERT_EQ(all.status, 200) << json::serialize(all.body);
    // One type was already active, and activating everything brings the total to 15, not 16. The
    // project's own "Memo" adds no row either.
    EXPECT_EQ(count("SELECT COUNT(*) FROM mail_option_activations WHERE project_id = $1 AND is_active = 1", {project_}),
              15);

    // A member without the tools abilities reads custom fields of a type the project uses but
    // changes nothing.
    auto bare = bare_member();
    // Allowed because the type is active in the project. The next requests come from the same
    // person and fail with 403, so the difference lies in the abilities and not in access to the
    // type.
    EXPECT_EQ(get("/api/mail/mail-types/" + type_id + "/custom-fields", bare).status, 200);
    EXPECT_EQ(post("/api/mail/mail-types/" + type_id + "/custom-fields", bare, {{"name", "Days"}}).status, 403);
    EXPECT_EQ(post(org_base() + "/types", bare, {{"name", "Sneaky"}}).status, 403);
    EXPECT_EQ(post("/api/mail/mail-types/activate", bare,
                   {{"mailTypeId", type_id}, {"projectId", project_}, {"isActive", false}})
                  .status,
              403);
    // A stranger does not even learn that the type exists.
    EXPECT_EQ(get("/api/mail/mail-types/" + type_id + "/custom-fields", person("stranger")).status, 404);

    // The organisation's page and its prefix.
    auto prefix =
        call(http::Method::put, "/api/organisations/" + host_ + "/mail-prefix", owner_, R"({"mailPrefix":" acme "})");
    ASSERT_EQ(prefix.status, 200) << json::serialize(prefix.body);
    auto org_page = get("/api/organisation/" + host_ + "/tools/mail-templates", owner_);
    ASSERT_EQ(org_page.status, 200) << json::serialize(org_page.body);
    // " acme " is trimmed and upper-cased, as type prefixes are.
    EXPECT_EQ(org_page.body.at("organisation").at("mailPrefix"), json::value("ACME"));
    // Still five: the project's "Memo" does not appear on the organisation's page.
    EXPECT_EQ(org_page.body.at("mailTypes").as_array().size(), 5u);
    EXPECT_EQ(
        call(http::Method::put, "/api/organisations/" + host_ + "/mail-prefix", owner_, R"({"mailPrefix":"TOOLONGXX"})")
            .status,
        400);
    // An explicit null removes the prefix. The page then returns null, not an empty text.
    ASSERT_EQ(call(http::Method::put, "/api/organisations/" + host_ + "/mail-prefix", owner_, R"({"mailPrefix":null})")
                  .status,
              200);
    EXPECT_TRUE(get("/api/organisation/" + host_ + "/tools/mail-templates", owner_)
                    .body.at("organisation")
                    .at("mailPrefix")
                    .is_null());
}

// Becomes the last part of each test's name, so the engine names must be distinct and made of
// letters, digits and underscores.
std::string engine_label(const ::testing::TestParamInfo<db::Engine>& info) {
    return std::string(db::engine_name(info.param));
}

// Runs every test above once on SQLite and once on PostgreSQL. The SQL written in these tests must
// therefore be valid on both.
INSTANTIATE_TEST_SUITE_P(Engines, MailConfigTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         engine_label);

}  // namespace
