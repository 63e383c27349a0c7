/*
 * Turns random bytes from libsodium into printable strings; both generators run the one-time
 * initialisation first, so callers need no set-up call.
 */
#include "core/ids.hpp"

#include <sodium.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace brenso::ids {

void init_crypto() {
    static std::once_flag once;
    // A throw leaves the flag unset, so the next call tries again.
    std::call_once(once, [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    });
}

std::string random_id(std::size_t length) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    init_crypto();
    std::vector<unsigned char> bytes(length);
    randombytes_buf(bytes.data(), bytes.size());
    std::string out(length, '\0');
    // 64 symbols: the low six bits of each byte pick one without bias.
    for (std::size_t i = 0; i < length; ++i) out[i] = alphabet[bytes[i] & 63];
    return out;
}

std::string random_hex(std::size_t bytes) {
    init_crypto();
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    // Two digits per byte plus the NUL that sodium_bin2hex writes: 16 bytes need 33 characters,
    // and pop_back leaves 32.
    std::string out(bytes * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), raw.data(), raw.size());
    out.pop_back();
    return out;
}

}  // namespace brenso::ids
