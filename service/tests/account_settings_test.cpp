// A person's own account settings through the real route table: the personal details rules,
// preferences and subscriptions, changes confirmed by e-mailed codes, provider links, leaving an
// organisation and deleting the account.
#include "auth/account_settings.hpp"
#include "access/membership.hpp"
#include "service_fixture.hpp"

#include <algorithm>
#include <regex>

namespace brenso {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using test_support::Answer;
using test_support::ServiceTest;

// Each table row sets one field wrong or right and looks only at that field, with the others kept
// acceptable. The rules are called directly, without a database or a request, so this test runs
// once and not once per engine.
TEST(PersonalDetails, RulesAndMessages) {
    auth::PersonalDetails good{"Jo", "Li", "", std::nullopt, std::nullopt};
    EXPECT_TRUE(auth::personal_details_problems(good).empty());
    // The rows sit on either side of the limits. A first name of 31 characters is one over 30, and
    // "+61 400 000 0000" counts 16 characters with its spaces, over 15, while the same number
    // without spaces counts 12 and passes. 2023 has no 29 February but 2024 has, and "2024-2-09"
    // is refused because its month is not padded to two digits.
    struct Case {
        auth::PersonalDetails d;
        const char* field;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {{"A", "Li", "", {}, {}}, "firstName", "First name must be at least 2 characters."},
        {{std::string(31, 'a'), "Li", "", {}, {}}, "firstName", "First name must not be longer than 30 characters"},
        {{"Jo", "L", "", {}, {}}, "lastName", "Last name must be at least 2 characters."},
        {{"Jo", "Li", std::string(101, 'x'), {}, {}}, "jobTitle", "Job title must not be longer than 100 characters"},
        {{"Jo", "Li", "", "12345", {}}, "phoneNumber", "Phone number must be at least 10 characters."},
        {{"Jo", "Li", "", "+61 400 000 0000", {}}, "phoneNumber", "Phone number must not be longer than 15 characters"},
        {{"Jo", "Li", "", "+61400000000", {}}, "phoneNumber", nullptr},
        {{"Jo", "Li", "", {}, "2023-02-29"}, "dateOfBirth", "Please select a valid date."},
        {{"Jo", "Li", "", {}, "2024-02-29"}, "dateOfBirth", nullptr},
        {{"Jo", "Li", "", {}, "2024-2-09"}, "dateOfBirth", "Please select a valid date."},
        {{"Jo", "Li", "", {}, "2024-13-01"}, "dateOfBirth", "Please select a valid date."},
    };
    for (const auto& c : cases) {
        auto problems = auth::personal_details_problems(c.d);
        // An accepted row asks for the absence of its own field by count, since indexing the
        // result would add an empty entry. The message after << is evaluated only when the check
        // fails.
        if (!c.message) {
            EXPECT_EQ(problems.count(c.field), 0u) << c.field << ": " << problems[c.field];
        } else {
            // A field that was not reported reads as an empty text here, so a missing problem
            // shows up as a mismatch with the expected message.
            EXPECT_EQ(problems[c.field], c.message);
        }
    }
    // Lengths count characters, not bytes.
    std::string thirty;
    // In UTF-8 each of these letters takes two bytes, so the last name is 30 characters but 60
    // bytes. A limit of 30 applied to bytes would refuse it.
    for (int i = 0; i < 30; ++i) thirty += "\u00e9";
    EXPECT_TRUE(auth::personal_details_problems({"Zo\u00eb", thirty, "", {}, {}}).empty());
}

// Adds to the service fixture what these tests need beyond requests: reading the mails the service
// left in its outbox folder, and reading the database directly to see what a request really
// stored. The test parameter is the database engine.
class AccountSettingsTest : public ServiceTest {
protected:
    // Returns the full text of the mails addressed to one person, in file name order. Before
    // anything has been sent the outbox folder may not exist, and the result is then empty.
    std::vector<std::string> mails_to(const std::string& to) {
        std::vector<fs::path> files;
        if (fs::exists(dir_ / "outbox"))
            for (const auto& f : fs::directory_iterator(dir_ / "outbox")) files.push_back(f.path());
        // Directory iteration has no defined order. last_code takes the last element as the newest
        // mail, so this sort is needed and relies on file names that sort in the order of sending.
        std::sort(files.begin(), files.end());
        std::vector<std::string> out;
        for (const auto& f : files) {
            std::ifstream in(f);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (text.find("To: " + to + "\r\n") != std::string::npos) out.push_back(text);
        }
        return out;
    }
    // Looks only at the newest mail to the address and gives an empty string when there is none or
    // it holds no code. Callers assert a size of 6 first, so a missing mail fails there and not
    // later as a refused code.
    std::string last_code(const std::string& to) {
        auto mails = mails_to(to);
        std::smatch m;
        // The pattern allows lower-case words and spaces between "code" and "is", so mails worded
        // for different purposes are read by the same expression.
        if (mails.empty() || !std::regex_search(mails.back(), m, std::regex("code [a-z ]*is ([0-9]{6})"))) return {};
        return m[1];
    }
    // Creates the organisation through the API, so the caller becomes its administrator, as the
    // leaving and deletion tests depend on. It uses EXPECT because a fatal ASSERT cannot be used
    // in a function that returns a value; the body is added to the failure text.
    std::string create_org(const std::string& cookie, const std::string& name) {
        auto a = post("/api/organisations", cookie, {{"name", name}, {"accountType", "host"}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return json::value_to<std::string>(a.body.at("data").at("id"));
    }
    // Reads the first column of the first row. A missing row and a null column both come back as
    // "<null>", so a test that must tell them apart has to query the row itself, as the deletion
    // test does.
    std::string text_of(const std::string& sql, const db::Params& params) {
        auto row = db_->acquire()->query_one(sql, params);
        return row && !row->is_null(0) ? row->text(0) : "<null>";
    }
    // When the answer has no "error" member the whole body is returned, so a failed comparison
    // prints what the service really sent.
    static std::string error_of(const Answer& a) {
        return a.body.is_object() && a.body.as_object().contains("error") ? std::string(a.body.at("error").as_string())
                                                                          : json::serialize(a.body);
    }
};

// First sends a form with two faults, then a correct one, and reads the result back through the
// profile page.
TEST_P(AccountSettingsTest, ProfileIsSavedOnlyWhenEveryFieldIsRight) {
    std::string id;
    auto me = person("ann", &id);
    auto refused = post("/api/settings/profile", me,
                        {{"firstName", "A"}, {"lastName", "Smith"}, {"jobTitle", ""}, {"phoneNumber", "12345"}});
    // Both faults must be reported in one answer, each as a list of messages under its field: the
    // first name has 1 character of the 2 required and the phone number 5 of 10.
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body.at("form").at("errors").at("firstName").at(0), "First name must be at least 2 characters.");
    EXPECT_EQ(refused.body.at("form").at("errors").at("phoneNumber").at(0),
              "Phone number must be at least 10 characters.");
    // The last name in the refused form was acceptable, yet nothing of the form may be stored. The
    // first name is still the one the fixture gave.
    EXPECT_EQ(text_of("SELECT first_name FROM users WHERE id = $1", {id}), "ann");

    // The blanks around the first name are there to be trimmed, and the empty phone number is
    // there to be stored as null and not as an empty text or refused as too short.
    auto saved = post("/api/settings/profile", me,
                      {{"firstName", "  Annie "},
                       {"lastName", "Smith"},
                       {"jobTitle", "Site engineer"},
                       {"phoneNumber", ""},
                       {"dateOfBirth", "1990-04-30"}});
    ASSERT_EQ(saved.status, 200) << json::serialize(saved.body);
    auto page = get("/api/settings/account/profile", me);
    ASSERT_EQ(page.status, 200);
    const auto& form = page.body.at("form");
    EXPECT_EQ(form.at("firstName"), "Annie");
    EXPECT_EQ(form.at("jobTitle"), "Site engineer");
    EXPECT_TRUE(form.at("phoneNumber").is_null());
    EXPECT_EQ(form.at("dateOfBirth"), "1990-04-30");
    EXPECT_EQ(page.body.at("user").at("email"), "ann@example.com");
}

// Checks the defaults, then that refused changes leave them alone, then that a complete change is
// seen both by the code that decides on mailing and by the settings page.
TEST_P(AccountSettingsTest, PreferencesAndSubscriptions) {
    std::string id;
    auto me = person("ann", &id);
    auto page = get("/api/settings/account/preferences", me).body;
    EXPECT_EQ(page.at("languageForm").at("language"), "en");
    EXPECT_EQ(page.at("communicationForm").at("transactionalEmails"), true);
    EXPECT_EQ(page.at("communicationForm").at("marketingEmails"), false);

    EXPECT_EQ(post("/api/settings/preferences/language", me, {{"language", "fr"}}).status, 200);
    EXPECT_EQ(post("/api/settings/preferences/language", me, {{"language", "xx"}}).status, 400);
    EXPECT_EQ(post("/api/settings/timezone", me, {{"timezone", "Asia/Kolkata"}}).status, 200);

    // Transactional and marketing are the opposite of the defaults checked above, so a write that
    // should not have happened is visible in either of them.
    json::object flags{{"transactionalEmails", false},
                       {"marketingEmails", true},
                       {"newsletterEmails", false},
                       {"securityEmails", true},
                       {"productUpdates", true}};
    // The form needs all its flags: one left out is refused, not taken as false or as unchanged.
    auto partial = flags;
    partial.erase("productUpdates");
    EXPECT_EQ(post("/api/settings/preferences/communication", me, partial).status, 400);
    // A text in place of a boolean is refused as well, without conversion.
    auto wrong = flags;
    wrong["marketingEmails"] = "yes";
    EXPECT_EQ(post("/api/settings/preferences/communication", me, wrong).status, 400);
    {
        auto c = db_->acquire();
        EXPECT_TRUE(auth::wants(*c, id, auth::Subscription::transactional)) << "refused changes wrote nothing";
        EXPECT_FALSE(auth::wants(*c, id, auth::Subscription::marketing));
    }
    ASSERT_EQ(post("/api/settings/preferences/communication", me, flags).status, 200);
    {
        auto c = db_->acquire();
        EXPECT_FALSE(auth::wants(*c, id, auth::Subscription::transactional));
        EXPECT_TRUE(auth::wants(*c, id, auth::Subscription::marketing));
        EXPECT_TRUE(auth::wants(*c, id, auth::Subscription::product_updates));
        // An id without a user wants no mail, not even security mail.
        EXPECT_FALSE(auth::wants(*c, "nobody", auth::Subscription::security));
    }
    // The language is still "fr", so the refused "xx" did not overwrite it. The communication form
    // is compared as a whole, which also catches an extra or missing flag.
    page = get("/api/settings/account/preferences", me).body;
    EXPECT_EQ(page.at("languageForm").at("language"), "fr");
    EXPECT_EQ(page.at("timezoneForm").at("timezone"), "Asia/Kolkata");
    EXPECT_EQ(page.at("communicationForm"), json::value(flags));
}

// Walks one code through refusal, success, reuse, too many attempts and expiry. The order matters:
// each later stage requests a new code because the one before it has been used up or ended.
TEST_P(AccountSettingsTest, PasswordChangeNeedsTheMailedCode) {
    std::string id;
    auto me = person("ann", &id, true);
    // A second session of the same person, created directly in the database, stands for another
    // device. The change must end it while keeping the session that made the change.
    auto other_device = std::string(auth::kSessionCookie) + "=" + auth::create_session(*db_->acquire(), config_, id);

    ASSERT_EQ(post("/api/auth/change-password", me, {}).status, 200);
    auto code = last_code("ann@example.com");
    ASSERT_EQ(code.size(), 6u);
    // The wrong code must differ from the mailed one, which could itself be 000000; in that case
    // 111111 is used.
    const std::string wrong = code == "000000" ? "111111" : "000000";

    // A weak password is refused before the code is looked at, and the code stays usable.
    auto weak = post("/api/auth/change-password/verify", me, {{"password", "short"}, {"otp", code}});
    EXPECT_EQ(weak.status, 400);
    auto bad = post("/api/auth/change-password/verify", me, {{"password", "NewPassw0rd"}, {"otp", wrong}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(error_of(bad), "Invalid OTP");
    // The fixture stored "x" as the password hash, so this shows that neither the weak password
    // nor the wrong code changed it.
    EXPECT_EQ(text_of("SELECT password_hash FROM users WHERE id = $1", {id}), "x");

    auto done = post("/api/auth/change-password/verify", me, {{"password", "NewPassw0rd"}, {"otp", code}});
    ASSERT_EQ(done.status, 200) << json::serialize(done.body);
    EXPECT_NE(text_of("SELECT password_hash FROM users WHERE id = $1", {id}), "x");
    EXPECT_EQ(get("/api/settings/account/security", me).status, 200) << "this device stays signed in";
    EXPECT_EQ(get("/api/settings/account/security", other_device).status, 401);
    // Used once.
    EXPECT_EQ(post("/api/auth/change-password/verify", me, {{"password", "NewPassw0rd"}, {"otp", code}}).status, 400);

    // Five wrong codes end a code; an expired one is refused even when right.
    ASSERT_EQ(post("/api/auth/change-password", me, {}).status, 200);
    code = last_code("ann@example.com");
    // Wrong codes one to four are answered with 400 and the fifth with 429. After that even the
    // right code gets 400, because the code has been ended.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(post("/api/auth/change-password/verify", me, {{"password", "NewPassw0rd"}, {"otp", wrong}}).status,
                  400);
    EXPECT_EQ(post("/api/auth/change-password/verify", me, {{"password", "NewPassw0rd"}, {"otp", wrong}}).status, 429);
    EXPECT_EQ(post("/api/auth/change-password/verify", me, {{"password", "NewPassw0rd"}, {"otp", code}}).status, 400);
    ASSERT_EQ(post("/api/auth/change-password", me, {}).status, 200);
    code = last_code("ann@example.com");
    // Moves the expiry one second into the past instead of waiting for it. The statement has no
    // filter on purpose, so it expires every outstanding code of this person.
    db_->acquire()->execute("UPDATE one_time_tokens SET expires_at = $1 WHERE user_id = $2",
                            {iso_time(clock::now() - std::chrono::seconds(1)), id});
    auto expired = post("/api/auth/change-password/verify", me, {{"password", "NewPassw0rd"}, {"otp", code}});
    EXPECT_EQ(expired.status, 400);
    EXPECT_EQ(error_of(expired), "This code has expired. Please request a new one.");
}

// Follows an address change from request to confirmation, and checks that it stays refused when
// the address is taken, malformed, different from the one mailed, or confirmed too late.
TEST_P(AccountSettingsTest, EmailChangeGoesToTheNewAddress) {
    std::string id;
    auto me = person("ann", &id, true);
    person("bob");

    // Bob's address is written in capitals to show that addresses are compared without regard to
    // case.
    auto taken = post("/api/auth/change-email", me, {{"email", "BOB@example.com"}});
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(error_of(taken), "An account with this email already exists");
    EXPECT_EQ(post("/api/auth/change-email", me, {{"email", "not an address"}}).status, 400);

    ASSERT_EQ(post("/api/auth/change-email", me, {{"email", "Ann.New@example.com"}}).status, 200);
    EXPECT_TRUE(mails_to("ann@example.com").empty()) << "the code goes to the new address only";
    auto code = last_code("Ann.New@example.com");
    ASSERT_EQ(code.size(), 6u);
    const std::string wrong = code == "000000" ? "111111" : "000000";
    // Neither this wrong code nor the wrong address below uses up the code: the same code succeeds
    // afterwards.
    EXPECT_EQ(post("/api/auth/change-email/verify", me, {{"email", "Ann.New@example.com"}, {"otp", wrong}}).status,
              400);
    // The code only confirms the address it was sent to.
    EXPECT_EQ(post("/api/auth/change-email/verify", me, {{"email", "other@example.com"}, {"otp", code}}).status, 400);
    EXPECT_EQ(text_of("SELECT email FROM users WHERE id = $1", {id}), "ann@example.com");

    auto done = post("/api/auth/change-email/verify", me, {{"email", "Ann.New@example.com"}, {"otp", code}});
    ASSERT_EQ(done.status, 200) << json::serialize(done.body);
    // The address keeps the spelling the person typed, while email_key holds it in lower case. The
    // key is what lets two spellings of one address be recognised as the same.
    EXPECT_EQ(text_of("SELECT email FROM users WHERE id = $1", {id}), "Ann.New@example.com");
    EXPECT_EQ(text_of("SELECT email_key FROM users WHERE id = $1", {id}), "ann.new@example.com");
    EXPECT_EQ(mails_to("ann@example.com").size(), 1u) << "the old address hears of the change";

    // An address taken between the code and its use is refused.
    ASSERT_EQ(post("/api/auth/change-email", me, {{"email", "third@example.com"}}).status, 200);
    code = last_code("third@example.com");
    // Registers the address after its code was mailed, so the check made when the code was
    // requested no longer holds and has to be repeated at confirmation.
    person("third");
    auto raced = post("/api/auth/change-email/verify", me, {{"email", "third@example.com"}, {"otp", code}});
    EXPECT_EQ(raced.status, 409);

    // Expired.
    ASSERT_EQ(post("/api/auth/change-email", me, {{"email", "fourth@example.com"}}).status, 200);
    code = last_code("fourth@example.com");
    db_->acquire()->execute("UPDATE one_time_tokens SET expires_at = $1 WHERE user_id = $2",
                            {iso_time(clock::now() - std::chrono::seconds(1)), id});
    auto expired = post("/api/auth/change-email/verify", me, {{"email", "fourth@example.com"}, {"otp", code}});
    EXPECT_EQ(expired.status, 400);
    EXPECT_EQ(error_of(expired), "This code has expired. Please request a new one.");
    EXPECT_EQ(text_of("SELECT email FROM users WHERE id = $1", {id}), "Ann.New@example.com");
}

TEST_P(AccountSettingsTest, ProviderAccountsAndUnlinking) {
    std::string id;
    auto me = person("ann", &id);  // no password: signs in through providers only
    auto link = [&](const char* provider) {
        db_->acquire()->execute(
            "INSERT INTO user_identities (provider, subject, user_id, email, created_at) VALUES ($1, $2, $3, $4, $5)",
            {provider, std::string("sub-") + provider, id, "ann@" + std::string(provider) + ".example", now_text()});
    };
    link("google");
    link("microsoft");

    auto refused = post("/api/auth/change-email", me, {{"email", "new@example.com"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(error_of(refused), "You cannot change your email because you are using Google to sign in.");
    EXPECT_EQ(refused.body.at("redirectTo"), "/settings/account/security");

    auto security = get("/api/settings/account/security", me).body.at("user");
    EXPECT_EQ(security.at("googleId"), "sub-google");
    EXPECT_EQ(security.at("microsoftEmail"), "ann@microsoft.example");
    EXPECT_TRUE(security.at("appleId").is_null());
    EXPECT_EQ(security.at("hasPassword"), false);

    // Unlinking a provider that is not linked is an error, not a silent success.
    EXPECT_EQ(post("/api/auth/apple/unlink", me, {}).status, 400);
    // Google may go because Microsoft still allows signing in. Microsoft is then the last way in
    // for an account without a password, so it is refused and its row must remain.
    ASSERT_EQ(post("/api/auth/google/unlink", me, {}).status, 200);
    auto last = post("/api/auth/microsoft/unlink", me, {});
    EXPECT_EQ(last.status, 400);
    EXPECT_EQ(error_of(last),
              "You cannot unlink Microsoft because it is the only way to sign in to your account. Set a password or "
              "link another provider first.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_identities WHERE user_id = $1", {id}), 1);

    // With a password hash present the same request succeeds and no identity is left. The hash
    // only has to exist here; nobody signs in with it.
    db_->acquire()->execute("UPDATE users SET password_hash = 'x' WHERE id = $1", {id});
    EXPECT_EQ(post("/api/auth/microsoft/unlink", me, {}).status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_identities WHERE user_id = $1", {id}), 0);
}

// Ann runs Home Builders and is a plain member of Other Works, and has no part in Strangers. The
// steps build on each other: the primary organisation has to move before the administrator rule
// can be reached, and that rule has to be met before she can leave.
TEST_P(AccountSettingsTest, OrganisationsPrimaryActiveAndLeaving) {
    std::string ann_id, bob_id;
    auto ann = person("ann", &ann_id);
    auto bob = person("bob", &bob_id);
    auto home = create_org(ann, "Home Builders");
    auto other = create_org(bob, "Other Works");
    auto strangers = create_org(bob, "Strangers");
    {
        auto c = db_->acquire();
        access::add_org_member(*c, other, ann_id, "member", std::nullopt);
    }

    auto list = get("/api/organisations", ann).body.at("organisations").as_array();
    ASSERT_EQ(list.size(), 2u);
    auto page = get("/api/settings/account/profile", ann).body;
    // The first organisation Ann created is her primary one; being added to another did not change
    // that.
    EXPECT_EQ(page.at("user").at("organisationId"), json::value(home));
    EXPECT_EQ(page.at("userOrganisations").as_array().size(), 2u);

    auto primary_path = "/api/users/" + ann_id + "/organisation";
    auto patch = [&](const std::string& path, const std::string& cookie, const std::string& org) {
        return call(http::Method::patch, path, cookie, json::serialize(json::object{{"organisationId", org}}),
                    "application/json");
    };
    // Bob belongs to the organisation he names, so the refusal comes from the path carrying Ann's
    // id and not from the organisation.
    EXPECT_EQ(patch(primary_path, bob, other).status, 403) << "nobody changes another's organisation";
    EXPECT_EQ(patch(primary_path, ann, strangers).status, 404) << "only an organisation one belongs to";

    auto left = post("/api/settings/profile/organisation/leave", ann, {{"organisationId", home}});
    EXPECT_EQ(left.status, 400);
    EXPECT_EQ(error_of(left),
              "You cannot leave your primary organisation. Please change your primary organisation first.");

    ASSERT_EQ(patch(primary_path, ann, other).status, 200);
    // Changing the primary organisation also makes it the active one.
    EXPECT_EQ(text_of("SELECT active_organisation_id FROM users WHERE id = $1", {ann_id}), other);
    // Ann is Home Builders' only administrator: she stays.
    auto last_admin = post("/api/settings/profile/organisation/leave", ann, {{"organisationId", home}});
    EXPECT_EQ(last_admin.status, 400);
    EXPECT_NE(error_of(last_admin).find("last administrator"), std::string::npos);
    EXPECT_EQ(post("/api/settings/profile/organisation/leave", bob, {{"organisationId", home}}).status, 404);

    // Bob is primary in Other Works; Ann leaves Home Builders once someone else runs it.
    {
        auto c = db_->acquire();
        // Bob gets the permission template Ann holds in Home Builders. His role text is still
        // "member", so it is the template that makes him an administrator and lets Ann go.
        auto owner = c->query_one(
                          "SELECT permission_template_id FROM organisation_members WHERE organisation_id = $1"
                          " AND user_id = $2",
                          {home, ann_id})
                         ->text(0);
        access::add_org_member(*c, home, bob_id, "member", owner);
        // Makes Home Builders active again while Other Works stays primary, so that leaving it has
        // to choose a new active organisation.
        c->execute("UPDATE users SET active_organisation_id = $1 WHERE id = $2", {home, ann_id});
    }
    ASSERT_EQ(post("/api/settings/profile/organisation/leave", ann, {{"organisationId", home}}).status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM organisation_members WHERE user_id = $1", {ann_id}), 1);
    EXPECT_EQ(text_of("SELECT active_organisation_id FROM users WHERE id = $1", {ann_id}), other)
        << "leaving the active organisation falls back to the primary one";
}

// Ann is given a password, a membership, a linked provider, a phone number and a date of birth, so
// that deletion has something of each kind to clear.
TEST_P(AccountSettingsTest, DeletionEndsSessionsAndKeepsANamelessAuthor) {
    std::string ann_id, bob_id;
    auto ann = person("ann", &ann_id, true);
    auto bob = person("bob", &bob_id);
    auto org = create_org(bob, "Bob Builders");
    {
        auto c = db_->acquire();
        access::add_org_member(*c, org, ann_id, "member", std::nullopt);
        c->execute(
            "INSERT INTO user_identities (provider, subject, user_id, created_at) VALUES ('google', 's', $1, $2)",
            {ann_id, now_text()});
        c->execute("UPDATE users SET phone_number = '0400000000', date_of_birth = '1990-01-01' WHERE id = $1",
                   {ann_id});
    }
    auto second = std::string(auth::kSessionCookie) + "=" + auth::create_session(*db_->acquire(), config_, ann_id);

    // Bob runs his organisation alone: he cannot go yet.
    auto refused = call(http::Method::del, "/api/settings/account/delete", bob);
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(error_of(refused).find("last administrator of Bob Builders"), std::string::npos);
    // A refused deletion must leave Bob's session and account working.
    EXPECT_EQ(get("/api/settings/account/profile", bob).status, 200);

    auto done = call(http::Method::del, "/api/settings/account/delete", ann);
    ASSERT_EQ(done.status, 200) << json::serialize(done.body);
    // Max-Age=0 makes the browser drop its cookie at once; the 401 answers below show that the
    // sessions have ended on the service too.
    EXPECT_NE(done.set_cookie.find("Max-Age=0"), std::string::npos);
    EXPECT_EQ(get("/api/settings/account/profile", ann).status, 401);
    EXPECT_EQ(get("/api/settings/account/profile", second).status, 401) << "every session ends";

    auto row = db_->acquire()->query_one(
        "SELECT email, first_name, last_name, phone_number, date_of_birth, password_hash, deleted_at FROM users"
        " WHERE id = $1",
        {ann_id});
    ASSERT_TRUE(row) << "the record stays for what the person wrote";
    // The address becomes an empty text, whereas the other personal columns and the password hash
    // become null.
    EXPECT_EQ(row->text("email"), "");
    EXPECT_EQ(row->text("first_name") + " " + row->text("last_name"), "Deleted user");
    EXPECT_TRUE(row->is_null("phone_number"));
    EXPECT_TRUE(row->is_null("date_of_birth"));
    EXPECT_TRUE(row->is_null("password_hash"));
    EXPECT_FALSE(row->is_null("deleted_at"));
    // Memberships and provider links are removed as rows, unlike the user record, which stays.
    EXPECT_EQ(count("SELECT COUNT(*) FROM organisation_members WHERE user_id = $1", {ann_id}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_identities WHERE user_id = $1", {ann_id}), 0);
    {
        auto c = db_->acquire();
        EXPECT_FALSE(auth::wants(*c, ann_id, auth::Subscription::security));
    }
    // The address is free for a new account.
    auto login = post("/api/auth/login", "", {{"email", "ann@example.com"}, {"password", "x"}});
    EXPECT_EQ(login.status, 400);
    auto signup = post("/api/auth/signup", "", {{"email", "ann@example.com"}, {"password", "Fresh-Passw0rd"}});
    EXPECT_EQ(signup.status, 200) << json::serialize(signup.body);
}

// Runs each TEST_P above once on SQLite and once on PostgreSQL, so their SQL has to work on both.
// The engine name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Engines, AccountSettingsTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         [](const auto& p) { return std::string(db::engine_name(p.param)); });

}  // namespace
}  // namespace brenso
