/*
 * Keeps the route table and picks the route for a decoded path. add() compiles each template into
 * segments, checks its access sources and refuses duplicates, so such mistakes surface at
 * registration. match() then tests the compiled templates against the path and keeps the most
 * specific one for the method. The remaining functions report on routes: their body limits and a
 * JSON listing of the table.
 */
#include "http/router.hpp"

#include <boost/json/object.hpp>

#include <algorithm>
#include <stdexcept>

namespace brenso::http {

namespace {

// The numbers are the ranking used by more_specific(): a lower kind is the more specific one, so
// their order matters.
enum class SegKind { fixed = 0, param = 1, rest = 2 };

struct Segment {
    SegKind kind;
    std::string text;  // fixed text or placeholder name
};

struct Compiled {
    std::vector<Segment> segments;
};

// "/a/b" gives a and b; "/a/" gives a and an empty piece, which compile() refuses. A bare "/"
// gives no segments and so matches only an empty segment list.
std::vector<std::string> split_template(const std::string& path) {
    if (path.empty() || path.front() != '/') throw std::invalid_argument("route template must start with '/': " + path);
    std::vector<std::string> out;
    std::size_t start = 1;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (out.size() == 1 && out[0].empty()) out.clear();  // "/"
    return out;
}

Compiled compile(const std::string& path) {
    Compiled c;
    auto parts = split_template(path);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& p = parts[i];
        if (p.empty()) throw std::invalid_argument("empty segment in route template: " + path);
        if (p.front() == '{') {
            if (p.back() != '}' || p.size() < 3)
                throw std::invalid_argument("bad placeholder in route template: " + path);
            std::string name = p.substr(1, p.size() - 2);
            // "{path...}" becomes a rest named path. "{...}" has nothing before the dots, falls to
            // the other branch and is refused there for its dots.
            if (name.size() > 3 && name.ends_with("...")) {
                // matches() stops at a rest, so segments after it would never be compared.
                if (i + 1 != parts.size()) throw std::invalid_argument("rest placeholder must be last: " + path);
                c.segments.push_back({SegKind::rest, name.substr(0, name.size() - 3)});
            } else {
                if (name.find_first_of("{}./") != std::string::npos)
                    throw std::invalid_argument("bad placeholder name: " + path);
                c.segments.push_back({SegKind::param, name});
            }
        } else {
            if (p.find_first_of("{}") != std::string::npos)
                throw std::invalid_argument("braces inside a fixed segment: " + path);
            c.segments.push_back({SegKind::fixed, p});
        }
    }
    return c;
}

// With "/files/{path...}", files/a/b matches and files alone does not. Without a rest, both lists
// must have the same length.
bool matches(const Compiled& c, const std::vector<std::string>& segs) {
    std::size_t i = 0;
    for (; i < c.segments.size(); ++i) {
        const auto& s = c.segments[i];
        if (s.kind == SegKind::rest) return i < segs.size();  // the rest takes one segment or more
        if (i >= segs.size()) return false;
        if (s.kind == SegKind::fixed) {
            if (s.text != segs[i]) return false;
        } else if (segs[i].empty()) {
            return false;  // a placeholder never matches an empty segment
        }
    }
    return i == segs.size();
}

// True when a is more specific than b (both match the same path).
bool more_specific(const Compiled& a, const Compiled& b) {
    // The first position where the kinds differ decides, from the left: for a/b, "/a/{x}" beats
    // "/{y}/b" because its first segment is fixed.
    auto n = std::min(a.segments.size(), b.segments.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a.segments[i].kind != b.segments[i].kind) return a.segments[i].kind < b.segments[i].kind;
    }
    return a.segments.size() > b.segments.size();
}

// Old parameters are dropped first. For files/a/b, "/files/{path...}" sets path to "a/b", the
// segments joined again with slashes.
void bind(const Compiled& c, const std::vector<std::string>& segs, Request& req) {
    req.params.clear();
    for (std::size_t i = 0; i < c.segments.size(); ++i) {
        const auto& s = c.segments[i];
        if (s.kind == SegKind::param) {
            req.params[s.text] = segs[i];
        } else if (s.kind == SegKind::rest) {
            std::string rest;
            for (std::size_t j = i; j < segs.size(); ++j) {
                if (j > i) rest += '/';
                rest += segs[j];
            }
            req.params[s.text] = rest;
        }
    }
}

}  // namespace

// Entry i of compiled belongs to entry i of routes, so both must grow together. Pointers into
// either list last only until an add() makes it reallocate.
struct Router::Impl {
    std::vector<Route> routes;
    std::vector<Compiled> compiled;
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;

namespace {

// A rest placeholder does not count, so an access source cannot name one.
bool has_placeholder(const Compiled& c, const std::string& name) {
    return std::any_of(c.segments.begin(), c.segments.end(),
                       [&](const Segment& s) { return s.kind == SegKind::param && s.text == name; });
}

// May change the access rule it is given, so it runs before add() stores the route. Dropping the
// organisation source comes ahead of the loop, which would otherwise refuse its missing
// placeholder.
void check_sources(Access& a, const Compiled& c, const std::string& path) {
    using From = IdSource::From;
    if (a.level == AccessLevel::project_member && a.organisation_from.from == From::path &&
        !has_placeholder(c, a.organisation_from.key))
        a.organisation_from = {};  // the organisation is optional for project routes
    for (const auto* s : {&a.organisation_from, &a.project_from}) {
        if (s->from != From::none && s->key.empty())
            throw std::invalid_argument("access source without a key: " + path);
        if (s->from == From::path && !has_placeholder(c, s->key))
            throw std::invalid_argument("access names a missing placeholder {" + s->key + "}: " + path);
    }
    if (a.project_people && (a.level != AccessLevel::org_member || !a.module.empty()))
        throw std::invalid_argument("only organisation routes without a module admit project people: " + path);
    if (a.level == AccessLevel::org_member && !a.organisation_from)
        throw std::invalid_argument("organisation route without an organisation source: " + path);
    if (a.level == AccessLevel::project_member && !a.project_from)
        throw std::invalid_argument("project route without a project source: " + path);
}

}  // namespace

// The checks all come before the first push_back, so a refused route leaves the table unchanged.
void Router::add(Route route) {
    if (!route.handler) throw std::invalid_argument("route without handler: " + route.path);
    auto c = compile(route.path);
    check_sources(route.access, c, route.path);
    for (std::size_t i = 0; i < impl_->routes.size(); ++i) {
        const auto& other = impl_->compiled[i];
        if (impl_->routes[i].method != route.method || other.segments.size() != c.segments.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < c.segments.size() && same; ++k) {
            const auto& x = c.segments[k];
            const auto& y = other.segments[k];
            // Placeholder names are ignored: "/a/{x}" and "/a/{y}" match the same paths, and
            // neither would be more specific.
            same = x.kind == y.kind && (x.kind != SegKind::fixed || x.text == y.text);
        }
        if (same)
            throw std::invalid_argument("duplicate route: " + std::string(method_name(route.method)) + " " +
                                        route.path);
    }
    impl_->routes.push_back(std::move(route));
    impl_->compiled.push_back(std::move(c));
}

// When only the method is wrong, no route is chosen, but path_known and allowed still tell this
// from an unknown path. Parameters are bound only when a route is found and a request is given.
Match Router::match(Method method, const std::vector<std::string>& segments, Request* request) const {
    Match m;
    const Compiled* best = nullptr;
    std::size_t best_index = 0;
    // HEAD is answered by the GET route when no HEAD route exists.
    auto consider = [&](Method wanted) {
        for (std::size_t i = 0; i < impl_->routes.size(); ++i) {
            const auto& c = impl_->compiled[i];
            if (!matches(c, segments)) continue;
            m.path_known = true;
            const auto rm = impl_->routes[i].method;
            if (std::find(m.allowed.begin(), m.allowed.end(), rm) == m.allowed.end()) m.allowed.push_back(rm);
            if (rm != wanted) continue;
            if (!best || more_specific(c, *best)) {
                best = &c;
                best_index = i;
            }
        }
    };
    consider(method);
    if (!best && method == Method::head) {
        // The second pass visits the same matching routes and fills the list again.
        m.allowed.clear();
        consider(Method::get);
    }
    if (best) {
        m.route = &impl_->routes[best_index];
        if (request) bind(*best, segments, *request);
    }
    return m;
}

const std::vector<Route>& Router::routes() const { return impl_->routes; }

// A limit of 0 on the route means none was set, so the body kind decides.
std::size_t effective_body_limit(const Route& route) {
    if (route.body_limit) return route.body_limit;
    switch (route.body) {
        case BodyKind::file:
            // The size_t operand matters: 2 << 30 is 2147483648, one more than a 32-bit int can
            // hold.
            return std::size_t{2} << 30;  // 2 GiB per upload request
        case BodyKind::none:
            return 64 * 1024;
        default:
            return kDefaultJsonLimit;
    }
}

std::string_view access_level_name(AccessLevel level) {
    switch (level) {
        case AccessLevel::public_:
            return "public";
        case AccessLevel::signed_in:
            return "signed_in";
        case AccessLevel::org_member:
            return "org_member";
        case AccessLevel::project_member:
            return "project_member";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

// A source that reads the placeholder id gives "path:id"; no source gives empty text.
std::string describe(const IdSource& source) {
    switch (source.from) {
        case IdSource::From::none:
            return {};
        case IdSource::From::path:
            return "path:" + source.key;
        case IdSource::From::query:
            return "query:" + source.key;
        case IdSource::From::body:
            return "body:" + source.key;
    }
    return {};
}

// Lists routes in the order they were added, with the access rules as check_sources() left them: a
// project route whose organisation source was dropped shows it empty.
boost::json::array describe_routes(const Router& router) {
    boost::json::array out;
    for (const auto& r : router.routes()) {
        out.push_back(boost::json::object{
            {"method", method_name(r.method)},
            {"path", r.path},
            {"access", access_level_name(r.access.level)},
            {"module", r.access.module},
            {"ability", r.access.ability},
            {"organisationFrom", describe(r.access.organisation_from)},
            {"projectFrom", describe(r.access.project_from)},
        });
    }
    return out;
}

}  // namespace brenso::http
