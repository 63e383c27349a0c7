#include "core/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace brenso::host {

const AssetEntry* AssetTable::find(std::string_view path) const {
    for (const auto& e : entries_) {
        if (e.path == path) return &e;
    }
    return nullptr;
}

const AssetEntry* AssetTable::resolve(std::string_view path) const {
    std::string p(path);
    if (const auto* e = find(p)) return e;
    if (const auto* e = find(p + ".html")) return e;
    std::string dir = p;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    if (const auto* e = find(dir + "/index.html")) return e;
    // Table keys are absolute, so the entry page is "/index.html".
    return find("/index.html");
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t expected) {
    std::string out(expected, '\0');
    std::size_t out_size = expected;
    if (expected == 0) {
        // An empty file still has a (tiny) brotli stream; decode into a scratch byte.
        unsigned char scratch = 0;
        std::size_t scratch_size = 1;
        if (BrotliDecoderDecompress(size, data, &scratch_size, &scratch) != BROTLI_DECODER_RESULT_SUCCESS ||
            scratch_size != 0)
            return std::nullopt;
        return std::string();
    }
    auto result = BrotliDecoderDecompress(size, data, &out_size, reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != expected) return std::nullopt;
    return out;
}

std::optional<ServedAsset> AssetTable::serve(std::string_view path) const {
    const auto* e = resolve(path);
    if (!e) return std::nullopt;
    auto body = brotli_decompress(e->data, e->compressed_size, e->size);
    if (!body) return std::nullopt;
    return ServedAsset{std::string(e->path), content_type_for(e->path), std::move(*body)};
}

std::string content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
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
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain; charset=utf-8"},
        {".csv", "text/csv; charset=utf-8"},
        {".pdf", "application/pdf"},
        {".wasm", "application/wasm"},
        {".xml", "application/xml"},
        {".bcmap", "application/octet-stream"},
        {".ftl", "text/plain; charset=utf-8"},
    }};
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(name.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [e, type] : kTypes) {
        if (e == ext) return std::string(type);
    }
    return "application/octet-stream";
}

}  // namespace brenso::host
