/*
 * Checks how requests are matched to stored assets and unpacked, first on small tables built in
 * memory and then on the table embedded in the program. A fixture compresses each body with Brotli
 * and records its plain size; the tests build an AssetTable from those entries and ask it for
 * request paths or whole page addresses. The entries point into strings the fixture owns, so the
 * fixture has to outlive the table.
 */
#include "core/assets.hpp"
#include "core/host.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

using namespace brenso::host;

namespace {

std::string compress(const std::string& text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

struct Fixture {
    // A deque keeps its elements in place when it grows at the end, so the data pointers in
    // entries stay valid. A vector could move the strings, and short ones stored inside the string
    // object would change address.
    std::deque<std::string> blobs;
    std::vector<AssetEntry> entries;
    void add(const char* path, const std::string& content) {
        blobs.push_back(compress(content));
        entries.push_back({path, reinterpret_cast<const unsigned char*>(blobs.back().data()), blobs.back().size(),
                           content.size(), ""});
    }
};

}  // namespace

TEST(Assets, FourStepLookupDecompressesWithContentType) {
    Fixture f;
    f.add("/index.html", "<!doctype html>entry");
    f.add("/about.html", "about page");
    f.add("/docs/index.html", "docs index");
    f.add("/_app/immutable/entry/start.js", "export const start = 1;");
    f.add("/logo/brenso.svg", "<svg/>");
    f.add("/empty.txt", "");
    AssetTable table(f.entries);

    // Each row pairs a request with the key that must answer it. /about has no exact entry and
    // gets /about.html, /docs gets its folder's index page, and /settings/account/profile matches
    // nothing and falls back to /index.html.
    struct Case {
        const char* request;
        const char* key;
        const char* type;
    } cases[] = {
        {"/_app/immutable/entry/start.js", "/_app/immutable/entry/start.js", "text/javascript; charset=utf-8"},
        {"/about", "/about.html", "text/html; charset=utf-8"},
        {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
        {"/docs/", "/docs/index.html", "text/html; charset=utf-8"},
        {"/settings/account/profile", "/index.html", "text/html; charset=utf-8"},
        {"/", "/index.html", "text/html; charset=utf-8"},
        {"/logo/brenso.svg", "/logo/brenso.svg", "image/svg+xml"},
        {"/empty.txt", "/empty.txt", "text/plain; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto served = table.serve(c.request);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->path, c.key);
        EXPECT_EQ(served->content_type, c.type);
    }
    EXPECT_EQ(table.serve("/_app/immutable/entry/start.js")->body, "export const start = 1;");
    EXPECT_EQ(table.serve("/nowhere")->body, "<!doctype html>entry");
    // An empty file is found and has an empty body, which is different from no result.
    EXPECT_EQ(table.serve("/empty.txt")->body, "");
}

// Page addresses of the content scheme: only the local host, the path decoded, the query ignored.
TEST(Assets, ContentAddressesServeOnlyTheLocalHost) {
    Fixture f;
    f.add("/index.html", "entry");
    f.add("/about.html", "about page");
    f.add("/docs/index.html", "docs index");
    AssetTable table(f.entries);
    // The path ends at ? or #, and %2F is decoded before the lookup, so docs%2Findex.html finds
    // /docs/index.html. A decoded NUL, a port or a longer host name gives no result, not even the
    // entry page.
    struct Case {
        const char* uri;
        const char* key;  // nullptr: not served
    } cases[] = {
        {"brenso-app://localhost/about", "/about.html"},
        {"brenso-app://localhost/about?tab=1#top", "/about.html"},
        {"brenso-app://localhost/docs%2Findex.html", "/docs/index.html"},
        {"brenso-app://localhost", "/index.html"},
        {"brenso-app://localhost?x=1", "/index.html"},
        {"brenso-app://localhost/%zz", "/index.html"},  // a malformed escape reads as the root
        {"brenso-app://localhost/a%00b", nullptr},
        {"brenso-app://localhost.evil.example/about", nullptr},
        {"brenso-app://localhost:8080/about", nullptr},
        {"brenso-app://evil.example/about", nullptr},
        {"https://localhost/about", nullptr},
    };
    for (const auto& c : cases) {
        auto served = serve_content(table, c.uri);
        if (!c.key) {
            EXPECT_FALSE(served) << c.uri;
            continue;
        }
        ASSERT_TRUE(served) << c.uri;
        EXPECT_EQ(served->path, c.key) << c.uri;
    }
}

TEST(Assets, NoEntryPageMeansNoContentAndDamageIsRefused) {
    Fixture f;
    f.add("/app.js", "1");
    AssetTable table(f.entries);
    EXPECT_FALSE(table.serve("/missing"));
    // A stream whose size does not match what the table says is refused, not served truncated.
    std::vector<AssetEntry> damaged{{"/index.html", f.entries[0].data, f.entries[0].compressed_size, 5, ""}};
    // The stream stored for /app.js unpacks to 1 byte, while this entry claims 5.
    EXPECT_FALSE(AssetTable(damaged).serve("/index.html"));
}

#ifndef BRENSO_NO_EMBEDDED_CLIENT
TEST(Assets, EmbeddedTableHoldsTheClientBuild) {
    AssetTable table(embedded_assets());
    ASSERT_GT(table.size(), 0u);
    auto entry = table.serve("/index.html");
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->body.find("<html"), std::string::npos);
    std::size_t scripts = 0;
    for (const auto& e : table.entries()) {
        bool script = e.path.ends_with(".js") || e.path.ends_with(".mjs");
        // Comparing the two booleans checks both directions: a script must have a hash, and
        // anything else must have none.
        EXPECT_EQ(!e.sha256.empty(), script) << e.path;
        if (script) {
            ++scripts;
            EXPECT_EQ(e.sha256.size(), 64u);
        }
        EXPECT_FALSE(e.path.ends_with(".br")) << "precompressed copies are not embedded: " << e.path;
    }
    EXPECT_EQ(scripts, embedded_script_count());
}
#endif
