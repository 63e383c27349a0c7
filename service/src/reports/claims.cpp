/*
 * Turns one claim with its lines into two PDFs, the progress claim and the payment schedule that
 * sets scheduled amounts against claimed ones. Both take the same path: heading with the parties,
 * a block of fields, a table with a row per line and a total row, then a summary that takes off
 * retention before adding tax. Lines form a flat list in which the level marks nesting, so section
 * figures are summed from the items beneath them. The claim is only read, and its stored totals
 * are printed without being checked against the lines.
 */
#include "reports/claims.hpp"

#include "reports/document.hpp"

#include <array>
#include <cstdio>

namespace brenso::reports {

namespace {

using money::Decimal;
using money::Money;

std::string amount(const ClaimDocument& c, Money m) { return money::format(m, c.currency); }

std::string tax_label(const ClaimDocument& c) {
    const auto name = c.tax.name.empty() ? std::string("Tax") : c.tax.name;
    return name + " " + c.tax.rate.rounded(2).to_string() + "%";
}

// Any status other than these three, including an empty one, prints as Draft.
std::string status_text(const std::string& status) {
    if (status == "approved") return "Approved";
    if (status == "submitted") return "Submitted";
    if (status == "rejected") return "Rejected";
    return "Draft";
}

std::string period_text(const ClaimDocument& c) {
    return format_date(c.period_start) + " – " + format_date(c.period_end);
}

std::string or_dash(const std::string& text) { return text.empty() ? "—" : text; }

std::string party_line(const Party& p) { return p.name.empty() ? "—" : p.name; }

// The name row is present even when the name is empty, showing a dash, while the other two rows
// are dropped when they have no value.
Fields party_fields(const Party& p) {
    Fields f{{"Name", party_line(p)}};
    if (!p.business_number.empty()) f.emplace_back("ABN", p.business_number);
    if (!p.address.empty()) f.emplace_back("Address", p.address);
    return f;
}

std::string footer_text(const ClaimDocument& c) {
    auto text = c.contract_number;
    // The space is added only between two non-empty parts: number C-12 and title Roofing give
    // "C-12 Roofing", while a title alone gets no leading space.
    if (!c.contract_title.empty()) text += (text.empty() ? "" : " ") + c.contract_title;
    return text + " · Claim #" + std::to_string(c.claim_number) + " · " + period_text(c);
}

// Shows number and title joined, or whichever of the two exists, or a dash when both are empty.
std::string contract_text(const ClaimDocument& c) {
    if (c.contract_title.empty()) return or_dash(c.contract_number);
    return c.contract_number.empty() ? c.contract_title : c.contract_number + " – " + c.contract_title;
}

// The first cell of a line: its item number, with the budget code beneath when it has one.
std::string item_cell(const ClaimDocumentLine& l) {
    if (l.budget_code.empty()) return l.item_number;
    return l.item_number.empty() ? l.budget_code : l.item_number + "\n" + l.budget_code;
}

// The figures of the item lines inside the section at `index` (up to the next line at its level
// or above), or of the line itself for an item.
struct Sums {
    // The scheduled sum takes the assessed figure of a line where there is one and its claimed
    // figure otherwise.
    Money when_complete, previously_approved, this_claim, to_date, retention, scheduled;
};
// The index must be within the list, as it is used without a bounds check.
Sums sums_of(const std::vector<ClaimDocumentLine>& lines, std::size_t index) {
    Sums s;
    auto add = [&s](const ClaimDocumentLine& l) {
        s.when_complete += l.when_complete;
        s.previously_approved += l.previously_approved;
        s.this_claim += l.this_claim;
        s.to_date += l.to_date;
        s.retention += l.retention;
        s.scheduled += scheduled(l);
    };
    const auto& head = lines[index];
    if (!head.section) {
        add(head);
        return s;
    }
    // Relies on lines being in document order with children directly after their section. For
    // levels 0 (section), 1 (item), 1 (section), 2 (item), 0 (section), a call for the first line
    // visits the next three and adds the two items. Nested sections are passed over because their
    // items are visited in their own right.
    for (std::size_t j = index + 1; j < lines.size() && lines[j].level > head.level; ++j)
        if (!lines[j].section) add(lines[j]);
    return s;
}

Sums all_items(const std::vector<ClaimDocumentLine>& lines) {
    Sums s;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Section figures repeat those of their items, so adding them too would count the same
        // money twice.
        if (lines[i].section) continue;
        const auto one = sums_of(lines, i);
        s.when_complete += one.when_complete;
        s.previously_approved += one.previously_approved;
        s.this_claim += one.this_claim;
        s.to_date += one.to_date;
        s.retention += one.retention;
        s.scheduled += one.scheduled;
    }
    return s;
}

void claim_heading(Document& doc, const ClaimDocument& c) {
    doc.fields_pair("Host organisation", party_fields(c.host), "Contracted organisation", party_fields(c.contracted));
}

}  // namespace

// Only a missing assessment falls back to the claimed amount; an assessment of zero counts. With
// 500 claimed, an assessed 0 gives 0, and no assessment gives 500.
Money scheduled(const ClaimDocumentLine& line) { return line.assessed.value_or(line.this_claim); }

// Uses the claim's own totals rather than adding up the lines, with the same fallback as for a
// single line.
Money scheduled_total(const ClaimDocument& claim) { return claim.assessed_total.value_or(claim.total_this_claim); }

Money tax_on(const ClaimDocument& claim, Money amount) { return money::percent_of_amount(amount, claim.tax.rate); }

// Only the first ten characters matter, so a timestamp such as 2024-03-05T10:00 becomes "5 Mar
// 2024". Text that does not parse comes back whole and unchanged, which also covers an empty
// string.
std::string format_date(const std::string& iso) {
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int y = 0, m = 0, d = 0;
    char tail = 0;
    const auto date = iso.substr(0, 10);
    // Exactly three conversions must succeed. A fourth means a character was left over, as in
    // "2024-3-05T", where the one-digit month lets the T into the ten characters. The dash
    // positions are tested separately because sscanf skips leading spaces before a number, so "
    // 2024-3-05" would otherwise pass.
    if (date.size() != 10 || std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || m < 1 || m > 12 ||
        d < 1 || d > 31 || date[4] != '-' || date[7] != '-')
        return iso;
    return std::to_string(d) + " " + kMonths[static_cast<std::size_t>(m - 1)] + " " + date.substr(0, 4);
}

std::string format_percent(Decimal percent) {
    const auto units = percent.rounded(2).units();
    // units() counts in steps of 1/scale, so dividing by scale/100 leaves hundredths: 12.5 becomes
    // 1250 and prints as "12.50%". The sign is removed here and written separately, since -0.5 has
    // a whole part of 0 and would lose its minus.
    const auto hundredths = (units < 0 ? -units : units) / (Decimal::scale / 100);
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%02lld%%", units < 0 ? "-" : "", static_cast<long long>(hundredths / 100),
                  static_cast<long long>(hundredths % 100));
    return text;
}

std::string claim_file_name(const ClaimDocument& claim) {
    auto name = "Progress Claim " + std::to_string(claim.claim_number);
    // Without a contract number the separator goes too: claim 4 gives "Progress Claim 4.pdf", or
    // "Progress Claim 4 - C-12.pdf" with number C-12.
    if (!claim.contract_number.empty()) name += " - " + claim.contract_number;
    return name + ".pdf";
}

std::string payment_schedule_file_name(const ClaimDocument& claim) {
    auto name = "Payment Schedule - Claim " + std::to_string(claim.claim_number);
    if (!claim.contract_number.empty()) name += " - " + claim.contract_number;
    return name + ".pdf";
}

// Returns whatever write_pdf returns for the finished document.
int claim_pdf(const ClaimDocument& c, const std::filesystem::path& path) {
    Document doc("Progress Claim #" + std::to_string(c.claim_number), footer_text(c));
    claim_heading(doc, c);
    Fields f{{"Contract", contract_text(c)},
             {"Claim number", std::to_string(c.claim_number)},
             {"Claim period", period_text(c)},
             {"Status", status_text(c.status)},
             {"External reference", or_dash(c.external_reference)},
             {"Submitted", c.submitted_at.empty() ? "—" : format_date(c.submitted_at)},
             {"Payment due", c.due_date.empty() ? "—" : format_date(c.due_date)},
             {"Contract value", amount(c, c.contract_value)}};
    doc.fields(std::move(f));

    doc.heading("Claim lines");
    Table t;
    t.columns = {{"Item", 1.25, Align::left},
                 {"Description", 2.3, Align::left},
                 {"When complete", 1.5, Align::right},
                 {"Prev. approved", 1.5, Align::right},
                 {"This claim", 1.5, Align::right},
                 {"To date", 1.5, Align::right},
                 {"%", 1.0, Align::right},
                 {"Retention", 1.4, Align::right}};
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
        const auto& l = c.lines[i];
        const auto s = sums_of(c.lines, i);
        // Percentages cannot be added up, so a section's is worked out from its sums, while an
        // item shows its stored one. Items at 50 of 100 and 0 of 300 make 50 of 400, or 12.5%,
        // where averaging them would give 25%.
        const auto percent = l.section ? money::percentage(s.to_date, s.when_complete) : l.percentage;
        t.rows.push_back(
            {{item_cell(l), l.description, amount(c, s.when_complete), amount(c, s.previously_approved),
              amount(c, s.this_claim), amount(c, s.to_date), format_percent(percent), amount(c, s.retention)},
             l.section ? RowStyle::group : RowStyle::normal,
             l.level});
    }
    // The total row has two sources: when complete and previously approved are summed from the
    // items, while this claim, to date and retention come from the claim itself. The columns add
    // up only if the caller keeps the two in step.
    const auto total = all_items(c.lines);
    t.rows.push_back(
        {{"", "Total", amount(c, total.when_complete), amount(c, total.previously_approved),
          amount(c, c.total_this_claim), amount(c, c.total_to_date),
          format_percent(money::percentage(c.total_to_date, total.when_complete)), amount(c, c.retention_held)},
         RowStyle::total,
         0});
    doc.table(std::move(t));

    // Retention comes off before tax, so tax is charged on the net. A claim of 1000 with 50 held
    // and a 10% rate gives net 950, tax 95 and 1045 claimed.
    const auto net = c.total_this_claim - c.retention_held;
    const auto tax = tax_on(c, net);
    doc.summary({{"Previously approved", amount(c, total.previously_approved)},
                 {"Claimed to date", amount(c, c.total_to_date)},
                 {"This claim (excl. tax)", amount(c, c.total_this_claim)},
                 {"Less retention held", amount(c, -c.retention_held)},
                 {"Net this claim", amount(c, net)},
                 {tax_label(c), amount(c, tax)},
                 {"Amount claimed (incl. tax)", amount(c, net + tax)}});
    return doc.write_pdf(path);
}

// The claim's status is neither checked nor printed, so deciding when a schedule may be issued is
// up to the caller.
int payment_schedule_pdf(const ClaimDocument& c, const std::filesystem::path& path) {
    Document doc("Payment Schedule – Claim #" + std::to_string(c.claim_number), footer_text(c));
    claim_heading(doc, c);
    const auto claimed = c.total_this_claim;
    const auto scheduled_amount = scheduled_total(c);
    Fields f{{"Contract", contract_text(c)},
             {"Claim number", std::to_string(c.claim_number)},
             {"Claim period", period_text(c)},
             {"External reference", or_dash(c.external_reference)},
             {"Submitted", c.submitted_at.empty() ? "—" : format_date(c.submitted_at)},
             {"Approved", c.reviewed_at.empty() ? "—" : format_date(c.reviewed_at)},
             {"Claimed amount", amount(c, claimed)},
             {"Scheduled amount", amount(c, scheduled_amount)},
             {"Payment due date", c.due_date.empty() ? "—" : format_date(c.due_date)}};
    doc.fields(std::move(f));

    doc.heading("Scheduled against claimed");
    Table t;
    t.columns = {{"Item", 1.25, Align::left},       {"Description", 2.3, Align::left}, {"Claimed", 1.55, Align::right},
                 {"Scheduled", 1.55, Align::right}, {"Difference", 1.5, Align::right}, {"Reason", 3.0, Align::left}};
    int reduced = 0;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
        const auto& l = c.lines[i];
        const auto s = sums_of(c.lines, i);
        std::string reason;
        // Only items are counted, as a section above a reduced item would show the same reduction
        // again. The test is strict: a line scheduled at or above its claimed amount gets an empty
        // reason, even if one is stored.
        if (!l.section && s.scheduled < s.this_claim) {
            ++reduced;
            reason = l.assessment_reason.empty() ? "Assessment reduced" : l.assessment_reason;
        }
        // The difference is scheduled minus claimed, so a cut shows as negative: 450 against 500
        // prints -50.
        t.rows.push_back({{item_cell(l), l.description, amount(c, s.this_claim), amount(c, s.scheduled),
                           amount(c, s.scheduled - s.this_claim), reason},
                          l.section ? RowStyle::group : RowStyle::normal,
                          l.level});
    }
    t.rows.push_back(
        {{"", "Total", amount(c, claimed), amount(c, scheduled_amount), amount(c, scheduled_amount - claimed), ""},
         RowStyle::total,
         0});
    doc.table(std::move(t));

    // Follows the progress claim's arithmetic but starts from the scheduled amount: 900 less 50
    // held is 850, and 10% tax makes 935 payable.
    const auto net = scheduled_amount - c.retention_held;
    const auto tax = tax_on(c, net);
    doc.summary({{"Claimed amount (excl. tax)", amount(c, claimed)},
                 {"Scheduled amount (excl. tax)", amount(c, scheduled_amount)},
                 {"Less retention held", amount(c, -c.retention_held)},
                 {"Net scheduled", amount(c, net)},
                 {tax_label(c), amount(c, tax)},
                 {"Amount payable (incl. tax)", amount(c, net + tax)}});

    std::string terms = "Payment is due ";
    terms += c.due_date.empty() ? "under the contract's payment terms." : "by " + format_date(c.due_date) + ".";
    // This sentence depends on the claim totals, while its line count comes from the table loop
    // above, so the table must be built first.
    if (scheduled_amount < claimed)
        terms += " The scheduled amount is less than the claimed amount by " + amount(c, claimed - scheduled_amount) +
                 "; the reason for each reduced line is given above (" + std::to_string(reduced) +
                 (reduced == 1 ? " line)." : " lines).");
    doc.paragraph(std::move(terms));
    return doc.write_pdf(path);
}

}  // namespace brenso::reports
