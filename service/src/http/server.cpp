/*
 * Accepts TCP connections, wraps them in TLS when configured, and runs one coroutine per
 * connection that reads HTTP requests, hands them to the Dispatcher and writes the answers. Each
 * connection lives on its own strand of a shared io_context, while handlers run on a separate
 * thread pool and are awaited from the strand. A request passes through head, framing check, plan,
 * access check, body, handler and response, and a kept-alive connection then starts over. bind()
 * must come before run(), which blocks until stop() is called and the sessions, or the grace
 * period, have ended.
 */
#include "http/server.hpp"

#include "core/ids.hpp"
#include "core/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>

namespace brenso::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kDrainLimit = 64 * 1024;  // bodies we read and drop rather than close on
// The most a file body puts in memory at once: each trip to a worker reads one piece of up to this
// size.
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kHeadRead = 4096;
// Connections past the cap that are being answered 503; past these the kernel's queue holds them.
constexpr std::size_t kOverflowSessions = 32;
constexpr auto kLogInterval = std::chrono::seconds(10);  // a repeating network fault is logged this often
// Ceiling of the doubling pause after the process or the system runs out of resources while
// accepting.
constexpr auto kAcceptPauseMax = std::chrono::milliseconds(1000);

using Clock = std::chrono::steady_clock;

// Cuts a read short at a deadline by cancelling the socket, which (unlike the stream's own
// time-out) leaves the connection open for an answer. Touched only on the session's strand.
struct Watchdog {
    asio::steady_timer timer;
    beast::tcp_stream* stream;
    // Number of the current arming. It goes up on arm() and on disarm(), so a timer handler can
    // tell that it belongs to an earlier read.
    std::uint64_t generation = 0;
    // Tells the reader why its read ended: the cancelled read itself only reports
    // operation_aborted, which serve() and read_until() turn into timed_out when this is set.
    bool fired = false;

    Watchdog(asio::any_io_executor executor, beast::tcp_stream* s) : timer(std::move(executor)), stream(s) {}

    // Static and given the shared_ptr because the timer handler keeps a copy: it can still be
    // queued after serve() has returned, and the watchdog must exist until it has run.
    static void arm(const std::shared_ptr<Watchdog>& dog, Clock::time_point at) {
        dog->fired = false;
        const auto generation = ++dog->generation;
        dog->timer.expires_at(at);
        dog->timer.async_wait([dog, generation](const error_code& ec) {
            // Cancelling a timer does not recall a handler that is already queued with success. If
            // arming 3 expires just as the read completes, disarm() moves the count to 4 and the
            // late handler returns here instead of cancelling the next read. A null stream means
            // that serve() is over.
            if (ec || generation != dog->generation || !dog->stream) return;
            dog->fired = true;
            error_code ignored;
            dog->stream->socket().cancel(ignored);
        });
    }
    void disarm() {
        ++generation;
        timer.cancel();
    }
};

// Logs a condition that may repeat many times a second at most once per interval, with the
// number of times it came up since the last line.
class RateLimitedLog {
public:
    // Of 500 calls within one interval, the first is logged and 499 are counted; the next call
    // after the interval logs its own message with "(499 more since the last report)". The count
    // is only written by a later call, never by a timer.
    void warn(const std::string& message) {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        if (logged_ && now - last_ < kLogInterval) {
            ++suppressed_;
            return;
        }
        std::string line = message;
        if (suppressed_) line += " (" + std::to_string(suppressed_) + " more since the last report)";
        log::warn(line);
        logged_ = true;
        last_ = now;
        suppressed_ = 0;
    }

private:
    std::mutex mutex_;
    // Needed because last_ starts at the clock's epoch: without it a first warning within ten
    // seconds of that epoch would be counted as a repeat and not logged.
    bool logged_ = false;
    Clock::time_point last_;
    std::uint64_t suppressed_ = 0;
};

// Errors where the pending connection stays in the queue and an immediate retry would fail the
// same way, so accept_loop() waits before trying again.
bool out_of_resources(const error_code& ec) {
    return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// Framing that a proxy in front of us might read differently: refused before any body is read.
std::optional<std::string> framing_fault(const bhttp::request_parser<bhttp::empty_body>& parser) {
    const auto& h = parser.get();
    // Applies to every version, so an HTTP/1.0 request without a Host header is refused as well.
    if (h.count(bhttp::field::host) != 1) return "A request needs exactly one Host header";
    const auto te = h.count(bhttp::field::transfer_encoding);
    if (te == 0) return std::nullopt;
    // With both headers, one side could end the body by the length and the other by the chunks,
    // and they would disagree on where the next request starts.
    if (h.count(bhttp::field::content_length) != 0) return "Transfer-Encoding and Content-Length together";
    std::string_view value = h[bhttp::field::transfer_encoding];
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Matches the whole value without regard to case: "Chunked" passes, while "gzip, chunked" or a
    // repeated header is refused.
    if (te != 1 || !iequals(value, "chunked")) return "Only the chunked Transfer-Encoding is accepted";
    return std::nullopt;
}

// A fault in the request's own bytes (as opposed to the peer going away), worth a 400.
bool malformed(const error_code& ec) {
    // Comparing the category leaves out socket and TLS errors. The HTTP errors excluded below are
    // no syntax faults: the peer closed early, more bytes are wanted, or a limit was hit, which
    // serve() answers separately.
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_chunk).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message && ec != bhttp::error::need_more &&
           ec != bhttp::error::body_limit && ec != bhttp::error::header_limit;
}

// A session's handle for the stop sequence; touched only on the session's strand.
struct SessionControl {
    asio::any_io_executor executor;
    // Points into the session's coroutine frame. session() sets it to null before the stream is
    // destroyed, and stop() tests it on the same strand, so the test and the use cannot be
    // interleaved with that.
    beast::tcp_stream* stream = nullptr;
    // True only while the session waits for the first bytes of a request. stop() cancels just
    // those reads; a session in the middle of a request is left to finish.
    bool idle = false;
};

std::string format_ms(std::chrono::steady_clock::duration d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1fms", std::chrono::duration<double, std::milli>(d).count());
    return buf;
}

// Removes an upload's spool file when the request is done, unless the handler moved it.
struct SpoolGuard {
    std::optional<std::filesystem::path> path;
    void remove() {
        if (path) {
            // Errors are ignored on purpose: the file is absent when a handler has moved it away,
            // and a destructor must not throw.
            std::error_code ec;
            std::filesystem::remove(*path, ec);
            path.reset();
        }
    }
    ~SpoolGuard() { remove(); }
};

// A request body handed to a route's sink as it arrives. When the sink refuses a piece, its
// answer is kept and the read ends.
struct SinkBody {
    struct value_type {
        std::shared_ptr<BodySink> sink;
        // Set when the sink threw. serve() looks at it before the read's error code, because the
        // io_error that put() reports would otherwise end the connection without an answer.
        std::optional<Response> refusal;
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}
        void init(const boost::optional<std::uint64_t>&, error_code& ec) {
            // A parser that starts on its body before serve() has put the sink in place fails here
            // rather than calling write() through a null pointer.
            ec = body_.sink ? error_code{} : make_error_code(boost::system::errc::bad_file_descriptor);
        }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
            std::size_t n = 0;
            ec = {};
            // Exceptions end here and become an answer plus an error code: an ApiError keeps its
            // status and message, while other exceptions are logged in full and the client only
            // sees a general 500.
            try {
                for (auto b : beast::buffers_range_ref(buffers)) {
                    body_.sink->write(static_cast<const char*>(b.data()), b.size());
                    n += b.size();
                }
            } catch (const ApiError& e) {
                body_.refusal = Response::error(e.status(), e.what());
            } catch (const std::exception& e) {
                log::error(std::string("writing a request body failed: ") + e.what());
                body_.refusal = Response::error(500, "Internal server error");
            }
            if (body_.refusal) ec = make_error_code(boost::system::errc::io_error);
            return n;
        }
        void finish(error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

// Upload bodies are read in large pieces: fewer reads, writes and timer settings per byte.
constexpr std::size_t kBodyBuffer = 1 << 20;

bool fill_request(const bhttp::request_parser<bhttp::empty_body>& parser, Request& out) {
    const auto& h = parser.get();
    out.method_text = std::string(h.method_string());
    out.method = parse_method(out.method_text);
    out.target = std::string(h.target());
    for (const auto& field : h) out.headers.add(std::string(field.name_string()), std::string(field.value()));
    auto parsed = boost::urls::parse_origin_form(out.target);
    if (!parsed) return false;
    // The path keeps its percent-encoding while the segments used for routing are decoded:
    // "/a%2Fb" gives the path "/a%2Fb" and the single segment "a/b".
    out.path = std::string(parsed->encoded_path());
    for (auto seg : parsed->segments()) out.segments.push_back(seg);
    // A key without "=" is stored with an empty value, so "?x" and "?x=" look the same to a
    // handler.
    for (auto p : parsed->params()) out.query.emplace(p.key, p.has_value ? p.value : std::string());
    return true;
}

template <class Message>
void apply_headers(Message& m, const Response& r, unsigned version, bool keep_alive) {
    // The version is set first because keep_alive() at the end depends on it: HTTP/1.1 stays open
    // unless "Connection: close" is written, while HTTP/1.0 has to ask for keep-alive.
    m.version(version);
    m.result(static_cast<unsigned>(r.status));
    // insert() adds a line instead of replacing one, so a name that comes up twice, such as
    // Set-Cookie, is sent twice.
    for (const auto& [name, value] : r.headers.all()) m.insert(name, value);
    m.keep_alive(keep_alive);
}

// Length of the body in bytes, or nothing when it cannot be told beforehand, as for a ChunkSource
// or a file whose size cannot be read. write_response() then falls back to chunked transfer.
std::optional<std::uint64_t> known_length(const Response& r) {
    if (auto s = std::get_if<std::string>(&r.body)) return s->size();
    if (auto s = std::get_if<SharedBody>(&r.body)) return (*s) ? (*s)->size() : 0;
    if (auto f = std::get_if<FileBody>(&r.body)) {
        // A length given by the handler is taken as it is, without a look at the file.
        if (f->length) return *f->length;
        std::error_code ec;
        auto size = std::filesystem::file_size(f->path, ec);
        if (ec) return std::nullopt;
        // A 100-byte file from offset 40 gives 60. An offset at or past the end gives 0 instead of
        // wrapping around in unsigned arithmetic.
        return size > f->offset ? size - f->offset : 0;
    }
    return std::nullopt;
}

// Reads a file range in chunks for the streaming writer.
ChunkSource file_source(const FileBody& body) {
    // A shared_ptr because ChunkSource is copied around by value: the copies share one file
    // position, and the file is closed when the last of them is gone.
    auto file = std::shared_ptr<std::FILE>(std::fopen(body.path.c_str(), "rb"), [](std::FILE* f) {
        if (f) std::fclose(f);
    });
    if (!file) throw std::runtime_error("cannot open file for reading: " + body.path.string());
    if (std::fseek(file.get(), static_cast<long>(body.offset), SEEK_SET) != 0)
        throw std::runtime_error("cannot seek in file: " + body.path.string());
    // Shared between copies for the same reason as the file. An empty optional means reading until
    // the end of the file.
    auto remaining = std::make_shared<std::optional<std::uint64_t>>(body.length);
    return [file, remaining]() -> std::optional<std::string> {
        std::size_t want = kChunk;
        // With 300 KiB remaining the pieces are 256 KiB and 44 KiB; the call after that wants 0
        // bytes and ends the stream.
        if (*remaining) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, **remaining));
        if (want == 0) return std::nullopt;
        std::string buf(want, '\0');
        auto n = std::fread(buf.data(), 1, want, file.get());
        if (n == 0) return std::nullopt;
        buf.resize(n);
        if (*remaining) **remaining -= n;
        return buf;
    };
}

}  // namespace

struct Server::Impl {
    ServerOptions opts;
    // Held by reference, so the dispatcher must outlive the server.
    const Dispatcher& dispatcher;
    asio::io_context io;
    // Handlers may block (database, password hashing, reading a stream's source); they run here
    // so that the network threads keep serving files and other connections meanwhile.
    std::unique_ptr<asio::thread_pool> handlers;
    std::optional<asio::ssl::context> ssl;
    // The strand is shared by the accept loop, its pause timer and the close posted by stop(), so
    // none of them touches the acceptor while another does.
    tcp::acceptor acceptor{asio::make_strand(io)};
    asio::signal_set signals{io};
    asio::steady_timer grace_timer{io};
    std::atomic<bool> stopping{false};
    asio::steady_timer accept_pause{acceptor.get_executor()};
    // Guards the set itself, which sessions on different strands and stop() change or walk. The
    // fields of a SessionControl are not covered by it; they belong to that session's strand.
    std::mutex sessions_mutex;
    std::set<std::shared_ptr<SessionControl>> sessions;
    // accept_loop() counts a connection up before its session starts, and session() counts it down
    // at its end. The same "over" flag picks the counter both times, so neither can drift.
    std::atomic<std::size_t> active{0};    // sessions within the cap
    std::atomic<std::size_t> overflow{0};  // sessions past the cap, being answered 503
    RateLimitedLog accept_log;
    RateLimitedLog limit_log;

    Impl(ServerOptions o, const Dispatcher& d) : opts(std::move(o)), dispatcher(d) {}

    void log_access(const Request& req, int status, std::chrono::steady_clock::time_point start) {
        // A line looks like "GET /api/projects 200 12.3ms"; a request whose head could not be read
        // appears as "- - 400 0.1ms".
        if (!opts.access_log) return;
        std::string line;
        line.reserve(96);
        line.append(req.method_text.empty() ? "-" : req.method_text)
            .append(" ")
            .append(req.path.empty() ? "-" : req.path)
            .append(" ")
            .append(std::to_string(status))
            .append(" ")
            .append(format_ms(std::chrono::steady_clock::now() - start));
        log::info(line);
    }

    asio::awaitable<void> pause_accepting(std::chrono::milliseconds how_long) {
        error_code ec;
        accept_pause.expires_after(how_long);
        co_await accept_pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }

    // A max_connections of 0 means no cap. With a cap of 100, connection 101 is let in only to be
    // answered 503; once 32 such answers are under way the loop stops accepting and looks again
    // every 20 ms.
    asio::awaitable<void> accept_loop() {
        auto backoff = std::chrono::milliseconds(10);
        for (;;) {
            // Full, and the overflow answers too: leave new connections in the kernel's queue.
            while (opts.max_connections && active >= opts.max_connections && overflow >= kOverflowSessions) {
                if (stopping) co_return;
                co_await pause_accepting(std::chrono::milliseconds(20));
            }
            error_code ec;
            tcp::socket socket =
                co_await acceptor.async_accept(asio::make_strand(io), asio::redirect_error(asio::use_awaitable, ec));
            // stop() closes the acceptor, which ends a pending accept with operation_aborted. The
            // flag also catches a connection accepted just before that, whose socket is dropped
            // here.
            if (stopping || ec == asio::error::operation_aborted) co_return;
            if (ec) {
                accept_log.warn("accept failed: " + ec.message());
                if (out_of_resources(ec)) {
                    // Out of descriptors: retrying at once only spins; wait for connections to end.
                    co_await pause_accepting(backoff);
                    // The waits run 10, 20, 40 ms and so on up to 640, then stay at 1000 ms. The
                    // next successful accept sets them back to 10.
                    backoff = std::min<std::chrono::milliseconds>(backoff * 2, kAcceptPauseMax);
                }
                continue;
            }
            backoff = std::chrono::milliseconds(10);
            const bool over = opts.max_connections && active >= opts.max_connections;
            if (over) {
                ++overflow;
                limit_log.warn("connection limit of " + std::to_string(opts.max_connections) +
                               " reached; new connections are answered 503");
            } else {
                // Counted here and not in session(), so that the next turn of this loop already
                // sees the connection even if its coroutine has not run yet.
                ++active;
            }
            auto executor = socket.get_executor();
            // The session runs on the strand its socket was accepted with, which is why its
            // stream, watchdog and control need no lock.
            asio::co_spawn(executor, session(std::move(socket), over), asio::detached);
        }
    }

    asio::awaitable<void> session(tcp::socket socket, bool over) {
        auto control = std::make_shared<SessionControl>();
        control->executor = socket.get_executor();
        {
            // Registered before the first read, so that stop() can find the session and the grace
            // period waits for it.
            std::lock_guard lock(sessions_mutex);
            sessions.insert(control);
        }
        std::string remote;
        {
            error_code ec;
            // Read while the socket is still at hand, as it is moved into the stream next. If the
            // peer has already gone, the address stays empty.
            auto ep = socket.remote_endpoint(ec);
            if (!ec) remote = ep.address().to_string();
        }
        beast::tcp_stream stream(std::move(socket));
        control->stream = &stream;
        try {
            if (ssl) {
                // The TLS stream only refers to the TCP stream, so serve() can set deadlines and
                // cancel on the lower layer in both modes.
                beast::ssl_stream<beast::tcp_stream&> tls(stream, *ssl);
                error_code ec;
                // A peer that connects but does not finish the handshake is dropped after the read
                // time-out. No HTTP answer is possible at that point, so a failed handshake just
                // ends the session.
                stream.expires_after(opts.read_timeout);
                co_await tls.async_handshake(asio::ssl::stream_base::server,
                                             asio::redirect_error(asio::use_awaitable, ec));
                if (!ec) {
                    co_await serve(tls, stream, *control, remote, over);
                    // Bounds the wait for the peer's side of the TLS close, which many clients
                    // never send.
                    stream.expires_after(std::chrono::seconds(5));
                    co_await tls.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
                }
            } else {
                co_await serve(stream, stream, *control, remote, over);
                error_code ec;
                stream.socket().shutdown(tcp::socket::shutdown_send, ec);
            }
        } catch (const std::exception& e) {
            log::warn(std::string("connection ended: ") + e.what());
        }
        // Must come before the stream leaves scope: a cancel posted by stop() may still be queued
        // on this strand and will then find null.
        control->stream = nullptr;
        --(over ? overflow : active);
        std::lock_guard lock(sessions_mutex);
        sessions.erase(control);
        // The last session to leave during a stop ends the grace timer, so that run() returns at
        // once rather than after the full grace period.
        if (stopping && sessions.empty()) asio::post(io, [this] { grace_timer.cancel(); });
    }

    template <class Stream>
    asio::awaitable<bool> write_response(Stream& stream, beast::tcp_stream& lowest, Response& r, unsigned version,
                                         bool keep_alive, bool head_only) {
        error_code ec;
        // Taken before any branch below, since the string branch moves the body out of the
        // response.
        auto length = known_length(r);
        const bool no_body = head_only || r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
        lowest.expires_after(opts.write_timeout);
        if (no_body) {
            bhttp::response<bhttp::empty_body> res;
            apply_headers(res, r, version, keep_alive);
            // HEAD announces the length that GET would have; when it is unknown the header is left
            // out. No length is added here for 204 and 304.
            if (head_only && length && r.status != 204 && r.status != 304) res.content_length(*length);
            co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
            co_return !ec;
        }
        if (auto* s = std::get_if<std::string>(&r.body)) {
            bhttp::response<bhttp::string_body> res;
            apply_headers(res, r, version, keep_alive);
            res.body() = std::move(*s);
            res.prepare_payload();
            co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
            co_return !ec;
        }
        if (auto* shared = std::get_if<SharedBody>(&r.body)) {
            // This copy keeps the bytes alive while the write is suspended, since the response
            // below only holds a span into them.
            SharedBody keep = *shared;
            bhttp::response<bhttp::span_body<const char>> res;
            apply_headers(res, r, version, keep_alive);
            if (keep) res.body() = boost::span<const char>(keep->data(), keep->size());
            res.prepare_payload();
            co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
            co_return !ec;
        }
        ChunkSource source;
        if (auto* f = std::get_if<FileBody>(&r.body)) {
            FileBody fb = *f;
            // Pins the length found above, so that a file growing in the meantime does not send
            // more bytes than the Content-Length promises.
            if (!fb.length) fb.length = length;
            source = file_source(fb);
        } else {
            source = std::get<ChunkSource>(r.body);
        }
        bhttp::response<bhttp::buffer_body> res;
        apply_headers(res, r, version, keep_alive);
        if (length)
            res.content_length(*length);
        else
            res.chunked(true);
        // No data but more to come: this lets the header go out alone, before the first piece is
        // asked for.
        res.body().data = nullptr;
        res.body().more = true;
        bhttp::response_serializer<bhttp::buffer_body> sr{res};
        co_await bhttp::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
        for (;;) {
            std::optional<std::string> chunk;
            do {
                // The source may block, so each piece is fetched on a worker. The captured
                // references stay valid because this coroutine is suspended until the call is
                // done, and for the same reason two calls never overlap.
                chunk = co_await asio::co_spawn(
                    handlers->get_executor(),
                    [&]() -> asio::awaitable<std::optional<std::string>> { co_return source(); }, asio::use_awaitable);
            } while (chunk && chunk->empty());
            if (chunk) {
                res.body().data = chunk->data();
                res.body().size = chunk->size();
                res.body().more = true;
            } else {
                res.body().data = nullptr;
                res.body().size = 0;
                res.body().more = false;
            }
            // The time-out starts afresh with each piece, so a long download may take any time as
            // long as every single piece gets through.
            lowest.expires_after(opts.write_timeout);
            co_await bhttp::async_write(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
            // This is how the serializer reports that the piece has been sent and it wants the
            // next one; it is no failure.
            if (ec == bhttp::error::need_buffer) ec = {};
            if (ec) co_return false;
            if (!chunk) break;
        }
        co_return true;
    }

    // Reads into `parser` until `done`, a piece at a time: each piece must come within the read
    // time-out and the whole by `deadline(bytes so far)`. A missed deadline ends the read with
    // asio::error::timed_out and leaves the connection open for an answer.
    template <class Stream, class Parser, class Done, class Deadline>
    asio::awaitable<error_code> read_until(Stream& stream, beast::tcp_stream& lowest, beast::flat_buffer& buffer,
                                           Parser& parser, const std::shared_ptr<Watchdog>& dog, Done done,
                                           Deadline deadline) {
        error_code ec;
        std::uint64_t received = 0;
        while (!done()) {
            // With a read time-out of 30 s and 12 s left for the whole body, the watchdog is set
            // to 12 s.
            const auto until = std::min(Clock::now() + opts.read_timeout, deadline(received));
            // The stream's own timer would close the socket on expiry, and the answer to a late
            // request could no longer be sent.
            lowest.expires_never();
            Watchdog::arm(dog, until);
            const auto n =
                co_await bhttp::async_read_some(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            dog->disarm();
            received += n;
            // Replaces operation_aborted, which the cancelled read reports. A deadline that passed
            // just as the last read completed counts as missed too.
            if (dog->fired) ec = asio::error::timed_out;
            if (ec) break;
        }
        co_return ec;
    }

    // The body's deadline: the route's or the default time for most bodies; uploads get more
    // time as their bytes arrive, so only a trickle is cut off.
    std::function<Clock::time_point(std::uint64_t)> body_deadline(const Plan& plan) const {
        // The clock starts when the body read begins, so time spent in the access check or in
        // opening a sink is not taken from the client.
        const auto start = Clock::now();
        // A route's own time goes first and holds for uploads as well. An upload_min_rate of 0
        // also leaves uploads with a fixed deadline.
        if (plan.body_time.count() > 0) return [at = start + plan.body_time](std::uint64_t) { return at; };
        if (plan.body == BodyKind::file && opts.upload_min_rate) {
            const double rate = static_cast<double>(opts.upload_min_rate);
            // With a body time-out of 30 s and a rate of 1000 bytes per second, 60,000 bytes
            // received move the deadline to 90 s after the start.
            return [at = start + opts.body_timeout, rate](std::uint64_t received) {
                return at + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(static_cast<double>(received) / rate));
            };
        }
        return [at = start + opts.body_timeout](std::uint64_t) { return at; };
    }

    template <class Stream, class Parser>
    asio::awaitable<error_code> read_body(Stream& stream, beast::tcp_stream& lowest, beast::flat_buffer& buffer,
                                          Parser& parser, const std::shared_ptr<Watchdog>& dog, const Plan& plan) {
        co_return co_await read_until(
            stream, lowest, buffer, parser, dog, [&] { return parser.is_done(); }, body_deadline(plan));
    }

    template <class Stream>
    asio::awaitable<void> serve(Stream& stream, beast::tcp_stream& lowest, SessionControl& control,
                                const std::string& remote, bool over) {
        beast::flat_buffer buffer;
        auto dog = std::make_shared<Watchdog>(control.executor, &lowest);
        // Runs on every way out, exceptions included. A timer handler that is still queued keeps
        // the watchdog alive but must not reach the stream, which ends with the session.
        struct Unleash {
            std::shared_ptr<Watchdog>& dog;
            ~Unleash() {
                dog->disarm();
                dog->stream = nullptr;
            }
        } unleash{dog};
        if (over) {
            // Past the connection cap: answered at once; on plain TCP whatever the client sent is
            // then read and dropped until it closes, so that it sees the answer rather than a reset
            // (TLS ends with its own close exchange).
            const auto start = Clock::now();
            auto r = too_many_connections();
            // No request has been read, so HTTP/1.1 is assumed and the answer closes the
            // connection.
            const bool sent = co_await write_response(stream, lowest, r, 11, false, false);
            if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
                error_code ec;
                if (sent) lowest.socket().shutdown(tcp::socket::shutdown_send, ec);
                // Set once for the whole drain and not per read, so a client that keeps sending
                // cannot hold the overflow place beyond the header time-out.
                lowest.expires_after(opts.header_timeout);
                char scratch[1024];
                while (sent && !ec)
                    co_await stream.async_read_some(asio::buffer(scratch),
                                                    asio::redirect_error(asio::use_awaitable, ec));
            }
            log_access(Request{}, r.status, start);
            co_return;
        }
        for (;;) {
            // No stop can slip in between this test and the read below: stop() sets the flag
            // before it posts its cancel to this strand, and the cancel only runs once this
            // coroutine is suspended, with idle already set.
            if (stopping) co_return;
            bhttp::request_parser<bhttp::empty_body> head;
            head.header_limit(static_cast<std::uint32_t>(opts.header_limit));
            // The limit depends on the route, which is not known yet. With the parser's default
            // limit, a large Content-Length would already fail here; the body parsers below set
            // the plan's own limit.
            head.body_limit(boost::none);
            error_code ec;
            control.idle = true;
            // The first bytes may take the idle time; the whole head must then come within the
            // head's deadline.
            // The parser only takes a head once it is whole, so the bytes are read here piece by piece.
            lowest.expires_after(opts.idle_timeout);
            // Bytes may be left over from the previous read when a client sends requests back to
            // back. Waiting for more then could block on a request that is already here.
            if (buffer.size() == 0) {
                const auto n = co_await stream.async_read_some(buffer.prepare(kHeadRead),
                                                               asio::redirect_error(asio::use_awaitable, ec));
                buffer.commit(n);
            }
            control.idle = false;
            const auto head_deadline = Clock::now() + opts.header_timeout;
            while (!ec) {
                // Consumes only what the parser took. Bytes after the head stay in the buffer for
                // the body parser or the next request.
                buffer.consume(head.put(buffer.data(), ec));
                if (ec == bhttp::error::need_more) ec = {};
                if (ec || head.is_header_done()) break;
                lowest.expires_never();
                Watchdog::arm(dog, std::min(Clock::now() + opts.read_timeout, head_deadline));
                const auto n = co_await stream.async_read_some(buffer.prepare(kHeadRead),
                                                               asio::redirect_error(asio::use_awaitable, ec));
                dog->disarm();
                buffer.commit(n);
                if (dog->fired) ec = asio::error::timed_out;
            }
            // Taken after the head has arrived, so the logged time leaves out the idle wait and
            // the client's sending of the head.
            const auto start = std::chrono::steady_clock::now();
            Request req;
            req.remote_address = remote;
            if (ec) {
                // A head that is too large, too slow or malformed gets an answer. An idle
                // time-out, a stop and a peer that went away fall through and end the session
                // silently.
                if (ec == bhttp::error::header_limit) {
                    auto r = header_too_large();
                    co_await write_response(stream, lowest, r, 11, false, false);
                    log_access(req, r.status, start);
                } else if (ec == asio::error::timed_out) {
                    auto r = request_timeout();
                    co_await write_response(stream, lowest, r, 11, false, false);
                    log_access(req, r.status, start);
                } else if (ec != bhttp::error::end_of_stream && ec != beast::error::timeout &&
                           ec != asio::error::operation_aborted && ec != asio::error::eof &&
                           ec != asio::error::connection_reset && ec != asio::ssl::error::stream_truncated) {
                    auto r = bad_request("Malformed request");
                    r.close_connection = true;
                    co_await write_response(stream, lowest, r, 11, false, false);
                    log_access(req, r.status, start);
                }
                co_return;
            }
            if (auto fault = framing_fault(head)) {
                auto r = bad_request(*fault);
                // After a framing fault it is unclear where this request ends, so nothing further
                // on this connection can be read as a new request.
                r.close_connection = true;
                co_await write_response(stream, lowest, r, head.get().version(), false, false);
                log_access(req, r.status, start);
                co_return;
            }
            // Version, length and keep-alive are copied out of the head now, because the body
            // parsers below are built by moving it.
            const unsigned version = head.get().version();
            if (!fill_request(head, req)) {
                auto r = bad_request("Malformed request target");
                co_await write_response(stream, lowest, r, version, false, false);
                log_access(req, r.status, start);
                co_return;
            }

            Plan plan = dispatcher.plan(req);
            const auto declared = head.content_length();
            // "Content-Length: 0" counts as no body. A chunked request counts as having one even
            // if it turns out empty, since its closing chunk still has to be read.
            const bool has_body = (declared && *declared > 0) || head.chunked();
            bool keep_alive = head.get().keep_alive();
            std::optional<Response> answer;
            SpoolGuard spool;

            // When the plan says check_after_body, no check is made here and the request goes on
            // to the body read and handle().
            if (plan.route && !plan.checked && !plan.check_after_body) {
                // The access check reads the database: it runs on a worker, before the body is read.
                // Without a body there is nothing to wait for in between, so the handler runs in
                // the same trip to the worker.
                if (!has_body) {
                    answer = co_await asio::co_spawn(
                        handlers->get_executor(),
                        [&]() -> asio::awaitable<Response> {
                            // Plan and request are captured by reference and changed on the
                            // worker; this coroutine is suspended meanwhile, so one thread at a
                            // time uses them.
                            dispatcher.authorize(plan, req);
                            co_return dispatcher.handle(plan, req);
                        },
                        asio::use_awaitable);
                } else {
                    co_await asio::co_spawn(
                        handlers->get_executor(),
                        [&]() -> asio::awaitable<void> {
                            dispatcher.authorize(plan, req);
                            co_return;
                        },
                        asio::use_awaitable);
                }
            }

            // Comes after the access check and only if nothing was refused, so that a sink is
            // never opened for a request that is turned away.
            if (!answer && has_body && plan.route && plan.route->open_sink && plan.checked && !plan.early) {
                co_await asio::co_spawn(
                    handlers->get_executor(),
                    [&]() -> asio::awaitable<void> {
                        dispatcher.open_sink(plan, req);
                        co_return;
                    },
                    asio::use_awaitable);
            }

            if (answer) {
                // Answered already: a request without a body, checked and handled in one trip.
            } else if (plan.early) {
                // Drop a small body so the connection can be reused; close on anything larger.
                if (has_body) {
                    // A declared 64 KiB is read and dropped, one byte more closes the connection.
                    // A chunked body declares no length, so it closes as well.
                    if (declared && *declared <= kDrainLimit) {
                        bhttp::request_parser<bhttp::string_body> drain{std::move(head)};
                        drain.body_limit(kDrainLimit);
                        ec = co_await read_body(stream, lowest, buffer, drain, dog, plan);
                        if (ec) keep_alive = false;
                    } else {
                        keep_alive = false;
                    }
                }
                answer = std::move(*plan.early);
            } else if (declared && *declared > plan.body_limit) {
                answer = too_large();
            } else {
                if (has_body) {
                    // Such a client holds its body back until it hears this interim answer, so it
                    // must go out before the body read begins.
                    if (auto expect = req.headers.get("Expect"); expect && iequals(*expect, "100-continue")) {
                        bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, version};
                        lowest.expires_after(opts.write_timeout);
                        co_await bhttp::async_write(stream, cont, asio::redirect_error(asio::use_awaitable, ec));
                        if (ec) co_return;
                    }
                }
                if (plan.body == BodyKind::file && has_body && req.body_sink) {
                    bhttp::request_parser<SinkBody> body{std::move(head)};
                    body.body_limit(plan.body_limit);
                    body.get().body().sink = req.body_sink;
                    buffer.reserve(kBodyBuffer);
                    ec = co_await read_body(stream, lowest, buffer, body, dog, plan);
                    // Drops the parser's reference to the sink; the request keeps its own for the
                    // handler.
                    body.get().body().sink.reset();
                    // Gives the large buffer back so that a kept-alive connection does not hold a
                    // megabyte while idle. Bytes not yet consumed are kept.
                    buffer.shrink_to_fit();
                    if (auto& refusal = body.get().body().refusal) {
                        answer = std::move(*refusal);
                        answer->close_connection = true;  // the rest of the body was not read
                        ec = {};
                    }
                } else if (plan.body == BodyKind::file && has_body) {
                    bhttp::request_parser<bhttp::file_body> body{std::move(head)};
                    body.body_limit(plan.body_limit);
                    std::error_code fec;
                    std::filesystem::create_directories(opts.spool_dir, fec);
                    auto path = opts.spool_dir / ("upload-" + ids::random_id());
                    // write_new fails if the name already exists, so an upload cannot overwrite
                    // another one's file. A spool directory that could not be created also shows
                    // up as an error here.
                    body.get().body().open(path.c_str(), beast::file_mode::write_new, ec);
                    if (ec) throw std::runtime_error("cannot create spool file " + path.string() + ": " + ec.message());
                    // Handed to the guard only after the file was created, so a failed open never
                    // deletes a file that belongs to someone else. From here on every exit removes
                    // it.
                    spool.path = path;
                    buffer.reserve(kBodyBuffer);
                    ec = co_await read_body(stream, lowest, buffer, body, dog, plan);
                    // Closed before the handler runs, so that it can open or move the file without
                    // a second handle on it.
                    body.get().body().close();
                    buffer.shrink_to_fit();
                    req.body_file = path;
                } else if (has_body) {
                    bhttp::request_parser<bhttp::string_body> body{std::move(head)};
                    body.body_limit(plan.body_limit);
                    ec = co_await read_body(stream, lowest, buffer, body, dog, plan);
                    req.body = std::move(body.get().body());
                }
                if (answer) {
                    // The route refused the body while it arrived.
                } else if (ec == bhttp::error::body_limit) {
                    answer = too_large();
                } else if (ec == asio::error::timed_out) {
                    answer = request_timeout();
                } else if (malformed(ec)) {
                    answer = bad_request("Malformed request body");
                    answer->close_connection = true;
                } else if (ec) {
                    co_return;  // the client went away or stalled; nobody is left to answer
                } else {
                    if (plan.route) {
                        answer = co_await asio::co_spawn(
                            handlers->get_executor(),
                            [&]() -> asio::awaitable<Response> { co_return dispatcher.handle(plan, req); },
                            asio::use_awaitable);
                    } else {
                        answer = dispatcher.handle(plan, req);  // client files: cheap, stay on this thread
                    }
                }
                // Runs before the response is written, so a handler must not answer with a
                // FileBody that points at the spool file.
                spool.remove();
            }

            // Settled before writing, because the response has to carry the matching Connection
            // header. A stop during the handler closes the connection after this answer.
            keep_alive = keep_alive && !answer->close_connection && !stopping;
            const bool ok =
                co_await write_response(stream, lowest, *answer, version, keep_alive, req.method == Method::head);
            log_access(req, answer->status, start);
            if (!ok || !keep_alive) co_return;
        }
    }
};

Server::Server(ServerOptions options, const Dispatcher& dispatcher)
    : impl_(std::make_unique<Impl>(std::move(options), dispatcher)) {
    auto& o = impl_->opts;
    // Either path switches TLS on, and giving just one is an error instead of a silent fall back
    // to plain HTTP. Certificate and key are loaded here, so an unreadable file makes the
    // constructor throw.
    if (!o.tls_certificate.empty() || !o.tls_private_key.empty()) {
        if (o.tls_certificate.empty() || o.tls_private_key.empty())
            throw std::runtime_error("TLS needs both a certificate and a private key");
        impl_->ssl.emplace(asio::ssl::context::tls_server);
        auto& ctx = *impl_->ssl;
        ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                        asio::ssl::context::single_dh_use);
        ctx.use_certificate_chain_file(o.tls_certificate.string());
        ctx.use_private_key_file(o.tls_private_key.string(), asio::ssl::context::pem);
    }
}

Server::~Server() = default;

bool Server::tls() const { return impl_->ssl.has_value(); }

std::uint16_t Server::bind() {
    auto& i = *impl_;
    auto address = asio::ip::make_address(i.opts.host);
    tcp::endpoint endpoint(address, i.opts.port);
    i.acceptor.open(endpoint.protocol());
    i.acceptor.set_option(asio::socket_base::reuse_address(true));
    i.acceptor.bind(endpoint);
    i.acceptor.listen(asio::socket_base::max_listen_connections);
    // Asks the socket rather than the options: with port 0 the system picks a free port, and this
    // is how the caller learns it. Clients can queue from here on but are only accepted in run().
    return i.acceptor.local_endpoint().port();
}

void Server::run(bool handle_signals) {
    auto& i = *impl_;
    if (handle_signals) {
        i.signals.add(SIGINT);
        i.signals.add(SIGTERM);
        i.signals.async_wait([this](const error_code& ec, int signal) {
            if (ec) return;
            log::info(std::string("received ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ", stopping");
            stop();
        });
    }
    // Nothing runs the io_context yet, so the loop starts only at io.run() below, when the handler
    // pool that sessions depend on exists.
    asio::co_spawn(i.acceptor.get_executor(), i.accept_loop(), asio::detached);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    unsigned n = i.opts.threads ? i.opts.threads : std::max(2u, cores);
    // hardware_concurrency() may return 0, which counts as one core. With 8 cores and nothing
    // configured there are 8 network threads and 32 handler threads.
    i.handlers = std::make_unique<asio::thread_pool>(i.opts.handler_threads ? i.opts.handler_threads : 4 * cores);
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread serves as a network thread too.
    for (unsigned k = 1; k < n; ++k) workers.emplace_back([&] { i.io.run(); });
    i.io.run();
    for (auto& t : workers) t.join();
    // Waits for handlers that are still running, so a blocked one delays the return of run() even
    // after the grace period has ended.
    i.handlers->join();
}

void Server::stop() {
    auto& i = *impl_;
    // Only the first call does the work, so a second signal or an explicit call after one has no
    // further effect.
    if (i.stopping.exchange(true)) return;
    asio::post(i.acceptor.get_executor(), [&i] {
        error_code ec;
        i.acceptor.close(ec);
        // A pending signal wait counts as work and would keep io.run() from returning.
        i.signals.cancel(ec);
    });
    std::lock_guard lock(i.sessions_mutex);
    for (const auto& control : i.sessions) {
        // Each stream may only be touched on its own strand, so the cancel is posted there. The
        // captured control stays valid even if the session has ended by then.
        asio::post(control->executor, [control] {
            if (control->idle && control->stream) control->stream->cancel();
        });
    }
    // Requests still running after the grace period are cut off.
    asio::post(i.io, [&i] {
        {
            std::lock_guard guard(i.sessions_mutex);
            // Without sessions no timer is set, since it would only keep run() waiting for
            // nothing.
            if (i.sessions.empty()) return;
        }
        i.grace_timer.expires_after(i.opts.shutdown_grace);
        i.grace_timer.async_wait([&i](const error_code& ec) {
            // A cancelled timer arrives here with an error, which means that the last session
            // ended in time.
            if (!ec) {
                log::warn("requests still running after the grace period; stopping now");
                i.io.stop();
            }
        });
    });
}

}  // namespace brenso::http
