// 128-bit intermediates of the money arithmetic: products of two 64-bit figures, one rounding
// division, and the checked way back to 64 bits.
#pragma once

#include "money/money.hpp"

#include <cstdint>
#include <limits>
#include <string>

namespace brenso::money {

__extension__ typedef __int128 i128;

// Back to 64 bits; a figure that does not fit throws Error.
inline std::int64_t narrow(i128 value) {
    if (value > std::numeric_limits<std::int64_t>::max() || value < std::numeric_limits<std::int64_t>::min())
        throw Error("amount out of range");
    return static_cast<std::int64_t>(value);
}

// n / d rounded to a whole number, halves toward positive infinity (the money rule).
inline i128 round_div(i128 n, i128 d) {
    if (d < 0) {
        n = -n;
        d = -d;
    }
    i128 q = n / d;
    i128 r = n % d;
    if (r < 0) {  // C++ truncates toward zero: step down to the floor
        --q;
        r += d;
    }
    if (r >= d - r) ++q;
    return q;
}

inline std::string wide_to_string(i128 value) {
    if (value == 0) return "0";
    const bool negative = value < 0;
    std::string digits;
    while (value != 0) {
        const int d = static_cast<int>(value % 10);
        digits.insert(digits.begin(), static_cast<char>('0' + (d < 0 ? -d : d)));
        value /= 10;
    }
    return negative ? "-" + digits : digits;
}

}  // namespace brenso::money
