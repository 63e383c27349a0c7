// The whole service in process, for tests that go through the real route table: a fresh database
// (SQLite, and PostgreSQL when BRENSO_TEST_PG_URL names a server, each test in a database of its
// own), every module's routes, and the dispatcher with the real access check. Requests go
// straight to the dispatcher, without a network.
#pragma once

#include "access/check.hpp"
#include "app/modules.hpp"
#include "auth/session.hpp"
#include "core/ids.hpp"
#include "core/time.hpp"
#include "db/migrations.hpp"
#include "http/dispatch.hpp"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace brenso::test_support {

struct Answer {
    int status = 0;
    boost::json::value body;  // JSON answers; a file's bytes as a string
    std::string content_type;
    std::string set_cookie;
};

class ServiceTest : public ::testing::TestWithParam<db::Engine> {
protected:
    // Settings a test needs before the service is made.
    virtual void configure(Config&) {}

    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("brenso-svc-" + ids::random_hex(6));
        std::filesystem::create_directories(dir_);
        config_.data_dir = dir_;
        configure(config_);
        std::string url;
        if (GetParam() == db::Engine::postgres) {
            const char* admin = std::getenv("BRENSO_TEST_PG_URL");
            if (!admin || !*admin) GTEST_SKIP() << "BRENSO_TEST_PG_URL is not set (make test-service sets it)";
            admin_url_ = admin;
            pg_name_ = "t_" + ids::random_hex(6);
            db::open_postgres(admin_url_)->exec_script("CREATE DATABASE " + pg_name_);
            url = admin_url_.substr(0, admin_url_.rfind('/') + 1) + pg_name_;
        }
        db_ = db::Database::open(url, dir_, 4);
        db::migrate(*db_, db::builtin_migrations());
        services_ = std::make_unique<Services>(Services{config_, *db_});
        register_all_routes(router_, *services_);
        dispatcher_ = std::make_unique<http::Dispatcher>(
            router_, [this](const http::Route& r, http::Request& q) { return access::check(*services_, r, q); },
            nullptr);
    }

    void TearDown() override {
        dispatcher_.reset();
        db_.reset();
        if (!pg_name_.empty()) {
            try {
                db::open_postgres(admin_url_)->exec_script("DROP DATABASE IF EXISTS " + pg_name_ + " WITH (FORCE)");
            } catch (...) {}
        }
        std::filesystem::remove_all(dir_);
    }

    // A verified account with a live session: its cookie header value, and its id in *user_id.
    // With a password it signs in like anyone who chose one; without, like a provider's account.
    std::string person(const std::string& name, std::string* user_id = nullptr, bool with_password = false) {
        auto id = ids::random_id();
        auto lease = db_->acquire();
        lease->execute(
            "INSERT INTO users (id, email, email_key, password_hash, first_name, last_name, email_verified, created_at,"
            " updated_at) VALUES ($1, $2, $2, $3, $4, 'Tester', 1, $5, $5)",
            {id, name + "@example.com", with_password ? std::optional<std::string>("x") : std::nullopt, name,
             now_text()});
        if (user_id) *user_id = id;
        return std::string(auth::kSessionCookie) + "=" + auth::create_session(*lease, config_, id);
    }

    Answer call(http::Method method, const std::string& target, const std::string& cookie = {},
                const std::string& body = {}, const std::string& content_type = {}) {
        http::Request req;
        req.method = method;
        req.target = target;
        auto url = boost::urls::parse_origin_form(target).value();
        req.path = std::string(url.encoded_path());
        for (auto seg : url.segments()) req.segments.push_back(seg);
        for (auto p : url.params()) req.query.emplace(p.key, p.value);
        if (!cookie.empty()) req.headers.set("Cookie", cookie);
        if (!content_type.empty()) req.headers.set("Content-Type", content_type);
        auto plan = dispatcher_->plan(req);
        // Upload routes get their body as a spooled file, as the server hands it over.
        if (plan.body == http::BodyKind::file) {
            auto spool = dir_ / ("spool-" + ids::random_hex(4));
            std::ofstream(spool, std::ios::binary) << body;
            req.body_file = spool;
        } else {
            req.body = body;
        }
        auto res = dispatcher_->handle(plan, req);
        Answer a;
        a.status = res.status;
        if (auto s = std::get_if<std::string>(&res.body); s && !s->empty()) a.body = boost::json::parse(*s);
        if (auto f = std::get_if<http::FileBody>(&res.body)) {
            std::ifstream in(f->path, std::ios::binary);
            a.body = boost::json::string(std::string(std::istreambuf_iterator<char>(in), {}));
        }
        a.content_type = std::string(res.headers.get("Content-Type").value_or(""));
        a.set_cookie = std::string(res.headers.get("Set-Cookie").value_or(""));
        return a;
    }
    Answer post(const std::string& target, const std::string& cookie, const boost::json::object& body) {
        return call(http::Method::post, target, cookie, boost::json::serialize(body));
    }
    Answer get(const std::string& target, const std::string& cookie) { return call(http::Method::get, target, cookie); }

    std::int64_t count(const std::string& sql, const db::Params& params = {}) {
        return db_->acquire()->query_one(sql, params)->int64(0);
    }

    std::filesystem::path dir_;
    std::string admin_url_, pg_name_;
    Config config_;
    std::unique_ptr<db::Database> db_;
    std::unique_ptr<Services> services_;
    http::Router router_;
    std::unique_ptr<http::Dispatcher> dispatcher_;
};

}  // namespace brenso::test_support
