// Cookie and header parsing: the input is a Cookie header value, then a Content-Type after a
// line break. A cookie value found is part of the header; header lookups ignore letter case.
#include "http/cookies.hpp"
#include "http/multipart.hpp"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace brenso::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    auto nl = input.find('\n');
    const std::string cookie = input.substr(0, nl);
    const std::string content_type = nl == std::string::npos ? std::string() : input.substr(nl + 1);

    Request r;
    r.headers.set("cOoKiE", cookie);
    r.headers.add("Content-Type", content_type);
    if (r.headers.get("cookie") != std::optional<std::string_view>(cookie)) std::abort();
    if (r.headers.get("CONTENT-TYPE") != std::optional<std::string_view>(content_type)) std::abort();

    // Every name that appears before an "=" is looked up; a found value is text of the header.
    for (std::size_t eq = cookie.find('='); eq != std::string::npos; eq = cookie.find('=', eq + 1)) {
        auto begin = cookie.rfind(';', eq);
        auto name = cookie.substr(begin == std::string::npos ? 0 : begin + 1,
                                  eq - (begin == std::string::npos ? 0 : begin + 1));
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (auto v = cookie_value(r, name); v && cookie.find(*v) == std::string::npos) std::abort();
    }
    auto boundary = multipart_boundary(content_type);
    if (boundary.size() > 70) std::abort();
    return 0;
}
