/*
 * Maps a request path to a file below the site root and answers with the encoding of it that suits
 * the client. A request first looks for a remembered result under a shared lock, then checks by
 * stat() that the variant it would send is still the one loaded. On a miss or a mismatch the path
 * is resolved again outside the lock, so two requests may do the same work and the later one
 * stores its result. Remembered results are const and shared, so an answer being built keeps its
 * own even when the map is emptied.
 */
#include "http/static_site.hpp"

#include <brenso/content_types.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace brenso::http {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kCacheLimit = 8u << 20;  // files above this are streamed from disk

// Compares whole path components, so /srv/site does not contain /srv/site-old although the text
// starts alike. Both paths must be canonical, since ".." and links are not resolved here.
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

// Walks the comma-separated list and drops a leading W/, so W/"a-b" matches "a-b". A lone *
// matches whatever the tag is.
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

// The first entry naming the coding, or *, decides. With "gzip;q=0, br", gzip gives 0 > 0 and is
// refused, while br has no parameters and is accepted.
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
            // A q value that stod cannot read counts as a refusal, so the client gets another
            // variant.
            return false;
        }
    }
    return false;
}

StaticSite::StaticSite(const fs::path& root) {
    std::error_code ec;
    // The root is made canonical once because is_within compares it with canonical candidates.
    root_ = fs::canonical(root, ec);
    if (ec || !fs::is_regular_file(root_ / "index.html"))
        throw std::runtime_error("client folder has no index.html: " + root.string());
}

std::string_view StaticSite::content_type_for(const fs::path& file) { return brenso::content_type_for(file.native()); }

namespace {

constexpr std::size_t kMaxResolved = 4096;  // distinct request paths remembered

bool stat_file(const fs::path& path, std::uint64_t& size, std::int64_t& mtime_ns) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return true;
}

}  // namespace

std::optional<StaticSite::Variant> StaticSite::load_variant(const fs::path& file, std::string coding) const {
    Variant v;
    v.coding = std::move(coding);
    v.path = file;
    // Size and time are taken before the content is read; serve compares later stat() results with
    // these same values.
    if (!stat_file(file, v.size, v.mtime_ns)) return std::nullopt;
    char tag[64];
    std::snprintf(tag, sizeof tag, "\"%llx-%llx%s%s\"", static_cast<unsigned long long>(v.size),
                  static_cast<unsigned long long>(v.mtime_ns), v.coding.empty() ? "" : "-", v.coding.c_str());
    v.etag = tag;
    if (v.size <= kCacheLimit) {
        std::ifstream in(file, std::ios::binary);
        std::string data(static_cast<std::size_t>(v.size), '\0');
        in.read(data.data(), static_cast<std::streamsize>(v.size));
        // A file that shrank since the stat() fails here and the variant is dropped. An empty file
        // passes, with zero bytes wanted and read.
        if (!in || static_cast<std::uint64_t>(in.gcount()) != v.size) return std::nullopt;
        v.data = std::make_shared<const std::string>(std::move(data));
    }
    return v;
}

StaticSite::ResolvedPtr StaticSite::resolve(const Request& request, int& status) const {
    // Every segment is already percent-decoded; refuse anything that could step outside the root.
    fs::path rel;
    for (const auto& seg : request.segments) {
        // The explicit length 3 keeps the NUL in the set; a plain literal would end before it. A
        // decoded slash inside one segment would otherwise add path levels.
        if (seg == "." || seg == ".." || seg.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
            status = 400;
            return nullptr;
        }
        if (seg.empty()) continue;
        rel /= seg;
    }

    auto try_file = [&](const fs::path& candidate) -> std::optional<fs::path> {
        std::error_code ec;
        // Resolving links before the is_within test refuses a link inside the root that leads
        // outside it.
        auto canon = fs::canonical(candidate, ec);
        if (ec || !is_within(root_, canon) || !fs::is_regular_file(canon, ec)) return std::nullopt;
        return canon;
    };

    const bool hashed_asset = request.path.starts_with("/_app/immutable/");
    std::optional<fs::path> found;
    if (!rel.empty()) {
        const fs::path base = root_ / rel;
        fs::path html = base;
        html += ".html";
        // For /about this tries about, about.html and about/index.html. A folder named about is
        // not a regular file, so the search moves on.
        for (const auto& candidate : {base, html, base / "index.html"}) {
            if ((found = try_file(candidate))) break;
        }
        // A missing hashed asset must not turn into a page that browsers keep for a year.
        if (!found && hashed_asset) {
            status = 404;
            return nullptr;
        }
    }
    if (!found) found = root_ / "index.html";

    auto r = std::make_shared<Resolved>();
    r->entry_page = found->extension() == ".html";
    r->immutable = hashed_asset && !r->entry_page;
    r->content_type = std::string(content_type_for(*found));
    // The order of loading is the order of preference: pick returns the first acceptable entry,
    // and the plain file goes last as the one that needs no acceptance.
    for (std::string coding : {"br", "gzip"}) {
        fs::path variant = *found;
        variant += coding == "br" ? ".br" : ".gz";
        if (auto v = load_variant(variant, coding)) r->variants.push_back(std::move(*v));
    }
    auto plain = load_variant(*found, "");
    if (!plain) {
        status = 404;
        return nullptr;
    }
    r->variants.push_back(std::move(*plain));
    return r;
}

const StaticSite::Variant& StaticSite::pick(const Resolved& resolved, const Request& request) {
    const auto accept = request.headers.get("Accept-Encoding").value_or("");
    for (const auto& v : resolved.variants)
        if (v.coding.empty() || accepts_encoding(accept, v.coding)) return v;
    return resolved.variants.back();
}

Response StaticSite::respond(const Resolved& resolved, const Request& request) const {
    const Variant* chosen = &pick(resolved, request);
    Response r;
    r.headers.set("Content-Type", resolved.content_type);
    r.headers.set("X-Content-Type-Options", "nosniff");
    if (!chosen->coding.empty()) r.headers.set("Content-Encoding", chosen->coding);
    // Set even when the plain file is sent, so a shared cache does not hand one client's encoding
    // to another.
    if (resolved.variants.size() > 1) r.headers.set("Vary", "Accept-Encoding");
    if (resolved.entry_page) {
        r.headers.set("Cache-Control", "no-store");
    } else {
        r.headers.set("Cache-Control", resolved.immutable ? "public, max-age=31536000, immutable" : "no-cache");
        r.headers.set("ETag", chosen->etag);
        if (auto inm = request.headers.get("If-None-Match"); inm && etag_matches(*inm, chosen->etag)) {
            r.status = 304;
            r.body = std::string();
            return r;
        }
    }
    // Files above kCacheLimit have no data in memory and are sent from their path with the size
    // found at loading.
    if (chosen->data)
        r.body = chosen->data;
    else
        r.body = FileBody{chosen->path, 0, chosen->size};
    return r;
}

Response StaticSite::serve(const Request& request) const {
    ResolvedPtr resolved;
    {
        std::shared_lock lock(mutex_);
        auto it = resolved_.find(request.path);
        if (it != resolved_.end()) resolved = it->second;
    }
    if (resolved) {
        // Still the same file on disk? One stat() of the variant about to be sent tells; a rebuild
        // changes every file, so the others are checked when they are chosen.
        const auto& v = pick(*resolved, request);
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        if (!stat_file(v.path, size, mtime) || size != v.size || mtime != v.mtime_ns) resolved.reset();
    }
    if (!resolved) {
        int status = 404;
        resolved = resolve(request, status);
        if (!resolved) return Response::error(status, status == 400 ? "Bad request" : "Not found");
        std::unique_lock lock(mutex_);
        // Emptying the whole map bounds it without tracking use; dropped paths are resolved again
        // on their next request.
        if (resolved_.size() >= kMaxResolved) resolved_.clear();
        resolved_[request.path] = resolved;
    }
    return respond(*resolved, request);
}

}  // namespace brenso::http
