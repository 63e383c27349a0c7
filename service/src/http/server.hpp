// The HTTP/1.1 server: keep-alive, time-outs, limits, optional TLS, streamed bodies in both
// directions, one access-log line per request and a graceful stop.
#pragma once

#include "http/dispatch.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace brenso::http {

struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8080;              // 0 picks a free port
    std::filesystem::path tls_certificate;  // PEM chain; TLS is on when both files are set
    std::filesystem::path tls_private_key;
    std::filesystem::path spool_dir;  // where upload bodies are written while they arrive
    std::size_t header_limit = 16 * 1024;
    std::chrono::milliseconds read_timeout{30'000};    // between bytes of a request being read
    std::chrono::milliseconds header_timeout{20'000};  // the whole request head, from its first byte
    std::chrono::milliseconds body_timeout{60'000};    // a whole body, unless its route sets its own
    // Uploads have body_timeout and then one more second for every upload_min_rate bytes received.
    std::size_t upload_min_rate = 8 * 1024;
    std::size_t max_connections = 0;                   // past it new connections are answered 503; 0: no cap
    std::chrono::milliseconds write_timeout{60'000};   // for each part of an answer being sent
    std::chrono::milliseconds idle_timeout{75'000};    // a kept-alive connection waiting for its next request
    std::chrono::milliseconds shutdown_grace{20'000};  // how long a stop waits for requests in flight
    unsigned threads = 0;                              // network threads; 0: one per core
    unsigned handler_threads = 0;                      // threads that run route handlers; 0: 4 per core
    bool access_log = true;
};

class Server {
public:
    Server(ServerOptions options, const Dispatcher& dispatcher);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the listening socket; returns the bound port. Throws on failure.
    std::uint16_t bind();
    bool tls() const;

    // Serves until stop() or SIGINT/SIGTERM (when handle_signals), then returns once the
    // requests in flight have been answered.
    void run(bool handle_signals);

    // Stops accepting, lets requests in flight finish and closes idle connections. Thread-safe.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brenso::http
