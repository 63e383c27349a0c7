// What other modules read about a contract's progress claims: the figures of the contract register
// and the checks and clean-up around deleting a contract.
#pragma once

#include "app/services.hpp"
#include "db/database.hpp"
#include "money/money.hpp"

#include <map>
#include <string>
#include <vector>

namespace brenso::claims {

struct ContractClaimSums {
    // The approved amount of the approved claims: each claim's assessed total when it was
    // assessed, else its total this claim.
    money::Money approved;
    int count = 0;                // claims of any status
    money::Money retention_held;  // retention held by the approved claims
    int in_workflow = 0;          // submitted claims awaiting approval
    int overdue = 0;              // draft or submitted claims whose due date has passed
};

// The sums of each listed contract; a contract without claims has an entry of zeros.
std::map<std::string, ContractClaimSums> claim_sums(db::Connection& c, const std::vector<std::string>& contract_ids);

bool has_approved_claims(db::Connection& c, const std::string& contract_id);

// Deletes every claim of the contract with its lines, notes, justifications (and their files) and
// timeline. Meant to run inside the transaction that deletes the contract.
void delete_for_contract(Services& s, db::Connection& c, const std::string& contract_id);

}  // namespace brenso::claims
