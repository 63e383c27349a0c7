// The embedded client: a table of brotli-compressed files keyed by absolute path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brenso::host {

struct AssetEntry {
    std::string_view path;      // "/index.html"
    const unsigned char* data;  // brotli stream
    std::size_t compressed_size;
    std::size_t size;         // size once decompressed
    std::string_view sha256;  // hex digest of script files, empty for other files
};

struct ServedAsset {
    std::string path;  // the key that answered
    std::string content_type;
    std::string body;  // decompressed
};

class AssetTable {
public:
    explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

    // The entry for exactly this key, or nothing.
    const AssetEntry* find(std::string_view path) const;
    // The four-step lookup: the path, path + ".html", path + "/index.html", then "index.html".
    const AssetEntry* resolve(std::string_view path) const;
    // resolve() plus decompression and the content type; nothing when no step matches or the
    // stored stream is damaged.
    std::optional<ServedAsset> serve(std::string_view path) const;

    std::size_t size() const { return entries_.size(); }
    std::span<const AssetEntry> entries() const { return entries_; }

private:
    std::span<const AssetEntry> entries_;
};

// The table linked into the program by the build.
std::span<const AssetEntry> embedded_assets();
std::size_t embedded_script_count();

// Content type of a file name by its extension ("application/octet-stream" when unknown).
std::string content_type_for(std::string_view path);

// Decompresses a brotli stream whose decompressed size is known; nothing when it is damaged.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t expected);

}  // namespace brenso::host
