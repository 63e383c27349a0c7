/*
 * Text, JSON field and answer helpers for the routes; the text functions work byte by byte, and
 * field passes its value through trim.
 */
#include "org/common.hpp"

#include <algorithm>
#include <cctype>

namespace brenso::org {

std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters: a negative char passed to tolower is undefined behaviour.
    for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

std::size_t char_length(std::string_view s) {
    // UTF-8 continuation bytes (10xxxxxx) are skipped, so "é", bytes C3 A9, counts as 1.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

std::optional<std::string> field(const http::Request& r, const char* name) {
    if (!r.json.is_object()) return std::nullopt;
    const auto* v = r.json.as_object().if_contains(name);
    if (!v || !v->is_string()) return std::nullopt;
    return trim(std::string_view(v->as_string()));
}

// Tests for emptiness only; blanks must already be trimmed, as field does.
std::optional<std::string> non_empty(std::optional<std::string> v) {
    if (!v || v->empty()) return std::nullopt;
    return v;
}

std::string normalise_business_number(std::string_view s) {
    std::string out;
    // "12-34 ab" becomes "1234AB".
    for (char ch : s)
        if (ch != ' ' && ch != '-' && ch != '.' && ch != '\t')
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

boost::json::object success(boost::json::object fields) {
    boost::json::object o{{"success", true}};
    // A given field named "success" would replace the true set above.
    for (auto& [k, v] : fields) o[k] = std::move(v);
    return o;
}

}  // namespace brenso::org
