#include "http/static_site.hpp"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace brenso::http {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kCacheLimit = 8u << 20;  // files above this are streamed from disk

bool is_within(const fs::path& root, const fs::path& candidate) {
    auto r = root.begin();
    auto c = candidate.begin();
    for (; r != root.end(); ++r, ++c) {
        if (c == candidate.end() || *r != *c) return false;
    }
    return true;
}

std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

std::string make_etag(std::uintmax_t size, fs::file_time_type mtime, std::string_view coding) {
    auto ticks = mtime.time_since_epoch().count();
    char buf[64];
    std::snprintf(buf, sizeof buf, "\"%jx-%llx%s%s\"", size, static_cast<unsigned long long>(ticks),
                  coding.empty() ? "" : "-", std::string(coding).c_str());
    return buf;
}

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
    std::size_t start = 0;
    while (start <= if_none_match.size()) {
        auto end = if_none_match.find(',', start);
        if (end == std::string_view::npos) end = if_none_match.size();
        auto tag = trim(if_none_match.substr(start, end - start));
        if (tag.starts_with("W/")) tag = tag.substr(2);
        if (tag == "*" || tag == etag) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool accepts_encoding(std::string_view header, std::string_view coding) {
    std::size_t start = 0;
    while (start < header.size()) {
        auto end = header.find(',', start);
        if (end == std::string_view::npos) end = header.size();
        auto item = header.substr(start, end - start);
        start = end + 1;
        auto semi = item.find(';');
        auto name = trim(item.substr(0, semi));
        if (!iequals(name, coding) && name != "*") continue;
        if (semi == std::string_view::npos) return true;
        auto params = item.substr(semi + 1);
        auto q = params.find("q=");
        if (q == std::string_view::npos) return true;
        try {
            return std::stod(trim(params.substr(q + 2))) > 0.0;
        } catch (...) {
            return false;
        }
    }
    return false;
}

StaticSite::StaticSite(const fs::path& root) {
    std::error_code ec;
    root_ = fs::canonical(root, ec);
    if (ec || !fs::is_regular_file(root_ / "index.html"))
        throw std::runtime_error("client folder has no index.html: " + root.string());
}

std::string_view StaticSite::content_type_for(const fs::path& file) {
    static const std::map<std::string, std::string_view> types = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".avif", "image/avif"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain; charset=utf-8"},
        {".xml", "application/xml"},
        {".csv", "text/csv; charset=utf-8"},
        {".pdf", "application/pdf"},
        {".wasm", "application/wasm"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
    };
    std::string ext = file.extension().string();
    for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto it = types.find(ext);
    return it == types.end() ? std::string_view("application/octet-stream") : it->second;
}

SharedBody StaticSite::load(const fs::path& file, std::uintmax_t size, fs::file_time_type mtime) const {
    {
        std::shared_lock lock(cache_mutex_);
        auto it = cache_.find(file);
        if (it != cache_.end() && it->second.size == size && it->second.mtime == mtime) return it->second.data;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return nullptr;
    std::string data(static_cast<std::size_t>(size), '\0');
    in.read(data.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(in.gcount()) != size) return nullptr;
    auto shared = std::make_shared<const std::string>(std::move(data));
    std::unique_lock lock(cache_mutex_);
    cache_[file] = Cached{shared, mtime, size};
    return shared;
}

Response StaticSite::file_response(const fs::path& file, const Request& request, bool entry_page) const {
    // Prefer a precompressed sibling when the client takes it.
    fs::path chosen = file;
    std::string coding;
    bool has_variant = false;
    const auto accept = request.headers.get("Accept-Encoding").value_or("");
    for (std::string_view c : {"br", "gzip"}) {
        fs::path variant = file;
        variant += c == "br" ? ".br" : ".gz";
        std::error_code ec;
        if (!fs::is_regular_file(variant, ec)) continue;
        has_variant = true;
        if (coding.empty() && accepts_encoding(accept, c)) {
            chosen = variant;
            coding = c;
        }
    }

    std::error_code ec;
    auto size = fs::file_size(chosen, ec);
    auto mtime = ec ? fs::file_time_type{} : fs::last_write_time(chosen, ec);
    if (ec) return Response::error(404, "Not found");

    Response r;
    r.headers.set("Content-Type", std::string(content_type_for(file)));
    r.headers.set("X-Content-Type-Options", "nosniff");
    if (!coding.empty()) r.headers.set("Content-Encoding", coding);
    if (has_variant) r.headers.set("Vary", "Accept-Encoding");

    const auto rel = request.path;
    if (entry_page) {
        r.headers.set("Cache-Control", "no-store");
    } else {
        if (rel.starts_with("/_app/immutable/"))
            r.headers.set("Cache-Control", "public, max-age=31536000, immutable");
        else
            r.headers.set("Cache-Control", "no-cache");
        auto etag = make_etag(size, mtime, coding);
        r.headers.set("ETag", etag);
        if (auto inm = request.headers.get("If-None-Match"); inm && etag_matches(*inm, etag)) {
            r.status = 304;
            r.body = std::string();
            return r;
        }
    }

    if (size <= kCacheLimit) {
        auto data = load(chosen, size, mtime);
        if (!data) return Response::error(404, "Not found");
        r.body = data;
    } else {
        r.body = FileBody{chosen, 0, size};
    }
    return r;
}

Response StaticSite::serve(const Request& request) const {
    // Every segment is already percent-decoded; refuse anything that could step outside the root.
    fs::path rel;
    for (const auto& seg : request.segments) {
        if (seg == "." || seg == ".." || seg.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
            return Response::error(400, "Bad request");
        if (seg.empty()) continue;
        rel /= seg;
    }

    auto try_file = [&](const fs::path& candidate) -> std::optional<fs::path> {
        std::error_code ec;
        auto canon = fs::canonical(candidate, ec);
        if (ec || !is_within(root_, canon) || !fs::is_regular_file(canon, ec)) return std::nullopt;
        return canon;
    };

    const bool hashed_asset = request.path.starts_with("/_app/immutable/");
    if (!rel.empty()) {
        const fs::path base = root_ / rel;
        fs::path html = base;
        html += ".html";
        for (const auto& candidate : {base, html, base / "index.html"}) {
            if (auto found = try_file(candidate)) {
                const bool entry = found->filename() == "index.html" || found->extension() == ".html";
                return file_response(*found, request, entry);
            }
        }
        // A missing hashed asset must not turn into a page that browsers keep for a year.
        if (hashed_asset) return Response::error(404, "Not found");
    }
    return file_response(root_ / "index.html", request, true);
}

}  // namespace brenso::http
