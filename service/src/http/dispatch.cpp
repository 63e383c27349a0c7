/*
 * Takes a request from its headers to its answer in stages that share a Plan. plan screens the
 * origin and finds the route, authorize checks access before the body is read, open_sink prepares
 * a place for a streamed body, and handle parses JSON and runs the handler; they have to be called
 * in that order. A filled early is a finished answer that the later stages respect, and a plan
 * with neither early nor route goes to the static site. Exceptions from access checks, sinks and
 * handlers are turned into error answers here.
 */
#include "http/dispatch.hpp"

#include "core/log.hpp"
#include "http/static_site.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cctype>
#include <exception>
#include <string>

namespace brenso::http {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// "HTTPS://Example.com:443" -> "https://example.com"; the default port of the scheme is dropped.
std::string normal_origin(std::string_view origin) {
    std::string o = lower(trim(origin));
    // Anything after the host is cut off, with the search starting behind the two slashes of the
    // scheme. A port is dropped only with its own scheme, so http with port 443 keeps it.
    if (auto scheme = o.find("://"); scheme != std::string::npos) {
        if (auto rest = o.find_first_of("/?#", scheme + 3); rest != std::string::npos) o.resize(rest);
    }
    if (o.starts_with("https://") && o.ends_with(":443")) o.resize(o.size() - 4);
    if (o.starts_with("http://") && o.ends_with(":80")) o.resize(o.size() - 3);
    return o;
}

// The media type of a Content-Type value, lower case and without parameters.
std::string media_type(std::string_view value) { return lower(trim(value.substr(0, value.find(';')))); }

bool changes_state(Method m) { return m == Method::post || m == Method::put || m == Method::patch || m == Method::del; }

bool has_body(const Request& request) {
    // A chunked body does not announce its length, so the header alone counts as a body. Without
    // it, a missing or zero Content-Length means none, and such a request needs no Content-Type.
    if (request.headers.has("Transfer-Encoding")) return true;
    auto length = request.headers.get("Content-Length");
    return length && trim(*length) != "0";
}

}  // namespace

Dispatcher::Dispatcher(const Router& router, AccessChecker checker, const StaticSite* site)
    : router_(router), checker_(std::move(checker)), site_(site) {}

// The slash matters: /api/health belongs to the API, /apidocs does not.
bool Dispatcher::is_api_path(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

void Dispatcher::set_origin_policy(OriginPolicy policy) {
    // Normalised once here, so that screen_origin can compare the strings directly with a
    // normalised Origin.
    for (auto& o : policy.trusted) o = normal_origin(o);
    origins_ = std::move(policy);
}

// A browser names the page that sent a request in Origin; requests without one (tools, the
// desktop host's own client, same-origin reads) are not cross-site.
std::optional<Response> Dispatcher::screen_origin(const Request& request) const {
    if (!changes_state(request.method)) return std::nullopt;
    auto origin = request.headers.get("Origin");
    if (!origin) return std::nullopt;
    const std::string sent = normal_origin(*origin);
    if (sent == kDesktopOrigin) return std::nullopt;
    if (auto host = request.headers.get("Host")) {
        // Host carries no scheme, so the policy's tls flag supplies it. With tls on, a Host of
        // shop:443 loses its port and matches an https Origin of plain shop.
        if (sent == normal_origin(std::string(origins_.tls ? "https://" : "http://") + std::string(*host)))
            return std::nullopt;
    }
    if (std::find(origins_.trusted.begin(), origins_.trusted.end(), sent) != origins_.trusted.end())
        return std::nullopt;
    return Response::error(403, "Cross-site request refused");
}

Plan Dispatcher::plan(Request& request) const {
    Plan p;
    // Comes before routing, so a refused origin gets 403 whether or not the path exists.
    if (auto refused = screen_origin(request)) {
        p.early = std::move(refused);
        return p;
    }
    const bool api = is_api_path(request.path);
    const auto m = router_.match(request.method, request.segments, &request);
    const bool read = request.method == Method::get || request.method == Method::head;
    // A GET on a path that only takes POST falls in here and gets the client's page, while a PUT
    // on the same path goes on to the 405 below.
    if (!api && !m.route && (!m.path_known || read)) {
        // Everything outside /api that no route claims is the client's, including the pages
        // whose address also takes a command (a POST) from the page.
        if (!read) {
            auto r = Response::error(405, "Method not allowed");
            r.headers.set("Allow", "GET, HEAD");
            p.early = std::move(r);
        } else if (!site_) {
            p.early = Response::error(404, "Not found");
        }
        return p;
    }
    if (!m.route) {
        if (m.path_known) {
            std::string allow;
            for (auto method : m.allowed) {
                if (!allow.empty()) allow += ", ";
                allow += method_name(method);
            }
            auto r = Response::error(405, "Method not allowed");
            r.headers.set("Allow", allow);
            p.early = std::move(r);
        } else {
            p.early = Response::error(404, "Not found");
        }
        return p;
    }
    // A JSON body must say so, which a cross-site form cannot; multipart bodies go to uploads only.
    if (has_body(request)) {
        auto type = media_type(request.headers.get("Content-Type").value_or(""));
        // Parameters are already cut off, so "application/json; charset=utf-8" passes. A body
        // without a Content-Type fails on a JSON route, because the empty type does not match.
        if ((m.route->body == BodyKind::json && type != "application/json") ||
            (m.route->body != BodyKind::file && type.starts_with("multipart/"))) {
            p.early = Response::error(
                415, m.route->body == BodyKind::json ? "Request body must be JSON" : "Unsupported request body type");
            return p;
        }
    }
    // Runs on the request before its body is read, so a bad signature is refused without taking in
    // the upload.
    if (m.route->signature) {
        if (auto d = m.route->signature(request); d.status != 200) {
            p.early = Response::error(d.status, d.error.empty() ? "Access denied" : d.error);
            return p;
        }
    }
    // Set only after every test above has passed, so a plan that returned early carries no route.
    p.route = m.route;
    p.body = m.route->body;
    p.body_limit = effective_body_limit(*m.route);
    p.body_time = m.route->body_time;
    const auto& a = m.route->access;
    p.checked = a.level == AccessLevel::public_;
    // Ids that arrive in the body are unknown until it is parsed, so authorize skips such a route
    // and handle checks it later.
    p.check_after_body =
        a.organisation_from.from == IdSource::From::body || a.project_from.from == IdSource::From::body;
    return p;
}

std::optional<Response> Dispatcher::check(const Route& route, Request& request) const {
    if (route.access.level == AccessLevel::public_) return std::nullopt;
    // Without a checker, every route that is not public answers 401 instead of standing open.
    AccessDecision d = checker_ ? checker_(route, request) : AccessDecision{401, "Not signed in"};
    if (d.status == 200) return std::nullopt;
    return Response::error(d.status, d.error.empty() ? "Access denied" : d.error);
}

void Dispatcher::authorize(Plan& plan, Request& request) const {
    if (plan.checked || plan.check_after_body || !plan.route || plan.early) return;
    plan.checked = true;
    std::optional<Response> refused;
    try {
        refused = check(*plan.route, request);
    } catch (const std::exception& e) {
        log::error("access check failed: " + request.path + ": " + e.what());
        // A check that fails with an exception refuses the request; it never lets it through.
        refused = Response::error(500, "Internal server error");
    }
    if (refused) {
        plan.early = std::move(refused);
        plan.route = nullptr;
    }
}

void Dispatcher::open_sink(Plan& plan, Request& request) const {
    // Requires checked, so authorize has to run first and no body is streamed for a caller who has
    // not been cleared. Where the check waits for the body, checked is still false and no sink is
    // opened.
    if (!plan.route || plan.early || !plan.checked || !plan.route->open_sink) return;
    try {
        request.body_sink = plan.route->open_sink(request);
        return;
    } catch (const ApiError& e) {
        // The status and text of an ApiError go to the caller; the details of other exceptions go
        // to the log only.
        plan.early = Response::error(e.status(), e.what());
    } catch (const std::exception& e) {
        log::error("opening the body of " + request.path + " failed: " + e.what());
        plan.early = Response::error(500, "Internal server error");
    }
    plan.route = nullptr;
}

Response Dispatcher::handle(const Plan& plan, Request& request) const {
    if (plan.early) return *plan.early;
    // The site pointer is not null here, since plan fills early with a 404 when there is no site.
    if (!plan.route) return site_->serve(request);
    try {
        // Catches a plan that did not go through authorize, before its body is parsed.
        if (!plan.checked && !plan.check_after_body)
            if (auto refused = check(*plan.route, request)) return *refused;
        if (plan.body == BodyKind::json) {
            // A blank body is accepted and leaves request.json untouched, so handlers have to test
            // for an object before reading fields.
            bool blank = request.body.find_first_not_of(" \t\r\n") == std::string::npos;
            if (!blank) {
                boost::system::error_code ec;
                request.json = boost::json::parse(request.body, ec);
                if (ec) return bad_request("Invalid JSON in request body");
            }
        }
        // The check put off by plan runs now that request.json holds the ids, and still before the
        // handler.
        if (!plan.checked && plan.check_after_body)
            if (auto refused = check(*plan.route, request)) return *refused;
        return plan.route->handler(request);
    } catch (const ApiError& e) {
        return Response::error(e.status(), e.what());
    } catch (const std::exception& e) {
        log::error(std::string("handler failed: ") + std::string(method_name(request.method)) + " " + request.path +
                   ": " + e.what());
    } catch (...) {
        log::error("handler failed: " + request.path + ": unknown exception");
    }
    return Response::error(500, "Internal server error");
}

Response too_large() {
    auto r = Response::error(413, "Request body too large");
    // The rest of the body may still be on its way, and on a kept connection it would be read as
    // the next request.
    r.close_connection = true;
    return r;
}

Response header_too_large() {
    auto r = Response::error(431, "Request headers too large");
    r.close_connection = true;
    return r;
}

Response bad_request(std::string_view message) { return Response::error(400, message); }

Response request_timeout() {
    auto r = Response::error(408, "Request took too long to arrive");
    r.close_connection = true;
    return r;
}

Response too_many_connections() {
    auto r = Response::error(503, "Too many connections; try again shortly");
    // Retry-After counts in seconds.
    r.headers.set("Retry-After", "1");
    r.close_connection = true;
    return r;
}

}  // namespace brenso::http
