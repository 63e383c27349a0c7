// What keeps one client from holding the service: request deadlines, strict framing, the
// connection cap, running out of descriptors and the cross-site screen.
#include "http/dispatch.hpp"
#include "http/fields.hpp"
#include "http/server.hpp"

#include "core/ids.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace brenso;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

struct Answer {
    int status = 0;
    std::string body;
    // Parses with an error code, so a plain-text body gives false instead of an exception. Looking
    // for error first means that at is reached only for a JSON object that has one.
    bool is_json_error() const {
        boost::system::error_code ec;
        auto j = json::parse(body, ec);
        return !ec && j.is_object() && j.as_object().contains("error") && j.at("success") == json::value(false);
    }
};

// One blocking client connection that can send broken or partial requests byte by byte. The
// io_context is never run because the calls are synchronous, and it is declared before the socket
// that is built on it.
class Conn {
public:
    explicit Conn(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }
    void send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
    // False when the server closed the connection before sending everything.
    bool try_send(const std::string& bytes) {
        beast::error_code ec;
        asio::write(socket_, asio::buffer(bytes), ec);
        return !ec;
    }
    Answer receive() {
        // The parser is new for each response, but buffer_ stays with the connection, so bytes
        // read beyond one response are there for the next.
        bhttp::response_parser<bhttp::string_body> parser;
        bhttp::read(socket_, buffer_, parser);
        return {static_cast<int>(parser.get().result_int()), parser.get().body()};
    }
    // Sends no Connection header, and HTTP/1.1 then keeps the connection open, so several calls
    // can follow each other on it.
    Answer get(const std::string& target) {
        send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
        return receive();
    }
    // Waits until the server closes or sends something, and a byte that arrives gives false. A
    // reset counts as closed too, since that is what a client sees when the server closes with
    // input still unread.
    bool closed() {
        beast::error_code ec;
        char c;
        socket_.read_some(asio::buffer(&c, 1), ec);
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    }
    // Tells without blocking whether an answer has arrived, which the trickling loop asks between
    // two bytes.
    std::size_t available() { return socket_.available(); }

private:
    asio::io_context io_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
};

// Each header line in extra must bring its own line end; the one added here is the empty line that
// finishes the head.
std::string post_head(const std::string& target, const std::string& extra) {
    return "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n" + extra + "\r\n";
}

// Runs a real server on a thread of its own. Nothing listens until the test calls start, so each
// test can choose its limits first.
class LimitsTest : public ::testing::Test {
protected:
    void start(http::ServerOptions o) {
        dir_ = fs::temp_directory_path() / ("brenso-limits-" + ids::random_hex(6));
        fs::create_directories(dir_);
        router_.add({http::Method::get, "/api/health", http::Access::public_(), [](http::Request&) {
                         return http::ok({{"message", "up"}});
                     }});
        // Sends the body back, so a test can see what was left of it after the framing was
        // removed.
        router_.add({http::Method::post, "/api/echo", http::Access::public_(),
                     [](http::Request& r) { return http::Response::text(200, r.body, "text/plain"); },
                     http::BodyKind::json});
        router_.add({http::Method::post, "/api/upload", http::Access::public_(),
                     [](http::Request&) {
                         return http::ok({{"message", "stored"}});
                     },
                     http::BodyKind::file});
        // No access check is passed in, and the routes above are all public.
        dispatcher_ = std::make_unique<http::Dispatcher>(router_, nullptr, nullptr);
        // With port 0 the system picks a free port, so test runs do not collide. bind returns the
        // chosen one, and it is called before the thread starts so that port_ is set before a Conn
        // uses it.
        o.port = 0;
        o.spool_dir = dir_ / "spool";
        o.threads = 2;
        o.access_log = false;
        server_ = std::make_unique<http::Server>(o, *dispatcher_);
        port_ = server_->bind();
        thread_ = std::thread([this] { server_->run(false); });
    }
    void TearDown() override {
        // A test that ended before start has no thread to stop. Otherwise stop makes run return,
        // and the join has to be over before the server is destroyed.
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
        std::error_code ec;
        // Uses the error code form, so that leftovers in the directory do not fail a test that has
        // passed.
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
    http::Router router_;
    std::unique_ptr<http::Dispatcher> dispatcher_;
    std::unique_ptr<http::Server> server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace

TEST_F(LimitsTest, TrickledHeadsAndBodiesRunIntoTheirDeadline) {
    http::ServerOptions o;
    // At one byte every 50 ms the 400 ms are over after about 8 bytes, whereas the 200 bytes of a
    // body would take 10 seconds.
    o.header_timeout = 400ms;
    o.body_timeout = 400ms;
    o.upload_min_rate = 1 << 20;
    start(o);
    struct Case {
        std::string name;
        std::string head;     // sent at once
        std::string trickle;  // then one byte at a time, each well within the read time-out
    };
    // Each request stops in another stage: a head without its empty line, a JSON body and an
    // upload.
    const Case cases[] = {
        {"head", "GET /api/health HTTP/1.1\r\n",
         "X-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"json body", post_head("/api/echo", "Content-Length: 200\r\n"), std::string(200, ' ')},
        {"upload", "POST /api/upload HTTP/1.1\r\nHost: localhost\r\nContent-Length: 200\r\n\r\n",
         std::string(200, 'u')},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Conn c(port_);
        c.send(k.head);
        // Keep trickling until the server answers; the read time-out alone (30 s) would never end it.
        std::size_t sent = 0;
        while (sent < k.trickle.size() && c.available() == 0 && c.try_send(k.trickle.substr(sent, 1))) {
            ++sent;
            std::this_thread::sleep_for(50ms);
        }
        // Having sent everything means that no deadline stopped the request, and receive would
        // then be reading the wrong answer.
        ASSERT_LT(sent, k.trickle.size()) << "the whole request was accepted";
        auto a = c.receive();
        EXPECT_EQ(a.status, 408);
        EXPECT_TRUE(a.is_json_error()) << a.body;
        EXPECT_TRUE(c.closed());
    }
    // A request sent at once is unaffected.
    Conn c(port_);
    // The seven bytes of {"a":1} match the Content-Length, so the request is complete at once and
    // the same short deadlines do not touch it.
    c.send(post_head("/api/echo", "Content-Length: 7\r\n") + "{\"a\":1}");
    EXPECT_EQ(c.receive().status, 200);
}

TEST_F(LimitsTest, AmbiguousFramingIsRefusedWith400) {
    start({});
    // In each of these the end of the body or the host is missing, unreadable or stated twice.
    // With both a chunked coding and a length, for instance, two readers could disagree on where
    // the next request begins. The overflowing size has more than 16 hex digits and does not fit
    // into 64 bits.
    const std::pair<std::string, std::string> cases[] = {
        {"bad chunk size", post_head("/api/echo", "Transfer-Encoding: chunked\r\n") + "zz\r\n{}\r\n0\r\n\r\n"},
        {"negative chunk size", post_head("/api/echo", "Transfer-Encoding: chunked\r\n") + "-1\r\n{}\r\n0\r\n\r\n"},
        {"overflowing chunk size",
         post_head("/api/echo", "Transfer-Encoding: chunked\r\n") + "fffffffffffffffffffff\r\n{}\r\n0\r\n\r\n"},
        {"other coding", post_head("/api/echo", "Transfer-Encoding: gzip\r\n") + "{}"},
        {"coding list", post_head("/api/echo", "Transfer-Encoding: gzip, chunked\r\n") + "2\r\n{}\r\n0\r\n\r\n"},
        {"two codings", post_head("/api/echo", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n") +
                            "2\r\n{}\r\n0\r\n\r\n"},
        {"chunked and length",
         post_head("/api/echo", "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n") + "2\r\n{}\r\n0\r\n\r\n"},
        {"no host", "GET /api/health HTTP/1.1\r\n\r\n"},
        {"two hosts", "GET /api/health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        Conn c(port_);
        c.send(bytes);
        auto a = c.receive();
        EXPECT_EQ(a.status, 400);
        EXPECT_TRUE(a.is_json_error()) << a.body;
        // After bad framing the rest of the bytes cannot be split into requests, so the connection
        // must not be used again.
        EXPECT_TRUE(c.closed());
    }
    Conn c(port_);
    // Names of codings are compared without regard to case. The chunk size 7 is the length of
    // {"a":1}, and the echo returns the text without the chunk lines.
    c.send(post_head("/api/echo", "Transfer-Encoding: Chunked\r\n") + "7\r\n{\"a\":1}\r\n0\r\n\r\n");
    auto a = c.receive();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{\"a\":1}");
}

TEST_F(LimitsTest, ConnectionsPastTheCapAreAnswered503WhileHeldOnesKeepWorking) {
    http::ServerOptions o;
    o.max_connections = 2;
    start(o);
    // Held by pointer so that this one connection can be closed in the middle of the test.
    auto a = std::make_unique<Conn>(port_);
    Conn b(port_);
    // The two requests also prove that the server has taken both connections, so the next one is
    // certain to be past the cap.
    EXPECT_EQ(a->get("/api/health").status, 200);
    EXPECT_EQ(b.get("/api/health").status, 200);
    {
        Conn extra(port_);
        auto r = extra.get("/api/health");
        EXPECT_EQ(r.status, 503);
        EXPECT_TRUE(r.is_json_error()) << r.body;
        EXPECT_TRUE(extra.closed());
    }
    EXPECT_EQ(a->get("/api/health").status, 200);
    EXPECT_EQ(b.get("/api/health").status, 200);
    // Once a held connection ends, its place is free again.
    a.reset();
    int status = 0;
    // The server notices the closed connection in its own time, so up to 100 tries, 20 ms apart,
    // are allowed. Each needs a new connection because a refused one is closed.
    for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
        Conn next(port_);
        status = next.get("/api/health").status;
        if (status != 200) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, 200);
}

// Runs out of descriptors on purpose: the accept loop must wait rather than spin and flood the
// log, and the service must recover once descriptors are free again.
TEST_F(LimitsTest, RunningOutOfDescriptorsNeitherSpinsNorFloodsTheLog) {
    start({});
    const auto log_path = dir_ / "stderr.log";
    // Empties the buffer first, so that earlier output does not end up in the test's log file.
    std::fflush(stderr);
    const int saved_stderr = ::dup(STDERR_FILENO);
    {
        std::FILE* f = std::fopen(log_path.c_str(), "w");
        ::dup2(::fileno(f), STDERR_FILENO);
        // Standard error now refers to the file by itself, so this descriptor is not needed any
        // longer.
        std::fclose(f);
    }
    // Sockets opened while descriptors are still free, connected once there are none left: the
    // kernel completes the connections, but the service cannot accept them.
    asio::io_context io;
    std::vector<tcp::socket> waiting;
    // A socket takes its descriptor when it is opened; connecting it later needs no other.
    for (int i = 0; i < 3; ++i) waiting.emplace_back(io).open(tcp::v4());
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    std::vector<int> filler;
    {
        // The limit applies to descriptor numbers, not to how many are open, so it is set just
        // above the highest one in use. Only the soft limit is lowered, since a process may raise
        // that again up to the hard one.
        int highest = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        rlimit low = saved;
        low.rlim_cur = static_cast<rlim_t>(highest + 16);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        // Takes each free number, gaps included, until open fails with -1.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) filler.push_back(fd);
        for (auto& s : waiting) s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
        // Long enough for an accept loop that retries without a pause to write far more than the
        // two lines allowed below.
        std::this_thread::sleep_for(1500ms);
        // Descriptors are given back before the log is opened for reading, which needs one itself.
        for (int fd : filler) ::close(fd);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    }
    // Has to happen while standard error still points to the file, or the last lines would go to
    // the terminal.
    std::fflush(stderr);
    ::dup2(saved_stderr, STDERR_FILENO);
    ::close(saved_stderr);

    std::ifstream in(log_path);
    int accept_lines = 0;
    // The comparison adds 1 for each line that contains the text and 0 for the others.
    for (std::string line; std::getline(in, line);) accept_lines += line.find("accept failed") != std::string::npos;
    EXPECT_GE(accept_lines, 1) << "the descriptor shortage was not reached";
    EXPECT_LE(accept_lines, 2);
    EXPECT_FALSE(filler.empty());
    // The connections that waited are served once descriptors are free again.
    for (auto& s : waiting) {
        const std::string get = "GET /api/health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
        asio::write(s, asio::buffer(get));
        beast::flat_buffer buffer;
        bhttp::response<bhttp::string_body> res;
        bhttp::read(s, buffer, res);
        EXPECT_EQ(res.result_int(), 200u);
    }
}

// Calls plan only, without a server or a body, because the decision has to be made from the
// method, path and headers alone.
TEST(CrossSiteScreen, RefusesForeignPagesAndBodiesOfTheWrongType) {
    http::Router router;
    auto ok = [](http::Request&) { return http::ok({{"message", "done"}}); };
    router.add({http::Method::post, "/api/things", http::Access::public_(), ok, http::BodyKind::json});
    router.add({http::Method::get, "/api/things", http::Access::public_(), ok});
    router.add({http::Method::post, "/api/upload", http::Access::public_(), ok, http::BodyKind::file});
    router.add({http::Method::post, "/api/signout", http::Access::public_(), ok, http::BodyKind::none});
    http::Dispatcher d(router, nullptr, nullptr);
    d.set_origin_policy({true, {"https://intranet.example.com:8443"}});

    struct Case {
        const char* name;
        http::Method method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        int refused;  // 0: passes the screen
    };
    const std::pair<std::string, std::string> json{"Content-Type", "application/json"};
    // Announces a body that is never sent. With a length of 0 the content type does not matter, as
    // the empty-body case shows.
    const std::pair<std::string, std::string> sized{"Content-Length", "9"};
    const Case cases[] = {
        {"no origin", http::Method::post, "/api/things", {json, sized}, 0},
        {"own origin", http::Method::post, "/api/things", {json, sized, {"Origin", "https://svc.local:8443"}}, 0},
        {"own origin, default port",
         http::Method::post,
         "/api/things",
         {json, sized, {"Origin", "https://SVC.local"}, {"Host", "svc.local:443"}},
         0},
        {"desktop pages", http::Method::post, "/api/things", {json, sized, {"Origin", "brenso-app://localhost"}}, 0},
        {"configured origin",
         http::Method::post,
         "/api/things",
         {json, sized, {"Origin", "https://intranet.example.com:8443"}},
         0},
        {"foreign origin", http::Method::post, "/api/things", {json, sized, {"Origin", "https://evil.example"}}, 403},
        {"plain http to a TLS service",
         http::Method::post,
         "/api/things",
         {json, sized, {"Origin", "http://svc.local:8443"}},
         403},
        {"null origin", http::Method::post, "/api/things", {json, sized, {"Origin", "null"}}, 403},
        {"foreign delete", http::Method::del, "/api/things", {{"Origin", "https://evil.example"}}, 403},
        {"foreign read", http::Method::get, "/api/things", {{"Origin", "https://evil.example"}}, 0},
        {"json sent as text", http::Method::post, "/api/things", {{"Content-Type", "text/plain"}, sized}, 415},
        {"json without a type", http::Method::post, "/api/things", {sized}, 415},
        {"json with a charset",
         http::Method::post,
         "/api/things",
         {{"Content-Type", "Application/JSON; charset=utf-8"}, sized},
         0},
        {"empty body, no type", http::Method::post, "/api/things", {{"Content-Length", "0"}}, 0},
        {"multipart to json",
         http::Method::post,
         "/api/things",
         {{"Content-Type", "multipart/form-data; boundary=x"}, sized},
         415},
        {"multipart without a body kind",
         http::Method::post,
         "/api/signout",
         {{"Content-Type", "multipart/form-data; boundary=x"}, {"Transfer-Encoding", "chunked"}},
         415},
        {"multipart upload",
         http::Method::post,
         "/api/upload",
         {{"Content-Type", "multipart/form-data; boundary=x"}, sized},
         0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        http::Request req;
        req.method = k.method;
        req.path = k.path;
        // Drops the five characters of "/api/", leaving "things" for "/api/things".
        req.segments = {"api", k.path.substr(5)};
        bool host = false;
        for (const auto& [name, value] : k.headers) {
            req.headers.add(name, value);
            host = host || name == "Host";
        }
        // Added only when the case brings no Host of its own, so that a request does not carry
        // two.
        if (!host) req.headers.add("Host", "svc.local:8443");
        auto plan = d.plan(req);
        if (k.refused) {
            // Stops the test here, since the next line reads through the optional.
            ASSERT_TRUE(plan.early);
            EXPECT_EQ(plan.early->status, k.refused);
        } else {
            // The message is evaluated only when the check fails, that is when early holds a
            // response to read from.
            EXPECT_FALSE(plan.early) << plan.early->status;
            EXPECT_TRUE(plan.route);
        }
    }
}
