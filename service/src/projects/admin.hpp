// Administrator commands run from the command line against the service's database.
#pragma once

#include "db/database.hpp"

#include <string>
#include <vector>

namespace brenso::projects {

struct AdminResult {
    int status = 0;       // process exit status
    std::string message;  // one line for the administrator
};

// `add-project-member --email ADDRESS --project ID --organisation ID [--template NAME|ID]`:
// puts an existing account into a project, representing an organisation it belongs to (the
// membership is created when missing), with a project template.
AdminResult run_admin(db::Database& db, const std::vector<std::string>& args);

std::string admin_help();

}  // namespace brenso::projects
