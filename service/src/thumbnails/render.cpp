#include "thumbnails/render.hpp"

#include <vips/vips.h>

#include <array>
#include <cctype>
#include <memory>
#include <mutex>

namespace brenso::thumbnails {

namespace {

// The part of libvips' loader class name each type must be read by.
std::string loader_for(std::string_view content_type) {
    static const std::array<std::pair<std::string_view, std::string_view>, 5> loaders = {{
        {"image/jpeg", "jpeg"},
        {"image/png", "png"},
        {"image/gif", "gif"},
        {"image/webp", "webp"},
        {"application/pdf", "pdf"},
    }};
    for (const auto& [type, loader] : loaders)
        if (type == content_type) return std::string(loader);
    return {};
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct Unref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

[[noreturn]] void fail(const std::string& what) {
    // libvips keeps its messages in one buffer; they may name the disk path, so they stay out.
    vips_error_clear();
    throw std::runtime_error(what);
}

}  // namespace

bool supported(std::string_view content_type) { return !loader_for(content_type).empty(); }

void init_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("brenso-service") != 0) fail("libvips could not start");
        vips_cache_set_max(16);
        vips_cache_set_max_mem(16 * 1024 * 1024);
        vips_cache_set_max_files(8);
        vips_concurrency_set(1);
        // Loaders libvips does not trust stay off; the PDF loader is poppler, which extraction
        // already reads every PDF with, and SVG (which can fetch and run) is never drawn.
        vips_block_untrusted_set(TRUE);
        vips_operation_block_set("VipsForeignLoadPdf", FALSE);
        vips_operation_block_set("VipsForeignLoadSvg", TRUE);
        vips_leak_set(FALSE);
    });
}

Image render(const std::filesystem::path& file, std::string_view content_type) {
    init_vips();
    const auto expected = loader_for(content_type);
    if (expected.empty()) fail("no thumbnail for this type");
    const char* found = vips_foreign_find_load(file.c_str());
    if (!found || lower(found).find(expected) == std::string::npos) fail("the file is not what its type says");

    VipsImage* raw = nullptr;
    // Shrink-on-load keeps memory small: JPEGs decode at a fraction, PDFs render at the size needed.
    if (vips_thumbnail(file.c_str(), &raw, kWidth, "height", kHeight, "size", VIPS_SIZE_DOWN, "fail_on",
                       VIPS_FAIL_ON_ERROR, nullptr) != 0)
        fail("the file could not be decoded");
    ImagePtr image(raw);
    if (vips_image_hasalpha(image.get())) {
        VipsImage* flat = nullptr;
        auto* white = vips_array_double_newv(1, 255.0);
        const int rc = vips_flatten(image.get(), &flat, "background", white, nullptr);
        vips_area_unref(VIPS_AREA(white));
        if (rc != 0) fail("the image could not be flattened");
        image.reset(flat);
    }
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_jpegsave_buffer(image.get(), &buffer, &length, "Q", 82, "strip", TRUE, nullptr) != 0)
        fail("the thumbnail could not be saved");
    Image out{std::string(static_cast<const char*>(buffer), length), vips_image_get_width(image.get()),
              vips_image_get_height(image.get())};
    g_free(buffer);
    return out;
}

}  // namespace brenso::thumbnails
