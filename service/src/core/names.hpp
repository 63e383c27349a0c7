// The one check for names people type: organisations, projects, offices, people and the like.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenso {

struct CheckedName {
    std::string text;                  // NFC, without invisible padding; empty when nothing is left
    std::optional<std::string> error;  // set when the name is refused
};

// Refuses text that is not UTF-8, control characters (line breaks, tabs and NUL included) and
// characters that change the direction of text; strips white space and invisible characters
// (zero-width spaces, fillers, soft hyphens) from both ends, and composes the rest to Unicode
// NFC. The error names the field by `label`, such as "Organisation name".
CheckedName check_name(std::string_view raw, std::string_view label);

}  // namespace brenso
