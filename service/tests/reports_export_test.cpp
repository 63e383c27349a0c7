// The claim document routes through the real route table: a claim's PDF for the host and the
// contracted organisation, the payment schedule only once the claim is approved, inline previews
// and attachment downloads, and no document for a third organisation of the project.
#include "service_fixture.hpp"

#include "access/membership.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>

using namespace brenso;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// value_to throws when the value is not a JSON string, so an answer of the wrong shape ends the
// test with an exception instead of comparing as empty text.
std::string str(const json::value& v) { return json::value_to<std::string>(v); }

// Runs the command through the shell with its error output merged in, and puts the verdict in
// front: "ok\n" only for a normal exit with code 0. A tool that is not installed makes the shell
// exit with 127, which reads as "failed\n" followed by the shell's message.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    std::array<char, 4096> buf{};
    while (auto n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    // pclose gives a wait status, not an exit code, so it has to be unpacked; a command killed by
    // a signal counts as failed too.
    const int status = pclose(p);
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok\n" : "failed\n") + out;
}

// pdftotext's reading order with runs of white space as single blanks.
std::string pdf_text(const fs::path& pdf) {
    std::string out;
    // The text comes from run, so the result begins with "ok " or "failed " before the document's
    // own words. -layout keeps a table row on one line, which lets the tests match a whole row as
    // a single string.
    for (char ch : run("pdftotext -layout -enc UTF-8 '" + pdf.string() + "' -")) {
        const bool space = ch == ' ' || ch == '\n' || ch == '\t' || ch == '\f';
        // Leading white space, and white space after a blank already written, is dropped. Bytes of
        // multi-byte characters such as the en dash match none of the four tests and pass through
        // unchanged.
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : ch;
    }
    return out;
}

// An answer with its body flattened to bytes, because a PDF cannot go through a JSON helper. A
// header that is absent reads as an empty string, and error() throws unless the body is JSON with
// a string "error".
struct Raw {
    int status = 0;
    http::Headers headers;
    std::string body;
    std::string header(std::string_view name) const { return std::string(headers.get(name).value_or("")); }
    std::string error() const { return str(json::parse(body).at("error")); }
};

// Seeds one project with three organisations: the host that owns the contract, the contracted one,
// and a third that is a project member but has no part in the contract. Accounts and organisations
// are made through the API, while the contract and its claim are written straight to the database,
// so the tests start from exact amounts.
class ClaimExportTest : public test_support::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // A skip raised in the base SetUp only returns from that function; without this check the
        // seeding would carry on against a fixture that was not set up.
        if (IsSkipped()) return;
        owner_ = person("owner", &owner_id_);
        host_ = create_org(owner_, "Harbour Build", "host");
        project_ =
            str(post("/api/add-project", owner_, {{"name", "Tower"}, {"organisationId", host_}}).body.at("projectId"));
        sub_ = person("sub", &sub_id_);
        sub_org_ = create_org(sub_, "Steelworks & Sons", "guest");
        other_ = person("other", &other_id_);
        other_org_ = create_org(other_, "Glazing Co", "guest");
        // Taken after the requests above and held to the end of SetUp, so all the direct inserts
        // share one connection.
        auto lease = db_->acquire();
        auto& c = *lease;
        // Both guests join with the same template, so the third organisation's later refusal
        // cannot be put down to weaker project permissions; only the contract's
        // contracted_organisation_id tells the two apart.
        const auto tpl = access::project_owner_template(c, host_);
        access::add_project_member(c, project_, sub_id_, sub_org_, tpl, owner_id_);
        access::add_project_member(c, project_, other_id_, other_org_, tpl, owner_id_);

        // Has to come before the first contract insert. It makes no claim tables, so
        // progress_claims, claim_lines and claim_line_justifications must already exist by this
        // point.
        ensure_contract_tables(c);
        // A contract with a section of two items, and claim #1 against it, submitted and assessed.
        contract_ = ids::random_id();
        c.execute(
            "INSERT INTO contracts (id, organisation_id, project_id, contract_number, title, "
            "contracted_organisation_id,"
            " currency, payment_terms_days, total_value_cents, date_created, date_modified)"
            " VALUES ($1, $2, $3, 'SC-001', 'Structural steel', $4, 'AUD', 30, 10000000, $5, $5)",
            {contract_, host_, project_, sub_org_, std::string("2026-11-01T00:00:00Z")});
        // The section is stored without a total. The $100,000.00 expected on its row in the PDF
        // equals its two items, 60,000.00 + 40,000.00, which is also the contract's
        // total_value_cents.
        const auto section = ids::random_id();
        items_ = {ids::random_id(), ids::random_id()};
        c.execute(
            "INSERT INTO schedule_items (id, contract_id, parent_id, type, item_number, description, level, sort_order)"
            " VALUES ($1, $2, NULL, 'section', '1', 'Ground floor', 0, 0)",
            {section, contract_});
        const std::array<const char*, 2> names = {"Columns", "Beams"};
        const std::array<std::int64_t, 2> totals = {6'000'000, 4'000'000};
        for (std::size_t i = 0; i < 2; ++i)
            c.execute(
                "INSERT INTO schedule_items (id, contract_id, parent_id, type, item_number, description, level,"
                " sort_order, total_cents, budget_code) VALUES ($1, $2, $3, 'item', $4, $5, 1, $6, $7, '01.01-LAB')",
                {items_[i], contract_, section, "1." + std::to_string(i + 1), std::string(names[i]),
                 static_cast<double>(i), totals[i]});
        claim_ = ids::random_id();
        // Columns: 15,000.00 claimed, assessed 12,500.50 with a reason; Beams: 8,000.00 confirmed.
        c.execute(
            "INSERT INTO progress_claims (id, contract_id, claim_number, status, period_start, period_end, due_date,"
            " currency, total_this_claim_cents, total_to_date_cents, retention_held_cents, assessed_total_cents,"
            " submitted_at, date_created, date_modified) VALUES ($1, $2, 1, 'submitted', '2026-11-01', '2026-11-30',"
            " '2027-01-14', 'AUD', 2300000, 2300000, 102525, 2050050, '2026-12-01T00:00:00Z', $3, $3)",
            {claim_, contract_, std::string("2026-12-01T00:00:00Z")});
        // These lines must add up to the claim row above: claimed 1,500,000 + 800,000 = 2,300,000,
        // assessed 1,250,050 + 800,000 = 2,050,050, retention 62,525 + 40,000 = 102,525. Change
        // one and the header and the expected texts change with it.
        const std::array<std::int64_t, 2> claimed = {1'500'000, 800'000}, assessed = {1'250'050, 800'000},
                                          retention = {62'525, 40'000};
        // The reduced line's reason is its written justification; the assessment saved only the
        // stand-in text.
        const std::array<const char*, 2> reasons = {"Assessment reduced", "Assessment amount confirmed"};
        lines_ = {ids::random_id(), ids::random_id()};
        // Multiplying before dividing keeps the integer percentage exact: 1,500,000 * 100 *
        // 1,000,000 / 6,000,000 = 25,000,000, printed as 25.00%. $6 fills both the current and the
        // to-date amount, so nothing was claimed earlier and the previous column shows $0.00.
        for (std::size_t i = 0; i < 2; ++i)
            c.execute(
                "INSERT INTO claim_lines (id, claim_id, schedule_item_id, position, when_complete_cents,"
                " current_claim_cents, claimed_to_date_cents, percentage_e6, retention_held_cents,"
                " assessed_amount_cents, assessment_explanation) VALUES ($1, $2, $3, $4, $5, $6, $6, $7, $8, $9, $10)",
                {lines_[i], claim_, items_[i], static_cast<std::int64_t>(i), totals[i], claimed[i],
                 claimed[i] * 100 * 1'000'000 / totals[i], retention[i], assessed[i], std::string(reasons[i])});
        // Only Columns gets a justification; the schedule test looks for this text at the end of
        // that row.
        c.execute(
            "INSERT INTO claim_line_justifications (id, claim_line_id, text, date_created)"
            " VALUES ($1, $2, 'Grid C columns not grouted', '2026-12-02T00:00:00Z')",
            {ids::random_id(), lines_[0]});
    }

    // The contract tables' columns read here, as the contracts module makes them, when it has not yet.
    static void ensure_contract_tables(db::Connection& c) {
        c.exec_script(
            "CREATE TABLE IF NOT EXISTS contracts (id TEXT PRIMARY KEY, organisation_id TEXT NOT NULL, project_id TEXT"
            " NOT NULL, contract_number TEXT NOT NULL, title TEXT NOT NULL, contracted_organisation_id TEXT,"
            " progress_claim_frequency TEXT NOT NULL DEFAULT 'monthly', currency TEXT NOT NULL DEFAULT 'AUD',"
            " payment_terms_days INTEGER, claim_starting_number INTEGER, retention_basis TEXT,"
            " retention_max_value_e6 BIGINT, retention_initial_rate_e6 BIGINT, retention_variation_basis TEXT,"
            " retention_variation_max_value_e6 BIGINT, retention_variation_initial_rate_e6 BIGINT,"
            " total_value_cents BIGINT NOT NULL DEFAULT 0, date_created TEXT NOT NULL, date_modified TEXT NOT NULL);"
            "CREATE TABLE IF NOT EXISTS contract_retention_tiers (contract_id TEXT NOT NULL, position INTEGER NOT NULL,"
            " threshold_cents BIGINT NOT NULL, rate_e6 BIGINT NOT NULL);"
            "CREATE TABLE IF NOT EXISTS schedule_items (id TEXT PRIMARY KEY, contract_id TEXT NOT NULL, parent_id TEXT,"
            " type TEXT NOT NULL, item_number TEXT NOT NULL DEFAULT '', description TEXT NOT NULL, level INTEGER NOT"
            " NULL DEFAULT 0, sort_order DOUBLE PRECISION NOT NULL DEFAULT 0, quantity_e6 BIGINT, unit_of_measure"
            " TEXT, rate_e6 BIGINT, total_cents BIGINT, budget_code TEXT, tax_rate_id TEXT);");
    }

    std::string create_org(const std::string& cookie, const std::string& name, const std::string& type) {
        auto a = post("/api/organisations", cookie, {{"name", name}, {"accountType", type}});
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. After a failure, at() may still throw on the next line.
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return str(a.body.at("data").at("id"));
    }

    // The organisation in the path is the one the caller acts for, so both parties reach the same
    // contract by different paths. An empty claim stands for the seeded one.
    std::string export_path(const std::string& org, const std::string& query, const std::string& claim = {}) {
        return "/api/contracts/" + org + "/" + project_ + "/" + contract_ + "/progressclaims/" +
               (claim.empty() ? claim_ : claim) + "/export" + query;
    }

    // Builds the request by hand and passes it to the dispatcher in process, without a socket. The
    // parsed url is a view into target, which must therefore outlive it. path keeps its
    // percent-encoding, while the segments and query values are decoded.
    Raw get_raw(const std::string& target, const std::string& cookie) {
        http::Request req;
        req.method = http::Method::get;
        req.target = target;
        auto url = boost::urls::parse_origin_form(target).value();
        req.path = std::string(url.encoded_path());
        for (auto seg : url.segments()) req.segments.push_back(seg);
        for (auto p : url.params()) req.query.emplace(p.key, p.value);
        req.headers.set("Cookie", cookie);
        auto plan = dispatcher_->plan(req);
        auto res = dispatcher_->handle(plan, req);
        Raw out{res.status, res.headers, {}};
        if (auto s = std::get_if<std::string>(&res.body)) out.body = *s;
        // A streamed body is pulled until the source returns nothing, so callers see one complete
        // string whichever way the route answered.
        if (auto c = std::get_if<http::ChunkSource>(&res.body))
            while (auto chunk = (*c)()) out.body += *chunk;
        return out;
    }

    fs::path save(const Raw& answer) {
        // A random name keeps two answers saved by the same test apart. The stream is a temporary
        // that closes at the end of its statement, so the file is complete before an outside tool
        // opens it.
        const auto path = dir_ / ("got-" + ids::random_hex(4) + ".pdf");
        std::ofstream(path, std::ios::binary) << answer.body;
        return path;
    }

    // owner_, sub_ and other_ are the values sent as the Cookie header; the matching _id_ fields
    // are user ids for the membership calls. items_ and lines_ run in parallel, with Columns at 0
    // and Beams at 1.
    std::string owner_, owner_id_, host_, project_, sub_, sub_id_, sub_org_, other_, other_id_, other_org_;
    std::string contract_, claim_;
    std::vector<std::string> items_, lines_;
};

TEST_P(ClaimExportTest, ClaimDocumentForBothPartiesInlineOrAsAttachment) {
    const auto host = get_raw(export_path(host_, "?type=claim"), owner_);
    ASSERT_EQ(host.status, 200) << host.body;
    EXPECT_EQ(host.header("Content-Type"), "application/pdf");
    EXPECT_EQ(host.header("Content-Disposition"), "attachment; filename=\"Progress Claim 1 - SC-001.pdf\"");
    const auto pdf = save(host);
    // qpdf exits non-zero for warnings as well as errors, so "ok" means it found neither. Its
    // report follows the verdict, hence the three-character prefix.
    EXPECT_EQ(run("qpdf --check '" + pdf.string() + "'").substr(0, 3), "ok\n");
    const auto text = pdf_text(pdf);
    // The section row sums its items: 15,000.00 + 8,000.00 = 23,000.00, and 23.00% of 100,000.00.
    // GST 10% is expected although the seed sets no tax_rate_id. The tax checked below is
    // 2,197.475, so it also pins rounding up to the next cent.
    for (const auto* expected :
         {"Progress Claim #1", "Harbour Build", "Steelworks & Sons", "SC-001 – Structural steel",
          "1 Nov 2026 – 30 Nov 2026", "14 Jan 2027", "1 Ground floor $100,000.00 $0.00 $23,000.00 $23,000.00 23.00%",
          "1.1 Columns $60,000.00 $0.00 $15,000.00 $15,000.00 25.00% $625.25", "01.01-LAB", "GST 10%"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // Tax on this claim after retention: (23,000.00 - 1,025.25) x 10 %.
    EXPECT_NE(text.find("$2,197.48"), std::string::npos);

    // The contracted organisation reads the same document through its own place; a preview is inline.
    const auto sub = get_raw(export_path(sub_org_, "?type=claim&preview=true"), sub_);
    ASSERT_EQ(sub.status, 200) << sub.body;
    EXPECT_EQ(sub.header("Content-Disposition"), "inline; filename=\"Progress Claim 1 - SC-001.pdf\"");
    EXPECT_NE(pdf_text(save(sub)).find("Progress Claim #1"), std::string::npos);
}

TEST_P(ClaimExportTest, PaymentScheduleOnlyOnceApproved) {
    auto refused = get_raw(export_path(host_, "?type=schedule"), owner_);
    // The seeded claim is still 'submitted'. The claim exists and the caller may read it, so the
    // answer is a conflict with its state, not a 404.
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.error(), "The payment schedule is available once the claim is approved");
    EXPECT_EQ(str(json::parse(refused.body).at("message")), refused.error());

    // The status is set directly, without the approval route. The temporary lease ends with this
    // statement, so the connection is given back before the next request.
    db_->acquire()->execute(
        "UPDATE progress_claims SET status = 'approved', reviewed_at = '2026-12-03T00:00:00Z' WHERE id = $1", {claim_});
    const auto got = get_raw(export_path(host_, "?type=schedule"), owner_);
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.header("Content-Disposition"), "attachment; filename=\"Payment Schedule - Claim 1 - SC-001.pdf\"");
    const auto pdf = save(got);
    EXPECT_EQ(run("qpdf --check '" + pdf.string() + "'").substr(0, 3), "ok\n");
    const auto text = pdf_text(pdf);
    // The schedule shows assessed figures: 12,500.50 + 8,000.00 = 20,500.50, and the Columns
    // difference is 12,500.50 - 15,000.00 = -2,499.50, with the sign before the currency symbol.
    for (const auto* expected :
         {"Payment Schedule – Claim #1", "Scheduled amount $20,500.50", "Claimed amount $23,000.00",
          "Payment due date 14 Jan 2027", "1.1 Columns $15,000.00 $12,500.50 -$2,499.50 Grid C columns not grouted",
          "Payment is due by 14 Jan 2027."})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    EXPECT_EQ(text.find("Assessment amount confirmed"), std::string::npos);
    EXPECT_EQ(text.find("Assessment reduced"), std::string::npos);
}

TEST_P(ClaimExportTest, RefusesOtherOrganisationsUnknownClaimsAndUnknownTypes) {
    // A third organisation of the project does not see the contract at all.
    auto other = get_raw(export_path(other_org_, "?type=claim"), other_);
    EXPECT_EQ(other.status, 404);
    EXPECT_EQ(other.error(), "Contract not found");
    // Someone outside the project is refused by the route's access check.
    auto outsider = person("outsider");
    // The outsider asks through the host's own path and gets the same status as for a contract
    // that does not exist.
    EXPECT_EQ(get_raw(export_path(host_, "?type=claim"), outsider).status, 404);
    // A claim id of no claim of this contract.
    auto unknown = get_raw(export_path(host_, "?type=claim", ids::random_id()), owner_);
    // The owner can read the contract, so this refusal comes from the claim lookup, as the
    // different message confirms.
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.error(), "Claim not found");
    auto bad = get_raw(export_path(host_, "?type=invoice"), owner_);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.error(), "Unknown export type: use claim or schedule");
    // Nothing is left behind in the scratch folder.
    const auto tmp = dir_ / "tmp";
    // Every request in this test is refused, so the folder may never have been created, and
    // is_empty throws on a missing path.
    if (fs::exists(tmp)) {
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

// Each test runs once per database engine, with the engine's name as suffix; googletest accepts
// only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Engines, ClaimExportTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         [](const auto& p) { return std::string(db::engine_name(p.param)); });

}  // namespace
