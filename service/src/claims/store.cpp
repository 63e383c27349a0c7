/*
 * Keeps progress claims of a contract in the database: numbering and creating them, entering and
 * assessing line amounts, and moving them from draft through submitted to approved. Every change
 * to figures takes the same path: lines are read, altered in memory, passed through compute for
 * retention and totals, and written back together with the claim's totals. What a line was
 * previously approved comes from lower-numbered approved claims, so an approval makes transition
 * recompute the contract's open claims. decide holds the permission and status rules but touches
 * no data; the functions that write do not repeat its checks. create_claim runs its own
 * transaction, while the others work on the connection they are given and commit nothing
 * themselves.
 */
#include "claims/store.hpp"

#include "files/store.hpp"

#include "core/ids.hpp"
#include "core/time.hpp"
#include "http/message.hpp"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <unordered_map>

namespace brenso::claims {

namespace json = boost::json;
using http::ApiError;
using money::Decimal;
using money::Money;

namespace {

// Keeps a NULL column as an empty optional, so that "no figure" stays distinct from a stored zero.
std::optional<Decimal> opt_decimal(const db::Row& r, std::string_view column) {
    auto v = r.opt_int64(column);
    if (!v) return std::nullopt;
    return Decimal::from_units(*v);
}
std::optional<Money> opt_money(const db::Row& r, std::string_view column) {
    auto v = r.opt_int64(column);
    if (!v) return std::nullopt;
    return Money::from_cents(*v);
}
// The way back for optional figures: an empty one becomes a default db::Value instead of a zero.
// unjustified_lines and compute both depend on telling an absent assessment from an assessment of
// zero.
db::Value value(const std::optional<Money>& m) { return m ? db::Value(m->cents()) : db::Value(); }
db::Value value(const std::optional<Decimal>& d) { return d ? db::Value(d->units()) : db::Value(); }

// Column list shared by list_claims and find_claim. The p. prefixes mean the query has to alias
// progress_claims as p, and claim_from reads these columns by name, so a field added there needs
// its column here too. line_count is counted when the row is read, not stored.
constexpr const char* kClaimColumns =
    "p.id, p.contract_id, p.claim_number, p.status, p.period_start, p.period_end, p.due_date, p.external_reference,"
    " p.notes, p.currency, p.total_this_claim_cents, p.total_to_date_cents, p.retention_held_cents,"
    " p.assessed_total_cents, p.submitted_at, p.reviewed_at, p.locked_at, p.created_by, p.date_created,"
    " p.date_modified, (SELECT COUNT(*) FROM claim_lines l WHERE l.claim_id = p.id) AS line_count";

// Expects a row selected with kClaimColumns. The assessed total, due date and the submitted,
// reviewed and locked times may be NULL, and stay empty in the result.
Claim claim_from(const db::Row& r) {
    Claim k;
    k.id = r.text("id");
    k.contract_id = r.text("contract_id");
    k.number = static_cast<int>(r.int64("claim_number"));
    k.status = r.text("status");
    k.period_start = r.text("period_start");
    k.period_end = r.text("period_end");
    k.due_date = r.opt_text("due_date");
    k.external_reference = r.opt_text("external_reference");
    k.notes = r.opt_text("notes");
    k.currency = r.text("currency");
    k.total_this_claim = Money::from_cents(r.int64("total_this_claim_cents"));
    k.total_to_date = Money::from_cents(r.int64("total_to_date_cents"));
    k.retention_held = Money::from_cents(r.int64("retention_held_cents"));
    k.assessed_total = opt_money(r, "assessed_total_cents");
    k.submitted_at = r.opt_text("submitted_at");
    k.reviewed_at = r.opt_text("reviewed_at");
    k.locked_at = r.opt_text("locked_at");
    k.created_by = r.opt_text("created_by");
    k.date_created = r.text("date_created");
    k.date_modified = r.text("date_modified");
    k.line_count = static_cast<int>(r.int64("line_count"));
    return k;
}

// Reads a full claim_lines row. Either owner id may be NULL; lines without a schedule item are
// passed over when previously approved amounts are refreshed.
Line line_from(const db::Row& r) {
    Line l;
    l.id = r.text("id");
    l.schedule_item_id = r.opt_text("schedule_item_id");
    l.variation_id = r.opt_text("variation_id");
    l.position = static_cast<int>(r.int64("position"));
    l.rate = opt_decimal(r, "rate_e6");
    l.when_complete = Money::from_cents(r.int64("when_complete_cents"));
    l.previously_approved = Money::from_cents(r.int64("previously_approved_cents"));
    l.current_claim = Money::from_cents(r.int64("current_claim_cents"));
    l.claimed_to_date = Money::from_cents(r.int64("claimed_to_date_cents"));
    l.percentage = Decimal::from_units(r.int64("percentage_e6"));
    l.retention_held = Money::from_cents(r.int64("retention_held_cents"));
    l.assessed_amount = opt_money(r, "assessed_amount_cents");
    l.assessed_quantity = opt_decimal(r, "assessed_quantity_e6");
    l.assessed_rate = opt_decimal(r, "assessed_rate_e6");
    l.assessment_explanation = r.opt_text("assessment_explanation");
    return l;
}

// Copies a stored line into the form the money functions calculate on. The result is detached from
// the line, so a caller has to copy changed figures back itself, as update_lines does.
money::ClaimLine arithmetic_line(const Line& l) {
    money::ClaimLine a;
    a.when_complete = l.when_complete;
    a.previously_approved = l.previously_approved;
    a.rate = l.rate;
    a.variation = l.variation();
    a.current_claim = l.current_claim;
    a.claimed_to_date = l.claimed_to_date;
    a.percentage_complete = l.percentage;
    return a;
}

// Compares exactly the fields that store_line writes. Keep the two lists in step: a field that is
// written but not compared here would be lost whenever it was the only one to change.
bool same_figures(const Line& a, const Line& b) {
    return a.when_complete == b.when_complete && a.previously_approved == b.previously_approved &&
           a.current_claim == b.current_claim && a.claimed_to_date == b.claimed_to_date &&
           a.percentage == b.percentage && a.retention_held == b.retention_held &&
           a.assessed_amount == b.assessed_amount && a.assessed_quantity == b.assessed_quantity &&
           a.assessed_rate == b.assessed_rate && a.assessment_explanation == b.assessment_explanation;
}

// Leaves rate, position and the owner ids alone; those are set when the line is inserted.
void store_line(db::Connection& c, const Line& l) {
    c.execute(
        "UPDATE claim_lines SET when_complete_cents = $2, previously_approved_cents = $3, current_claim_cents = $4,"
        " claimed_to_date_cents = $5, percentage_e6 = $6, retention_held_cents = $7, assessed_amount_cents = $8,"
        " assessed_quantity_e6 = $9, assessed_rate_e6 = $10, assessment_explanation = $11 WHERE id = $1",
        {l.id, l.when_complete.cents(), l.previously_approved.cents(), l.current_claim.cents(),
         l.claimed_to_date.cents(), l.percentage.units(), l.retention_held.cents(), value(l.assessed_amount),
         value(l.assessed_quantity), value(l.assessed_rate), l.assessment_explanation});
}

// Also moves date_modified, so a recalculation marks the claim as modified even when no line
// differed. An empty assessed total clears the one stored earlier.
void store_totals(db::Connection& c, const std::string& claim_id, const Totals& t) {
    c.execute(
        "UPDATE progress_claims SET total_this_claim_cents = $2, total_to_date_cents = $3, retention_held_cents = $4,"
        " assessed_total_cents = $5, date_modified = $6 WHERE id = $1",
        {claim_id, t.this_claim.cents(), t.to_date.cents(), t.retention.cents(), value(t.assessed), now_text()});
}

// Stores the lines whose figures differ from `before` (same order), then the totals.
void store(db::Connection& c, const std::string& claim_id, const std::vector<Line>& before,
           const std::vector<Line>& after, const Totals& totals) {
    // Pairs lines by index, so the caller must not reorder or remove any between reading `before`
    // and storing. The callers here get `after` by copying `before` and editing it in place.
    for (std::size_t i = 0; i < after.size(); ++i)
        if (i >= before.size() || !same_figures(before[i], after[i])) store_line(c, after[i]);
    store_totals(c, claim_id, totals);
}

// What approved claims numbered below `number` approved on each schedule item (and variation
// item) of the contract: the assessed amount where there was one, else the current claim.
std::unordered_map<std::string, Money> approved_before(db::Connection& c, const std::string& contract_id, int number) {
    std::unordered_map<std::string, Money> out;
    // An assessment replaces the claimed amount, even when it is zero: a line claimed at 500 and
    // assessed at 400 adds 400, one assessed at 0 adds nothing. For claim number 3, approved
    // claims 1 and 2 count, while 3 itself and later ones do not.
    const auto rows = c.query(
        "SELECT l.schedule_item_id, SUM(COALESCE(l.assessed_amount_cents, l.current_claim_cents)) AS approved"
        " FROM claim_lines l JOIN progress_claims p ON p.id = l.claim_id"
        " WHERE p.contract_id = $1 AND p.status = 'approved' AND p.claim_number < $2"
        " AND l.schedule_item_id IS NOT NULL GROUP BY l.schedule_item_id",
        {contract_id, number});
    for (const auto& r : rows) out[r.text("schedule_item_id")] = Money::from_cents(r.int64("approved"));
    return out;
}

// Sets each line's previously approved amount from the approved claims before this one; the claim
// to date and the percentage follow when it changed, the current claim stays as claimed.
void refresh_previously_approved(db::Connection& c, const std::string& contract_id, int number,
                                 std::vector<Line>& lines) {
    const auto approved = approved_before(c, contract_id, number);
    for (auto& l : lines) {
        // Without a schedule item there is nothing to look up, so the line keeps the amount it
        // has.
        if (!l.schedule_item_id) continue;
        auto it = approved.find(*l.schedule_item_id);
        // An item missing from the map has no approved claim before this one. It falls back to a
        // default amount rather than keeping the old figure.
        const Money prev = it == approved.end() ? Money() : it->second;
        // Leaves the percentage exactly as entered or stored when nothing moved, and so avoids a
        // needless write in store.
        if (prev == l.previously_approved) continue;
        l.previously_approved = prev;
        // Example: with a current claim of 30, a previously approved amount that goes from 100 to
        // 150 moves the claim to date from 130 to 180.
        l.claimed_to_date = prev + l.current_claim;
        l.percentage = money::percentage(l.claimed_to_date, l.when_complete);
    }
}

// Reads digits at fixed positions without checking them, so the text must already have passed
// valid_date.
std::chrono::sys_days to_days(std::string_view date) {
    auto num = [&](std::size_t at, std::size_t len) {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (date[i] - '0');
        return v;
    };
    return std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(num(0, 4)),
                                                             std::chrono::month(static_cast<unsigned>(num(5, 2))),
                                                             std::chrono::day(static_cast<unsigned>(num(8, 2)))));
}

}  // namespace

// Looks the contract up within its project, so an id that belongs to another project gives
// nullopt. The retention settings and total value taken here are what compute later works with.
std::optional<Contract> find_contract(db::Connection& c, const std::string& project_id,
                                      const std::string& contract_id) {
    auto ref = contracts::find_contract(c, project_id, contract_id);
    if (!ref) return std::nullopt;
    Contract k;
    k.id = ref->id;
    k.organisation_id = ref->organisation_id;
    k.project_id = ref->project_id;
    k.contract_number = ref->contract_number;
    k.title = ref->title;
    k.currency = ref->currency;
    k.contracted_organisation_id = ref->contracted_organisation_id;
    k.payment_terms_days = ref->payment_terms_days;
    k.claim_starting_number = ref->claim_starting_number;
    k.total_value = ref->total_value;
    k.retention = ref->retention_config();
    // The frequency is fetched by a separate query; a missing row or a NULL column both give
    // "monthly".
    auto f = c.query_one("SELECT progress_claim_frequency FROM contracts WHERE id = $1", {contract_id});
    k.progress_claim_frequency = f ? f->opt_text("progress_claim_frequency").value_or("monthly") : "monthly";
    return k;
}

std::vector<ScheduleRow> schedule_in_order(db::Connection& c, const std::string& contract_id) {
    return contracts::schedule_rows(c, contract_id);
}

// Newest claim number first.
std::vector<Claim> list_claims(db::Connection& c, const std::string& contract_id) {
    std::vector<Claim> out;
    for (const auto& r : c.query(std::string("SELECT ") + kClaimColumns +
                                     " FROM progress_claims p WHERE p.contract_id = $1 ORDER BY p.claim_number DESC",
                                 {contract_id}))
        out.push_back(claim_from(r));
    return out;
}

// Both ids must match, so a claim id paired with the wrong contract is treated as not found.
std::optional<Claim> find_claim(db::Connection& c, const std::string& contract_id, const std::string& claim_id) {
    auto r = c.query_one(
        std::string("SELECT ") + kClaimColumns + " FROM progress_claims p WHERE p.id = $1 AND p.contract_id = $2",
        {claim_id, contract_id});
    if (!r) return std::nullopt;
    return claim_from(*r);
}

// The order matters beyond display: compute hands the lines to the retention calculation in this
// sequence. The id settles ties between equal positions, which keeps the result repeatable.
std::vector<Line> claim_lines(db::Connection& c, const std::string& claim_id) {
    std::vector<Line> out;
    for (const auto& r : c.query("SELECT * FROM claim_lines WHERE claim_id = $1 ORDER BY position, id", {claim_id}))
        out.push_back(line_from(r));
    return out;
}

// These texts differ from the enumerator names in places: remove gives "delete" and update_lines
// gives "update-lines". A value outside the enumeration gives an empty string.
std::string_view action_name(Action a) {
    switch (a) {
        case Action::create:
            return "create";
        case Action::submit:
            return "submit";
        case Action::approve:
            return "approve";
        case Action::reopen:
            return "reopen";
        case Action::remove:
            return "delete";
        case Action::update_lines:
            return "update-lines";
        case Action::assess:
            return "assess";
        case Action::justify:
            return "justify";
        case Action::annotate:
            return "annotate";
    }
    return "";
}

// Decides from its arguments alone and changes nothing. A verdict carries 200 and the status the
// claim will have afterwards, or an error code and a message. Rights are tested before status, so
// somebody without permission gets 403 and is not told the claim's status. No action leads out of
// "approved", which makes it the final status.
Verdict decide(std::string_view status, Action action, const Rights& rights) {
    auto refuse = [](int code, std::string message) { return Verdict{code, std::move(message), {}}; };
    auto allow = [&](std::string_view next) { return Verdict{200, {}, std::string(next)}; };
    const std::string state(status);
    switch (action) {
        case Action::create:
            // The status passed in plays no part here, since there is no claim yet.
            if (!rights.submit) return refuse(403, "You don't have permission to create claims on this contract");
            return allow("draft");
        case Action::submit:
            if (!rights.submit) return refuse(403, "You don't have permission to submit claims on this contract");
            if (status != "draft") return refuse(409, "Only a draft claim can be submitted; this claim is " + state);
            return allow("submitted");
        case Action::approve:
            if (!rights.approve) return refuse(403, "You don't have permission to approve progress claims");
            if (status != "submitted")
                return refuse(409, "Only a submitted claim can be approved; this claim is " + state);
            return allow("approved");
        case Action::reopen:
            if (!rights.approve) return refuse(403, "You don't have permission to return claims to draft");
            if (status != "submitted")
                return refuse(409, "Only a submitted claim can be returned to draft; this claim is " + state);
            return allow("draft");
        case Action::remove:
            // Two ways in: an approver, or the claim's creator who still has the submit right.
            // Having created the claim is not enough by itself.
            if (!rights.approve && !(rights.creator && rights.submit))
                return refuse(403, "You don't have permission to delete this claim");
            if (status == "approved") return refuse(409, "An approved claim cannot be deleted");
            // Example: for a submitted claim, a creator with only the submit right gets 403 here,
            // while an approver goes on to 200. An approved claim was already refused above for
            // both.
            if (!rights.approve && status != "draft")
                return refuse(403, "Only an approver can delete a claim that is no longer a draft");
            // The claim is about to disappear, so the status is handed back unchanged.
            return allow(status);
        case Action::update_lines:
            if (!rights.submit) return refuse(403, "You don't have permission to edit claimed amounts");
            if (status != "draft")
                return refuse(409,
                              "Claimed amounts can only be changed while the claim is a draft; this claim is " + state);
            return allow(status);
        // Assessing and justifying share one rule: approvers only, and only between submission and
        // approval.
        case Action::assess:
        case Action::justify:
            if (!rights.approve) return refuse(403, "Only the host's approvers can assess a claim");
            if (status != "submitted")
                return refuse(409, "A claim can only be assessed while it is submitted; this claim is " + state);
            return allow(status);
        case Action::annotate:
            // Either right will do, and the status is not tested, so an approved claim can still
            // be annotated.
            if (!rights.submit && !rights.approve) return refuse(403, "You don't have permission to change this claim");
            return allow(status);
    }
    return refuse(400, "Unknown action");
}

// Accepts only the exact form YYYY-MM-DD naming a real calendar day: 2024-02-29 passes, 2023-02-29
// and 2024-13-01 do not. The length test comes first because the later lines index fixed
// positions.
bool valid_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    // Has to run before num, which subtracts '0' from each character without looking at it.
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (text[i] < '0' || text[i] > '9') return false;
    auto num = [&](std::size_t at, std::size_t len) {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    std::chrono::year_month_day d(std::chrono::year(num(0, 4)), std::chrono::month(static_cast<unsigned>(num(5, 2))),
                                  std::chrono::day(static_cast<unsigned>(num(8, 2))));
    // ok() checks month and day, including leap years, but accepts year 0000, which is why the
    // year is tested separately.
    return num(0, 4) >= 1 && d.ok();
}

// Counts calendar days, crossing months and leap days: 2024-01-31 plus 30 days gives 2024-03-01.
// The date must have passed valid_date, because to_days does not check it.
std::string add_days(std::string_view date, std::int64_t days) {
    std::chrono::year_month_day d(to_days(date) + std::chrono::days(days));
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return out;
}

// Creates a draft with one line for each schedule row that is not a section, nothing newly claimed
// yet, and returns it as read back from the database. Claim, lines, totals and the created event
// are committed together.
Claim create_claim(db::Database& db, const Contract& contract, const std::string& period_start,
                   const std::string& period_end, const std::optional<std::string>& notes, const std::string& user_id) {
    if (!valid_date(period_start) || !valid_date(period_end))
        throw ApiError(400, "The claim period needs a start and an end date (YYYY-MM-DD)");
    // Comparing the texts is enough: with fixed-width, zero-padded dates, alphabetical order is
    // date order. A period of a single day is allowed.
    if (period_end < period_start) throw ApiError(400, "The claim period cannot end before it starts");
    std::optional<std::string> due;
    // Terms that are absent, zero, negative or above 3650 days leave the claim without a due date
    // instead of failing the creation. With terms of 30, a period ending 2024-01-31 falls due on
    // 2024-03-01.
    if (contract.payment_terms_days && *contract.payment_terms_days > 0 && *contract.payment_terms_days <= 3650)
        due = add_days(period_end, *contract.payment_terms_days);

    auto lease = db.acquire();
    auto& c = *lease;
    // Two creations at once may read the same last number; the unique (contract, number) refuses
    // the second, which then numbers again.
    for (int attempt = 0;; ++attempt) {
        try {
            // Belongs to a single attempt. It goes out of scope before the catch block runs, so
            // the next attempt reads the last number in a new transaction.
            db::Transaction tx(c);
            const auto last =
                c.query_one("SELECT MAX(claim_number) AS n FROM progress_claims WHERE contract_id = $1", {contract.id});
            const auto max = last ? last->opt_int64("n") : std::nullopt;
            // MAX over no rows yields NULL, so the starting number applies only to the first
            // claim. With a highest number of 7 the next is 8; with no claims and a starting
            // number of 5 it is 5, and without a starting number it is 1. The maximum counts
            // claims in any status.
            const std::int64_t number = max ? *max + 1 : contract.claim_starting_number.value_or(1);
            const auto id = ids::random_id();
            const auto now = now_text();
            c.execute(
                "INSERT INTO progress_claims (id, contract_id, claim_number, status, period_start, period_end, "
                "due_date,"
                " notes, currency, created_by, date_created, date_modified)"
                " VALUES ($1, $2, $3, 'draft', $4, $5, $6, $7, $8, $9, $10, $10)",
                {id, contract.id, number, period_start, period_end, due, notes, contract.currency, user_id, now});

            const auto approved = approved_before(c, contract.id, static_cast<int>(number));
            std::vector<Line> lines;
            int position = 0;
            for (const auto& item : schedule_in_order(c, contract.id)) {
                // Section rows get no line and use up no position: a section followed by two items
                // gives positions 0 and 1.
                if (item.section) continue;
                Line l;
                l.id = ids::random_id();
                l.schedule_item_id = item.id;
                l.position = position++;
                l.rate = item.rate;
                // An item without a total is still given a line, with a default amount as its
                // value when complete.
                l.when_complete = item.total.value_or(Money());
                if (auto it = approved.find(item.id); it != approved.end()) l.previously_approved = it->second;
                // Derives the opening claim to date and percentage from what earlier claims had
                // approved. The line's current claim is not set here and stays at its default.
                auto fresh = money::fresh_line(l.when_complete, l.previously_approved, l.rate);
                l.claimed_to_date = fresh.claimed_to_date;
                l.percentage = fresh.percentage_complete;
                lines.push_back(std::move(l));
            }
            // Must come before the inserts below, because compute fills in each line's retention,
            // which is stored with the row.
            const auto totals =
                compute(lines, contract.retention, contract.total_value, retention_held_elsewhere(c, contract.id, id));
            for (const auto& l : lines)
                c.execute(
                    "INSERT INTO claim_lines (id, claim_id, schedule_item_id, position, rate_e6, when_complete_cents,"
                    " previously_approved_cents, current_claim_cents, claimed_to_date_cents, percentage_e6,"
                    " retention_held_cents) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
                    {l.id, id, l.schedule_item_id, l.position, value(l.rate), l.when_complete.cents(),
                     l.previously_approved.cents(), l.current_claim.cents(), l.claimed_to_date.cents(),
                     l.percentage.units(), l.retention_held.cents()});
            store_totals(c, id, totals);
            record_event(c, id, "contract.claim.created",
                         json::serialize(json::object{
                             {"claimNumber", number}, {"periodStart", period_start}, {"periodEnd", period_end}}),
                         user_id);
            tx.commit();
            // The row was committed just above under this id and contract, hence the dereference
            // without a check.
            return *find_claim(c, contract.id, id);
        } catch (const db::ConstraintError& e) {
            // Retries on any unique violation, not just a clash of claim numbers; other constraint
            // errors go straight to the caller. Attempts count from 0, so there are at most nine,
            // and a clash on the ninth is thrown on.
            if (e.kind() != db::ConstraintError::Kind::unique || attempt >= 8) throw;
        }
    }
}

// Writes the retention into each line and returns the claim's totals, storing neither. held_before
// is the retention already held by the contract's other approved claims, which the retention
// calculation needs along with the contract value.
Totals compute(std::vector<Line>& lines, const money::RetentionConfig& config, Money contract_value,
               Money held_before) {
    std::vector<money::RetentionLine> walk;
    std::vector<money::TotalsLine> sums;
    walk.reserve(lines.size());
    sums.reserve(lines.size());
    for (const auto& l : lines) {
        // Retention is worked out on the assessed amount where there is one: a line claimed at 500
        // and assessed at 400 enters with 400. The totals line beside it keeps both figures apart,
        // so the claimed total still shows 500.
        walk.push_back({l.previously_approved, l.assessed_amount.value_or(l.current_claim), l.variation()});
        sums.push_back({l.when_complete, l.previously_approved, l.current_claim, l.assessed_amount});
    }
    const auto retention = money::claim_retention(walk, config, contract_value, held_before);
    Totals t;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Relies on claim_retention returning one amount per line in the order given.
        lines[i].retention_held = retention[i];
        t.retention += retention[i];
    }
    const auto totals = money::claim_totals(sums);
    t.this_claim = totals.current_claim;
    t.to_date = totals.claimed_to_date;
    // With no assessed line the total stays empty and is stored as absent, rather than repeating
    // the claimed amount. A single assessed line is enough to set it for the whole claim.
    if (std::any_of(lines.begin(), lines.end(), [](const Line& l) { return l.assessed_amount.has_value(); }))
        t.assessed = totals.amount_this_claim;
    return t;
}

// Sums the stored retention of approved claims, whatever their number, leaving out the given one
// so that recalculating a claim never counts its own retention twice. With no such claims the
// result is zero.
Money retention_held_elsewhere(db::Connection& c, const std::string& contract_id, const std::string& except_claim_id) {
    auto r = c.query_one(
        "SELECT COALESCE(SUM(retention_held_cents), 0) AS held FROM progress_claims"
        " WHERE contract_id = $1 AND status = 'approved' AND id <> $2",
        {contract_id, except_claim_id});
    return Money::from_cents(r ? r->int64("held") : 0);
}

// Brings a claim's stored figures up to date with the contract's approved claims; throws 404 when
// the claim is not in this contract.
void recompute(db::Connection& c, const Contract& contract, const std::string& claim_id) {
    auto claim = find_claim(c, contract.id, claim_id);
    if (!claim) throw ApiError(404, "Claim not found");
    const auto before = claim_lines(c, claim_id);
    auto lines = before;
    // An approved claim keeps the previously approved amounts it was approved with. Its retention
    // and totals are still worked out again.
    if (claim->status != "approved") refresh_previously_approved(c, contract.id, claim->number, lines);
    const auto totals =
        compute(lines, contract.retention, contract.total_value, retention_held_elsewhere(c, contract.id, claim_id));
    store(c, claim_id, before, lines, totals);
}

// Changes the lines named in entries and then recalculates the whole claim. Everything is checked
// and calculated in memory first, so a bad entry throws before any row is written.
void update_lines(db::Connection& c, const Contract& contract, const Claim& claim,
                  const std::vector<LineEntry>& entries, const std::string& user_id) {
    const auto before = claim_lines(c, claim.id);
    auto lines = before;
    // Done before the entries are applied, because a claim to date is split against the previously
    // approved amount, which may have changed since the claim was created.
    refresh_previously_approved(c, contract.id, claim.number, lines);
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < lines.size(); ++i) index.emplace(lines[i].id, i);

    std::set<std::string> seen;
    for (const auto& e : entries) {
        auto it = index.find(e.line_id);
        if (it == index.end()) throw ApiError(400, "Line " + e.line_id + " is not a line of this claim");
        // Refused rather than letting the last one win, since two entries for one line could carry
        // different figures.
        if (!seen.insert(e.line_id).second) throw ApiError(400, "Line " + e.line_id + " was sent twice");
        auto& line = lines[it->second];
        auto a = arithmetic_line(line);
        // When an entry carries several figures, one decides and the rest are ignored. A variation
        // takes the current claim first, and a claim to date is turned into an amount for this
        // claim: 700 to date with 500 previously approved becomes 200.
        if (line.variation()) {
            if (e.current_claim)
                money::enter_amount(a, money::Mode::this_claim, *e.current_claim);
            else if (e.claimed_to_date)
                money::enter_amount(a, money::Mode::this_claim, *e.claimed_to_date - line.previously_approved);
            else if (e.percentage_complete)
                money::enter_percentage(a, money::Mode::total, *e.percentage_complete);
            else
                throw ApiError(400, "Line " + e.line_id + " has no claimed figure");
        } else {
            // Lines that are not variations take the claim to date first, then the current claim,
            // then the percentage. An entry with none of the three is an error, not a zero.
            if (e.claimed_to_date)
                money::enter_amount(a, money::Mode::total, *e.claimed_to_date);
            else if (e.current_claim)
                money::enter_amount(a, money::Mode::this_claim, *e.current_claim);
            else if (e.percentage_complete)
                money::enter_percentage(a, money::Mode::total, *e.percentage_complete);
            else
                throw ApiError(400, "Line " + e.line_id + " has no claimed figure");
        }
        // Just these three figures follow from an entry; the retention is filled in by compute
        // once all entries are applied.
        line.current_claim = a.current_claim;
        line.claimed_to_date = a.claimed_to_date;
        line.percentage = a.percentage_complete;
    }
    const auto totals =
        compute(lines, contract.retention, contract.total_value, retention_held_elsewhere(c, contract.id, claim.id));
    store(c, claim.id, before, lines, totals);
    record_event(c, claim.id, "contract.claim.lines.updated",
                 json::serialize(json::object{{"lineCount", entries.size()}}), user_id);
}

// Records the approver's figures beside the claimed ones, which stay as they were. Lines not
// mentioned keep their earlier assessment, so a claim can be assessed in several rounds.
// Previously approved amounts are not refreshed here; that happens in recompute when the claim is
// approved.
void assess(db::Connection& c, const Contract& contract, const Claim& claim,
            const std::vector<LineAssessment>& assessments, const std::optional<std::string>& general_explanation,
            const std::string& user_id) {
    const auto before = claim_lines(c, claim.id);
    auto lines = before;
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < lines.size(); ++i) index.emplace(lines[i].id, i);
    std::set<std::string> seen;
    for (const auto& e : assessments) {
        auto it = index.find(e.line_id);
        if (it == index.end()) throw ApiError(400, "Line " + e.line_id + " is not a line of this claim");
        if (!seen.insert(e.line_id).second) throw ApiError(400, "Line " + e.line_id + " was sent twice");
        auto& line = lines[it->second];
        const auto a = arithmetic_line(line);
        // Starts from the assessment the line already has, so a second round builds on the first.
        auto result = money::initial_assessment(a, line.assessed_amount, line.assessed_quantity);
        // The amount decides when it came; else a quantity at the line's own rate.
        if (e.amount)
            money::assess_amount(a, result, *e.amount);
        else if (e.quantity)
            money::assess_quantity(a, result, *e.quantity);
        else
            throw ApiError(400, "Line " + e.line_id + " has no assessed amount");
        line.assessed_amount = result.amount;
        // The calculated quantity is kept only when the line has a rate above zero. Otherwise the
        // quantity sent is stored as it came, and stays empty if only an amount was given.
        line.assessed_quantity =
            line.rate && line.rate->units() > 0 ? std::optional<Decimal>(result.quantity) : e.quantity;
        line.assessed_rate = line.rate.value_or(Decimal());
        // Replaces the earlier explanation even when none is sent, which can make a reduced line
        // count as unjustified again.
        line.assessment_explanation = e.explanation;
    }
    const auto totals =
        compute(lines, contract.retention, contract.total_value, retention_held_elsewhere(c, contract.id, claim.id));
    store(c, claim.id, before, lines, totals);
    // The general explanation is overwritten on each call, so leaving it out clears the previous
    // one. reviewed_at is set here as well as on approval, so a value there does not mean the
    // claim is approved.
    c.execute("UPDATE progress_claims SET assessment_explanation = $2, reviewed_at = $3 WHERE id = $1",
              {claim.id, general_explanation, now_text()});
    record_event(c, claim.id, "contract.claim.assessed",
                 json::serialize(json::object{{"lineCount", assessments.size()},
                                              {"assessedTotal", totals.assessed ? totals.assessed->to_string() : ""}}),
                 user_id);
}

// Finds the lines that block an approval: assessed below the claim, with no justification row and
// no real explanation. A blank text or one of the two stock phrases does not count as one. A line
// claimed at 1000 and assessed at 800 with 'Assessment reduced' is listed; with an explanation in
// other words it is not, nor is a line assessed at 1000 or not assessed at all.
std::vector<std::string> unjustified_lines(db::Connection& c, const std::string& claim_id) {
    std::vector<std::string> out;
    for (const auto& r :
         c.query("SELECT l.id FROM claim_lines l WHERE l.claim_id = $1 AND l.assessed_amount_cents IS NOT NULL"
                 " AND l.assessed_amount_cents < l.current_claim_cents"
                 " AND (l.assessment_explanation IS NULL OR TRIM(l.assessment_explanation) = ''"
                 " OR l.assessment_explanation IN ('Assessment reduced', 'Assessment amount confirmed'))"
                 " AND NOT EXISTS (SELECT 1 FROM claim_line_justifications j WHERE j.claim_line_id = l.id)"
                 " ORDER BY l.position",
                 {claim_id}))
        out.push_back(r.text("id"));
    return out;
}

// Carries out submit, approve and reopen, and records an event for each. It does not test the
// claim's present status, so decide has to have allowed the action beforehand. Several statements
// depend on each other here, and the caller's transaction is what keeps them together.
void transition(db::Connection& c, const Contract& contract, const Claim& claim, Action action,
                const std::string& user_id) {
    const auto now = now_text();
    switch (action) {
        case Action::submit:
            // Fixes the figures against the latest approvals before the claim goes to the
            // approvers.
            recompute(c, contract, claim.id);
            c.execute(
                "UPDATE progress_claims SET status = 'submitted', submitted_at = $2, date_modified = $2 WHERE id = $1",
                {claim.id, now});
            record_event(c, claim.id, "contract.claim.submitted", "{}", user_id);
            break;
        case Action::approve: {
            // Comes before any write, so a refused approval leaves the claim untouched.
            if (!unjustified_lines(c, claim.id).empty())
                throw ApiError(409, "Assessment Justification is yet to be added for every reduced line");
            // Must run while the claim is not yet marked approved: recompute skips the refresh of
            // previously approved amounts for an approved claim, and these are the figures it will
            // keep.
            recompute(c, contract, claim.id);
            // Has to precede the loop below, since approved_before and retention_held_elsewhere
            // count a claim only once its status is 'approved'.
            c.execute(
                "UPDATE progress_claims SET status = 'approved', reviewed_at = $2, locked_at = $2, date_modified = $2"
                " WHERE id = $1",
                {claim.id, now});
            record_event(c, claim.id, "contract.claim.approved", "{}", user_id);
            // The approval changes what later claims were previously approved and the retention the
            // contract holds outside each open claim.
            for (const auto& r : c.query("SELECT id FROM progress_claims WHERE contract_id = $1 AND id <> $2"
                                         " AND status IN ('draft', 'submitted') ORDER BY claim_number",
                                         {contract.id, claim.id}))
                recompute(c, contract, r.text("id"));
            break;
        }
        case Action::reopen:
            // The claimant edits again: an assessment of the figures it replaces no longer applies.
            c.execute(
                "UPDATE claim_lines SET assessed_amount_cents = NULL, assessed_quantity_e6 = NULL,"
                " assessed_rate_e6 = NULL, assessment_explanation = NULL WHERE claim_id = $1",
                {claim.id});
            c.execute(
                "UPDATE progress_claims SET status = 'draft', submitted_at = NULL, reviewed_at = NULL,"
                " assessment_explanation = NULL, date_modified = $2 WHERE id = $1",
                {claim.id, now});
            // After the assessments are cleared, so that retention goes back to the claimed
            // amounts and the assessed total becomes empty.
            recompute(c, contract, claim.id);
            record_event(c, claim.id, "contract.claim.reopened", "{}", user_id);
            break;
        default:
            throw ApiError(400, "Unknown action");
    }
}

// Removes the claim with everything recorded under it, events included. Notes and justifications
// are found through the claim's lines, so they must go before the lines do. Stored files are not
// touched; discard_line_files handles those and has to run first, while the rows that lead to them
// still exist.
void delete_claim(db::Connection& c, const std::string& claim_id) {
    const std::string lines = "(SELECT id FROM claim_lines WHERE claim_id = $1)";
    c.execute("DELETE FROM claim_line_notes WHERE claim_line_id IN " + lines, {claim_id});
    c.execute("DELETE FROM claim_line_justifications WHERE claim_line_id IN " + lines, {claim_id});
    c.execute("DELETE FROM claim_lines WHERE claim_id = $1", {claim_id});
    c.execute("DELETE FROM claim_events WHERE claim_id = $1", {claim_id});
    c.execute("DELETE FROM progress_claims WHERE id = $1", {claim_id});
}

// Discards the files attached to the notes and justifications of the lines that lines_sql selects.
// That text is put into the statement as it stands, so it must be SQL fixed in the code, selecting
// line ids and referring to param as $1.
void discard_line_files(Services& s, db::Connection& c, const std::string& lines_sql, const std::string& param) {
    const auto owners = [&](const char* table) {
        return std::string("SELECT id FROM ") + table + " WHERE claim_line_id IN (" + lines_sql + ")";
    };
    // lines_sql appears twice in this statement, both times reading the same $1; $2 and $3 are
    // taken by the file kinds, so it cannot use them for itself. The kind is matched with the id
    // because owner ids are looked up in two different tables.
    for (const auto& row : c.query("SELECT storage_key FROM stored_files WHERE (owner_kind = $2 AND owner_id IN (" +
                                       owners("claim_line_notes") + ")) OR (owner_kind = $3 AND owner_id IN (" +
                                       owners("claim_line_justifications") + "))",
                                   {param, kNoteFile, kJustificationFile}))
        files::discard(s, c, row.text(0));
}

// Writes on the caller's connection, so an event recorded within a transaction stands or falls
// with the change it describes. The payload must already be JSON text; "{}" is used where there is
// nothing to add.
void record_event(db::Connection& c, const std::string& claim_id, std::string_view event_type,
                  const std::string& payload_json, const std::optional<std::string>& user_id) {
    c.execute(
        "INSERT INTO claim_events (id, claim_id, event_type, payload, performed_by, date_created)"
        " VALUES ($1, $2, $3, $4, $5, $6)",
        {ids::random_id(), claim_id, event_type, payload_json, user_id, now_text()});
}

}  // namespace brenso::claims
