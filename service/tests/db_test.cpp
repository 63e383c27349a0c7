// The database layer and migrations, run against SQLite and PostgreSQL alike.
#include "core/ids.hpp"
#include "db/database.hpp"
#include "db/migrations.hpp"
#include "db/row_stream.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace brenso::db;
namespace fs = std::filesystem;

namespace {

// A fresh, empty database per test: a SQLite file in a temporary folder, or a new database on
// the throwaway PostgreSQL server named by BRENSO_TEST_PG_URL.
class Scratch {
public:
    explicit Scratch(Engine engine) : engine_(engine) {
        dir_ = fs::temp_directory_path() / ("brenso-db-" + brenso::ids::random_hex(6));
        fs::create_directories(dir_);
        if (engine == Engine::postgres) {
            const char* url = std::getenv("BRENSO_TEST_PG_URL");
            if (!url || !*url) return;
            admin_url_ = url;
            name_ = "t_" + brenso::ids::random_hex(6);
            auto admin = open_postgres(admin_url_);
            admin->exec_script("CREATE DATABASE " + name_);
            url_ = admin_url_.substr(0, admin_url_.rfind('/') + 1) + name_;
        }
    }
    ~Scratch() {
        db.reset();
        if (!name_.empty()) {
            try {
                open_postgres(admin_url_)->exec_script("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
            } catch (...) {}
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    bool available() const { return engine_ == Engine::sqlite || !url_.empty(); }
    Database& open() {
        db = Database::open(engine_ == Engine::sqlite ? "" : url_, dir_, 4);
        return *db;
    }
    std::unique_ptr<Database> db;

private:
    Engine engine_;
    fs::path dir_;
    std::string admin_url_, url_, name_;
};

class DatabaseTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<Scratch>(GetParam());
        if (!scratch_->available()) GTEST_SKIP() << "BRENSO_TEST_PG_URL is not set (make test-service sets it)";
        db_ = &scratch_->open();
    }
    void TearDown() override { scratch_.reset(); }
    Database& db() { return *db_; }

    std::unique_ptr<Scratch> scratch_;
    Database* db_ = nullptr;
};

const std::vector<Migration> kMigrations = {
    {1, "people",
     "CREATE TABLE people (id TEXT PRIMARY KEY, name TEXT NOT NULL, cents BIGINT, active INTEGER NOT NULL DEFAULT 1);",
     ""},
    {2, "notes",
     "CREATE TABLE notes (id TEXT PRIMARY KEY, person_id TEXT NOT NULL REFERENCES people(id), body TEXT,"
     " raw BLOB, score DOUBLE PRECISION);"
     "CREATE UNIQUE INDEX notes_body ON notes (person_id, body);",
     "CREATE TABLE notes (id TEXT PRIMARY KEY, person_id TEXT NOT NULL REFERENCES people(id), body TEXT,"
     " raw BYTEA, score DOUBLE PRECISION);"
     "CREATE UNIQUE INDEX notes_body ON notes (person_id, body);"},
};

std::string engine_label(const ::testing::TestParamInfo<Engine>& info) { return std::string(engine_name(info.param)); }

}  // namespace

TEST_P(DatabaseTest, ValuesRoundTripWithTheirTypes) {
    ASSERT_EQ(migrate(db(), kMigrations), 2);
    auto c = db().acquire();
    const std::string awkward = "O'Brien; DROP TABLE people; -- \"quoted\" ünïcödé";
    const std::int64_t big = 9'007'199'254'740'993;  // beyond what a double holds exactly
    c->execute("INSERT INTO people (id, name, cents, active) VALUES ($1, $2, $3, $4)", {"p1", awkward, big, false});
    c->execute("INSERT INTO people (id, name, cents) VALUES ($1, $2, $3)", {"p2", "Second", nullptr});
    std::string bytes("a\0b\xff\x01", 5);
    c->execute("INSERT INTO notes (id, person_id, body, raw, score) VALUES ($1, $2, $3, $4, $5)",
               {"n1", "p1", std::optional<std::string>(), Blob{bytes}, 0.1});

    auto p1 = c->query_one("SELECT name, cents, active FROM people WHERE id = $1", {"p1"});
    ASSERT_TRUE(p1);
    EXPECT_EQ(p1->text("name"), awkward);
    EXPECT_EQ(p1->int64("cents"), big);
    EXPECT_FALSE(p1->boolean("active"));

    auto p2 = c->query_one("SELECT cents, active FROM people WHERE id = $1", {"p2"});
    EXPECT_TRUE(p2->is_null("cents"));
    EXPECT_EQ(p2->opt_int64("cents"), std::nullopt);
    EXPECT_TRUE(p2->boolean("active"));
    EXPECT_THROW(p2->text("cents"), Error);
    EXPECT_THROW(p2->text("missing"), Error);

    auto n1 = c->query_one("SELECT body, raw, score FROM notes WHERE id = $1", {"n1"});
    EXPECT_TRUE(n1->is_null("body"));
    EXPECT_EQ(n1->text("raw"), bytes);
    EXPECT_DOUBLE_EQ(n1->real("score"), 0.1);

    // The caller's text is data, never SQL: the table is still there.
    EXPECT_EQ(c->query("SELECT id FROM people ORDER BY id").size(), 2u);
    EXPECT_FALSE(c->query_one("SELECT id FROM people WHERE name = $1", {"nobody"}));
}

TEST_P(DatabaseTest, StreamedRowsReadAsCollectedOnes) {
    migrate(db(), kMigrations);
    auto c = db().acquire();
    const std::int64_t big = 9'007'199'254'740'993;
    c->execute("INSERT INTO people (id, name, cents, active) VALUES ($1, $2, $3, $4)", {"p1", "Ann \"A\"", big, false});
    c->execute("INSERT INTO people (id, name, cents) VALUES ($1, $2, $3)", {"p2", "Bo", nullptr});
    const std::string sql = "SELECT id, name, cents, active FROM people WHERE id <> $1 ORDER BY id";
    const auto collected = c->query(sql, {"none"});
    std::size_t seen = 0;
    for_each_row(*c, sql, {"none"}, [&](const CellRow& r) {
        ASSERT_LT(seen, collected.size());
        const auto& expected = collected[seen++];
        ASSERT_EQ(r.size(), expected.size());
        for (std::size_t i = 0; i < r.size(); ++i) {
            const auto cell = r.cell(i);
            EXPECT_EQ(cell ? std::optional<std::string>(*cell) : std::nullopt, expected.opt_text(i)) << i;
        }
        EXPECT_EQ(r.boolean(3), expected.boolean(3));
    });
    EXPECT_EQ(seen, 2u);
    // Typed reads of a streamed row.
    for_each_row(*c, "SELECT cents, active FROM people WHERE id = $1", {"p1"}, [&](const CellRow& r) {
        EXPECT_EQ(r.int64(0), big);
        EXPECT_FALSE(r.boolean(1));
    });
    for_each_row(*c, "SELECT cents, name FROM people WHERE id = $1", {"p2"}, [&](const CellRow& r) {
        EXPECT_TRUE(r.is_null(0));
        EXPECT_THROW(r.int64(0), Error);
        EXPECT_THROW(r.int64(1), Error);
    });
}

TEST_P(DatabaseTest, PlaceholdersMayRepeatAndComeInAnyOrder) {
    migrate(db(), kMigrations);
    auto c = db().acquire();
    c->execute("INSERT INTO people (id, name) VALUES ($2, $1)", {"Name", "p9"});
    auto rows = c->query("SELECT id FROM people WHERE id = $1 OR name = $1", {"p9"});
    ASSERT_EQ(rows.size(), 1u);
    auto returned = c->query("UPDATE people SET name = $1 WHERE id = $2 RETURNING id, name", {"Renamed", "p9"});
    ASSERT_EQ(returned.size(), 1u);
    EXPECT_EQ(returned[0].text("name"), "Renamed");
    EXPECT_EQ(c->execute("DELETE FROM people WHERE id = $1", {"nope"}), 0);
    EXPECT_EQ(c->execute("DELETE FROM people WHERE id = $1", {"p9"}), 1);
    EXPECT_THROW(c->execute("INSERT INTO people (id, name) VALUES ($1, $2)", {"only-one"}), Error);
}

TEST_P(DatabaseTest, ConstraintFailuresAreTyped) {
    migrate(db(), kMigrations);
    auto c = db().acquire();
    c->execute("INSERT INTO people (id, name) VALUES ($1, $2)", {"p1", "A"});
    try {
        c->execute("INSERT INTO people (id, name) VALUES ($1, $2)", {"p1", "B"});
        FAIL() << "duplicate key accepted";
    } catch (const ConstraintError& e) {
        EXPECT_EQ(e.kind(), ConstraintError::Kind::unique);
    }
    try {
        c->execute("INSERT INTO notes (id, person_id) VALUES ($1, $2)", {"n1", "ghost"});
        FAIL() << "dangling reference accepted";
    } catch (const ConstraintError& e) {
        EXPECT_EQ(e.kind(), ConstraintError::Kind::foreign_key);
    }
}

TEST_P(DatabaseTest, TransactionsCommitOrLeaveNothing) {
    migrate(db(), kMigrations);
    EXPECT_THROW(db().transaction([](Connection& c) {
        c.execute("INSERT INTO people (id, name) VALUES ($1, $2)", {"p1", "A"});
        c.execute("INSERT INTO people (id, name) VALUES ($1, $2)", {"p1", "again"});  // fails
    }),
                 ConstraintError);
    EXPECT_THROW(db().transaction([](Connection& c) {
        c.execute("INSERT INTO people (id, name) VALUES ($1, $2)", {"p2", "B"});
        throw std::runtime_error("the handler gave up");
    }),
                 std::runtime_error);
    auto count = db().transaction([](Connection& c) {
        c.execute("INSERT INTO people (id, name) VALUES ($1, $2)", {"p3", "C"});
        return c.query("SELECT id FROM people").size();
    });
    EXPECT_EQ(count, 1u);
    auto c = db().acquire();
    EXPECT_EQ(c->query("SELECT id FROM people").size(), 1u);
}

TEST_P(DatabaseTest, ConcurrentWritersAllLand) {
    migrate(db(), kMigrations);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                try {
                    db().transaction([&](Connection& c) {
                        c.execute("INSERT INTO people (id, name) VALUES ($1, $2)",
                                  {"t" + std::to_string(t) + "-" + std::to_string(i), "x"});
                    });
                } catch (...) {
                    ++failures;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    auto c = db().acquire();
    EXPECT_EQ(c->query("SELECT id FROM people").size(), 120u);
}

TEST_P(DatabaseTest, MigrationsApplyOnceAndInOrder) {
    std::vector<Migration> reversed(kMigrations.rbegin(), kMigrations.rend());
    EXPECT_EQ(migrate(db(), reversed), 2);
    EXPECT_EQ(schema_version(db()), 2);
    EXPECT_EQ(migrate(db(), kMigrations), 0);

    auto more = kMigrations;
    more.push_back({3, "tags", "CREATE TABLE tags (id TEXT PRIMARY KEY);", ""});
    EXPECT_EQ(migrate(db(), more), 1);
    EXPECT_EQ(schema_version(db()), 3);

    // An older program refuses a database that a newer one has migrated.
    EXPECT_THROW(migrate(db(), kMigrations), Error);
}

TEST_P(DatabaseTest, AFailedMigrationLeavesTheSchemaUntouched) {
    auto broken = kMigrations;
    broken.push_back({3, "broken", "CREATE TABLE tags (id TEXT PRIMARY KEY); CREATE TABLE oops (;", ""});
    try {
        migrate(db(), broken);
        FAIL() << "broken migration applied";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("migration 3 (broken) failed"), std::string::npos) << e.what();
    }
    // Nothing of the run stays: not the earlier migrations of the same run, not the half of the broken one.
    auto c = db().acquire();
    EXPECT_THROW(c->query("SELECT id FROM people"), Error);
    EXPECT_THROW(c->query("SELECT id FROM tags"), Error);
    EXPECT_EQ(migrate(db(), kMigrations), 2);
}

TEST_P(DatabaseTest, BuiltInMigrationsApply) {
    const auto& builtin = builtin_migrations();
    ASSERT_FALSE(builtin.empty());
    EXPECT_EQ(migrate(db(), builtin), static_cast<int>(builtin.size()));
    EXPECT_EQ(schema_version(db()), builtin.back().version);
}

INSTANTIATE_TEST_SUITE_P(Engines, DatabaseTest, ::testing::Values(Engine::sqlite, Engine::postgres), engine_label);

TEST(DatabaseOpen, RefusesUnknownAddresses) {
    EXPECT_THROW(Database::open("mysql://x", fs::temp_directory_path()), Error);
    EXPECT_THROW(Database::open("postgres://127.0.0.1:1/none?connect_timeout=2", fs::temp_directory_path()), Error);
}
