// The HTTP client page scripts reach the service through: libcurl on worker threads, a cookie jar
// shared by every request and persisted with owner-only mode, and the URL scope.
#pragma once

#include "core/scope.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace brenso::host {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct OpenRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    std::optional<std::string> body;
    std::optional<long> max_redirections;    // default 10; 0 = do not follow
    std::optional<long> connect_timeout_ms;  // default 30 s
    std::optional<std::string> proxy_url;
    std::optional<std::string> no_proxy;
    bool accept_invalid_certs = false;
};

struct SendResult {
    long status = 0;
    std::string status_text;
    std::string url;
    HeaderList headers;
    std::optional<std::uint64_t> body_rid;
};

struct BodyChunk {
    std::string bytes;
    bool done = false;
};

struct HttpError {
    std::string message;
};

template <class T>
using Outcome = std::variant<T, HttpError>;

inline constexpr const char* kCancelled = "Request cancelled";

// Callbacks run on a worker thread (or on the caller's thread when the answer is at hand); the
// platform layer moves them to its main thread.
class HttpClient {
public:
    struct Options {
        UrlScope scope;
        std::filesystem::path cookie_file;  // empty: cookies live in memory only
        std::optional<std::filesystem::path> extra_ca_file;
        std::size_t buffer_limit = 1 << 20;
        std::size_t chunk_size = 64 * 1024;
        // Sent on every request unless the request names its own User-Agent; empty: libcurl's none.
        std::string user_agent{};
    };

    explicit HttpClient(Options options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    Outcome<std::uint64_t> open(std::uint64_t owner, OpenRequest request);
    void send(std::uint64_t owner, std::uint64_t rid, std::function<void(Outcome<SendResult>)> done);
    void read_body(std::uint64_t owner, std::uint64_t body_rid, std::function<void(Outcome<BodyChunk>)> done);
    void cancel(std::uint64_t owner, std::uint64_t rid);
    void cancel_body(std::uint64_t owner, std::uint64_t body_rid);
    // Cancels everything a page owned (the page went away).
    void cancel_owner(std::uint64_t owner);

    const UrlScope& scope() const { return options_.scope; }

    struct Transfer;
    struct Shared;

private:
    Options options_;
    std::shared_ptr<Shared> shared_;
};

// True when the header name is an HTTP token and the value holds no CR, LF or NUL.
bool valid_header(const std::string& name, const std::string& value);

}  // namespace brenso::host
