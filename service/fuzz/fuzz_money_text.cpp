// Amounts, decimals and budget codes from text: whatever is typed, reading never fails other than
// by refusing, what is read writes back to text that reads the same, and formatting either shows
// the amount or nothing.
#include "money/budget_code.hpp"
#include "money/money.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace brenso::money;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto amount = Money::try_parse(input)) {
        if (Money::parse(amount->to_string()) != *amount) std::abort();
        if (format(*amount, "AUD").empty()) std::abort();
        if (format_text(input, "USD") != format(*amount, "USD")) std::abort();
    }
    if (const auto value = Decimal::try_parse(input)) {
        if (Decimal::parse(value->to_string()) != *value) std::abort();
        try {
            // Two places are at most half a cent (5,000 units) away.
            const auto diff = value->rounded(2).units() - value->units();
            if (diff > 5000 || diff < -5000) std::abort();
        } catch (const Error&) {
            // Rounding up past the largest decimal is refused.
        }
    }
    (void)format_text(input, input);
    if (const auto code = parse_budget_code(input)) {
        if (code->cost_code.empty() || code->cost_type.empty()) std::abort();
        if (code->cost_type.find_first_of("-.") != std::string::npos) std::abort();
        if (parse_budget_code(budget_code_text(*code)) != code) std::abort();
    }
    return 0;
}
