// ID token checks with a key pair made by the test.
#include "auth/crypto.hpp"
#include "auth/jwt.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <boost/json.hpp>

#include <memory>

using namespace brenso::auth;
namespace json = boost::json;

namespace {

// Frees the key through EVP_PKEY_free when the owning pointer goes, so a key is released even if a
// failed assertion or an exception ends the test early.
struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// The size is passed through C variadic arguments, where OpenSSL reads the RSA bit count as a
// size_t. Without the cast an unsigned int would be passed, which is narrower on 64-bit platforms.
Key make_rsa(unsigned bits = 2048) {
    return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

// Gives a key parameter as big-endian bytes without leading zeros, the form a JWK wants before
// base64url. The BIGNUM starts as null so that OpenSSL allocates it, and it must be freed here. An
// exponent of 65537 becomes the three bytes 01 00 01.
std::string bn_bytes(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
}

// Only the public parts n and e go into the set. The caller picks the kid, so a test can make it
// match the token header or not.
json::value jwks_of(EVP_PKEY* key, const std::string& kid) {
    return json::object{
        {"keys", json::array{json::object{{"kty", "RSA"},
                                          {"kid", kid},
                                          {"use", "sig"},
                                          {"alg", "RS256"},
                                          {"n", base64url_encode(bn_bytes(key, OSSL_PKEY_PARAM_RSA_N))},
                                          {"e", base64url_encode(bn_bytes(key, OSSL_PKEY_PARAM_RSA_E))}}}}};
}

// Signs the encoded header and claims, including the dot between them. The signature is RSA with
// SHA-256 whatever "alg" the header names, which is how a test gets a header that contradicts its
// signature.
std::string sign(EVP_PKEY* key, const json::object& header, const json::object& claims) {
    std::string input = base64url_encode(json::serialize(header)) + "." + base64url_encode(json::serialize(claims));
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key);
    std::size_t len = 0;
    // With a null buffer this call only reports the largest possible signature size. The second
    // call writes the signature and sets len to the real length, hence the resize afterwards.
    EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string sig(len, '\0');
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    EVP_MD_CTX_free(md);
    sig.resize(len);
    return input + "." + base64url_encode(sig);
}

// A fixed present moment keeps the time checks independent of the clock. The iat and exp values in
// the tests are written relative to the same 1'700'000'000.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

// Claims that pass every check at kNow: issued 10 seconds earlier, expiring 300 seconds later.
// Tests change a copy, so a refusal can be traced to the claim they changed.
json::object good_claims() {
    return {{"iss", "https://id.example"}, {"aud", "client-1"},          {"sub", "u-1"},     {"nonce", "n-1"},
            {"iat", 1'700'000'000 - 10},   {"exp", 1'700'000'000 + 300}, {"email", "a@b.co"}};
}

IdTokenExpectations expect() { return {"https://id.example", "client-1", "n-1", kNow, std::chrono::seconds(60)}; }

}  // namespace

TEST(AuthJwt, VerifiesRs256AgainstTheKeySet) {
    auto key = make_rsa();
    auto jwks = jwks_of(key.get(), "k1");
    auto token = sign(key.get(), {{"alg", "RS256"}, {"kid", "k1"}}, good_claims());
    // verify_jwt gets neither a time nor a nonce. It covers the signature and key, and
    // check_id_token then judges the claims it returned.
    auto claims = verify_jwt(token, jwks);
    EXPECT_EQ(claims.at("email"), "a@b.co");
    EXPECT_NO_THROW(check_id_token(claims, expect()));
    EXPECT_EQ(jwt_key_id(token), "k1");
}

TEST(AuthJwt, RefusesForgedOrMalformedTokens) {
    auto key = make_rsa();
    auto other = make_rsa();
    auto jwks = jwks_of(key.get(), "k1");
    auto good = sign(key.get(), {{"alg", "RS256"}, {"kid", "k1"}}, good_claims());
    auto tampered_claims = good_claims();
    tampered_claims["sub"] = "admin";
    // Keeps the header and signature of the good token and swaps the middle part. The substring
    // from rfind still begins with the second dot, so the result has three parts again.
    auto tampered = good.substr(0, good.find('.')) + "." + base64url_encode(json::serialize(tampered_claims)) +
                    good.substr(good.rfind('.'));
    // In the "unknown key id" and "symmetric algorithm" rows the RSA signature really fits the
    // input, so the refusal has to come from the header alone. The "no algorithm" token ends in a
    // dot, which leaves its signature empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"signed by another key", sign(other.get(), {{"alg", "RS256"}, {"kid", "k1"}}, good_claims())},
        {"claims changed after signing", tampered},
        {"unknown key id", sign(key.get(), {{"alg", "RS256"}, {"kid", "k2"}}, good_claims())},
        {"no algorithm",
         base64url_encode(R"({"alg":"none"})") + "." + base64url_encode(json::serialize(good_claims())) + "."},
        {"symmetric algorithm", sign(key.get(), {{"alg", "HS256"}, {"kid", "k1"}}, good_claims())},
        {"two parts", good.substr(0, good.rfind('.'))},
        {"not base64", "!!.!!.!!"},
    };
    for (const auto& [what, token] : cases) EXPECT_THROW(verify_jwt(token, jwks), TokenError) << what;
    // A short RSA key is not trusted even when the signature fits.
    auto weak = make_rsa(1024);
    EXPECT_THROW(
        verify_jwt(sign(weak.get(), {{"alg", "RS256"}, {"kid", "w"}}, good_claims()), jwks_of(weak.get(), "w")),
        TokenError);
}

TEST(AuthJwt, ChecksIssuerAudienceTimesAndNonce) {
    struct Case {
        const char* what;
        const char* key;
        json::value value;
    };
    // An exp of 61 seconds ago lies one second past the 60 second leeway. The azp row adds a claim
    // that the good set does not have.
    const std::vector<Case> cases = {
        {"other issuer", "iss", "https://evil.example"},
        {"other audience", "aud", "client-2"},
        {"audience list without us", "aud", json::array{"client-2", "client-3"}},
        {"expired beyond the leeway", "exp", 1'700'000'000 - 61},
        {"issued in the future", "iat", 1'700'000'000 + 120},
        {"other nonce", "nonce", "n-2"},
        {"no subject", "sub", ""},
        {"other authorised party", "azp", "client-2"},
    };
    for (const auto& c : cases) {
        auto claims = good_claims();
        claims[c.key] = c.value;
        EXPECT_THROW(check_id_token(claims, expect()), TokenError) << c.what;
    }
    auto late_but_within_leeway = good_claims();
    late_but_within_leeway["exp"] = 1'700'000'000 - 30;
    EXPECT_NO_THROW(check_id_token(late_but_within_leeway, expect()));
    auto several = good_claims();
    several["aud"] = json::array{"client-1", "client-2"};
    EXPECT_THROW(check_id_token(several, expect()), TokenError);  // several audiences need azp
    several["azp"] = "client-1";
    EXPECT_NO_THROW(check_id_token(several, expect()));
    // A multi-tenant issuer is filled in from the tenant of the token.
    auto tenant = good_claims();
    tenant["iss"] = "https://login.example/t-9/v2.0";
    tenant["tid"] = "t-9";
    auto e = expect();
    // The placeholder takes the token's tid: t-9 gives the path /t-9/v2.0, which equals iss, while
    // t-8 gives another path and is refused.
    e.issuer = "https://login.example/{tenantid}/v2.0";
    EXPECT_NO_THROW(check_id_token(tenant, e));
    tenant["tid"] = "t-8";
    EXPECT_THROW(check_id_token(tenant, e), TokenError);
}
