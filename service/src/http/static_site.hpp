// Serves the built client: files when they exist, the entry page for every other route, hashed
// assets with long-lived caching, and compressed variants prepared at build time.
#pragma once

#include "http/message.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace brenso::http {

class StaticSite {
public:
    // Throws std::runtime_error when the folder has no index.html.
    explicit StaticSite(const std::filesystem::path& root);

    Response serve(const Request& request) const;

    const std::filesystem::path& root() const { return root_; }

    static std::string_view content_type_for(const std::filesystem::path& file);

private:
    // One file as sent: the plain file or a compressed sibling.
    struct Variant {
        std::string coding;  // "br", "gzip" or empty for the file itself
        std::filesystem::path path;
        std::uint64_t size = 0;
        std::int64_t mtime_ns = 0;
        std::string etag;
        SharedBody data;  // null for files too large to keep in memory
    };
    // What a request path resolves to; kept so repeated requests cost one stat() call.
    struct Resolved {
        bool entry_page = false;
        bool immutable = false;
        std::string content_type;
        std::vector<Variant> variants;  // preferred first; the plain file last
    };
    using ResolvedPtr = std::shared_ptr<const Resolved>;

    ResolvedPtr resolve(const Request& request, int& status) const;
    std::optional<Variant> load_variant(const std::filesystem::path& file, std::string coding) const;
    Response respond(const Resolved& resolved, const Request& request) const;
    static const Variant& pick(const Resolved& resolved, const Request& request);

    std::filesystem::path root_;
    mutable std::shared_mutex mutex_;
    mutable std::unordered_map<std::string, ResolvedPtr> resolved_;
};

// The encodings the client accepts, by preference of this server: "br", "gzip".
bool accepts_encoding(std::string_view accept_encoding, std::string_view coding);

}  // namespace brenso::http
