// Serving the built client: variants, caching and the entry-page fallback.
#include "http/static_site.hpp"
#include "core/ids.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace brenso::http;
namespace fs = std::filesystem;

namespace {

// Runs StaticSite::serve against a small site written into a temporary folder of its own, and
// checks accepts_encoding from a table without any site. SetUp writes the files and then builds
// site_ over root_, and TearDown removes the folder, so no test sees another's files. A test's get
// fills in a Request by hand, with no router or dispatcher, and body and header turn the Response
// into plain strings to compare. The files are chosen as cases: app.js has both compressed
// variants, only-gz.css has one, and about.html is also reached without its extension.
class StaticSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("brenso-site-" + brenso::ids::random_hex(6));
        fs::create_directories(root_ / "_app" / "immutable");
        write("index.html", "<!doctype html>entry");
        write("_app/immutable/app.js", "plain");
        // The contents name the variant and are not really compressed, so comparing bodies shows
        // which file was picked.
        write("_app/immutable/app.js.br", "brotli");
        write("_app/immutable/app.js.gz", "gzip");
        write("_app/immutable/only-gz.css", "css");
        write("_app/immutable/only-gz.css.gz", "css-gzip");
        write("favicon.svg", "<svg/>");
        write("about.html", "about page");
        site_ = std::make_unique<StaticSite>(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    void write(const std::string& rel, const std::string& content) { std::ofstream(root_ / rel) << content; }

    Response get(const std::string& path, const std::string& accept = "", const std::string& inm = "") {
        Request r;
        r.path = path;
        // Splits the path after its leading slash: "/_app/immutable/app.js" gives "_app",
        // "immutable" and "app.js", and "/" gives one empty segment. An empty path would make
        // substr(1) throw.
        std::string rest = path.substr(1);
        for (std::size_t pos; (pos = rest.find('/')) != std::string::npos; rest = rest.substr(pos + 1))
            r.segments.push_back(rest.substr(0, pos));
        r.segments.push_back(rest);
        if (!accept.empty()) r.headers.set("Accept-Encoding", accept);
        if (!inm.empty()) r.headers.set("If-None-Match", inm);
        return site_->serve(r);
    }
    static std::string body(const Response& r) {
        if (auto s = std::get_if<std::string>(&r.body)) return *s;
        if (auto s = std::get_if<SharedBody>(&r.body)) return **s;
        return "<other>";
    }
    // A missing header reads as an empty string, so "" in the tables below also stands for "not
    // sent".
    static std::string header(const Response& r, const char* name) {
        return std::string(r.headers.get(name).value_or(""));
    }

    fs::path root_;
    std::unique_ptr<StaticSite> site_;
};

}  // namespace

TEST(AcceptEncoding, ReadsCodingsAndWeights) {
    struct Case {
        const char* header;
        const char* coding;
        bool accepted;
    };
    // A weight of 0 refuses a coding, names compare without regard to case, and * covers codings
    // not listed: in "gzip;q=0, *" br is accepted through the star.
    const Case cases[] = {
        {"gzip, deflate, br", "br", true},
        {"gzip, deflate", "br", false},
        {"br;q=0", "br", false},
        {"BR;q=0.5", "br", true},
        {"*", "gzip", true},
        {"gzip;q=0, *", "br", true},
        {"", "gzip", false},
        {"identity", "gzip", false},
        {"gzip ; q=1.0", "gzip", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.header) + " / " + c.coding);
        EXPECT_EQ(accepts_encoding(c.header, c.coding), c.accepted);
    }
}

TEST_F(StaticSiteTest, ChoosesThePreparedVariant) {
    struct Case {
        const char* path;
        const char* accept;
        const char* body;
        const char* encoding;
    };
    // With both codings accepted br wins, even when listed second. A client that takes only br
    // gets the plain only-gz.css, because that file has no br variant.
    const Case cases[] = {
        {"/_app/immutable/app.js", "gzip, br", "brotli", "br"},
        {"/_app/immutable/app.js", "gzip", "gzip", "gzip"},
        {"/_app/immutable/app.js", "", "plain", ""},
        {"/_app/immutable/app.js", "br;q=0, gzip", "gzip", "gzip"},
        {"/_app/immutable/only-gz.css", "br", "css", ""},
        {"/_app/immutable/only-gz.css", "br, gzip", "css-gzip", "gzip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " / " + c.accept);
        auto r = get(c.path, c.accept);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(body(r), c.body);
        EXPECT_EQ(header(r, "Content-Encoding"), c.encoding);
        // Expected on plain answers too: a shared cache must not hand one client's variant to a
        // client that accepts other codings.
        EXPECT_EQ(header(r, "Vary"), "Accept-Encoding");
    }
    // The type is that of the original file, not of the compressed one.
    EXPECT_EQ(header(get("/_app/immutable/app.js", "br"), "Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(header(get("/_app/immutable/only-gz.css", "gzip"), "Content-Type"), "text/css; charset=utf-8");
}

TEST_F(StaticSiteTest, CachesHashedAssetsAndNeverTheEntryPage) {
    auto asset = get("/_app/immutable/app.js");
    EXPECT_EQ(header(asset, "Cache-Control"), "public, max-age=31536000, immutable");
    auto etag = header(asset, "ETag");
    // Has to stop here: get leaves out If-None-Match when the tag is empty, and the 304 check
    // would then test nothing.
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(get("/_app/immutable/app.js", "", etag).status, 304);
    // Each variant has its own tag.
    EXPECT_NE(header(get("/_app/immutable/app.js", "br"), "ETag"), etag);

    for (const char* path : {"/", "/index.html", "/projects/p1/documents/register", "/about"}) {
        SCOPED_TRACE(path);
        auto r = get(path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(header(r, "Cache-Control"), "no-store");
        EXPECT_EQ(header(r, "Content-Type"), "text/html; charset=utf-8");
    }
    EXPECT_EQ(body(get("/about")), "about page");
    EXPECT_EQ(body(get("/projects/p1")), "<!doctype html>entry");
    // This file lies outside _app/immutable and can change under the same name, so a cache may
    // keep it but must ask again before using it.
    EXPECT_EQ(header(get("/favicon.svg"), "Cache-Control"), "no-cache");
    // A missing hashed asset is a 404, not the entry page cached for a year.
    EXPECT_EQ(get("/_app/immutable/gone.js").status, 404);
}

TEST_F(StaticSiteTest, SeesFilesChangeOnDisk) {
    EXPECT_EQ(body(get("/favicon.svg")), "<svg/>");
    write("favicon.svg", "<svg>new</svg>");
    // Moves the time two seconds on, so the change shows even where file times are coarse and both
    // writes fall into one tick.
    fs::last_write_time(root_ / "favicon.svg", fs::last_write_time(root_ / "favicon.svg") + std::chrono::seconds(2));
    EXPECT_EQ(body(get("/favicon.svg")), "<svg>new</svg>");
}
