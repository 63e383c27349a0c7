/*
 * Reads typed values from database rows and hands out connections from a bounded pool.
 * Database::open() chooses the engine and stores a factory; acquire() returns a Lease on an idle
 * or new connection, and the Lease gives it back when destroyed. Transaction and ReadSnapshot
 * finish in their destructors, so they also end when an exception passes. The pool's mutex guards
 * opened_ and idle_, and a Database must outlive its leases.
 */
#include "db/database.hpp"
#include "db/row_stream.hpp"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace brenso::db {

std::string_view engine_name(Engine e) { return e == Engine::sqlite ? "sqlite" : "postgres"; }

std::size_t Row::index(std::string_view column) const {
    for (std::size_t i = 0; i < names_->size(); ++i)
        if ((*names_)[i] == column) return i;
    throw Error("no column named " + std::string(column));
}

bool Row::is_null(std::size_t i) const { return !cells_.at(i).has_value(); }

std::string Row::text(std::size_t i) const {
    const auto& c = cells_.at(i);
    if (!c) throw Error("column " + (*names_)[i] + " is NULL");
    return *c;
}

std::int64_t Row::int64(std::size_t i) const {
    auto t = text(i);
    char* end = nullptr;
    // strtoll() reports overflow through errno, so an old value must be cleared first. The test on
    // *end refuses trailing text such as "12x".
    errno = 0;
    auto v = std::strtoll(t.c_str(), &end, 10);
    if (errno || end == t.c_str() || *end != '\0') throw Error("column " + (*names_)[i] + " is not an integer: " + t);
    return v;
}

double Row::real(std::size_t i) const {
    auto t = text(i);
    char* end = nullptr;
    auto v = std::strtod(t.c_str(), &end);
    if (end == t.c_str()) throw Error("column " + (*names_)[i] + " is not a number: " + t);
    return v;
}

bool Row::boolean(std::size_t i) const {
    auto t = text(i);
    if (t == "1" || t == "t" || t == "true") return true;
    if (t == "0" || t == "f" || t == "false") return false;
    throw Error("column " + (*names_)[i] + " is not a boolean: " + t);
}

std::optional<std::string> Row::opt_text(std::size_t i) const { return cells_.at(i); }

std::optional<std::int64_t> Row::opt_int64(std::size_t i) const {
    if (is_null(i)) return std::nullopt;
    return int64(i);
}

std::optional<Row> Connection::query_one(std::string_view sql, const Params& params) {
    // Fetches the whole result and keeps the first row; extra rows are not an error.
    auto rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

void Connection::commit() {
    // If COMMIT throws, the flag stays set, and the guard or the lease still rolls back.
    run_plain("COMMIT");
    in_transaction_ = false;
}

void Connection::rollback() {
    // Cleared first, so a failed ROLLBACK is not tried again when the lease ends.
    in_transaction_ = false;
    run_plain("ROLLBACK");
}

Transaction::~Transaction() {
    if (done_) return;
    try {
        c_.rollback();
    } catch (...) {
        // The connection is reported unhealthy and replaced when it goes back to the pool.
    }
}

ReadSnapshot::~ReadSnapshot() {
    try {
        c_.end_read();
    } catch (...) {
        // The connection is reported unhealthy and replaced when it goes back to the pool.
    }
}

void Transaction::commit() {
    c_.commit();
    done_ = true;
}

// A pool size of zero becomes one, as acquire() could otherwise never succeed.
Database::Database(Engine engine, Factory factory, std::size_t pool_size)
    : engine_(engine), factory_(std::move(factory)), pool_size_(pool_size ? pool_size : 1) {}

Database::~Database() = default;

std::unique_ptr<Database> Database::open(const std::string& url, const std::filesystem::path& data_dir,
                                         std::size_t pool_size) {
    std::unique_ptr<Database> db;
    if (url.starts_with("postgres://") || url.starts_with("postgresql://")) {
        db.reset(new Database(
            Engine::postgres, [url] { return open_postgres(url); }, pool_size));
    } else {
        std::filesystem::path file;
        if (url.empty())
            file = data_dir / "brenso.db";
        else if (url.starts_with("sqlite:"))
            file = url.substr(url.starts_with("sqlite://") ? 9 : 7);
        else
            throw Error("unsupported database address (use sqlite:PATH or postgres://...)");
        if (file.empty()) throw Error("the SQLite address names no file");
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
        db.reset(new Database(
            Engine::sqlite, [file] { return open_sqlite(file); }, pool_size));
    }
    // Open every connection now: a wrong address fails at start, not at the first request, and a
    // rise in load later opens nothing (no pause, no memory taken while busy).
    {
        // Holds the leases together; released one by one, the same idle connection would come back
        // each time.
        std::vector<Lease> all;
        for (std::size_t i = 0; i < pool_size; ++i) all.push_back(db->acquire());
    }
    return db;
}

std::unique_ptr<Database> Database::unconnected() {
    return std::unique_ptr<Database>(new Database(
        Engine::sqlite, []() -> std::unique_ptr<Connection> { throw Error("no database is open"); }, 1));
}

Database::Lease Database::acquire() {
    std::unique_lock lock(mutex_);
    if (!available_.wait_for(lock, std::chrono::seconds(30), [&] { return !idle_.empty() || opened_ < pool_size_; }))
        throw Error("timed out waiting for a database connection");
    if (!idle_.empty()) {
        auto c = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(c));
    }
    // Reserves the slot before unlocking, so threads opening at the same time cannot exceed
    // pool_size_, and a slow connect does not block the others. If opening fails, the slot is
    // freed and one waiter may try.
    ++opened_;
    lock.unlock();
    try {
        return Lease(*this, factory_());
    } catch (...) {
        std::lock_guard relock(mutex_);
        --opened_;
        available_.notify_one();
        throw;
    }
}

void Database::give_back(std::unique_ptr<Connection> c) {
    // A connection that is broken or still in a transaction is not reused. Lowering opened_
    // instead lets a later acquire() open a replacement, so either way one waiter can go on.
    bool keep = c && !c->in_transaction() && c->healthy();
    std::lock_guard lock(mutex_);
    if (keep)
        idle_.push_back(std::move(c));
    else
        --opened_;
    available_.notify_one();
}

Database::Lease::~Lease() {
    // A moved-from lease holds no connection and does nothing here.
    if (db_ && c_) {
        if (c_->in_transaction()) {
            try {
                c_->rollback();
            } catch (...) {}
        }
        db_->give_back(std::move(c_));
    }
}

std::int64_t CellRow::int64(std::size_t i) const {
    const auto t = cells_.at(i);
    if (!t) throw Error("column " + std::to_string(i) + " is NULL");
    std::int64_t v = 0;
    // from_chars() needs no terminating NUL, which a string_view does not promise. The whole cell
    // must be consumed, so "12x" is refused.
    const auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
    if (ec != std::errc() || end != t->data() + t->size() || t->empty())
        throw Error("column " + std::to_string(i) + " is not an integer: " + std::string(*t));
    return v;
}

bool CellRow::boolean(std::size_t i) const {
    // NULL becomes empty text, which falls through to the error below.
    const auto t = cells_.at(i).value_or(std::string_view());
    if (t == "1" || t == "t" || t == "true") return true;
    if (t == "0" || t == "f" || t == "false") return false;
    throw Error("column " + std::to_string(i) + " is not a boolean: " + std::string(t));
}

// A true result from sqlite_each_row() ends the call. Otherwise query() loads the full result into
// memory first, and one reused CellRow shows it row by row.
void for_each_row(Connection& c, std::string_view sql, const Params& params, const EachRow& each) {
    if (detail::sqlite_each_row(c, sql, params, each)) return;
    CellRow view;
    for (const auto& row : c.query(sql, params)) {
        // Resets the cells, since a NULL is not written below and would otherwise keep the
        // previous row's view.
        view.cells_.assign(row.size(), std::nullopt);
        // Sized up front because the views point into these strings, which must not move. They
        // last for this one call of each, so a callback must copy what it keeps.
        std::vector<std::optional<std::string>> cells(row.size());
        for (std::size_t i = 0; i < row.size(); ++i) {
            cells[i] = row.opt_text(i);
            if (cells[i]) view.cells_[i] = std::string_view(*cells[i]);
        }
        each(view);
    }
}

}  // namespace brenso::db
