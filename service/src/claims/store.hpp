// Progress claims: the claim records and their lines, the transitions between their states, and
// the recomputation of every stored figure with the money rules. The routes read and change
// claims through these functions only.
#pragma once

#include "app/services.hpp"
#include "contracts/store.hpp"
#include "db/database.hpp"
#include "money/claims.hpp"
#include "money/money.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenso::claims {

// What the claims read of a contract.
struct Contract {
    std::string id;
    std::string organisation_id;  // the host
    std::string project_id;
    std::string contract_number;
    std::string title;
    std::string currency;
    std::string progress_claim_frequency;
    std::string contracted_organisation_id;
    std::optional<std::int64_t> payment_terms_days;
    std::optional<std::int64_t> claim_starting_number;
    money::Money total_value;
    money::RetentionConfig retention;
};

// The contract when it belongs to the project.
std::optional<Contract> find_contract(db::Connection& c, const std::string& project_id, const std::string& contract_id);

struct Line {
    std::string id;
    std::optional<std::string> schedule_item_id;
    std::optional<std::string> variation_id;
    int position = 0;
    std::optional<money::Decimal> rate;
    money::Money when_complete;
    money::Money previously_approved;
    money::Money current_claim;
    money::Money claimed_to_date;
    money::Decimal percentage;
    money::Money retention_held;
    std::optional<money::Money> assessed_amount;
    std::optional<money::Decimal> assessed_quantity;
    std::optional<money::Decimal> assessed_rate;
    std::optional<std::string> assessment_explanation;

    bool variation() const { return variation_id.has_value(); }
};

struct Claim {
    std::string id;
    std::string contract_id;
    int number = 0;
    std::string status;
    std::string period_start, period_end;
    std::optional<std::string> due_date;
    std::optional<std::string> external_reference;
    std::optional<std::string> notes;
    std::string currency;
    money::Money total_this_claim, total_to_date, retention_held;
    std::optional<money::Money> assessed_total;
    std::optional<std::string> submitted_at, reviewed_at, locked_at;
    std::optional<std::string> created_by;
    std::string date_created, date_modified;
    int line_count = 0;
};

// The contract's claims, highest number first.
std::vector<Claim> list_claims(db::Connection& c, const std::string& contract_id);
std::optional<Claim> find_claim(db::Connection& c, const std::string& contract_id, const std::string& claim_id);
// The claim's lines in their order.
std::vector<Line> claim_lines(db::Connection& c, const std::string& claim_id);

// The contract's schedule in tree order (the contracts module's rows).
using ScheduleRow = contracts::ScheduleRow;
std::vector<ScheduleRow> schedule_in_order(db::Connection& c, const std::string& contract_id);

// ---- Who may do what

enum class Action {
    create,
    submit,
    approve,
    reopen,
    remove,
    update_lines,
    assess,
    justify,   // add or delete an assessment justification
    annotate,  // line notes, the claim's notes and its external reference
};
std::string_view action_name(Action a);

struct Rights {
    bool submit = false;   // the claimant's side: prepares, edits and submits claims
    bool approve = false;  // the host's approvers: assess, approve, reopen, delete
    bool creator = false;  // the caller created the claim
};

// The outcome of an action on a claim in `status` ("" for create): allowed (200) with the status
// the claim takes, or refused with 403 (not the caller's to do) or 409 (not in this state), with
// the message to show.
struct Verdict {
    int status = 200;
    std::string message;
    std::string next;  // the status after the action; unchanged for actions that keep it
};
Verdict decide(std::string_view status, Action action, const Rights& rights);

// ---- Changes. Each runs inside the caller's transaction and throws http::ApiError (400, 404,
// 409) for what it refuses.

// "YYYY-MM-DD" of a real day.
bool valid_date(std::string_view text);
// The date `days` days after `date` ("YYYY-MM-DD").
std::string add_days(std::string_view date, std::int64_t days);

// A new draft claim numbered after the contract's last (the first takes the contract's claim
// starting number, else 1), with one line per schedule item. Retries its numbering when a
// concurrent creation took the number first. Runs its own transaction.
Claim create_claim(db::Database& db, const Contract& contract, const std::string& period_start,
                   const std::string& period_end, const std::optional<std::string>& notes, const std::string& user_id);

// What a client sent for a line. Items read the claim to date, variations the current claim;
// the percentage counts only when neither amount came; the other figures follow from the one
// used.
struct LineEntry {
    std::string line_id;
    std::optional<money::Decimal> percentage_complete;
    std::optional<money::Money> claimed_to_date;
    std::optional<money::Money> current_claim;
};
void update_lines(db::Connection& c, const Contract& contract, const Claim& claim,
                  const std::vector<LineEntry>& entries, const std::string& user_id);

struct LineAssessment {
    std::string line_id;
    std::optional<money::Decimal> quantity;
    std::optional<money::Decimal> rate;
    std::optional<money::Money> amount;
    std::optional<std::string> explanation;
};
void assess(db::Connection& c, const Contract& contract, const Claim& claim,
            const std::vector<LineAssessment>& assessments, const std::optional<std::string>& general_explanation,
            const std::string& user_id);

// Moves the claim to `next` (submit, approve, reopen), recomputing it first; an approval also
// refreshes the contract's other open claims, whose previously approved amounts it changes.
void transition(db::Connection& c, const Contract& contract, const Claim& claim, Action action,
                const std::string& user_id);

// The lines of a submitted claim assessed below their claim without a written justification (an
// explanation of the assessor's own on the line, not the claim page's stock "Assessment reduced",
// or a stored justification): their ids.
std::vector<std::string> unjustified_lines(db::Connection& c, const std::string& claim_id);

// Refreshes the previously approved amounts of an open claim, then the retention and totals of
// every line, and stores what changed.
void recompute(db::Connection& c, const Contract& contract, const std::string& claim_id);

void delete_claim(db::Connection& c, const std::string& claim_id);

// Owner kinds of the stored files on line notes and justifications (stored_files.owner_kind).
inline constexpr std::string_view kNoteFile = "claim-note";
inline constexpr std::string_view kJustificationFile = "claim-justification";

// Removes the stored files of the notes and justifications on the lines `lines_sql` selects (a
// query of claim line ids taking the parameter $1), in the caller's transaction; the records of
// the notes and justifications stay for the caller to delete.
void discard_line_files(Services& s, db::Connection& c, const std::string& lines_sql, const std::string& param);

// A timeline entry.
void record_event(db::Connection& c, const std::string& claim_id, std::string_view event_type,
                  const std::string& payload_json, const std::optional<std::string>& user_id);

// The retention and totals of a claim's lines in memory: fills each line's retention_held and
// answers the claim's totals. `held_before` is what the contract holds outside the claim.
struct Totals {
    money::Money this_claim, to_date, retention;
    std::optional<money::Money> assessed;
};
Totals compute(std::vector<Line>& lines, const money::RetentionConfig& config, money::Money contract_value,
               money::Money held_before);

// The contract's retention held by its approved claims other than `except_claim_id`.
money::Money retention_held_elsewhere(db::Connection& c, const std::string& contract_id,
                                      const std::string& except_claim_id);

}  // namespace brenso::claims
