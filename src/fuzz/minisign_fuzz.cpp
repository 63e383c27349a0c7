// Minisign: the input is a public key file, a signature file and the signed data, separated by
// lines of "--". Parsing and verification refuse without crashing, and a refusal says why.
#include "core/minisign.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string_view take(std::string_view& rest) {
    auto at = rest.find("\n--\n");
    auto part = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 4);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenso::host;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    auto key_text = take(rest);
    auto signature = take(rest);
    auto signed_data = rest;

    // Base64 that decodes encodes back to text that decodes to the same bytes.
    if (auto bytes = base64_decode(key_text)) {
        auto again = base64_decode(base64_encode(*bytes));
        if (!again || *again != *bytes) std::abort();
    }
    MinisignPublicKey::from_config(key_text);
    auto key = MinisignPublicKey::from_file_text(key_text);
    if (!key) return 0;
    auto result = minisign_verify(*key, signature, signed_data);
    if (!result.ok && result.error.empty()) std::abort();
    auto from_base64 = minisign_verify_base64(*key, base64_encode(signature), signed_data);
    if (from_base64.ok != result.ok) std::abort();
    return 0;
}
