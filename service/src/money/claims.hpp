// The arithmetic of a progress claim: what an entry on a claim line does to its figures, the flags
// a line can carry, and the retention held on each line. The service recomputes every stored
// figure with these rules; the client previews them with the same rules.
#pragma once

#include "money/money.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace brenso::money {

struct ClaimLine {
    Money when_complete;          // the line's full value
    Money previously_approved;    // approved in earlier claims
    std::optional<Decimal> rate;  // price per unit, for quantity entries
    bool variation = false;       // a variation line takes only current-claim entries
    Money current_claim;          // claimed in this claim
    Money claimed_to_date;        // previously approved + current claim
    Decimal percentage_complete;  // claimed to date of when complete, two places
};

// A line as it starts in a new claim: nothing claimed yet this claim.
ClaimLine fresh_line(Money when_complete, Money previously_approved, std::optional<Decimal> rate = std::nullopt,
                     bool variation = false);

// What an entered figure means: the claim to date ("Total") or this claim only ("This").
enum class Mode { total, this_claim };

// Negative entries count as 0. In Total mode a percentage is capped at 100 and an amount at the
// line's value (when that is above 0); in This mode the current claim is reduced to what remains
// of a positive value. A quantity becomes quantity x rate (0 without a rate). Variation lines
// apply every entry as this claim.
void enter_percentage(ClaimLine& line, Mode mode, Decimal percent);
void enter_amount(ClaimLine& line, Mode mode, Money amount);
void enter_quantity(ClaimLine& line, Mode mode, Decimal quantity);

// The quantity shown for an amount: amount / rate, 0 without a rate.
Decimal displayed_quantity(Money amount, std::optional<Decimal> rate);

struct LineFlags {
    bool percentage_over_100 = false;  // "Percentage exceeds 100%"
    bool exceeds_value = false;        // "Claimed amount exceeds contract value"
    bool negative_current = false;     // "Current claim is negative"
    friend bool operator==(const LineFlags&, const LineFlags&) = default;
};
LineFlags flags(const ClaimLine& line);

// Bulk update: one value applied to many lines, kept within limits instead of flagged. A
// percentage above 100 is refused (nothing); below 0 it counts as 0, and it sets the claim to date
// as a Total-mode entry does. A claim to date is kept between previously approved and a positive
// when complete; a current claim between 0 and what remains of a positive when complete.
enum class BulkMethod { percentage, claimed_to_date, current_claim };
struct BulkResult {
    ClaimLine line;
    bool clamped = false;  // the value was adjusted to stay within the limits
};
std::optional<BulkResult> bulk_update(const ClaimLine& line, BulkMethod method, Decimal value);

// The host's assessment of a line of a submitted claim.
struct Assessment {
    Money amount;              // assessed amount this claim
    Decimal quantity;          // amount / rate, two places
    Decimal percent_complete;  // (previously approved + amount) of when complete, two places
    bool edited = false;       // an assessment was stored or entered
};
// Starts from the stored assessment (`assessed`) or else the current claim. The quantity is
// amount / rate when the rate is above 0, else the stored quantity or 0.
Assessment initial_assessment(const ClaimLine& line, std::optional<Money> assessed,
                              std::optional<Decimal> stored_quantity);
// An entered quantity gives quantity x rate (0 without a rate); an amount gives amount / rate as
// the quantity; a percent p gives p / 100 x when complete - previously approved.
void assess_quantity(const ClaimLine& line, Assessment& a, Decimal quantity);
void assess_amount(const ClaimLine& line, Assessment& a, Money amount);
void assess_percent(const ClaimLine& line, Assessment& a, Decimal percent);
// Assessed below what was claimed: the reduction needs a written justification.
bool needs_justification(const ClaimLine& line, const Assessment& a);

// The totals of a claim over its lines.
struct TotalsLine {
    Money when_complete;
    Money previously_approved;
    Money current_claim;
    std::optional<Money> assessed;  // the assessed amount, when the line was assessed
};
struct ClaimTotals {
    Money when_complete;
    Money previously_approved;
    Money current_claim;
    Money claimed_to_date;
    Decimal percentage_complete;  // claimed to date of when complete, two places
    // The assessed amounts (a line without an assessment counting its current claim) when any
    // line was assessed, else the current claims.
    Money amount_this_claim;
};
ClaimTotals claim_totals(const std::vector<TotalsLine>& lines);

// Retention.
enum class Basis { none, percentage, max_value, bank_guarantee, tiered };
// "percentage", "max_value", "bank_guarantee", "tiered"; anything else (or empty) is none.
Basis parse_basis(std::string_view text);

struct Tier {
    Money threshold;
    Decimal rate;  // percent
};

// The contract's retention settings; variation lines use the variation basis, rate and cap.
struct RetentionConfig {
    Basis basis = Basis::none;
    Decimal initial_rate;              // percent
    std::optional<Decimal> max_value;  // percent of the contract value held at most
    Basis variation_basis = Basis::none;
    Decimal variation_initial_rate;
    std::optional<Decimal> variation_max_value;
    std::vector<Tier> tiers;
};

// Retention due on a cumulative amount, before any contract-wide cap: rounded to cents, never
// negative, 0 for amounts of 0 or less.
Money retention_due(Money cumulative, const RetentionConfig& config, bool variation);

struct RetentionLine {
    Money previously_approved;
    Money this_claim;  // the assessed amount when the line was assessed, else the current claim
    bool variation = false;
};

// Retention held on each line of one claim, walking the lines in order. `held_before` is the
// retention the contract already holds outside this claim; under a max-value basis each line holds
// at most what is left of the cap (contract value x max value %) after everything held so far,
// this claim's earlier lines included.
std::vector<Money> claim_retention(const std::vector<RetentionLine>& lines, const RetentionConfig& config,
                                   Money total_contract_value, Money held_before);

}  // namespace brenso::money
