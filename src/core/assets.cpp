/*
 * Looks up embedded files by request path and hands them out decompressed. serve() chains the
 * steps: resolve() picks a table entry through repeated find() calls, brotli_decompress() expands
 * its bytes, and the content type comes from the key that matched. Nothing is cached, so each call
 * decompresses again.
 */
#include "core/assets.hpp"

#include <brenso/content_types.hpp>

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

// For "/docs/" the keys tried are "/docs/", "/docs/.html", "/docs/index.html" and "/index.html".
// An unmatched path therefore yields the entry page, and null comes back only when the table lacks
// that too.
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
    // out_size goes in as the buffer's capacity and comes back as the bytes written, so a stream
    // that ends short is caught by the comparison with expected.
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

std::string content_type_for(std::string_view path) { return std::string(brenso::content_type_for(path)); }

}  // namespace brenso::host
