// Favourites through the real route table: each person sees only their own, and only addresses
// inside the client are kept.
#include "favorites/routes.hpp"
#include "service_fixture.hpp"

namespace brenso {
namespace {

namespace json = boost::json;
using test_support::ServiceTest;

// Adds nothing to the service fixture; a class of its own gives these tests their own suite name
// to instantiate.
class FavoritesTest : public ServiceTest {};

// Calls the check directly, so it needs neither a database nor an engine parameter.
TEST(FavoriteAddresses, OnlyPathsInsideTheClient) {
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"/o1/p1/documents/register?filter_status=Approved", true},
        {"/", true},
        {"https://evil.example/o1", false},
        {"//evil.example/o1", false},
        {"/\\evil.example", false},
        {"javascript:alert(1)", false},
        {"data:text/html,hi", false},
        {"o1/p1", false},
        {"/o1/p1 dashboard", false},
        {"/o1/\r\nSet-Cookie:x", false},
        {"", false},
    };
    // Browsers read a leading "//" or "/\" as the start of another host, so one leading slash is
    // not enough. Spaces and line breaks are refused anywhere in the path.
    for (const auto& c : cases) EXPECT_EQ(favorites::in_client_path(c.url), c.ok) << c.url;
    // The slash counts towards the length: 1 + 1999 = 2000 characters pass and 2001 do not.
    EXPECT_TRUE(favorites::in_client_path("/" + std::string(1999, 'a')));
    EXPECT_FALSE(favorites::in_client_path("/" + std::string(2000, 'a')));
}

TEST_P(FavoritesTest, EachPersonKeepsTheirOwn) {
    std::string ann_id;
    auto ann = person("ann", &ann_id);
    auto bob = person("bob");

    auto added = post("/api/favorites", ann, {{"name", "Register"}, {"url", "/o1/p1/documents/register"}});
    ASSERT_EQ(added.status, 200) << json::serialize(added.body);
    auto id = std::string(added.body.at("data").at("id").as_string());
    EXPECT_EQ(added.body.at("data").at("description"), nullptr);

    auto refused = post("/api/favorites", ann, {{"name", "Elsewhere"}, {"url", "//evil.example/x"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(post("/api/favorites", ann, {{"name", ""}, {"url", "/o1"}}).status, 400);

    EXPECT_EQ(get("/api/favorites", bob).body.at("data").as_array().size(), 0u);
    // Another person's favourite answers as not found, and Ann's list below still holds it.
    EXPECT_EQ(call(http::Method::del, "/api/favorites?id=" + id, bob).status, 404);
    auto mine = get("/api/favorites", ann).body.at("data").as_array();
    // One entry also shows that the two refused requests stored nothing.
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].at("url"), "/o1/p1/documents/register");

    EXPECT_EQ(call(http::Method::del, "/api/favorites?id=" + id, ann).status, 200);
    // Counts in the table itself, so the entry is really gone and not just left out of the list.
    EXPECT_EQ(count("SELECT COUNT(*) FROM favorites WHERE user_id = $1", {ann_id}), 0);
    EXPECT_EQ(get("/api/favorites", "").status, 401);
}

INSTANTIATE_TEST_SUITE_P(Engines, FavoritesTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         [](const auto& p) { return std::string(db::engine_name(p.param)); });

}  // namespace
}  // namespace brenso
