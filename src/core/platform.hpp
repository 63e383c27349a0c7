// The platform port: everything the host's rules ask of a windowing backend. A backend (src/gtk/
// on Linux) implements it and forwards its events to Host; nothing here names a toolkit.
#pragma once

#include "core/config.hpp"
#include "core/window_state.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenso::host {

class Host;

// A window to create: its configuration, the page it loads and the script injected into it.
struct NewWindow {
    WindowConfig config;
    std::string url;
    std::string script;             // injected at document start into the top frame
    bool developer_extras = false;  // the web inspector
    bool for_automation = false;    // the view is driven by WebDriver
};

// What a backend reports about one of its windows.
struct WindowInfo {
    WindowSnapshot geometry;  // size, position and flags as the window-state store records them
    std::string title;
    int scale_factor = 1;
    bool focused = false;
    bool resizable = true;
};

enum class WindowCommand {
    show,
    hide,
    focus,
    close,    // as if the user closed it: the backend reports the close request to Host
    destroy,  // the window goes for good, without a close request
    minimize,
    maximize,
    unmaximize,
    fullscreen,
    unfullscreen,
    start_dragging,
};

class PlatformPort {
public:
    virtual ~PlatformPort() = default;

    // The host the backend reports its events to; nullptr once it is gone.
    virtual void attach(Host* host) = 0;

    // Start-up, after the services and before the main window: the web context, the content
    // scheme and the icons. An error text on failure.
    virtual std::string prepare() = 0;
    // The tray icon and its menu (the last step of start-up). An error text on failure.
    virtual std::string create_tray() = 0;

    // Windows are named by label; calls naming a window the backend does not hold do nothing.
    virtual void create_window(const NewWindow& window) = 0;
    virtual std::optional<WindowInfo> window_info(std::string_view label) = 0;
    virtual void window_command(std::string_view label, WindowCommand command) = 0;
    virtual void apply_restore(std::string_view label, const RestorePlan& plan) = 0;
    // The monitors' rectangles in the desktop's coordinates.
    virtual std::vector<Rect> monitors() = 0;
    virtual void evaluate_script(std::string_view label, const std::string& script) = 0;
    // The page zoom of the window's web view (1.0 is 100 %).
    virtual void set_zoom(std::string_view label, double factor) = 0;

    virtual bool prefers_dark_theme() = 0;
    // Version of the web-view framework ("2.50.1").
    virtual std::string framework_version() = 0;

    // Runs `task` on the UI thread; callable from any thread.
    virtual void post(std::function<void()> task) = 0;
    // Opens a URI with the system's handler; an error text on failure.
    virtual std::string open_uri(const std::string& uri) = 0;
    // A system notification; an error text on failure.
    virtual std::string notify(const std::string& title, const std::string& body) = 0;
    // Ends the event loop.
    virtual void stop() = 0;
    // Replaces this process with `program argv...`; returns only on failure, with the reason.
    virtual std::string replace_process(const std::filesystem::path& program, const std::vector<std::string>& argv) = 0;
};

}  // namespace brenso::host
