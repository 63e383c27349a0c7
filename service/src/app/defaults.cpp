/*
 * Keeps the default sets in a function-local static, built on first use, and returns them in
 * registration order.
 */
#include "app/defaults.hpp"

namespace brenso {

namespace {
std::vector<DefaultSet>& registry() {
    static std::vector<DefaultSet> sets;
    return sets;
}
}  // namespace

void register_default_set(DefaultSet set) { registry().push_back(std::move(set)); }
const std::vector<DefaultSet>& default_sets() { return registry(); }

}  // namespace brenso
