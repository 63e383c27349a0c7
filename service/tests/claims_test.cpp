// Progress claims: who may do what in which state, and through the real route table the life of a
// claim: numbering, prepared lines, recomputed figures, assessment with justifications, approval
// freezing the figures, and later claims reading what was approved.
#include "service_fixture.hpp"

#include "access/membership.hpp"
#include "claims/store.hpp"
#include "claims/sums.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace brenso;
namespace json = boost::json;

namespace {

using test_support::Answer;

// Throws if the value is not a string, so a wrong type in an answer fails the test instead of
// passing as text.
std::string str(const json::value& v) { return json::value_to<std::string>(v); }
// Accepts JSON integers and fractions alike, so 400 and 400.0 compare equal.
double num(const json::value& v) { return v.to_number<double>(); }

TEST(ClaimStates, EveryActionInEveryState) {
    using claims::Action;
    // Roles, in the order of each expectation's characters: nobody, the claimant, the claimant who
    // created the claim, an approver, an approver who may also submit. 'y' allowed, '3' refused
    // with 403, '9' with 409.
    const claims::Rights roles[] = {
        {false, false, false}, {true, false, false}, {true, false, true}, {false, true, false}, {true, true, false}};
    // The order fixes the meaning of the columns in the table below; a state added or moved here
    // must be moved there too.
    const char* states[] = {"draft", "submitted", "approved", "rejected"};
    // Each string has one character per role. In the approve row "333yy" under submitted means
    // that nobody and both claimants get 403, while both approvers are allowed.
    struct Row {
        Action action;
        const char* expected[4];  // per state, in the order of `states`
    } table[] = {
        {Action::submit, {"3yy3y", "39939", "39939", "39939"}},
        {Action::approve, {"33399", "333yy", "33399", "33399"}},
        {Action::reopen, {"33399", "333yy", "33399", "33399"}},
        {Action::remove, {"33yyy", "333yy", "33999", "333yy"}},
        {Action::update_lines, {"3yy3y", "39939", "39939", "39939"}},
        {Action::assess, {"33399", "333yy", "33399", "33399"}},
        {Action::justify, {"33399", "333yy", "33399", "33399"}},
        {Action::annotate, {"3yyyy", "3yyyy", "3yyyy", "3yyyy"}},
    };
    // Rights come before state: a role without the right gets 403 even where the state would
    // refuse as well, and 409 reaches only those who could act in another state. For submit on a
    // submitted claim, "39939" gives the plain approver 403 and the claimant 409.
    for (const auto& row : table)
        for (int s = 0; s < 4; ++s)
            for (int r = 0; r < 5; ++r) {
                const auto v = claims::decide(states[s], row.action, roles[r]);
                const char want = row.expected[s][r];
                const int code = want == 'y' ? 200 : want == '3' ? 403 : 409;
                EXPECT_EQ(v.status, code) << claims::action_name(row.action) << " on " << states[s] << " by role " << r;
                // Each refusal must carry a message, as callers show a reason along with the
                // status.
                if (code != 200) {
                    EXPECT_FALSE(v.message.empty());
                }
            }
    // An allowed action also names the state that follows. Creation is decided against an empty
    // state, since there is no claim yet, and is open to the claimant but not to a mere approver.
    EXPECT_EQ(claims::decide("draft", Action::submit, roles[1]).next, "submitted");
    EXPECT_EQ(claims::decide("submitted", Action::approve, roles[3]).next, "approved");
    EXPECT_EQ(claims::decide("submitted", Action::reopen, roles[3]).next, "draft");
    EXPECT_EQ(claims::decide("", Action::create, roles[1]).status, 200);
    EXPECT_EQ(claims::decide("", Action::create, roles[3]).status, 403);
}

TEST(ClaimDates, PeriodsAndDueDates) {
    // The form is strict, with four, two and two digits and nothing after them, and the day must
    // exist: 2024 is a leap year and 2023 is not.
    EXPECT_TRUE(claims::valid_date("2024-02-29"));
    for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-01", "24-01-01", "2024-01-32", "", "2024-01-01T00"})
        EXPECT_FALSE(claims::valid_date(bad)) << bad;
    // January 31 plus 29 days is February 29 in a leap year, so 30 days reach March 1.
    EXPECT_EQ(claims::add_days("2024-01-31", 30), "2024-03-01");
    EXPECT_EQ(claims::add_days("2024-12-31", 1), "2025-01-01");
}

// Sets up a host organisation with a project and one contract, a subcontractor who claims under
// it, and a third organisation that is on the project but not party to the contract. The viewer
// and the editor are members of the host with fewer rights than its owner.
class ClaimsTest : public test_support::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // A skip in the base class only ends the base's SetUp. Without this check the rest would
        // still run for a test that is already skipped.
        if (IsSkipped()) return;
        // person returns the session cookie that later requests send, and writes the user's id
        // through the pointer.
        owner_ = person("owner", &owner_id_);
        host_ = create_org(owner_, "Host Build", "host");
        project_ =
            str(post("/api/add-project", owner_, {{"name", "Tower"}, {"organisationId", host_}}).body.at("projectId"));
        sub_ = person("sub", &sub_id_);
        sub_org_ = create_org(sub_, "Sub Co", "guest");
        other_ = person("other", &other_id_);
        other_org_ = create_org(other_, "Other Co", "guest");
        std::string viewer_id, editor_id;
        viewer_ = person("viewer", &viewer_id);
        editor_ = person("editor", &editor_id);

        auto c = db_->acquire();
        // Subcontractor and viewer get the same view-only template. What lets the subcontractor
        // create and submit claims is therefore their organisation being the contracted one, not a
        // project permission.
        auto view = project_template(*c, "Viewer", {"project.contracts.can_view_contracts"});
        auto edit = project_template(*c, "Editor",
                                     {"project.contracts.can_view_contracts", "project.contracts.can_edit_contracts"});
        access::add_project_member(*c, project_, sub_id_, sub_org_, view, owner_id_);
        // The third organisation gets the project owner's template on purpose: even with those
        // rights the contract's claims must stay hidden from it.
        access::add_project_member(*c, project_, other_id_, other_org_, access::project_owner_template(*c, host_),
                                   owner_id_);
        access::add_org_member(*c, host_, viewer_id, "member", std::nullopt);
        access::add_project_member(*c, project_, viewer_id, host_, view, owner_id_);
        access::add_org_member(*c, host_, editor_id, "member", std::nullopt);
        access::add_project_member(*c, project_, editor_id, host_, edit, owner_id_);
        contract_ = ids::random_id();
        // The terms behind the expected figures: claim numbers start at 5, payment is due after 30
        // days, and retention is 5 %, stored as 5000000 in millionths. The total of 175000 cents
        // is the sum of the items, 1000.00 + 500.00 + 250.00.
        c->execute(
            "INSERT INTO contracts (id, organisation_id, project_id, contract_number, title, "
            "contracted_organisation_id,"
            " currency, payment_terms_days, claim_starting_number, retention_basis, retention_initial_rate_e6,"
            " total_value_cents, date_created, date_modified)"
            " VALUES ($1, $2, $3, 'SC-001', 'Formwork', $4, 'AUD', 30, 5, 'percentage', 5000000, 175000, $5, $5)",
            {contract_, host_, project_, sub_org_, now_text()});
        // A section holding A and B, then C at the top level: lines follow this tree order.
        auto item = [&](const std::string& id, const char* parent, const char* type, double order,
                        std::optional<std::int64_t> total) {
            // Items have a quantity of 10, and the rate is derived from the total: 100000 cents
            // over 10 units is 100.00 each, or 100000000 in millionths. A section passes no total,
            // so quantity, rate and total stay null.
            c->execute(
                "INSERT INTO schedule_items (id, contract_id, parent_id, type, item_number, description, level,"
                " sort_order, quantity_e6, rate_e6, total_cents) VALUES ($1, $2, $3, $4, $1, $1, 0, $5, $6, $7, $8)",
                {id, contract_, parent ? std::optional<std::string>(parent) : std::nullopt, type, order,
                 total ? std::optional<std::int64_t>(10'000'000) : std::nullopt,
                 total ? std::optional<std::int64_t>(*total * 10'000 / 10) : std::nullopt, total});
        };
        // C goes in first and B before A, so the expected order A, B, C cannot come from the order
        // of insertion. The sort order counts within a parent, which is why B and C can both have
        // 2.
        item(contract_ + "-C", nullptr, "item", 2, 25000);
        item(contract_ + "-S", nullptr, "section", 1, std::nullopt);
        item(contract_ + "-B", (contract_ + "-S").c_str(), "item", 2, 50000);
        item(contract_ + "-A", (contract_ + "-S").c_str(), "item", 1, 100000);
    }

    // The template row has to be written first, as the permissions are then set by its id. It
    // belongs to the host without being bound to one project.
    std::string project_template(db::Connection& c, const std::string& name, const std::vector<std::string>& perms) {
        auto id = ids::random_id();
        c.execute(
            "INSERT INTO permission_templates (id, organisation_id, project_id, scope, name, created_at, updated_at)"
            " VALUES ($1, $2, NULL, 'project', $3, $4, $4)",
            {id, host_, name, now_text()});
        access::set_template_permissions(c, id, access::Scope::project, perms);
        return id;
    }
    // The organisation is made through the API by the given user, whose later requests can then
    // act in its name.
    std::string create_org(const std::string& cookie, const std::string& name, const std::string& type) {
        auto a = post("/api/organisations", cookie, {{"name", name}, {"accountType", type}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return str(a.body.at("data").at("id"));
    }

    // The organisation in the path is the side the caller acts for. The host and the subcontractor
    // reach the same claim through different paths.
    std::string claims_path(const std::string& org) {
        return "/api/contracts/" + org + "/" + project_ + "/" + contract_ + "/progressclaims";
    }
    // Returns the data a claims page shows: the list as it stands, or a single claim when its id
    // is appended.
    std::string page_path(const std::string& org) {
        return "/api/project/" + org + "/" + project_ + "/contracts/" + contract_ + "/progressclaims";
    }
    // The address of the page itself, which also takes the posted actions on lines, notes and
    // justifications.
    std::string claim_page(const std::string& org, const std::string& claim) {
        return "/" + org + "/" + project_ + "/contracts/" + contract_ + "/progressclaims/" + claim;
    }
    // For actions that need nothing beyond the claim, such as submit, approve and reopen.
    Answer act(const std::string& cookie, const std::string& org, const std::string& action, const std::string& claim) {
        return post(claims_path(org), cookie, {{"action", action}, {"claimId", claim}});
    }
    Answer create(const std::string& cookie, const std::string& org, const char* start, const char* end) {
        return post(claims_path(org), cookie,
                    {{"action", "create"}, {"periodStart", start}, {"periodEnd", end}, {"notes", nullptr}});
    }
    // Reads a claim as the given user sees it. The body is printed on a wrong status, as the
    // parsing after it would otherwise hide the reason.
    json::object page(const std::string& cookie, const std::string& org, const std::string& claim) {
        auto a = get(page_path(org) + "/" + claim, cookie);
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return a.body.as_object();
    }
    // The claim's lines in order, as {id, currentClaim, ...}.
    json::array lines(const std::string& claim) {
        // Reads as the host's owner, whichever side the test is acting for. The result is a
        // snapshot, so call it again after a change.
        return page(owner_, host_, claim).at("claim").at("lines").as_array();
    }

    std::string owner_, owner_id_, host_, project_, sub_, sub_id_, sub_org_, other_, other_id_, other_org_;
    std::string viewer_, editor_, contract_;
};

// Follows one claim from draft to approval and then its successor. Each step builds on the state
// left by the one before, so steps cannot be reordered or split off without setting up that state
// again.
TEST_P(ClaimsTest, ClaimLifecycle) {
    // Who sees the contract's claims at all.
    EXPECT_EQ(get(page_path(other_org_), other_).status, 404);
    // An empty cookie stands for a caller without a session, who gets 401, while the known user of
    // an organisation outside the contract gets 404.
    EXPECT_EQ(get(page_path(host_), "").status, 401);
    auto listing = get(page_path(sub_org_), sub_);
    ASSERT_EQ(listing.status, 200) << json::serialize(listing.body);
    // The subcontractor holds only the view permission on the project, yet may submit, because
    // their organisation is the contracted one.
    EXPECT_EQ(listing.body.at("claimsData").at("permissions").at("canSubmit"), true);
    EXPECT_EQ(listing.body.at("claimsData").at("permissions").at("canApprove"), false);
    EXPECT_EQ(listing.body.at("claimsData").at("contractedOrganisation").at("name"), "Sub Co");

    // Period checks, and who may create.
    EXPECT_EQ(create(sub_, sub_org_, "2026-02-30", "2026-03-01").status, 400);
    // Both dates are valid here, so only their order can be the reason for the refusal.
    auto backwards = create(sub_, sub_org_, "2026-03-31", "2026-03-01");
    EXPECT_EQ(backwards.status, 400);
    EXPECT_FALSE(str(backwards.body.at("message")).empty());
    EXPECT_EQ(create(viewer_, host_, "2026-03-01", "2026-03-31").status, 403);

    auto made = create(sub_, sub_org_, "2026-03-01", "2026-03-31");
    ASSERT_EQ(made.status, 200) << json::serialize(made.body);
    const auto first = str(made.body.at("claim").at("id"));
    EXPECT_EQ(made.body.at("claim").at("claimNumber"), 5);  // the contract's starting number
    // The end of the period plus the 30 days of payment terms: March 31 becomes April 30.
    EXPECT_EQ(made.body.at("claim").at("dueDate"), "2026-04-30");
    EXPECT_EQ(made.body.at("claim").at("status"), "draft");
    // One line per priced item; the section gets none.
    EXPECT_EQ(made.body.at("claim").at("lineCount"), 3);

    auto l = lines(first);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(str(l[0].at("scheduleItemId")), contract_ + "-A");
    EXPECT_EQ(str(l[1].at("scheduleItemId")), contract_ + "-B");
    EXPECT_EQ(str(l[2].at("scheduleItemId")), contract_ + "-C");
    // Amounts in answers are in currency units, so the 100000 cents of item A read 1000.
    EXPECT_EQ(num(l[0].at("whenComplete")), 1000);
    const auto a = str(l[0].at("id")), b = str(l[1].at("id")), cl = str(l[2].at("id"));

    // The service recomputes from the entry that counts and ignores figures that do not add up:
    // the claim to date for items, the percentage only without an amount, and a current claim
    // past what remains is reduced to it.
    auto update = [&](const std::string& cookie, const std::string& org, json::array updates) {
        // Bound to the first claim; the cookie and organisation vary so that both sides can try it
        // in different states.
        return post(claim_page(org, first), cookie, {{"action", "update-lines"}, {"updates", std::move(updates)}});
    };
    // Line A has three entries that disagree, and 400.00 to date wins, which is 40 % of 1000. Line
    // B has a null amount, so 50 % of 500 gives 250. Line C asks for 300 of an item worth 250 and
    // is cut to 250.
    auto saved = update(
        sub_, sub_org_,
        {json::object{{"lineId", a}, {"percentageComplete", 10}, {"claimedToDate", "400.00"}, {"currentClaim", 5}},
         json::object{{"lineId", b}, {"percentageComplete", 50}, {"claimedToDate", nullptr}},
         json::object{{"lineId", cl}, {"currentClaim", 300}}});
    ASSERT_EQ(saved.status, 200) << json::serialize(saved.body);
    // Read again, since the earlier array still holds the figures from before the update.
    l = lines(first);
    EXPECT_EQ(num(l[0].at("currentClaim")), 400);
    EXPECT_EQ(num(l[0].at("percentageComplete")), 40);
    EXPECT_EQ(num(l[1].at("claimedToDate")), 250);
    EXPECT_EQ(num(l[2].at("currentClaim")), 250);
    EXPECT_EQ(num(l[0].at("retentionHeld")), 20);  // 5 % of 400
    auto claim = page(sub_, sub_org_, first).at("claim");
    // 400 + 250 + 250, of which 5 % is 45.
    EXPECT_EQ(num(claim.at("totalThisClaim")), 900);
    EXPECT_EQ(num(claim.at("retentionHeld")), 45);

    // An unknown line or an amount that is not a number is a faulty request and gives 400. The
    // viewer's request is well formed but gets 403.
    EXPECT_EQ(update(sub_, sub_org_, {json::object{{"lineId", "nope"}, {"currentClaim", 1}}}).status, 400);
    EXPECT_EQ(update(sub_, sub_org_, {json::object{{"lineId", a}, {"currentClaim", "lots"}}}).status, 400);
    EXPECT_EQ(update(viewer_, host_, {json::object{{"lineId", a}, {"currentClaim", 1}}}).status, 403);

    // Assessment waits for submission; only the claimant's side submits.
    auto early = post(claims_path(host_) + "/" + first + "/assess", owner_,
                      {{"lineAssessments", json::array{json::object{{"lineId", a}, {"assessedAmountThisClaim", 1}}}}});
    // The owner may assess, so the refusal is about the state: the claim is still a draft.
    EXPECT_EQ(early.status, 409);
    EXPECT_EQ(act(viewer_, host_, "submit", first).status, 403);
    auto submitted = act(sub_, sub_org_, "submit", first);
    ASSERT_EQ(submitted.status, 200) << json::serialize(submitted.body);
    EXPECT_EQ(submitted.body.at("claim").at("status"), "submitted");
    // Submitting freezes the lines for the claimant too, until an approver reopens the claim.
    EXPECT_EQ(update(sub_, sub_org_, {json::object{{"lineId", a}, {"currentClaim", 1}}}).status, 409);
    EXPECT_EQ(act(sub_, sub_org_, "approve", first).status, 403);

    // A reduced line needs a justification before approval.
    auto assessed =
        post(claims_path(host_) + "/" + first + "/assess", owner_,
             {{"generalExplanation", "Assessment completed"},
              {"lineAssessments", json::array{json::object{{"lineId", a},
                                                           {"assessedQuantity", nullptr},
                                                           {"assessedRate", 10},
                                                           {"assessedAmountThisClaim", 300},
                                                           {"assessmentExplanation", "Assessment reduced"}}}}});
    ASSERT_EQ(assessed.status, 200) << json::serialize(assessed.body);
    // Only A was cut, from 400 to 300. B and C were not part of the assessment and keep their
    // claimed amounts, so they need no reason.
    EXPECT_EQ(assessed.body.at("linesRequiringJustification"), (json::array{json::value(a)}));
    claim = page(owner_, host_, first).at("claim");
    // 300 + 250 + 250. Retention follows the assessed total, so it falls from 45 to 40, which is 5
    // % of 800.
    EXPECT_EQ(num(claim.at("assessedTotal")), 800);
    EXPECT_EQ(num(claim.at("totalThisClaim")), 900);  // what was claimed stays on record
    EXPECT_EQ(num(claim.at("retentionHeld")), 40);
    // State and rights would both allow this approval. The missing justification on line A is a
    // further condition, checked outside the table of states.
    auto refused = act(owner_, host_, "approve", first);
    EXPECT_EQ(refused.status, 409);
    EXPECT_FALSE(str(refused.body.at("message")).empty());

    auto justified = post(claim_page(host_, first), owner_,
                          {{"action", "create-justification"},
                           {"claimLineId", a},
                           {"justificationText", "Only 30% on site"},
                           {"files", json::array()}});
    ASSERT_EQ(justified.status, 200) << json::serialize(justified.body);
    // Without this flag the loop would pass unnoticed if no row matched the line.
    bool shown = false;
    const auto seen = page(sub_, sub_org_, first);
    // Rows for sections may have no lineId, so its presence is checked before it is read. The page
    // is read as the subcontractor, who must be able to see why the amount was cut.
    for (const auto& row : seen.at("scheduleItems").as_array())
        if (row.as_object().if_contains("lineId") && row.at("lineId") == json::value(a)) {
            ASSERT_EQ(row.at("justifications").as_array().size(), 1u);
            EXPECT_EQ(row.at("justifications").at(0).at("text"), "Only 30% on site");
            shown = true;
        }
    EXPECT_TRUE(shown);
    auto approved = act(owner_, host_, "approve", first);
    ASSERT_EQ(approved.status, 200) << json::serialize(approved.body);
    EXPECT_EQ(approved.body.at("claim").at("status"), "approved");
    EXPECT_NE(approved.body.at("claim").at("locked"), nullptr);
    {
        // The block gives the connection back before the next requests run. The sums must show the
        // assessed 800.00 and not the claimed 900.00.
        auto c = db_->acquire();
        auto sums = claims::claim_sums(*c, {contract_}).at(contract_);
        EXPECT_EQ(sums.approved.cents(), 800'00);
        EXPECT_EQ(sums.retention_held.cents(), 40'00);
        EXPECT_TRUE(claims::has_approved_claims(*c, contract_));
    }

    // An approved claim's figures never change; its notes and reference may.
    EXPECT_EQ(update(sub_, sub_org_, {json::object{{"lineId", a}, {"currentClaim", 1}}}).status, 409);
    EXPECT_EQ(post(claims_path(host_) + "/" + first + "/assess", owner_,
                   {{"lineAssessments", json::array{json::object{{"lineId", a}, {"assessedAmountThisClaim", 1}}}}})
                  .status,
              409);
    // The owner has the right to reopen and delete, so these refusals come from the approved state
    // alone.
    EXPECT_EQ(act(owner_, host_, "reopen", first).status, 409);
    EXPECT_EQ(call(http::Method::del, claims_path(host_) + "/" + first, owner_).status, 409);
    // Notes count as annotation, which either side may do in any state, approved included.
    EXPECT_EQ(
        post(claims_path(sub_org_), sub_, {{"action", "update-notes"}, {"claimId", first}, {"notes", "Paid"}}).status,
        200);
    auto reference =
        call(http::Method::patch, claims_path(sub_org_) + "/" + first, sub_,
             json::serialize(json::object{{"action", "update-external-reference"}, {"externalReference", "INV-7"}}));
    EXPECT_EQ(reference.status, 200);
    EXPECT_EQ(reference.body.at("externalReference"), "INV-7");
    // Neither the refused changes nor the accepted ones to notes and reference have moved the
    // figures.
    EXPECT_EQ(num(page(owner_, host_, first).at("claim").at("assessedTotal")), 800);

    // The next claim starts from what was approved: the assessed amount on A.
    auto second = create(sub_, sub_org_, "2026-04-01", "2026-04-30");
    ASSERT_EQ(second.status, 200);
    // Numbers go on from the contract's highest so far, here 5.
    EXPECT_EQ(second.body.at("claim").at("claimNumber"), 6);
    const auto next = str(second.body.at("claim").at("id"));
    l = lines(next);
    // The assessed 300 is carried over, not the 400 that was claimed. A new line starts with its
    // claim to date at that amount, so nothing new is claimed yet.
    EXPECT_EQ(num(l[0].at("previouslyApproved")), 300);
    EXPECT_EQ(num(l[0].at("claimedToDate")), 300);
    // C was approved as claimed, so its full 250 carries over and nothing of the item is left to
    // claim.
    EXPECT_EQ(num(l[2].at("previouslyApproved")), 250);
    // Counts the retention of the approved first claim.
    EXPECT_EQ(num(page(owner_, host_, next).at("totalRetentionHeld")), 40);

    // Back to draft by an approver only; the creator may delete the draft, others on their side not.
    ASSERT_EQ(act(sub_, sub_org_, "submit", next).status, 200);
    EXPECT_EQ(act(sub_, sub_org_, "reopen", next).status, 403);
    EXPECT_EQ(act(owner_, host_, "reopen", next).status, 200);
    // The editor may edit the host's contracts, but that permission does not extend to deleting a
    // claim.
    EXPECT_EQ(call(http::Method::del, claims_path(host_) + "/" + next, editor_).status, 403);
    EXPECT_EQ(call(http::Method::del, claims_path(sub_org_) + "/" + next, sub_).status, 200);
    // Deleting the claim has to take its lines along, or they would remain without a parent.
    EXPECT_EQ(count("SELECT COUNT(*) FROM claim_lines WHERE claim_id = $1", {next}), 0);

    auto timeline = page(owner_, host_, first).at("claim").at("timeline").as_array();
    // A set ignores order and repeats; what matters is that each step left an event of its kind.
    std::set<std::string> events;
    for (const auto& e : timeline) events.insert(str(e.at("eventType")));
    for (const char* e : {"contract.claim.created", "contract.claim.lines.updated", "contract.claim.submitted",
                          "contract.claim.assessed", "contract.claim.approved"})
        EXPECT_TRUE(events.contains(e)) << e;

    // The page's own address still opens the page in a browser.
    EXPECT_NE(get(claim_page(host_, first), owner_).status, 405);
}

// Line notes and justifications carry files uploaded beforehand under the claim's own key prefix:
// the uploads are taken with the entry, shown and served to both sides of the contract, and go
// with the entry or the claim.
TEST_P(ClaimsTest, NoteAndJustificationFiles) {
    // Two drafts exist side by side so that uploads meant for one claim can be tried on the other.
    const auto first = str(create(sub_, sub_org_, "2026-03-01", "2026-03-31").body.at("claim").at("id"));
    const auto second = str(create(sub_, sub_org_, "2026-04-01", "2026-04-30").body.at("claim").at("id"));
    const auto line = str(lines(first)[0].at("id"));
    // The slashes are percent-encoded because the key travels in a query string. The stored path
    // has plain slashes again.
    auto prefix = [&](const std::string& claim, const char* kind) {
        return "contracts%2F" + contract_ + "%2Fprogress-claims%2F" + claim + "%2F" + kind + "%2F";
    };
    // An upload of `bytes` by `cookie` (of organisation `org`) under the key prefix; its documentId.
    auto upload = [&](const std::string& cookie, const std::string& org, const std::string& key_prefix,
                      const std::string& name, const std::string& bytes) {
        // Builds the multipart body by hand. The boundary must match the one in the content type,
        // an empty line separates the part's headers from the bytes, and the final boundary ends
        // in two extra dashes.
        const std::string boundary = "b0undary";
        const auto body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                          "\"\r\nContent-Type: text/plain\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
        // A random id before the name keeps uploads with the same file name apart.
        auto up = call(http::Method::post,
                       "/api/files/storage?key=" + key_prefix + ids::random_id() + "-" + name +
                           "&contentType=text%2Fplain&projectId=" + project_ + "&organisationId=" + org,
                       cookie, body, "multipart/form-data; boundary=" + boundary);
        EXPECT_EQ(up.status, 200) << json::serialize(up.body);
        return str(up.body.at("documentId"));
    };
    auto note = [&](const std::string& claim, const std::vector<std::string>& ids) {
        json::array files;
        // Name, size and path are deliberately wrong here; only the documentId is right. The
        // checks further down show that the page takes the rest from the stored record.
        for (const auto& id : ids)
            files.push_back(json::object{{"documentId", id}, {"fileName", "x"}, {"fileSize", 1}, {"filePath", "x"}});
        return post(claim_page(host_, claim), owner_,
                    {{"action", "create-note"}, {"claimLineId", line}, {"noteText", "See photo"}, {"files", files}});
    };
    // Tells what a stored file belongs to: "upload" until an entry takes it, then the kind of that
    // entry. "(gone)" means the record no longer exists. A documentId doubles as the storage key.
    auto owner_of = [&](const std::string& id) {
        auto row = db_->acquire()->query_one("SELECT owner_kind FROM stored_files WHERE storage_key = $1", {id});
        return row ? row->text(0) : std::string("(gone)");
    };

    const auto photo = upload(owner_, host_, prefix(first, "notes"), "slab.txt", "poured");
    // Refused, with nothing taken: an upload of someone else, one for another claim or for
    // justifications, one outside the claim's keys, an unknown id.
    const auto foreign = upload(other_, other_org_, prefix(first, "notes"), "theirs.txt", "x");
    const auto other_claim = upload(owner_, host_, prefix(second, "notes"), "later.txt", "x");
    const auto wrong_kind = upload(owner_, host_, prefix(first, "justifications"), "why.txt", "x");
    const auto outside = upload(owner_, host_, "documents%2F", "doc.txt", "x");
    // Each attempt pairs the good photo with one bad id. The request must fail as a whole, so the
    // photo has to stay a free upload and no note may be written.
    for (const auto& bad : {foreign, other_claim, wrong_kind, outside, ids::random_id()}) {
        auto refused = note(first, {photo, bad});
        EXPECT_EQ(refused.status, 400) << bad;
        EXPECT_FALSE(str(refused.body.at("message")).empty());
    }
    EXPECT_EQ(owner_of(photo), "upload");
    EXPECT_EQ(count("SELECT COUNT(*) FROM claim_line_notes"), 0);

    // The same file listed twice is taken once, as the single entry on the claim page shows later.
    auto made = note(first, {photo, photo});
    ASSERT_EQ(made.status, 200) << json::serialize(made.body);
    const auto note_id = str(made.body.at("noteId"));
    EXPECT_EQ(owner_of(photo), "claim-note");
    // A file belongs to one entry at a time, so a second note cannot claim the photo.
    EXPECT_EQ(note(first, {photo}).status, 400);  // already taken

    // Shown from the file's record on the claim page, and served to the other party.
    json::value shown;
    const auto seen = page(sub_, sub_org_, first);
    for (const auto& row : seen.at("scheduleItems").as_array())
        if (row.as_object().if_contains("lineId") && row.at("lineId") == json::value(line)) shown = row.at("notes");
    // The value stays null if no row matched the line, so this also proves that the row was found.
    ASSERT_TRUE(shown.is_array());
    ASSERT_EQ(shown.as_array().size(), 1u);
    const auto files = shown.at(0).at("files").as_array();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].at("documentId"), json::value(photo));
    // Name and size come from the upload: "poured" is 6 bytes long, although the request said "x"
    // and 1.
    EXPECT_EQ(files[0].at("fileName"), "slab.txt");
    EXPECT_EQ(num(files[0].at("fileSize")), 6);
    EXPECT_TRUE(
        str(files[0].at("filePath")).starts_with("contracts/" + contract_ + "/progress-claims/" + first + "/notes/"));
    auto download = get(claims_path(sub_org_) + "/" + first + "/files/" + photo, sub_);
    ASSERT_EQ(download.status, 200);
    EXPECT_EQ(download.body, "poured");
    // The photo is served only through the claim that holds it, to a party of the contract. The
    // third organisation, the other claim's path and a file that was never attached all give 404.
    EXPECT_EQ(get(claims_path(other_org_) + "/" + first + "/files/" + photo, other_).status, 404);
    EXPECT_EQ(get(claims_path(sub_org_) + "/" + second + "/files/" + photo, sub_).status, 404);
    EXPECT_EQ(get(claims_path(sub_org_) + "/" + first + "/files/" + foreign, sub_).status, 404);

    // The claimant cannot delete the host's note; its author can, and its files go with it.
    EXPECT_EQ(post(claim_page(sub_org_, first), sub_, {{"action", "delete-note"}, {"noteId", note_id}}).status, 403);
    // The note's files are removed with it, so the photo's record must be gone afterwards.
    ASSERT_EQ(post(claim_page(host_, first), owner_, {{"action", "delete-note"}, {"noteId", note_id}}).status, 200);
    EXPECT_EQ(owner_of(photo), "(gone)");

    // Justifications take their own uploads; deleting the claim takes every file of its lines.
    ASSERT_EQ(act(sub_, sub_org_, "submit", first).status, 200);
    // The upload refused for a note because of its prefix is right for a justification. The
    // earlier refusal left it free, and the documentId alone is enough to attach it. The claim was
    // submitted first because a draft cannot be justified.
    auto justified = post(claim_page(host_, first), owner_,
                          {{"action", "create-justification"},
                           {"claimLineId", line},
                           {"justificationText", "Measured on site"},
                           {"files", json::array{json::object{{"documentId", wrong_kind}}}}});
    ASSERT_EQ(justified.status, 200) << json::serialize(justified.body);
    EXPECT_EQ(owner_of(wrong_kind), "claim-justification");
    const auto later = upload(owner_, host_, prefix(first, "notes"), "later.txt", "x");
    // Notes are still accepted after submission, so the claim now holds a file of each kind for
    // the deletion to remove.
    ASSERT_EQ(note(first, {later}).status, 200);
    // An approver may delete a submitted claim. The free upload under the second claim's prefix
    // must survive it.
    ASSERT_EQ(call(http::Method::del, claims_path(host_) + "/" + first, owner_).status, 200);
    EXPECT_EQ(owner_of(wrong_kind), "(gone)");
    EXPECT_EQ(owner_of(later), "(gone)");
    EXPECT_EQ(owner_of(other_claim), "upload");

    // So does deleting the contract with its claims.
    const auto kept = upload(owner_, host_, prefix(second, "notes"), "kept.txt", "x");
    // Written out in full because the note helper is tied to a line of the first claim.
    auto second_note = post(claim_page(host_, second), owner_,
                            {{"action", "create-note"},
                             {"claimLineId", lines(second)[0].at("id")},
                             {"noteText", "Kept"},
                             {"files", json::array{json::object{{"documentId", kept}}}}});
    ASSERT_EQ(second_note.status, 200) << json::serialize(second_note.body);
    EXPECT_EQ(owner_of(kept), "claim-note");
    // Removing the contract has to pass through its claims and their lines to reach this file.
    auto removed = call(http::Method::del, "/api/contracts/" + host_ + "/" + project_ + "/" + contract_, owner_);
    ASSERT_EQ(removed.status, 200) << json::serialize(removed.body);
    EXPECT_EQ(owner_of(kept), "(gone)");
}

TEST_P(ClaimsTest, MaxValueRetentionCountsWhatApprovedClaimsHold) {
    // 10 % up to 3 % of the contract's 1,750.00: at most 52.50 over all claims.
    db_->acquire()->execute(
        "UPDATE contracts SET retention_basis = 'max_value', retention_initial_rate_e6 = 10000000,"
        " retention_max_value_e6 = 3000000 WHERE id = $1",
        {contract_});
    // Creates a claim, puts an amount on one line and returns the claim's id. The index follows
    // the tree order, so 0 is A and 1 is B.
    auto claim_with = [&](const char* start, const char* end, std::size_t line, int amount) {
        auto made = create(sub_, sub_org_, start, end);
        EXPECT_EQ(made.status, 200) << json::serialize(made.body);
        auto id = str(made.body.at("claim").at("id"));
        auto l = lines(id);
        auto saved =
            post(claim_page(sub_org_, id), sub_,
                 {{"action", "update-lines"},
                  {"updates", json::array{json::object{{"lineId", l[line].at("id")}, {"currentClaim", amount}}}}});
        EXPECT_EQ(saved.status, 200) << json::serialize(saved.body);
        return id;
    };
    auto first = claim_with("2026-03-01", "2026-03-31", 0, 400);
    // 10 % of 400 is below the cap of 52.50, so it is held in full. The claim is then approved, as
    // the cap of a later claim is reduced by what approved claims hold.
    EXPECT_EQ(num(page(owner_, host_, first).at("claim").at("retentionHeld")), 40);
    ASSERT_EQ(act(sub_, sub_org_, "submit", first).status, 200);
    ASSERT_EQ(act(owner_, host_, "approve", first).status, 200);

    // 10 % of 500 would be 50.00; 12.50 is what the cap leaves after the first claim's 40.00.
    auto second = claim_with("2026-04-01", "2026-04-30", 1, 500);
    auto claim = page(owner_, host_, second);
    // The contract's total covers the approved claim only; the 12.50 of this draft is reported on
    // the claim itself.
    EXPECT_EQ(num(claim.at("totalRetentionHeld")), 40);
    EXPECT_EQ(num(claim.at("claim").at("retentionHeld")), 12.5);
}

// Four claims are created at once on one contract. The number is derived from existing claims, so
// two requests that read the same state must not both get it.
TEST_P(ClaimsTest, ConcurrentCreationsTakeDistinctNumbers) {
    constexpr int kThreads = 4;
    // Sized before the threads start, so each one writes its own element without a lock and the
    // vector never reallocates.
    std::vector<std::string> numbers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            auto a = create(sub_, sub_org_, "2026-03-01", "2026-03-31");
            // A failed request stores its whole answer, so the comparison at the end prints the
            // reason.
            numbers[t] =
                a.status == 200 ? json::serialize(a.body.at("claim").at("claimNumber")) : json::serialize(a.body);
        });
    for (auto& th : threads) th.join();
    // A repeated number would shrink the set. Exactly 5 to 8 must appear, so gaps fail as well as
    // duplicates.
    std::set<std::string> distinct(numbers.begin(), numbers.end());
    EXPECT_EQ(distinct, (std::set<std::string>{"5", "6", "7", "8"}));
}

// Runs each test once per database engine, with the engine's name in the test name.
INSTANTIATE_TEST_SUITE_P(Engines, ClaimsTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         [](const auto& p) { return std::string(db::engine_name(p.param)); });

}  // namespace
