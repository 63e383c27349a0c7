// The default permission templates "Create with Defaults" gives a new organisation: organisation
// templates for everyone, and for a host the project templates every project can use.
#pragma once

#include "db/database.hpp"

#include <string>

namespace brenso::access {

// Creates the default templates the organisation lacks (matched by name within their kind), so a
// second run changes nothing.
void create_default_templates(db::Connection& c, const std::string& organisation_id);

// Adds the set to the defaults registry once, however often the routes are registered.
void register_template_defaults();

}  // namespace brenso::access
