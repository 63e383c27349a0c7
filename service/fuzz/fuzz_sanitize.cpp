// Rich text through the sanitiser: whatever comes in, the result re-parses to nothing outside the
// allowlist and sanitising it again changes nothing; plain text of the same input never crashes.
#include "richtext/audit.hpp"
#include "richtext/sanitize.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto once = brenso::richtext::sanitize(input);
    if (const auto problem = brenso::richtext::audit(once); !problem.empty()) {
        std::fprintf(stderr, "survivor: %s\n", problem.c_str());
        std::abort();
    }
    if (brenso::richtext::sanitize(once) != once) {
        std::fprintf(stderr, "not stable: %s\n", once.c_str());
        std::abort();
    }
    (void)brenso::richtext::plain_text(input);
    return 0;
}
