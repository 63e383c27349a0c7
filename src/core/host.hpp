// The desktop host's rules: start-up order, the page-callable commands, window bookkeeping, the
// updater flow and process control, all against the platform port.
#pragma once

#include "core/assets.hpp"
#include "core/bridge.hpp"
#include "core/config.hpp"
#include "core/http_client.hpp"
#include "core/platform.hpp"
#include "core/scope.hpp"
#include "core/single_instance.hpp"
#include "core/updater.hpp"
#include "core/window_state.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace brenso::host {

struct Options {
    bool automation = false;
    std::string service_url;
    std::optional<std::filesystem::path> ca_file;
    std::string dev_url;      // load the windows from a development server instead
    std::string updater_key;  // base64 of the minisign public key file
    // The arguments the host acts on: the program first, then the launch's other arguments
    // (deep links); the host's own options are left out.
    std::vector<std::string> argv;
    // Every argument as given, the program first: a restart passes them on unchanged.
    std::vector<std::string> launch_argv;
};

// What the command line asks for: options to run with, or the usage text.
struct CommandLine {
    Options options;
    bool help = false;
};

extern const char* const kUsage;

// `env` reads an environment variable (nullptr when unset).
CommandLine parse_command_line(std::span<const std::string> args, const std::function<const char*(const char*)>& env);

// Everything the windows need that does not touch the platform; built once at start-up.
struct Context {
    Options options;
    std::unique_ptr<AssetTable> assets;
    std::unique_ptr<UrlScope> scope;
    std::string dev_origin;  // origin_of(options.dev_url), or ""
    std::string token;
    std::filesystem::path exe_path;
};

// Builds the context from the options and the embedded client; an error text on failure.
std::variant<Context, std::string> build_context(Options options, std::span<const AssetEntry> assets);

// The content behind a page address of the content scheme, or nothing (other hosts, unknown files).
std::optional<ServedAsset> serve_content(const AssetTable& assets, std::string_view uri);

// True for the targets the system's handler may open: mailto:, tel:, http:// and https://.
bool shell_target_allowed(const std::string& target);

// A window a page asks for (webview_window_create): its configuration and the in-client path it
// opens at.
struct WindowRequest {
    WindowConfig config;
    std::string path;
};

// Reads and checks the arguments of webview_window_create; an error text when they do not fit.
// Whether the label is free is the host's to check.
std::variant<WindowRequest, std::string> window_request(const boost::json::object& args);

// The factor of webview_set_zoom (0.5 to 2.0), or nothing.
std::optional<double> zoom_factor(const boost::json::object& args);

// What a window does with an address it is asked to load.
enum class Navigation { load, refuse, download };

// A GET through the host's HTTP client: the status and the whole body, or an error text.
// `started` gets the announced length once the head is in, `progress` the size of each chunk.
using FetchStarted = std::function<void(std::optional<std::size_t> length)>;
using FetchProgress = std::function<void(std::size_t chunk)>;
using FetchResult = std::variant<std::pair<long, std::string>, std::string>;
using Fetch = std::function<FetchResult(const std::string& url, const FetchStarted& started,
                                        const FetchProgress& progress, std::stop_token stop)>;

class Host {
public:
    explicit Host(PlatformPort& port);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static constexpr const char* kHandedOver = "handed over to the running instance";
    // Starts the services in order, prepares the platform, opens the main window and runs the
    // setup hook (updater, tray). An error text on failure; kHandedOver when a running instance
    // took this launch.
    std::string build(Context context);
    // Replaces how the updater downloads (tests); by default it goes through the HTTP client.
    void use_fetch(Fetch fetch) { fetch_ = std::move(fetch); }
    int exit_code() const { return exit_code_; }

    // Events from the backend, on the UI thread.
    // A page posted `message`; `reply` may run on any thread.
    void dispatch(std::string_view label, std::string_view page_uri, std::string_view message, Reply reply);
    // The window moved, was resized or changed state.
    void window_changed(std::string_view label);
    // The user (or a page) asked to close the window: true when the backend should hide it instead.
    bool window_close_requested(std::string_view label);
    // The backend destroyed the window.
    void window_closed(std::string_view label);
    // Whether the window may navigate to `target`. Pages of other origins go to the system's
    // handler. A followed link (`link`: a click, or a request for a new window) to a blob: or
    // data: address is saved as a download, never shown; other loads of them (a frame showing a
    // file the page holds, such as a PDF preview) are the page's own content.
    Navigation decide_navigation(const std::string& target, bool link = false);
    // A page asked for a new window at `target`: the host opens no windows of its own.
    void new_window_requested(const std::string& target);
    // WebDriver asks for a view: the main window first, then new `window-…` windows. The label.
    std::string automation_window();
    std::optional<ServedAsset> serve(std::string_view uri) const;

    // Tray and single-instance actions.
    void show_main();
    void hide_main();
    void quit(int code);

    void emit(const std::string& event, const boost::json::value& payload);
    // An event for one window's page only.
    void emit_to(std::string_view label, const std::string& event, const boost::json::value& payload);
    bool has_window(std::string_view label) const { return windows_.find(label) != windows_.end(); }
    std::vector<std::string> window_labels() const;
    // Commands with a handler (for the permission table's test).
    std::vector<std::string> commands() const;

private:
    bool init_http_client();
    bool init_shell_open();
    bool init_window_state();
    bool init_notifications();
    bool init_single_instance();
    bool init_deep_links();
    bool init_process_control();
    void listen_for_launches();
    void add_window_commands();
    void register_updater();

    void open_window(const WindowConfig& config, bool for_automation, const std::string& path = "/");
    void register_with_desktop();
    void track(std::string_view label);
    void save_state();
    void apply_restore(std::string_view label);
    // Runs `task` on the UI thread unless the host is gone by then.
    void on_ui(std::function<void()> task);
    // Runs `work` on a thread the host joins before it goes away.
    void start_worker(std::function<void(std::stop_token)> work);
    FetchResult http_fetch(const std::string& url, const FetchStarted& started, const FetchProgress& progress,
                           std::stop_token stop);

    struct WindowRecord {
        std::uint64_t page = 0;   // owner of the window's HTTP handles
        std::string last_resize;  // the last "window-resized" payload sent, serialised
    };

    PlatformPort& port_;
    Context ctx_;
    std::unique_ptr<HttpClient> http_;
    std::unique_ptr<Bridge> bridge_;
    WindowStateStore state_;
    std::filesystem::path state_file_;
    InstanceListener instance_;
    std::filesystem::path instance_socket_;
    std::vector<std::string> opened_with_;
    std::optional<UpdateOffer> offer_;
    std::map<std::string, WindowRecord, std::less<>> windows_;
    std::uint64_t next_page_ = 1;
    bool automation_claimed_main_ = false;
    int window_counter_ = 0;
    int exit_code_ = 0;
    Fetch fetch_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex workers_mutex_;
    std::list<Worker> workers_;
};

// The whole start-up on the calling (UI) thread: the context on a thread with an 8 MiB stack,
// then the application, then `run_loop` until the host is asked to quit. The process's exit status.
int start_host(PlatformPort& port, Options options, std::span<const AssetEntry> assets,
               const std::function<void()>& run_loop);

}  // namespace brenso::host
