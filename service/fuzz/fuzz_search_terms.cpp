// Search text into the engines' match languages: whatever is typed, each word holds only letters,
// digits and bytes of other scripts, and the match expressions hold no quote or operator but the
// ones put around each word.
#include "search/index.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool word_byte(unsigned char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || ch >= 0x80; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto terms = brenso::search::query_terms(input);
    if (terms.size() > 8) std::abort();
    std::string sqlite, postgres;
    for (const auto& t : terms) {
        if (t.empty() || t.size() > 64) std::abort();
        for (char ch : t)
            if (!word_byte(static_cast<unsigned char>(ch))) std::abort();
        sqlite += (sqlite.empty() ? "" : " ") + ("\"" + t + "\"*");
        postgres += (postgres.empty() ? "" : " & ") + ("'" + t + "':*");
    }
    if (brenso::search::match_expression(brenso::db::Engine::sqlite, terms) != sqlite) std::abort();
    if (brenso::search::match_expression(brenso::db::Engine::postgres, terms) != postgres) std::abort();
    return 0;
}
