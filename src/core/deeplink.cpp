#include "core/deeplink.hpp"

namespace brenso::host {

bool is_deep_link(std::string_view argument) { return argument.size() > 8 && argument.starts_with("brenso://"); }

std::vector<std::string> deep_links_in(const std::vector<std::string>& argv) {
    std::vector<std::string> links;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (is_deep_link(argv[i])) links.push_back(argv[i]);
    }
    return links;
}

}  // namespace brenso::host
