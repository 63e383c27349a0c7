// Thumbnails drawn with libvips: an image, or the first page of a PDF, made to fit in a small
// box and saved as JPEG. Only the loaders for JPEG, PNG, GIF, WebP and PDF are used, whatever the
// file's name or the type it was sent as says; libvips' untrusted loaders stay blocked.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brenso::thumbnails {

// Twice the register's tile (178 x 120), for sharp tiles on high-density screens.
inline constexpr int kWidth = 356, kHeight = 240;

// True for the types that get a thumbnail.
bool supported(std::string_view content_type);

// Sets libvips up once for the service: a small operation cache and one thread per operation.
void init_vips();

struct Image {
    std::string jpeg;
    int width = 0, height = 0;
};

// Renders the thumbnail of a file of a supported type. Throws std::runtime_error when the
// bytes are not of that type or cannot be decoded.
Image render(const std::filesystem::path& file, std::string_view content_type);

}  // namespace brenso::thumbnails
