/*
 * Trims, re-cases, measures and validates text with plain byte tests that ignore the locale. The
 * functions keep no state. The length functions recognise UTF-8 characters by skipping
 * continuation bytes, while valid_email() splits an address and hands each domain part to
 * valid_label().
 */
#include "core/text.hpp"

#include <algorithm>

namespace brenso {

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_upper(c) || is_lower(c) || is_digit(c); }

bool valid_label(std::string_view label) {
    // The empty test comes first because front() and back() need at least one character.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(), [](char c) { return is_alnum(c) || c == '-'; });
}

}  // namespace

std::string trim(std::string_view text) {
    auto b = text.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    auto e = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(b, e - b + 1));
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& ch : out)
        if (is_upper(ch)) ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& ch : out)
        if (is_lower(ch)) ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

std::size_t char_length(std::string_view s) {
    // Continuation bytes look like 10xxxxxx, so counting the others counts characters: the pair C3
    // A9 adds one.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

std::string first_chars(std::string_view s, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // inside a character
        // Stops at the start of the character after the wanted ones. For "aéb" and a count of 2,
        // characters start at 0, 1 and 3, so the cut falls at 3.
        if (seen++ == count) return std::string(s.substr(0, i));
    }
    return std::string(s);
}

bool valid_email(std::string_view email) {
    if (email.size() > 254) return false;
    auto at = email.find('@');
    // Rules out an empty local part, so front() and back() below have a character to read.
    if (at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos) return false;
    auto local = email.substr(0, at);
    auto domain = email.substr(at + 1);
    if (local.size() > 64 || local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos)
        return false;
    static constexpr std::string_view local_extra = "!#$%&'*+/=?^_`{|}~.-";
    for (char c : local)
        if (!is_alnum(c) && local_extra.find(c) == std::string_view::npos) return false;
    if (domain.find('.') == std::string_view::npos) return false;
    std::size_t start = 0;
    std::string_view last;
    // Uses <= so that a trailing dot yields one more, empty label, which is refused: for "a.com."
    // start ends up equal to the size, 6.
    while (start <= domain.size()) {
        auto dot = domain.find('.', start);
        auto label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!valid_label(label)) return false;
        last = label;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Asking for letters in the last label refuses numeric addresses such as 10.0.0.1.
    return last.size() >= 2 && std::all_of(last.begin(), last.end(), [](char c) { return is_upper(c) || is_lower(c); });
}

}  // namespace brenso
