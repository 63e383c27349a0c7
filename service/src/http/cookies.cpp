/*
 * Finds one cookie by walking the Cookie header pair by pair, cutting at each semicolon and
 * stopping at the first match.
 */
#include "http/cookies.hpp"

namespace brenso::http {

std::optional<std::string> cookie_value(const Request& request, std::string_view name) {
    auto header = request.headers.get("Cookie");
    if (!header) return std::nullopt;
    std::string_view rest = *header;
    while (!rest.empty()) {
        auto semi = rest.find(';');
        auto pair = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        // Only the first equals sign splits the pair, so token=ab== has the value ab==.
        auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        auto key = pair.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        if (key != name) continue;
        auto value = pair.substr(eq + 1);
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        // The size test keeps a lone quote, which is both first and last character, from counting
        // as a pair.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace brenso::http
