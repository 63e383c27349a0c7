// Content types by file extension, shared by the service (the client it serves) and the desktop
// host (the client it embeds), so both answer the same file with the same type.
#pragma once

#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>

namespace brenso {

// Looks only at the last path component and its last dot: "app.min.js" is typed by ".js", while
// "v1.2/readme" has no extension and falls back to octet-stream. The view returned points at a
// string literal, so it stays valid after path is gone.
inline std::string_view content_type_for(std::string_view path) {
    // Keys are lower case with their dot, because the lookup lowers the extension and compares it
    // whole. The array size must grow with each entry added, or the table won't compile.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kTypes{{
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
        {".avif", "image/avif"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain; charset=utf-8"},
        {".csv", "text/csv; charset=utf-8"},
        {".xml", "application/xml"},
        {".pdf", "application/pdf"},
        {".wasm", "application/wasm"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".bcmap", "application/octet-stream"},
        {".ftl", "text/plain; charset=utf-8"},
        {".ifc", "application/octet-stream"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    }};
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(name.substr(dot));
    // tolower is undefined for negative values, which a plain char above 0x7F can be, hence the
    // cast to unsigned char first.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [e, type] : kTypes)
        if (e == ext) return type;
    return "application/octet-stream";
}

}  // namespace brenso
