// Text helpers shared by every module: trimming, ASCII case, lengths as people count them, and
// the one e-mail address check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brenso {

// Without surrounding spaces, tabs and line breaks.
std::string trim(std::string_view text);
// ASCII letters lower-cased or upper-cased; other bytes unchanged.
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Length in characters (UTF-8 code points), for the length limits users see.
std::size_t char_length(std::string_view s);
// The first `count` characters (code points) of UTF-8 text; never splits a character.
std::string first_chars(std::string_view s, std::size_t count);

// A plain address: local part, "@", a domain of dotted labels with a top-level name. ASCII only.
bool valid_email(std::string_view email);

}  // namespace brenso
