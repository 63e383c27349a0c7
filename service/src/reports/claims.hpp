// The two documents of a progress claim: the claim itself (what the claimant asks for, line by
// line against the schedule of values) and, once the claim is approved, the payment schedule
// (what will be paid against what was claimed, with the assessor's reason for every reduced line
// and the payment due date). Both are made from a ClaimDocument, which the claims module fills
// from its stored figures; nothing here recomputes a claim.
#pragma once

#include "money/money.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brenso::reports {

struct Party {
    std::string name;
    std::string business_number;  // ABN or similar; may be empty
    std::string address;          // one line; may be empty
};

struct ClaimDocumentLine {
    bool section = false;  // a heading of the schedule: its figures are summed from the items below it
    int level = 0;         // depth in the schedule tree, 0 at the top
    std::string item_number, budget_code, description;
    money::Money when_complete, previously_approved, this_claim, to_date;
    money::Decimal percentage;             // to date as a percent of when complete, as stored
    money::Money retention;                // retention held on this line in this claim
    std::optional<money::Money> assessed;  // the assessor's amount this claim, when assessed
    std::string assessment_reason;
};

struct TaxRate {
    std::string name = "GST";
    money::Decimal rate = money::Decimal::from_units(10 * money::Decimal::scale);
};

struct ClaimDocument {
    std::string currency = "AUD";
    std::string contract_number, contract_title;
    Party host, contracted;
    int claim_number = 0;
    std::string status;                    // draft, submitted, approved or rejected
    std::string period_start, period_end;  // YYYY-MM-DD
    std::string due_date;                  // YYYY-MM-DD, empty when none
    std::string external_reference;
    std::string submitted_at, reviewed_at;  // ISO 8601 timestamps, empty when not yet
    money::Money contract_value;
    TaxRate tax;
    std::vector<ClaimDocumentLine> lines;  // in the schedule's tree order
    // The claim's totals as stored.
    money::Money total_this_claim, total_to_date, retention_held;
    std::optional<money::Money> assessed_total;
};

// The amount a line or a claim is scheduled to be paid: the assessed amount when there is one,
// else the amount claimed.
money::Money scheduled(const ClaimDocumentLine& line);
money::Money scheduled_total(const ClaimDocument& claim);
// Tax on an amount at the document's rate, rounded to cents.
money::Money tax_on(const ClaimDocument& claim, money::Money amount);

// Each writes a PDF to `path` and returns its number of pages; throws reports::Error.
int claim_pdf(const ClaimDocument& claim, const std::filesystem::path& path);
int payment_schedule_pdf(const ClaimDocument& claim, const std::filesystem::path& path);

// File names offered for the documents: "Progress Claim 3 - C-001.pdf",
// "Payment Schedule - Claim 3 - C-001.pdf".
std::string claim_file_name(const ClaimDocument& claim);
std::string payment_schedule_file_name(const ClaimDocument& claim);

// "2026-11-30" as "30 Nov 2026" (a timestamp by its date); other text is returned unchanged.
std::string format_date(const std::string& iso);
// A percentage with two decimals: "40.00%".
std::string format_percent(money::Decimal percent);

}  // namespace brenso::reports
