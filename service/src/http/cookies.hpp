// Reading cookies from a request's Cookie header.
#pragma once

#include "http/message.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace brenso::http {

// The value of one cookie of the request, if sent: the first "name=value" pair of the Cookie
// header with that name, without surrounding spaces or one pair of double quotes.
std::optional<std::string> cookie_value(const Request& request, std::string_view name);

}  // namespace brenso::http
