// The multipart parser: the input is "Content-Type header\n" followed by the body. A part it
// returns lies inside the body, byte for byte.
#include "http/multipart.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto nl = input.find('\n');
    if (nl == std::string_view::npos) return 0;
    const auto header = input.substr(0, nl);
    const auto body = input.substr(nl + 1);
    const auto boundary = brenso::http::multipart_boundary(header);
    if (boundary.size() > 70) std::abort();
    for (std::string_view field : {"file", "name", ""}) {
        auto part = brenso::http::multipart_file(body, boundary, field);
        if (!part) continue;
        if (boundary.empty()) std::abort();
        if (part->offset > body.size() || part->data.size() > body.size() - part->offset) std::abort();
        if (body.substr(part->offset, part->data.size()) != part->data) std::abort();
    }
    return 0;
}
