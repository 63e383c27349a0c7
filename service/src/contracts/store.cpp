/*
 * Stores contracts with their schedules, retention tiers, contacts and numbers in SQL, and renders
 * schedule rows as JSON. A new schedule passes through complete_tree first, which checks the list
 * and fills in levels and totals in place; replace_schedule then swaps it for the stored rows and
 * writes the sum to the contract. insert_contract takes a number from next_contract_number, writes
 * the contract row and its side tables, and ends in that same replace_schedule. Money is kept as
 * integer cents and decimals as Decimal's integer units. No function here begins or commits a
 * transaction, so grouping the statements is up to the caller.
 */
#include "contracts/store.hpp"

#include "core/ids.hpp"
#include "core/time.hpp"
#include "money/json.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <unordered_map>

namespace brenso::contracts {

namespace json = boost::json;
using money::Decimal;
using money::Money;

namespace {

// A null column becomes nullopt rather than zero, so an absent figure stays distinct from a stored
// 0. The column holds the same integer that Decimal::units() gives, with no scaling on the way.
std::optional<Decimal> decimal_column(const db::Row& r, std::string_view column) {
    auto v = r.opt_int64(column);
    return v ? std::optional<Decimal>(Decimal::from_units(*v)) : std::nullopt;
}

// The inverse of decimal_column: writes units() back as an integer, and SQL null for an absent
// figure, so a value survives a round trip unchanged.
db::Value decimal_value(const std::optional<Decimal>& d) {
    return d ? db::Value(static_cast<long long>(d->units())) : db::Value(nullptr);
}

json::value decimal_json(const std::optional<Decimal>& d) { return d ? money::to_json(*d) : json::value(nullptr); }

json::value opt_text(const std::optional<std::string>& s) { return s ? json::value(*s) : json::value(nullptr); }

// Accepts 1 to 64 bytes of letters, digits, '-' and '_': "row_12-a" passes, while "" and "a b" do
// not. replace_schedule gives a row that fails here a fresh id instead of refusing it.
bool usable_id(const std::string& id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char ch) {
        // The cast matters because std::isalnum has undefined behaviour for a negative char, which
        // a non-ASCII byte can be.
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_';
    });
}

}  // namespace

// Maps the optional stored settings to the arithmetic's form. A missing basis is parsed as empty
// text and a missing rate becomes a default Decimal, but the two maximum values stay optional, so
// "no maximum" is not confused with a maximum of zero. The two release settings are not passed on.
money::RetentionConfig ContractRef::retention_config() const {
    money::RetentionConfig config;
    config.basis = money::parse_basis(retention.basis.value_or(""));
    config.initial_rate = retention.initial_rate.value_or(Decimal{});
    config.max_value = retention.max_value;
    config.variation_basis = money::parse_basis(retention.variation_basis.value_or(""));
    config.variation_initial_rate = retention.variation_initial_rate.value_or(Decimal{});
    config.variation_max_value = retention.variation_max_value;
    config.tiers = retention_tiers;
    return config;
}

std::optional<ContractRef> find_contract(db::Connection& c, const std::string& project_id,
                                         const std::string& contract_id) {
    // Matching on the project as well as the id means that a contract of another project gives
    // nullopt, just like an id that does not exist.
    auto r = c.query_one("SELECT * FROM contracts WHERE id = $1 AND project_id = $2", {contract_id, project_id});
    if (!r) return std::nullopt;
    ContractRef out;
    out.id = r->text("id");
    out.organisation_id = r->text("organisation_id");
    out.project_id = r->text("project_id");
    out.contract_number = r->text("contract_number");
    out.title = r->text("title");
    out.currency = r->text("currency");
    out.contracted_organisation_id = r->text("contracted_organisation_id");
    out.is_private = r->boolean("is_private");
    out.email_notifications_enabled = r->boolean("email_notifications_enabled");
    out.cross_organisation_access_enabled = r->boolean("cross_organisation_access_enabled");
    out.allow_claiming_unapproved_variations = r->boolean("allow_claiming_unapproved_variations");
    // This is positional aggregate initialisation, so the order must follow the members of
    // RetentionSettings, where each maximum value comes before its initial rate. Swapping two
    // decimals would still compile and quietly exchange the figures.
    out.retention = {r->opt_text("retention_basis"),
                     decimal_column(*r, "retention_max_value_e6"),
                     decimal_column(*r, "retention_initial_rate_e6"),
                     r->opt_text("retention_variation_basis"),
                     decimal_column(*r, "retention_variation_max_value_e6"),
                     decimal_column(*r, "retention_variation_initial_rate_e6"),
                     decimal_column(*r, "retention_release_min_approval_e6"),
                     decimal_column(*r, "retention_release_initial_amount_e6")};
    // Tiers come back by position, which insert_contract numbers from 0 in the order it was given;
    // the thresholds themselves are not sorted here.
    for (const auto& t : c.query(
             "SELECT threshold_cents, rate_e6 FROM contract_retention_tiers WHERE contract_id = $1 ORDER BY position",
             {contract_id}))
        out.retention_tiers.push_back({Money::from_cents(t.int64(0)), Decimal::from_units(t.int64(1))});
    out.payment_terms_days = r->opt_int64("payment_terms_days");
    out.claim_starting_number = r->opt_int64("claim_starting_number");
    out.total_value = Money::from_cents(r->int64("total_value_cents"));
    return out;
}

// ---- Schedule of values

std::vector<ScheduleRow> schedule_rows(db::Connection& c, const std::string& contract_id) {
    // First loads the rows as a flat list in sibling order, then rebuilds the tree from parent_id.
    // Sorting once in SQL is enough, because the grouping below walks the list in index order and
    // so keeps that order within each parent.
    std::vector<ScheduleRow> flat;
    for (const auto& r :
         c.query("SELECT * FROM schedule_items WHERE contract_id = $1 ORDER BY sort_order, id", {contract_id})) {
        ScheduleRow row;
        row.id = r.text("id");
        row.parent_id = r.opt_text("parent_id");
        row.section = r.text("type") == "section";
        row.item_number = r.text("item_number");
        row.description = r.text("description");
        row.level = static_cast<int>(r.int64("level"));
        row.order = r.real("sort_order");
        row.quantity = decimal_column(r, "quantity_e6");
        row.unit_of_measure = r.opt_text("unit_of_measure");
        row.rate = decimal_column(r, "rate_e6");
        if (auto t = r.opt_int64("total_cents")) row.total = Money::from_cents(*t);
        row.budget_code = r.opt_text("budget_code");
        row.tax_rate_id = r.opt_text("tax_rate_id");
        flat.push_back(std::move(row));
    }
    // Children under their parents, depth first; a row whose parent is missing goes to the root.
    std::unordered_map<std::string, std::size_t> by_id;
    // The index must be complete before the grouping starts, since a child may sort ahead of its
    // parent.
    for (std::size_t i = 0; i < flat.size(); ++i) by_id.emplace(flat[i].id, i);
    std::unordered_map<std::string, std::vector<std::size_t>> children;
    std::vector<std::size_t> roots;
    for (std::size_t i = 0; i < flat.size(); ++i) {
        const auto& p = flat[i].parent_id;
        // A row that names itself as its parent is also treated as a root; otherwise no root would
        // lead to it.
        if (p && by_id.contains(*p) && *p != flat[i].id)
            children[*p].push_back(i);
        else
            roots.push_back(i);
    }
    std::vector<ScheduleRow> out;
    out.reserve(flat.size());
    std::vector<bool> seen(flat.size(), false);
    // A std::function is used because the lambda has to call itself. With A (order 1), B (order 2)
    // and C (order 3, parent A), the roots are A and B, and the output is A, C, B.
    std::function<void(std::size_t)> visit = [&](std::size_t i) {
        // Keeps a row from being written twice, and the recursion from running on, if an index is
        // reached again.
        if (seen[i]) return;
        seen[i] = true;
        out.push_back(flat[i]);
        if (auto it = children.find(flat[i].id); it != children.end())
            for (auto child : it->second) visit(child);
    };
    for (auto i : roots) visit(i);
    return out;
}

// Absent optional values are written as JSON null instead of being left out, so the set of keys is
// the same for sections and items.
json::object schedule_row_json(const ScheduleRow& row) {
    return {{"id", row.id},
            {"type", row.section ? "section" : "item"},
            {"itemNumber", row.item_number},
            {"description", row.description},
            {"parentId", opt_text(row.parent_id)},
            {"level", row.level},
            {"order", row.order},
            {"quantity", decimal_json(row.quantity)},
            {"unitOfMeasure", opt_text(row.unit_of_measure)},
            {"rate", decimal_json(row.rate)},
            {"totalValue", row.total ? money::to_json(*row.total) : json::value(nullptr)},
            {"budgetCode", opt_text(row.budget_code)},
            {"taxRateId", opt_text(row.tax_rate_id)}};
}

// Works in passes that rely on each other: unique ids make the index reliable, known parents let
// the depth walk look them up without a miss, and totals come last. It changes rows as it goes, so
// after a fault the list may be partly completed and should not be stored.
std::string complete_tree(std::vector<ScheduleRow>& rows, std::size_t* index) {
    // Records the row's position for callers that asked for it and hands the message through, so
    // each check can return in one statement.
    auto fault = [&](std::size_t i, std::string message) {
        if (index) *index = i;
        return message;
    };
    std::unordered_map<std::string, std::size_t> by_id;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!by_id.emplace(rows[i].id, i).second) return fault(i, "Schedule row ids must be unique");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& p = rows[i].parent_id;
        if (!p) continue;
        auto it = by_id.find(*p);
        if (it == by_id.end() || !rows[it->second].section)
            return fault(i, "The parent of a schedule row must be a section of the same schedule");
    }
    // Depth by walking up; a walk longer than the list is a cycle.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The level is the number of steps up to a row without a parent. For item C in section B
        // in section A, the walk goes C, B, A and gives 2; A itself gets 0.
        int depth = 0;
        std::size_t at = i;
        while (rows[at].parent_id) {
            at = by_id.at(*rows[at].parent_id);
            // Two tests are needed. In a cycle of A and B, the walk from A returns to A and meets
            // at == i. A row hanging below that cycle never meets itself again, so the step count
            // ends its walk; a sound list of n rows needs at most n - 1 steps.
            if (++depth > static_cast<int>(rows.size()) || at == i)
                return fault(i, "A schedule section cannot be placed inside itself");
        }
        rows[i].level = depth;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto& row = rows[i];
        // Money fields sent on a section are dropped without a fault, so a section cannot add to
        // the sum of its own items.
        if (row.section) {
            row.quantity.reset();
            row.unit_of_measure.reset();
            row.rate.reset();
            row.total.reset();
            continue;
        }
        // A total supplied by the caller is discarded and worked out again: quantity 2.5 at rate
        // 10.10 gives 25.25. If either figure is missing the item stays without a total, which is
        // not a fault.
        row.total.reset();
        if (row.quantity && row.rate) {
            try {
                row.total = money::times(*row.quantity, *row.rate);
            } catch (const money::Error&) {
                return fault(i, "Quantity times rate is too large");
            }
        }
    }
    // Each item may fit while their sum does not, so the sum is tried here and its value thrown
    // away. replace_schedule adds the same rows again without a catch and relies on this. No
    // single row is to blame, so index 0 is reported.
    try {
        (void)schedule_total(rows);
    } catch (const money::Error&) {
        return fault(0, "The schedule's total is too large");
    }
    return {};
}

// Items without a total add nothing. Sections are skipped even if they carry one, so items of
// 100.00 and 50.00 under a section give 150.00, not a doubled figure. Adding may throw
// money::Error, which complete_tree catches.
Money schedule_total(const std::vector<ScheduleRow>& rows) {
    Money sum;
    for (const auto& row : rows)
        if (!row.section && row.total) sum += *row.total;
    return sum;
}

// Changes rows in place: after the call the caller sees the ids and parent ids as they were
// stored. An empty list clears the schedule and stores the total of no rows.
Money replace_schedule(db::Connection& c, const std::string& contract_id, std::vector<ScheduleRow>& rows) {
    // Ids the client made are kept unless unusable or taken by another contract's row.
    std::unordered_map<std::string, std::string> renamed;
    for (auto& row : rows) {
        // An id already held by this same contract is kept, because its old row is deleted below
        // before the new one goes in.
        bool replace = !usable_id(row.id);
        if (!replace)
            replace =
                c.query_one("SELECT 1 FROM schedule_items WHERE id = $1 AND contract_id <> $2", {row.id, contract_id})
                    .has_value();
        if (replace) {
            auto fresh = ids::random_id();
            // Keyed by the old id, which is why ids must be unique in the list: two rows sharing
            // one would leave their children with an ambiguous parent.
            renamed.emplace(row.id, fresh);
            row.id = fresh;
        }
    }
    // A second pass, because a child may stand before its parent in the list, when the parent's
    // new id is not yet known.
    for (auto& row : rows)
        if (row.parent_id)
            if (auto it = renamed.find(*row.parent_id); it != renamed.end()) row.parent_id = it->second;

    // The old rows must go before the inserts, so that rows with kept ids can be written again
    // under the same id.
    c.execute("DELETE FROM schedule_items WHERE contract_id = $1", {contract_id});
    for (const auto& row : rows)
        c.execute(
            "INSERT INTO schedule_items (id, contract_id, parent_id, type, item_number, description, level, sort_order,"
            " quantity_e6, unit_of_measure, rate_e6, total_cents, budget_code, tax_rate_id)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)",
            {row.id, contract_id, row.parent_id, row.section ? "section" : "item", row.item_number, row.description,
             row.level, row.order, decimal_value(row.quantity), row.unit_of_measure, decimal_value(row.rate),
             row.total ? db::Value(static_cast<long long>(row.total->cents())) : db::Value(nullptr), row.budget_code,
             row.tax_rate_id});
    const auto total = schedule_total(rows);
    // The sum is stored on the contract too, so find_contract and project_contracts can read it
    // without loading the schedule.
    c.execute("UPDATE contracts SET total_value_cents = $1, date_modified = $2 WHERE id = $3",
              {static_cast<long long>(total.cents()), now_text(), contract_id});
    return total;
}

// ---- Contracts

std::string next_contract_number(db::Connection& c, const std::string& project_id, const std::string& prefix) {
    // Makes sure the sequence row exists, so the update below has a row to return; an existing
    // sequence is left as it is.
    c.execute(
        "INSERT INTO contract_numbering (project_id, prefix, next_number) VALUES ($1, $2, 1)"
        " ON CONFLICT (project_id, prefix) DO NOTHING",
        {project_id, prefix});
    // Each pass uses up one number, taken or not, so the loop moves past a run of numbers already
    // in use and never tries the same one twice.
    for (;;) {
        // The update takes the sequence row's write lock: concurrent creations queue here.
        auto row = c.query_one(
            "UPDATE contract_numbering SET next_number = next_number + 1 WHERE project_id = $1 AND prefix = $2"
            " RETURNING next_number - 1",
            {project_id, prefix});
        // The update returns the value from before the increment: a new row holds 1, becomes 2 and
        // yields 1.
        auto n = std::to_string(row->int64(0));
        // Pads to at least three digits: 7 becomes "007", while 1234 stays as it is.
        if (n.size() < 3) n.insert(0, 3 - n.size(), '0');
        auto number = prefix + "-" + n;
        // A number the host gave a contract by hand is skipped.
        if (!c.query_one("SELECT 1 FROM contracts WHERE project_id = $1 AND contract_number = $2",
                         {project_id, number}))
            return number;
    }
}

// The order of steps matters: the number is needed for the contract row, and the contract row must
// exist before replace_schedule can update its total. The parameter is not const because
// replace_schedule may change ids in items.
Created insert_contract(db::Connection& c, NewContract& k, const std::string& number_prefix) {
    Created out;
    out.id = ids::random_id();
    out.contract_number = next_contract_number(c, k.project_id, number_prefix);
    const auto now = now_text();
    const auto& rt = k.retention;
    // The total starts as a literal 0 and is set at the end by replace_schedule. Parameter 31
    // serves both dates, so they start equal; a new column means renumbering the parameters and
    // the value list together.
    c.execute(
        "INSERT INTO contracts (id, organisation_id, project_id, contract_number, title, description,"
        " contract_type_id, contract_status_id, contracted_organisation_id, classification,"
        " progress_claim_frequency, currency, start_date, execution_date, estimated_completion_date,"
        " actual_completion_date, warranty_period_months, payment_terms_days, claim_starting_number, payment_terms,"
        " notes, retention_basis, retention_max_value_e6, retention_initial_rate_e6, retention_variation_basis,"
        " retention_variation_max_value_e6, retention_variation_initial_rate_e6, retention_release_min_approval_e6,"
        " retention_release_initial_amount_e6, total_value_cents, created_by, date_created, date_modified)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21,"
        " $22, $23, $24, $25, $26, $27, $28, $29, 0, $30, $31, $31)",
        {out.id,
         k.organisation_id,
         k.project_id,
         out.contract_number,
         k.title,
         k.description,
         k.contract_type_id,
         k.contract_status_id,
         k.contracted_organisation_id,
         k.classification,
         k.progress_claim_frequency,
         k.currency,
         k.start_date,
         k.execution_date,
         k.estimated_completion_date,
         k.actual_completion_date,
         k.warranty_period_months ? db::Value(static_cast<long long>(*k.warranty_period_months)) : db::Value(),
         k.payment_terms_days ? db::Value(static_cast<long long>(*k.payment_terms_days)) : db::Value(),
         k.claim_starting_number ? db::Value(static_cast<long long>(*k.claim_starting_number)) : db::Value(),
         k.payment_terms,
         k.notes,
         rt.basis,
         decimal_value(rt.max_value),
         decimal_value(rt.initial_rate),
         rt.variation_basis,
         decimal_value(rt.variation_max_value),
         decimal_value(rt.variation_initial_rate),
         decimal_value(rt.release_min_approval),
         decimal_value(rt.release_initial_amount),
         k.created_by,
         now});
    // The index is stored as the position, which is what find_contract sorts by to restore the
    // order.
    for (std::size_t i = 0; i < k.retention_tiers.size(); ++i)
        c.execute(
            "INSERT INTO contract_retention_tiers (contract_id, position, threshold_cents, rate_e6)"
            " VALUES ($1, $2, $3, $4)",
            {out.id, static_cast<long long>(i), static_cast<long long>(k.retention_tiers[i].threshold.cents()),
             static_cast<long long>(k.retention_tiers[i].rate.units())});
    // A user listed twice is stored once, as the conflict clause drops the repeat; the compliance
    // types below work the same way.
    for (const auto& user : k.contact_user_ids)
        c.execute("INSERT INTO contract_contacts (contract_id, user_id) VALUES ($1, $2) ON CONFLICT DO NOTHING",
                  {out.id, user});
    for (const auto& type : k.compliance_type_ids)
        c.execute(
            "INSERT INTO contract_compliance_requirements (contract_id, compliance_type_id) VALUES ($1, $2)"
            " ON CONFLICT DO NOTHING",
            {out.id, type});
    out.total_value = replace_schedule(c, out.id, k.items);
    return out;
}

// Clears the dependent tables before the contract row they refer to. The numbering row stays, so
// the sequence does not step back and hand out the deleted contract's number again.
void delete_contract(db::Connection& c, const std::string& contract_id) {
    // SQL parameters cannot stand for table names, so the name is joined in from this fixed list
    // while the id is still bound.
    for (const char* table :
         {"schedule_items", "contract_contacts", "contract_compliance_requirements", "contract_retention_tiers"})
        c.execute(std::string("DELETE FROM ") + table + " WHERE contract_id = $1", {contract_id});
    c.execute("DELETE FROM contracts WHERE id = $1", {contract_id});
}

std::vector<ContractRow> project_contracts(db::Connection& c, const std::string& project_id,
                                           const std::optional<std::string>& contracted_organisation_id) {
    std::vector<ContractRow> out;
    // Empty text stands for "no filter", so an absent organisation and an empty one both list the
    // whole project. Numbers sort as text, which puts "SC-1000" before "SC-999"; the id settles
    // ties.
    auto rows = c.query(
        "SELECT id, contract_number, title, contract_type_id, contract_status_id, contracted_organisation_id,"
        " classification, currency, execution_date, total_value_cents FROM contracts WHERE project_id = $1"
        " AND ($2 = '' OR contracted_organisation_id = $2) ORDER BY contract_number, id",
        {project_id, contracted_organisation_id.value_or("")});
    // Columns are read by position here, so the SELECT list, these indexes and the member order of
    // ContractRow have to change together.
    for (const auto& r : rows)
        out.push_back({r.text(0), r.text(1), r.text(2), r.opt_text(3), r.opt_text(4), r.text(5), r.text(6), r.text(7),
                       r.opt_text(8), Money::from_cents(r.int64(9))});
    return out;
}

}  // namespace brenso::contracts
