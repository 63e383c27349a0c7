/*
 * Fills Router instances with templates, matches paths against them that are already cut into
 * segments, and reads back the route listing. Handlers here answer with their own label, so a test
 * learns which route won by running its handler and reading the body. The matching tests share the
 * fixture's table, built afresh for each test. The registration and listing tests make their own
 * routers, since they count routes or address them by position.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace brenso::http;

namespace {

// The name is captured by copy, so the handler outlives the argument. It ignores the request,
// which lets body_of call it with an empty one.
Handler named(std::string name) {
    return [name](Request&) { return Response::text(200, name, "text/plain"); };
}

// The path must begin with a slash: substr(1) drops the first character unseen and throws on an
// empty string.
std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> out;
    std::stringstream ss(path.substr(1));
    std::string seg;
    while (std::getline(ss, seg, '/')) out.push_back(seg);
    // getline yields nothing after a final separator, so the empty last segment is added by hand:
    // "/api/projects/" gives api, projects and an empty string, while a bare "/" gives no
    // segments.
    if (!path.empty() && path.back() == '/' && path.size() > 1) out.push_back("");
    return out;
}

// Needs a handler whose response body holds a std::string, as those from named() do; std::get
// throws for another alternative.
std::string body_of(const Route& r) {
    Request req;
    auto res = r.handler(req);
    return std::get<std::string>(res.body);
}

}  // namespace

class RouterTable : public ::testing::Test {
protected:
    void SetUp() override {
        const std::pair<Method, const char*> routes[] = {
            {Method::get, "/api/health"},
            {Method::get, "/api/projects/{projectId}"},
            {Method::get, "/api/projects/new"},
            {Method::get, "/api/projects/{projectId}/members"},
            {Method::get, "/api/projects/new/{step}"},
            {Method::get, "/api/project/{organisationId}/{projectId}/layout"},
            {Method::get, "/api/project/{organisationId}/settings/layout"},
            {Method::get, "/api/files/{key...}"},
            {Method::get, "/api/files/info/{key}"},
            {Method::post, "/api/projects/{projectId}"},
            {Method::del, "/api/projects/{projectId}"},
        };
        // The label joins method and template, as in "GET /api/health". The method is needed in it
        // because /api/projects/{projectId} is registered for GET, POST and DELETE.
        for (auto [m, p] : routes) router.add({m, p, Access::public_(), named(std::string(method_name(m)) + " " + p)});
    }
    Router router;
};

TEST_F(RouterTable, PicksTheMostSpecificTemplate) {
    struct Case {
        Method method;
        std::string path;
        std::string expect;  // empty: no route
        std::map<std::string, std::string> params;
    };
    // Where two templates fit, the leftmost differing segment decides: /api/projects/new/members
    // takes the fixed "new", so "members" lands in step and not in projectId. A {key...}
    // placeholder takes the remaining segments with their slashes, but needs at least one, so
    // /api/files has no route. HEAD is answered by the GET route.
    const Case cases[] = {
        {Method::get, "/api/health", "GET /api/health", {}},
        {Method::get, "/api/projects/abc", "GET /api/projects/{projectId}", {{"projectId", "abc"}}},
        {Method::get, "/api/projects/new", "GET /api/projects/new", {}},
        {Method::get, "/api/projects/new/members", "GET /api/projects/new/{step}", {{"step", "members"}}},
        {Method::get, "/api/projects/x/members", "GET /api/projects/{projectId}/members", {{"projectId", "x"}}},
        {Method::get,
         "/api/project/o1/p1/layout",
         "GET /api/project/{organisationId}/{projectId}/layout",
         {{"organisationId", "o1"}, {"projectId", "p1"}}},
        // a fixed second segment beats a placeholder there, even though the third would also match
        {Method::get,
         "/api/project/o1/settings/layout",
         "GET /api/project/{organisationId}/settings/layout",
         {{"organisationId", "o1"}}},
        {Method::get, "/api/files/info/k1", "GET /api/files/info/{key}", {{"key", "k1"}}},
        {Method::get, "/api/files/a/b/c.pdf", "GET /api/files/{key...}", {{"key", "a/b/c.pdf"}}},
        {Method::get, "/api/files/info/k1/extra", "GET /api/files/{key...}", {{"key", "info/k1/extra"}}},
        {Method::post, "/api/projects/abc", "POST /api/projects/{projectId}", {{"projectId", "abc"}}},
        {Method::del, "/api/projects/abc", "DELETE /api/projects/{projectId}", {{"projectId", "abc"}}},
        {Method::head, "/api/health", "GET /api/health", {}},
        {Method::get, "/api/files", "", {}},
        {Method::get, "/api/projects", "", {}},
        {Method::get, "/api/projects/", "", {}},  // a placeholder never matches an empty segment
        {Method::get, "/api/health/extra", "", {}},
        {Method::get, "/api/Health", "", {}},  // fixed segments are case-sensitive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(method_name(c.method)) + " " + c.path);
        // A new request for each case, so that parameters of an earlier match cannot satisfy a
        // later comparison.
        Request req;
        auto m = router.match(c.method, split(c.path), &req);
        if (c.expect.empty()) {
            EXPECT_EQ(m.route, nullptr);
            continue;
        }
        // ASSERT ends the test here, because the next line dereferences the route.
        ASSERT_NE(m.route, nullptr);
        EXPECT_EQ(body_of(*m.route), c.expect);
        // Comparing the whole map also catches a parameter left behind by a losing candidate, such
        // as projectId for /api/projects/new.
        EXPECT_EQ(req.params, c.params);
    }
}

TEST_F(RouterTable, ReportsMethodsOfAKnownPath) {
    // Only the outcome is wanted here, so no request is passed to receive parameters. The path
    // fits templates of other methods, which separates a wrong method from an unknown path.
    auto m = router.match(Method::put, split("/api/projects/abc"), nullptr);
    EXPECT_EQ(m.route, nullptr);
    EXPECT_TRUE(m.path_known);
    // A set makes the order of the allowed methods irrelevant. HEAD is not among them, although
    // the GET route would serve it.
    std::set<Method> allowed(m.allowed.begin(), m.allowed.end());
    EXPECT_EQ(allowed, (std::set<Method>{Method::get, Method::post, Method::del}));

    auto unknown = router.match(Method::put, split("/api/nothing/here"), nullptr);
    EXPECT_FALSE(unknown.path_known);
}

TEST(Router, RefusesMalformedAndDuplicateTemplates) {
    Router r;
    // This valid route is the partner for the duplicate check below and part of the final count.
    r.add({Method::get, "/api/a/{id}", Access::public_(), named("x")});
    // In order: no leading slash, an empty segment, an unclosed brace, an empty name, a
    // placeholder filling only part of a segment, a rest placeholder that is not last, and a dot
    // in a name.
    const char* bad[] = {"api/a", "/api//a", "/api/{", "/api/{}", "/api/a{b}", "/api/{rest...}/more", "/api/{a.b}"};
    for (auto p : bad) {
        SCOPED_TRACE(p);
        EXPECT_THROW(r.add({Method::get, p, Access::public_(), named("x")}), std::invalid_argument);
    }
    // the same shape with another placeholder name is the same route
    EXPECT_THROW(r.add({Method::get, "/api/a/{other}", Access::public_(), named("x")}), std::invalid_argument);
    EXPECT_NO_THROW(r.add({Method::post, "/api/a/{id}", Access::public_(), named("x")}));
    // Just the first GET and the POST remain, so a refused add leaves nothing in the table.
    EXPECT_EQ(r.routes().size(), 2u);
}

TEST(RouteTable, DescribesEveryRouteWithItsAccess) {
    Router router;
    router.add({Method::get, "/api/health", Access::public_(), named("health")});
    router.add({Method::patch, "/api/organisations/{organisationId}", Access::org_member("settings"), named("patch")});
    // Without from(), the organisation would be looked for in the path, and add() would refuse
    // this template for lacking that placeholder.
    router.add({Method::post, "/api/tool-defaults", Access::org_member("tools").from(IdSource::body("organisationId")),
                named("defaults")});
    router.add({Method::get, "/api/project/{organisationId}/{projectId}/mail", Access::project_member("mail", "read"),
                named("mail")});
    const auto table = describe_routes(router);
    ASSERT_EQ(table.size(), 4u);
    // at() throws on an absent key, so a public route must still carry module and
    // organisationFrom, as empty strings. Rows are addressed in order of registration.
    const auto row = [&](std::size_t i, const char* key) { return std::string(table.at(i).at(key).as_string()); };
    EXPECT_EQ(row(0, "method"), "GET");
    EXPECT_EQ(row(0, "access"), "public");
    EXPECT_EQ(row(0, "module"), "");
    EXPECT_EQ(row(0, "organisationFrom"), "");
    EXPECT_EQ(row(1, "method"), "PATCH");
    EXPECT_EQ(row(1, "path"), "/api/organisations/{organisationId}");
    EXPECT_EQ(row(1, "access"), "org_member");
    EXPECT_EQ(row(1, "organisationFrom"), "path:organisationId");
    EXPECT_EQ(row(2, "organisationFrom"), "body:organisationId");
    EXPECT_EQ(row(3, "access"), "project_member");
    EXPECT_EQ(row(3, "ability"), "read");
    EXPECT_EQ(row(3, "projectFrom"), "path:projectId");
    EXPECT_EQ(row(3, "organisationFrom"), "path:organisationId");
}

TEST(RouteTable, PathSourcesMustNameAPlaceholder) {
    Router router;
    // The default source is a placeholder called organisationId. The mismatch with {id} shows at
    // registration, before a request is ever matched.
    EXPECT_THROW(router.add({Method::get, "/api/organisations/{id}", Access::org_member(), named("x")}),
                 std::invalid_argument);
    // A project route without the organisation in its path checks the project alone.
    router.add({Method::get, "/api/projects/{projectId}/image", Access::project_member(), named("image")});
    EXPECT_EQ(std::string(describe_routes(router).at(0).at("organisationFrom").as_string()), "");
}
