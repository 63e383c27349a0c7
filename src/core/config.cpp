#include "core/config.hpp"

#include "host_build_config.hpp"

namespace brenso::host {

WindowConfig main_window_config() {
    WindowConfig w;
    w.label = std::string(kMainLabel);
    w.title = std::string(kProductName);
    w.width = 1200;
    w.height = 800;
    w.min_width = 800;
    w.min_height = 600;
    w.decorated = false;
    w.centred = false;
    return w;
}

std::string_view default_service_url() { return BRENSO_HOST_SERVICE_URL; }
std::string_view updater_public_key() { return BRENSO_HOST_UPDATER_PUBKEY; }
std::string_view platform_key() { return BRENSO_HOST_PLATFORM; }
std::string user_agent() { return std::string(kProductName) + "/" + std::string(version()); }

// The root, not "/index.html": the client's router reads the address, and "/index.html" would be
// taken for an organisation called "index.html".
std::string entry_url() { return std::string(kContentScheme) + "://" + std::string(kContentHost) + "/"; }

}  // namespace brenso::host
