// The search providers of the modules that exist today. Each module registers its own at
// start-up (search::register_provider in its register_routes); settings and tools pages are
// registered by the search module itself.
#pragma once

#include "search/registry.hpp"

namespace brenso::search {

// Directory: people of the project (inside one) or of the organisation, with the directory module.
std::vector<Result> people(db::Connection& c, const Context& ctx);
// Directory: organisations in the project, with the project's directory module.
std::vector<Result> organisations(db::Connection& c, const Context& ctx);
// Directory: the organisation's projects the caller is in (outside a project).
std::vector<Result> projects(db::Connection& c, const Context& ctx);
// Documents: registered revisions the caller may open (the documents module and the rule that a
// revision not yet issued in mail is seen only by the organisation that made it), in the project,
// or outside one in the organisation's projects the caller is in.
std::vector<Result> documents(db::Connection& c, const Context& ctx);
// Settings and administration pages the caller may open.
std::vector<Result> settings_pages(db::Connection& c, const Context& ctx);
// The tools pages (each tool's lists) the caller may open.
std::vector<Result> tool_pages(db::Connection& c, const Context& ctx);

}  // namespace brenso::search
