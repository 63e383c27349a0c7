// An independent check of sanitised rich text, for the sanitiser's tests and fuzz target: parses
// the text again and names the first thing in it that the rich-text allowlist does not permit.
#pragma once

#include <string>
#include <string_view>

namespace brenso::richtext {

// Empty when every element, attribute and address in `html` is allowed; otherwise a short
// description of the first offender ("element script", "attribute onclick on img", ...).
std::string audit(std::string_view html);

}  // namespace brenso::richtext
