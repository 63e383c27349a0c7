#include "http/dispatch.hpp"

#include "core/log.hpp"
#include "http/static_site.hpp"

#include <boost/json/parse.hpp>

#include <exception>
#include <string>

namespace brenso::http {

Dispatcher::Dispatcher(const Router& router, AccessChecker checker, const StaticSite* site)
    : router_(router), checker_(std::move(checker)), site_(site) {}

bool Dispatcher::is_api_path(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

Plan Dispatcher::plan(Request& request) const {
    Plan p;
    const bool api = is_api_path(request.path);
    const auto m = router_.match(request.method, request.segments, &request);
    if (!api && !m.route && !m.path_known) {
        // Everything outside /api that no route claims is the client's.
        if (request.method != Method::get && request.method != Method::head) {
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
    p.route = m.route;
    p.body = m.route->body;
    p.body_limit = effective_body_limit(*m.route);
    const auto& a = m.route->access;
    p.checked = a.level == AccessLevel::public_;
    p.check_after_body =
        a.organisation_from.from == IdSource::From::body || a.project_from.from == IdSource::From::body;
    return p;
}

std::optional<Response> Dispatcher::check(const Route& route, Request& request) const {
    if (route.access.level == AccessLevel::public_) return std::nullopt;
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
        refused = Response::error(500, "Internal server error");
    }
    if (refused) {
        plan.early = std::move(refused);
        plan.route = nullptr;
    }
}

Response Dispatcher::handle(const Plan& plan, Request& request) const {
    if (plan.early) return *plan.early;
    if (!plan.route) return site_->serve(request);
    try {
        if (!plan.checked && !plan.check_after_body)
            if (auto refused = check(*plan.route, request)) return *refused;
        if (plan.body == BodyKind::json) {
            bool blank = request.body.find_first_not_of(" \t\r\n") == std::string::npos;
            if (!blank) {
                boost::system::error_code ec;
                request.json = boost::json::parse(request.body, ec);
                if (ec) return bad_request("Invalid JSON in request body");
            }
        }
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
    r.close_connection = true;
    return r;
}

Response header_too_large() {
    auto r = Response::error(431, "Request headers too large");
    r.close_connection = true;
    return r;
}

Response bad_request(std::string_view message) { return Response::error(400, message); }

}  // namespace brenso::http
