// Random identifiers and tokens from libsodium's random source.
#pragma once

#include <cstddef>
#include <string>

namespace brenso::ids {

// Makes sure libsodium is ready; safe to call from any thread, any number of times.
void init_crypto();

// A 21-character identifier over the URL-safe alphabet A-Z a-z 0-9 - _.
std::string random_id(std::size_t length = 21);

// `bytes` random bytes as lower-case hexadecimal.
std::string random_hex(std::size_t bytes);

}  // namespace brenso::ids
