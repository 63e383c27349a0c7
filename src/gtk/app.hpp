// The Linux backend: GTK windows with WebKitGTK web views, driven by the rules in core/.
#pragma once

#include "core/assets.hpp"
#include "core/bridge.hpp"
#include "core/config.hpp"
#include "core/http_client.hpp"
#include "core/single_instance.hpp"
#include "core/updater.hpp"
#include "core/window_state.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brenso::host::gtk {

struct Options {
    bool automation = false;
    std::string service_url;
    std::optional<std::filesystem::path> ca_file;
    std::string dev_url;      // load the window from a development server instead
    std::string updater_key;  // base64 of the minisign public key file
    std::vector<std::string> argv;
};

// Built on the context thread: everything the windows need that does not touch GTK.
struct Context {
    Options options;
    std::unique_ptr<AssetTable> assets;
    std::unique_ptr<UrlScope> scope;
    std::string token;
    std::filesystem::path exe_path;
};

struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

class App {
public:
    friend struct Access;
    App();
    ~App();

    // Registers a service; services start in registration order when the application is built.
    void register_service(const char* name, bool (App::*init)());
    bool init_http_client();
    bool init_shell_open();
    bool init_window_state();
    bool init_notifications();
    // False when another instance took the launch (this process then exits).
    bool init_single_instance();
    bool init_deep_links();
    bool init_process_control();

    static constexpr const char* kHandedOver = "handed over to the running instance";
    // Starts the services, builds the main window and runs the setup hook; an error text on
    // failure, kHandedOver when a running instance took this launch.
    std::string build(Context context);
    int run();

    // Tray and single-instance actions.
    void show_main();
    void hide_main();
    void quit(int code);

    void emit(const std::string& event, const boost::json::value& payload);

    Window* find(const std::string& label);
    Window* find(WebKitWebView* view);

private:
    Window* create_window(const WindowConfig& config, bool for_automation);
    void apply_restore(Window& w);
    void track(Window& w);
    void save_state();
    void register_updater();
    void add_window_commands();

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    struct WindowLink {
        App* app;
        Window* window;
    };
    static gboolean on_geometry_event(GtkWidget*, GdkEvent*, gpointer);
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer);

    Context ctx_;
    std::vector<std::pair<const char*, bool (App::*)()>> inits_;
    std::unique_ptr<HttpClient> http_;
    std::unique_ptr<Bridge> bridge_;
    WindowStateStore state_;
    std::filesystem::path state_file_;
    InstanceListener instance_;
    std::vector<std::string> opened_with_;
    std::optional<UpdateOffer> offer_;
    WebKitWebContext* web_context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::map<std::string, std::unique_ptr<Window>> windows_;
    bool automation_claimed_main_ = false;
    int window_counter_ = 0;
    int exit_code_ = 0;
    bool notifications_ready_ = false;
    GdkPixbuf* icon_ = nullptr;
    std::string icon_file_;
    void* tray_ = nullptr;
};

// The tray: "Show Brenso", "Hide", a separator, "Quit". Returns nullptr and an error on failure.
void* create_tray(App& app, const std::string& icon_file, std::string& error);

// The application icon drawn at `size` pixels.
GdkPixbuf* draw_icon(int size);

}  // namespace brenso::host::gtk
