// Runs the host's windows on GTK and passes what happens in them to the host attached to the
// platform. A page's message goes through script_message to Host::dispatch, and the answer returns
// through on_main to the thread that runs GTK. prepare has to come first, since it sets the web
// context that create_window builds views on and the icon path that the tray and notifications
// use. Each window has one record in windows_, which its GTK signals point at and on_destroy
// removes. Static handlers turn WebKit's questions about pages, navigation and downloads into
// calls on the host.
#define G_LOG_DOMAIN "brenso"
#include "gtk/app.hpp"

#include "core/downloads.hpp"
#include "core/files.hpp"
#include "core/icons.hpp"
#include "core/semver.hpp"

#include <libnotify/notify.h>
#include <libsoup/soup.h>
#include <unistd.h>

namespace brenso::host::gtk {

namespace json = boost::json;

namespace {

// Runs `fn` on the main loop's thread.
void on_main(std::function<void()> fn) {
    // The C callback can carry only a pointer, so the function moves to the heap; the destroy
    // callback frees it once it has run.
    auto* heap = new std::function<void()>(std::move(fn));
    // GLib runs the function at once, before this call returns, if the calling thread already owns
    // the main context; otherwise it queues it for the loop. Callers on the main thread must
    // therefore expect it to run inside their own call.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // One run only; a source that asked to continue would call the function again and
            // again.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The signal names only the content manager, so this carries the view that posted. The signal
// connection made in create_window owns it and deletes it.
struct MessageContext {
    Platform* platform;
    WebKitWebView* view;
};

// A page posted a message: the host answers it, on any thread; the answer goes back on this one.
gboolean script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* mc = static_cast<MessageContext*>(data);
    // Looked up for each message rather than stored, so a window already dropped from the map
    // gives null here instead of a stale record.
    NativeWindow* w = mc->platform->find(mc->view);
    Host* host = mc->platform->host();
    const char* uri = webkit_web_view_get_uri(mc->view);
    // Only a string is taken from the page. Any other kind of value leaves this empty and is still
    // dispatched, so the host decides what an empty message means.
    std::string posted;
    if (jsc_value_is_string(message)) {
        char* s = jsc_value_to_string(message);
        posted = s ? s : "";
        g_free(s);
    }
    // The answer may come after this handler has returned, so the script context and the reply
    // each get a reference that keeps them alive until then.
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    webkit_script_message_reply_ref(reply);
    // Must be called once for each message: the task it posts drops both references taken above.
    // It may be called on any thread, because the reply and the script value are touched only
    // inside on_main.
    auto finish = [reply, js](BridgeResult result) {
        on_main([reply, js, result = std::move(result)] {
            if (auto* e = std::get_if<BridgeError>(&result)) {
                webkit_script_message_reply_return_error_message(reply, e->message.c_str());
            } else {
                // The page gets JSON text inside a string, not a script object, and has to parse
                // it. A JSON null arrives as the four letters null, and the JSON string ok arrives
                // with its quotes.
                auto text = json::serialize(std::get<json::value>(result));
                JSCValue* value = jsc_value_new_string(js, text.c_str());
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
            }
            // Released only after the reply was sent, on the error path as well as on the normal
            // one.
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    };
    // An unknown window is still answered, so the page's promise is settled with an error instead
    // of staying pending.
    if (!w || !host) {
        finish(BridgeError{"window not found"});
        return TRUE;
    }
    host->dispatch(w->label, uri ? uri : "", posted, finish);
    // TRUE tells WebKit that the reply is taken care of, even if it has not been sent yet.
    return TRUE;
}

}  // namespace

Platform::Platform(bool automation) : automation_(automation) {}

// The handlers are matched by their data pointer, which is the record, so one call for each window
// drops all four that create_window connected with it.
Platform::~Platform() {
    // The windows outlive the loop; their signals must not reach a platform that is gone.
    for (auto& [label, w] : windows_) g_signal_handlers_disconnect_by_data(w->window, w.get());
    // The filter goes before the reference, while the connection is certain to be there.
    if (bus_) {
        g_dbus_connection_remove_filter(bus_, bus_filter_);
        g_object_unref(bus_);
    }
}

// Takes a reference of its own, which the destructor gives back. There is room for one connection
// and one filter, so call it once.
void Platform::watch_bus(GDBusConnection* bus, guint filter) {
    bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    bus_filter_ = filter;
}

// The pointer belongs to the map and is good until the window is destroyed; look it up again after
// anything that may close the window.
NativeWindow* Platform::find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

// The map is keyed by label, so a view is found by walking through it.
NativeWindow* Platform::find(WebKitWebView* view) {
    for (auto& [label, w] : windows_)
        if (w->view == view) return w.get();
    return nullptr;
}

// An empty string means success, as in the other methods here that return an error text.
std::string Platform::prepare() {
    web_context_ = webkit_web_context_get_default();
    // Every page comes from memory or from the service through the host's client, so the web
    // process's own page cache buys nothing and costs memory.
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Requests for the scheme arrive in on_scheme_request with this platform as their data.
    webkit_web_context_register_uri_scheme(web_context_, std::string(kContentScheme).c_str(), on_scheme_request, this,
                                           nullptr);
    // Without the secure mark WebKit would treat these pages as an insecure origin and keep back
    // features meant for secure ones. The second mark lets cross-origin requests to the scheme
    // take part in CORS.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kContentScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kContentScheme).c_str());
    // Only an automation run lets a driver in. A started session leads to on_automation_started,
    // which in turn connects the handler that hands out a view.
    if (automation_) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    // Downloads of every window are saved where the user says.
    g_signal_connect(web_context_, "download-started", G_CALLBACK(on_download_started), this);

    // The default window icon from the program's PNG files; the 128-pixel one is also the tray's.
    GList* icons = nullptr;
    for (const auto& image : icon_images()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        // With no PNG loader the remaining images could not be decoded either, so the loop ends
        // and the list keeps what it has.
        if (!loader) break;
        bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image.png.data()),
                                              image.png.size(), nullptr) &&
                      gdk_pixbuf_loader_close(loader, nullptr);
        // The loader owns the pixbuf and is released below, so the list needs a reference of its
        // own.
        if (GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
            icons = g_list_append(icons, g_object_ref(pixbuf));
        g_object_unref(loader);
        // The tray and the notifications take a file path rather than pixels. If the write fails,
        // icon_file_ stays empty and notifications are sent without an icon.
        if (image.size == 128 && loaded) {
            auto icon_path = runtime_dir() / "brenso.png";
            if (write_file_atomically(icon_path, image.png, 0600)) icon_file_ = icon_path.string();
        }
    }
    // GTK keeps its own references to the icons, so the list and the references it holds can go
    // right after.
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
    return {};
}

// Call after prepare, which sets icon_file_. The namespace is spelled out because the bare name
// would find this method instead of the free function.
std::string Platform::create_tray() {
    std::string error;
    tray_ = gtk::create_tray(*this, icon_file_, error);
    return tray_ ? std::string() : error;
}

// Builds the view first, then the window around it, connects the signals, and only then loads the
// page and hands the record to the map.
void Platform::create_window(const NewWindow& window) {
    const auto& config = window.config;
    auto w = std::make_unique<NativeWindow>();
    w->platform = this;
    w->label = config.label;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected at document start, so it runs before the page's own scripts, and only in the top
    // frame, so embedded frames do not get it.
    WebKitUserScript* script = webkit_user_script_new(window.script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // This name and the detail after the two colons in the signal below must stay the same, or
    // messages reach no handler.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "brenso", nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, window.developer_extras);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The context, the content manager and the automation flag can be set only while the view is
    // being constructed, hence the property list instead of setters.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                           content, "settings", settings, "is-controlled-by-automation",
                                           window.for_automation ? TRUE : FALSE, nullptr));
    // The view holds its own references to both by now.
    g_object_unref(settings);
    g_object_unref(content);
    auto* mc = new MessageContext{this, w->view};
    g_signal_connect_data(
        content, "script-message-with-reply-received::brenso", G_CALLBACK(script_message), mc,
        [](gpointer d, GClosure*) { delete static_cast<MessageContext*>(d); }, GConnectFlags(0));
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                         if (e == WEBKIT_LOAD_FINISHED) g_debug("load finished: %s", webkit_web_view_get_uri(v));
                     }),
                     nullptr);

    // The view goes into this window further down; the window's own destruction then takes the
    // view with it.
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w->window);
    gtk_window_set_title(win, config.title.c_str());
    gtk_window_set_default_size(win, config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    // A frameless window gets its shadow from an empty client-side title bar: the toolkit then
    // draws the shadow and the resize borders, and the page draws everything inside.
    if (!config.decorated && config.shadow && gdk_screen_is_composited(gtk_widget_get_screen(w->window))) {
        // The title bar has to be set before the window is realized. Without a compositor the
        // other branch is taken, since the shadow needs transparency around the window.
        gtk_window_set_titlebar(win, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
        // Remembered because GTK still counts such a window as decorated; window_info and
        // apply_restore correct for that.
        w->shadow_frame = true;
    } else {
        gtk_window_set_decorated(win, config.decorated);
    }
    gtk_window_set_resizable(win, config.resizable);
    gtk_window_set_position(win, config.centred ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_grab_focus(GTK_WIDGET(w->view));

    // The record is the signals' data; it lives in the map until the window is destroyed.
    auto* raw = w.get();
    // Moves, resizes and state changes such as maximizing all end in the same handler, which tells
    // the host only that the window with this label changed.
    g_signal_connect(w->window, "configure-event", G_CALLBACK(on_geometry_event), raw);
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_geometry_event), raw);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), raw);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), raw);

    // Loading starts after the message handler and the policy handlers are connected, so the
    // page's first message and first navigation do not get past them.
    webkit_web_view_load_uri(w->view, window.url.c_str());
    if (config.visible) gtk_widget_show_all(w->window);
    if (config.focus) gtk_window_present(win);
    // The label must not be in use: assigning over an entry would free a record that the earlier
    // window's signals still point at. The record itself does not move, so raw stays valid.
    windows_[w->label] = std::move(w);
}

// Gives nothing for an unknown label; otherwise a snapshot read from GTK at the time of the call.
std::optional<WindowInfo> Platform::window_info(std::string_view label) {
    auto* w = find(label);
    if (!w) return std::nullopt;
    GtkWindow* win = GTK_WINDOW(w->window);
    WindowInfo info;
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(win, &width, &height);
    gtk_window_get_position(win, &x, &y);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    // There is no GDK window before the widget is realized. The flags are then zero, so the window
    // counts as neither maximized, minimized nor fullscreen.
    GdkWindowState flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    auto& s = info.geometry;
    // Clamped before the cast, because -1 turned into an unsigned value would read as 4294967295.
    s.width = static_cast<unsigned>(std::max(width, 0));
    s.height = static_cast<unsigned>(std::max(height, 0));
    s.x = x;
    s.y = y;
    s.maximized = flags & GDK_WINDOW_STATE_MAXIMIZED;
    s.minimized = flags & GDK_WINDOW_STATE_ICONIFIED;
    s.fullscreen = flags & GDK_WINDOW_STATE_FULLSCREEN;
    // A window with the shadow frame is reported as undecorated, as it was configured, although
    // GTK would say otherwise. A saved state thus gives apply_restore the value it expects.
    s.decorated = !w->shadow_frame && gtk_window_get_decorated(win);
    s.visible = gtk_widget_get_visible(w->window);
    const char* title = gtk_window_get_title(win);
    // Building a string from a null title would be undefined behaviour.
    info.title = title ? title : "";
    info.scale_factor = gtk_widget_get_scale_factor(w->window);
    info.focused = gtk_window_is_active(win);
    info.resizable = gtk_window_get_resizable(win);
    return info;
}

// A command for an unknown label does nothing, so one that arrives after its window has closed is
// harmless.
void Platform::window_command(std::string_view label, WindowCommand command) {
    auto* w = find(label);
    if (!w) return;
    GtkWindow* win = GTK_WINDOW(w->window);
    switch (command) {
        case WindowCommand::show:
            gtk_widget_show(w->window);
            break;
        case WindowCommand::hide:
            gtk_widget_hide(w->window);
            break;
        case WindowCommand::focus:
            gtk_window_present(win);
            break;
        case WindowCommand::close:
            // Asks like a click on the close button: on_delete_event runs, and the host may have
            // the window hidden instead.
            gtk_window_close(win);
            break;
        case WindowCommand::destroy:
            // Skips that question and leads straight to on_destroy, which erases the record.
            gtk_widget_destroy(w->window);  // `w` is gone from here on
            return;
        case WindowCommand::minimize:
            gtk_window_iconify(win);
            break;
        case WindowCommand::maximize:
            gtk_window_maximize(win);
            break;
        case WindowCommand::unmaximize:
            gtk_window_unmaximize(win);
            break;
        case WindowCommand::fullscreen:
            gtk_window_fullscreen(win);
            break;
        case WindowCommand::unfullscreen:
            gtk_window_unfullscreen(win);
            break;
        case WindowCommand::start_dragging: {
            GdkDisplay* display = gtk_widget_get_display(w->window);
            GdkSeat* seat = gdk_display_get_default_seat(display);
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            // With no seat or no pointer there is nothing to drag with, and the command is
            // dropped.
            if (!pointer) break;
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            // Button 1 is the primary one, which the user is expected to be holding. The position
            // is in screen coordinates, as the window manager needs it, and no event is at hand to
            // take a time from.
            gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
            break;
        }
    }
}

// Size and position come before maximizing and fullscreen, so that leaving those states later
// returns the window to the restored geometry.
void Platform::apply_restore(std::string_view label, const RestorePlan& plan) {
    auto* w = find(label);
    if (!w) return;
    GtkWindow* win = GTK_WINDOW(w->window);
    // Both sides must be positive: a plan of 0 by 600 leaves the current size alone.
    if (plan.width > 0 && plan.height > 0)
        gtk_window_resize(win, static_cast<int>(plan.width), static_cast<int>(plan.height));
    if (plan.position) gtk_window_move(win, plan.position->first, plan.position->second);
    // The shadow frame stays on a frameless window: taking it off would also take the shadow.
    if (!(w->shadow_frame && !plan.decorated)) gtk_window_set_decorated(win, plan.decorated);
    if (plan.maximized) gtk_window_maximize(win);
    if (plan.fullscreen) gtk_window_fullscreen(win);
    // A plan only ever hides here; a visible one does not show a window that is hidden.
    if (!plan.visible) gtk_widget_hide(w->window);
}

std::vector<Rect> Platform::monitors() {
    std::vector<Rect> monitors;
    GdkDisplay* display = gdk_display_get_default();
    // Without a default display the loop does not start and the list is empty. Each rectangle
    // keeps its offset, so a monitor to the right of a 1920 pixel wide one starts at x 1920.
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle g;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
        monitors.push_back({g.x, g.y, g.width, g.height});
    }
    return monitors;
}

// The script is sent and forgotten: with no callback, its result and its errors are dropped. The
// length of -1 means it ends at the first zero byte.
void Platform::evaluate_script(std::string_view label, const std::string& script) {
    if (auto* w = find(label))
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The factor is a multiple of normal size, so 1.25 shows the page at 125 percent.
void Platform::set_zoom(std::string_view label, double factor) {
    if (auto* w = find(label)) webkit_web_view_set_zoom_level(w->view, factor);
}

bool Platform::prefers_dark_theme() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

// Asks the library that is loaded at run time, which may differ from the headers the program was
// built with.
std::string Platform::framework_version() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

// Has on_main's timing: a task posted from the loop's own thread runs before this returns.
void Platform::post(std::function<void()> task) { on_main(std::move(task)); }

std::string Platform::open_uri(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    // The message is copied into the string before the error that owns it is freed.
    std::string text = error ? error->message : "cannot open " + uri;
    g_clear_error(&error);
    return text;
}

// Notifications through libnotify.
std::string Platform::notify(const std::string& title, const std::string& body) {
    // The library is started by the first notification. If that fails the flag stays false, and
    // the next notification tries again.
    if (!notifications_ready_ && !(notifications_ready_ = notify_init(std::string(kProductName).c_str())))
        return "notifications are not available";
    NotifyNotification* n = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(),
                                                    icon_file_.empty() ? nullptr : icon_file_.c_str());
    GError* error = nullptr;
    gboolean shown = notify_notification_show(n, &error);
    // Drops only the local object; the desktop's notification service goes on showing the message.
    g_object_unref(n);
    if (shown) return {};
    std::string why = error ? error->message : "the notification could not be shown";
    g_clear_error(&error);
    return why;
}

// Ends the gtk_main loop that main passes to start_host.
void Platform::stop() { gtk_main_quit(); }

// On success this does not return, as the new program takes over the process; a returned string is
// therefore always the reason for a failure.
std::string Platform::replace_process(const std::filesystem::path& program, const std::vector<std::string>& argv) {
    // execv wants writable strings, so it gets copies. The pointers are collected only after the
    // copies are complete, because a growing vector could move them, and the list must end with a
    // null.
    std::vector<std::string> copies = argv;
    std::vector<char*> args;
    for (auto& a : copies) args.push_back(a.data());
    args.push_back(nullptr);
    execv(program.c_str(), args.data());
    return g_strerror(errno);
}

void Platform::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* platform = static_cast<Platform*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<ServedAsset> asset;
    // A missing host, a missing address and an asset the host does not serve all end in the same
    // not-found error.
    if (platform->host_ && uri) asset = platform->host_->serve(uri);
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes borrow this string's buffer instead of copying it, and their free function deletes
    // it with the last reference. The pointer is taken after the move to the heap, since moving a
    // short string changes its address.
    auto* body = new std::string(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    // Makes WebKit check back before it reuses a stored copy.
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    // The response takes over the headers, which is why they are not released with the rest below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean Platform::on_geometry_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    if (auto* host = w->platform->host_) host->window_changed(w->label);
    // FALSE lets GTK carry on with its own handling of the event, which the window's layout
    // depends on.
    return FALSE;
}

gboolean Platform::on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    auto* host = w->platform->host_;
    // If the host wants to keep the window, it is hidden and TRUE stops GTK from destroying it.
    // Otherwise, or with no host, FALSE lets the destruction go on to on_destroy.
    if (host && host->window_close_requested(w->label)) {
        gtk_widget_hide(widget);
        return TRUE;
    }
    return FALSE;
}

// The window is going away: forget it here and in the host before anything can reach it again.
void Platform::on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    auto* platform = w->platform;
    // Copied because erasing the record frees the original, and the host still needs the label
    // afterwards.
    std::string label = w->label;
    auto it = platform->windows_.find(label);
    // Removes the entry only if it is this very window's record, not another one under the same
    // label.
    if (it == platform->windows_.end() || it->second.get() != w) return;
    // Erased before the host is told, so a lookup of the label from within window_closed finds
    // nothing.
    platform->windows_.erase(it);  // frees `w`
    if (platform->host_) platform->host_->window_closed(label);
}

gboolean Platform::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
    auto* platform = static_cast<Platform*>(self);
    // FALSE leaves the choice to WebKit. Responses have to leave here, because the cast below fits
    // only navigation and new-window decisions.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE || !platform->host_) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    // New windows go through the "create" signal, except page files, which are saved.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && !target.starts_with("blob:") &&
        !target.starts_with("data:"))
        return FALSE;
    // Tells the host whether the user followed a link. A blob: address meant for a new window
    // counts as one, while a load started by the program does not.
    bool link = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    switch (platform->host_->decide_navigation(target, link)) {
        case Navigation::load:
            return FALSE;
        case Navigation::download:
            // The download then comes back through on_download_started and on_decide_destination.
            webkit_policy_decision_download(decision);
            return TRUE;
        case Navigation::refuse:
            break;
    }
    // A refused navigation is dropped and the current page stays; TRUE says that the decision has
    // been made.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Connected for each download as it starts, before WebKit asks for a destination. A cancelled
// download also reports as failed and so leaves a warning in the log.
void Platform::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer) {
                         g_warning("download failed: %s", error ? error->message : "unknown error");
                     }),
                     nullptr);
}

namespace {

void save_download_to(WebKitDownload* download, const char* file) {
    // WebKit takes the destination as a URI, so special characters are escaped: "a b.txt" becomes
    // "a%20b.txt". A path that is not absolute cannot be converted, and the download is cancelled.
    char* uri = g_filename_to_uri(file, nullptr, nullptr);
    if (!uri) {
        webkit_download_cancel(download);
        return;
    }
    webkit_download_set_destination(download, uri);
    g_free(uri);
}

}  // namespace

// Where a download goes: straight into BRENSO_DOWNLOAD_DIR when it is set (tests), else where the
// user picks in the system's save dialog, which starts in the Downloads folder with the page's name.
gboolean Platform::on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer) {
    auto name = download_file_name(suggested_name ? suggested_name : "");
    // A variable that is set but empty counts as not set, and the dialog is used.
    if (const char* folder = g_getenv("BRENSO_DOWNLOAD_DIR"); folder && *folder) {
        save_download_to(download, free_download_path(folder, name).c_str());
        return TRUE;
    }
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    WebKitWebView* view = webkit_download_get_web_view(download);
    // A view outside any window is its own top level, so the type is checked before it is used as
    // the dialog's parent.
    GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("Save File", top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // Falls back to the home folder when the desktop names no Downloads folder.
    gtk_file_chooser_set_current_folder(chooser, downloads ? downloads : g_get_home_dir());
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // The download waits until the dialog answers (the destination is set, or it is cancelled).
    g_signal_connect(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
            auto* pending = WEBKIT_DOWNLOAD(data);
            // Closing the dialog counts as cancelling, and so does a choice that has no local
            // path.
            char* file = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)) : nullptr;
            if (file) {
                // The dialog asked before replacing a file.
                webkit_download_set_allow_overwrite(pending, TRUE);
                save_download_to(pending, file);
                g_free(file);
            } else {
                webkit_download_cancel(pending);
            }
            // Gives back the reference taken when the handler was connected, which kept the
            // download alive while the dialog was open, and then the dialog itself.
            g_object_unref(pending);
            g_object_unref(d);
        }),
        g_object_ref(download));
    // Returns at once; the answer arrives later from the main loop. The TRUE below tells WebKit
    // that the destination is being handled.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return TRUE;
}

// Returning null means WebKit opens no view of its own; the host gets the address and decides what
// to do with it.
GtkWidget* Platform::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* platform = static_cast<Platform*>(self);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && platform->host_) platform->host_->new_window_requested(uri);
    return nullptr;
}

// The driver gets the view of a window that already exists, not a new one. It should be a window
// created with for_automation set, since WebKit accepts only views built for automation.
WebKitWebView* Platform::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    auto* platform = static_cast<Platform*>(self);
    if (!platform->host_) return nullptr;
    auto* w = platform->find(platform->host_->automation_window());
    return w ? w->view : nullptr;
}

void Platform::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(kProductName).c_str());
    // A version that does not parse falls back to a default SemVer, so the session starts all the
    // same.
    auto v = SemVer::parse(version()).value_or(SemVer{});
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

}  // namespace brenso::host::gtk
