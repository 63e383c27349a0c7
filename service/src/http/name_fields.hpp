// Name-like fields read through the one name check (core/names): a refused name ends the request
// with a 400 whose text says why.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenso::http {

std::string checked_name(std::string raw, std::string_view label);
// Nothing stays nothing.
std::optional<std::string> checked_name(std::optional<std::string> raw, std::string_view label);

}  // namespace brenso::http
