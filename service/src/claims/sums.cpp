/*
 * Answers other modules' questions about a contract's claims straight from the progress_claims
 * table, and removes those claims with everything that hangs off them. The sums for a whole list
 * of contracts come from one grouped statement and are merged into a map that already holds an
 * entry per requested id. Deletion works from the files and child rows up to the claims, because
 * each step finds its rows through tables that a later step empties.
 */
#include "claims/sums.hpp"

#include "claims/store.hpp"

#include "core/time.hpp"

namespace brenso::claims {

namespace {

// Today's date as the claims store due dates ("YYYY-MM-DD", UTC).
std::string today() { return now_text().substr(0, 10); }

}  // namespace

std::map<std::string, ContractClaimSums> claim_sums(db::Connection& c, const std::vector<std::string>& contract_ids) {
    std::map<std::string, ContractClaimSums> out;
    if (contract_ids.empty()) return out;
    // Seeding the map gives contracts without claims their zero entry, since GROUP BY returns no
    // row for them. It also folds duplicate ids, so each is bound once below.
    for (const auto& id : contract_ids) out[id];

    // One statement for the whole list: "$2, $3, ..." after today's date.
    std::string placeholders;
    // The date takes $1, so the size after adding an id is that id's own number: the first id
    // makes the size 2 and gets "$2".
    db::Params params{today()};
    for (const auto& id : out) {
        if (!placeholders.empty()) placeholders += ", ";
        params.emplace_back(id.first);
        placeholders += '$';
        placeholders += std::to_string(params.size());
    }
    // Dates are compared as text, which works because YYYY-MM-DD sorts in date order; a claim due
    // today is not yet overdue. A submitted claim past its date counts in both in_workflow and
    // overdue.
    const auto rows = c.query(
        "SELECT contract_id, COUNT(*) AS claims,"
        " SUM(CASE WHEN status = 'approved' THEN COALESCE(assessed_total_cents, total_this_claim_cents) ELSE 0 END)"
        " AS approved,"
        " SUM(CASE WHEN status = 'approved' THEN retention_held_cents ELSE 0 END) AS retention,"
        " SUM(CASE WHEN status = 'submitted' THEN 1 ELSE 0 END) AS in_workflow,"
        " SUM(CASE WHEN status IN ('draft', 'submitted') AND due_date IS NOT NULL AND due_date < $1 THEN 1 ELSE 0"
        " END) AS overdue"
        " FROM progress_claims WHERE contract_id IN (" +
            placeholders + ") GROUP BY contract_id",
        params);
    for (const auto& r : rows) {
        auto& s = out[r.text("contract_id")];
        s.count = static_cast<int>(r.int64("claims"));
        s.approved = money::Money::from_cents(r.int64("approved"));
        s.retention_held = money::Money::from_cents(r.int64("retention"));
        s.in_workflow = static_cast<int>(r.int64("in_workflow"));
        s.overdue = static_cast<int>(r.int64("overdue"));
    }
    return out;
}

bool has_approved_claims(db::Connection& c, const std::string& contract_id) {
    return c
        .query_one("SELECT 1 AS one FROM progress_claims WHERE contract_id = $1 AND status = 'approved' LIMIT 1",
                   {contract_id})
        .has_value();
}

void delete_for_contract(Services& s, db::Connection& c, const std::string& contract_id) {
    // The lines, notes, justifications and events go with their claims (ON DELETE CASCADE); they
    // are removed explicitly as well so the result does not depend on the engine's settings.
    const std::string claims = "(SELECT id FROM progress_claims WHERE contract_id = $1)";
    const std::string lines = "(SELECT id FROM claim_lines WHERE claim_id IN " + claims + ")";
    // The files go first: the select handed over here finds the lines through claim_lines and
    // progress_claims, and would match nothing once those rows are deleted.
    discard_line_files(s, c, "SELECT id FROM claim_lines WHERE claim_id IN " + claims, contract_id);
    c.execute("DELETE FROM claim_line_notes WHERE claim_line_id IN " + lines, {contract_id});
    c.execute("DELETE FROM claim_line_justifications WHERE claim_line_id IN " + lines, {contract_id});
    c.execute("DELETE FROM claim_lines WHERE claim_id IN " + claims, {contract_id});
    c.execute("DELETE FROM claim_events WHERE claim_id IN " + claims, {contract_id});
    c.execute("DELETE FROM progress_claims WHERE contract_id = $1", {contract_id});
}

}  // namespace brenso::claims
