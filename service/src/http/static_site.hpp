// Serves the built client: files when they exist, the entry page for every other route, hashed
// assets with long-lived caching, and compressed variants prepared at build time.
#pragma once

#include "http/message.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <shared_mutex>

namespace brenso::http {

class StaticSite {
public:
    // Throws std::runtime_error when the folder has no index.html.
    explicit StaticSite(const std::filesystem::path& root);

    Response serve(const Request& request) const;

    const std::filesystem::path& root() const { return root_; }

    static std::string_view content_type_for(const std::filesystem::path& file);

private:
    struct Cached {
        SharedBody data;
        std::filesystem::file_time_type mtime;
        std::uintmax_t size = 0;
    };

    Response file_response(const std::filesystem::path& file, const Request& request, bool entry_page) const;
    SharedBody load(const std::filesystem::path& file, std::uintmax_t size, std::filesystem::file_time_type mtime) const;

    std::filesystem::path root_;
    mutable std::shared_mutex cache_mutex_;
    mutable std::map<std::filesystem::path, Cached> cache_;
};

// The encodings the client accepts, by preference of this server: "br", "gzip".
bool accepts_encoding(std::string_view accept_encoding, std::string_view coding);

}  // namespace brenso::http
