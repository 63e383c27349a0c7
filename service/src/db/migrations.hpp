// Numbered schema migrations, embedded in the program and applied at start in one transaction.
#pragma once

#include "db/database.hpp"

#include <string>
#include <vector>

namespace brenso::db {

struct Migration {
    int version = 0;
    std::string name;
    std::string sql;           // portable SQL, used for both engines unless overridden below
    std::string postgres_sql;  // an override for PostgreSQL where the dialects must differ
};

// The migrations built into this program, in version order.
const std::vector<Migration>& builtin_migrations();

// Applies the migrations that the database lacks, all in one transaction. Returns how many ran.
// Throws Error when the database was migrated by a newer program (an unknown version is applied).
int migrate(Database& db, const std::vector<Migration>& migrations);

int schema_version(Database& db);

}  // namespace brenso::db
