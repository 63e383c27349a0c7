// The application icon as PNG files, built into the program from src/packaging/icons.
#pragma once

#include <span>
#include <string_view>

namespace brenso::host {

struct IconImage {
    int size;              // width and height in pixels
    std::string_view png;  // the file's bytes
};

// Smallest first.
std::span<const IconImage> icon_images();

}  // namespace brenso::host
