/*
 * Checks signed ID tokens in two separate steps. verify_jwt splits the token, picks one key from
 * the key set, rebuilds it as an OpenSSL key and returns the claims once the signature holds.
 * check_id_token then judges what those claims say, and must be given claims that came from
 * verify_jwt, since it looks at no signature itself. Both report a refusal by throwing TokenError,
 * while jwt_key_id answers unreadable input with an empty string.
 */
#include "auth/jwt.hpp"

#include "auth/crypto.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <boost/json/parse.hpp>

#include <memory>
#include <optional>

namespace brenso::auth {

namespace json = boost::json;

namespace {

// The free function is a template argument, so the deleter has no state and each pointer type
// below frees with its own OpenSSL call on every path, throws included.
template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using BldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using SigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// A missing member and one that is not a string both give "", so callers need only one test for
// either.
std::string text_of(const json::object& o, std::string_view key) {
    auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

std::string decode_part(std::string_view part, const char* what) {
    auto bytes = base64url_decode(part);
    if (!bytes) throw TokenError(std::string("the token's ") + what + " is not base64url");
    return *bytes;
}

json::object parse_object(const std::string& text, const char* what) {
    boost::system::error_code ec;
    auto v = json::parse(text, ec);
    if (ec || !v.is_object()) throw TokenError(std::string("the token's ") + what + " is not a JSON object");
    return v.as_object();
}

// The bytes are read as a big-endian number: "AQAB" decodes to 01 00 01, which is 65537. A missing
// member decodes to nothing and is refused here.
BnPtr big_number(const json::object& jwk, std::string_view member) {
    auto raw = base64url_decode(text_of(jwk, member));
    if (!raw || raw->empty()) throw TokenError("a key lacks its " + std::string(member));
    return BnPtr(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(raw->data()), static_cast<int>(raw->size()), nullptr));
}

// The builder keeps references to pushed numbers and strings until OSSL_PARAM_BLD_to_param runs,
// so the callers' locals must stay alive through this call. The type must match the parameters
// pushed.
PkeyPtr from_params(const char* type, OSSL_PARAM_BLD* bld) {
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld));
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        throw TokenError("a key of the set cannot be loaded");
    return PkeyPtr(key);
}

PkeyPtr rsa_key(const json::object& jwk) {
    auto n = big_number(jwk, "n");
    auto e = big_number(jwk, "e");
    BldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        throw TokenError("a key of the set cannot be loaded");
    auto key = from_params("RSA", bld.get());
    // RS256 requires a modulus of at least 2048 bits, so shorter keys are refused even when the
    // set offers them.
    if (EVP_PKEY_get_bits(key.get()) < 2048) throw TokenError("the RSA key is shorter than 2048 bits");
    return key;
}

PkeyPtr ec_key(const json::object& jwk) {
    if (text_of(jwk, "crv") != "P-256") throw TokenError("only P-256 keys are accepted for ES256");
    auto x = base64url_decode(text_of(jwk, "x"));
    auto y = base64url_decode(text_of(jwk, "y"));
    // Both coordinates must have their full 32 bytes, leading zeros included, because the point
    // below is told apart by position only.
    if (!x || !y || x->size() != 32 || y->size() != 32) throw TokenError("a P-256 key has bad coordinates");
    // An uncompressed point is the byte 04, then x, then y: 1 + 32 + 32 = 65 bytes.
    std::string point = "\x04" + *x + *y;
    BldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
        throw TokenError("a key of the set cannot be loaded");
    return from_params("EC", bld.get());
}

// ES256 signatures are r and s side by side; OpenSSL wants DER.
std::string ecdsa_der(const std::string& raw) {
    if (raw.size() != 64) throw TokenError("the ES256 signature has the wrong length");
    SigPtr sig(ECDSA_SIG_new());
    auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
    BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
    // On success ECDSA_SIG_set0 hands r and s over to sig, which frees them. On failure they still
    // belong to this function; BN_free accepts null, so either may be missing.
    if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
        BN_free(r);
        BN_free(s);
        throw TokenError("the ES256 signature cannot be read");
    }
    // A null der makes OpenSSL allocate the buffer, so it is released with OPENSSL_free after the
    // copy.
    unsigned char* der = nullptr;
    int len = i2d_ECDSA_SIG(sig.get(), &der);
    if (len <= 0) throw TokenError("the ES256 signature cannot be read");
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    return out;
}

bool verify_signature(EVP_PKEY* key, const std::string& input, const std::string& signature) {
    MdCtxPtr md(EVP_MD_CTX_new());
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key) <= 0) return false;
    // The result is 1 for a match, 0 for a mismatch and may be negative on errors, so only exactly
    // 1 passes. SHA-256 serves both algorithms, and RSA keys use PKCS #1 v1.5 padding by default,
    // as RS256 needs.
    return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
}

std::optional<std::int64_t> number_claim(const json::object& claims, std::string_view key) {
    auto* v = claims.if_contains(key);
    if (!v) return std::nullopt;
    if (v->is_int64()) return v->as_int64();
    if (v->is_uint64()) return static_cast<std::int64_t>(v->as_uint64());
    // Times in claims may carry a fraction, which is dropped: 1000.9 becomes 1000.
    if (v->is_double()) return static_cast<std::int64_t>(v->as_double());
    return std::nullopt;
}

}  // namespace

// Reads the header before any signature check, so the result is a hint for finding a key and
// proves nothing about the token.
std::string jwt_key_id(std::string_view token) {
    auto dot = token.find('.');
    if (dot == std::string_view::npos) return {};
    auto raw = base64url_decode(token.substr(0, dot));
    if (!raw) return {};
    boost::system::error_code ec;
    auto v = json::parse(*raw, ec);
    return !ec && v.is_object() ? text_of(v.as_object(), "kid") : std::string();
}

json::object verify_jwt(std::string_view token, const json::value& jwks) {
    auto first = token.find('.');
    auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    // Exactly two dots are required. In "aa.bb.cc" they are at 2 and 5, which gives the parts
    // "aa", "bb" and "cc"; a missing first dot carries over as npos.
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        throw TokenError("the token does not have three parts");
    auto header = parse_object(decode_part(token.substr(0, first), "header"), "header");
    auto claims = parse_object(decode_part(token.substr(first + 1, second - first - 1), "payload"), "payload");
    auto signature = decode_part(token.substr(second + 1), "signature");
    const auto alg = text_of(header, "alg");
    // Only these two names pass, so "none" and the shared-secret algorithms are refused. The key
    // type then follows from the algorithm, which keeps an RSA key from being used for ES256 or
    // the other way round.
    if (alg != "RS256" && alg != "ES256") throw TokenError("the token's algorithm '" + alg + "' is not accepted");
    const std::string kty = alg == "RS256" ? "RSA" : "EC";
    const auto kid = text_of(header, "kid");

    if (!jwks.is_object() || !jwks.as_object().contains("keys") || !jwks.as_object().at("keys").is_array())
        throw TokenError("the key set has no keys");
    std::vector<const json::object*> candidates;
    for (const auto& k : jwks.as_object().at("keys").as_array()) {
        if (!k.is_object()) continue;
        const auto& jwk = k.as_object();
        if (text_of(jwk, "kty") != kty) continue;
        // "use" and "alg" are optional in a key, so they rule it out only when present and
        // different. A "kid" in the token is stricter: a key without one does not match.
        if (auto use = text_of(jwk, "use"); !use.empty() && use != "sig") continue;
        if (auto kalg = text_of(jwk, "alg"); !kalg.empty() && kalg != alg) continue;
        if (!kid.empty() && text_of(jwk, "kid") != kid) continue;
        candidates.push_back(&jwk);
    }
    if (candidates.empty()) throw TokenError("no key of the set fits the token");
    // Without a "kid" the choice must be unambiguous. When the token does name one and several
    // keys share it, the first in the set is used.
    if (kid.empty() && candidates.size() > 1) throw TokenError("the token names no key and several fit");

    // The signature covers the encoded header and payload as received, dot included: "aa.bb" in
    // the example above. Encoding the parsed JSON again could give other bytes.
    const std::string input(token.substr(0, second));
    auto key = alg == "RS256" ? rsa_key(*candidates.front()) : ec_key(*candidates.front());
    const auto sig = alg == "RS256" ? signature : ecdsa_der(signature);
    if (!verify_signature(key.get(), input, sig)) throw TokenError("the token's signature is wrong");
    return claims;
}

void check_id_token(const json::object& claims, const IdTokenExpectations& expect) {
    std::string issuer = expect.issuer;
    // The placeholder is 10 characters long, so "a/{tenantid}/b" with tid "42" becomes "a/42/b".
    // An issuer without it must match as it stands.
    if (auto at = issuer.find("{tenantid}"); at != std::string::npos) {
        auto tid = text_of(claims, "tid");
        if (tid.empty()) throw TokenError("the token names no tenant");
        issuer.replace(at, 10, tid);
    }
    if (text_of(claims, "iss") != issuer) throw TokenError("the token comes from another issuer");

    bool audience_ok = false;
    std::size_t audiences = 0;
    // "aud" may be one string or an array. Every array entry counts towards audiences, whatever
    // its type, since more than one makes "azp" compulsory below.
    if (auto* aud = claims.if_contains("aud")) {
        if (aud->is_string()) {
            audiences = 1;
            audience_ok = aud->as_string() == expect.client_id;
        } else if (aud->is_array()) {
            for (const auto& a : aud->as_array()) {
                ++audiences;
                if (a.is_string() && a.as_string() == expect.client_id) audience_ok = true;
            }
        }
    }
    if (!audience_ok) throw TokenError("the token is meant for another client");
    // With several audiences a missing "azp" is "" and fails the comparison; with one audience it
    // may be absent, but must match if given.
    if (auto azp = text_of(claims, "azp"); (audiences > 1 || !azp.empty()) && azp != expect.client_id)
        throw TokenError("the token was issued to another party");

    const auto now = std::chrono::duration_cast<std::chrono::seconds>(expect.now.time_since_epoch()).count();
    auto exp = number_claim(claims, "exp");
    // With a leeway of 60 seconds, exp = 1000 still passes at 1060 and fails at 1061.
    if (!exp || *exp + expect.leeway.count() < now) throw TokenError("the token has expired");
    auto iat = number_claim(claims, "iat");
    // The leeway works the other way here: iat = 1000 is accepted from 940 on.
    if (!iat || *iat - expect.leeway.count() > now) throw TokenError("the token was issued in the future");
    // The test for an empty expected nonce matters because a token without the claim gives "" too,
    // and two empty strings compare equal.
    if (!equal_secrets(text_of(claims, "nonce"), expect.nonce) || expect.nonce.empty())
        throw TokenError("the token's nonce does not match this sign-in");
    if (text_of(claims, "sub").empty()) throw TokenError("the token names no subject");
}

}  // namespace brenso::auth
