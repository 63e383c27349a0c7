// The desktop updater's endpoint and the packages it downloads. Both are public: the updater
// has no session, and what it reads is signed.
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/fields.hpp"
#include "updates/release.hpp"

namespace brenso::updates {

using http::Access;
using http::Method;
using http::Request;
using http::Response;

namespace {

Response no_update() {
    Response res;
    res.status = 204;
    res.headers.set("Cache-Control", "no-store");
    return res;
}

// The caller's version from a product token "Brenso/1.2.3" in User-Agent; nothing when absent.
std::optional<Version> caller_version(const Request& r) {
    auto agent = r.headers.get("User-Agent");
    if (!agent) return std::nullopt;
    std::string_view rest = *agent;
    while (!rest.empty()) {
        auto space = rest.find(' ');
        auto token = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        auto slash = token.find('/');
        if (slash != std::string_view::npos && lower(token.substr(0, slash)) == "brenso")
            return Version::parse(token.substr(slash + 1));
    }
    return std::nullopt;
}

Response latest(Services& s, Request& r) {
    const auto dir = release_dir(s.config);
    auto loaded = load(dir);
    if (std::holds_alternative<NoRelease>(loaded)) return no_update();
    if (auto* m = std::get_if<Malformed>(&loaded)) {
        // Not "no update": the folder holds a release that cannot be offered, and the updater
        // should report that rather than stay silent.
        log::error("desktop updates: " + (dir / "latest.json").string() + ": " + m->reason);
        throw http::ApiError(500, "The published release cannot be read");
    }
    const auto& release = std::get<Release>(loaded);
    if (auto mine = caller_version(r); mine && compare(*Version::parse(release.version), *mine) <= 0)
        return no_update();
    auto res = Response::json(200, manifest_json(release, s.public_base_url()));
    res.headers.set("Cache-Control", "no-store");
    return res;
}

Response package(Services& s, Request& r) {
    const auto name = r.param("name");
    const auto dir = release_dir(s.config);
    std::error_code ec;
    if (!safe_file_name(name) || name == "latest.json" ||
        !std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / name, ec)))
        throw http::ApiError(404, "Not found");
    Response res;
    res.headers.set("Content-Type", "application/octet-stream");
    res.headers.set("Content-Disposition", "attachment; filename=\"" + name + "\"");
    res.headers.set("X-Content-Type-Options", "nosniff");
    res.body = http::FileBody{dir / name, 0, std::nullopt};
    return res;
}

}  // namespace

void register_routes(http::Router& router, Services& s) {
    router.add({Method::get, "/api/desktop-updates/latest.json", Access::public_(), bind(s, latest)});
    router.add({Method::get, "/api/desktop-updates/files/{name}", Access::public_(), bind(s, package)});
}

}  // namespace brenso::updates
