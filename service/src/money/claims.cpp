/*
 * Computes the figures of claim lines, assessments, claim totals and retention, without any stored
 * state of its own. Entries are first turned into an amount or a percentage, then pass through one
 * of three setters that update the current claim, the claim to date and the percentage together,
 * so these stay in step. Assessments work on a separate record and leave the claim line unchanged.
 * Retention is worked out on cumulative amounts, and a claim holds the difference between after
 * and before.
 */
#include "money/claims.hpp"

#include "money/wide.hpp"

#include <algorithm>

namespace brenso::money {

namespace {

const Decimal hundred = Decimal::from_int(100);

// The result is not capped, so it can pass 100 when more was approved earlier than the line is
// worth.
void update_percentage(ClaimLine& line) {
    line.percentage_complete = percentage(line.claimed_to_date, line.when_complete);
}

// Claimed to date, capped at a positive line value.
void set_claimed_to_date(ClaimLine& line, Money to_date) {
    // Only a positive value caps; lines worth zero or less take the amount as it is.
    if (line.when_complete.is_positive() && to_date > line.when_complete) to_date = line.when_complete;
    line.claimed_to_date = to_date;
    // A claim to date below what was approved gives a negative current claim: 500 entered with 800
    // approved gives -300, which flags reports.
    line.current_claim = to_date - line.previously_approved;
    update_percentage(line);
}

// This claim, reduced to what remains of a positive line value.
void set_current_claim(ClaimLine& line, Money current) {
    // With a value of 1,000 and 800 approved, a claim of 300 is cut to 200. If 1,100 was approved
    // already, nothing remains and std::max makes the claim 0 instead of -100.
    if (line.when_complete.is_positive() && line.previously_approved + current > line.when_complete)
        current = std::max(Money{}, line.when_complete - line.previously_approved);
    line.current_claim = current;
    line.claimed_to_date = line.previously_approved + current;
    update_percentage(line);
}

// A percentage of the line's value as the claim to date, capped at 100.
void set_total_percentage(ClaimLine& line, Decimal percent) {
    percent = std::min(std::max(percent, Decimal{}), hundred);
    // The percentage typed is kept rather than computed back from the rounded amount: 33 percent
    // of 0.10 is 0.03, which would read back as 30.
    line.claimed_to_date = percent_of_amount(line.when_complete, percent);
    line.current_claim = line.claimed_to_date - line.previously_approved;
    // A line without a value shows 0 percent, whatever was typed.
    line.percentage_complete = line.when_complete.is_zero() ? Decimal{} : percent.rounded(2);
}

// Shared by amount and quantity entries, so that both treat variation lines alike.
void apply_amount(ClaimLine& line, Mode mode, Money amount) {
    if (mode == Mode::total && !line.variation)
        set_claimed_to_date(line, amount);
    else
        set_current_claim(line, amount);
}

}  // namespace

// The claim to date starts at the approved amount, so a line of 1,000 with 200 approved opens at
// 20 percent.
ClaimLine fresh_line(Money when_complete, Money previously_approved, std::optional<Decimal> rate, bool variation) {
    ClaimLine line;
    line.when_complete = when_complete;
    line.previously_approved = previously_approved;
    line.rate = rate;
    line.variation = variation;
    line.claimed_to_date = previously_approved;
    update_percentage(line);
    return line;
}

void enter_percentage(ClaimLine& line, Mode mode, Decimal percent) {
    percent = std::max(percent, Decimal{});
    // A percentage above 100 needs no cap in this branch, since set_current_claim cuts the amount
    // to what remains of a positive value.
    if (mode == Mode::this_claim || line.variation)
        set_current_claim(line, percent_of_amount(line.when_complete, percent));
    else
        set_total_percentage(line, percent);
}

void enter_amount(ClaimLine& line, Mode mode, Money amount) { apply_amount(line, mode, std::max(amount, Money{})); }

void enter_quantity(ClaimLine& line, Mode mode, Decimal quantity) {
    quantity = std::max(quantity, Decimal{});
    apply_amount(line, mode, line.rate ? times(quantity, *line.rate) : Money{});
}

Decimal displayed_quantity(Money amount, std::optional<Decimal> rate) {
    return rate ? quotient(amount, *rate) : Decimal{};
}

LineFlags flags(const ClaimLine& line) {
    LineFlags f;
    f.percentage_over_100 = line.percentage_complete > hundred;
    f.exceeds_value = line.when_complete.is_positive() && line.claimed_to_date > line.when_complete;
    f.negative_current = line.current_claim.is_negative();
    return f;
}

std::optional<BulkResult> bulk_update(const ClaimLine& line, BulkMethod method, Decimal value) {
    BulkResult result{line, false};
    if (method == BulkMethod::percentage) {
        // Refused before anything is changed; the caller's line is untouched in any case, as the
        // work is done on a copy.
        if (value > hundred) return std::nullopt;
        result.clamped = value.is_negative();
        set_total_percentage(result.line, value);
        return result;
    }
    // Rounded to cents before the comparisons below, so that rounding alone does not count as
    // clamping.
    const Money asked = Money::from_decimal(value);
    const bool bounded = line.when_complete.is_positive();
    if (method == BulkMethod::claimed_to_date) {
        // With a value of 1,000 and 800 approved, 1,200 becomes 1,000 and 700 becomes 800; both
        // are reported as clamped.
        Money to_date = bounded ? std::min(asked, line.when_complete) : asked;
        to_date = std::max(to_date, line.previously_approved);
        result.clamped = to_date != asked;
        set_claimed_to_date(result.line, to_date);
    } else {
        // What remains can be negative when too much was approved; the floor of 0 is therefore
        // applied after the upper limit.
        Money current = bounded ? std::min(asked, line.when_complete - line.previously_approved) : asked;
        current = std::max(current, Money{});
        result.clamped = current != asked;
        set_current_claim(result.line, current);
    }
    return result;
}

namespace {

bool priced(const ClaimLine& line) { return line.rate && *line.rate > Decimal{}; }

// The last step of the three assess functions, which set the quantity themselves. The percentage
// counts earlier approvals too, so it is comparable with the claim line's own.
void assess(const ClaimLine& line, Assessment& a, Money amount) {
    a.amount = amount;
    a.percent_complete = percentage(line.previously_approved + amount, line.when_complete);
    a.edited = true;
}

}  // namespace

Assessment initial_assessment(const ClaimLine& line, std::optional<Money> assessed,
                              std::optional<Decimal> stored_quantity) {
    Assessment a;
    a.amount = assessed.value_or(line.current_claim);
    // A rate of zero or less cannot turn an amount into a quantity, so the stored quantity is
    // shown instead.
    a.quantity = priced(line) ? quotient(a.amount, *line.rate, 2) : stored_quantity.value_or(Decimal{}).rounded(2);
    a.percent_complete = percentage(line.previously_approved + a.amount, line.when_complete);
    a.edited = assessed.has_value();
    return a;
}

void assess_quantity(const ClaimLine& line, Assessment& a, Decimal quantity) {
    a.quantity = quantity;
    assess(line, a, line.rate ? times(quantity, *line.rate) : Money{});
}

void assess_amount(const ClaimLine& line, Assessment& a, Money amount) {
    a.quantity = line.rate ? quotient(amount, *line.rate, 2) : Decimal{};
    assess(line, a, amount);
}

void assess_percent(const ClaimLine& line, Assessment& a, Decimal percent) {
    // The percentage covers the whole line, so earlier approvals come off: 50 percent of 1,000
    // with 200 approved assesses 300 now. A percentage below what was approved gives a negative
    // amount.
    const Money amount = percent_of_amount(line.when_complete, percent) - line.previously_approved;
    a.quantity = line.rate ? quotient(amount, *line.rate, 2) : Decimal{};
    assess(line, a, amount);
}

bool needs_justification(const ClaimLine& line, const Assessment& a) { return a.amount < line.current_claim; }

ClaimTotals claim_totals(const std::vector<TotalsLine>& lines) {
    ClaimTotals t;
    for (const auto& line : lines) {
        t.when_complete += line.when_complete;
        t.previously_approved += line.previously_approved;
        t.current_claim += line.current_claim;
        // A line claiming 100 but assessed at 80 and an unassessed line claiming 50 give 130 here,
        // while the current claim stays 150.
        t.amount_this_claim += line.assessed.value_or(line.current_claim);
    }
    const bool any_assessed = std::any_of(lines.begin(), lines.end(), [](const TotalsLine& l) { return l.assessed; });
    if (!any_assessed) t.amount_this_claim = t.current_claim;
    t.claimed_to_date = t.previously_approved + t.current_claim;
    // Taken from the summed amounts, so large lines weigh more than in an average of the lines'
    // percentages.
    t.percentage_complete = percentage(t.claimed_to_date, t.when_complete);
    return t;
}

Basis parse_basis(std::string_view text) {
    if (text == "percentage") return Basis::percentage;
    if (text == "max_value") return Basis::max_value;
    if (text == "bank_guarantee") return Basis::bank_guarantee;
    if (text == "tiered") return Basis::tiered;
    return Basis::none;
}

namespace {

struct Terms {
    Basis basis;
    Decimal rate;
    std::optional<Decimal> max_value;
};

// Picks one complete set of terms; a variation without a cap of its own does not fall back to the
// contract's. The tiers are not part of this and serve both kinds of line.
Terms terms_for(const RetentionConfig& config, bool variation) {
    if (variation) return {config.variation_basis, config.variation_initial_rate, config.variation_max_value};
    return {config.basis, config.initial_rate, config.max_value};
}

Money percentage_rule(Money amount, Decimal rate) {
    return rate > Decimal{} ? percent_of_amount(amount, rate) : Money{};
}

// Each rate applies only to the band between its threshold and the next. With 10 percent from 0
// and 5 percent from 1,000, an amount of 1,500 gives 100 + 25 = 125. The tiers come by value
// because they are sorted here.
Money tiered_rule(Money amount, std::vector<Tier> tiers) {
    // Of two tiers with the same threshold the first spans nothing, so the one listed later takes
    // effect; the stable sort keeps that order.
    std::stable_sort(tiers.begin(), tiers.end(),
                     [](const Tier& a, const Tier& b) { return a.threshold < b.threshold; });
    // Every band exactly, rounded once at the end: cents x rate units over 100 x 10^6.
    i128 sum = 0;
    for (std::size_t i = 0; i < tiers.size(); ++i) {
        // The tiers are in ascending order, so no later one can apply either.
        if (amount <= tiers[i].threshold) break;
        const bool capped = i + 1 < tiers.size() && amount > tiers[i + 1].threshold;
        const Money band = (capped ? tiers[i + 1].threshold : amount) - tiers[i].threshold;
        // A product of two 64-bit numbers fits in 128 bits, but a sum of many might not, so the
        // addition is checked.
        if (__builtin_add_overflow(sum, static_cast<i128>(band.cents()) * tiers[i].rate.units(), &sum))
            throw Error("amount out of range");
    }
    return Money::from_cents(narrow(round_div(sum, static_cast<i128>(Decimal::scale) * 100)));
}

}  // namespace

Money retention_due(Money cumulative, const RetentionConfig& config, bool variation) {
    if (!cumulative.is_positive()) return Money{};
    const Terms terms = terms_for(config, variation);
    Money due;
    switch (terms.basis) {
        case Basis::percentage:
            due = percentage_rule(cumulative, terms.rate);
            break;
        case Basis::max_value:
            // Only the plain percentage; the cap depends on what other lines hold and is applied
            // in claim_retention.
            due = percent_of_amount(cumulative, terms.rate);
            break;
        case Basis::tiered:
            due =
                config.tiers.empty() ? percentage_rule(cumulative, terms.rate) : tiered_rule(cumulative, config.tiers);
            break;
        case Basis::bank_guarantee:
        case Basis::none:
            break;
    }
    return std::max(due, Money{});
}

std::vector<Money> claim_retention(const std::vector<RetentionLine>& lines, const RetentionConfig& config,
                                   Money total_contract_value, Money held_before) {
    std::vector<Money> result;
    result.reserve(lines.size());
    Money held = held_before;
    for (const auto& line : lines) {
        // Subtracting rounded cumulative figures keeps cents from piling up over claims. At 3
        // percent, three claims of 0.20 hold 0.01, 0.00 and 0.01, together 0.02, where rounding
        // each alone would hold 0.03.
        const Money before = retention_due(line.previously_approved, config, line.variation);
        const Money after = retention_due(line.previously_approved + line.this_claim, config, line.variation);
        // A negative claim lowers the cumulative amount but gives no retention back here.
        Money retention = std::max(Money{}, after - before);
        const Terms terms = terms_for(config, line.variation);
        if (terms.basis == Basis::max_value && terms.max_value && *terms.max_value > Decimal{}) {
            // Whatever is still free under the contract-wide cap once everything held so far
            // (earlier claims and this claim's earlier lines) is counted.
            const Money cap = percent_of_amount(total_contract_value, *terms.max_value);
            // With a cap of 5 percent on 100,000 and 4,900 already held, a line can add at most
            // 100. Once the cap is reached or passed, it adds 0.
            retention = std::min(retention, std::max(Money{}, cap - held));
        }
        // Lines of both kinds count towards what is held, so the order of the lines decides which
        // ones still get room under the cap.
        held += retention;
        result.push_back(retention);
    }
    return result;
}

}  // namespace brenso::money
