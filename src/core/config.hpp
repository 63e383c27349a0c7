// Compiled configuration of the desktop host: identity, main window, service origin, updater.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brenso::host {

inline constexpr std::string_view kProductName = "Brenso";
inline constexpr std::string_view kIdentifier = "com.brenso.app";
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kDeepLinkScheme = "brenso";
// The scheme the embedded client is served under; pages live at brenso-app://localhost/...
inline constexpr std::string_view kContentScheme = "brenso-app";
inline constexpr std::string_view kContentHost = "localhost";
inline constexpr std::string_view kUpdatePath = "/api/desktop-updates/latest.json";
inline constexpr std::size_t kContextStackSize = 8u * 1024u * 1024u;

struct WindowConfig {
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool decorated = false;
    bool shadow = true;  // drawn around a frameless window where the desktop composites
    bool centred = false;
    bool resizable = true;
    bool visible = true;
    bool focus = true;
};

WindowConfig main_window_config();

// Version of this program (core/version.cpp, linked by each program), the service origin and the
// updater key given to the build.
std::string_view version();
std::string_view default_service_url();
std::string_view updater_public_key();
// Operating system and processor of this build joined by a hyphen, e.g. "linux-x86_64".
std::string_view platform_key();
// The product token the host's HTTP client sends as User-Agent: "Brenso/<version>".
std::string user_agent();

// The content URL of the entry page ("brenso-app://localhost/index.html").
std::string entry_url();

}  // namespace brenso::host
