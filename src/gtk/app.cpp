#define G_LOG_DOMAIN "brenso"
#include "gtk/app.hpp"

#include "core/deeplink.hpp"
#include "core/files.hpp"
#include "core/minisign.hpp"

#include <libnotify/notify.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cairo.h>
#include <future>
#include <regex>
#include <thread>

namespace brenso::host::gtk {

namespace json = boost::json;

namespace {

// Runs `fn` on the main loop's thread.
void on_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string str_arg(const json::object& args, const char* name) {
    auto* v = args.if_contains(name);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

const std::regex& shell_pattern() {
    static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return pattern;
}

}  // namespace

GdkPixbuf* draw_icon(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    double s = size;
    double r = s * 0.2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, s - r, r, r, -G_PI / 2, 0);
    cairo_arc(cr, s - r, s - r, r, 0, G_PI / 2);
    cairo_arc(cr, r, s - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.11, 0.31, 0.85);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, s * 0.7);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, "B", &ext);
    cairo_move_to(cr, (s - ext.width) / 2 - ext.x_bearing, (s - ext.height) / 2 - ext.y_bearing);
    cairo_show_text(cr, "B");
    cairo_destroy(cr);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    cairo_surface_destroy(surface);
    return pixbuf;
}

App::App() = default;

void App::register_service(const char* name, bool (App::*init)()) {
    inits_.emplace_back(name, init);
    g_debug("service registered: %s", name);
}

App::~App() {
    instance_.stop();
    if (icon_) g_object_unref(icon_);
}

// 1. HTTP client: cookie jar in the cache folder, owner-only.
bool App::init_http_client() {
    HttpClient::Options o{*ctx_.scope, cache_dir() / "cookies.txt", ctx_.options.ca_file};
    http_ = std::make_unique<HttpClient>(std::move(o));
    bridge_ = std::make_unique<Bridge>(ctx_.token, std::string(kContentScheme), ctx_.scope->origin());
    add_http_commands(*bridge_, *http_);
    g_debug("  http client (scope %s)", ctx_.scope->origin().c_str());
    return true;
}

// 2. Shell open, with the target pattern; the injected script sends _blank links here.
bool App::init_shell_open() {
    bridge_->add("shell_open", [](const CallContext&, const json::object& args, Reply reply) {
        auto target = str_arg(args, "path");
        if (!std::regex_match(target, shell_pattern())) return reply(BridgeError{"target not allowed: " + target});
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
            std::string text = error ? error->message : "cannot open " + target;
            g_clear_error(&error);
            return reply(BridgeError{text});
        }
        reply(json::value(nullptr));
    });
    g_debug("  shell open");
    return true;
}

// 3. Window state: loaded now, applied when windows are created, saved on exit and on request.
bool App::init_window_state() {
    state_file_ = config_dir() / kWindowStateFile;
    state_.load(state_file_);
    bridge_->add("window_state_filename",
                 [](const CallContext&, const json::object&, Reply reply) { reply(json::value(kWindowStateFile)); });
    bridge_->add("window_state_save", [this](const CallContext&, const json::object&, Reply reply) {
        save_state();
        reply(json::value(nullptr));
    });
    bridge_->add("window_state_restore", [this](const CallContext& ctx, const json::object& args, Reply reply) {
        auto label = str_arg(args, "label");
        if (auto* w = find(label.empty() ? ctx.label : label)) apply_restore(*w);
        reply(json::value(nullptr));
    });
    g_debug("  window state (%s)", state_file_.c_str());
    return true;
}

// 4. Notifications through libnotify; the permission table grants them, there is no prompt.
bool App::init_notifications() {
    notifications_ready_ = notify_init(std::string(kProductName).c_str());
    bridge_->add("notification_is_permission_granted",
                 [](const CallContext&, const json::object&, Reply reply) { reply(json::value(true)); });
    bridge_->add("notification_request_permission",
                 [](const CallContext&, const json::object&, Reply reply) { reply(json::value("granted")); });
    bridge_->add("notification_notify", [this](const CallContext&, const json::object& args, Reply reply) {
        if (!notifications_ready_ && !(notifications_ready_ = notify_init(std::string(kProductName).c_str())))
            return reply(BridgeError{"notifications are not available"});
        auto title = str_arg(args, "title");
        auto body = str_arg(args, "body");
        NotifyNotification* n = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(),
                                                        icon_file_.empty() ? nullptr : icon_file_.c_str());
        GError* error = nullptr;
        gboolean shown = notify_notification_show(n, &error);
        g_object_unref(n);
        if (!shown) {
            std::string why = error ? error->message : "the notification could not be shown";
            g_clear_error(&error);
            return reply(BridgeError{why});
        }
        reply(json::value(nullptr));
    });
    g_debug("  notifications");
    return true;
}

// 5. Single instance: hand over to a running instance, or listen for later launches.
bool App::init_single_instance() {
    auto socket = runtime_dir() / "instance.sock";
    char cwd[4096];
    InstanceMessage message{ctx_.options.argv, getcwd(cwd, sizeof cwd) ? cwd : ""};
    if (hand_over(socket, message)) {
        g_debug("  single instance (handed over to the running instance)");
        return false;
    }
    bool listening = instance_.start(socket, [this](InstanceMessage m) {
        on_main([this, m = std::move(m)] {
            show_main();
            for (const auto& arg : m.args) {
                if (is_deep_link(arg)) emit("deep-link-received", json::value(arg));
            }
        });
    });
    g_debug("  single instance (%s)", listening ? socket.c_str() : "not listening");
    return true;
}

// 6. Deep links: the URLs this launch was opened with; later ones arrive as events.
bool App::init_deep_links() {
    opened_with_ = deep_links_in(ctx_.options.argv);
    bridge_->add("deep_link_get_current", [this](const CallContext&, const json::object&, Reply reply) {
        if (opened_with_.empty()) return reply(json::value(nullptr));
        json::array urls;
        for (const auto& u : opened_with_) urls.emplace_back(u);
        reply(json::value(std::move(urls)));
    });
    g_debug("  deep links (scheme %s)", std::string(kDeepLinkScheme).c_str());
    return true;
}

// 7. Process control: exit with a code, restart.
bool App::init_process_control() {
    bridge_->add("process_exit", [this](const CallContext&, const json::object& args, Reply reply) {
        int code = 0;
        if (auto* c = args.if_contains("code"); c && c->is_number()) code = static_cast<int>(c->to_number<double>());
        reply(json::value(nullptr));
        quit(code);
    });
    bridge_->add("process_restart", [this](const CallContext&, const json::object&, Reply) {
        save_state();
        instance_.stop();
        std::vector<char*> argv;
        auto exe = ctx_.exe_path.string();
        argv.push_back(exe.data());
        auto args = ctx_.options.argv;
        for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        g_warning("restart failed: %s", g_strerror(errno));
        std::_Exit(1);
    });
    g_debug("  process control");
    return true;
}

void App::register_updater() {
    auto key = MinisignPublicKey::from_config(ctx_.options.updater_key);
    auto endpoint = ctx_.scope->origin() + std::string(kUpdatePath);
    // Fetches a URL through the HTTP client on this (worker) thread.
    auto fetch =
        [this](const std::string& url, std::function<void(std::optional<std::size_t>)> started,
               std::function<void(std::size_t)> progress) -> std::variant<std::pair<long, std::string>, std::string> {
        constexpr std::uint64_t kOwner = 0;  // the host itself
        OpenRequest req;
        req.url = url;
        auto opened = http_->open(kOwner, req);
        if (auto* e = std::get_if<HttpError>(&opened)) return e->message;
        std::promise<Outcome<SendResult>> sent;
        http_->send(kOwner, std::get<std::uint64_t>(opened),
                    [&](Outcome<SendResult> r) { sent.set_value(std::move(r)); });
        auto head = sent.get_future().get();
        if (auto* e = std::get_if<HttpError>(&head)) return e->message;
        auto& s = std::get<SendResult>(head);
        std::string body;
        if (started) {
            std::optional<std::size_t> length;
            for (auto& [n, v] : s.headers)
                if (g_ascii_strcasecmp(n.c_str(), "content-length") == 0)
                    length = std::strtoull(v.c_str(), nullptr, 10);
            started(length);
        }
        while (s.body_rid) {
            std::promise<Outcome<BodyChunk>> read;
            http_->read_body(kOwner, *s.body_rid, [&](Outcome<BodyChunk> r) { read.set_value(std::move(r)); });
            auto chunk = read.get_future().get();
            if (auto* e = std::get_if<HttpError>(&chunk)) return e->message;
            auto& c = std::get<BodyChunk>(chunk);
            body += c.bytes;
            if (progress && !c.bytes.empty()) progress(c.bytes.size());
            if (c.done) break;
        }
        return std::make_pair(s.status, std::move(body));
    };
    bridge_->add("updater_check", [this, endpoint, fetch](const CallContext&, const json::object&, Reply reply) {
        std::thread([this, endpoint, fetch, reply] {
            auto r = fetch(endpoint, nullptr, nullptr);
            if (auto* e = std::get_if<std::string>(&r)) return on_main([reply, e = *e] { reply(BridgeError{e}); });
            auto& [status, body] = std::get<std::pair<long, std::string>>(r);
            auto result = evaluate_manifest(static_cast<int>(status), body, version(), platform_key());
            on_main([this, reply, result] {
                if (auto* e = std::get_if<UpdateError>(&result)) return reply(BridgeError{e->message});
                if (std::holds_alternative<NoUpdate>(result)) return reply(json::value(nullptr));
                offer_ = std::get<UpdateOffer>(result);
                reply(json::value(json::object{{"version", offer_->version},
                                               {"currentVersion", offer_->current_version},
                                               {"date", offer_->date},
                                               {"body", offer_->body}}));
            });
        }).detach();
    });
    bridge_->add(
        "updater_download_and_install", [this, key, fetch](const CallContext& ctx, const json::object&, Reply reply) {
            if (!offer_) return reply(BridgeError{"no update is available: check first"});
            if (!key) return reply(BridgeError{"no updater public key is configured"});
            auto offer = *offer_;
            auto page = ctx.label;
            auto send_event = [this, page](const char* event, json::object data) {
                on_main([this, page, event, data = std::move(data)] {
                    if (auto* w = find(page)) {
                        auto script = event_script("updater-download", json::object{{"event", event}, {"data", data}});
                        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                                            nullptr, nullptr);
                    }
                });
            };
            std::thread([this, offer, key, fetch, reply, send_event] {
                auto r = fetch(
                    offer.url,
                    [&](std::optional<std::size_t> length) {
                        json::object d;
                        if (length) d["contentLength"] = *length;
                        send_event("Started", std::move(d));
                    },
                    [&](std::size_t n) {
                        send_event("Progress", json::object{{"chunkLength", n}});
                    });
                auto fail = [reply](std::string text) { on_main([reply, text] { reply(BridgeError{text}); }); };
                if (auto* e = std::get_if<std::string>(&r)) return fail(*e);
                auto& [status, package] = std::get<std::pair<long, std::string>>(r);
                if (status < 200 || status > 299)
                    return fail("the update download answered with status " + std::to_string(status));
                send_event("Finished", {});
                auto verified = minisign_verify_base64(*key, offer.signature, package);
                if (!verified.ok) return fail("the update signature is not valid: " + verified.error);
                auto program = extract_program(package, "brenso");
                if (!program) return fail("the update package holds no program");
                auto error = install_program(ctx_.exe_path, *program);
                if (!error.empty()) return fail(error);
                on_main([reply] { reply(json::value(nullptr)); });
            }).detach();
        });
    g_debug("updater registered (%s, platform %s)", endpoint.c_str(), std::string(platform_key()).c_str());
}

Window* App::find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

Window* App::find(WebKitWebView* view) {
    for (auto& [label, w] : windows_)
        if (w->view == view) return w.get();
    return nullptr;
}

void App::show_main() {
    if (auto* w = find(std::string(kMainLabel))) {
        gtk_widget_show(w->window);
        gtk_window_present(GTK_WINDOW(w->window));
    }
}

void App::hide_main() {
    if (auto* w = find(std::string(kMainLabel))) {
        track(*w);
        gtk_widget_hide(w->window);
    }
}

void App::quit(int code) {
    exit_code_ = code;
    save_state();
    gtk_main_quit();
}

void App::emit(const std::string& event, const json::value& payload) {
    auto script = event_script(event, payload);
    for (auto& [label, w] : windows_)
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void App::track(Window& w) {
    GtkWindow* win = GTK_WINDOW(w.window);
    WindowSnapshot s;
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(win, &width, &height);
    gtk_window_get_position(win, &x, &y);
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    GdkWindowState flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    s.width = static_cast<unsigned>(std::max(width, 0));
    s.height = static_cast<unsigned>(std::max(height, 0));
    s.x = x;
    s.y = y;
    s.maximized = flags & GDK_WINDOW_STATE_MAXIMIZED;
    s.minimized = flags & GDK_WINDOW_STATE_ICONIFIED;
    s.fullscreen = flags & GDK_WINDOW_STATE_FULLSCREEN;
    s.decorated = gtk_window_get_decorated(win);
    s.visible = gtk_widget_get_visible(w.window);
    state_.track(w.label, s);
}

void App::save_state() {
    for (auto& [label, w] : windows_)
        if (gtk_widget_get_visible(w->window)) track(*w);
    state_.save(state_file_);  // errors are ignored
}

void App::apply_restore(Window& w) {
    std::vector<Rect> monitors;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle g;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
        monitors.push_back({g.x, g.y, g.width, g.height});
    }
    auto plan = state_.restore_plan(w.label, monitors);
    if (!plan) return;
    GtkWindow* win = GTK_WINDOW(w.window);
    if (plan->width > 0 && plan->height > 0)
        gtk_window_resize(win, static_cast<int>(plan->width), static_cast<int>(plan->height));
    if (plan->position) gtk_window_move(win, plan->position->first, plan->position->second);
    gtk_window_set_decorated(win, plan->decorated);
    if (plan->maximized) gtk_window_maximize(win);
    if (plan->fullscreen) gtk_window_fullscreen(win);
    if (!plan->visible && w.label != kMainLabel) gtk_widget_hide(w.window);
}

void App::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* app = static_cast<App*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
    bool local = parsed && g_strcmp0(g_uri_get_host(parsed), std::string(kContentHost).c_str()) == 0;
    std::string path = parsed ? g_uri_get_path(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    char* decoded = g_uri_unescape_string(path.c_str(), nullptr);
    std::string key = decoded ? decoded : "";
    g_free(decoded);
    if (key.empty()) key = "/";
    std::optional<ServedAsset> asset;
    if (local && key.find('\0') == std::string::npos) asset = app->ctx_.assets->serve(key);
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", key.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean App::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer self) {
    auto* app = static_cast<App*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string target = uri ? uri : "";
        bool own = is_content_page(target, kContentScheme) || target.starts_with("about:") ||
                   (!app->ctx_.options.dev_url.empty() && target.starts_with(app->ctx_.options.dev_url));
        if (!own) {
            // Pages of other origins never load in the host's windows; links go to the system.
            if (std::regex_match(target, shell_pattern()))
                g_app_info_launch_default_for_uri(target.c_str(), nullptr, nullptr);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* App::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && std::regex_match(std::string(uri), shell_pattern()))
        g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    return nullptr;
}

WebKitWebView* App::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    auto* app = static_cast<App*>(self);
    if (!app->automation_claimed_main_) {
        app->automation_claimed_main_ = true;
        if (auto* w = app->find(std::string(kMainLabel))) return w->view;
    }
    auto config = main_window_config();
    config.label = "window-" + std::to_string(++app->window_counter_) + "-" + std::to_string(g_get_real_time() / 1000);
    return app->create_window(config, true)->view;
}

void App::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(kProductName).c_str());
    webkit_application_info_set_version(info, 0, 2, 2);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

namespace {

struct MessageContext {
    App* app;
    Bridge* bridge;
    WebKitWebView* view;
};

gboolean script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data);

}  // namespace

gboolean App::on_geometry_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* link = static_cast<WindowLink*>(data);
    link->app->track(*link->window);
    return FALSE;
}

// Closing the main window hides it: the process keeps running in the tray.
gboolean App::on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* link = static_cast<WindowLink*>(data);
    link->app->track(*link->window);
    if (link->window->label == kMainLabel) {
        gtk_widget_hide(widget);
        return TRUE;
    }
    link->app->http_->cancel_owner(reinterpret_cast<std::uintptr_t>(link->window->view));
    return FALSE;
}

Window* App::create_window(const WindowConfig& config, bool for_automation) {
    auto w = std::make_unique<Window>();
    w->label = config.label;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(bridge_->injected_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "brenso", nullptr);

    WebKitSettings* settings = webkit_settings_new();
    // The inspector only where someone develops or drives the program.
    webkit_settings_set_enable_developer_extras(settings, ctx_.options.automation || !ctx_.options.dev_url.empty());
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                           content, "settings", settings, "is-controlled-by-automation",
                                           for_automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    auto* mc = new MessageContext{this, bridge_.get(), w->view};
    g_signal_connect_data(
        content, "script-message-with-reply-received::brenso", G_CALLBACK(script_message), mc,
        [](gpointer d, GClosure*) { delete static_cast<MessageContext*>(d); }, GConnectFlags(0));
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                         if (e == WEBKIT_LOAD_FINISHED) g_debug("load finished: %s", webkit_web_view_get_uri(v));
                     }),
                     nullptr);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w->window);
    gtk_window_set_title(win, config.title.c_str());
    gtk_window_set_default_size(win, config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(win, config.decorated);
    gtk_window_set_resizable(win, config.resizable);
    gtk_window_set_position(win, config.centred ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_grab_focus(GTK_WIDGET(w->view));

    auto* raw = w.get();
    auto* link = new WindowLink{this, raw};
    g_signal_connect(w->window, "configure-event", G_CALLBACK(on_geometry_event), link);
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_geometry_event), link);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), link);

    std::string url = ctx_.options.dev_url.empty() ? entry_url() : ctx_.options.dev_url;
    webkit_web_view_load_uri(w->view, url.c_str());
    if (config.visible) gtk_widget_show_all(w->window);
    if (config.focus) gtk_window_present(win);
    windows_[w->label] = std::move(w);
    apply_restore(*raw);
    return raw;
}

namespace {

gboolean script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* mc = static_cast<MessageContext*>(data);
    Window* w = mc->app->find(mc->view);
    std::string label = w ? w->label : "";
    const char* uri = webkit_web_view_get_uri(mc->view);
    std::string posted;
    if (jsc_value_is_string(message)) {
        char* s = jsc_value_to_string(message);
        posted = s ? s : "";
        g_free(s);
    }
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    webkit_script_message_reply_ref(reply);
    auto finish = [reply, js](BridgeResult result) {
        on_main([reply, js, result = std::move(result)] {
            if (auto* e = std::get_if<BridgeError>(&result)) {
                webkit_script_message_reply_return_error_message(reply, e->message.c_str());
            } else {
                auto text = json::serialize(std::get<json::value>(result));
                JSCValue* value = jsc_value_new_string(js, text.c_str());
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    };
    CallContext ctx{label, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(mc->view))};
    mc->bridge->dispatch(ctx, uri ? uri : "", posted, finish);
    return TRUE;
}

}  // namespace

void App::add_window_commands() {
    auto target = [this](const CallContext& ctx, const json::object& args) -> Window* {
        auto label = str_arg(args, "label");
        return find(label.empty() ? ctx.label : label);
    };
    auto read = [this, target](const char* name, std::function<json::value(Window&)> fn) {
        bridge_->add(name, [target, fn](const CallContext& ctx, const json::object& args, Reply reply) {
            auto* w = target(ctx, args);
            if (!w) return reply(BridgeError{"window not found"});
            reply(fn(*w));
        });
    };
    auto act = [this, target](const char* name, std::function<void(Window&, const json::object&)> fn) {
        bridge_->add(name, [target, fn](const CallContext& ctx, const json::object& args, Reply reply) {
            auto* w = target(ctx, args);
            if (!w) return reply(BridgeError{"window not found"});
            fn(*w, args);
            reply(json::value(nullptr));
        });
    };
    auto win = [](Window& w) { return GTK_WINDOW(w.window); };
    auto state = [](Window& w) {
        GdkWindow* g = gtk_widget_get_window(w.window);
        return g ? gdk_window_get_state(g) : GdkWindowState(0);
    };
    bridge_->add("app_name", [](const CallContext&, const json::object&, Reply r) { r(json::value(kProductName)); });
    bridge_->add("app_version", [](const CallContext&, const json::object&, Reply r) { r(json::value(version())); });
    bridge_->add("app_identifier",
                 [](const CallContext&, const json::object&, Reply r) { r(json::value(kIdentifier)); });
    bridge_->add("app_bundle_type",
                 [](const CallContext&, const json::object&, Reply r) { r(json::value("executable")); });
    bridge_->add("app_framework_version", [](const CallContext&, const json::object&, Reply r) {
        r(json::value(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                      "." + std::to_string(webkit_get_micro_version())));
    });
    bridge_->add("event_emit", [this](const CallContext&, const json::object& args, Reply r) {
        auto event = str_arg(args, "event");
        if (event.empty()) return r(BridgeError{"invalid arguments for event_emit"});
        auto* payload = args.if_contains("payload");
        emit(event, payload ? *payload : json::value(nullptr));
        r(json::value(nullptr));
    });
    bridge_->add("event_emit_to", [this](const CallContext&, const json::object& args, Reply r) {
        auto* w = find(str_arg(args, "target"));
        auto event = str_arg(args, "event");
        if (!w || event.empty()) return r(BridgeError{"invalid arguments for event_emit_to"});
        auto* payload = args.if_contains("payload");
        auto script = event_script(event, payload ? *payload : json::value(nullptr));
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        r(json::value(nullptr));
    });
    bridge_->add("window_labels", [this](const CallContext&, const json::object&, Reply r) {
        json::array labels;
        for (auto& [label, w] : windows_) labels.emplace_back(label);
        r(json::value(std::move(labels)));
    });
    read("window_title", [win](Window& w) { return json::value(gtk_window_get_title(win(w))); });
    read("window_theme", [](Window&) {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return json::value(dark ? "dark" : "light");
    });
    read("window_scale_factor", [](Window& w) { return json::value(gtk_widget_get_scale_factor(w.window)); });
    auto size = [win](Window& w) {
        int width = 0, height = 0;
        gtk_window_get_size(win(w), &width, &height);
        return json::value(json::object{{"width", width}, {"height", height}});
    };
    read("window_inner_size", size);
    read("window_outer_size", size);
    auto position = [win](Window& w) {
        int x = 0, y = 0;
        gtk_window_get_position(win(w), &x, &y);
        return json::value(json::object{{"x", x}, {"y", y}});
    };
    read("window_inner_position", position);
    read("window_outer_position", position);
    read("window_is_visible",
         [](Window& w) { return json::value(static_cast<bool>(gtk_widget_get_visible(w.window))); });
    read("window_is_focused",
         [win](Window& w) { return json::value(static_cast<bool>(gtk_window_is_active(win(w)))); });
    read("window_is_maximized",
         [win](Window& w) { return json::value(static_cast<bool>(gtk_window_is_maximized(win(w)))); });
    read("window_is_minimized",
         [state](Window& w) { return json::value((state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); });
    read("window_is_fullscreen",
         [state](Window& w) { return json::value((state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); });
    read("window_is_decorated",
         [win](Window& w) { return json::value(static_cast<bool>(gtk_window_get_decorated(win(w)))); });
    read("window_is_resizable",
         [win](Window& w) { return json::value(static_cast<bool>(gtk_window_get_resizable(win(w)))); });
    act("window_show", [](Window& w, const json::object&) { gtk_widget_show(w.window); });
    act("window_hide", [this](Window& w, const json::object&) {
        track(w);
        gtk_widget_hide(w.window);
    });
    act("window_close", [](Window& w, const json::object&) { gtk_window_close(GTK_WINDOW(w.window)); });
    act("window_minimize", [win](Window& w, const json::object&) { gtk_window_iconify(win(w)); });
    act("window_maximize", [win](Window& w, const json::object&) { gtk_window_maximize(win(w)); });
    act("window_unmaximize", [win](Window& w, const json::object&) { gtk_window_unmaximize(win(w)); });
    act("window_toggle_maximize", [win](Window& w, const json::object&) {
        if (gtk_window_is_maximized(win(w)))
            gtk_window_unmaximize(win(w));
        else
            gtk_window_maximize(win(w));
    });
    act("window_set_fullscreen", [win](Window& w, const json::object& args) {
        auto* v = args.if_contains("fullscreen");
        if (v && v->is_bool() && v->as_bool())
            gtk_window_fullscreen(win(w));
        else
            gtk_window_unfullscreen(win(w));
    });
    act("window_start_dragging", [win](Window& w, const json::object&) {
        GdkDisplay* display = gtk_widget_get_display(w.window);
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(win(w), 1, x, y, GDK_CURRENT_TIME);
    });
}

std::string App::build(Context context) {
    ctx_ = std::move(context);
    for (auto& [name, init] : inits_) {
        if (!(this->*init)()) return kHandedOver;
        g_debug("service ready: %s", name);
    }
    web_context_ = webkit_web_context_get_default();
    // Every page comes from memory or from the service through the host's client, so the web
    // process's own page cache buys nothing and costs memory.
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web_context_, std::string(kContentScheme).c_str(), on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kContentScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kContentScheme).c_str());
    if (ctx_.options.automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    add_window_commands();

    // The default window icon, also the tray's icon.
    icon_ = draw_icon(128);
    GList* icons = nullptr;
    for (int size : {32, 128, 256}) icons = g_list_append(icons, draw_icon(size));
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
    auto icon_dir = runtime_dir();
    std::error_code ec;
    std::filesystem::create_directories(icon_dir, ec);
    auto icon_path = icon_dir / "brenso.png";
    if (icon_ && gdk_pixbuf_save(icon_, icon_path.c_str(), "png", nullptr, nullptr)) icon_file_ = icon_path.string();

    create_window(main_window_config(), ctx_.options.automation);

    // Setup hook: the updater, then the tray.
    register_updater();
    std::string error;
    tray_ = create_tray(*this, icon_file_, error);
    if (!tray_) return error;
    g_debug("setup: tray created");
    return {};
}

int App::run() {
    gtk_main();
    instance_.stop();
    return exit_code_;
}

}  // namespace brenso::host::gtk
