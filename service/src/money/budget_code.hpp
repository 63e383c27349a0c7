// Budget codes: a cost code and a cost type, written "{costCode}-{costType}" ("01.01.01-LAB").
// Input may also join them with a full stop ("01.01.01.LAB"). Cost codes may themselves contain
// full stops and hyphens, so the text splits at its last "-" or "."; cost type codes contain
// neither.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenso::money {

struct BudgetCode {
    std::string cost_code;
    std::string cost_type;
    friend bool operator==(const BudgetCode&, const BudgetCode&) = default;
};

// The two parts, each trimmed and not empty; nothing for text that does not split so.
std::optional<BudgetCode> parse_budget_code(std::string_view text);
// The canonical text "{costCode}-{costType}".
std::string budget_code_text(const BudgetCode& code);

}  // namespace brenso::money
