/*
 * Keeps one process-wide list of search providers behind a mutex, and tests query words against a
 * text. Registration checks the group first, then replaces or appends under the lock. Readers get
 * a copy of the list, so the providers themselves run without the lock held.
 */
#include "search/registry.hpp"

#include "search/index.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace brenso::search {

namespace {

std::mutex registry_mutex;

std::vector<Registered>& registry() {
    static std::vector<Registered> list;
    return list;
}

}  // namespace

void register_provider(std::string_view group, std::string_view name, Provider provider) {
    if (std::find(kGroups.begin(), kGroups.end(), group) == kGroups.end())
        throw std::invalid_argument("unknown search group: " + std::string(group));
    std::lock_guard lock(registry_mutex);
    auto& list = registry();
    // The name alone is the key, whatever the group: a second registration takes the first one's
    // slot and can move it to another group.
    auto it = std::find_if(list.begin(), list.end(), [&](const Registered& r) { return r.name == name; });
    if (it != list.end())
        *it = {std::string(group), std::string(name), provider};
    else
        list.push_back({std::string(group), std::string(name), provider});
}

std::vector<Registered> providers() {
    std::lock_guard lock(registry_mutex);
    return registry();
}

bool words_match(std::string_view text, const std::vector<std::string>& terms) {
    // all_of is true for an empty list, so without this line a query with no words would match
    // every text.
    if (terms.empty()) return false;
    const auto words = text_words(text);
    return std::all_of(terms.begin(), terms.end(), [&](const std::string& term) {
        return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return w.starts_with(term); });
    });
}

}  // namespace brenso::search
