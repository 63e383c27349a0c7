// The route table: method, path template, declared access, body policy and handler. Routes
// live under /api/ except the few pages the service renders itself (provider sign-in entries);
// every other path outside /api/ belongs to the client.
//
// Templates are split on "/"; a segment is either fixed text or a placeholder "{name}", and a
// final "{name...}" takes the rest of the path. When several templates match a path, the one
// whose first differing segment is fixed wins over a placeholder, and a placeholder wins over a
// rest placeholder; so "/api/projects/new" beats "/api/projects/{projectId}".
#pragma once

#include "http/message.hpp"

#include <boost/json/array.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brenso::http {

enum class AccessLevel { public_, signed_in, org_member, project_member };

std::string_view access_level_name(AccessLevel level);

// Where a route's organisation or project id comes from: a path placeholder, a query key or a
// member of the JSON body. Upload routes take it from the path or the query, since the access
// check runs before a spooled body is looked at.
struct IdSource {
    enum class From { none, path, query, body };
    From from = From::none;
    std::string key;

    static IdSource path(std::string key) { return {From::path, std::move(key)}; }
    static IdSource query(std::string key) { return {From::query, std::move(key)}; }
    static IdSource body(std::string key) { return {From::body, std::move(key)}; }
    explicit operator bool() const { return from != From::none; }
};

// "path:organisationId", "query:projectId", "body:organisationId"; empty when none.
std::string describe(const IdSource& source);

struct Access {
    AccessLevel level = AccessLevel::signed_in;
    std::string module;   // permission module key, empty when any member may call
    std::string ability;  // ability within the module, e.g. "read", "write", "admin"
    IdSource organisation_from;
    IdSource project_from;
    // org_member routes without a module: also people in a project representing the organisation
    // whose own membership there is pending or was refused.
    bool project_people = false;

    static Access public_() { return {AccessLevel::public_, {}, {}, {}, {}, false}; }
    static Access signed_in() { return {AccessLevel::signed_in, {}, {}, {}, {}, false}; }
    // A member of the organisation named by the "organisationId" placeholder, unless from() says otherwise.
    static Access org_member(std::string module = {}, std::string ability = {}) {
        return {AccessLevel::org_member,
                std::move(module),
                std::move(ability),
                IdSource::path("organisationId"),
                {},
                false};
    }
    // A member of the project named by the "projectId" placeholder, unless from() says otherwise. When
    // the template also has an "organisationId" placeholder, the project must be reached through
    // that organisation (its host or the one the person represents there).
    static Access project_member(std::string module = {}, std::string ability = {}) {
        return {AccessLevel::project_member,      std::move(module),           std::move(ability),
                IdSource::path("organisationId"), IdSource::path("projectId"), false};
    }
    // Names where the organisation (org_member) or the project (project_member) id comes from.
    Access from(IdSource source) && {
        (level == AccessLevel::project_member ? project_from : organisation_from) = std::move(source);
        return std::move(*this);
    }
    Access with_project_people() && {
        project_people = true;
        return std::move(*this);
    }
};

// The verdict of the access check that runs before a handler.
struct AccessDecision {
    int status = 200;  // 200 lets the request through; otherwise 401, 403 or 404
    std::string error;
};

enum class BodyKind {
    none,  // the body is read and dropped (small limit)
    json,  // parsed into Request::json; malformed JSON is refused with 400
    text,  // kept raw in Request::body
    file,  // spooled to a temporary file as it arrives, for uploads
};

constexpr std::size_t kDefaultJsonLimit = 1 << 20;  // 1 MiB

using Handler = std::function<Response(Request&)>;

struct Route {
    Method method = Method::get;
    std::string path;  // the template
    Access access;
    Handler handler;
    BodyKind body = BodyKind::none;
    std::size_t body_limit = 0;  // 0 picks the default of the body kind
    // How long the whole body may take to arrive; 0 picks the server's default (uploads are held
    // to a minimum rate instead).
    std::chrono::milliseconds body_time{0};
    // Public routes opened by a signed address instead of a session (upload parts): checks the
    // request head before the body is read. It runs on the network thread, so it must be cheap
    // and read no database; a refusal is the answer.
    std::function<AccessDecision(const Request&)> signature = {};
    // File routes that take their body themselves: runs on a worker once the access check let
    // the request through and before the body is read, and answers the sink the body is written
    // to (Request::body_sink); an ApiError it throws is the answer. Without it, or when it
    // answers nothing, the body is spooled to a file.
    std::function<std::shared_ptr<BodySink>(Request&)> open_sink = {};
};

using AccessChecker = std::function<AccessDecision(const Route&, Request&)>;

struct Match {
    const Route* route = nullptr;  // set when method and path match
    bool path_known = false;       // the path matches a route of some other method
    std::vector<Method> allowed;   // methods that would match the path
};

class Router {
public:
    Router();
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Throws std::invalid_argument for a malformed template, a duplicate method and template, or an
    // access declaration whose path source names no placeholder of the template.
    void add(Route route);

    // Fills request.params when a route matches.
    Match match(Method method, const std::vector<std::string>& segments, Request* request) const;

    const std::vector<Route>& routes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::size_t effective_body_limit(const Route& route);

// The route table as JSON: method, path template, access level, module, ability and id sources.
boost::json::array describe_routes(const Router& router);

}  // namespace brenso::http
