// One database interface over SQLite and PostgreSQL.
//
// SQL is written once in a portable subset: "$1" placeholders, RETURNING, no vendor functions.
// Values travel as typed parameters; results are read through Row with typed getters. Booleans
// are stored as INTEGER 0/1 and times as ISO 8601 text, so both engines read back the same.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace brenso::db {

enum class Engine { sqlite, postgres };

std::string_view engine_name(Engine e);

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A unique, foreign-key or check constraint refused the statement.
class ConstraintError : public Error {
public:
    enum class Kind { unique, foreign_key, other };
    ConstraintError(Kind kind, const std::string& message) : Error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct Blob {
    std::string bytes;
};

class Value {
public:
    using Storage = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

    Value() : v_(nullptr) {}
    Value(std::nullptr_t) : v_(nullptr) {}
    Value(bool b) : v_(std::int64_t{b ? 1 : 0}) {}
    Value(int i) : v_(std::int64_t{i}) {}
    Value(long i) : v_(std::int64_t{i}) {}
    Value(long long i) : v_(std::int64_t{i}) {}
    Value(unsigned u) : v_(std::int64_t{u}) {}
    Value(unsigned long u) : v_(static_cast<std::int64_t>(u)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Blob b) : v_(std::move(b)) {}
    template <class T>
    Value(const std::optional<T>& o) : v_(nullptr) {
        if (o) *this = Value(*o);
    }

    const Storage& storage() const { return v_; }
    bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }

private:
    Storage v_;
};

using Params = std::vector<Value>;

class Row {
public:
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<std::optional<std::string>> cells)
        : names_(std::move(names)), cells_(std::move(cells)) {}

    std::size_t size() const { return cells_.size(); }
    std::size_t index(std::string_view column) const;  // throws Error for an unknown column

    bool is_null(std::size_t i) const;
    std::string text(std::size_t i) const;  // throws Error on NULL
    std::int64_t int64(std::size_t i) const;
    double real(std::size_t i) const;
    bool boolean(std::size_t i) const;
    std::optional<std::string> opt_text(std::size_t i) const;
    std::optional<std::int64_t> opt_int64(std::size_t i) const;

    bool is_null(std::string_view c) const { return is_null(index(c)); }
    std::string text(std::string_view c) const { return text(index(c)); }
    std::int64_t int64(std::string_view c) const { return int64(index(c)); }
    double real(std::string_view c) const { return real(index(c)); }
    bool boolean(std::string_view c) const { return boolean(index(c)); }
    std::optional<std::string> opt_text(std::string_view c) const { return opt_text(index(c)); }
    std::optional<std::int64_t> opt_int64(std::string_view c) const { return opt_int64(index(c)); }

    const std::vector<std::string>& columns() const { return *names_; }

private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<std::optional<std::string>> cells_;
};

class Connection {
public:
    virtual ~Connection() = default;
    virtual Engine engine() const = 0;

    // Runs one statement; returns its rows (none for statements without RETURNING).
    virtual std::vector<Row> query(std::string_view sql, const Params& params = {}) = 0;
    // Runs one statement; returns the number of rows it changed.
    virtual std::int64_t execute(std::string_view sql, const Params& params = {}) = 0;
    // Runs a script of several statements without parameters (migrations).
    virtual void exec_script(std::string_view sql) = 0;

    std::optional<Row> query_one(std::string_view sql, const Params& params = {});

    // Transactions; prefer the Transaction guard below.
    virtual void begin() = 0;
    void commit();
    void rollback();
    bool in_transaction() const { return in_transaction_; }

    // A read-only stretch of statements; prefer the ReadSnapshot guard below. On SQLite it is
    // one read transaction, so the statements share one view and one file lock instead of
    // taking and dropping it per statement. PostgreSQL needs nothing here.
    virtual void begin_read() {}
    virtual void end_read() {}

    // True when the connection can still be used; a broken one is reopened by the pool.
    virtual bool healthy() = 0;

protected:
    virtual void run_plain(std::string_view sql) = 0;
    bool in_transaction_ = false;
};

// Rolls back unless commit() was called.
class Transaction {
public:
    explicit Transaction(Connection& c) : c_(c) { c_.begin(); }
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& c_;
    bool done_ = false;
};

// Groups the queries of code that only reads; nothing inside may write (a write would have to
// upgrade the read lock, which can deadlock with another writer).
class ReadSnapshot {
public:
    explicit ReadSnapshot(Connection& c) : c_(c) { c_.begin_read(); }
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    Connection& c_;
};

class Database {
public:
    // url: empty for SQLite at data_dir/brenso.db; "sqlite:PATH"; or "postgres://..." / "postgresql://...".
    static std::unique_ptr<Database> open(const std::string& url, const std::filesystem::path& data_dir,
                                          std::size_t pool_size = 4);
    // A database that refuses every connection, for commands that build the route table without
    // serving it.
    static std::unique_ptr<Database> unconnected();
    ~Database();

    Engine engine() const { return engine_; }

    class Lease {
    public:
        Lease(Database& db, std::unique_ptr<Connection> c) : db_(&db), c_(std::move(c)) {}
        Lease(Lease&& o) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        ~Lease();
        Connection& operator*() { return *c_; }
        Connection* operator->() { return c_.get(); }

    private:
        Database* db_;
        std::unique_ptr<Connection> c_;
    };

    // Waits for a free connection (throws Error after the wait limit).
    Lease acquire();

    // Runs f(Connection&) inside a transaction and commits when it returns normally.
    template <class F>
    auto transaction(F&& f) {
        auto lease = acquire();
        Transaction t(*lease);
        if constexpr (std::is_void_v<decltype(f(*lease))>) {
            f(*lease);
            t.commit();
        } else {
            auto result = f(*lease);
            t.commit();
            return result;
        }
    }

private:
    using Factory = std::function<std::unique_ptr<Connection>()>;
    Database(Engine engine, Factory factory, std::size_t pool_size);
    void give_back(std::unique_ptr<Connection> c);

    Engine engine_;
    Factory factory_;
    std::size_t pool_size_;
    std::size_t opened_ = 0;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

std::unique_ptr<Connection> open_sqlite(const std::filesystem::path& file);
std::unique_ptr<Connection> open_postgres(const std::string& url);

}  // namespace brenso::db
