// A second launch's message: decoding never fails badly, a decoded message survives a round trip,
// and only arguments that are deep links are taken as such.
#include "core/deeplink.hpp"
#include "core/single_instance.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    using namespace brenso::host;

    // The raw input as one argument.
    if (is_deep_link(text) != (text.size() > 8 && text.compare(0, 9, "brenso://") == 0)) std::abort();

    auto message = decode_instance_message(text);
    if (!message) return 0;
    auto again = decode_instance_message(encode_instance_message(*message));
    if (!again || again->args != message->args || again->cwd != message->cwd) std::abort();
    std::size_t expected = 0;
    for (const auto& arg : message->args) expected += is_deep_link(arg) ? 1 : 0;
    auto links = deep_links_in(message->args);
    if (links.size() != expected) std::abort();
    for (const auto& link : links)
        if (link.size() <= 8 || !link.starts_with("brenso://")) std::abort();
    return 0;
}
