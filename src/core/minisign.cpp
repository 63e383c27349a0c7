/*
 * Decodes minisign public keys and signatures from text and checks a block of data against them
 * with libsodium. A key is built once from file text or configuration, then passed to the verifier
 * with the signature text and the data. Verification moves from the cheap format checks to the
 * signature over the data's hash, then to the second signature covering the trusted comment. The
 * first failure ends it with a reason, and success is set only after both signatures match.
 */
#include "core/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace brenso::host {
namespace {

std::string_view trim_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

// The returned views point into `text`, which must outlive them. Blank lines in the middle are
// kept so that callers can index lines by position, but a blank tail is dropped: "a\nb\n" gives
// two lines, not three.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        auto line = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
        if (nl == std::string_view::npos) {
            if (!trim_line(line).empty()) lines.push_back(line);
            break;
        }
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

bool ensure_sodium() {
    // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, so both
    // non-negative results count as ready. The static runs it once, even with concurrent callers.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    if (!ensure_sodium() || text.empty() || text.size() % 4 != 0) return std::nullopt;
    // Four characters carry at most three bytes, so this is an upper bound that padding lowers:
    // 100 characters reserve 75 bytes, and one "=" leaves 74 after the resize below.
    std::string out(text.size() / 4 * 3, '\0');
    std::size_t out_len = 0;
    const char* end = nullptr;
    // When given an end pointer, libsodium reports success even if it stopped at a character it
    // could not decode, so the pointer must be compared with the end of the input.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &out_len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(out_len);
    return out;
}

std::string base64_encode(std::string_view bytes) {
    ensure_sodium();
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the terminating NUL, which has to be cut off the string.
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<MinisignPublicKey> MinisignPublicKey::from_file_text(std::string_view text) {
    std::string_view key_line;
    for (auto line : lines_of(text)) {
        line = trim_line(line);
        if (line.empty() || line.starts_with("untrusted comment:")) continue;
        key_line = line;
        break;
    }
    // If no key line was found, `key_line` is still empty and the decoder rejects it.
    auto raw = base64_decode(key_line);
    // 42 bytes are the two algorithm letters, an 8-byte key id and the 32-byte Ed25519 key.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
    MinisignPublicKey k;
    std::memcpy(k.key_id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

std::optional<MinisignPublicKey> MinisignPublicKey::from_config(std::string_view base64_of_file) {
    auto text = base64_decode(trim_line(base64_of_file));
    if (!text) return std::nullopt;
    return from_file_text(*text);
}

VerifyResult minisign_verify(const MinisignPublicKey& key, std::string_view signature_file, std::string_view data) {
    VerifyResult r;
    if (!ensure_sodium()) {
        r.error = "the signature library could not start";
        return r;
    }
    auto lines = lines_of(signature_file);
    // Trimming removes the blank that ends the "trusted comment: " prefix, so a signature with an
    // empty trusted comment is refused here.
    if (lines.size() < 4 || !trim_line(lines[0]).starts_with("untrusted comment:") ||
        !trim_line(lines[2]).starts_with("trusted comment: ")) {
        r.error = "the signature is not a minisign signature";
        return r;
    }
    auto sig = base64_decode(trim_line(lines[1]));
    // 74 bytes are two algorithm letters, the 8-byte key id and the 64-byte signature, hence the
    // offsets 2 and 10 below.
    if (!sig || sig->size() != 74) {
        r.error = "the signature is not valid base64 of a minisign signature";
        return r;
    }
    auto algorithm = sig->substr(0, 2);
    if (algorithm == "Ed") {
        r.error = "legacy minisign signatures are not accepted";
        return r;
    }
    if (algorithm != "ED") {
        r.error = "unsupported signature algorithm";
        return r;
    }
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
        r.error = "the signature was made with another key";
        return r;
    }
    const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    if (crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data()) != 0) {
        r.error = "the signature does not match the file";
        return r;
    }
    // The trusted comment is signed byte for byte: strip only the line ending.
    auto comment_line = lines[2];
    if (comment_line.ends_with('\r')) comment_line.remove_suffix(1);
    if (!comment_line.starts_with("trusted comment: ")) {
        r.error = "the signature is not a minisign signature";
        return r;
    }
    auto comment = comment_line.substr(std::string_view("trusted comment: ").size());
    auto global = base64_decode(trim_line(lines[3]));
    if (!global || global->size() != crypto_sign_BYTES) {
        r.error = "the trusted comment signature is not valid base64";
        return r;
    }
    // The second signature covers the 64 raw signature bytes followed by the comment text, which
    // ties the comment to this one signature.
    std::string signed_part(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
    signed_part.append(comment);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                    key.key.data()) != 0) {
        r.error = "the trusted comment does not match its signature";
        return r;
    }
    r.ok = true;
    r.trusted_comment = std::string(comment);
    return r;
}

VerifyResult minisign_verify_base64(const MinisignPublicKey& key, std::string_view signature_base64,
                                    std::string_view data) {
    auto text = base64_decode(trim_line(signature_base64));
    if (!text) {
        VerifyResult r;
        r.error = "the signature is not valid base64";
        return r;
    }
    return minisign_verify(key, *text, data);
}

}  // namespace brenso::host
