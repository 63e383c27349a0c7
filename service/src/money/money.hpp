// Exact money and fixed-point decimals. Amounts are whole minor units (cents) in 64 bits;
// quantities, rates and percentages are decimals with six places, also in 64 bits. Products and
// quotients are taken in 128 bits and rounded once, so no binary floating point is involved in
// any figure. docs/money.md describes the representation and the rounding rule.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brenso::money {

// Text that is not a decimal number, or a figure outside the 64-bit range.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A decimal with `places` (6) fixed places: 1.5 is held as 1500000 units.
class Decimal {
public:
    static constexpr int places = 6;
    static constexpr std::int64_t scale = 1'000'000;

    constexpr Decimal() = default;
    static constexpr Decimal from_units(std::int64_t units) { return Decimal(units); }
    static Decimal from_int(std::int64_t whole);
    // Decimal text ("-12.5", ".25", "3."), surrounding white space ignored; digits past the sixth
    // place are rounded by the money rule (half toward positive infinity). No exponents, no
    // grouping. Throws Error.
    static Decimal parse(std::string_view text);
    static std::optional<Decimal> try_parse(std::string_view text);
    // A number received as a double (JSON): its shortest round-trip text, parsed as above, so
    // 1.005 is the decimal 1.005 and not the binary value just below it.
    static Decimal from_double(double value);

    constexpr std::int64_t units() const { return units_; }
    constexpr bool is_zero() const { return units_ == 0; }
    constexpr bool is_negative() const { return units_ < 0; }
    // Rounded to `digits` places (0 to 6) by the money rule.
    Decimal rounded(int digits) const;
    // Plain text without exponent or trailing zeros: "100", "33.34", "-0.5".
    std::string to_string() const;

    friend constexpr auto operator<=>(Decimal, Decimal) = default;

private:
    constexpr explicit Decimal(std::int64_t units) : units_(units) {}
    std::int64_t units_ = 0;
};

// An amount of money in whole cents.
class Money {
public:
    constexpr Money() = default;
    static constexpr Money from_cents(std::int64_t cents) { return Money(cents); }
    // Decimal text as Decimal::parse reads it, rounded to cents by the money rule:
    // 1.005 -> 1.01, -1.005 -> -1.00, -1.0051 -> -1.01. Throws Error.
    static Money parse(std::string_view text);
    static std::optional<Money> try_parse(std::string_view text);
    static Money from_double(double value);
    // A decimal rounded to cents by the money rule.
    static Money from_decimal(Decimal value);

    constexpr std::int64_t cents() const { return cents_; }
    constexpr bool is_zero() const { return cents_ == 0; }
    constexpr bool is_negative() const { return cents_ < 0; }
    constexpr bool is_positive() const { return cents_ > 0; }
    Decimal to_decimal() const;
    // Plain text with exactly two decimals and no grouping: "-1234.50".
    std::string to_string() const;

    // Checked: a result outside 64 bits throws Error.
    Money operator+(Money other) const;
    Money operator-(Money other) const;
    Money operator-() const;
    Money& operator+=(Money other) { return *this = *this + other; }
    Money& operator-=(Money other) { return *this = *this - other; }

    friend constexpr auto operator<=>(Money, Money) = default;

private:
    constexpr explicit Money(std::int64_t cents) : cents_(cents) {}
    std::int64_t cents_ = 0;
};

// quantity x rate, rounded to cents.
Money times(Decimal quantity, Decimal rate);
// amount x percent / 100, rounded to cents.
Money percent_of_amount(Money amount, Decimal percent);
// part / whole x 100 rounded to two places; 0 when whole is 0.
Decimal percentage(Money part, Money whole);
// amount / rate rounded to `digits` places (0 to 6); 0 when the rate is 0.
Decimal quotient(Money amount, Decimal rate, int digits = Decimal::places);

// The contract currencies in the order they are offered.
struct Currency {
    std::string_view code;
    std::string_view label;   // "AUD - Australian Dollar"
    std::string_view symbol;  // the short symbol used where the full format is not available
};
const std::vector<Currency>& currencies();
// The listed currency with this code, else null.
const Currency* find_currency(std::string_view code);

// The contract money format: en-AU currency style with exactly two decimals in `currency_code`
// ("$1,234.50" for AUD, "USD 1,234.50" with a no-break space for the others, a leading "-" for
// negative amounts). A code outside the list is formatted as AUD.
std::string format(Money amount, std::string_view currency_code);
// The same for an amount given as text: only digits, the decimal point and a minus sign ahead of
// the first digit are kept ("$1,234.5" -> "$1,234.50"); more than two decimals round by the money
// rule. Empty or unparsable text gives "".
std::string format_text(std::string_view amount_text, std::string_view currency_code);

}  // namespace brenso::money
