// The figures the contract register reads about a contract's claims, and the clean-up when a
// contract goes.
#include "claims/sums.hpp"
#include "service_fixture.hpp"

namespace brenso {
namespace {

using test_support::ServiceTest;

// Writes rows straight into the tables instead of going through the service, so each figure is
// exactly what the test states.
class ClaimSumsTest : public ServiceTest {
protected:
    // Adds a claim with one line, one note, one justification and one event, so every table grows
    // by one row per claim and the counts after the clean-up are easy to predict. Amounts are
    // cents, so 100'00 is 100.00. The claimed amount fills both the total of this claim and the
    // total to date.
    void claim(const std::string& contract, int number, const std::string& status, std::int64_t this_claim,
               std::optional<std::int64_t> assessed, std::int64_t retention,
               std::optional<std::string> due = std::nullopt) {
        auto id = ids::random_id();
        auto c = db_->acquire();
        c->execute(
            "INSERT INTO progress_claims (id, contract_id, claim_number, status, period_start, period_end, due_date,"
            " total_this_claim_cents, total_to_date_cents, retention_held_cents, assessed_total_cents, date_created,"
            " date_modified) VALUES ($1, $2, $3, $4, '2026-01-01', '2026-01-31', $5, $6, $6, $7, $8, $9, $9)",
            {id, contract, number, status, due, this_claim, retention, assessed, now_text()});
        auto line = ids::random_id();
        c->execute("INSERT INTO claim_lines (id, claim_id, position) VALUES ($1, $2, 0)", {line, id});
        c->execute(
            "INSERT INTO claim_line_notes (id, claim_line_id, text, date_created) VALUES ($1, $2, 'n', '2026-01-01')",
            {ids::random_id(), line});
        c->execute(
            "INSERT INTO claim_line_justifications (id, claim_line_id, text, date_created)"
            " VALUES ($1, $2, 'j', '2026-01-01')",
            {ids::random_id(), line});
        c->execute(
            "INSERT INTO claim_events (id, claim_id, event_type, date_created) VALUES ($1, $2, 'created', "
            "'2026-01-01')",
            {ids::random_id(), id});
    }
};

TEST_P(ClaimSumsTest, RegisterFiguresPerContract) {
    claim("k1", 1, "approved", 100'00, std::nullopt, 5'00);
    claim("k1", 2, "approved", 200'00, 150'00, 7'50);  // approved at its assessed total
    // The due dates lie in the years 2000 and 2999, so whether a claim is overdue does not depend
    // on the day the test runs.
    claim("k1", 3, "submitted", 50'00, std::nullopt, 2'50, "2000-01-31");
    claim("k1", 4, "draft", 10'00, std::nullopt, 0, "2999-01-31");
    claim("k1", 5, "rejected", 30'00, std::nullopt, 1'50, "2000-01-31");
    claim("k2", 1, "draft", 10'00, std::nullopt, 0, "2000-01-31");

    auto c = db_->acquire();
    auto sums = claims::claim_sums(*c, {"k1", "k2", "k3"});
    ASSERT_EQ(sums.size(), 3u);
    const auto& k1 = sums.at("k1");
    // 100.00 for the first claim, which has no assessed total and counts as claimed, plus 150.00
    // assessed for the second.
    EXPECT_EQ(k1.approved.cents(), 250'00);
    EXPECT_EQ(k1.count, 5);
    // 5.00 and 7.50 from the two approved claims; the 2.50 submitted and 1.50 rejected are left
    // out.
    EXPECT_EQ(k1.retention_held.cents(), 12'50);
    // Only the submitted claim is in the workflow; the draft is not.
    EXPECT_EQ(k1.in_workflow, 1);
    EXPECT_EQ(k1.overdue, 1);  // the submitted one; the rejected claim is settled
    // A draft past its due date counts as overdue.
    EXPECT_EQ(sums.at("k2").overdue, 1);
    EXPECT_EQ(sums.at("k2").approved.cents(), 0);
    // A contract without claims still gets an entry, filled with zeros, so callers can look up
    // each id they asked for.
    EXPECT_EQ(sums.at("k3").count, 0);
    EXPECT_TRUE(claims::claim_sums(*c, {}).empty());

    EXPECT_TRUE(claims::has_approved_claims(*c, "k1"));
    EXPECT_FALSE(claims::has_approved_claims(*c, "k2"));

    claims::delete_for_contract(*services_, *c, "k1");
    EXPECT_EQ(claims::claim_sums(*c, {"k1"}).at("k1").count, 0);
    // The one row left in each table belongs to k2. Notes and justifications refer to a line, not
    // to the claim, so the clean-up has to reach them through the lines.
    EXPECT_EQ(count("SELECT COUNT(*) FROM claim_lines"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM claim_line_notes"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM claim_line_justifications"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM claim_events"), 1);
    EXPECT_EQ(sums.at("k2").count, 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, ClaimSumsTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         [](const auto& p) { return std::string(db::engine_name(p.param)); });

}  // namespace
}  // namespace brenso
