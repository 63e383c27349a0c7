// The configuration contracts draw on: contract types and statuses (an organisation's, activated
// per project, or a project's own), and tax rates, cost codes and cost types (an organisation's,
// activated per project). Tables contract_types, contract_statuses, tax_rates, cost_codes,
// cost_types and contract_option_activations, owned by this module, with the default sets.
#pragma once

#include "db/database.hpp"
#include "money/money.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <vector>

namespace brenso::contracts {

struct ContractType {
    std::string id;
    std::string organisation_id;
    std::optional<std::string> project_id;  // set for a project's own type
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> prefix;
};

struct ContractStatus {
    std::string id;
    std::string organisation_id;
    std::optional<std::string> project_id;
    std::string name;
    std::optional<std::string> description;
    std::string style = "default";
    bool is_system = false;
};

struct TaxRate {
    std::string id;
    std::string organisation_id;
    std::string code;
    std::string name;
    std::optional<std::string> description;
    money::Decimal rate;  // percent
    bool is_default = false;
};

struct CostCode {
    std::string id;
    std::string organisation_id;
    std::optional<std::string> parent_id;
    std::string code;
    std::string name;
    std::optional<std::string> description;
    int level = 1;
    double order = 0;
};

struct CostType {
    std::string id;
    std::string organisation_id;
    std::string code;
    std::string name;
    std::optional<std::string> description;
};

// What a project may use: its own types and statuses, the organisation's activated ones (and
// system statuses, active everywhere); the organisation's activated tax rates, cost codes and
// cost types. Tax rates carry the project's default when it chose one, else the organisation's.
std::vector<ContractType> project_types(db::Connection& c, const std::string& project_id);
std::vector<ContractStatus> project_statuses(db::Connection& c, const std::string& project_id);
std::vector<TaxRate> project_tax_rates(db::Connection& c, const std::string& project_id);
// The project's default tax rate among those: its own choice, else the organisation's default;
// nothing when neither is active in the project.
std::optional<TaxRate> default_tax_rate(db::Connection& c, const std::string& project_id);
std::vector<CostCode> project_cost_codes(db::Connection& c, const std::string& project_id);
std::vector<CostType> project_cost_types(db::Connection& c, const std::string& project_id);

// The organisation keeps contract types or statuses of its own.
bool organisation_has_contract_settings(db::Connection& c, const std::string& organisation_id);

// Activates every organisation type, status, tax rate, cost code and cost type in the project
// (repeatable); answers how many records the organisation has.
std::size_t activate_organisation_settings(db::Connection& c, const std::string& organisation_id,
                                           const std::string& project_id);

// The default types ("Subcontract" SC, "Supply" SUP, "Consultancy" CON) and statuses ("Draft",
// "Active", "Complete") for the organisation, or for one project when project_id is set; names
// already present in that scope are skipped. Answers what was made.
std::vector<ContractType> create_default_types(db::Connection& c, const std::string& organisation_id,
                                               const std::optional<std::string>& project_id);
std::vector<ContractStatus> create_default_statuses(db::Connection& c, const std::string& organisation_id,
                                                    const std::optional<std::string>& project_id);
// The organisation's default tax rates (GST 10 %, the default, and GST-free), cost codes and cost
// types, each list only when the organisation has none of its kind.
void create_default_budget_settings(db::Connection& c, const std::string& organisation_id);
// The same, then activates the organisation's tax rates, cost codes and cost types in the project.
void ensure_project_budget_settings(db::Connection& c, const std::string& organisation_id,
                                    const std::string& project_id);

// Registers the default set with app/defaults.hpp (once).
void register_default_set();

// JSON shapes the pages read. `source` is "Project" or "Organisation".
boost::json::object type_json(const ContractType& t);
boost::json::object status_json(const ContractStatus& s);
boost::json::object tax_rate_json(const TaxRate& t);
boost::json::object cost_code_json(const CostCode& c);
boost::json::object cost_type_json(const CostType& t);

}  // namespace brenso::contracts
