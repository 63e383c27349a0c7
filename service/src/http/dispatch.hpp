// What happens to a request between the wire and a handler: routing, the access check, body
// parsing and the uniform JSON answers for failures. Independent of the network code, so the
// rules are testable in process.
#pragma once

#include "http/message.hpp"
#include "http/router.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace brenso::http {

class StaticSite;

struct Plan {
    const Route* route = nullptr;
    std::optional<Response> early;  // answer without calling a handler (the body is dropped)
    BodyKind body = BodyKind::none;
    std::size_t body_limit = 64 * 1024;
    bool checked = false;                    // the access check has run and let the request through
    bool check_after_body = false;           // the route names its organisation or project in the body
    std::chrono::milliseconds body_time{0};  // the route's own body deadline; 0: the server's default
};

// The origin the desktop host's pages have; its requests are the service's own.
inline constexpr std::string_view kDesktopOrigin = "brenso-app://localhost";

// Which pages may send state-changing requests: the service's own origin (the scheme it serves
// and the Host the request names), the desktop host's and the ones listed here.
struct OriginPolicy {
    bool tls = false;
    std::vector<std::string> trusted;  // "https://app.example.com"; compared without a default port
};

class Dispatcher {
public:
    Dispatcher(const Router& router, AccessChecker checker, const StaticSite* site);

    // Runs once the request head is known: picks the route and sets the body policy. Cheap and
    // free of database reads, so it runs on the network thread.
    Plan plan(Request& request) const;

    // Runs the access check for a planned route (it reads the database: call it on a worker).
    // On refusal the plan gets its early answer; either way the plan is marked checked. Routes
    // whose organisation or project comes from the body are checked by handle() instead.
    void authorize(Plan& plan, Request& request) const;

    // Opens the route's body sink, if it has one (a worker: it may read the database). A refusal
    // becomes the plan's early answer.
    void open_sink(Plan& plan, Request& request) const;

    // Runs once the body has been read according to the plan: parses a JSON body, runs the
    // access check when it has not run yet, then the handler.
    Response handle(const Plan& plan, Request& request) const;

    void set_origin_policy(OriginPolicy policy);

    static bool is_api_path(std::string_view path);

private:
    std::optional<Response> screen_origin(const Request& request) const;

    std::optional<Response> check(const Route& route, Request& request) const;

    const Router& router_;
    AccessChecker checker_;
    const StaticSite* site_;
    OriginPolicy origins_;
};

// Answers for failures the server detects itself.
Response too_large();
Response header_too_large();
Response bad_request(std::string_view message);
Response request_timeout();
Response too_many_connections();

}  // namespace brenso::http
