// The claim and payment schedule documents, checked the way a reader sees them: the PDF is valid
// (qpdf --check), long schedules break across pages with the table header repeated, and the text
// (pdftotext) holds the figures, the reasons and the due date.
#include "reports/claims.hpp"
#include "reports/document.hpp"

#include "core/ids.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <filesystem>

using namespace brenso;
using money::Decimal;
using money::Money;
namespace fs = std::filesystem;

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    std::array<char, 4096> buf{};
    while (auto n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    const int status = pclose(p);
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok\n" : "failed\n") + out;
}

// The text of the PDF (or of pages first..last) in reading order, with runs of white space as
// single blanks (a no-break space comes out as a blank too).
std::string text_of(const fs::path& pdf, int first = 0, int last = 0) {
    std::string cmd = "pdftotext -layout -enc UTF-8";
    if (first) cmd += " -f " + std::to_string(first) + " -l " + std::to_string(last);
    auto raw = run(cmd + " '" + pdf.string() + "' -");
    std::string out;
    for (char ch : raw) {
        const bool space = ch == ' ' || ch == '\n' || ch == '\t' || ch == '\f';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : ch;
    }
    return out;
}

int pages_of(const fs::path& pdf) {
    const auto out = run("qpdf --show-npages '" + pdf.string() + "'");
    return out.rfind("ok\n", 0) == 0 ? std::stoi(out.substr(3)) : -1;
}

Money cents(std::int64_t c) { return Money::from_cents(c); }
Decimal percent(std::int64_t p) { return Decimal::from_int(p); }

reports::ClaimDocumentLine item(std::string number, std::string description, std::int64_t when_complete,
                                std::int64_t previously, std::int64_t this_claim, int level = 1) {
    reports::ClaimDocumentLine l;
    l.level = level;
    l.item_number = std::move(number);
    l.description = std::move(description);
    l.when_complete = cents(when_complete);
    l.previously_approved = cents(previously);
    l.this_claim = cents(this_claim);
    l.to_date = cents(previously + this_claim);
    l.percentage = money::percentage(l.to_date, l.when_complete);
    l.retention = money::percent_of_amount(l.this_claim, percent(5));
    return l;
}

reports::ClaimDocumentLine section(std::string number, std::string description, int level = 0) {
    reports::ClaimDocumentLine l;
    l.section = true;
    l.level = level;
    l.item_number = std::move(number);
    l.description = std::move(description);
    return l;
}

// Fills the claim's stored totals from its item lines, as the claims module stores them.
void total(reports::ClaimDocument& c) {
    c.total_this_claim = c.total_to_date = c.retention_held = Money();
    std::optional<Money> assessed;
    for (const auto& l : c.lines) {
        if (l.section) continue;
        c.total_this_claim += l.this_claim;
        c.total_to_date += l.to_date;
        c.retention_held += l.retention;
        if (l.assessed) assessed = assessed.value_or(Money()) + *l.assessed - l.this_claim;
    }
    if (assessed) c.assessed_total = c.total_this_claim + *assessed;
}

reports::ClaimDocument base_claim() {
    reports::ClaimDocument c;
    c.contract_number = "SC-004";
    c.contract_title = "Structural steel";
    c.host = {"Harbour Build Pty Ltd", "12 345 678 901", "1 George St, Sydney NSW 2000"};
    c.contracted = {"Steelworks & Sons", "", ""};
    c.claim_number = 3;
    c.status = "approved";
    c.period_start = "2026-11-01";
    c.period_end = "2026-11-30";
    c.due_date = "2027-01-14";
    c.submitted_at = "2026-12-01T03:00:00Z";
    c.reviewed_at = "2026-12-03T05:00:00Z";
    c.contract_value = cents(412'318'50);
    return c;
}

class ReportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("brenso-reports-" + ids::random_hex(6));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ReportsTest, LongClaimBreaksAcrossPagesRepeatingTheTableHeader) {
    auto c = base_claim();
    c.status = "submitted";
    c.external_reference = "INV-7781";
    // 120 lines: 10 sections of 11 items, the section rows included in the count.
    for (int s = 0; s < 10; ++s) {
        c.lines.push_back(section(std::to_string(s + 1), "Level " + std::to_string(s + 1) + " works"));
        for (int i = 0; i < 11; ++i)
            c.lines.push_back(item(std::to_string(s + 1) + "." + std::to_string(i + 1),
                                   "Columns grid " + std::to_string(i), 1'000'000 + 12'345 * i, 200'000, 123'456 + i));
    }
    c.lines[1].budget_code = "01.02-LAB";
    total(c);
    ASSERT_EQ(c.lines.size(), 120u);

    const auto pdf = dir_ / "claim.pdf";
    const int pages = reports::claim_pdf(c, pdf);
    EXPECT_GT(pages, 2);
    EXPECT_EQ(run("qpdf --check '" + pdf.string() + "'").substr(0, 3), "ok\n");
    EXPECT_EQ(pages_of(pdf), pages);

    const auto first = text_of(pdf, 1, 1);
    EXPECT_NE(first.find("Progress Claim #3"), std::string::npos);
    EXPECT_NE(first.find("Harbour Build Pty Ltd"), std::string::npos);
    EXPECT_NE(first.find("Steelworks & Sons"), std::string::npos);
    EXPECT_NE(first.find("1 Nov 2026 – 30 Nov 2026"), std::string::npos);
    EXPECT_NE(first.find("INV-7781"), std::string::npos);
    EXPECT_NE(first.find("01.02-LAB"), std::string::npos);
    // A line's figures with cents: 1,012,345 cents when complete, 1,234.57 this claim.
    EXPECT_NE(first.find("$10,123.45"), std::string::npos);
    EXPECT_NE(first.find("$1,234.57"), std::string::npos);
    EXPECT_NE(first.find("Page 1 of " + std::to_string(pages)), std::string::npos);

    // Every later page starts its part of the table with the header row again.
    for (int p = 2; p <= pages; ++p) {
        const auto page = text_of(pdf, p, p);
        EXPECT_NE(page.find("This claim To date"), std::string::npos) << "page " << p;
        EXPECT_NE(page.find("Retention"), std::string::npos) << "page " << p;
        EXPECT_NE(page.find("Page " + std::to_string(p) + " of " + std::to_string(pages)), std::string::npos);
    }

    // The last item and the totals: 110 items of 1,234.56 + i/100 this claim, 5 % retention each.
    const auto all = text_of(pdf);
    EXPECT_NE(all.find("10.11 Columns grid 10 $11,234.50 $2,000.00 $1,234.66 $3,234.66 28.79% $61.73"),
              std::string::npos);
    EXPECT_EQ(c.total_this_claim, cents(110 * 123'456 + 10 * 55));
    EXPECT_NE(all.find(money::format(c.total_this_claim, "AUD")), std::string::npos);
    EXPECT_NE(all.find(money::format(c.retention_held, "AUD")), std::string::npos);
    // GST 10 % on what is claimed after retention.
    const auto net = c.total_this_claim - c.retention_held;
    EXPECT_NE(all.find("GST 10%"), std::string::npos);
    EXPECT_NE(all.find(money::format(reports::tax_on(c, net), "AUD")), std::string::npos);
    EXPECT_NE(all.find(money::format(net + reports::tax_on(c, net), "AUD")), std::string::npos);
}

TEST_F(ReportsTest, PaymentScheduleShowsScheduledAgainstClaimedWithEveryReason) {
    auto c = base_claim();
    c.lines = {section("1", "Ground floor", 0),
               item("1.1", "Columns", 5'000'000, 1'000'000, 1'500'000),
               item("1.2", "Beams", 2'000'000, 0, 800'000),
               section("2", "First floor", 0),
               item("2.1", "Bracing", 1'000'000, 0, 250'000),
               item("2.2", "Stairs", 900'000, 0, 90'000)};
    c.lines[1].assessed = cents(1'250'075);  // reduced by 2,499.25
    c.lines[1].assessment_reason = "Columns on grid C not yet grouted <b>& inspected</b>";
    c.lines[2].assessed = cents(800'000);  // confirmed: no reason shown
    c.lines[2].assessment_reason = "Assessment amount confirmed";
    c.lines[4].assessed = cents(0);  // reduced to nothing, without a written reason
    c.lines[4].assessment_reason = "";
    total(c);
    ASSERT_TRUE(c.assessed_total);
    EXPECT_EQ(reports::scheduled_total(c), cents(1'250'075 + 800'000 + 0 + 90'000));

    const auto pdf = dir_ / "schedule.pdf";
    EXPECT_EQ(reports::payment_schedule_pdf(c, pdf), 1);
    EXPECT_EQ(run("qpdf --check '" + pdf.string() + "'").substr(0, 3), "ok\n");
    const auto text = text_of(pdf);
    EXPECT_NE(text.find("Payment Schedule – Claim #3"), std::string::npos);
    // Scheduled and claimed totals, and the difference of the reduced line.
    EXPECT_NE(text.find("$21,400.75"), std::string::npos);
    EXPECT_NE(text.find("$26,400.00"), std::string::npos);
    EXPECT_NE(text.find("-$2,499.25"), std::string::npos);
    // Each reduced line's reason, printed as typed (no markup), and the stand-in for a missing one.
    EXPECT_NE(text.find("Columns on grid C not yet grouted <b>& inspected</b>"), std::string::npos);
    EXPECT_NE(text.find("Assessment reduced"), std::string::npos);
    EXPECT_EQ(text.find("Assessment amount confirmed"), std::string::npos);
    EXPECT_NE(text.find("2 lines"), std::string::npos);
    // The due date, in the heading fields and in the payment terms.
    EXPECT_NE(text.find("Payment due date 14 Jan 2027"), std::string::npos);
    EXPECT_NE(text.find("Payment is due by 14 Jan 2027."), std::string::npos);
    EXPECT_NE(text.find("Approved 3 Dec 2026"), std::string::npos);
    // Tax on the scheduled amount after retention, at a contract's own rate.
    c.tax = {"VAT", Decimal::parse("12.5")};
    reports::payment_schedule_pdf(c, pdf);
    const auto vat = text_of(pdf);
    const auto net = reports::scheduled_total(c) - c.retention_held;
    EXPECT_NE(vat.find("VAT 12.5%"), std::string::npos);
    EXPECT_NE(vat.find(money::format(money::percent_of_amount(net, Decimal::parse("12.5")), "AUD")), std::string::npos);
}

TEST_F(ReportsTest, CurrenciesLongTextAndBadInputStillMakeAValidDocument) {
    auto c = base_claim();
    c.currency = "USD";
    c.due_date.clear();
    std::string long_text;
    for (int i = 0; i < 400; ++i) long_text += "scaffold ";
    auto long_line = item("1", long_text, 100'000, 0, 100'000, 0);
    long_line.assessed = cents(50'000);
    long_line.assessment_reason = long_text;
    auto bad = item("2", std::string("bad \xff\xfe bytes"), 100, 0, 1, 0);
    c.lines = {long_line, bad};
    total(c);
    const auto pdf = dir_ / "usd.pdf";
    EXPECT_GE(reports::payment_schedule_pdf(c, pdf), 1);
    EXPECT_EQ(run("qpdf --check '" + pdf.string() + "'").substr(0, 3), "ok\n");
    const auto text = text_of(pdf);
    EXPECT_NE(text.find("USD 500.00"), std::string::npos);
    EXPECT_NE(text.find("Payment is due under the contract's payment terms."), std::string::npos);
    EXPECT_NE(text.find("bad"), std::string::npos);

    // A folder that does not exist: an error, not a crash or a half file.
    EXPECT_THROW(reports::claim_pdf(c, dir_ / "missing" / "x.pdf"), reports::Error);
}

TEST(ReportsFormat, DatesPercentagesAndFileNames) {
    const std::vector<std::pair<std::string, std::string>> dates = {
        {"2026-11-30", "30 Nov 2026"},
        {"2027-01-04", "4 Jan 2027"},
        {"2026-12-01T03:00:00Z", "1 Dec 2026"},
        {"2026-13-01", "2026-13-01"},
        {"", ""},
        {"30/11/2026", "30/11/2026"},
    };
    for (const auto& [in, out] : dates) EXPECT_EQ(reports::format_date(in), out) << in;

    EXPECT_EQ(reports::format_percent(Decimal::parse("40")), "40.00%");
    EXPECT_EQ(reports::format_percent(Decimal::parse("33.335")), "33.34%");
    EXPECT_EQ(reports::format_percent(Decimal::parse("0.005")), "0.01%");
    EXPECT_EQ(reports::format_percent(Decimal::parse("-12.5")), "-12.50%");

    auto c = base_claim();
    EXPECT_EQ(reports::claim_file_name(c), "Progress Claim 3 - SC-004.pdf");
    EXPECT_EQ(reports::payment_schedule_file_name(c), "Payment Schedule - Claim 3 - SC-004.pdf");
}

}  // namespace
