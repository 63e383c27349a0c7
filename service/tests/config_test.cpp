/*
 * Pins how command-line options and environment variables turn into one configuration, and which
 * error each bad input brings. The parse helper hands the parser both sources as plain values, so
 * a case chooses its own variables instead of inheriting those of the process. Cases that should
 * succeed first assert that the error is empty and only then read the configuration. Refused cases
 * compare the exact message, or just that there is one.
 */
#include "core/config.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

using namespace brenso;

namespace {

// The arguments come by value so the program name can go in front as argv[0], and callers list
// only options. The lookup returns a null pointer for a variable that is not set, as getenv does.
// Its other pointers lead into the map copy the lambda holds, so they last only as long as that
// lambda.
ConfigResult parse(std::vector<const char*> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), "brenso-service");
    return parse_config(static_cast<int>(args.size()), args.data(), [env](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

}  // namespace

TEST(Config, CommandLineOverridesEnvironment) {
    // BRENSO_LISTEN is set as well, and the flag wins. The two flags also cover both spellings,
    // the value as the next argument and the value after an equals sign.
    auto r = parse({"--listen", "0.0.0.0:9000", "--data-dir=/srv/brenso"},
                   {{"BRENSO_LISTEN", "127.0.0.1:1"},
                    {"BRENSO_DATABASE_URL", "postgres://db/brenso"},
                    {"BRENSO_LOCAL_TLS", "1"},
                    {"BRENSO_PUBLIC_URL", "https://brenso.example/"}});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.config.listen_host, "0.0.0.0");
    EXPECT_EQ(r.config.listen_port, 9000);
    EXPECT_EQ(r.config.data_dir, "/srv/brenso");
    EXPECT_EQ(r.config.database_url, "postgres://db/brenso");
    EXPECT_TRUE(r.config.local_tls);
    // The trailing slash of the variable is dropped, so paths can be appended to the address
    // without doubling it.
    EXPECT_EQ(r.config.public_url, "https://brenso.example");
}

TEST(Config, RefusesBadArguments) {
    struct Case {
        std::vector<const char*> args;
        std::string error;
    };
    // Each case holds one mistake. 70000 does not fit a 16-bit port, whose highest value is 65535;
    // example.com:80 has a good port but a host name where an address is needed; --local-tls is a
    // switch and so refuses even a plausible value.
    const std::vector<Case> cases = {
        {{"--listen", "nohost"}, "--listen needs HOST:PORT, got 'nohost'"},
        {{"--listen", "127.0.0.1:70000"}, "--listen needs HOST:PORT, got '127.0.0.1:70000'"},
        {{"--listen", "example.com:80"}, "--listen needs HOST:PORT, got 'example.com:80'"},
        {{"--threads", "0"}, "--threads needs a number from 1 to 256"},
        {{"--data-dir"}, "--data-dir needs a value"},
        {{"--local-tls=yes"}, "--local-tls takes no value"},
        {{"--bogus"}, "unknown option '--bogus' (see --help)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(parse(c.args).error, c.error);
    }
    // A bad variable gives the flag's own message with the variable name in front, which tells the
    // operator which source to correct.
    EXPECT_EQ(parse({}, {{"BRENSO_LISTEN", "x"}}).error, "BRENSO_LISTEN: --listen needs HOST:PORT, got 'x'");
}

TEST(Config, ListenAddressesAndLoopback) {
    std::string host;
    std::uint16_t port = 0;
    ASSERT_TRUE(parse_listen("[::1]:8443", host, port));
    EXPECT_EQ(host, "::1");
    EXPECT_EQ(port, 8443);
    ASSERT_TRUE(parse_listen("localhost:0", host, port));
    EXPECT_EQ(host, "127.0.0.1");
    for (auto h : {"127.0.0.1", "127.8.9.10", "::1", "localhost"}) EXPECT_TRUE(is_loopback_host(h)) << h;
    for (auto h : {"0.0.0.0", "10.0.0.1", "::", "192.168.1.2"}) EXPECT_FALSE(is_loopback_host(h)) << h;
}

TEST(Config, HelpListsEveryOptionWithItsVariable) {
    auto text = help_text();
    for (auto s : {"--listen", "BRENSO_LISTEN", "--data-dir", "--database", "--public-url", "--client-dir",
                   "--tls-cert", "--tls-key", "--local-tls"})
        EXPECT_NE(text.find(s), std::string::npos) << s;
    EXPECT_TRUE(parse({"--help"}).show_help);
}

TEST(Config, SignInAndMailSettings) {
    // The process id keeps test processes running side by side off each other's file. The
    // temporary stream below closes at the end of its statement, so the content is on disk before
    // parse reads it.
    auto secret_file = std::filesystem::temp_directory_path() / ("brenso-secret-" + std::to_string(::getpid()));
    { std::ofstream(secret_file) << "from-file\n"; }
    auto r =
        parse({"--code-ttl", "90s", "--reset-ttl=2h", "--session-idle", "3d", "--smtp-host", "localhost",
               "--smtp-security", "none", "--google-issuer", "http://127.0.0.1:9999", "--google-client-id", "gid",
               "--microsoft-client-secret-file", secret_file.c_str()},
              {{"BRENSO_SMTP_PASSWORD", "pw"}, {"BRENSO_GOOGLE_CLIENT_SECRET", "gs"}, {"BRENSO_SESSION_MAX", "45d"}});
    // Removed before the first assertion, because a failed ASSERT returns at once and would leave
    // the file behind.
    std::filesystem::remove(secret_file);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.config.code_ttl, std::chrono::seconds(90));
    EXPECT_EQ(r.config.reset_ttl, std::chrono::hours(2));
    EXPECT_EQ(r.config.session_idle, std::chrono::hours(72));
    EXPECT_EQ(r.config.session_max, std::chrono::hours(45 * 24));
    EXPECT_EQ(r.config.smtp_password, "pw");
    EXPECT_TRUE(r.config.google.configured());
    EXPECT_EQ(r.config.google.client_secret, "gs");
    // The file ends in a newline that must not become part of the secret. Microsoft got a secret
    // but no client id, which does not count as configured; Google got both.
    EXPECT_EQ(r.config.microsoft.client_secret, "from-file");
    EXPECT_FALSE(r.config.microsoft.configured());
    EXPECT_EQ(parse({}).config.code_ttl, std::chrono::minutes(10));
    EXPECT_EQ(parse({}).config.reset_ttl, std::chrono::hours(1));
}

TEST(Config, RefusesUnsafeOrMalformedSignInSettings) {
    EXPECT_EQ(parse({"--code-ttl", "10x"}).error, "--code-ttl needs a duration such as 90s, 10m, 2h or 30d, got '10x'");
    EXPECT_EQ(parse({"--session-max", "0"}).error,
              "--session-max needs a duration such as 90s, 10m, 2h or 30d, got '0'");
    EXPECT_EQ(parse({"--google-issuer", "http://accounts.example"}).error,
              "--google-issuer needs an https:// address (http:// only on loopback), got 'http://accounts.example'");
    EXPECT_EQ(parse({"--smtp-host", "mail.example", "--smtp-security", "none"}).error,
              "--smtp-security none is only allowed for an SMTP server on loopback");
    EXPECT_EQ(parse({"--smtp-password-file", "/nonexistent/secret"}).error,
              "cannot read the secret file '/nonexistent/secret'");
    // Secrets have no command-line flag of their own.
    EXPECT_NE(parse({"--smtp-password", "x"}).error, "");
    auto text = help_text();
    for (auto s : {"--smtp-host", "BRENSO_SMTP_PASSWORD", "--google-client-id", "--code-ttl", "--session-idle"})
        EXPECT_NE(text.find(s), std::string::npos) << s;
}

TEST(Config, ConnectionLimitsAndTrustedOrigins) {
    auto r =
        parse({"--max-connections", "300", "--header-timeout", "5s", "--trusted-origin", "https://b.example:8443/"},
              {{"BRENSO_BODY_TIMEOUT", "2m"},
               {"BRENSO_UPLOAD_MIN_RATE", "1024"},
               {"BRENSO_TRUSTED_ORIGINS", "https://a.example, http://localhost:5173"}});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.config.max_connections, 300u);
    EXPECT_EQ(r.config.header_timeout, std::chrono::seconds(5));
    EXPECT_EQ(r.config.body_timeout, std::chrono::seconds(120));
    EXPECT_EQ(r.config.upload_min_rate, 1024u);
    // Unlike --listen, the flag adds to the variable instead of replacing it: the two origins from
    // the comma-separated list come first, without the space, then the flag's origin without its
    // trailing slash.
    EXPECT_EQ(r.config.trusted_origins,
              (std::vector<std::string>{"https://a.example", "http://localhost:5173", "https://b.example:8443"}));
    EXPECT_NE(parse({"--trusted-origin", "https://a.example/path"}).error, "");
    EXPECT_NE(parse({"--trusted-origin", "a.example"}).error, "");
    EXPECT_NE(parse({"--max-connections", "0"}).error, "");
}
