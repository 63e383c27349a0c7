// Input rules of the sign-in forms, the same the client checks, with the same messages.
#pragma once

#include "core/text.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace brenso::auth {

using brenso::trim;
using brenso::valid_email;

// Messages for each broken password rule, in the order the rules are checked. The special
// character rule applies at sign-up; a reset needs only the first four.
std::vector<std::string> password_problems(std::string_view password, bool need_special);

// The key addresses are compared by: ASCII letters lower-cased.
std::string email_key(std::string_view email);

// A return path is kept when it starts with one "/", not "//", and does not start, after any
// leading slashes and in any letter case, with a script-capable scheme. Anything else gives "/".
std::string safe_return_to(std::string_view value);

// An IANA zone name such as "Europe/Paris", "America/Argentina/Buenos_Aires" or "UTC".
bool valid_time_zone(std::string_view name);

// Six characters, each a digit.
bool valid_code_format(std::string_view code);

}  // namespace brenso::auth
