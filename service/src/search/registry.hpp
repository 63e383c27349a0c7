// Global search is open to every module: each registers providers for its result group, and a
// search asks every provider of every group. A provider gets the caller's place (organisation,
// project, permission maps, already checked) and the query, and answers only what the caller may
// open. Groups without a provider answer an empty list.
#pragma once

#include "access/membership.hpp"
#include "db/database.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenso::search {

// The result groups, in display order.
inline constexpr std::array<std::string_view, 8> kGroups = {"directory",   "mail",     "documents", "contracts",
                                                            "procurement", "settings", "tools",     "admin"};

struct Result {
    std::string title;
    std::string subtitle;
    std::string url;  // relative to the current project inside one, else to the current organisation
};

struct Context {
    std::string user_id;
    std::string organisation_id;  // empty outside an organisation
    std::string project_id;       // empty outside a project
    // The caller's map as an active member of the organisation; absent for people who only
    // represent it in projects.
    std::optional<access::PermissionMap> organisation_permissions;
    // Inside a project: the caller's place there and its map.
    std::optional<access::ProjectAccess> project;
    access::PermissionMap project_permissions;
    bool host_organisation = false;     // the organisation hosts the project, or outside one is a host account
    bool primary_organisation = false;  // the organisation is the caller's own
    std::vector<std::string> terms;     // the query's words (see index.hpp)
    std::string match;                  // the engine's match expression of the words
    db::Engine engine = db::Engine::sqlite;
    std::size_t limit = 8;  // at most this many results per provider
};

using Provider = std::vector<Result> (*)(db::Connection&, const Context&);

// Adds a provider to a group; registering the same name again replaces it. Throws
// std::invalid_argument for an unknown group.
void register_provider(std::string_view group, std::string_view name, Provider provider);

struct Registered {
    std::string group;
    std::string name;
    Provider provider;
};
// The providers in registration order.
std::vector<Registered> providers();

// True when every word of the query starts a word of `text` (ASCII letters compared without case).
bool words_match(std::string_view text, const std::vector<std::string>& terms);

}  // namespace brenso::search
