/*
 * Implements the Connection interface on SQLite and adds each_row(), which hands rows out without
 * copying their cells. Both run() and each_row() take a statement from the cache kept by SQL text,
 * bind its parameters, step it to the end and reset it for the next use, also when something
 * throws. Scripts and the opening of a write transaction go through sqlite3_exec instead. A read
 * transaction has its own flag, reading_, beside the in_transaction_ flag that begin() sets.
 * Failures while stepping pass through fail(), which tells constraint violations from other
 * errors.
 */
#include "db/database.hpp"
#include "db/row_stream.hpp"

#include <sqlite3.h>

#include <cstdio>

namespace brenso::db {

namespace {

class SqliteConnection final : public Connection {
public:
    explicit SqliteConnection(const std::filesystem::path& file) {
        // NOMUTEX turns off SQLite's own locking on the connection, so two threads must not use
        // one object at the same time.
        int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) {
            // A failed open usually still yields a handle, which holds the message and has to be
            // closed. The message is copied first, because closing frees it.
            std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw Error("cannot open SQLite database " + file.string() + ": " + msg);
        }
        // fail() needs the extended codes to tell a unique violation from a foreign key one; the
        // plain code is the same for both.
        sqlite3_extended_result_codes(db_, 1);
        // Waits up to ten seconds for another connection's lock before a statement fails as busy.
        sqlite3_busy_timeout(db_, 10'000);
        // A 16 MiB page cache per connection (SQLite's default is 2 MiB): long lists such as the
        // document register then read their pages from memory instead of the file.
        exec_script(
            "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-16384;");
    }

    ~SqliteConnection() override {
        // Statements are finalized before the close, because sqlite3_close refuses to close a
        // connection that still has some.
        for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }

    Engine engine() const override { return Engine::sqlite; }

    std::vector<Row> query(std::string_view sql, const Params& params) override {
        std::vector<Row> rows;
        run(sql, params, &rows);
        return rows;
    }

    std::int64_t execute(std::string_view sql, const Params& params) override {
        run(sql, params, nullptr);
        // SQLite keeps this count from the last INSERT, UPDATE or DELETE on the connection, so it
        // has a meaning only after one of these.
        return sqlite3_changes64(db_);
    }

    void exec_script(std::string_view sql) override {
        std::string s(sql);
        char* err = nullptr;
        if (sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            // The message is allocated by SQLite, so it is copied and then freed before the throw.
            std::string msg = err ? err : "unknown error";
            sqlite3_free(err);
            throw Error("SQLite: " + msg);
        }
    }

    void begin() override {
        // Take the write lock up front: a read that later upgrades can deadlock with another writer.
        run_plain("BEGIN IMMEDIATE");
        in_transaction_ = true;
    }

    void begin_read() override {
        // Does nothing inside a write transaction or an earlier read, since SQLite does not nest
        // BEGIN. Because reading_ then stays as it was, end_read() will not commit a transaction
        // that begin() opened.
        if (in_transaction_ || reading_) return;
        // A plain BEGIN takes no lock yet; the first read fixes the snapshot that later reads see
        // until end_read().
        execute("BEGIN", {});
        reading_ = true;
    }

    void end_read() override {
        if (!reading_) return;
        reading_ = false;
        execute("COMMIT", {});
    }

    // Autocommit is off while a transaction is open, so a connection left inside one is reported
    // as unhealthy.
    bool healthy() override { return db_ != nullptr && sqlite3_get_autocommit(db_); }

    // The rows of a query handed out in place (see row_stream.hpp).
    void each_row(std::string_view sql, const Params& params, const EachRow& each) {
        // The statement is shared through the cache, so the callback must not run the same SQL
        // text on this connection while the rows are being read.
        sqlite3_stmt* stmt = prepare(sql);
        // Declared before bind() so that a failed bind, a failed step or a throwing callback also
        // leaves the cached statement ready for reuse.
        struct Reset {
            sqlite3_stmt* s;
            ~Reset() {
                sqlite3_reset(s);
                sqlite3_clear_bindings(s);
            }
        } reset{stmt};
        bind(stmt, params);
        CellRow row;
        for (;;) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) fail(rc);
            const int n = sqlite3_column_count(stmt);
            // Refills the same row object for each result row and starts every cell as NULL. The
            // views point into SQLite's memory and end with the next step or the reset.
            row.cells_.assign(static_cast<std::size_t>(n), std::nullopt);
            for (int c = 0; c < n; ++c) {
                if (sqlite3_column_type(stmt, c) == SQLITE_NULL) continue;
                // The text first, then its length: reading the text may convert the cell.
                auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                row.cells_[static_cast<std::size_t>(c)] =
                    std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
            }
            each(row);
        }
    }

protected:
    void run_plain(std::string_view sql) override { exec_script(sql); }

private:
    sqlite3_stmt* prepare(std::string_view sql) {
        std::string key(sql);
        auto it = cache_.find(key);
        if (it != cache_.end()) return it->second;
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        // PERSISTENT tells SQLite that the statement will be kept for a long time, as it is in the
        // cache.
        if (sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                               &tail) != SQLITE_OK)
            throw Error(std::string("SQLite: ") + sqlite3_errmsg(db_));
        // SQLite compiles the first statement and points tail at the rest. "SELECT 1;" followed by
        // a newline passes, while "SELECT 1; SELECT 2" is refused instead of silently losing its
        // second half.
        if (tail && std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos) {
            sqlite3_finalize(stmt);
            throw Error("SQLite: one statement per call");
        }
        cache_.emplace(std::move(key), stmt);
        return stmt;
    }

    void bind(sqlite3_stmt* stmt, const Params& params) {
        const int count = sqlite3_bind_parameter_count(stmt);
        int bound = 0;
        for (std::size_t i = 0; i < params.size(); ++i) {
            char name[24];
            std::snprintf(name, sizeof name, "$%zu", i + 1);
            // SQLite treats $1 as a name and numbers names by first appearance, so the index has
            // to be looked up. In "b = $2 AND a = $1", the first value, $1, has index 2.
            int idx = sqlite3_bind_parameter_index(stmt, name);
            if (idx == 0) throw Error(std::string("SQLite: the statement has no parameter ") + name);
            ++bound;
            int rc = std::visit(
                [&](const auto& v) -> int {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::nullptr_t>)
                        return sqlite3_bind_null(stmt, idx);
                    else if constexpr (std::is_same_v<T, std::int64_t>)
                        return sqlite3_bind_int64(stmt, idx, v);
                    else if constexpr (std::is_same_v<T, double>)
                        return sqlite3_bind_double(stmt, idx, v);
                    else if constexpr (std::is_same_v<T, std::string>)
                        return sqlite3_bind_text64(stmt, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                    else
                        return sqlite3_bind_blob64(stmt, idx, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
                },
                params[i].storage());
            if (rc != SQLITE_OK) throw Error(std::string("SQLite: ") + sqlite3_errmsg(db_));
        }
        // SQLite would read an unbound parameter as NULL, so too few values are an error here. A
        // name used twice in the SQL counts once.
        if (bound != count)
            throw Error("SQLite: the statement takes " + std::to_string(count) + " parameters, got " +
                        std::to_string(bound));
    }

    [[noreturn]] void fail(int rc) {
        std::string msg = sqlite3_errmsg(db_);
        // The low byte of an extended code is the plain one: a unique violation is 2067, and 2067
        // & 0xff gives 19, SQLITE_CONSTRAINT.
        if ((rc & 0xff) == SQLITE_CONSTRAINT) {
            auto kind = ConstraintError::Kind::other;
            // SQLite reports a duplicate primary key under a code of its own; callers see both as
            // unique.
            if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY)
                kind = ConstraintError::Kind::unique;
            if (rc == SQLITE_CONSTRAINT_FOREIGNKEY) kind = ConstraintError::Kind::foreign_key;
            throw ConstraintError(kind, "SQLite: " + msg);
        }
        throw Error("SQLite: " + msg);
    }

    void run(std::string_view sql, const Params& params, std::vector<Row>* rows) {
        sqlite3_stmt* stmt = prepare(sql);
        struct Reset {
            sqlite3_stmt* s;
            ~Reset() {
                sqlite3_reset(s);
                sqlite3_clear_bindings(s);
            }
        } reset{stmt};
        bind(stmt, params);
        std::shared_ptr<std::vector<std::string>> names;
        for (;;) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) fail(rc);
            // Without a row list the loop still steps to the end, so that the statement finishes
            // its work.
            if (!rows) continue;
            const int n = sqlite3_column_count(stmt);
            // Taken from the first row and shared by the rest; a result without rows builds no
            // names.
            if (!names) {
                names = std::make_shared<std::vector<std::string>>();
                for (int c = 0; c < n; ++c) names->emplace_back(sqlite3_column_name(stmt, c));
            }
            std::vector<std::optional<std::string>> cells;
            cells.reserve(static_cast<std::size_t>(n));
            for (int c = 0; c < n; ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                    case SQLITE_NULL:
                        cells.emplace_back(std::nullopt);
                        break;
                    case SQLITE_FLOAT: {
                        char buf[32];
                        // Formatted as the PostgreSQL side formats double parameters: 0.1 becomes
                        // 0.10000000000000001, which reads back as the same double.
                        std::snprintf(buf, sizeof buf, "%.17g", sqlite3_column_double(stmt, c));
                        cells.emplace_back(buf);
                        break;
                    }
                    case SQLITE_BLOB: {
                        auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, c));
                        // SQLite returns a null pointer for an empty blob, so the cell becomes an
                        // empty string rather than NULL.
                        cells.emplace_back(
                            std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
                        break;
                    }
                    default: {
                        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                        cells.emplace_back(
                            std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
                    }
                }
            }
            rows->emplace_back(names, std::move(cells));
        }
    }

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
    bool reading_ = false;
};

}  // namespace

namespace detail {

bool sqlite_each_row(Connection& c, std::string_view sql, const Params& params, const EachRow& each) {
    // Reports false for another engine's connection without running anything, so the caller can
    // read the rows another way.
    auto* sqlite = dynamic_cast<SqliteConnection*>(&c);
    if (!sqlite) return false;
    sqlite->each_row(sql, params, each);
    return true;
}

}  // namespace detail

std::unique_ptr<Connection> open_sqlite(const std::filesystem::path& file) {
    return std::make_unique<SqliteConnection>(file);
}

}  // namespace brenso::db
