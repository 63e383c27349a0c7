// Default sets: each module registers what "Create with Defaults" makes in a new organisation
// (mail types, document statuses, ...) and what "activate templates" copies into a project.
#pragma once

#include "db/database.hpp"

#include <functional>
#include <string>
#include <vector>

namespace brenso {

struct DefaultSet {
    std::string name;  // shown in answers, e.g. "Mail types"
    // Creates the organisation's defaults; must do nothing when they already exist.
    std::function<void(db::Connection&, const std::string& organisation_id)> create_for_organisation;
    // Makes the organisation's templates active in the project; must be repeatable.
    std::function<void(db::Connection&, const std::string& organisation_id, const std::string& project_id)>
        activate_in_project;
};

// Registered at start-up, before the service listens.
void register_default_set(DefaultSet set);
const std::vector<DefaultSet>& default_sets();

}  // namespace brenso
