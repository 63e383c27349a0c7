/*
 * Turns version text into three numbers and a list of pre-release identifiers, and orders two such
 * values. Parsing peels the text from the right, first the build part, then the pre-release, so
 * that only the dotted numbers remain for the fixed loop. Comparing relies on what parsing has
 * enforced, above all that numeric identifiers carry no leading zeros.
 */
#include "core/semver.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace brenso::host {
namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::optional<std::uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // A value too large for 64 bits is reported through ec and refused instead of being wrapped.
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return n;
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    // The build part goes first because it may hold dashes itself: in "1.0.0+a-b" the search for
    // '-' would otherwise find a pre-release. It is checked for form and then dropped.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        std::size_t start = 0;
        while (true) {
            auto dot = build.find('.', start);
            if (!identifier_chars(build.substr(start, dot == std::string_view::npos ? build.npos : dot - start)))
                return std::nullopt;
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        text = text.substr(0, plus);
    }
    std::string_view pre;
    // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-a-b" has the
    // single identifier "a-b".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        if (pre.empty()) return std::nullopt;
    }
    SemVer v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        auto piece = i < 2 ? text.substr(0, dot) : text;
        if (i < 2 && dot == std::string_view::npos) return std::nullopt;
        auto n = number(piece);
        if (!n) return std::nullopt;
        *parts[i] = *n;
        if (i < 2) text = text.substr(dot + 1);
    }
    std::size_t start = 0;
    while (!pre.empty()) {
        auto dot = pre.find('.', start);
        auto id = pre.substr(start, dot == std::string_view::npos ? pre.npos : dot - start);
        // Also catches empty identifiers: "rc..1" and "rc." both produce an empty piece here.
        if (!identifier_chars(id)) return std::nullopt;
        if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
        v.prerelease.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above its pre-releases.
    if (a.prerelease.empty() && b.prerelease.empty()) return std::strong_ordering::equal;
    if (a.prerelease.empty()) return std::strong_ordering::greater;
    if (b.prerelease.empty()) return std::strong_ordering::less;
    auto n = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto& x = a.prerelease[i];
        const auto& y = b.prerelease[i];
        bool xn = all_digits(x);
        bool yn = all_digits(y);
        if (xn && yn) {
            // Without leading zeros the longer number is the larger one, so "9" ranks below "10"
            // by length, and equal lengths compare correctly as text. Identifiers of any length
            // work this way, with no conversion that could overflow.
            if (x.size() != y.size()) return x.size() <=> y.size();
            if (auto c = x <=> y; c != 0) return c;
        } else if (xn != yn) {
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    // All shared identifiers are equal, so the longer list ranks higher: "1.0.0-alpha" is below
    // "1.0.0-alpha.1".
    return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace brenso::host
