/*
 * Turns the verdict of check_name() into control flow: accepted text is returned, an error is
 * thrown as an ApiError.
 */
#include "http/name_fields.hpp"

#include "core/names.hpp"
#include "http/message.hpp"

namespace brenso::http {

std::string checked_name(std::string raw, std::string_view label) {
    auto n = check_name(raw, label);
    if (n.error) throw ApiError(400, *n.error);
    return std::move(n.text);
}

std::optional<std::string> checked_name(std::optional<std::string> raw, std::string_view label) {
    if (!raw) return raw;
    // The argument is now a plain string, so this calls the overload above.
    return checked_name(std::move(*raw), label);
}

}  // namespace brenso::http
