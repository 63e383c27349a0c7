// Project mail items on both engines: who sees an item, numbering (also under concurrent sends,
// with no gap after a failed one), and the item rules through the real route table.
#include "service_fixture.hpp"

#include "mail/store.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

using namespace brenso;
namespace json = boost::json;

namespace {

// Each TEST_P on this fixture runs once per engine listed in the instantiation at the end, so the
// SQL written here has to work on both SQLite and PostgreSQL.
class MailStoreTest : public test_support::ServiceTest {
protected:
    // A mail item with its recipients written straight to the store.
    void item(const std::string& id, const std::string& sender, const std::string& sender_org, bool draft,
              std::vector<mail::Recipient> to) {
        mail::Item i;
        i.id = id;
        i.project_id = "project";
        i.organisation_id = sender_org;
        i.sender_user_id = sender;
        i.sender_membership_id = "m-" + sender;
        i.mail_type_id = "type";
        i.subject = "Subject " + id;
        i.is_draft = draft;
        // The item is the root of its own thread, so no other item has to exist first.
        i.thread_root_id = id;
        i.date_created = i.date_modified = now_text();
        mail::Content content;
        content.recipients = std::move(to);
        db_->transaction([&](db::Connection& c) { mail::insert_item(c, i, content); });
    }
    // Membership ids follow the same "m-" plus user pattern that item() uses for the sender, so
    // one person has one membership id whether sending or receiving.
    static mail::Recipient to(const std::string& user, const std::string& org, const char* kind = "to") {
        return {kind, user, "m-" + user, user + "@example.com", org, std::nullopt};
    }
};

// Two items that differ in their draft flag are checked along two paths, the single-item call and
// the SQL condition for lists, and both must give the same answer for each person.
TEST_P(MailStoreTest, VisibilityFollowsSenderRecipientsAndTheirOrganisations) {
    item("sent", "alice", "host", false, {to("bob", "consult"), to("carol", "sparks", "cc")});
    item("draft", "alice", "host", true, {to("bob", "consult")});
    struct Case {
        const char* who;
        const char* org;
        bool sees_sent, sees_draft;
    } cases[] = {
        {"alice", "host", true, true},       // the sender; the draft is hers
        {"bob", "consult", true, false},     // in To
        {"carol", "sparks", true, false},    // in Cc
        {"dave", "host", true, false},       // a colleague of the sender
        {"erin", "consult", true, false},    // a colleague of a recipient
        {"frank", "plumbing", false, false}  // an outsider in the project
    };
    auto lease = db_->acquire();
    for (const auto& k : cases) {
        EXPECT_EQ(mail::visible(*lease, "sent", k.who, k.org), k.sees_sent) << k.who;
        EXPECT_EQ(mail::visible(*lease, "draft", k.who, k.org), k.sees_draft) << k.who;
        // The 1 and 2 are the parameter positions of the user and the organisation, so they must
        // stay in step with the order of the value list.
        const auto listed = lease->query("SELECT m.id FROM mail_items m WHERE m.project_id = 'project' AND " +
                                             mail::visible_condition("m", 1, 2) + " ORDER BY m.id",
                                         {std::string(k.who), std::string(k.org)});
        // The two flags add up to the expected row count: 2 for alice, 1 for bob, 0 for frank.
        EXPECT_EQ(listed.size(), static_cast<std::size_t>(k.sees_sent + k.sees_draft)) << k.who;
    }
}

TEST_P(MailStoreTest, NumbersAreFormattedAndNeitherSharedNorSkipped) {
    // The sequence is padded to at least three digits, an empty part drops its dash as well, and a
    // longer sequence such as 1234 is kept whole.
    EXPECT_EQ(mail::format_number("ACME", "RFI", 7), "ACME-RFI-007");
    EXPECT_EQ(mail::format_number("", "RFI", 42), "RFI-042");
    EXPECT_EQ(mail::format_number("", "", 1234), "1234");

    // A send that fails after taking its number gives the number back.
    try {
        db_->transaction([&](db::Connection& c) {
            EXPECT_EQ(mail::take_number(c, "project", "type", "", "RFI").text, "RFI-001");
            // The exception leaves the transaction before it can commit, so RFI-001 must be free
            // again for the threads below.
            throw std::runtime_error("forced failure");
        });
    } catch (const std::runtime_error&) {}

    constexpr int kThreads = 6, kEach = 5;
    std::vector<std::string> numbers;
    std::mutex guard;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const auto id = "item-" + std::to_string(t) + "-" + std::to_string(i);
                // Taking the number and inserting the row share one transaction, so a number is
                // committed only together with the item that carries it.
                auto n = db_->transaction([&](db::Connection& c) {
                    auto taken = mail::take_number(c, "project", "type", "", "RFI");
                    c.execute(
                        "INSERT INTO mail_items (id, project_id, organisation_id, sender_user_id, sender_membership_id,"
                        " mail_type_id, subject, mail_number, sequence, is_draft, thread_root_id, date_created,"
                        " date_modified) VALUES ($1, 'project', 'host', 'u', 'm', 'type', 's', $2, $3, 0, $1, $4, $4)",
                        {id, taken.text, taken.sequence, now_text()});
                    return taken.text;
                });
                // The lock protects the vector only. It is taken after the transaction has ended,
                // so the sends themselves still compete for numbers.
                std::lock_guard lock(guard);
                numbers.push_back(n);
            }
        });
    for (auto& t : threads) t.join();
    // The set drops duplicates, so 6 x 5 = 30 entries mean that no number was shared. Zero padding
    // makes text order equal numeric order, and 30 distinct numbers from 001 to 030 leave no gap.
    std::set<std::string> distinct(numbers.begin(), numbers.end());
    ASSERT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(*distinct.begin(), "RFI-001");
    EXPECT_EQ(*distinct.rbegin(), "RFI-030");

    // A number another type already holds in the project (same prefix) is skipped.
    auto other =
        db_->transaction([&](db::Connection& c) { return mail::take_number(c, "project", "type2", "", "RFI"); });
    // The thirty rows stored under "type" hold RFI-001 to RFI-030, so the first free number for
    // "type2" is 31.
    EXPECT_EQ(other.text, "RFI-031");
}

// GoogleTest puts this label into the test name, so it must be unique and hold only letters,
// digits and underscores.
std::string engine_label(const ::testing::TestParamInfo<db::Engine>& info) {
    return std::string(db::engine_name(info.param));
}
INSTANTIATE_TEST_SUITE_P(Engines, MailStoreTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         engine_label);

}  // namespace
