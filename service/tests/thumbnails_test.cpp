// Thumbnails: drawn from real PDFs and from images made by cairo, only by the loader their type
// names, and made once by the background worker or on first request.
#include "core/ids.hpp"
#include "thumbnails/render.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace brenso;

namespace {

const fs::path kPdfs = fs::path(BRENSO_FIXTURES_DIR) / "pdf";

struct Dir {
    Dir() : path(fs::temp_directory_path() / ("brenso-thumb-" + ids::random_hex(6))) { fs::create_directories(path); }
    ~Dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path file(const std::string& name, const std::string& bytes) const {
        std::ofstream(path / name, std::ios::binary) << bytes;
        return path / name;
    }
    fs::path path;
};

// A half-transparent PNG of the given size, written by cairo.
fs::path png(const Dir& dir, int w, int h) {
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    auto* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 0.1, 0.3, 0.8, 0.5);
    cairo_rectangle(cr, 0, 0, w / 2.0, h);
    cairo_fill(cr);
    cairo_destroy(cr);
    const auto path = dir.path / (ids::random_hex(4) + ".png");
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    return path;
}

bool is_jpeg(const std::string& bytes) { return bytes.size() > 4 && bytes.compare(0, 3, "\xFF\xD8\xFF") == 0; }

}  // namespace

TEST(Thumbnails, DrawsImagesAndFirstPagesWithinTheBox) {
    Dir dir;
    const struct {
        fs::path file;
        const char* type;
        int width, height;  // what fits in 356 x 240 with the sides kept in proportion
    } cases[] = {
        {kPdfs / "pdftex-3-pages.pdf", "application/pdf", 186, 240},  // 609.7 x 789 points
        {kPdfs / "encrypted-owner-only.pdf", "application/pdf", 186, 240},
        {png(dir, 2000, 500), "image/png", 356, 89},
        {png(dir, 100, 50), "image/png", 100, 50},  // small images are not blown up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const auto t = thumbnails::render(c.file, c.type);
        EXPECT_TRUE(is_jpeg(t.jpeg));
        EXPECT_NEAR(t.width, c.width, 1);
        EXPECT_NEAR(t.height, c.height, 1);
    }
}

TEST(Thumbnails, OnlyTheLoaderOfTheStatedTypeReadsTheFile) {
    Dir dir;
    const auto svg = dir.file("x.png", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                                       R"(<script>alert(1)</script><rect width="10" height="10"/></svg>)");
    const auto text = dir.file("t.pdf", "%PDF-1.7 but nothing else follows\n");
    const struct {
        fs::path file;
        const char* type;
    } refused[] = {
        {svg, "image/png"},                                          // an SVG sent as a PNG
        {svg, "image/svg+xml"},                                      // no thumbnails for SVG at all
        {kPdfs / "cairo-2-pages.pdf", "image/jpeg"},                 // a PDF sent as a JPEG
        {png(dir, 20, 20), "application/pdf"},                       // and the other way round
        {text, "application/pdf"},                                   // a broken PDF
        {kPdfs / "encrypted-user-password.pdf", "application/pdf"},  // behind a password
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file.filename().string() + " as " + c.type);
        EXPECT_THROW(thumbnails::render(c.file, c.type), std::runtime_error);
    }
    EXPECT_TRUE(thumbnails::supported("image/webp"));
    EXPECT_FALSE(thumbnails::supported("image/svg+xml"));
    EXPECT_FALSE(thumbnails::supported("text/html"));
}
