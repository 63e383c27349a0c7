// Route matching: the input is a path. A matched route's template, filled with the bound
// parameters, gives the path back; the table never throws while matching.
#include "http/router.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace brenso::http;

namespace {

// Built on the first call and kept for the whole process. Several templates overlap on purpose of
// matching: "/api/projects/new" also fits "/api/projects/{projectId}", and "/api/files/info/{key}"
// also fits "{key...}".
const Router& table() {
    static Router* router = [] {
        auto* r = new Router;
        const char* paths[] = {
            "/api/health",
            "/api/organisations/{organisationId}",
            "/api/organisations/search",
            "/api/organisation/{organisationId}/layout",
            "/api/project/{organisationId}/{projectId}/layout",
            "/api/{organisationId}/{projectId}/settings",
            "/api/projects/new",
            "/api/projects/{projectId}",
            "/api/files/{key...}",
            "/api/files/info/{key}",
        };
        for (const char* p : paths)
            r->add({Method::get, p, Access::public_(), [](Request&) { return Response::error(200, "ok"); }});
        return r;
    }();
    return *router;
}

// Copies literal text and replaces each braced name with its bound value:
// "/api/projects/{projectId}" with projectId "p7" gives "/api/projects/p7". Every "{" in a
// template needs its "}".
std::string rebuild(const std::string& tmpl, const std::map<std::string, std::string>& params) {
    std::string out;
    std::size_t i = 0;
    while (i < tmpl.size()) {
        if (tmpl[i] != '{') {
            out += tmpl[i++];
            continue;
        }
        auto end = tmpl.find('}', i);
        auto name = tmpl.substr(i + 1, end - i - 1);
        // A parameter written "{key...}" is bound under "key", so the dots go before the lookup.
        if (name.ends_with("...")) name.resize(name.size() - 3);
        auto it = params.find(name);
        // A matched route must have bound every parameter its template names.
        if (it == params.end()) std::abort();
        out += it->second;
        i = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path(reinterpret_cast<const char*>(data), size);
    if (path.empty() || path.front() != '/') return 0;
    std::vector<std::string> segments;
    std::size_t start = 1;
    // The "<=" keeps an empty last segment after a trailing slash: "/a/" splits into "a" and "",
    // so the slash isn't lost when the path is compared.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        segments.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    // The loop gives one empty segment for "/", but the root has none.
    if (path == "/") segments.clear();
    Request req;
    auto m = table().match(Method::get, segments, &req);
    if (!m.route) return 0;
    if (rebuild(m.route->path, req.params) != path) std::abort();
    return 0;
}
