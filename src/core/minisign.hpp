// Verification of minisign signatures (Ed25519 over the BLAKE2b-512 hash of the file).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenso::host {

struct MinisignPublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};

    // From the text of a public key file (an optional comment line, then the base64 key line) or
    // from that key line alone.
    static std::optional<MinisignPublicKey> from_file_text(std::string_view text);
    // From the base64 of the whole key file, as the configuration holds it.
    static std::optional<MinisignPublicKey> from_config(std::string_view base64_of_file);
};

struct VerifyResult {
    bool ok = false;
    std::string error;            // why the signature was refused
    std::string trusted_comment;  // when ok
};

// `signature_file` is the text of the .minisig file. Only hashed ("ED") signatures are accepted.
VerifyResult minisign_verify(const MinisignPublicKey& key, std::string_view signature_file, std::string_view data);

// Same, with the signature given as the base64 of the .minisig text (the update manifest's form).
VerifyResult minisign_verify_base64(const MinisignPublicKey& key, std::string_view signature_base64,
                                    std::string_view data);

// Strict standard base64 (RFC 4648 section 4, padding required, no blanks inside).
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace brenso::host
