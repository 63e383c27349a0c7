// Request and response types seen by route handlers. They carry no networking types so that
// modules compile without the HTTP stack.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brenso::http {

enum class Method { get, head, post, put, patch, del, options, other };

std::string_view method_name(Method m);
Method parse_method(std::string_view name);

// Header names compare case-insensitively; values are kept as sent.
class Headers {
public:
    void set(std::string name, std::string value);
    void add(std::string name, std::string value);
    std::optional<std::string_view> get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }
    const std::vector<std::pair<std::string, std::string>>& all() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

bool iequals(std::string_view a, std::string_view b);

// Takes a request body as it arrives, for routes that write it where it belongs themselves
// instead of to a spool file (Route::open_sink). write() throws to refuse the rest.
class BodySink {
public:
    virtual ~BodySink() = default;
    virtual void write(const char* data, std::size_t size) = 0;
};

// Who is calling, set by the access check from the session cookie.
struct Caller {
    std::string user_id;
    std::string session_id;
};

struct Request {
    Method method = Method::get;
    std::string method_text;                        // as sent, for the access log
    std::string target;                             // raw request target
    std::string path;                               // raw path, without the query
    std::vector<std::string> segments;              // decoded path segments
    std::multimap<std::string, std::string> query;  // decoded query values
    Headers headers;
    std::string remote_address;

    std::optional<Caller> caller;                    // set for signed-in callers
    std::map<std::string, std::string> params;       // placeholders of the matched route
    boost::json::value json;                         // parsed body of JSON routes (null when empty)
    std::string body;                                // raw body of JSON and text routes
    std::optional<std::filesystem::path> body_file;  // spooled body of upload routes
    std::shared_ptr<BodySink> body_sink;             // or the sink the route took it into

    std::string param(const std::string& name) const;
    std::optional<std::string> query_value(const std::string& name) const;
};

// The address of the client behind a request. X-Forwarded-For counts only when the peer is one
// of the trusted proxies: then the right-most entry that is not itself a trusted proxy names the
// client. Otherwise, and when the header names no address, it is the peer address.
std::string client_address(const Request& request, const std::vector<std::string>& trusted_proxies);

// A pull source for streamed responses: returns the next chunk, or nothing at the end.
// It runs on a worker thread and may block briefly (file reads, waiting for an event).
using ChunkSource = std::function<std::optional<std::string>()>;

struct FileBody {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> length;  // to the end when absent
};

// An immutable body shared between responses, such as a cached file.
using SharedBody = std::shared_ptr<const std::string>;

struct Response {
    int status = 200;
    Headers headers;
    std::variant<std::string, SharedBody, FileBody, ChunkSource> body;
    bool close_connection = false;

    static Response json(int status, const boost::json::value& value);
    static Response error(int status, std::string_view message);
    static Response text(int status, std::string body, std::string_view content_type);
};

// Thrown by a handler to answer a failure with a status and a text fit to show to the user.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

}  // namespace brenso::http
