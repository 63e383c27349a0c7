/*
 * Brings a database's schema up to date from a list of numbered migrations and reports the version
 * it has reached. migrate() orders and checks the list before it opens a transaction, then
 * compares it with the rows of schema_migrations and runs what is missing, adding a row after each
 * script. schema_version() reads the same table, so it needs migrate() to have created it.
 */
#include "db/migrations.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>

namespace brenso::db {

namespace {

const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    " version INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " applied_at TEXT NOT NULL)";

std::string now_iso() {
    auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

int migrate(Database& db, const std::vector<Migration>& migrations) {
    std::vector<const Migration*> ordered;
    for (const auto& m : migrations) ordered.push_back(&m);
    std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->version < b->version; });
    // Once sorted, equal versions are neighbours, so comparing pairs is enough: 3, 1, 3 becomes 1,
    // 3, 3 and is refused before the database is touched.
    for (std::size_t i = 1; i < ordered.size(); ++i)
        if (ordered[i]->version == ordered[i - 1]->version)
            throw Error("two migrations share version " + std::to_string(ordered[i]->version));

    return db.transaction([&](Connection& c) {
        if (c.engine() == Engine::postgres) {
            // Two programs starting together must not both apply the same migrations.
            c.exec_script("SELECT pg_advisory_xact_lock(424242)");
        }
        c.exec_script(kCreateTable);
        std::set<int> applied;
        for (const auto& row : c.query("SELECT version FROM schema_migrations"))
            applied.insert(static_cast<int>(row.int64(0)));
        if (!applied.empty()) {
            // The check compares the highest versions: with 1 to 4 known, an applied 5 stops the
            // run.
            const int newest_known = ordered.empty() ? 0 : ordered.back()->version;
            if (*applied.rbegin() > newest_known)
                throw Error("the database has schema version " + std::to_string(*applied.rbegin()) +
                            ", newer than this program knows (" + std::to_string(newest_known) + ")");
        }
        int ran = 0;
        for (const auto* m : ordered) {
            // Gaps are filled too: with 1 and 3 applied and 1 to 3 known, 2 still runs.
            if (applied.count(m->version)) continue;
            const auto& sql = (c.engine() == Engine::postgres && !m->postgres_sql.empty()) ? m->postgres_sql : m->sql;
            try {
                c.exec_script(sql);
            } catch (const Error& e) {
                throw Error("migration " + std::to_string(m->version) + " (" + m->name + ") failed: " + e.what());
            }
            // Written in the same transaction as the script, so the record and the schema change
            // commit together.
            c.execute("INSERT INTO schema_migrations (version, name, applied_at) VALUES ($1, $2, $3)",
                      {m->version, m->name, now_iso()});
            ++ran;
        }
        return ran;
    });
}

int schema_version(Database& db) {
    auto lease = db.acquire();
    auto row = lease->query_one("SELECT MAX(version) AS v FROM schema_migrations");
    // MAX over an empty table gives one row holding NULL, which is read here as version 0.
    return row && !row->is_null(0) ? static_cast<int>(row->int64(0)) : 0;
}

}  // namespace brenso::db
