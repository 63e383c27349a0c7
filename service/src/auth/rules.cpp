/*
 * Checks and normalises text from the sign-in forms without touching the database or any other
 * state. The checks share small ASCII-only character tests, which do not depend on the locale and
 * treat the bytes of non-ASCII letters as neither letters nor digits.
 */
#include "auth/rules.hpp"

#include <algorithm>
#include <array>

namespace brenso::auth {

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_upper(c) || is_lower(c) || is_digit(c); }

char lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// prefix must already be lower case, since only text is folded.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != prefix[i]) return false;
    return true;
}

}  // namespace

std::vector<std::string> password_problems(std::string_view password, bool need_special) {
    std::vector<std::string> out;
    // Counted in characters, not bytes, like the form does.
    std::size_t chars = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "ä" is C3 A4 and counts
    // once.
    for (unsigned char c : password)
        if ((c & 0xC0) != 0x80) ++chars;
    if (chars < 8) out.emplace_back("Password must be at least 8 characters");
    if (std::none_of(password.begin(), password.end(), is_upper))
        out.emplace_back("Password must contain at least one uppercase letter");
    if (std::none_of(password.begin(), password.end(), is_lower))
        out.emplace_back("Password must contain at least one lowercase letter");
    if (std::none_of(password.begin(), password.end(), is_digit))
        out.emplace_back("Password must contain at least one number");
    // A space or a non-ASCII letter counts as special. An empty password also fails this rule,
    // because all_of is true for an empty range.
    if (need_special && std::all_of(password.begin(), password.end(), is_alnum))
        out.emplace_back("Password must contain at least one special character");
    if (password.size() > 1024) out.emplace_back("Password must not be longer than 1024 characters");
    return out;
}

std::string email_key(std::string_view email) {
    std::string out(email);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

std::string safe_return_to(std::string_view value) {
    if (value.empty() || value.front() != '/' || value.starts_with("//") || value.size() > 2048) return "/";
    // Browsers read a backslash as a slash, and drop tabs and line breaks, in a location.
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f || c == '\\') return "/";
    auto rest = value;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    static constexpr std::array<std::string_view, 3> schemes = {"javascript:", "data:", "vbscript:"};
    // "/JavaScript:x" gives "/", while "/data" without the colon is kept.
    for (auto scheme : schemes)
        if (starts_with_nocase(rest, scheme)) return "/";
    return std::string(value);
}

// Checks the form only, not whether the zone exists. "Etc/GMT+5" passes with two parts; "Europe/"
// fails on its empty last part, and "GMT" fails with one part. "UTC" needs its own test for that
// reason.
bool valid_time_zone(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    if (name == "UTC") return true;
    std::size_t parts = 0, start = 0;
    while (true) {
        auto slash = name.find('/', start);
        auto part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || !is_upper(part.front())) return false;
        for (char c : part)
            if (!is_alnum(c) && c != '_' && c != '-' && c != '+') return false;
        ++parts;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts >= 2 && parts <= 3;
}

// The code is kept as text, so leading zeros count: "012345" is valid and "12345" is not.
bool valid_code_format(std::string_view code) {
    return code.size() == 6 && std::all_of(code.begin(), code.end(), is_digit);
}

}  // namespace brenso::auth
