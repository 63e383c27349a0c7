// Money and decimals in JSON bodies. Figures arrive as numbers or as text; numbers are read
// through their shortest text (money::Money::from_double), text exactly. Amounts are written as
// numbers whose shortest text is the exact amount ("1234.5" for 1234.50), which holds for every
// amount below 2^53 cents.
#pragma once

#include "money/money.hpp"

#include <boost/json/value.hpp>

#include <optional>

namespace brenso::money {

// Nothing for null, a missing value, booleans, objects, arrays and unreadable text.
std::optional<Money> money_from_json(const boost::json::value& v);
std::optional<Decimal> decimal_from_json(const boost::json::value& v);

boost::json::value to_json(Money amount);
boost::json::value to_json(Decimal value);

}  // namespace brenso::money
