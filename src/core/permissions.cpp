/*
 * Decides whether a page in a labelled window may call a named host command. One constant table
 * holds a grant per command, and a call passes only when its row is allowed and the window's label
 * is trusted. A separate, narrower check covers the labels a page may pick for new windows, and
 * whatever it accepts is also trusted. Nothing here changes at run time, so the functions can be
 * called from any thread.
 */
#include "core/permissions.hpp"

#include <array>

namespace brenso::host {
namespace {

constexpr auto A = Grant::allowed;
constexpr auto R = Grant::refused;

// The array takes its size from the rows, so adding a command needs only a new row. Refused rows
// are kept so that the command is still known: a page calling "window_set_focus" gets not_allowed
// rather than unknown_command. Names should stay unique, since the lookup stops at the first
// match.
constexpr std::array kCommands{
    // application
    CommandRule{"app_name", "application", A},
    CommandRule{"app_version", "application", A},
    CommandRule{"app_identifier", "application", A},
    CommandRule{"app_bundle_type", "application", A},
    CommandRule{"app_framework_version", "application", A},
    // events between pages
    CommandRule{"event_emit", "events", A},
    CommandRule{"event_emit_to", "events", A},
    // windows: read
    CommandRule{"window_labels", "windows", A},
    CommandRule{"window_title", "windows", A},
    CommandRule{"window_theme", "windows", A},
    CommandRule{"window_scale_factor", "windows", A},
    CommandRule{"window_inner_size", "windows", A},
    CommandRule{"window_outer_size", "windows", A},
    CommandRule{"window_inner_position", "windows", A},
    CommandRule{"window_outer_position", "windows", A},
    CommandRule{"window_is_visible", "windows", A},
    CommandRule{"window_is_focused", "windows", A},
    CommandRule{"window_is_maximized", "windows", A},
    CommandRule{"window_is_minimized", "windows", A},
    CommandRule{"window_is_fullscreen", "windows", A},
    CommandRule{"window_is_decorated", "windows", A},
    CommandRule{"window_is_resizable", "windows", A},
    // windows: act
    CommandRule{"window_show", "windows", A},
    CommandRule{"window_hide", "windows", A},
    CommandRule{"window_close", "windows", A},
    CommandRule{"window_minimize", "windows", A},
    CommandRule{"window_maximize", "windows", A},
    CommandRule{"window_unmaximize", "windows", A},
    CommandRule{"window_toggle_maximize", "windows", A},
    CommandRule{"window_set_fullscreen", "windows", A},
    CommandRule{"window_start_dragging", "windows", A},
    // windows: not for pages
    CommandRule{"window_set_focus", "windows", R},
    CommandRule{"window_unminimize", "windows", R},
    CommandRule{"window_set_size", "windows", R},
    CommandRule{"window_set_position", "windows", R},
    // web views
    CommandRule{"webview_set_zoom", "webviews", A},
    CommandRule{"webview_window_create", "webviews", A},
    // HTTP client
    CommandRule{"http_open", "http", A},
    CommandRule{"http_send", "http", A},
    CommandRule{"http_read_body", "http", A},
    CommandRule{"http_cancel", "http", A},
    CommandRule{"http_cancel_body", "http", A},
    // shell
    CommandRule{"shell_open", "shell", A},
    // notifications
    CommandRule{"notification_is_permission_granted", "notifications", A},
    CommandRule{"notification_request_permission", "notifications", A},
    CommandRule{"notification_notify", "notifications", A},
    // deep links
    CommandRule{"deep_link_get_current", "deep-link", A},
    // process
    CommandRule{"process_exit", "process", A},
    CommandRule{"process_restart", "process", A},
    // updater
    CommandRule{"updater_check", "updater", A},
    CommandRule{"updater_download_and_install", "updater", A},
    // window state
    CommandRule{"window_state_filename", "window-state", A},
    CommandRule{"window_state_save", "window-state", A},
    CommandRule{"window_state_restore", "window-state", A},
};

}  // namespace

// The span refers to static storage and stays valid for the life of the program.
std::span<const CommandRule> command_table() { return kCommands; }

bool label_is_trusted(std::string_view label) {
    if (label == "main") return true;
    // "window-" is 7 characters long, so the size test demands at least one more: "window-1"
    // passes and a bare "window-" does not.
    return label.size() > 7 && label.starts_with("window-");
}

bool label_is_creatable(std::string_view label) {
    constexpr std::string_view prefix = "window-";
    // The limit of 64 includes the prefix, which leaves 1 to 57 characters for the digits and
    // dashes. "window-12-3" is accepted, while "window-a" fails in the loop below although it
    // counts as trusted.
    if (label.size() <= prefix.size() || label.size() > 64 || !label.starts_with(prefix)) return false;
    for (char c : label.substr(prefix.size()))
        if ((c < '0' || c > '9') && c != '-') return false;
    return true;
}

// The command is looked up before the label is considered, so an unknown name gives
// unknown_command from any window. For a known one, a refused grant and an untrusted label give
// the same not_allowed, and even "main" cannot override a refused row.
Decision decide(std::string_view label, std::string_view command) {
    for (const auto& rule : kCommands) {
        if (rule.command != command) continue;
        if (rule.grant == Grant::allowed && label_is_trusted(label)) return Decision::allowed;
        return Decision::not_allowed;
    }
    return Decision::unknown_command;
}

}  // namespace brenso::host
