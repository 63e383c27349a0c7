// The update manifest: any answer gives an offer, no update or an error, and an offer is always
// newer than the running version and carries the platform entry's fields.
#include "core/semver.hpp"
#include "core/updater.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenso::host;
    if (size < 1) return 0;
    // The first byte picks the status and the running version; the rest is the body.
    static const int statuses[] = {200, 204, 201, 299, 300, 404, 500};
    static const char* versions[] = {"0.2.2", "0.0.0", "1.0.0-rc.1", "0.2.2+build.5", "not a version"};
    int status = statuses[data[0] % 7];
    const char* current = versions[(data[0] / 7) % 5];
    std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

    auto result = evaluate_manifest(status, body, current, "linux-x86_64");
    if (auto* offer = std::get_if<UpdateOffer>(&result)) {
        auto offered = SemVer::parse(offer->version);
        auto running = SemVer::parse(current);
        if (!offered || !running || compare(*offered, *running) != std::strong_ordering::greater) std::abort();
        if (offer->current_version != current) std::abort();
        if (status < 200 || status > 299 || status == 204) std::abort();
    } else if (std::holds_alternative<NoUpdate>(result)) {
        if (status != 204 && (status < 200 || status > 299)) std::abort();
    } else if (std::get<UpdateError>(result).message.empty()) {
        std::abort();
    }
    return 0;
}
