// The release folder's parsers: versions and minisign signature files. The input is a version
// line followed by a signature file; a parsed version orders equal to itself and its build
// metadata never changes the order.
#include "updates/release.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto nl = input.find('\n');
    const auto version = input.substr(0, nl);
    const auto signature = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);
    using brenso::updates::Version;
    if (auto v = Version::parse(version)) {
        if (brenso::updates::compare(*v, *v) != std::strong_ordering::equal) std::abort();
        if (version.find('+') == std::string_view::npos) {
            auto built = Version::parse(std::string(version) + "+build.1");
            if (!built || brenso::updates::compare(*v, *built) != std::strong_ordering::equal) std::abort();
        }
    }
    (void)brenso::updates::check_signature_file(signature);
    return 0;
}
