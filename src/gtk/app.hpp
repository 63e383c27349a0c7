// The Linux backend of the platform port: GTK windows with WebKitGTK web views. It draws and
// forwards; the rules live in core/host.hpp.
#pragma once

#include "core/host.hpp"
#include "core/platform.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>

namespace brenso::host::gtk {

// Declared ahead because each window record points back to its platform.
class Platform;

// One open window. The platform's map owns the record, while GTK's signals hold its bare address,
// so it must stay in place until the window is destroyed. The widget pointers are borrowed and
// carry no reference.
struct NativeWindow {
    Platform* platform = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Frameless, with the toolkit's client-side frame drawing the shadow (composited desktops).
    bool shadow_frame = false;
};

// Its methods call GTK directly and belong on the main loop's thread; other threads come in
// through post.
class Platform final : public PlatformPort {
public:
    explicit Platform(bool automation);
    ~Platform() override;
    // Signals and the scheme handler keep this object's address, so a copy would not receive their
    // calls.
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    // The host is borrowed, not owned. Until it is attached the pointer is null, which the
    // handlers check before using it.
    void attach(Host* host) override { host_ = host; }
    std::string prepare() override;
    std::string create_tray() override;
    void create_window(const NewWindow& window) override;
    std::optional<WindowInfo> window_info(std::string_view label) override;
    void window_command(std::string_view label, WindowCommand command) override;
    void apply_restore(std::string_view label, const RestorePlan& plan) override;
    std::vector<Rect> monitors() override;
    void evaluate_script(std::string_view label, const std::string& script) override;
    void set_zoom(std::string_view label, double factor) override;
    bool prefers_dark_theme() override;
    std::string framework_version() override;
    void post(std::function<void()> task) override;
    std::string open_uri(const std::string& uri) override;
    std::string notify(const std::string& title, const std::string& body) override;
    void stop() override;
    std::string replace_process(const std::filesystem::path& program, const std::vector<std::string>& argv) override;

    Host* host() const { return host_; }
    // A filter the tray put on the session bus; removed with the platform.
    void watch_bus(GDBusConnection* bus, guint filter);
    // Both lookups return null when there is no match.
    NativeWindow* find(std::string_view label);
    NativeWindow* find(WebKitWebView* view);

private:
    // GTK and WebKit call plain functions, so these are static and get their object as the last
    // argument: the platform where it is named self, the window's record where it is named window.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_geometry_event(GtkWidget*, GdkEvent*, gpointer window);
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer window);
    static void on_destroy(GtkWidget*, gpointer window);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer);

    Host* host_ = nullptr;
    bool automation_ = false;
    WebKitWebContext* web_context_ = nullptr;
    // The transparent comparison lets a string_view be looked up without building a string.
    std::map<std::string, std::unique_ptr<NativeWindow>, std::less<>> windows_;
    bool notifications_ready_ = false;
    // Stays empty when the icon could not be written.
    std::string icon_file_;
    void* tray_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    // Has a meaning only while bus_ is set.
    guint bus_filter_ = 0;
};

// The tray: "Show Brenso", "Hide", a separator, "Quit". Returns nullptr and an error on failure.
void* create_tray(Platform& platform, const std::string& icon_file, std::string& error);

}  // namespace brenso::host::gtk
