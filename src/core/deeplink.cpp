#include "core/deeplink.hpp"

#include "core/config.hpp"

namespace brenso::host {

// The prefix alone is 9 bytes, so a match is always longer than 8.
bool is_deep_link(std::string_view argument) {
    static const std::string prefix = std::string(kDeepLinkScheme) + "://";
    return argument.starts_with(prefix);
}

std::vector<std::string> deep_links_in(const std::vector<std::string>& argv) {
    std::vector<std::string> links;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (is_deep_link(argv[i])) links.push_back(argv[i]);
    }
    return links;
}

}  // namespace brenso::host
