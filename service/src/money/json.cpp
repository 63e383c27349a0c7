/*
 * Reads amounts and decimals from JSON numbers or text and writes them back as numbers, with one
 * template serving both types.
 */
#include "money/json.hpp"

namespace brenso::money {

namespace {

template <typename T>
std::optional<T> from_json(const boost::json::value& v) {
    // parse and from_double throw for figures they cannot hold, while try_parse returns nothing;
    // the catch makes both look the same to callers.
    try {
        switch (v.kind()) {
            case boost::json::kind::int64:
                return T::parse(std::to_string(v.get_int64()));
            case boost::json::kind::uint64:
                return T::parse(std::to_string(v.get_uint64()));
            case boost::json::kind::double_:
                // A double sent as 1.005 lies just below that, yet is read as "1.005" and becomes
                // 1.01.
                return T::from_double(v.get_double());
            case boost::json::kind::string:
                return T::try_parse(v.get_string());
            default:
                return std::nullopt;
        }
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<Money> money_from_json(const boost::json::value& v) { return from_json<Money>(v); }
std::optional<Decimal> decimal_from_json(const boost::json::value& v) { return from_json<Decimal>(v); }

// The nearest double to a decimal of at most 15 significant digits prints back as that decimal.
boost::json::value to_json(Money amount) { return static_cast<double>(amount.cents()) / 100.0; }
// 2500000 units are written as 2.5.
boost::json::value to_json(Decimal value) {
    return static_cast<double>(value.units()) / static_cast<double>(Decimal::scale);
}

}  // namespace brenso::money
