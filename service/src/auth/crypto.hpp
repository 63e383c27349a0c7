// Password hashes, random secrets and their stored digests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenso::auth {

// Argon2id in libsodium's self-describing string form (salt and limits included).
std::string hash_password(std::string_view password);
bool verify_password(const std::string& stored, std::string_view password);
// Spends about the time of one verification, so an unknown address answers as slowly as a known one.
void waste_password_check(std::string_view password);

// SHA-256 as lower-case hex: what the database keeps of every token.
std::string sha256_hex(std::string_view data);

// 256 random bits as 64 hex characters.
std::string new_token();
// Six decimal digits, uniform.
std::string new_code();
// The stored digest of a code, bound to its account so equal codes of two accounts differ.
std::string code_digest(std::string_view user_id, std::string_view code);

std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// PKCE S256: base64url(SHA-256(verifier)).
std::string pkce_challenge(std::string_view verifier);

bool equal_secrets(std::string_view a, std::string_view b);

}  // namespace brenso::auth
