// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenso::host {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers; build metadata is dropped

    static std::optional<SemVer> parse(std::string_view text);
};

// Precedence: numbers first, then a release above any of its pre-releases, then the pre-release
// identifiers left to right (numeric ones numerically and below alphanumeric ones).
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace brenso::host
