// Arguments that carry a brenso:// link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brenso::host {

// Longer than 8 bytes and beginning with "brenso://", compared byte for byte.
bool is_deep_link(std::string_view argument);

// The deep links among a launch's arguments, in order.
std::vector<std::string> deep_links_in(const std::vector<std::string>& argv);

}  // namespace brenso::host
