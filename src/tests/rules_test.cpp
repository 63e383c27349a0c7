#include "core/deeplink.hpp"
#include "core/permissions.hpp"
#include "core/scope.hpp"
#include "core/semver.hpp"

#include <gtest/gtest.h>

using namespace brenso::host;

TEST(UrlScope, AdmitsTheServiceDomainAndItsSubdomainsOverHttpsOnly) {
    UrlScope scope("https://brenso.example:8443");
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://brenso.example:8443/api/layout", true},
        {"https://brenso.example:8443", true},
        {"https://api.brenso.example:8443/api/x?y=1", true},
        {"https://a.b.brenso.example:8443/", true},
        {"https://BRENSO.EXAMPLE:8443/api/layout", true},  // host names are case-insensitive
        {"HTTPS://brenso.example:8443/", true},
        {"http://brenso.example:8443/api/layout", false},
        {"https://brenso.example/api/layout", false},  // another port (443)
        {"https://brenso.example:9443/api/layout", false},
        {"https://other.example:8443/api/layout", false},
        {"https://evil-brenso.example:8443/", false},
        {"https://evilbrenso.example:8443/", false},
        {"https://brenso.example.evil.com:8443/", false},
        {"https://brenso.example:8443@evil.com/", false},
        {"https://evil.com:8443#.brenso.example:8443/", false},
        {"https://evil.com\\.brenso.example:8443/", false},
        {"https://.brenso.example:8443/", false},
        {"https://brenso.example:8443 /", false},
        {"ftp://brenso.example:8443/", false},
        {"brenso.example:8443/api", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope.allows(c.url), c.allowed) << c.url;

    UrlScope default_port("https://brenso.example");
    EXPECT_TRUE(default_port.allows("https://brenso.example/api"));
    EXPECT_TRUE(default_port.allows("https://brenso.example:443/api"));
    EXPECT_FALSE(default_port.allows("https://brenso.example:8443/api"));
    EXPECT_EQ(default_port.origin(), "https://brenso.example");

    EXPECT_FALSE(UrlScope("http://brenso.example").valid());
    EXPECT_FALSE(UrlScope("http://brenso.example").allows("http://brenso.example/"));
}

TEST(Permissions, ClientWindowsGetTheTableOthersNothing) {
    struct Case {
        const char* label;
        const char* command;
        Decision decision;
    } cases[] = {
        {"main", "http_open", Decision::allowed},
        {"main", "notification_notify", Decision::allowed},
        {"main", "updater_download_and_install", Decision::allowed},
        {"main", "window_hide", Decision::allowed},
        {"main", "window_start_dragging", Decision::allowed},
        {"main", "process_restart", Decision::allowed},
        {"main", "deep_link_get_current", Decision::allowed},
        {"window-7-1712345678901", "http_open", Decision::allowed},
        {"window-7-1712345678901", "window_close", Decision::allowed},
        {"main", "window_set_focus", Decision::not_allowed},
        {"main", "window_set_size", Decision::not_allowed},
        {"main", "window_set_position", Decision::not_allowed},
        {"main", "window_unminimize", Decision::not_allowed},
        {"window-7-1712345678901", "window_set_focus", Decision::not_allowed},
        {"settings", "http_open", Decision::not_allowed},
        {"window-", "http_open", Decision::not_allowed},
        {"Main", "http_open", Decision::not_allowed},
        {"mainwindow", "app_version", Decision::not_allowed},
        {"main", "fs_read_file", Decision::unknown_command},
        {"main", "", Decision::unknown_command},
    };
    for (const auto& c : cases) EXPECT_EQ(decide(c.label, c.command), c.decision) << c.label << " " << c.command;
}

TEST(DeepLinks, PrefixRuleIsByteExact) {
    struct Case {
        const char* argument;
        bool link;
    } cases[] = {
        {"brenso://oauth-callback?token=t&returnTo=%2Fx", true},
        {"brenso://", true},  // the bare 9-byte prefix
        {"brenso:/", false},
        {"brenso:/oauth-callback", false},
        {"BRENSO://oauth-callback", false},
        {"Brenso://x", false},
        {"https://brenso.example/", false},
        {" brenso://x", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_deep_link(c.argument), c.link) << c.argument;
    EXPECT_EQ(deep_links_in({"/usr/bin/brenso", "--flag", "brenso://a", "x", "brenso://b"}),
              (std::vector<std::string>{"brenso://a", "brenso://b"}));
}

TEST(SemVer, PrecedenceAndParsing) {
    const char* ordered[] = {"0.2.1",      "0.2.2-alpha",  "0.2.2-alpha.1", "0.2.2-alpha.beta",
                             "0.2.2-beta", "0.2.2-beta.2", "0.2.2-beta.11", "0.2.2-rc.1",
                             "0.2.2",      "0.2.10",       "0.10.0",        "1.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = SemVer::parse(ordered[i]);
        auto b = SemVer::parse(ordered[i + 1]);
        ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
        EXPECT_EQ(compare(*a, *b), std::strong_ordering::less) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_EQ(compare(*b, *a), std::strong_ordering::greater);
    }
    EXPECT_EQ(compare(*SemVer::parse("v1.2.3+build.5"), *SemVer::parse("1.2.3")), std::strong_ordering::equal);
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "-1.2.3"})
        EXPECT_FALSE(SemVer::parse(bad)) << bad;
}
