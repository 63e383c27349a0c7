/*
 * Implements the Connection interface on libpq, with one PGconn per object. Calls with parameters
 * go through run(), which prepares a statement the first time its SQL text is seen, sends the
 * values and turns the reply into rows of optional text. Scripts and transaction commands go
 * through run_plain() instead, which prepares nothing. Both paths hand their result to check(),
 * and fail() turns a bad one into an Error or a ConstraintError. A ResultGuard owns each result,
 * so it is freed on those throws too.
 */
#include "db/database.hpp"

#include <libpq-fe.h>

#include <cstdio>
#include <cstring>

namespace brenso::db {

namespace {

// Object ids of two built-in types, which are the same on PostgreSQL servers; run() uses them to
// pick the columns whose text form needs converting.
constexpr Oid kByteaOid = 17;
constexpr Oid kBoolOid = 16;

// Frees the result when the scope ends. PQclear accepts null, so a call that produced no result
// needs no special case. A copy would free the same result twice.
struct ResultGuard {
    PGresult* r;
    ~ResultGuard() { PQclear(r); }
};

class PostgresConnection final : public Connection {
public:
    explicit PostgresConnection(const std::string& url) {
        conn_ = PQconnectdb(url.c_str());
        if (PQstatus(conn_) != CONNECTION_OK) {
            // The text belongs to the connection, so it is copied before PQfinish frees it.
            std::string msg = PQerrorMessage(conn_);
            PQfinish(conn_);
            conn_ = nullptr;
            // The message names host and database but never the password.
            throw Error("cannot connect to PostgreSQL: " + msg);
        }
        // Without a processor of its own, libpq prints server notices to stderr.
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
        run_plain("SET client_min_messages TO warning");
        // Timestamps with a time zone are sent as text in the session's zone, so this fixes them
        // to UTC whatever the server's default is.
        run_plain("SET TIME ZONE 'UTC'");
    }

    ~PostgresConnection() override { PQfinish(conn_); }

    Engine engine() const override { return Engine::postgres; }

    std::vector<Row> query(std::string_view sql, const Params& params) override {
        std::vector<Row> rows;
        run(sql, params, &rows);
        return rows;
    }

    std::int64_t execute(std::string_view sql, const Params& params) override { return run(sql, params, nullptr); }

    // PQexec accepts several statements separated by semicolons, which a prepared statement does
    // not; a script therefore takes no parameters.
    void exec_script(std::string_view sql) override { run_plain(sql); }

    void begin() override {
        run_plain("BEGIN");
        // Set after BEGIN has succeeded, so a failed BEGIN leaves the flag as it was.
        in_transaction_ = true;
    }

    bool healthy() override {
        // A live connection that is still inside a transaction, open or failed, does not count as
        // healthy.
        return conn_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
    }

protected:
    void run_plain(std::string_view sql) override {
        std::string s(sql);
        ResultGuard res{PQexec(conn_, s.c_str())};
        check(res.r);
    }

private:
    [[noreturn]] void fail(PGresult* r) {
        // A null result means libpq could not produce one, so the reason is then on the
        // connection.
        std::string msg = r ? PQresultErrorMessage(r) : PQerrorMessage(conn_);
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        // SQLSTATE class 23 covers integrity violations. 23505 becomes unique and 23503
        // foreign_key, while another member such as 23502 (a null in a NOT NULL column) stays
        // other.
        if (state && std::strncmp(state, "23", 2) == 0) {
            auto kind = ConstraintError::Kind::other;
            if (std::strcmp(state, "23505") == 0) kind = ConstraintError::Kind::unique;
            if (std::strcmp(state, "23503") == 0) kind = ConstraintError::Kind::foreign_key;
            throw ConstraintError(kind, "PostgreSQL: " + msg);
        }
        throw Error("PostgreSQL: " + msg);
    }

    void check(PGresult* r) {
        auto st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        // An empty query is accepted, so a blank script is not an error.
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY) fail(r);
    }

    const std::string& prepare(std::string_view sql, int nparams) {
        std::string key(sql);
        auto it = prepared_.find(key);
        if (it != prepared_.end()) return it->second;
        // Entries are not removed, so the count gives a fresh name: s1, s2 and so on. The name is
        // stored after the server has accepted the statement, so a failed prepare leaves no entry
        // behind.
        std::string name = "s" + std::to_string(prepared_.size() + 1);
        ResultGuard res{PQprepare(conn_, name.c_str(), key.c_str(), nparams, nullptr)};
        check(res.r);
        return prepared_.emplace(std::move(key), std::move(name)).first->second;
    }

    std::int64_t run(std::string_view sql, const Params& params, std::vector<Row>* rows) {
        const int n = static_cast<int>(params.size());
        const std::string& name = prepare(sql, n);
        // Sized up front because values keeps pointers into these strings; growing the vector
        // later could move them.
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size());
        std::vector<int> lengths(params.size()), formats(params.size());
        for (std::size_t i = 0; i < params.size(); ++i) {
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::nullptr_t>) {
                        // libpq reads a null pointer as SQL NULL.
                        values[i] = nullptr;
                    } else if constexpr (std::is_same_v<T, std::int64_t>) {
                        texts[i] = std::to_string(v);
                        values[i] = texts[i].c_str();
                    } else if constexpr (std::is_same_v<T, double>) {
                        char buf[32];
                        // Seventeen significant digits are enough for a double to survive the trip
                        // through text unchanged.
                        std::snprintf(buf, sizeof buf, "%.17g", v);
                        texts[i] = buf;
                        values[i] = texts[i].c_str();
                    } else if constexpr (std::is_same_v<T, std::string>) {
                        values[i] = v.c_str();
                    } else {
                        // Bytes go in binary format, the one case where libpq uses the length; the
                        // other values keep format 0 and end at their terminator.
                        values[i] = v.bytes.data();
                        lengths[i] = static_cast<int>(v.bytes.size());
                        formats[i] = 1;
                    }
                },
                params[i].storage());
        }
        // The final 0 asks for results as text, which is why bytea and boolean cells are converted
        // below.
        ResultGuard res{PQexecPrepared(conn_, name.c_str(), n, values.data(), lengths.data(), formats.data(), 0)};
        check(res.r);
        if (rows && PQresultStatus(res.r) == PGRES_TUPLES_OK) {
            const int nf = PQnfields(res.r);
            // The rows share one list of column names instead of holding a copy each.
            auto names = std::make_shared<std::vector<std::string>>();
            for (int c = 0; c < nf; ++c) names->emplace_back(PQfname(res.r, c));
            const int nt = PQntuples(res.r);
            rows->reserve(static_cast<std::size_t>(nt));
            for (int t = 0; t < nt; ++t) {
                std::vector<std::optional<std::string>> cells;
                cells.reserve(static_cast<std::size_t>(nf));
                for (int c = 0; c < nf; ++c) {
                    if (PQgetisnull(res.r, t, c)) {
                        cells.emplace_back(std::nullopt);
                        continue;
                    }
                    const char* v = PQgetvalue(res.r, t, c);
                    const Oid type = PQftype(res.r, c);
                    if (type == kByteaOid) {
                        std::size_t len = 0;
                        unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(v), &len);
                        if (!raw) throw Error("PostgreSQL: cannot decode bytea");
                        cells.emplace_back(std::string(reinterpret_cast<char*>(raw), len));
                        PQfreemem(raw);
                    } else if (type == kBoolOid) {
                        // A boolean arrives as t or f and is stored as 1 or 0.
                        cells.emplace_back(std::string(v[0] == 't' ? "1" : "0"));
                    } else {
                        cells.emplace_back(std::string(v, static_cast<std::size_t>(PQgetlength(res.r, t, c))));
                    }
                }
                rows->emplace_back(names, std::move(cells));
            }
        }
        // The count is an empty string for commands that have none, such as CREATE TABLE, and is
        // then returned as 0; an UPDATE of three rows gives 3.
        const char* tuples = PQcmdTuples(res.r);
        return tuples && *tuples ? std::stoll(tuples) : 0;
    }

    PGconn* conn_ = nullptr;
    std::unordered_map<std::string, std::string> prepared_;
};

}  // namespace

std::unique_ptr<Connection> open_postgres(const std::string& url) { return std::make_unique<PostgresConnection>(url); }

}  // namespace brenso::db
