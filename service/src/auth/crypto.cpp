#include "auth/crypto.hpp"

#include "core/ids.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace brenso::auth {

namespace {

// Argon2id with 46 MiB and one pass: the recommended interactive setting of the OWASP password
// storage guidance, equal in strength to its 19 MiB / two-pass one. Each hash in flight holds this
// much memory, so it also bounds what a sign-in flood costs. Stored hashes carry their own
// settings, so older ones (64 MiB, two passes) still verify.
constexpr unsigned long long kHashPasses = 1;
constexpr std::size_t kHashMemory = 46u * 1024u * 1024u;

// A hash of a random password, made once, for the time-equalising check.
const std::string& decoy_hash() {
    static const std::string hash = hash_password(ids::random_hex(16));
    return hash;
}

}  // namespace

std::string hash_password(std::string_view password) {
    ids::init_crypto();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), kHashPasses, kHashMemory,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool verify_password(const std::string& stored, std::string_view password) {
    ids::init_crypto();
    if (stored.empty()) return false;
    return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

void waste_password_check(std::string_view password) { (void)verify_password(decoy_hash(), password); }

std::string sha256_hex(std::string_view data) {
    ids::init_crypto();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::string new_token() { return ids::random_hex(32); }

std::string new_code() {
    ids::init_crypto();
    auto n = randombytes_uniform(1000000);
    std::string s = std::to_string(n);
    return std::string(6 - s.size(), '0') + s;
}

std::string code_digest(std::string_view user_id, std::string_view code) {
    std::string material = "code:";
    material += user_id;
    material += ':';
    material += code;
    return sha256_hex(material);
}

std::string base64url_encode(std::string_view bytes) {
    ids::init_crypto();
    const auto variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    out.resize(out.find('\0'));
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    ids::init_crypto();
    // Some issuers pad; the padding carries nothing.
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    std::vector<unsigned char> out(text.size() * 3 / 4 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out.data()), len);
}

std::string pkce_challenge(std::string_view verifier) {
    ids::init_crypto();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

bool equal_secrets(std::string_view a, std::string_view b) {
    ids::init_crypto();
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace brenso::auth
