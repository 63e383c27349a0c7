// The HTTP server over real loopback connections: answers, limits, streaming and stopping.
#include "http/server.hpp"
#include "core/ids.hpp"
#include "db/database.hpp"
#include "http/fields.hpp"
#include "http/static_site.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace brenso;
using tcp = asio::ip::tcp;

namespace {

// One response copied out of the parser, so it stays valid after the connection has moved on.
// json() parses the body anew on each call and throws when the body is not JSON, which fails a
// test that expected a JSON error.
struct Answer {
    int status = 0;
    std::string body;
    bhttp::fields headers;
    json::value json() const { return json::parse(body); }
};

// A plain client that keeps one connection open, so keep-alive can be observed.
class Client {
public:
    // Connects at once and throws when nothing listens on the port. The stop test relies on that
    // to show that the server is gone.
    explicit Client(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }
    // Takes the request by value because it adds headers to it. The whole request is written
    // before an answer is read, even with Expect: 100-continue.
    Answer send(bhttp::request<bhttp::string_body> req) {
        req.version(11);
        req.set(bhttp::field::host, "localhost");
        // Bodies are JSON unless a test says otherwise, as the client sends them.
        if (!req.body().empty() && req.find(bhttp::field::content_type) == req.end())
            req.set(bhttp::field::content_type, "application/json");
        // Content-Length is added only when there is a body and the caller has not already chosen
        // a length or chunking.
        if (!req.has_content_length() && !req.chunked() && !req.body().empty()) req.prepare_payload();
        bhttp::write(socket_, req);
        return receive();
    }
    // For input that send() cannot produce, such as a head that never ends, or for a request whose
    // answer is to be read later.
    void send_raw(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
    Answer receive() {
        Answer a = receive_one();
        while (a.status == 100) a = receive_one();  // interim answers to Expect: 100-continue
        return a;
    }
    // Returns the next response as it comes, interim ones included, so a test can tell whether a
    // 100 was sent before the final status.
    Answer receive_one() {
        bhttp::response_parser<bhttp::string_body> parser;
        // 64 << 20 is 67,108,864 bytes, far above what the routes here return.
        parser.body_limit(64 << 20);
        bhttp::read(socket_, buffer_, parser);
        Answer a;
        a.status = static_cast<int>(parser.get().result_int());
        a.body = parser.get().body();
        a.headers = parser.get().base();
        return a;
    }
    // True when the server has closed the connection.
    bool closed() {
        beast::error_code ec;
        char c;
        // Blocks until the server sends something or closes the connection. A byte that arrives
        // means the connection is still open, so the result is then false.
        socket_.read_some(asio::buffer(&c, 1), ec);
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    }

private:
    // socket_ is built from io_, so io_ must be declared first; it is then also destroyed last.
    asio::io_context io_;
    tcp::socket socket_;
    // Kept between calls because a read may take in bytes of the following response, and a fresh
    // buffer would lose them.
    beast::flat_buffer buffer_;
};

// Sets no Content-Length or content type; Client::send fills them in when there is a body.
bhttp::request<bhttp::string_body> make(bhttp::verb verb, const std::string& target, std::string body = {}) {
    bhttp::request<bhttp::string_body> req{verb, target, 11};
    req.body() = std::move(body);
    return req;
}

// Runs a real server on a thread of its own, with a small set of routes that each provoke one
// behaviour. The limits in SetUp and the sizes used in the tests belong together, so changing one
// side usually means changing the other.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps test processes that run at the same time out of each other's
        // files.
        dir_ = fs::temp_directory_path() / ("brenso-http-" + ids::random_hex(6));
        fs::create_directories(dir_ / "client" / "_app" / "immutable");
        std::ofstream(dir_ / "client" / "index.html") << "<!doctype html><title>entry</title>";
        // Lies next to the client folder, not in it. The path tests look for its content to detect
        // an escape from the folder.
        std::ofstream(dir_ / "secret.txt") << "outside";
        db_ = db::Database::open("", dir_, 2);
        db_->acquire()->exec_script("CREATE TABLE notes (id TEXT PRIMARY KEY, body TEXT NOT NULL)");

        // The last argument limits the body to 256 bytes, small enough for a 400-character note to
        // go over it. The handler reports a missing field by throwing ApiError, whose status and
        // text reach the client.
        add({http::Method::post, "/api/notes", http::Access::public_(),
             [this](http::Request& r) {
                 if (!r.json.is_object() || !r.json.as_object().contains("body"))
                     throw http::ApiError(400, "Note text is required");
                 auto id = ids::random_id();
                 db_->acquire()->execute("INSERT INTO notes (id, body) VALUES ($1, $2)",
                                         {id, json::value_to<std::string>(r.json.at("body"))});
                 return http::Response::json(200, json::object{{"success", true}, {"id", id}});
             },
             http::BodyKind::json, 256});
        // An exception that is not an ApiError. Its text imitates internal detail, and the client
        // must get only the general 500 message.
        add({http::Method::get, "/api/boom", http::Access::public_(), [](http::Request&) -> http::Response {
                 throw std::runtime_error("SELECT secret FROM /var/lib/x failed");
             }});
        add({http::Method::get, "/api/guarded", http::Access::signed_in(), [](http::Request&) {
                 return http::ok({{"message", "should not run"}});
             }});
        // The limit of 8 << 20 is 8,388,608 bytes, so the 3 MiB upload of the test fits.
        add({http::Method::post, "/api/upload", http::Access::public_(),
             [this](http::Request& r) {
                 // The body is already on disk when the handler runs.
                 EXPECT_TRUE(r.body_file && fs::exists(*r.body_file));
                 // Remembered so that the test can check, after the answer, that the server has
                 // removed the file.
                 spooled_ = *r.body_file;
                 std::ifstream in(*r.body_file, std::ios::binary);
                 std::string content((std::istreambuf_iterator<char>(in)), {});
                 // Size and last five bytes together show that the body arrived complete. The
                 // content must be at least five bytes long, or substr throws.
                 return http::Response::json(200, json::object{{"success", true},
                                                               {"size", content.size()},
                                                               {"tail", content.substr(content.size() - 5)}});
             },
             http::BodyKind::file, 8 << 20});
        add({http::Method::get, "/api/stream", http::Access::public_(), [](http::Request&) {
                 // The counter is shared, so copies of the source continue one count. The source
                 // gives 0, 1 and 2, and then nullopt ends the stream.
                 auto n = std::make_shared<int>(0);
                 http::Response r;
                 r.headers.set("Content-Type", "text/event-stream");
                 r.body = http::ChunkSource([n]() -> std::optional<std::string> {
                     if (*n == 3) return std::nullopt;
                     return "data: " + std::to_string((*n)++) + "\n\n";
                 });
                 return r;
             }});
        // Lies outside /api, where unclaimed pages get the client's entry page, so its own text
        // shows that a route wins over the static site.
        add({http::Method::get, "/auth/google", http::Access::public_(),
             [](http::Request&) { return http::Response::text(200, "provider entry", "text/plain"); }});
        add({http::Method::get, "/api/slow", http::Access::public_(), [this](http::Request&) {
                 // The flag is raised before the sleep, so a test that sees it knows the request
                 // is inside the handler and has about 400 ms left.
                 slow_started_ = true;
                 std::this_thread::sleep_for(std::chrono::milliseconds(400));
                 return http::ok({{"message", "finished"}});
             }});

        add({http::Method::get, "/api/held", http::Access::signed_in(), [](http::Request&) {
                 return http::ok({{"message", "should not run"}});
             }});
        add({http::Method::post, "/api/guarded-upload", http::Access::signed_in(),
             [](http::Request&) {
                 return http::ok({{"message", "should not run"}});
             },
             http::BodyKind::file, 8 << 20});
        add({http::Method::post, "/api/by-body",
             http::Access::org_member().from(http::IdSource::body("organisationId")),
             [](http::Request&) {
                 return http::ok({{"message", "let through"}});
             },
             http::BodyKind::json});

        site_ = std::make_unique<http::StaticSite>(dir_ / "client");
        // The dispatcher gets a bare pointer to site_, and the lambda captures the fixture, so
        // both must outlive the server.
        dispatcher_ = std::make_unique<http::Dispatcher>(
            router_, [this](const http::Route& route, http::Request& r) { return check(route, r); }, site_.get());
        http::ServerOptions o;
        // Port 0 lets the system pick a free port. bind() returns the one chosen, and it is stored
        // before the server thread starts and a client needs it.
        o.port = 0;
        o.spool_dir = dir_ / "spool";
        // Two threads match the two checks that the access test holds up at once; with more
        // threads that test would prove less.
        o.threads = 2;
        // The oversized-header tests send a filler of 8000 bytes against this limit of 4096.
        o.header_limit = 4096;
        o.access_log = false;
        o.idle_timeout = std::chrono::milliseconds(5000);
        // Shorter than the idle timeout, so a head that never ends is answered after about a
        // second.
        o.header_timeout = std::chrono::milliseconds(1000);
        // The connection test fills these eight places and expects the ninth client to be turned
        // away.
        o.max_connections = 8;
        server_ = std::make_unique<http::Server>(o, *dispatcher_);
        port_ = server_->bind();
        thread_ = std::thread([this] { server_->run(false); });
    }

    // The order matters: the server thread is joined before the server is destroyed, and the
    // database is released before its directory is deleted. The error code keeps a failed removal
    // from throwing.
    void TearDown() override {
        stop();
        server_.reset();
        db_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Can be called twice. After the join the thread is no longer joinable, so TearDown does
    // nothing more here when a test has already stopped the server.
    void stop() {
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }

    void add(http::Route r) { router_.add(std::move(r)); }

    // Stands in for the access check: /api/held waits until the test lets it go (as a check waiting
    // on the database would), /api/by-body lets through the organisation "mine" named in the body.
    http::AccessDecision check(const http::Route& route, http::Request& r) {
        // Counts itself in and wakes the test, then waits for release_. The wait ends after ten
        // seconds at the latest, and released_ grows only when the release really came, so a
        // timeout cannot pass for a success.
        if (route.path == "/api/held") {
            std::unique_lock lock(hold_mutex_);
            ++held_;
            hold_cv_.notify_all();
            if (hold_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return release_; })) ++released_;
        }
        if (route.path == "/api/by-body") {
            // Needs the parsed body. A body that is not an object, or lacks the field, leaves org
            // null and ends in the 404 below.
            const auto* org = r.json.is_object() ? r.json.as_object().if_contains("organisationId") : nullptr;
            // An empty decision lets the request through; the others carry the status and message
            // of the refusal.
            if (org && *org == "mine") return {};
            return {404, "Organisation not found"};
        }
        // Reached by the remaining guarded routes and by /api/held once its wait is over, so their
        // handlers do not run.
        return {401, "Not signed in"};
    }
    std::size_t note_count() { return db_->acquire()->query("SELECT id FROM notes").size(); }

    fs::path dir_;
    std::unique_ptr<db::Database> db_;
    http::Router router_;
    std::unique_ptr<http::StaticSite> site_;
    std::unique_ptr<http::Dispatcher> dispatcher_;
    std::unique_ptr<http::Server> server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    fs::path spooled_;
    // Atomic because a server thread sets it while the test thread polls it.
    std::atomic<bool> slow_started_{false};
    std::mutex hold_mutex_;
    std::condition_variable hold_cv_;
    // Both counters and release_ are shared between the checks and the test, with hold_mutex_
    // guarding them while checks are waiting.
    int held_ = 0, released_ = 0;
    bool release_ = false;
};

}  // namespace

TEST_F(ServerTest, FailuresAreJsonWithTheRightStatus) {
    Client c(port_);
    struct Case {
        bhttp::verb verb;
        std::string target;
        std::string body;
        int status;
        std::string error;
        std::string origin = {};
    };
    const Case cases[] = {
        {bhttp::verb::get, "/api/unknown/path", "", 404, "Not found"},
        {bhttp::verb::put, "/api/notes", "", 405, "Method not allowed"},
        {bhttp::verb::post, "/api/notes", "{\"body\": ", 400, "Invalid JSON in request body"},
        {bhttp::verb::post, "/api/notes", "[1, 2", 400, "Invalid JSON in request body"},
        {bhttp::verb::post, "/api/notes", "{}", 400, "Note text is required"},
        {bhttp::verb::get, "/api/guarded", "", 401, "Not signed in"},
        {bhttp::verb::get, "/api/boom", "", 500, "Internal server error"},
        {bhttp::verb::post, "/api/notes", R"({"body": "x"})", 403, "Cross-site request refused",
         "https://elsewhere.example"},
    };
    // All cases share one connection, so each refusal must also leave it usable for the next
    // request.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.target + " " + k.body);
        auto req = make(k.verb, k.target, k.body);
        if (!k.body.empty()) req.set(bhttp::field::content_type, "application/json");
        // An empty origin means that no Origin header is sent, so only the last case counts as
        // coming from another site.
        if (!k.origin.empty()) req.set(bhttp::field::origin, k.origin);
        auto a = c.send(req);
        EXPECT_EQ(a.status, k.status);
        EXPECT_EQ(a.headers[bhttp::field::content_type], "application/json");
        auto j = a.json();
        EXPECT_EQ(j.at("error"), json::value(k.error));
        EXPECT_EQ(j.at("success"), json::value(false));
    }
    // The handler's detail stays in the log; nothing was written by the refused requests.
    EXPECT_EQ(note_count(), 0u);
    // The body is the same valid JSON as in the request that follows. Only the content type
    // differs, so the 415 comes from that alone, and the final count of one shows that this note
    // was not stored.
    auto sent_as_text = make(bhttp::verb::post, "/api/notes", R"({"body": "kept"})");
    sent_as_text.set(bhttp::field::content_type, "text/plain");
    EXPECT_EQ(c.send(sent_as_text).status, 415);
    auto as_json = make(bhttp::verb::post, "/api/notes", R"({"body": "kept"})");
    as_json.set(bhttp::field::content_type, "application/json");
    auto ok = c.send(as_json);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(note_count(), 1u);
}

// Answers the server gives on its own, before any route: JSON like every other failure.
TEST_F(ServerTest, ConnectionLevelFailuresAreJsonToo) {
    auto expect_json = [](const Answer& a, int status) {
        EXPECT_EQ(a.status, status);
        EXPECT_EQ(a.headers[bhttp::field::content_type], "application/json");
        EXPECT_EQ(a.json().at("success"), json::value(false));
        EXPECT_TRUE(a.json().at("error").is_string());
    };
    {
        Client slow(port_);
        // The blank line that ends a head is missing, so the server keeps waiting until the header
        // timeout answers with 408.
        slow.send_raw("GET /api/unknown HTTP/1.1\r\nHost: x\r\n");  // the head never ends
        expect_json(slow.receive(), 408);
    }
    {
        Client c(port_);
        auto req = make(bhttp::verb::get, "/api/unknown");
        req.set("X-Filler", std::string(8000, 'h'));
        expect_json(c.send(req), 431);
    }
    // Holding the clients in a vector keeps their connections open. Each gets an answer before the
    // next one connects, so all eight are known to be accepted when the ninth arrives.
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<Client>(port_));
        EXPECT_EQ(held.back()->send(make(bhttp::verb::get, "/api/unknown")).status, 404);
    }
    Client extra(port_);
    expect_json(extra.send(make(bhttp::verb::get, "/api/unknown")), 503);
}

TEST_F(ServerTest, MethodNotAllowedNamesTheAllowedMethods) {
    Client c(port_);
    auto a = c.send(make(bhttp::verb::delete_, "/api/notes"));
    EXPECT_EQ(a.status, 405);
    EXPECT_EQ(a.headers[bhttp::field::allow], "POST");
}

TEST_F(ServerTest, KeepsConnectionsAlive) {
    Client c(port_);
    // The same socket carries all these requests. If the server closed it in between, the next
    // send would throw.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.send(make(bhttp::verb::get, "/api/unknown")).status, 404);
    EXPECT_EQ(c.send(make(bhttp::verb::get, "/deep/client/route")).status, 200);
}

TEST_F(ServerTest, PagesOutsideTheApiBelongToTheClientUnlessARouteClaimsThem) {
    Client c(port_);
    EXPECT_EQ(c.send(make(bhttp::verb::get, "/auth/google")).body, "provider entry");
    // The path has no route, so the entry page is served; the query string does not get in the
    // way.
    auto page = c.send(make(bhttp::verb::get, "/auth/verify-email?email=a%40b.c"));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<!doctype html><title>entry</title>");
    // A path claimed for GET refuses POST, and so does a client page without a route. Neither
    // answers a POST with the entry page.
    EXPECT_EQ(c.send(make(bhttp::verb::post, "/auth/google")).status, 405);
    EXPECT_EQ(c.send(make(bhttp::verb::post, "/some/page")).status, 405);
}

TEST_F(ServerTest, RefusesBodiesOverTheRouteLimit) {
    {
        // Declared up front: refused before the body is read, and the connection closes.
        Client c(port_);
        // The wrapper adds 12 characters to the 400, so 412 bytes are declared against a limit of
        // 256.
        auto req = make(bhttp::verb::post, "/api/notes", R"({"body": ")" + std::string(400, 'x') + "\"}");
        req.set(bhttp::field::content_type, "application/json");
        auto a = c.send(req);
        EXPECT_EQ(a.status, 413);
        EXPECT_EQ(a.json().at("error"), json::value("Request body too large"));
        // The unread body may still be on its way, and on an open connection its bytes would be
        // taken for the next request.
        EXPECT_TRUE(c.closed());
    }
    {
        // Chunked: found out while reading.
        Client c(port_);
        std::string chunk(300, 'y');
        char size[16];
        // Chunk sizes are written in hexadecimal, so 300 becomes 12c. No total is declared, and
        // the limit of 256 is passed only while the chunk is being read.
        std::snprintf(size, sizeof size, "%zx", chunk.size());
        c.send_raw(
            "POST /api/notes HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: chunked\r\n\r\n" +
            std::string(size) + "\r\n" + chunk + "\r\n0\r\n\r\n");
        EXPECT_EQ(c.receive().status, 413);
    }
    EXPECT_EQ(note_count(), 0u);
}

TEST_F(ServerTest, AccessChecksRunOnTheWorkersAndBeforeUploadsAreRead) {
    {
        // Refused before a byte of the body is asked for: no "100 Continue" comes first.
        Client c(port_);
        // Declares 1 MiB but sends none of it. That is below the route's 8 MiB limit, so the
        // refusal can only come from the access check.
        c.send_raw(
            "POST /api/guarded-upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\nExpect: 100-continue\r\n\r\n");
        // receive_one() is used because receive() would silently skip a 100 and hide the mistake.
        EXPECT_EQ(c.receive_one().status, 401);
    }
    {
        // A route naming its organisation in the body is checked once the body is parsed.
        Client c(port_);
        EXPECT_EQ(c.send(make(bhttp::verb::post, "/api/by-body", R"({"organisationId": "mine"})")).status, 200);
        EXPECT_EQ(c.send(make(bhttp::verb::post, "/api/by-body", R"({"organisationId": "theirs"})")).status, 404);
        EXPECT_EQ(c.send(make(bhttp::verb::post, "/api/by-body", "{}")).status, 404);
    }
    // Two checks held up at once (as many as there are network threads) leave the network free.
    Client first(port_), second(port_);
    // Sent raw because send() would block here waiting for an answer that comes only after the
    // release.
    first.send_raw("GET /api/held HTTP/1.1\r\nHost: x\r\n\r\n");
    second.send_raw("GET /api/held HTTP/1.1\r\nHost: x\r\n\r\n");
    {
        std::unique_lock lock(hold_mutex_);
        // Waits until both requests are inside the check, with a time limit so that a missing one
        // fails the test instead of hanging it.
        hold_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return held_ == 2; });
        ASSERT_EQ(held_, 2);
    }
    Client page(port_);
    EXPECT_EQ(page.send(make(bhttp::verb::get, "/")).status, 200);
    {
        // Setting the flag under the mutex keeps a check from testing it, missing the change and
        // then sleeping through the notification.
        std::lock_guard lock(hold_mutex_);
        release_ = true;
    }
    hold_cv_.notify_all();
    EXPECT_EQ(first.receive().status, 401);
    EXPECT_EQ(second.receive().status, 401);
    EXPECT_EQ(released_, 2);  // both were still waiting while the page was served
}

TEST_F(ServerTest, RefusesOversizedHeaders) {
    Client c(port_);
    // The path has no route, yet the answer is 431 and not 404: the size is judged before routing.
    auto req = make(bhttp::verb::get, "/api/health");
    req.set("X-Filler", std::string(8000, 'h'));
    auto a = c.send(req);
    EXPECT_EQ(a.status, 431);
    EXPECT_EQ(a.json().at("error"), json::value("Request headers too large"));
}

TEST_F(ServerTest, UploadsStreamToDiskAndTheSpoolFileIsRemoved) {
    Client c(port_);
    std::string payload(3 << 20, 'u');
    // Replaces the last five bytes without changing the length of 3,145,728, so a lost or
    // misplaced end would show in the tail.
    payload.replace(payload.size() - 5, 5, "tail!");
    auto req = make(bhttp::verb::post, "/api/upload", payload);
    req.set(bhttp::field::expect, "100-continue");
    req.prepare_payload();
    auto a = c.send(req);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.json().at("size").as_int64(), 3 << 20);
    EXPECT_EQ(a.json().at("tail"), json::value("tail!"));
    EXPECT_FALSE(spooled_.empty());
    // The file must be gone by the time the client has its answer, not at some later clean-up.
    EXPECT_FALSE(fs::exists(spooled_));
}

TEST_F(ServerTest, StreamsResponsesInChunks) {
    Client c(port_);
    auto a = c.send(make(bhttp::verb::get, "/api/stream"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "data: 0\n\ndata: 1\n\ndata: 2\n\n");
    // The parser joins the chunks into one body, so only this header shows that the answer was
    // streamed.
    EXPECT_EQ(a.headers[bhttp::field::transfer_encoding], "chunked");
}

TEST_F(ServerTest, ClientFilesNeverComeFromOutsideTheFolder) {
    Client c(port_);
    // The same escape in several spellings: plain dots, encoded dots, an encoded slash, an
    // absolute path and an encoded backslash. The fourth goes down into /a first and then climbs
    // two levels.
    for (std::string target : {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt",
                               "/a/%2e%2e/%2e%2e/secret.txt", "/%2fetc%2fpasswd", "/..%5csecret.txt"}) {
        SCOPED_TRACE(target);
        auto a = c.send(make(bhttp::verb::get, target));
        EXPECT_EQ(a.body.find("outside"), std::string::npos);
        EXPECT_EQ(a.body.find("root:"), std::string::npos);
        // Falling back to the entry page with 200 would not do either; these paths must be
        // refused.
        EXPECT_NE(a.status, 200);
    }
    // A symbolic link inside the folder that points out of it is not followed.
    fs::create_symlink(dir_ / "secret.txt", dir_ / "client" / "link.txt");
    auto a = c.send(make(bhttp::verb::get, "/link.txt"));
    EXPECT_EQ(a.body.find("outside"), std::string::npos);
}

TEST_F(ServerTest, StopFinishesRequestsInFlight) {
    // Runs on its own thread because send() blocks until the answer comes, and the stop has to
    // happen in the meantime.
    auto slow = std::async(std::launch::async, [this] {
        Client c(port_);
        return c.send(make(bhttp::verb::get, "/api/slow"));
    });
    Client idle(port_);
    // The answered request shows that this connection was accepted and is now idle, which is the
    // second kind that stop() has to deal with.
    EXPECT_EQ(idle.send(make(bhttp::verb::get, "/api/unknown")).status, 404);
    while (!slow_started_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Returns only after the server thread has ended, so the checks below look at a finished
    // shutdown.
    stop();
    auto a = slow.get();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.json().at("message"), json::value("finished"));
    EXPECT_TRUE(idle.closed());
    // Nothing listens on the port any more, so the connect in the constructor throws.
    EXPECT_THROW(Client late(port_), boost::system::system_error);
}
