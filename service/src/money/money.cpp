/*
 * Does exact arithmetic on amounts in whole cents and decimals in millionths, both held as 64-bit
 * integers, and turns them into text and back. Products and sums are formed in 128 bits, divided
 * with rounding where the scale has to shrink, and only then narrowed to 64 bits. Doubles enter
 * through their shortest text, so they follow the same parsing and rounding as typed figures.
 * Display formatting starts from the plain text of an amount and adds currency and grouping.
 */
#include "money/money.hpp"

#include "money/wide.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace brenso::money {

namespace {

constexpr std::int64_t pow10(int n) {
    std::int64_t r = 1;
    for (int i = 0; i < n; ++i) r *= 10;
    return r;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Parses decimal text into units of 10^-places, rounding the digits past `places` by the money
// rule. Returns nothing for text that is not a plain decimal number.
std::optional<std::int64_t> parse_scaled(std::string_view text, int places) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    // The sign is set aside and the digits are gathered as a magnitude, because rounding a half
    // depends on the sign.
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    // One side of the point may be missing, so ".5" and "5." are read, but a lone "." or sign is
    // not a number.
    if (whole.empty() && fraction.empty()) return std::nullopt;
    const auto digits = [](std::string_view s) {
        for (char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    // A second point ends up in the fraction and fails here, as do exponents and thousands
    // separators.
    if (!digits(whole) || !digits(fraction)) return std::nullopt;

    constexpr i128 limit = std::numeric_limits<std::int64_t>::max();
    i128 units = 0;
    for (char c : whole) {
        units = units * 10 + (c - '0');
        // Checking after each digit keeps the 128-bit number from overflowing, however long the
        // text is.
        if (units > limit) return std::nullopt;
    }
    // Missing decimals count as zeros: "1.5" with two places becomes 150.
    for (int i = 0; i < places; ++i) {
        const int d = i < static_cast<int>(fraction.size()) ? fraction[static_cast<std::size_t>(i)] - '0' : 0;
        units = units * 10 + d;
        if (units > limit) return std::nullopt;
    }
    // The digits beyond `places` decide the rounding: below, exactly at or above one half.
    int against_half = -1;
    if (static_cast<int>(fraction.size()) > places) {
        const std::string_view rest = fraction.substr(static_cast<std::size_t>(places));
        // Tells an exact half from one with something after it: "1.0050" is a half, "1.0051" lies
        // above.
        const bool tail_zero = rest.find_first_not_of('0', 1) == std::string_view::npos;
        if (rest[0] > '5' || (rest[0] == '5' && !tail_zero))
            against_half = 1;
        else if (rest[0] == '5')
            against_half = 0;
    }
    // Half toward positive infinity: a positive half goes up in magnitude, a negative half stays.
    if (against_half > 0 || (against_half == 0 && !negative)) ++units;
    // Checked again because rounding up can step past the limit.
    if (units > limit) return std::nullopt;
    return static_cast<std::int64_t>(negative ? -units : units);
}

std::string shortest_text(double value) {
    if (!std::isfinite(value)) throw Error("not a finite number");
    std::array<char, 400> buffer{};
    // Fixed notation, because parse_scaled reads no exponents. The shortest form of the largest or
    // smallest double takes well under 400 characters.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (result.ec != std::errc{}) throw Error("number out of range");
    return std::string(buffer.data(), result.ptr);
}

std::string scaled_text(std::int64_t units, int places, bool trim_zeros) {
    const bool negative = units < 0;
    // Through 128 bits so the smallest 64-bit value has a magnitude.
    i128 magnitude = units;
    if (negative) magnitude = -magnitude;
    const i128 s = pow10(places);
    std::string whole = wide_to_string(magnitude / s);
    std::string fraction = wide_to_string(magnitude % s);
    // Restores the zeros lost in the remainder: -5 cents give "0" and "5", which must read
    // "-0.05".
    fraction.insert(0, static_cast<std::size_t>(places) - fraction.size(), '0');
    if (trim_zeros) {
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    }
    std::string out = negative ? "-" : "";
    out += whole;
    // The point is left out when trimming removed every decimal, so 2000000 units read "2".
    if (!fraction.empty()) out += "." + fraction;
    return out;
}

}  // namespace

Decimal Decimal::from_int(std::int64_t whole) { return Decimal(narrow(static_cast<i128>(whole) * scale)); }

Decimal Decimal::parse(std::string_view text) {
    if (auto d = try_parse(text)) return *d;
    throw Error("not a decimal number");
}

std::optional<Decimal> Decimal::try_parse(std::string_view text) {
    if (auto units = parse_scaled(text, places)) return Decimal(*units);
    return std::nullopt;
}

Decimal Decimal::from_double(double value) { return parse(shortest_text(value)); }

Decimal Decimal::rounded(int digits) const {
    if (digits < 0 || digits > places) throw Error("unsupported number of places");
    // For two digits the step is 10^4 units: 1234567 becomes 123 steps, then 1230000, which is
    // 1.23.
    const std::int64_t step = pow10(places - digits);
    return Decimal(narrow(round_div(units_, step) * step));
}

std::string Decimal::to_string() const { return scaled_text(units_, places, true); }

Money Money::parse(std::string_view text) {
    if (auto m = try_parse(text)) return *m;
    throw Error("not an amount");
}

std::optional<Money> Money::try_parse(std::string_view text) {
    if (auto cents = parse_scaled(text, 2)) return Money(*cents);
    return std::nullopt;
}

Money Money::from_double(double value) { return parse(shortest_text(value)); }

// A cent is 10^4 units, so 1.239 (1239000 units) becomes 124 cents.
Money Money::from_decimal(Decimal value) { return Money(narrow(round_div(value.units(), Decimal::scale / 100))); }

// Exact, since every cent is a whole number of units; only the range can be a problem.
Decimal Money::to_decimal() const {
    return Decimal::from_units(narrow(static_cast<i128>(cents_) * (Decimal::scale / 100)));
}

std::string Money::to_string() const { return scaled_text(cents_, 2, false); }

// Widened first, because signed 64-bit overflow would be undefined before narrow could see it.
// Negation needs this too: the smallest 64-bit value has no positive counterpart.
Money Money::operator+(Money other) const { return Money(narrow(static_cast<i128>(cents_) + other.cents_)); }
Money Money::operator-(Money other) const { return Money(narrow(static_cast<i128>(cents_) - other.cents_)); }
Money Money::operator-() const { return Money(narrow(-static_cast<i128>(cents_))); }

// Rounds once, after multiplying: 3 x 1.333 is 3.999 and gives 4.00.
Money times(Decimal quantity, Decimal rate) {
    // units x units is at scale 10^12; cents are 10^-2.
    const i128 product = static_cast<i128>(quantity.units()) * rate.units();
    return Money::from_cents(narrow(round_div(product, static_cast<i128>(Decimal::scale) * Decimal::scale / 100)));
}

Money percent_of_amount(Money amount, Decimal percent) {
    // 12.5 percent of 1,000.00 is 100000 x 12500000, divided by 10^8, so 12500 cents.
    const i128 product = static_cast<i128>(amount.cents()) * percent.units();
    return Money::from_cents(narrow(round_div(product, static_cast<i128>(Decimal::scale) * 100)));
}

// 1.00 of 3.00 gives 3333 hundredths, so 33.33. The result can be negative or above 100; limits
// are up to the caller.
Decimal percentage(Money part, Money whole) {
    // A zero whole has no percentage; 0 is returned instead of dividing by zero.
    if (whole.is_zero()) return Decimal{};
    // part / whole x 100 in hundredths of a percent, then back to six places.
    const i128 hundredths = round_div(static_cast<i128>(part.cents()) * 10'000, whole.cents());
    return Decimal::from_units(narrow(hundredths * (Decimal::scale / 100)));
}

Decimal quotient(Money amount, Decimal rate, int digits) {
    // Keeps both powers of ten below from getting a negative exponent.
    if (digits < 0 || digits > Decimal::places) throw Error("unsupported number of places");
    if (rate.is_zero()) return Decimal{};
    // cents / rate units is 10^4 x the value; `digits` places need a further 10^digits.
    const i128 numerator = static_cast<i128>(amount.cents()) * 10'000 * pow10(digits);
    // 100.00 at a rate of 3 with two digits: 10^10 / 3000000 rounds to 3333, and multiplying by
    // 10^4 gives 33.33 in units.
    return Decimal::from_units(narrow(round_div(numerator, rate.units()) * pow10(Decimal::places - digits)));
}

const std::vector<Currency>& currencies() {
    // Built on the first call and kept until the program ends, so the pointers find_currency hands
    // out stay valid.
    static const std::vector<Currency> list = {
        {"AUD", "AUD - Australian Dollar", "$"},  {"USD", "USD - US Dollar", "$"},
        {"EUR", "EUR - Euro", "\u20ac"},          {"GBP", "GBP - British Pound", "\u00a3"},
        {"JPY", "JPY - Japanese Yen", "\u00a5"},  {"INR", "INR - Indian Rupee", "\u20b9"},
        {"KRW", "KRW - Korean Won", "\u20a9"},    {"RUB", "RUB - Russian Ruble", "\u20bd"},
        {"THB", "THB - Thai Baht", "\u0e3f"},     {"VND", "VND - Vietnamese Dong", "\u20ab"},
        {"TRY", "TRY - Turkish Lira", "\u20ba"},  {"CAD", "CAD - Canadian Dollar", "$"},
        {"NZD", "NZD - New Zealand Dollar", "$"}, {"SGD", "SGD - Singapore Dollar", "$"},
    };
    return list;
}

// The match is exact, including upper case; an unknown code gives a null pointer.
const Currency* find_currency(std::string_view code) {
    for (const auto& c : currencies())
        if (c.code == code) return &c;
    return nullptr;
}

std::string format(Money amount, std::string_view currency_code) {
    // The en-AU locale writes its own dollar as "$" and every other currency by its code followed
    // by a no-break space; zero-decimal currencies are still shown with two decimals.
    const Currency* currency = find_currency(currency_code);
    // An unknown currency code is shown with "$" as well.
    const std::string prefix =
        currency == nullptr || currency->code == "AUD" ? std::string("$") : std::string(currency->code) + "\u00a0";
    const std::string plain = amount.to_string();
    const bool negative = amount.is_negative();
    // The sign is taken off so that it can stand before the currency and does not disturb the
    // grouping.
    const std::string_view digits = std::string_view(plain).substr(negative ? 1 : 0);
    const auto point = digits.find('.');
    const std::string_view whole = digits.substr(0, point);
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A comma goes in wherever the digits left are a multiple of three: 1234567 gets one
        // before the 2 and one before the 5.
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
        grouped += whole[i];
    }
    // The point is always found, because Money::to_string keeps both decimals; without it substr
    // would throw.
    return (negative ? "-" : "") + prefix + grouped + std::string(digits.substr(point));
}

std::string format_text(std::string_view amount_text, std::string_view currency_code) {
    std::string cleaned;
    bool seen_number = false;
    for (char c : amount_text) {
        // Currency signs, commas and spaces fall away, so "$1,234.50" is read as 1234.50.
        if ((c >= '0' && c <= '9') || c == '.') {
            cleaned += c;
            seen_number = true;
        } else if (c == '-' && !seen_number && cleaned.empty()) {
            cleaned += c;
        }
    }
    const auto amount = Money::try_parse(cleaned);
    // Text without digits or with two points gives an empty result rather than a zero amount.
    if (!amount) return "";
    return format(*amount, currency_code);
}

}  // namespace brenso::money
