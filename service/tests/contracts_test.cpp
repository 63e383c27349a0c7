// Contracts through the real route table and the store: creation with its checks, numbering
// (also under concurrent creations), the schedule tree and its totals, the register's figures and
// who sees which contract, deletion, and the project's contract settings.
#include "service_fixture.hpp"

#include "access/membership.hpp"
#include "app/defaults.hpp"
#include "contracts/config.hpp"
#include "contracts/store.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

using namespace brenso;
namespace json = boost::json;

namespace {

using test_support::Answer;

// value_to throws when the value is not a string, so an answer of the wrong shape fails the test
// instead of passing on an empty text.
std::string str(const json::value& v) { return json::value_to<std::string>(v); }

// Gives each test a host organisation with one project and two guest subcontractors in it, then
// lets the test drive the service by requests and check the result in the store over the same db_.
// Contract types and statuses are left out of SetUp, because the settings test needs a project
// that has none yet; the other tests call set_up_project first.
class ContractsTest : public test_support::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // A skip in the base SetUp only leaves that function. Without this return the requests
        // below would still run, with nothing set up to answer them.
        if (IsSkipped()) return;
        // person returns the cookie that later requests carry and writes the user id through the
        // pointer.
        owner_ = person("owner", &owner_id_);
        host_ = create_org(owner_, "Host Build", "host");
        project_ =
            str(post("/api/add-project", owner_, {{"name", "Tower"}, {"organisationId", host_}}).body.at("projectId"));
        // Two subcontractors in the project, each with one person holding the project owner template.
        sub_ = person("sub", &sub_id_);
        sub_org_ = create_org(sub_, "Sparks Electrical", "guest");
        other_ = person("other", &other_id_);
        other_org_ = create_org(other_, "Pipe Plumbing", "guest");
        // The memberships go straight into the store rather than through requests. The template is
        // the host's, while each member joins on behalf of their own organisation, and that
        // pairing is what the visibility checks later rely on.
        auto lease = db_->acquire();
        const auto owner_template = access::project_owner_template(*lease, host_);
        access::add_project_member(*lease, project_, sub_id_, sub_org_, owner_template, owner_id_);
        access::add_project_member(*lease, project_, other_id_, other_org_, owner_template, owner_id_);
    }

    // The ASSERT macros need a function that returns void, so a refusal is recorded with EXPECT
    // here; reading the id from an answer that lacks it then throws and ends the test.
    std::string create_org(const std::string& cookie, const std::string& name, const std::string& type) {
        auto a = post("/api/organisations", cookie, {{"name", name}, {"accountType", type}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return str(a.body.at("data").at("id"));
    }
    Answer del(const std::string& target, const std::string& cookie) { return call(http::Method::del, target, cookie); }

    // Default types and statuses for the project, as the set-up card makes them.
    void set_up_project() {
        // Must run before body(), which reads the ids collected here. A failed ASSERT leaves only
        // this function, so the calling test goes on with empty maps and shows further failures
        // that follow from the first.
        for (const char* what : {"contract-types", "contract-statuses"}) {
            auto a = post("/api/projects/" + project_ + "/contracts/templates/" + what + "/defaults", owner_,
                          {{"organisationId", host_}});
            ASSERT_EQ(a.status, 200) << json::serialize(a.body);
        }
        auto page = get("/api/project/" + host_ + "/" + project_ + "/contracts/create", owner_);
        ASSERT_EQ(page.status, 200) << json::serialize(page.body);
        // Types are keyed by prefix because the prefix also begins the contract number, so a test
        // can ask for "SUP" and expect SUP-001. Statuses have no prefix and are keyed by name.
        for (const auto& t : page.body.at("contractTypes").as_array()) types_[str(t.at("prefix"))] = str(t.at("id"));
        for (const auto& st : page.body.at("contractStatuses").as_array())
            statuses_[str(st.at("name"))] = str(st.at("id"));
    }

    // A form the service accepts as it stands, with one row of 1 x 100. Tests overwrite single
    // keys, so whatever changes in the answer comes from that key. A prefix that set_up_project
    // did not find gives an empty type id, since operator[] inserts a blank entry, and the form is
    // then refused.
    json::object body(const std::string& title, const std::string& prefix = "SC") {
        return {{"title", title},
                {"contractTypeId", types_[prefix]},
                {"contractStatusId", statuses_["Draft"]},
                {"contractedOrganisationId", sub_org_},
                {"contactIds", json::array{sub_id_}},
                {"items", json::array{json::object{{"id", "item-1"},
                                                   {"type", "item"},
                                                   {"description", "Line item 1"},
                                                   {"quantity", 1},
                                                   {"rate", "100"}}}}};
    }
    Answer create(const json::object& b) { return post("/api/projects/" + project_ + "/contracts", owner_, b); }
    // Returns an empty id when creation fails, so the recorded failure shows the service's answer
    // and is not buried under an exception about a missing contractId.
    std::string created(const json::object& b) {
        auto a = create(b);
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return a.status == 200 ? str(a.body.at("contractId")) : std::string();
    }
    // The organisation in the path is the one the viewer acts for, and it decides which contracts
    // come back and whether metrics are included.
    json::object register_data(const std::string& cookie, const std::string& org) {
        auto a = get("/api/project/" + org + "/" + project_ + "/contracts/register", cookie);
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return a.body.at("contractsData").as_object();
    }
    // Writes the claim directly into the table, which lets a test put it in whatever status it
    // needs without taking it through the steps that lead there. Amounts are in cents, so 25000 is
    // 250.00. Each claim holds a fixed 100 cents of retention, and $7 serves both date columns.
    void add_claim(const std::string& contract_id, int number, const std::string& status, std::int64_t this_claim,
                   std::optional<std::int64_t> assessed = std::nullopt) {
        db_->acquire()->execute(
            "INSERT INTO progress_claims (id, contract_id, claim_number, status, period_start, period_end,"
            " total_this_claim_cents, assessed_total_cents, retention_held_cents, date_created, date_modified)"
            " VALUES ($1, $2, $3, $4, '2026-01-01', '2026-01-31', $5, $6, 100, $7, $7)",
            {ids::random_id(), contract_id, number, status, static_cast<long long>(this_claim),
             assessed ? db::Value(static_cast<long long>(*assessed)) : db::Value(), now_text()});
    }

    // owner_, sub_ and other_ are cookies, while host_, project_ and the names with id_ or org_
    // are identifiers. Both are plain strings, so the compiler will not notice one passed in place
    // of the other.
    std::string owner_, owner_id_, host_, project_, sub_, sub_id_, sub_org_, other_, other_id_, other_org_;
    std::map<std::string, std::string> types_, statuses_;
};

TEST_P(ContractsTest, CreationNumbersAndStoresTheScheduleWithServiceTotals) {
    set_up_project();
    auto b = body("Electrical works");
    // A section holding a subsection and items; totals, levels and money fields of sections come
    // from the service, whatever the client sends.
    b["items"] = json::array{
        json::object{
            {"id", "sec-a"}, {"type", "section"}, {"description", "Level 1"}, {"order", 0}, {"level", 7}, {"rate", 50}},
        json::object{{"id", "it-1"},
                     {"type", "item"},
                     {"description", " Cabling "},
                     {"parentId", "sec-a"},
                     {"order", "1.5"},
                     {"quantity", "3"},
                     {"rate", "0.335"},  // 1.005 rounds half up to 1.01
                     {"totalValue", 999},
                     {"budgetCode", "01.01.LAB"}},
        json::object{
            {"id", "sec-b"}, {"type", "section"}, {"description", "Risers"}, {"parentId", "sec-a"}, {"order", 0}},
        json::object{{"id", "it-2"},
                     {"type", "item"},
                     {"description", "Conduit"},
                     {"parentId", "sec-b"},
                     {"quantity", 12.5},
                     {"rate", 40}},
        json::object{{"id", "it-3"}, {"type", "item"}, {"description", "Rate only"}, {"rate", 80}, {"order", 5}},
    };
    auto a = create(b);
    ASSERT_EQ(a.status, 200) << json::serialize(a.body);
    // Numbers start at 1 within their prefix and are padded to three digits.
    EXPECT_EQ(a.body.at("contractNumber"), json::value("SC-001"));
    const auto id = str(a.body.at("contractId"));
    EXPECT_EQ(str(a.body.at("redirectTo")), "/" + host_ + "/" + project_ + "/contracts/" + id + "/progressclaims");

    auto lease = db_->acquire();
    auto k = contracts::find_contract(*lease, project_, id);
    ASSERT_TRUE(k);
    // it-1 gives 3 x 0.335 = 1.005, rounded to 1.01 or 101 cents, and the 999 the client sent is
    // ignored. it-2 gives 12.5 x 40 = 500.00 or 50000 cents. it-3 has a rate but no quantity and
    // adds nothing.
    EXPECT_EQ(k->total_value.cents(), 101 + 50000);
    EXPECT_EQ(k->organisation_id, host_);
    EXPECT_EQ(k->contracted_organisation_id, sub_org_);
    EXPECT_EQ(k->currency, "AUD");
    // The lookup is bound to the project: a correct contract id under another project finds
    // nothing.
    EXPECT_FALSE(contracts::find_contract(*lease, "another-project", id));

    // Tree order: each section followed by its children, siblings by order.
    std::vector<std::string> order;
    // Each row is flattened to id@level=total so that one comparison covers order, depth and
    // amount. A dash marks a row without a total, which is different from a total of zero.
    for (const auto& row : contracts::schedule_rows(*lease, id))
        order.push_back(row.id + "@" + std::to_string(row.level) + "=" +
                        (row.total ? std::to_string(row.total->cents()) : std::string("-")));
    // At the top, sec-a (order 0) comes before it-3 (order 5). Inside sec-a, sec-b (order 0) comes
    // before it-1 (order 1.5), and it-2 follows its parent sec-b. Levels are counted from the
    // tree, so the 7 sent for sec-a becomes 0.
    EXPECT_EQ(order, (std::vector<std::string>{"sec-a@0=-", "sec-b@1=-", "it-2@2=50000", "it-1@1=101", "it-3@0=-"}));
    auto rows = contracts::schedule_rows(*lease, id);
    // Row 3 is it-1. Its description loses the outer spaces, and in the budget code the last dot
    // becomes a hyphen, which parts the cost code 01.01 from the cost type LAB.
    EXPECT_EQ(rows[3].description, "Cabling");
    EXPECT_EQ(rows[3].budget_code, "01.01-LAB");
    // Row 0 is sec-a, which was sent with a rate of 50. Sections carry no money of their own, so
    // the rate is dropped rather than refused.
    EXPECT_FALSE(rows[0].rate);

    // The sequence runs per prefix; the contact is stored.
    EXPECT_EQ(create(body("Second")).body.at("contractNumber"), json::value("SC-002"));
    EXPECT_EQ(create(body("Supply", "SUP")).body.at("contractNumber"), json::value("SUP-001"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM contract_contacts WHERE contract_id = $1 AND user_id = $2", {id, sub_id_}),
              1);
}

TEST_P(ContractsTest, CreationRefusesInvalidFormsWithFieldErrors) {
    set_up_project();
    static constexpr const char* kTierMessage =
        "Each retention tier needs a distinct threshold of at least 0 and a rate between 0 and 100";
    // key is the form field that gets replaced and field is the one the error is filed under. They
    // differ for schedule rows, where a bad "items" is reported under a path such as
    // items.0.quantity.
    struct Case {
        const char* key;
        json::value value;
        const char* field;
        const char* message;
    };
    // Several values sit just past a rule. " x " has three characters but only one after trimming;
    // 2026-02-30 has the right shape but is no calendar day; the thresholds "100" and 100 are the
    // same number, one of them sent as text. The last case is a loop in which a lies in b and b in
    // a, and it is reported at the first row.
    const Case cases[] = {
        {"title", " x ", "title", "Title must be at least 2 characters."},
        {"title", json::string(std::string(201, 'x')), "title", "Title must be 200 characters or fewer."},
        {"description", json::string(std::string(1001, 'd')), "description",
         "Description must be 1000 characters or fewer."},
        {"contractTypeId", "", "contractTypeId", "Please select a contract type"},
        {"contractTypeId", "no-such-type", "contractTypeId", "Please select a contract type"},
        {"contractStatusId", nullptr, "contractStatusId", "Please select a contract status"},
        // The host is not a party it can contract with, nor an organisation outside the project.
        {"contractedOrganisationId", "", "contractedOrganisationId", "Please select a contracted organisation"},
        {"contactIds", json::array{}, "contactIds", "Please select at least one contact"},
        // Someone of another organisation cannot be a contact.
        {"contactIds", json::array{"nobody"}, "contactIds", "Contacts must be people of the contracted organisation"},
        {"startDate", "2026-02-30", "startDate", "Please select a valid date."},
        {"actualCompletionDate", "26-01-01", "actualCompletionDate", "Please select a valid date."},
        {"retentionMaxValue", "-1", "retentionMaxValue", "Max retention value must be positive"},
        {"retentionInitialRate", 100.5, "retentionInitialRate", "Initial retention rate must be between 0 and 100"},
        {"retentionVariationInitialRate", "abc", "retentionVariationInitialRate",
         "Variation initial rate must be between 0 and 100"},
        {"retentionReleaseTriggerMinApproval", "101", "retentionReleaseTriggerMinApproval",
         "Min approval percentage must be between 0 and 100"},
        {"claimStartingNumber", "1.5", "claimStartingNumber", "Claim starting number must be a positive whole number"},
        {"claimStartingNumber", 0, "claimStartingNumber", "Claim starting number must be a positive whole number"},
        {"paymentTermsDays", -3, "paymentTermsDays", "Payment terms days must be a positive whole number"},
        {"warrantyPeriodMonths", "x", "warrantyPeriodMonths", "Warranty period must be a positive whole number"},
        {"contractCurrency", "DOLLARS", "contractCurrency", "Currency must be 5 characters or fewer."},
        {"retentionBasis", "everything", "retentionBasis", "Please select a valid retention basis"},
        {"retentionTiers", json::array{json::object{{"threshold", 0}, {"rate", 101}}}, "retentionTiers", kTierMessage},
        {"retentionTiers", json::array{json::object{{"threshold", -1}, {"rate", 5}}}, "retentionTiers", kTierMessage},
        {"retentionTiers",
         json::array{json::object{{"threshold", "100"}, {"rate", 5}}, json::object{{"threshold", 100}, {"rate", 2}}},
         "retentionTiers", kTierMessage},
        {"retentionTiers", json::object{{"threshold", 0}}, "retentionTiers", kTierMessage},
        {"complianceRequirements", json::array{"ct-1"}, "complianceRequirements", "Compliance type not found"},
        {"executionWorkflowTemplateId", "wf-1", "executionWorkflowTemplateId", "Workflow template not found"},
        {"items", json::array{json::object{{"type", "item"}, {"description", "  "}}}, "items.0.description",
         "Description is required"},
        {"items", json::array{json::object{{"description", "A"}, {"quantity", "1,5"}}}, "items.0.quantity",
         "Quantity must be a number"},
        {"items", json::array{json::object{{"description", "A"}, {"budgetCode", "LAB"}}}, "items.0.budgetCode",
         "A budget code is a cost code and a cost type"},
        {"items", json::array{json::object{{"description", "A"}, {"taxRateId", "elsewhere"}}}, "items.0.taxRateId",
         "Tax rate not found"},
        {"items",
         json::array{json::object{{"id", "a"}, {"description", "Item"}},
                     json::object{{"id", "b"}, {"description", "Under an item"}, {"parentId", "a"}}},
         "items.1", "The parent of a schedule row must be a section of the same schedule"},
        {"items",
         json::array{json::object{{"id", "a"}, {"type", "section"}, {"description", "A"}, {"parentId", "b"}},
                     json::object{{"id", "b"}, {"type", "section"}, {"description", "B"}, {"parentId", "a"}}},
         "items.0", "A schedule section cannot be placed inside itself"},
    };
    for (const auto& c : cases) {
        // Starting again from a valid form each time keeps one case's fault from leaking into the
        // next.
        auto b = body("Valid title");
        if (std::string(c.key) == "contractedOrganisationId") b["contactIds"] = json::array{owner_id_};
        b[c.key] = c.value;
        auto a = create(b);
        SCOPED_TRACE(std::string(c.key) + " = " + json::serialize(c.value));
        ASSERT_EQ(a.status, 400) << json::serialize(a.body);
        EXPECT_EQ(a.body.at("success"), json::value(false));
        // Errors are lists per field. Only the named field and its first message are compared, so
        // an extra error on another field would go unnoticed here.
        const auto* errors = a.body.at("form").at("errors").as_object().if_contains(c.field);
        ASSERT_TRUE(errors) << json::serialize(a.body);
        EXPECT_EQ(errors->as_array().front(), json::value(c.message));
    }
    // Contracting with the host itself is refused too.
    auto b = body("Self");
    b["contractedOrganisationId"] = host_;
    // The owner belongs to the host, so the contact fits the chosen organisation and is not what
    // is wrong with this form.
    b["contactIds"] = json::array{owner_id_};
    EXPECT_EQ(create(b).status, 400);
    // The counts show that none of the refused forms left a contract or a schedule row behind.
    // They have to stay ahead of the first accepted creation below, which would make them
    // non-zero.
    EXPECT_EQ(count("SELECT COUNT(*) FROM contracts"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM schedule_items"), 0);

    // Empty optional fields become nothing; numbers may come as text; contacts by membership id.
    b = body("Loose fields");
    b["description"] = "  ";
    b["startDate"] = " ";
    b["claimStartingNumber"] = "3";
    b["retentionInitialRate"] = "7.5";
    // This is the id of the membership row, not of the user, and the form must accept it as a
    // contact too.
    auto member = db_->acquire()->query_one("SELECT id FROM organisation_members WHERE user_id = $1", {sub_id_});
    b["contactIds"] = json::array{json::string(member->text(0))};
    const auto id = created(b);
    auto lease = db_->acquire();
    auto k = contracts::find_contract(*lease, project_, id);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->claim_starting_number, 3);
    EXPECT_EQ(k->retention.initial_rate, money::Decimal::parse("7.5"));
    EXPECT_TRUE(
        lease->query_one("SELECT 1 FROM contracts WHERE id = $1 AND description IS NULL AND start_date IS NULL", {id}));

    // The tiered basis takes its bands from the body, kept by threshold; without bands it is refused.
    b = body("Tiered");
    b["retentionBasis"] = "tiered";
    EXPECT_EQ(create(b).status, 400);
    // The bands are sent highest first and with numbers and text mixed. Below they must come back
    // sorted by threshold, with 0 in front.
    b["retentionTiers"] =
        json::array{json::object{{"threshold", 100000}, {"rate", "5"}}, json::object{{"threshold", "0"}, {"rate", 10}}};
    const auto tiered = created(b);
    k = contracts::find_contract(*lease, project_, tiered);
    ASSERT_TRUE(k);
    const auto config = k->retention_config();
    ASSERT_EQ(config.tiers.size(), 2u);
    EXPECT_EQ(config.tiers[0].threshold, money::Money::from_cents(0));
    EXPECT_EQ(config.tiers[1].threshold, money::Money::parse("100000"));
    EXPECT_EQ(config.tiers[1].rate, money::Decimal::from_int(5));
    // Each band applies only to its own slice: the first 100000 at 10% gives 10000, the remaining
    // 50000 at 5% gives 2500, together 12500. Applying the 5% of the reached band to the whole sum
    // would give 7500 instead.
    EXPECT_EQ(money::retention_due(money::Money::parse("150000"), config, false), money::Money::parse("12500"));
}

TEST_P(ContractsTest, ScheduleTreeChecksAndIdsTakenElsewhere) {
    using contracts::ScheduleRow;
    // Builds just the fields the tree check needs: an id, an optional parent and whether the row
    // is a section.
    auto row = [](std::string id, std::optional<std::string> parent, bool section) {
        ScheduleRow r;
        r.id = std::move(id);
        r.parent_id = std::move(parent);
        r.section = section;
        r.description = "d";
        return r;
    };
    struct Case {
        std::vector<ScheduleRow> rows;
        std::string fault;
        std::size_t at;
    };
    // An empty fault means the tree is accepted. A repeated id is reported at the second row that
    // uses it, index 1. A row that is its own parent counts as a loop, and so does the last case,
    // where a, b and c each name an existing section as parent but none of them leads to the top.
    const Case cases[] = {
        {{row("a", {}, true), row("b", "a", false)}, "", 0},
        {{row("a", {}, false), row("a", {}, false)}, "Schedule row ids must be unique", 1},
        {{row("a", "zz", false)}, "The parent of a schedule row must be a section of the same schedule", 0},
        {{row("a", "a", true)}, "A schedule section cannot be placed inside itself", 0},
        {{row("a", "c", true), row("b", "a", true), row("c", "b", true)},
         "A schedule section cannot be placed inside itself",
         0},
    };
    for (auto c : cases) {
        // 99 lies outside every case's rows. If complete_tree reported a fault without setting the
        // position, the comparison would fail, whereas a start value of 0 would hide that in most
        // cases.
        std::size_t at = 99;
        EXPECT_EQ(contracts::complete_tree(c.rows, &at), c.fault);
        if (!c.fault.empty()) {
            EXPECT_EQ(at, c.at);
        }
    }

    // A row id another contract's schedule already uses is replaced; its children follow.
    set_up_project();
    auto b = body("First");
    b["items"] = json::array{
        json::object{{"id", "shared"}, {"type", "section"}, {"description", "S"}},
        json::object{{"id", "child"}, {"parentId", "shared"}, {"description", "I"}, {"quantity", 2}, {"rate", 3}}};
    const auto first = created(b);
    b["title"] = "Second";
    // Only the child gets a new id, which leaves "shared" as the one id that clashes with the
    // first contract.
    b["items"].as_array()[1].as_object()["id"] = "child-2";
    const auto second = created(b);
    auto lease = db_->acquire();
    auto rows = contracts::schedule_rows(*lease, second);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].id, "shared");
    // The child was sent with parentId "shared". Once the section has its new id, the link must be
    // rewritten with it, or the child would point to a row of the first contract.
    EXPECT_EQ(rows[1].parent_id, rows[0].id);
    EXPECT_EQ(contracts::schedule_rows(*lease, first)[0].id, "shared");
}

TEST_P(ContractsTest, ConcurrentCreationsGetDistinctNumbers) {
    set_up_project();
    // 6 threads with 4 contracts each make 24 creations, which is why SC-024 is expected at the
    // end.
    constexpr int kThreads = 6, kEach = 4;
    std::vector<std::string> numbers;
    std::mutex guard;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                // Goes to the store directly, without form or schedule, so the threads spend their
                // time competing for numbers. Each insert has a transaction of its own, as
                // separate requests would.
                contracts::NewContract k;
                k.organisation_id = host_;
                k.project_id = project_;
                k.title = "Parallel";
                k.contract_type_id = types_["SC"];
                k.contract_status_id = statuses_["Draft"];
                k.contracted_organisation_id = sub_org_;
                k.created_by = owner_id_;
                auto made = db_->transaction([&](db::Connection& c) { return contracts::insert_contract(c, k, "SC"); });
                // The lock is taken only after the transaction has ended and guards nothing but
                // the vector. Held any earlier, it would line the creations up and the test would
                // no longer show that the numbering copes with concurrency.
                std::lock_guard lock(guard);
                numbers.push_back(made.contract_number);
            }
        });
    for (auto& t : threads) t.join();
    // A number handed out twice collapses in the set and leaves fewer than 24 entries. SC-001 and
    // SC-024 both being present shows that the sequence begins at 1 and reaches the number of
    // contracts.
    std::set<std::string> distinct(numbers.begin(), numbers.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_TRUE(distinct.contains("SC-001"));
    EXPECT_TRUE(distinct.contains("SC-024"));
}

TEST_P(ContractsTest, RegisterFiguresVisibilityHeaderAndDeletion) {
    set_up_project();
    auto b = body("Electrical");
    // The row has neither id nor type, and the service still counts it as an item: 1 x 1000 here,
    // and 2 x 500 for the plumbing contract.
    b["items"] = json::array{json::object{{"description", "Works"}, {"quantity", 1}, {"rate", "1000"}}};
    const auto electrical = created(b);
    b = body("Plumbing", "SUP");
    b["contractedOrganisationId"] = other_org_;
    b["contactIds"] = json::array{other_id_};
    b["items"] = json::array{json::object{{"description", "Pipes"}, {"quantity", 2}, {"rate", "500"}}};
    const auto plumbing = created(b);
    add_claim(electrical, 1, "approved", 30000, 25000);  // the assessed amount counts
    add_claim(electrical, 2, "submitted", 10000);
    add_claim(plumbing, 1, "draft", 5000);

    // The host sees both contracts, with figures and metrics.
    auto data = register_data(owner_, host_);
    EXPECT_EQ(data.at("isHostOrganisation"), json::value(true));
    auto rows = data.at("data").as_array();
    ASSERT_EQ(rows.size(), 2u);
    const auto& first = rows[0].as_object();
    EXPECT_EQ(first.at("contractNumber"), json::value("SC-001"));
    EXPECT_EQ(first.at("contractName"), json::value("Electrical"));
    EXPECT_EQ(first.at("contractType").at("name"), json::value("Subcontract"));
    EXPECT_EQ(first.at("contractStatus").at("name"), json::value("Draft"));
    EXPECT_EQ(first.at("contractedOrganisation").at("name"), json::value("Sparks Electrical"));
    // The schedule is worth 1000. The approved claim asked for 300 but was assessed at 250, so 250
    // counts and progress is 250 / 1000 = 25%. claimsCount includes the submitted claim as well
    // and is 2.
    EXPECT_EQ(first.at("totalScheduleOfValues").to_number<double>(), 1000);
    EXPECT_EQ(first.at("approvedAmount").to_number<double>(), 250);
    EXPECT_EQ(first.at("progressPercentage").to_number<double>(), 25);
    EXPECT_EQ(first.at("claimsCount"), json::value(2));
    // The organisation panel's entry, with the organisation's people in the project.
    EXPECT_EQ(data.at("organisations").at(sub_org_).at("memberCount"), json::value(1));
    EXPECT_EQ(data.at("organisations").as_object().size(), 2u);
    const auto& metrics = data.at("metrics").as_object();
    // Across both contracts the value is 1000 + 1000 = 2000 and the approved part 250, hence
    // 12.5%. Only the submitted claim is in workflow, not the draft or the approved one. The three
    // claims hold 1.00 of retention each, yet the figure is 1, so it is not a plain sum over all
    // of them.
    EXPECT_EQ(metrics.at("totalContractValue").to_number<double>(), 2000);
    EXPECT_EQ(metrics.at("totalApprovedAmount").to_number<double>(), 250);
    EXPECT_EQ(metrics.at("percentComplete").to_number<double>(), 12.5);
    EXPECT_EQ(metrics.at("claimsInWorkflow"), json::value(1));
    EXPECT_EQ(metrics.at("retentionHeld").to_number<double>(), 1);
    EXPECT_FALSE(data.at("contractStatuses").as_array().empty());

    // A subcontractor sees only its own contract and no metrics, through its own organisation.
    auto theirs = register_data(sub_, sub_org_);
    EXPECT_EQ(theirs.at("isHostOrganisation"), json::value(false));
    EXPECT_TRUE(theirs.at("metrics").is_null());
    ASSERT_EQ(theirs.at("data").as_array().size(), 1u);
    EXPECT_EQ(theirs.at("data").as_array()[0].at("id"), json::value(electrical));

    // The header, for the host and the contracted party; not for another subcontractor.
    const auto header = "/contracts/" + electrical + "/header";
    auto h = get("/api/project/" + host_ + "/" + project_ + header, owner_);
    ASSERT_EQ(h.status, 200) << json::serialize(h.body);
    EXPECT_EQ(h.body.at("contract").at("contractType"), json::value("Subcontract"));
    EXPECT_EQ(h.body.at("contract").at("contractedOrganisation"), json::value("Sparks Electrical"));
    EXPECT_EQ(h.body.at("isHost"), json::value(true));
    EXPECT_EQ(get("/api/project/" + sub_org_ + "/" + project_ + header, sub_).body.at("isHost"), json::value(false));
    // The other subcontractor is in the same project but not a party to this contract, and gets
    // the answer for a contract that does not exist instead of a refusal that would confirm it.
    EXPECT_EQ(get("/api/project/" + other_org_ + "/" + project_ + header, other_).status, 404);

    // Deletion: only the host, refused while approved claims exist, else with the claims.
    const auto path = [&](const std::string& org, const std::string& id) {
        return "/api/contracts/" + org + "/" + project_ + "/" + id;
    };
    // 403 here and not 404: this subcontractor is the contracted party and may see the contract,
    // but only the host may delete it.
    EXPECT_EQ(del(path(sub_org_, electrical), sub_).status, 403);
    auto refused = del(path(host_, electrical), owner_);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body.at("success"), json::value(false));
    EXPECT_EQ(refused.body.at("message"),
              json::value("Contracts with approved progress claims or variations cannot be deleted."));
    EXPECT_TRUE(refused.body.at("details").is_string());
    // The plumbing contract has just a draft claim, which does not block deletion. The claim and
    // the schedule rows must go with it, as the counts below check.
    auto deleted = del(path(host_, plumbing), owner_);
    EXPECT_EQ(deleted.status, 200) << json::serialize(deleted.body);
    EXPECT_EQ(count("SELECT COUNT(*) FROM contracts"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM progress_claims WHERE contract_id = $1", {plumbing}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM schedule_items WHERE contract_id = $1", {plumbing}), 0);
    // Deleting again finds nothing and answers 404, so a repeated request is told apart from the
    // first.
    EXPECT_EQ(del(path(host_, plumbing), owner_).status, 404);
}

// The steps build on each other: activation with nothing to activate, then the organisation's
// defaults, then activation again. set_up_project is not called, since it would fill the project's
// own types and spoil the empty lists expected at the start.
TEST_P(ContractsTest, ProjectSettingsActivationDefaultsAndPeople) {
    // Nothing to activate until the organisation has contract settings of its own.
    const auto activate = "/api/projects/" + project_ + "/activate-templates/contracts";
    auto none = post(activate, owner_, {{"organisationId", host_}});
    EXPECT_EQ(none.status, 400);
    auto page = get("/api/project/" + host_ + "/" + project_ + "/contracts/create", owner_);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.body.at("hasOrgTemplates"), json::value(false));
    EXPECT_TRUE(page.body.at("contractTypes").as_array().empty());
    // The choices of contracted organisation leave out the host.
    std::set<std::string> choices;
    for (const auto& o : page.body.at("organisations").as_array()) choices.insert(str(o.at("id")));
    EXPECT_EQ(choices, (std::set<std::string>{sub_org_, other_org_}));
    // Guests neither see the creation page nor change the settings.
    EXPECT_EQ(get("/api/project/" + sub_org_ + "/" + project_ + "/contracts/create", sub_).status, 403);
    // sub_ holds the project owner template and is still refused, so that template alone does not
    // open the contract settings to a guest organisation.
    EXPECT_EQ(post(activate, sub_, {{"organisationId", host_}}).status, 403);

    // The organisation's defaults, then activated for the project, with tax rates and budget codes.
    {
        // The block hands the connection back before the next request. register_default_set has to
        // come before the loop, which finds the set by its name; if the name no longer matched,
        // nothing would be created and the activation below would not succeed.
        auto lease = db_->acquire();
        contracts::register_default_set();
        for (const auto& set : default_sets())
            if (set.name == "Contract settings") set.create_for_organisation(*lease, host_);
    }
    auto done = post(activate, owner_, {{"organisationId", host_}});
    ASSERT_EQ(done.status, 200) << json::serialize(done.body);
    page = get("/api/project/" + host_ + "/" + project_ + "/contracts/create", owner_);
    EXPECT_EQ(page.body.at("hasOrgTemplates"), json::value(true));
    EXPECT_EQ(page.body.at("contractTypes").as_array().size(), 3u);
    EXPECT_EQ(page.body.at("contractTypes").as_array()[0].at("source"), json::value("Organisation"));
    EXPECT_EQ(page.body.at("contractStatuses").as_array().size(), 3u);
    // rates refers into page.body, so page must not be assigned again while rates or gst is in
    // use.
    const auto& rates = page.body.at("taxRates").as_array();
    ASSERT_EQ(rates.size(), 2u);
    // Searches by code because the order of the tax rates is not part of what is checked. The
    // ASSERT must precede the reads, as an end iterator cannot be dereferenced.
    auto gst = std::find_if(rates.begin(), rates.end(), [](const json::value& t) { return t.at("code") == "GST"; });
    ASSERT_NE(gst, rates.end());
    EXPECT_EQ(gst->at("rate").to_number<double>(), 10);
    EXPECT_EQ(gst->at("isDefault"), json::value(true));
    EXPECT_FALSE(page.body.at("costCodes").as_array().empty());
    EXPECT_FALSE(page.body.at("costTypes").as_array().empty());
    // The creation form opens with one schedule row already in it.
    EXPECT_EQ(page.body.at("form").at("items").as_array().size(), 1u);
    // Project defaults beside the organisation's: names already in the project scope are skipped.
    auto types = post("/api/projects/" + project_ + "/contracts/templates/contract-types/defaults", owner_,
                      {{"organisationId", host_}});
    // The three types activated from the organisation do not count as taken, so the first call
    // still makes three for the project. The second call finds those three names in the project
    // scope and adds none, which makes repeating it harmless.
    EXPECT_EQ(types.body.at("contractTypes").as_array().size(), 3u);
    types = post("/api/projects/" + project_ + "/contracts/templates/contract-types/defaults", owner_,
                 {{"organisationId", host_}});
    EXPECT_TRUE(types.body.at("contractTypes").as_array().empty());

    // The people of an organisation: for those who share a project with it, not for strangers.
    auto people = get("/api/organisations/users?organisationId=" + sub_org_, owner_);
    ASSERT_EQ(people.status, 200) << json::serialize(people.body);
    ASSERT_EQ(people.body.as_array().size(), 1u);
    EXPECT_EQ(people.body.as_array()[0].at("id"), json::value(sub_id_));
    EXPECT_EQ(people.body.as_array()[0].at("email"), json::value("sub@example.com"));
    // Sharing the project works in both directions: a guest may also list the host's people. The
    // stranger shares no project and gets 404, as if the organisation did not exist.
    EXPECT_EQ(get("/api/organisations/users?organisationId=" + host_, other_).status, 200);
    auto stranger = person("stranger");
    EXPECT_EQ(get("/api/organisations/users?organisationId=" + sub_org_, stranger).status, 404);
}

// The label becomes part of each test's name. GoogleTest accepts only letters, digits and
// underscores there, and the labels must differ from one another.
std::string engine_label(const ::testing::TestParamInfo<db::Engine>& info) {
    return std::string(db::engine_name(info.param));
}
// Every TEST_P above runs once per engine, so SQLite and PostgreSQL are held to the same totals,
// ordering and numbering. A query that suits only one of them fails under that engine's label.
INSTANTIATE_TEST_SUITE_P(Engines, ContractsTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         engine_label);

}  // namespace
