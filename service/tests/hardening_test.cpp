// The service under attack from outside: per-client sign-in throttling, the per-account delay
// that the owner gets past, the trusted-proxy rule for client addresses, the bounded
// password-hashing gate, help mail senders, hidden characters in names and bounded shell lists.
#include "access/check.hpp"
#include "app/modules.hpp"
#include "auth/crypto.hpp"
#include "auth/session.hpp"
#include "core/ids.hpp"
#include "core/throttle.hpp"
#include "db/migrations.hpp"
#include "http/dispatch.hpp"

#include <sys/resource.h>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace brenso;
using namespace std::chrono_literals;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// A response cut down to what the tests compare. The body stays JSON null when the response has no
// text body or an empty one, and retry_after stays empty when the header is absent.
struct Answer {
    int status = 0;
    json::value body;
    std::string retry_after;
};

// Requests go through the dispatcher in-process, with no socket, so a test picks the client
// address freely. Each test gets its own directory, database, services and router, and nothing
// carries over from one test to the next.
class AuthGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("brenso-guard-" + ids::random_hex(6));
        fs::create_directories(dir_);
        config_.data_dir = dir_;
        // Five tokens at once and six a minute, that is one new token every 10 seconds. The
        // throttling tests count on exactly these numbers, and they have to be set before the
        // services are built from config_.
        config_.auth_client_burst = 5;
        config_.auth_client_per_minute = 6;
        db_ = db::Database::open("", dir_, 4);
        // The tables have to exist before the helpers below insert users by plain SQL.
        db::migrate(*db_, db::builtin_migrations());
        services_ = std::make_unique<Services>(Services{config_, *db_});
        register_all_routes(router_, *services_);
        // The callback reads services_ through this at each call, so the services must live as
        // long as requests are dispatched.
        dispatcher_ = std::make_unique<http::Dispatcher>(
            router_, [this](const http::Route& r, http::Request& q) { return access::check(*services_, r, q); },
            nullptr);
    }
    void TearDown() override {
        // The dispatcher goes first because its callback uses the services, and the database is
        // let go before its directory is deleted.
        dispatcher_.reset();
        db_.reset();
        fs::remove_all(dir_);
    }

    // Writes a verified user with a real password hash straight into the table. Going through
    // sign-up would take a token from a client's bucket and upset the counts. $2 fills both email
    // and email_key, so the address is stored as its own key.
    void account(const std::string& email, const std::string& password) {
        auto lease = db_->acquire();
        lease->execute(
            "INSERT INTO users (id, email, email_key, password_hash, first_name, last_name, email_verified, "
            "created_at, updated_at) VALUES ($1, $2, $2, $3, 'Owner', 'Tester', 1, $4, $4)",
            {ids::random_id(), email, auth::hash_password(password), now_text()});
    }

    // Sends one JSON POST as the client address in from. The cookie of the last sign_in_person
    // call goes along, and without such a call the request is anonymous.
    Answer post(const std::string& path, const json::object& body, const std::string& from,
                const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        http::Request req;
        req.method = http::Method::post;
        req.target = req.path = path;
        // Splits the path into segments without the leading slash: "/api/auth/login" becomes
        // "api", "auth" and "login". The loop takes what stands before each slash, and the last
        // piece, which has none after it, is pushed afterwards.
        std::string rest = path.substr(1);
        for (std::size_t i; (i = rest.find('/')) != std::string::npos; rest = rest.substr(i + 1))
            req.segments.push_back(rest.substr(0, i));
        req.segments.push_back(rest);
        req.remote_address = from;
        req.headers.set("Content-Type", "application/json");
        // add puts the caller's headers beside those already there, while set is used above for
        // the one content type.
        for (const auto& [k, v] : headers) req.headers.add(k, v);
        if (!cookie_.empty()) req.headers.set("Cookie", cookie_);
        // The plan is made before the body is filled in, so it has to be decided from the head
        // alone; handle then gets the complete request.
        auto plan = dispatcher_->plan(req);
        req.body = json::serialize(body);
        auto res = dispatcher_->handle(plan, req);
        Answer a{res.status, nullptr, std::string(res.headers.get("Retry-After").value_or(""))};
        // The response body is a variant, and only a non-empty string in it is parsed. Text that
        // is not JSON makes parse throw, which fails the test.
        if (auto s = std::get_if<std::string>(&res.body); s && !s->empty()) a.body = json::parse(*s);
        return a;
    }
    // A verified account with a session, used for the calls that follow.
    std::string sign_in_person(const std::string& email, const std::string& first = "Mallory") {
        const auto id = ids::random_id();
        auto lease = db_->acquire();
        // The row has no password hash: the session is created directly below, so no login request
        // is made, nothing is hashed and no client token is spent.
        lease->execute(
            "INSERT INTO users (id, email, email_key, first_name, last_name, email_verified, created_at, updated_at)"
            " VALUES ($1, $2, $2, $3, 'Tester', 1, $4, $4)",
            {id, email, first, now_text()});
        // Replaces the cookie of whoever was signed in before, so later calls to post and get act
        // as this person.
        cookie_ = std::string(auth::kSessionCookie) + "=" + auth::create_session(*lease, config_, id);
        return id;
    }
    // For queries whose first column is a number and which return a row, such as COUNT(*). The
    // temporary lease lasts until the end of the statement, so the row is read while the
    // connection is still held.
    std::int64_t count(const std::string& sql) { return db_->acquire()->query_one(sql)->int64(0); }

    // The counterpart of post for reads. The text in q enters the query map as it is, with no
    // percent-encoding, so tests can pass "%" or "org 059" directly. An empty q leaves the
    // parameter out altogether.
    Answer get(const std::string& path, const std::string& q = {}) {
        http::Request req;
        req.method = http::Method::get;
        req.path = path;
        req.target = q.empty() ? path : path + "?q=" + q;
        std::string rest = path.substr(1);
        for (std::size_t i; (i = rest.find('/')) != std::string::npos; rest = rest.substr(i + 1))
            req.segments.push_back(rest.substr(0, i));
        req.segments.push_back(rest);
        if (!q.empty()) req.query.emplace("q", q);
        req.remote_address = "127.0.0.1";
        if (!cookie_.empty()) req.headers.set("Cookie", cookie_);
        auto plan = dispatcher_->plan(req);
        auto res = dispatcher_->handle(plan, req);
        Answer a{res.status, nullptr, {}};
        if (auto s = std::get_if<std::string>(&res.body); s && !s->empty()) a.body = json::parse(*s);
        return a;
    }

    // In the tests below 400 means a wrong password and 429 a refusal by one of the two limits.
    // The address in from decides whose bucket pays.
    Answer login(const std::string& email, const std::string& password, const std::string& from) {
        return post("/api/auth/login", {{"email", email}, {"password", password}}, from);
    }

    fs::path dir_;
    std::string cookie_;
    Config config_;
    std::unique_ptr<db::Database> db_;
    std::unique_ptr<Services> services_;
    http::Router router_;
    std::unique_ptr<http::Dispatcher> dispatcher_;
};

// Throws when the body is not an object or has no error text, so it suits only answers known to be
// JSON errors.
std::string error_of(const Answer& a) { return json::value_to<std::string>(a.body.at("error")); }

// Status 429 also comes from the per-account delay, so the spray test compares this text to tell
// that the per-client limit was the one that refused.
const char* const kClientThrottled = "Too many attempts from your network. Please wait a moment and try again.";

}  // namespace

// Someone else trying wrong passwords delays the owner briefly but never locks the account:
// once the delay has passed, the right password from the owner's address signs in.
TEST_F(AuthGuardTest, OwnerSignsInDuringAnAttackFromAnotherAddress) {
    // Time stands still unless the test advances it, so the delays are passed without sleeping and
    // no token comes back by accident.
    clock::Manual time;
    account("owner@example.com", "Right!pass1");
    int failures = 0, delayed = 0;
    // Only tries that reach the password check count as failures. A refused one moves the clock by
    // exactly the Retry-After it was given and is repeated, and the cap of 20 refusals ends the
    // test if the delay never runs out.
    while (failures < 5) {
        auto a = login("owner@example.com", "Wrong!pass1", "198.51.100.7");
        if (a.status == 429) {
            ++delayed;
            time.advance(std::chrono::seconds(std::stoi(a.retry_after)));
        } else {
            ASSERT_EQ(a.status, 400);
            ++failures;
        }
        ASSERT_LT(delayed, 20);
    }
    // Without at least one refusal among the five failures, the rest of the test would say nothing
    // about the delay.
    EXPECT_GT(delayed, 0);

    // The owner right after the last failure: asked to wait, then let in.
    auto early = login("owner@example.com", "Right!pass1", "203.0.113.9");
    // This address has made no attempt before, so its own bucket is full and the refusal has to
    // come from the account's delay, even though the password is right.
    ASSERT_EQ(early.status, 429);
    const auto wait = std::stoi(early.retry_after);
    EXPECT_GT(wait, 0);
    // Five failures may cost the owner a minute at most.
    EXPECT_LE(wait, 60);
    // Moves on by the announced time and not a second more. A Retry-After rounded down would leave
    // the delay still running, and the login below would get another 429.
    time.advance(std::chrono::seconds(wait));
    auto in = login("owner@example.com", "Right!pass1", "203.0.113.9");
    EXPECT_EQ(in.status, 200) << json::serialize(in.body);

    // Success clears the account's failures: one more wrong try is not delayed.
    EXPECT_EQ(login("owner@example.com", "Wrong!pass1", "198.51.100.8").status, 400);
}

// One wrong password sprayed over many accounts is caught per client address, other addresses
// go on, and the address gets a token back with time.
TEST_F(AuthGuardTest, SprayingOneClientIsThrottledPerAddress) {
    clock::Manual time;
    account("real@example.com", "Right!pass1");
    int refused = 0, wrong = 0;
    Answer last;
    for (int i = 0; i < 30; ++i) {
        // None of the victim accounts exists and each name is tried once, so no account builds up
        // a delay and the client's bucket alone decides. An unknown account gets the same 400 as a
        // wrong password.
        last = login("victim" + std::to_string(i) + "@example.com", "Summer2024!", "198.51.100.7");
        if (last.status == 429) {
            ++refused;
            EXPECT_EQ(error_of(last), kClientThrottled);
            EXPECT_GT(std::stoi(last.retry_after), 0);
        } else {
            ++wrong;
            EXPECT_EQ(last.status, 400);
        }
    }
    EXPECT_EQ(wrong, 5);  // the burst
    // The clock has not moved during the loop, so nothing was refilled: 30 tries less the 5 tokens
    // leave 25 refusals.
    EXPECT_EQ(refused, 25);
    // The client is refused even with a right password; another address is not.
    EXPECT_EQ(login("real@example.com", "Right!pass1", "198.51.100.7").status, 429);
    EXPECT_EQ(login("real@example.com", "Right!pass1", "203.0.113.9").status, 200);
    // The wait was read from the last sprayed try, before the refused login above. It still holds
    // because a refused try takes no token and does not put the next one off.
    time.advance(std::chrono::seconds(std::stoi(last.retry_after)));
    EXPECT_EQ(login("real@example.com", "Right!pass1", "198.51.100.7").status, 200);
}

// Sign-up, code and reset requests each take a token from the client's bucket.
TEST_F(AuthGuardTest, MailSendingCallsAreThrottledPerAddress) {
    clock::Manual time;
    struct Case {
        const char* path;
        json::object body;
    };
    int i = 0;
    const Case cases[] = {
        {"/api/auth/signup", {{"email", "new@example.com"}, {"password", "Good!pass123"}}},
        {"/api/auth/send-otp", {{"email", "new@example.com"}}},
        {"/api/auth/reset-password", {{"email", "other@example.com"}}},
    };
    for (const auto& c : cases) {
        const auto from = "192.0.2." + std::to_string(++i);
        std::vector<int> statuses;
        for (int n = 0; n < 7; ++n) {
            json::object body = c.body;
            std::string email(1, 'p');
            email += std::to_string(n);
            email += '-';
            email += json::value_to<std::string>(c.body.at("email"));
            body["email"] = email;
            statuses.push_back(post(c.path, body, from).status);
        }
        // Seven calls with the clock standing still: five tokens, then two refusals. The addresses
        // in the reset case have no account, and their requests are answered 200 all the same.
        EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 200, 200, 429, 429})) << c.path;
    }
}

TEST(ClientAddress, ForwardedForCountsOnlyFromTrustedProxies) {
    struct Case {
        const char* label;
        std::string peer;
        // One element for each header line. Several lines count as one list in their order, so the
        // entry in the last line is the nearest one.
        std::vector<std::string> forwarded;
        std::vector<std::string> proxies;
        std::string expect;
    };
    const Case cases[] = {
        {"no proxy configured", "198.51.100.7", {"203.0.113.1"}, {}, "198.51.100.7"},
        {"peer is not the proxy", "198.51.100.7", {"203.0.113.1"}, {"10.0.0.1"}, "198.51.100.7"},
        {"through the proxy", "10.0.0.1", {"203.0.113.1"}, {"10.0.0.1"}, "203.0.113.1"},
        {"spoofed entries left of the proxy's", "10.0.0.1", {"1.2.3.4, 203.0.113.1"}, {"10.0.0.1"}, "203.0.113.1"},
        {"two proxies", "10.0.0.1", {"1.2.3.4, 203.0.113.1, 10.0.0.2"}, {"10.0.0.1", "10.0.0.2"}, "203.0.113.1"},
        {"several header lines", "10.0.0.1", {"1.2.3.4", "203.0.113.5"}, {"10.0.0.1"}, "203.0.113.5"},
        {"garbage", "10.0.0.1", {"not-an-address"}, {"10.0.0.1"}, "10.0.0.1"},
        {"no header", "10.0.0.1", {}, {"10.0.0.1"}, "10.0.0.1"},
        {"mapped IPv4 peer", "::ffff:10.0.0.1", {"2001:db8::1"}, {"10.0.0.1"}, "2001:db8::1"},
    };
    for (const auto& c : cases) {
        http::Request r;
        r.remote_address = c.peer;
        for (const auto& f : c.forwarded) r.headers.add("X-Forwarded-For", f);
        EXPECT_EQ(http::client_address(r, c.proxies), c.expect) << c.label;
    }
}

TEST(WorkPool, RefusesPastTheQueueAndRunsBelowTheCaller) {
    // One worker and one waiting place. run blocks its caller until the work is done and returns
    // true, or returns false at once without running it, which is why the first two jobs need
    // threads of their own.
    WorkPool pool(1, 1);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> started{false};
    std::atomic<int> ran{0};
    const int caller_nice = getpriority(PRIO_PROCESS, 0);
    // Starts at the caller's value, so the comparison at the end fails if the job never records
    // its own. On Linux the nice value belongs to the thread, so the worker can differ from the
    // test.
    std::atomic<int> worker_nice{caller_nice};
    std::thread first([&] {
        EXPECT_TRUE(pool.run([&] {
            worker_nice = getpriority(PRIO_PROCESS, 0);
            started = true;
            released.wait();
            ++ran;
        }));
    });
    while (!started) std::this_thread::yield();
    // Waiting for started makes sure the first job has left the queue. Otherwise it could still
    // hold the only waiting place and the second job would be refused.
    EXPECT_FALSE(pool.full());
    std::thread second([&] { EXPECT_TRUE(pool.run([&] { ++ran; })); });
    while (!pool.full()) std::this_thread::yield();
    EXPECT_EQ(pool.waiting(), 1u);
    // Adds 100 rather than 1, so a job that was refused and yet ran could not be mistaken for one
    // of the other two.
    EXPECT_FALSE(pool.run([&] { ran += 100; }));  // one running, one waiting: the third is refused
    // Has to come before the joins, since the first job waits for it and the second waits for the
    // worker.
    release.set_value();
    first.join();
    second.join();
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(pool.full());
    EXPECT_GT(worker_nice, caller_nice);  // the work yields the processor to request handling
    // What a job throws reaches the caller of run, and the worker has to survive it: the next job
    // still runs, and its count is already visible when run returns.
    EXPECT_THROW(pool.run([] { throw std::runtime_error("out of memory"); }), std::runtime_error);
    EXPECT_TRUE(pool.run([&] { ++ran; }));
    EXPECT_EQ(ran, 3);
}

TEST(RateLimiter, RefillsWithTime) {
    clock::Manual time;
    // A burst of 2 and 60 a minute, that is one token a second, counted for each key on its own.
    RateLimiter limiter(2, 60);
    EXPECT_TRUE(limiter.take("a"));
    EXPECT_TRUE(limiter.take("a"));
    EXPECT_FALSE(limiter.take("a"));
    EXPECT_TRUE(limiter.take("b"));
    // The refused third take has cost nothing, so the next token is due after a single second.
    EXPECT_EQ(limiter.wait("a"), 1s);
    time.advance(1s);
    EXPECT_EQ(limiter.wait("a"), 0s);
    EXPECT_TRUE(limiter.take("a"));
    time.advance(1h);  // never more than the burst
    EXPECT_TRUE(limiter.take("a"));
    EXPECT_TRUE(limiter.take("a"));
    // An hour at one token a second would bring 3600, but the bucket stops at 2, so the third take
    // fails again.
    EXPECT_FALSE(limiter.take("a"));
    // Keys only asked about are not kept: a flood of new client addresses costs no memory.
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(limiter.wait("client:10.0." + std::to_string(i)), 0s);
    // Only "a" and "b", the keys that take was called with, have a bucket.
    EXPECT_EQ(limiter.size(), 2u);
}

// The help forms name the signed-in account as the sender; the typed address is only a contact
// address, marked as given by the sender.
TEST_F(AuthGuardTest, HelpMailNamesTheSignedInAccount) {
    config_.support_email = "team@brenso.test";
    sign_in_person("mallory@example.com");
    // Returns the first mail in the outbox that contains the subject, or an empty text when none
    // does. Directory order is not fixed, so each subject must occur in one mail only. An empty
    // text would also pass the checks that something is absent, so these need a check beside them
    // that something is present.
    auto mail_text = [&](const std::string& subject) {
        for (const auto& f : fs::directory_iterator(dir_ / "outbox")) {
            std::ifstream in(f.path());
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (text.find(subject) != std::string::npos) return text;
        }
        return std::string();
    };
    ASSERT_EQ(
        post("/api/support", {{"email", "ceo@example.com"}, {"subject", "Refund"}, {"message", "Pay me"}}, "127.0.0.1")
            .status,
        200);
    auto forged = mail_text("Refund");
    EXPECT_NE(forged.find("Support request from Mallory Tester <mallory@example.com>, signed in"), std::string::npos)
        << forged;
    EXPECT_NE(forged.find("Contact address given by the sender: ceo@example.com"), std::string::npos) << forged;
    // The typed address may appear as a contact, but not in the place of the sender.
    EXPECT_EQ(forged.find("from ceo@example.com"), std::string::npos) << forged;

    // The typed address differs from the account's only in the case of one letter. It has to count
    // as the same one, so the mail carries no contact line.
    ASSERT_EQ(post("/api/feedback", {{"email", "Mallory@example.com"}, {"subject", "Nice"}, {"message", "Works"}},
                   "127.0.0.1")
                  .status,
              200);
    auto own = mail_text("Nice");
    EXPECT_NE(own.find("Feedback from Mallory Tester <mallory@example.com>, signed in"), std::string::npos) << own;
    EXPECT_EQ(own.find("Contact address"), std::string::npos) << own;
}

// Every name-like field goes through the shared check: refused with its own label, nothing
// stored; padding is trimmed before the length rules.
TEST_F(AuthGuardTest, NameFieldsRefuseHiddenCharacters) {
    sign_in_person("olive@example.com", "Olive");
    struct Case {
        const char* path;
        json::object body;
        std::string error;
    };
    // The length 9 keeps the zero byte and what follows it, where a plain literal would end at
    // "Acme". A name made only of invisible characters is trimmed to nothing and therefore fails
    // the length rule instead. Where the second field is the bad one, the first is valid, so the
    // label in the error shows which field was checked.
    const Case cases[] = {
        {"/api/organisations",
         {{"name", "Acme\u202Eevil"}, {"accountType", "host"}},
         "Organisation name must not contain characters that change the text direction"},
        {"/api/organisations",
         {{"name", std::string("Acme\0Corp", 9)}, {"accountType", "host"}},
         "Organisation name must not contain control characters or line breaks"},
        {"/api/organisations",
         {{"name", "\u200B\u200B\u3164\u200B"}, {"accountType", "host"}},
         "Organisation name must be at least 2 characters."},
        {"/api/organisations",
         {{"name", "Acme"}, {"accountType", "host"}, {"discipline", "Civil\r\nBcc: x"}},
         "Discipline must not contain control characters or line breaks"},
        {"/api/onboarding/profile",
         {{"firstName", "Ann\nAdmin"}, {"lastName", "Tester"}},
         "First name must not contain control characters or line breaks"},
        {"/api/onboarding/profile",
         {{"firstName", "Ann"}, {"lastName", "\u2067Tester"}},
         "Last name must not contain characters that change the text direction"},
    };
    for (const auto& c : cases) {
        auto a = post(c.path, c.body, "127.0.0.1");
        EXPECT_EQ(a.status, 400) << c.path << " " << json::serialize(c.body);
        // error_of throws on a body that is not an object, which would end the test before the
        // remaining cases have run.
        if (a.body.is_object()) {
            EXPECT_EQ(error_of(a), c.error) << json::serialize(c.body);
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM organisations"), 0);
    // The only user was created as Olive, so a first name stored by one of the refused profile
    // calls would show up here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE first_name <> 'Olive'"), 0);

    auto made =
        post("/api/organisations", {{"name", "\u200B Cafe\u0301 Co\u00A0"}, {"accountType", "host"}}, "127.0.0.1");
    ASSERT_EQ(made.status, 200) << json::serialize(made.body);
    EXPECT_EQ(db_->acquire()->query_one("SELECT name FROM organisations")->text(0), "Caf\u00e9 Co");
    const auto org = json::value_to<std::string>(made.body.at("data").at("id"));
    // Names a real organisation, so the name is the one thing wrong with the request.
    auto project = post("/api/add-project", {{"name", "Tower\u202E"}, {"organisationId", org}}, "127.0.0.1");
    EXPECT_EQ(project.status, 400);
    EXPECT_EQ(error_of(project), "Project name must not contain characters that change the text direction");
}

// A person in very many organisations gets bounded header lists with totals, and finds the
// rest through the search.
TEST_F(AuthGuardTest, ShellListsAreBoundedAndSearchable) {
    sign_in_person("busy@example.com", "Busy");
    // Made out of order, so that the lists' order is not the order of the rows; more projects than
    // the service sorts by itself.
    for (int n = 0; n < 60; ++n) {
        // 37 and 60 have no common factor, so i takes each value from 0 to 59 once: 0, 37, 14, 51
        // and so on.
        const int i = (n * 37) % 60;
        char name[32];
        // The zeros in front make alphabetical order the same as numerical order, which the
        // positions checked below rely on.
        std::snprintf(name, sizeof name, "Org %03d", i);
        auto made = post("/api/organisations", {{"name", name}, {"accountType", "host"}}, "127.0.0.1");
        ASSERT_EQ(made.status, 200) << json::serialize(made.body);
        // Four projects in each organisation make 240. Together with the organisations that is 300
        // posts from one address with a burst of 5, so these routes must not draw on the sign-in
        // bucket.
        const auto org = json::value_to<std::string>(made.body.at("data").at("id"));
        for (const char* p : {"West", "North", "South", "East"})
            ASSERT_EQ(
                post("/api/add-project", {{"name", std::string(p) + " " + name}, {"organisationId", org}}, "127.0.0.1")
                    .status,
                200);
    }
    auto layout = get("/api/layout");
    ASSERT_EQ(layout.status, 200);
    const auto& header = layout.body.at("header");
    EXPECT_EQ(header.at("organisations").as_array().size(), 50u);
    EXPECT_EQ(header.at("projects").as_array().size(), 100u);
    // The totals count everything, while the lists stop at 50 and 100.
    EXPECT_EQ(header.at("organisationsTotal"), json::value(60));
    EXPECT_EQ(header.at("projectsTotal"), json::value(240));
    EXPECT_EQ(header.at("organisations").at(0).at("name"), json::value("Org 000"));
    EXPECT_EQ(header.at("organisations").at(49).at("name"), json::value("Org 049"));
    // Projects are ordered by organisation first and by their own name within it. Position 3 is
    // therefore "West Org 000", and position 99, which is 24 * 4 + 3, is "West Org 024". Sorted by
    // project name alone, position 3 would be "East Org 003".
    EXPECT_EQ(header.at("projects").at(0).at("name"), json::value("East Org 000"));
    EXPECT_EQ(header.at("projects").at(3).at("name"), json::value("West Org 000"));
    EXPECT_EQ(header.at("projects").at(99).at("name"), json::value("West Org 024"));
    auto header_data = get("/api/projects/info/header-data");
    EXPECT_EQ(header_data.body.at("organisations").as_array().size(), 50u);
    auto mine = get("/api/organisations/user");
    // This list is not cut at fifty: it holds all 60, and hasMore says that nothing was left out.
    EXPECT_EQ(mine.body.at("organisations").as_array().size(), 60u);
    EXPECT_EQ(mine.body.at("hasMore"), json::value(false));

    // Beyond the first fifty: "Org 059" and its projects (found by the organisation's name too).
    auto found = get("/api/shell/search", "org 059");
    ASSERT_EQ(found.status, 200) << json::serialize(found.body);
    ASSERT_EQ(found.body.at("organisations").as_array().size(), 1u);
    EXPECT_EQ(found.body.at("organisations").at(0).at("name"), json::value("Org 059"));
    EXPECT_EQ(found.body.at("projects").as_array().size(), 4u);
    auto south = get("/api/shell/search", "SOUTH");
    // The search ignores case and matches one project in each of the 60 organisations. It lists 20
    // of them, 000 to 019, and gives the full number beside them.
    EXPECT_EQ(south.body.at("projects").as_array().size(), 20u);
    EXPECT_EQ(south.body.at("projectsTotal"), json::value(60));
    EXPECT_EQ(south.body.at("projects").at(19).at("name"), json::value("South Org 019"));
    // LIKE wildcards in the text match themselves only.
    for (const char* wild : {"%", "_", "\\"}) {
        // Taken as a pattern, "%" would match every name. None of the names contains one of these
        // three characters, so a literal search finds nothing.
        auto none = get("/api/shell/search", wild);
        EXPECT_EQ(none.status, 200);
        EXPECT_EQ(none.body.at("organisations").as_array().size(), 0u) << wild;
        EXPECT_EQ(none.body.at("projects").as_array().size(), 0u) << wild;
    }
    auto empty = get("/api/shell/search", "");
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(error_of(empty), "Please enter something to search for");

    // An organisation's layout is bounded the same way: here 114 projects.
    const auto user = json::value_to<std::string>(layout.body.at("id"));
    const auto org = json::value_to<std::string>(found.body.at("organisations").at(0).at("id"));
    {
        // Plain SQL saves 110 requests, and the block gives the lease back before the layout is
        // asked for.
        auto lease = db_->acquire();
        for (int i = 0; i < 110; ++i) {
            const auto id = "bulk-" + std::to_string(i);
            lease->execute(
                "INSERT INTO projects (id, organisation_id, name, created_at, updated_at)"
                " VALUES ($1, $2, $3, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
                {id, org, "Bulk " + std::to_string(i)});
            // The user is made a member of each new project. $1 can serve as both the row's id and
            // the project's id because there is one membership for each project.
            lease->execute(
                "INSERT INTO project_members (id, project_id, user_id, organisation_id, created_at, updated_at)"
                " VALUES ($1, $1, $2, $3, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
                {id, user, org});
        }
    }
    auto org_layout = get("/api/organisation/" + org + "/layout");
    ASSERT_EQ(org_layout.status, 200) << json::serialize(org_layout.body);
    EXPECT_EQ(org_layout.body.at("projects").as_array().size(), 100u);
    // The 4 projects made through the service and the 110 inserted here.
    EXPECT_EQ(org_layout.body.at("projectsTotal"), json::value(114));
    EXPECT_EQ(org_layout.body.at("usersTotal"), json::value(1));
}

TEST(GuardSettings, ParsedFromFlagsAndEnvironment) {
    // Puts a program name in front, as a real argument list has one, and answers lookups of
    // environment variables itself, so the settings of the machine running the test cannot leak
    // in.
    auto parse = [](std::vector<const char*> args, const char* proxies_env) {
        args.insert(args.begin(), "brenso-service");
        return parse_config(static_cast<int>(args.size()), args.data(), [&](const char* name) -> const char* {
            return std::string_view(name) == "BRENSO_TRUSTED_PROXY" ? proxies_env : nullptr;
        });
    };
    auto defaults = parse({}, nullptr).config;
    EXPECT_EQ(defaults.auth_client_burst, 10u);
    EXPECT_EQ(defaults.hash_workers, 1u);
    EXPECT_TRUE(defaults.trusted_proxies.empty());
    // A value may follow its flag as the next argument or after an equals sign. The list from the
    // environment is split at commas and its blanks dropped, but the mapped address stays as
    // written.
    auto r = parse({"--auth-client-burst", "50", "--auth-client-per-minute=30", "--hash-workers", "2"},
                   "10.0.0.1, ::ffff:10.0.0.2");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.config.auth_client_burst, 50u);
    EXPECT_EQ(r.config.auth_client_per_minute, 30u);
    EXPECT_EQ(r.config.hash_workers, 2u);
    EXPECT_EQ(r.config.trusted_proxies, (std::vector<std::string>{"10.0.0.1", "::ffff:10.0.0.2"}));
    // A host name is refused, since the setting takes addresses only, and the message quotes the
    // value that was given.
    EXPECT_EQ(parse({"--trusted-proxy", "proxy.local"}, nullptr).error,
              "--trusted-proxy needs IP addresses separated by commas, got 'proxy.local'");
    EXPECT_EQ(parse({"--hash-workers", "0"}, nullptr).error, "--hash-workers needs a number from 1 to 64");
}
