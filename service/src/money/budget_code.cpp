/*
 * Splits a budget code into cost code and cost type and joins them again, always with a hyphen.
 */
#include "money/budget_code.hpp"

namespace brenso::money {

namespace {

std::string trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

std::optional<BudgetCode> parse_budget_code(std::string_view text) {
    const std::string trimmed = trim(text);
    // "01.01.01.LAB" splits at its third full stop into "01.01.01" and "LAB".
    const auto split = trimmed.find_last_of("-.");
    if (split == std::string::npos) return std::nullopt;
    // Each part is trimmed again, so "01.01 - LAB" also works.
    BudgetCode code{trim(std::string_view(trimmed).substr(0, split)),
                    trim(std::string_view(trimmed).substr(split + 1))};
    // Refuses "-LAB" and "01-".
    if (code.cost_code.empty() || code.cost_type.empty()) return std::nullopt;
    return code;
}

std::string budget_code_text(const BudgetCode& code) { return code.cost_code + "-" + code.cost_type; }

}  // namespace brenso::money
