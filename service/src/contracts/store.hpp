// Contracts: the contracts, contract_retention_tiers, contract_contacts,
// contract_compliance_requirements, contract_numbering and schedule_items tables, which this
// module owns, and the one JSON shape of a schedule row. Other modules read contracts through
// find_contract and schedule_rows.
#pragma once

#include "db/database.hpp"
#include "money/claims.hpp"
#include "money/money.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brenso::contracts {

// The eight retention fields of a contract. Bases are "percentage", "max_value",
// "bank_guarantee", "tiered" or nothing; the figures are percentages (max values too: a share of
// the contract value).
struct RetentionSettings {
    std::optional<std::string> basis;
    std::optional<money::Decimal> max_value;
    std::optional<money::Decimal> initial_rate;
    std::optional<std::string> variation_basis;
    std::optional<money::Decimal> variation_max_value;
    std::optional<money::Decimal> variation_initial_rate;
    std::optional<money::Decimal> release_min_approval;
    std::optional<money::Decimal> release_initial_amount;
};

// What other parts of the service need of a contract.
struct ContractRef {
    std::string id;
    std::string organisation_id;  // the project's host organisation
    std::string project_id;
    std::string contract_number;
    std::string title;
    std::string currency;
    std::string contracted_organisation_id;
    bool is_private = false;
    bool email_notifications_enabled = false;
    bool cross_organisation_access_enabled = false;
    bool allow_claiming_unapproved_variations = false;
    RetentionSettings retention;
    std::vector<money::Tier> retention_tiers;  // in order; used by the tiered basis
    std::optional<std::int64_t> payment_terms_days;
    std::optional<std::int64_t> claim_starting_number;
    money::Money total_value;

    // The settings in the form the claim arithmetic takes.
    money::RetentionConfig retention_config() const;
};

// The contract when it belongs to the project.
std::optional<ContractRef> find_contract(db::Connection& c, const std::string& project_id,
                                         const std::string& contract_id);

// ---- Schedule of values

struct ScheduleRow {
    std::string id;
    std::optional<std::string> parent_id;
    bool section = false;  // a section groups rows; only items carry money
    std::string item_number;
    std::string description;
    int level = 0;
    double order = 0;  // sort key among siblings, not money
    std::optional<money::Decimal> quantity;
    std::optional<std::string> unit_of_measure;
    std::optional<money::Decimal> rate;
    std::optional<money::Money> total;  // quantity x rate rounded to cents; nothing unless both are set
    std::optional<std::string> budget_code;
    std::optional<std::string> tax_rate_id;
};

// The contract's rows in tree order: each section followed by its children, siblings by order.
std::vector<ScheduleRow> schedule_rows(db::Connection& c, const std::string& contract_id);

// {id, type, itemNumber, description, parentId, level, order, quantity, unitOfMeasure, rate,
//  totalValue, budgetCode, taxRateId}
boost::json::object schedule_row_json(const ScheduleRow& row);

// Checks a list as a tree and completes it: every parent is a section of the list, no row is its
// own ancestor; levels are set from the depth (0 at the root), sections lose any money fields and
// item totals are quantity x rate by the money rule. Answers the first fault as a message
// ("" when the list is sound); `index` then names the row at fault.
std::string complete_tree(std::vector<ScheduleRow>& rows, std::size_t* index = nullptr);

// The sum of the item totals.
money::Money schedule_total(const std::vector<ScheduleRow>& rows);

// Replaces the contract's schedule with the completed rows (complete_tree must have passed) and
// keeps total_value_cents. A row id already used by another contract's schedule is replaced by a
// fresh one, its children following. Returns the new total.
money::Money replace_schedule(db::Connection& c, const std::string& contract_id, std::vector<ScheduleRow>& rows);

// ---- Contracts

// The next free number for the prefix in the project: "{prefix}-{NNN}" ("SC-001"), the sequence
// kept per project and prefix. Concurrent creations queue on the sequence row, so each gets its
// own number on both engines.
std::string next_contract_number(db::Connection& c, const std::string& project_id, const std::string& prefix);

struct NewContract {
    std::string organisation_id;  // host
    std::string project_id;
    std::string title;
    std::optional<std::string> description;
    std::string contract_type_id;
    std::string contract_status_id;
    std::string contracted_organisation_id;
    std::string classification = "cost";
    std::string progress_claim_frequency = "monthly";
    std::string currency = "AUD";
    std::optional<std::string> start_date, execution_date, estimated_completion_date, actual_completion_date;
    std::optional<std::int64_t> warranty_period_months, payment_terms_days, claim_starting_number;
    std::optional<std::string> payment_terms, notes;
    RetentionSettings retention;
    std::vector<money::Tier> retention_tiers;  // the tiered basis's bands, by threshold ascending
    std::vector<std::string> contact_user_ids;
    std::vector<std::string> compliance_type_ids;
    std::vector<ScheduleRow> items;  // completed by complete_tree
    std::string created_by;
};

struct Created {
    std::string id;
    std::string contract_number;
    money::Money total_value;
};

// Inserts the contract with its number from the prefix, its contacts, requirements and schedule.
Created insert_contract(db::Connection& c, NewContract& contract, const std::string& number_prefix);

// Deletes the contract with its schedule, contacts, requirements and tiers.
void delete_contract(db::Connection& c, const std::string& contract_id);

// A register row's own fields.
struct ContractRow {
    std::string id;
    std::string contract_number;
    std::string title;
    std::optional<std::string> contract_type_id;
    std::optional<std::string> contract_status_id;
    std::string contracted_organisation_id;
    std::string classification;
    std::string currency;
    std::optional<std::string> execution_date;
    money::Money total_value;
};

// The project's contracts by number; only those with the contracted organisation when one is given.
std::vector<ContractRow> project_contracts(db::Connection& c, const std::string& project_id,
                                           const std::optional<std::string>& contracted_organisation_id);

}  // namespace brenso::contracts
