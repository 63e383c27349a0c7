/*
 * Pins the exact results of the small functions behind accounts and sessions: password, email and
 * return path rules, hashes and encodings, timestamps and cookies. Inputs are literals and there
 * is no fixture, so the tests share no state and can run in any order. Rule tests mostly walk a
 * table and print the input that failed. Random output cannot be compared with a fixed value, so
 * it is checked by length, form and difference between two calls.
 */
#include "auth/crypto.hpp"
#include "auth/rules.hpp"
#include "auth/session.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace brenso::auth;
using brenso::iso_time;

// Compares whole lists of messages, so both the wording and the order count: length, upper case,
// lower case, digit, special character.
TEST(AuthRules, PasswordRulesInOrderWithTheirMessages) {
    const std::string len = "Password must be at least 8 characters";
    const std::string upper = "Password must contain at least one uppercase letter";
    const std::string lower = "Password must contain at least one lowercase letter";
    const std::string digit = "Password must contain at least one number";
    const std::string special = "Password must contain at least one special character";
    struct Case {
        std::string password;
        bool special;
        std::vector<std::string> problems;
    };
    const std::vector<Case> cases = {
        {"Str0ng!pass", true, {}},
        {"", true, {len, upper, lower, digit, special}},
        {"abcdefgh", true, {upper, digit, special}},
        {"NoSpecial1", true, {special}},
        {"NoSpecial1", false, {}},  // a reset does not ask for one
        {"Ab1!", true, {len}},
        {"ÄÄÄÄÄÄÄa1", true, {upper}},     // only A-Z counts as upper case, but Ä is "special"
        {"Ab1!Ab1\xc3\xa9", true, {}},    // 8 characters, 9 bytes
        {"Ab1!Ab\xc3\xa9", true, {len}},  // 7 characters, 8 bytes
    };
    for (const auto& c : cases) {
        // A failed comparison prints only the two message lists, so the trace adds the password
        // they belong to.
        SCOPED_TRACE(c.password);
        EXPECT_EQ(password_problems(c.password, c.special), c.problems);
    }
}

TEST(AuthRules, ReturnPathsKeepOnlyLocalPaths) {
    // A refused path turns into "/" instead of an error. Browsers read a leading "//" or "/\" as
    // the start of a host name, so those would leave the site. The last row shows that the word
    // javascript at the start is not enough for a refusal.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/projects/1?tab=2#x", "/projects/1?tab=2#x"},
        {"/", "/"},
        {"", "/"},
        {"projects", "/"},
        {"//evil.example", "/"},
        {"///evil.example", "/"},
        {"/\\evil.example", "/"},
        {"https://evil.example", "/"},
        {"javascript:alert(1)", "/"},
        {"/javascript:alert(1)", "/"},
        {"/JaVaScRiPt:alert(1)", "/"},
        {"/data:text/html,hi", "/"},
        {"/VBScript:x", "/"},
        {"/ok\tjavascript:", "/"},
        {"/javascripts/app.js", "/javascripts/app.js"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(safe_return_to(in), out) << in;
}

TEST(AuthRules, EmailAddressesAndTheirKeys) {
    for (auto ok : {"ada@example.com", "Ada.Lovelace+tag@Sub.Example.CO", "x@a-b.io"})
        EXPECT_TRUE(valid_email(ok)) << ok;
    // The address with a line break matters because mail headers end at line breaks: the rest
    // would become a Bcc header of its own.
    for (auto bad : {"", "ada", "ada@", "@example.com", "ada@example", "ada@@example.com", "a da@example.com",
                     "ada@exa mple.com", "ada@-example.com", "ada@example.c", ".ada@example.com", "a..b@example.com",
                     "ada@example.com\r\nBcc: x@y.z", "ädä@example.com"})
        EXPECT_FALSE(valid_email(bad)) << bad;
    // The key lowers the whole address, including the part before the @, so spellings that differ
    // only in case share one key.
    EXPECT_EQ(email_key("Ada.Lovelace@Example.COM"), "ada.lovelace@example.com");
    EXPECT_EQ(trim("  a@b.co \n"), "a@b.co");
}

TEST(AuthRules, TimeZoneNamesAndCodes) {
    // Names are case-sensitive, as UTC passes and utc does not. Three parts are accepted, as in
    // America/Argentina/Buenos_Aires, while a/b/c/d with four is refused.
    for (auto ok : {"UTC", "Europe/Paris", "America/Argentina/Buenos_Aires", "Etc/GMT+5", "America/Port-au-Prince"})
        EXPECT_TRUE(valid_time_zone(ok)) << ok;
    for (auto bad : {"", "utc", "Paris", "../etc/passwd", "Europe/../x", "Europe//Paris", "Europe/Paris/", "a/b/c/d",
                     "Europe/Paris; DROP"})
        EXPECT_FALSE(valid_time_zone(bad)) << bad;
    // A code is text of exactly six digits. Turning it into a number would lose the leading zero
    // of 012345.
    EXPECT_TRUE(valid_code_format("012345"));
    for (auto bad : {"12345", "1234567", "12a456", " 12345"}) EXPECT_FALSE(valid_code_format(bad)) << bad;
}

TEST(AuthCrypto, PasswordHashesAreArgon2idAndSalted) {
    auto a = hash_password("Str0ng!pass");
    auto b = hash_password("Str0ng!pass");
    EXPECT_TRUE(a.starts_with("$argon2id$"));
    // The salt makes two hashes of one password differ, so a stored hash can only be checked with
    // verify_password, not by comparing text. An empty stored hash yields false, not an exception.
    EXPECT_NE(a, b);
    EXPECT_TRUE(verify_password(a, "Str0ng!pass"));
    EXPECT_FALSE(verify_password(a, "Str0ng!pasS"));
    EXPECT_FALSE(verify_password("", "Str0ng!pass"));
}

TEST(AuthCrypto, DigestsEncodingsAndRandomSecrets) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // base64url(SHA-256(verifier)) without padding, as worked out independently.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mJ92K9qgJdC3akDxnkBRsBr8lDm1EI"),
              "Xkx5NThhndgR8onSPUPnXNwM7Lt9O71JwYflwkmFpWs");
    // The bytes fb ff split into the six-bit values 62, 63 and 60, written "-", "_" and "8".
    // Decoding also takes the padded form but refuses "+" and "/" of the standard alphabet.
    EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
    EXPECT_EQ(base64url_decode("-_8"), std::optional<std::string>("\xfb\xff"));
    EXPECT_EQ(base64url_decode("-_8="), std::optional<std::string>("\xfb\xff"));
    EXPECT_FALSE(base64url_decode("+/8"));
    auto t1 = new_token(), t2 = new_token();
    EXPECT_EQ(t1.size(), 64u);
    EXPECT_NE(t1, t2);
    EXPECT_TRUE(valid_code_format(new_code()));
    // Equal codes of two accounts are stored differently.
    EXPECT_NE(code_digest("user-a", "123456"), code_digest("user-b", "123456"));
}

TEST(AuthSession, TimesCompareAsTextAndCookiesParse) {
    using namespace std::chrono;
    // The milliseconds 89 are written as 089. This fixed width is what makes text order equal time
    // order.
    const auto t = sys_days{year{2025} / 3 / 4} + hours(5) + minutes(6) + seconds(7) + milliseconds(89);
    EXPECT_EQ(iso_time(t), "2025-03-04T05:06:07.089Z");
    EXPECT_LT(iso_time(t), iso_time(t + milliseconds(1)));
    EXPECT_LT(iso_time(t + seconds(9)), iso_time(t + seconds(10)));

    brenso::http::Request r;
    // The header has stray spaces around the session cookie and a second name that merely begins
    // the same way. The name must match in full and the value comes back trimmed.
    r.headers.set("Cookie", "a=1; brenso_session=abc ;theme=dark; brenso_sessionx=no");
    EXPECT_EQ(cookie_value(r, "brenso_session"), std::optional<std::string>("abc"));
    EXPECT_EQ(cookie_value(r, "theme"), std::optional<std::string>("dark"));
    EXPECT_FALSE(cookie_value(r, "missing"));
    EXPECT_EQ(session_cookie("t0k", seconds(60)),
              "brenso_session=t0k; Max-Age=60; Path=/; Secure; HttpOnly; SameSite=Lax");
}
