/*
 * Runs the program between the platform port, which does the window work, and the bridge, through
 * which pages call named commands. start_host builds a Context on its own thread, Host::build
 * turns it into services, commands and the main window, and run_loop then takes over. A page's
 * message enters through dispatch, which adds the window's page number, and its answer goes back
 * through Reply. Update requests run on workers that hand their results back with on_ui. The
 * windows_ map ties labels to pages, and the window commands look a label up before they act on
 * it.
 */
#include "core/host.hpp"

#include "core/deeplink.hpp"
#include "core/desktop_entry.hpp"
#include "core/files.hpp"
#include "core/minisign.hpp"
#include "core/permissions.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <regex>

namespace brenso::host {

namespace json = boost::json;

const char* const kUsage =
    "Usage: brenso [OPTION]... [brenso://URL]...\n"
    "  --ca-file PATH     also trust this certificate authority (env BRENSO_CA_FILE),\n"
    "                     e.g. the one brenso-service --local-tls writes to DATA_DIR/tls/ca.crt\n"
    "  --dev-url URL      load the window from a development server (e.g. http://localhost:5173)\n"
    "  --automation       allow WebKitWebDriver to drive the program; in this mode the environment\n"
    "                     variables BRENSO_SERVICE_URL and BRENSO_UPDATER_PUBKEY replace the\n"
    "                     service origin and the updater key given to the build\n"
    "  --help             show this text\n";

namespace {

// The owner of the host's own HTTP requests (pages count from 1).
constexpr std::uint64_t kHostOwner = 0;

// A missing member and one that is not a string both read as empty, so callers test for empty to
// apply a default or to refuse.
std::string str_arg(const json::object& args, const char* name) {
    auto* v = args.if_contains(name);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

const std::regex& shell_pattern() {
    static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return pattern;
}

// The value of one hex digit in either case, or -1, which percent_decode takes as a malformed
// escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding; nothing when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs two characters after the percent sign: in "a%4" i is 1 and the size is
        // 3, so 3 >= 3 refuses it.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_value(text[i + 1]);
        int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For %2F this is 2 * 16 + 15 = 47, a slash. The i += 2 below and the loop's own ++i
        // together step over the three characters.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string> args, const std::function<const char*(const char*)>& env) {
    CommandLine line;
    auto& o = line.options;
    o.service_url = std::string(default_service_url());
    o.updater_key = std::string(updater_public_key());
    // Read before the arguments, so that a --ca-file given there replaces it. An empty variable
    // counts as unset.
    if (const char* ca = env("BRENSO_CA_FILE"); ca && *ca) o.ca_file = std::filesystem::path(ca);
    o.launch_argv.assign(args.begin(), args.end());
    if (!args.empty()) o.argv.push_back(args[0]);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a == "--help") {
            line.help = true;
        } else if (a == "--automation") {
            o.automation = true;
        } else if ((a == "--ca-file" || a == "--dev-url") && i + 1 < args.size()) {
            if (a == "--ca-file")
                o.ca_file = std::filesystem::path(args[++i]);
            else
                o.dev_url = args[++i];
        } else {
            o.argv.push_back(a);
        }
    }
    // Checked after the loop, so --automation counts wherever it stands. Without it these two
    // variables have no effect and the values given to the build stay.
    if (o.automation) {
        if (const char* url = env("BRENSO_SERVICE_URL"); url && *url) o.service_url = url;
        if (const char* key = env("BRENSO_UPDATER_PUBKEY"); key && *key) o.updater_key = key;
    }
    return line;
}

// Checks what the start depends on and returns either a filled Context or the text of the first
// failure, which start_host prints. Host relies on what passed here: assets and scope are set, and
// dev_origin is non-empty exactly when dev_url is.
std::variant<Context, std::string> build_context(Options options, std::span<const AssetEntry> assets) {
    Context ctx;
    ctx.options = std::move(options);
    ctx.assets = std::make_unique<AssetTable>(assets);
    if (!ctx.assets->find("/index.html")) return std::string("the embedded client has no /index.html");
    ctx.scope = std::make_unique<UrlScope>(ctx.options.service_url);
    if (!ctx.scope->valid()) return "the service address is not an https origin: " + ctx.options.service_url;
    if (!ctx.options.dev_url.empty()) {
        ctx.dev_origin = origin_of(ctx.options.dev_url);
        if (ctx.dev_origin.empty())
            return "the development server address is not an http or https URL: " + ctx.options.dev_url;
    }
    // Only a non-empty key is checked, so a build without one still starts. A key that cannot be
    // parsed fails here and not at the first update.
    if (!ctx.options.updater_key.empty() && !MinisignPublicKey::from_config(ctx.options.updater_key))
        return std::string("the updater public key is not a minisign public key");
    ctx.token = random_token();
    if (ctx.token.empty()) return std::string("no random source for the bridge token");
    char exe[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    auto n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return std::string("cannot find the program's own file");
    ctx.exe_path = std::string(exe, static_cast<std::size_t>(n));
    return ctx;
}

// Maps a content address to an embedded asset: match scheme and host, cut off query and fragment,
// decode the path once. An empty result from the checks here means the address is not the client's
// or its path decodes to something with a zero byte; what an unknown path gives is left to
// AssetTable::serve.
std::optional<ServedAsset> serve_content(const AssetTable& assets, std::string_view uri) {
    const std::string prefix = std::string(kContentScheme) + "://" + std::string(kContentHost);
    if (!uri.starts_with(prefix)) return std::nullopt;
    auto rest = uri.substr(prefix.size());
    // After the host only a path, a query, a fragment or the end may follow. Without this test a
    // longer host name that merely begins with kContentHost would match the prefix as well.
    if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;  // another host
    auto path = rest.substr(0, rest.find_first_of("?#"));
    // A malformed escape reads as the root, as the platform's decoder has always had it.
    std::string key = percent_decode(path).value_or("");
    // An address without a path arrives here empty, as does one with a malformed escape: "?x=1"
    // right after the host is served as "/".
    if (key.empty()) key = "/";
    if (key.find('\0') != std::string::npos) return std::nullopt;
    return assets.serve(key);
}

bool shell_target_allowed(const std::string& target) { return std::regex_match(target, shell_pattern()); }

namespace {

// Whole and fractional JSON numbers both come back as a double; a numeric string such as "2" does
// not count as a number.
std::optional<double> number(const json::object& args, const char* name) {
    auto* v = args.if_contains(name);
    if (!v || !v->is_number()) return std::nullopt;
    return v->to_number<double>();
}

}  // namespace

// Starts from the main window's settings and lets args override them one by one. label and url are
// required, the rest is optional. One bad value refuses the whole request with a text for the
// page, so a half-applied config is not returned.
std::variant<WindowRequest, std::string> window_request(const json::object& args) {
    const std::string invalid = "invalid arguments for webview_window_create";
    WindowRequest r;
    auto& c = r.config;
    c = main_window_config();
    auto* label = args.if_contains("label");
    if (!label || !label->is_string() || !label_is_creatable(label->as_string()))
        return "a new window's label must be \"window-\" followed by digits and dashes";
    c.label = std::string(label->as_string());
    auto* url = args.if_contains("url");
    if (!url || !url->is_string()) return invalid;
    r.path = std::string(url->as_string());
    // Only a path of the client: no other origin, no protocol-relative "//host", no backslashes
    // (read as slashes) and nothing unprintable.
    bool path_ok = r.path.starts_with('/') && !r.path.starts_with("//") && r.path.size() <= 4096;
    // Works on bytes: the first test covers control characters and the space, and bytes from 0x80
    // up pass, so a path may hold unescaped UTF-8.
    for (char ch : r.path) {
        auto u = static_cast<unsigned char>(ch);
        if (u <= 0x20 || u == 0x7f || ch == '\\') path_ok = false;
    }
    if (!path_ok) return "a new window's url must be a path of the client";
    if (auto* title = args.if_contains("title")) {
        if (!title->is_string()) return invalid;
        c.title = std::string(title->as_string());
    }
    struct Dimension {
        const char* name;
        int* field;
    } dimensions[] = {
        {"width", &c.width}, {"height", &c.height}, {"minWidth", &c.min_width}, {"minHeight", &c.min_height}};
    for (const auto& d : dimensions) {
        if (!args.if_contains(d.name)) continue;
        auto n = number(args, d.name);
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too. The bounds also keep the cast to int below in range; it drops the fraction, so
        // 640.9 becomes 640.
        if (!n || !(*n >= 1 && *n <= 16384)) return invalid;
        *d.field = static_cast<int>(*n);
    }
    // A minimum larger than the size would contradict it: width 300 with minWidth 800 ends with a
    // minimum of 300. This waits until the loop is done because each of the values may come from
    // args or from the defaults.
    c.min_width = std::min(c.min_width, c.width);
    c.min_height = std::min(c.min_height, c.height);
    struct Flag {
        const char* name;
        bool* field;
    } flags[] = {{"center", &c.centred}, {"decorations", &c.decorated}, {"shadow", &c.shadow}};
    for (const auto& f : flags) {
        auto* v = args.if_contains(f.name);
        if (!v) continue;
        if (!v->is_bool()) return invalid;
        *f.field = v->as_bool();
    }
    return r;
}

// Both ends of the range are allowed. A missing, non-numeric or outlying factor gives nothing and
// is not clamped, so the caller can answer with an error.
std::optional<double> zoom_factor(const json::object& args) {
    auto factor = number(args, "factor");
    if (!factor || !(*factor >= 0.5 && *factor <= 2.0)) return std::nullopt;
    return factor;
}

// ---------------------------------------------------------------------------------------------

Host::Host(PlatformPort& port) : port_(port) {
    // Held as a callable member, which the updater commands copy into their workers.
    fetch_ = [this](const std::string& url, const FetchStarted& started, const FetchProgress& progress,
                    std::stop_token stop) { return http_fetch(url, started, progress, std::move(stop)); };
    port_.attach(this);
}

// The order matters. The port lets go of the host first, then alive_ turns tasks that are already
// posted into no-ops, and the instance listener stops before the workers are collected. Members
// the workers use, such as http_, must still exist until the join at the end.
Host::~Host() {
    port_.attach(nullptr);
    *alive_ = false;
    instance_.stop();
    // Workers see the stop request (and their requests are cancelled) before they are joined.
    std::list<Worker> workers;
    {
        // The list is taken out under the lock and joined outside it, so the mutex is not held for
        // as long as the slowest worker needs.
        std::lock_guard lock(workers_mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.thread.request_stop();
    // http_ is null when build did not run, for instance after a failed context. Cancelling ends
    // the waits inside http_fetch, which would otherwise hold up the join.
    if (http_) http_->cancel_owner(kHostOwner);
    // Destroying a jthread joins it, so this returns when the last worker has ended.
    workers.clear();
}

// Posts work to the UI side together with a weak reference to alive_. A task that runs after the
// host is gone finds the reference expired or the flag false and does nothing, which is why the
// tasks may capture this.
void Host::on_ui(std::function<void()> task) {
    port_.post([alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
        auto a = alive.lock();
        if (a && *a) task();
    });
}

void Host::start_worker(std::function<void(std::stop_token)> work) {
    std::lock_guard lock(workers_mutex_);
    // Finished workers are joined as new ones start, so the list stays short.
    workers_.remove_if([](const Worker& w) { return w.done->load(); });
    // Shared by the thread and its record, and set as the thread's last step. Joining a worker
    // that is marked done therefore hardly waits, although it happens under the lock.
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::jthread([work = std::move(work), done](std::stop_token stop) {
                                  work(std::move(stop));
                                  done->store(true);
                              }),
                              done});
}

// Returns an empty string on success, kHandedOver when another instance took this launch, and
// otherwise an error text. The order of the services counts: the first creates bridge_, to which
// the later ones add their commands, and window state must be loaded before the first window is
// restored. Desktop registration follows the single-instance step, so a launch that is handed over
// skips it.
std::string Host::build(Context context) {
    ctx_ = std::move(context);
    // The services, in this order.
    const std::pair<const char*, bool (Host::*)()> services[] = {
        {"http client", &Host::init_http_client},         {"shell open", &Host::init_shell_open},
        {"window state", &Host::init_window_state},       {"notifications", &Host::init_notifications},
        {"single instance", &Host::init_single_instance}, {"deep links", &Host::init_deep_links},
        {"process control", &Host::init_process_control},
    };
    for (const auto& [name, init] : services) {
        // Only init_single_instance can answer false, so a false here has one meaning.
        if (!(this->*init)()) return kHandedOver;
    }
    add_window_commands();
    if (auto error = port_.prepare(); !error.empty()) return error;
    open_window(main_window_config(), ctx_.options.automation);
    // The setup hook: the updater, then the tray.
    register_updater();
    return port_.create_tray();
}

// 1. HTTP client: cookie jar in the cache folder, owner-only.
bool Host::init_http_client() {
    // The product token tells the service which version asks: the update check relies on it.
    HttpClient::Options o{.scope = *ctx_.scope,
                          .cookie_file = cache_dir() / "cookies.txt",
                          .extra_ca_file = ctx_.options.ca_file,
                          .user_agent = user_agent()};
    http_ = std::make_unique<HttpClient>(std::move(o));
    // The bridge is created here, ahead of the other services, because each of them but the
    // single-instance step adds commands to it. dev_origin is empty unless --dev-url was given.
    bridge_ = std::make_unique<Bridge>(ctx_.token, std::string(kContentScheme), ctx_.scope->origin(), ctx_.dev_origin);
    add_http_commands(*bridge_, *http_);
    return true;
}

// 2. Shell open, with the target pattern; the injected script sends _blank links here.
bool Host::init_shell_open() {
    bridge_->add("shell_open", [this](const CallContext&, const json::object& args, Reply reply) {
        auto target = str_arg(args, "path");
        // decide_navigation and new_window_requested apply the same test, so the three ways to
        // reach open_uri accept the same targets.
        if (!shell_target_allowed(target)) return reply(BridgeError{"target not allowed: " + target});
        auto error = port_.open_uri(target);
        if (!error.empty()) return reply(BridgeError{error});
        reply(json::value(nullptr));
    });
    return true;
}

// 3. Window state: loaded now, applied when windows are created, saved on exit and on request.
bool Host::init_window_state() {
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
        // Without a label the call means the window it came from.
        apply_restore(label.empty() ? ctx.label : label);
        reply(json::value(nullptr));
    });
    return true;
}

// 4. Notifications; the permission table grants them, there is no prompt.
bool Host::init_notifications() {
    bridge_->add("notification_is_permission_granted",
                 [](const CallContext&, const json::object&, Reply reply) { reply(json::value(true)); });
    bridge_->add("notification_request_permission",
                 [](const CallContext&, const json::object&, Reply reply) { reply(json::value("granted")); });
    bridge_->add("notification_notify", [this](const CallContext&, const json::object& args, Reply reply) {
        auto error = port_.notify(str_arg(args, "title"), str_arg(args, "body"));
        if (!error.empty()) return reply(BridgeError{error});
        reply(json::value(nullptr));
    });
    return true;
}

// 5. Single instance: hand over to a running instance, or listen for later launches.
bool Host::init_single_instance() {
    instance_socket_ = runtime_dir() / "instance.sock";
    char cwd[4096];
    // argv has the recognised options removed already, so the running instance gets the program
    // name and the links. A working directory that cannot be read is sent as an empty string.
    InstanceMessage message{ctx_.options.argv, getcwd(cwd, sizeof cwd) ? cwd : ""};
    // True means a running instance took the message. The false returned here makes build stop
    // with kHandedOver and start_host return 0, before any window is created.
    if (hand_over(instance_socket_, message)) return false;
    listen_for_launches();
    return true;
}

// A later launch shows the main window and passes its deep links to the pages.
void Host::listen_for_launches() {
    // The work goes through on_ui because it touches windows, and it is dropped if the host has
    // gone by then. m.args also holds the program name, so the loop passes on only what is a deep
    // link, one event for each.
    instance_.start(instance_socket_, [this](InstanceMessage m) {
        on_ui([this, m = std::move(m)] {
            show_main();
            for (const auto& arg : m.args) {
                if (is_deep_link(arg)) emit("deep-link-received", json::value(arg));
            }
        });
    });
}

// 6. Deep links: the URLs this launch was opened with; later ones arrive as events.
bool Host::init_deep_links() {
    // Kept while the host lives: deep_link_get_current gives the same list at each call, and null
    // instead of an empty array when there was no link.
    opened_with_ = deep_links_in(ctx_.options.argv);
    register_with_desktop();
    bridge_->add("deep_link_get_current", [this](const CallContext&, const json::object&, Reply reply) {
        if (opened_with_.empty()) return reply(json::value(nullptr));
        json::array urls;
        for (const auto& u : opened_with_) urls.emplace_back(u);
        reply(json::value(std::move(urls)));
    });
    return true;
}

// The desktop entry that hands brenso:// links to this program, its icons and the scheme's
// default handler, for the user, where they are missing. Failures only cost the links.
void Host::register_with_desktop() {
    auto r = register_for_user(data_home(), config_home(), ctx_.exe_path, icon_images());
    if (!r.error.empty()) std::fprintf(stderr, "brenso: registering brenso:// links: %s\n", r.error.c_str());
}

// 7. Process control: exit with a code, restart with the same arguments.
bool Host::init_process_control() {
    bridge_->add("process_exit", [this](const CallContext&, const json::object& args, Reply reply) {
        int code = 0;
        if (auto* c = args.if_contains("code"); c && c->is_number()) code = static_cast<int>(c->to_number<double>());
        // Answered before quit, because quit stops the port that carries answers to the page.
        reply(json::value(nullptr));
        quit(code);
    });
    bridge_->add("process_restart", [this](const CallContext&, const json::object&, Reply reply) {
        save_state();
        // The listener is closed before the program is replaced. If replacing fails,
        // listen_for_launches below opens it again on the same socket path.
        instance_.stop();
        std::vector<std::string> argv{ctx_.exe_path.string()};
        const auto& launch = ctx_.options.launch_argv;
        // launch_argv is used because argv lacks the options: "brenso --automation" restarts as
        // the path of the program followed by --automation. Element 0 is skipped since exe_path
        // stands in for it, and the size test keeps begin() + 1 valid when the list is empty.
        if (launch.size() > 1) argv.insert(argv.end(), launch.begin() + 1, launch.end());
        auto error = port_.replace_process(ctx_.exe_path, argv);
        // Still here: the restart failed. Keep running, and keep answering later launches.
        std::fprintf(stderr, "brenso: restart failed: %s\n", error.c_str());
        listen_for_launches();
        reply(BridgeError{"restart failed: " + error});
    });
    return true;
}

// Turns the client's callbacks into one blocking call: each step gives the client a promise and
// waits on its future. It therefore belongs on a worker. The callbacks may capture the promises by
// reference because the function waits for them. The result is an error text, or the status with
// the whole body in memory; an HTTP error status is not a failure here, so the caller has to judge
// it.
FetchResult Host::http_fetch(const std::string& url, const FetchStarted& started, const FetchProgress& progress,
                             std::stop_token stop) {
    OpenRequest req;
    req.url = url;
    auto opened = http_->open(kHostOwner, req);
    if (auto* e = std::get_if<HttpError>(&opened)) return e->message;
    auto rid = std::get<std::uint64_t>(opened);
    // The host's requests are cancelled when it goes away; this makes the waits below return.
    std::stop_callback cancel(stop, [this, rid] { http_->cancel(kHostOwner, rid); });
    std::promise<Outcome<SendResult>> sent;
    http_->send(kHostOwner, rid, [&](Outcome<SendResult> r) { sent.set_value(std::move(r)); });
    auto head = sent.get_future().get();
    if (auto* e = std::get_if<HttpError>(&head)) return e->message;
    auto& s = std::get<SendResult>(head);
    std::string body;
    if (started) {
        std::optional<std::size_t> length;
        // Header names are case-insensitive, so each is lowered before the comparison.
        // "Content-Length: 1024" gives 1024; without that header length stays empty and started is
        // told so.
        for (auto& [n, v] : s.headers) {
            std::string name = n;
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name == "content-length") length = std::strtoull(v.c_str(), nullptr, 10);
        }
        started(length);
    }
    // Without a body_rid there is no body and the result holds an empty string. The id stays the
    // same through the loop, which ends on a chunk marked done, on an error or on a stop request.
    while (s.body_rid) {
        if (stop.stop_requested()) return std::string(kCancelled);
        std::promise<Outcome<BodyChunk>> read;
        // A stop that arrives after the check above is not lost: a stop_callback made when stop
        // has already been requested runs at once, in its constructor.
        std::stop_callback cancel_body(stop, [this, b = *s.body_rid] { http_->cancel_body(kHostOwner, b); });
        http_->read_body(kHostOwner, *s.body_rid, [&](Outcome<BodyChunk> r) { read.set_value(std::move(r)); });
        auto chunk = read.get_future().get();
        if (auto* e = std::get_if<HttpError>(&chunk)) return e->message;
        auto& c = std::get<BodyChunk>(chunk);
        body += c.bytes;
        // A chunk without bytes, as the one that marks the end may be, is not reported as
        // progress.
        if (progress && !c.bytes.empty()) progress(c.bytes.size());
        if (c.done) break;
    }
    return std::make_pair(s.status, std::move(body));
}

void Host::register_updater() {
    // Parsed once; the install command keeps a copy and tests it at each call.
    auto key = MinisignPublicKey::from_config(ctx_.options.updater_key);
    auto endpoint = ctx_.scope->origin() + std::string(kUpdatePath);
    // The request runs on a worker, while offer_ and the reply are touched only inside on_ui.
    // Endpoint, reply and fetch are copied into the worker because this handler returns long
    // before the answer comes.
    bridge_->add("updater_check", [this, endpoint](const CallContext&, const json::object&, Reply reply) {
        start_worker([this, endpoint, reply, fetch = fetch_](std::stop_token stop) {
            auto r = fetch(endpoint, nullptr, nullptr, stop);
            if (auto* e = std::get_if<std::string>(&r)) return on_ui([reply, e = *e] { reply(BridgeError{e}); });
            auto& [status, body] = std::get<std::pair<long, std::string>>(r);
            auto result = evaluate_manifest(static_cast<int>(status), body, version(), platform_key());
            on_ui([this, reply, result] {
                if (auto* e = std::get_if<UpdateError>(&result)) return reply(BridgeError{e->message});
                if (std::holds_alternative<NoUpdate>(result)) return reply(json::value(nullptr));
                // Remembered for updater_download_and_install, which takes no address from the
                // page: it can install only what a check has found before.
                offer_ = std::get<UpdateOffer>(result);
                reply(json::value(json::object{{"version", offer_->version},
                                               {"currentVersion", offer_->current_version},
                                               {"date", offer_->date},
                                               {"body", offer_->body}}));
            });
        });
    });
    bridge_->add("updater_download_and_install", [this, key](const CallContext& ctx, const json::object&, Reply reply) {
        if (!offer_) return reply(BridgeError{"no update is available: check first"});
        if (!key) return reply(BridgeError{"no updater public key is configured"});
        // Progress goes to the page that asked, not to all windows. That window may close while
        // the download runs, so it is looked up again when the event is sent.
        auto send_event = [this, page = ctx.label](const char* event, json::object data) {
            on_ui([this, page, event, data = std::move(data)] {
                if (!has_window(page)) return;
                port_.evaluate_script(page,
                                      event_script("updater-download", json::object{{"event", event}, {"data", data}}));
            });
        };
        auto fail = [this, reply](std::string text) { on_ui([reply, text] { reply(BridgeError{text}); }); };
        // The worker gets its own copy of the offer, so a later check that replaces offer_ does
        // not change a download in progress.
        start_worker([this, offer = *offer_, key, fetch = fetch_, reply, send_event, fail,
                      exe = ctx_.exe_path](std::stop_token stop) {
            auto r = fetch(
                offer.url,
                [&](std::optional<std::size_t> length) {
                    json::object d;
                    if (length) d["contentLength"] = *length;
                    send_event("Started", std::move(d));
                },
                [&](std::size_t n) {
                    send_event("Progress", json::object{{"chunkLength", n}});
                },
                stop);
            if (auto* e = std::get_if<std::string>(&r)) return fail(*e);
            auto& [status, package] = std::get<std::pair<long, std::string>>(r);
            // Judged here because http_fetch passes on whatever status the server gave, so an
            // error page would otherwise be taken for the package.
            if (status < 200 || status > 299)
                return fail("the update download answered with status " + std::to_string(status));
            // Tells the page that the bytes have arrived, not that the update is installed; that
            // is what the reply at the end says.
            send_event("Finished", {});
            // The signature covers the package as downloaded and must be checked before anything
            // is unpacked. Moving this below extract_program would run the unpacking on bytes
            // nobody has vouched for.
            auto verified = minisign_verify_base64(*key, offer.signature, package);
            if (!verified.ok) return fail("the update signature is not valid: " + verified.error);
            auto program = extract_program(package, "brenso");
            if (!program) return fail("the update package holds no program");
            // The last point to give up before the program's own file is touched. No reply is
            // sent, since stop is requested when the host is being destroyed and on_ui would drop
            // it.
            if (stop.stop_requested()) return;
            auto error = install_program(exe, *program);
            if (!error.empty()) return fail(error);
            on_ui([reply] { reply(json::value(nullptr)); });
        });
    });
}

// Most window commands are built from two helpers. read answers with a value made from the port's
// window_info; act carries out an action and answers null. Both find the label through target and
// refuse an unknown window, so the functions handed to them can take the window as known.
void Host::add_window_commands() {
    // The window a call names, or the caller's own.
    auto target = [](const CallContext& ctx, const json::object& args) {
        auto label = str_arg(args, "label");
        return label.empty() ? ctx.label : label;
    };
    auto read = [this, target](const char* name, std::function<json::value(const WindowInfo&)> fn) {
        // target and fn are captured by value because the handler stays in the bridge after this
        // method has returned and its locals are gone.
        bridge_->add(name, [this, target, fn](const CallContext& ctx, const json::object& args, Reply reply) {
            auto label = target(ctx, args);
            // Two conditions: the host must know the label, and the port must have information on
            // it. Failing either gives the same error.
            auto info = has_window(label) ? port_.window_info(label) : std::nullopt;
            if (!info) return reply(BridgeError{"window not found"});
            reply(fn(*info));
        });
    };
    auto act = [this, target](const char* name, std::function<void(const std::string&, const json::object&)> fn) {
        bridge_->add(name, [this, target, fn](const CallContext& ctx, const json::object& args, Reply reply) {
            auto label = target(ctx, args);
            if (!has_window(label)) return reply(BridgeError{"window not found"});
            fn(label, args);
            reply(json::value(nullptr));
        });
    };
    auto command = [this](WindowCommand c) {
        return [this, c](const std::string& label, const json::object&) { port_.window_command(label, c); };
    };
    bridge_->add("app_name", [](const CallContext&, const json::object&, Reply r) { r(json::value(kProductName)); });
    bridge_->add("app_version", [](const CallContext&, const json::object&, Reply r) { r(json::value(version())); });
    bridge_->add("app_identifier",
                 [](const CallContext&, const json::object&, Reply r) { r(json::value(kIdentifier)); });
    bridge_->add("app_bundle_type",
                 [](const CallContext&, const json::object&, Reply r) { r(json::value("executable")); });
    bridge_->add("app_framework_version", [this](const CallContext&, const json::object&, Reply r) {
        r(json::value(port_.framework_version()));
    });
    bridge_->add("event_emit", [this](const CallContext&, const json::object& args, Reply r) {
        auto event = str_arg(args, "event");
        if (event.empty()) return r(BridgeError{"invalid arguments for event_emit"});
        // An event without a payload reaches the pages with null.
        auto* payload = args.if_contains("payload");
        emit(event, payload ? *payload : json::value(nullptr));
        r(json::value(nullptr));
    });
    bridge_->add("event_emit_to", [this](const CallContext&, const json::object& args, Reply r) {
        auto label = str_arg(args, "target");
        auto event = str_arg(args, "event");
        if (!has_window(label) || event.empty()) return r(BridgeError{"invalid arguments for event_emit_to"});
        auto* payload = args.if_contains("payload");
        port_.evaluate_script(label, event_script(event, payload ? *payload : json::value(nullptr)));
        r(json::value(nullptr));
    });
    bridge_->add("window_labels", [this](const CallContext&, const json::object&, Reply r) {
        json::array labels;
        for (const auto& label : window_labels()) labels.emplace_back(label);
        r(json::value(std::move(labels)));
    });
    read("window_title", [](const WindowInfo& w) { return json::value(w.title); });
    // The theme is a setting of the whole desktop, but going through read still refuses a label
    // that names no window.
    read("window_theme",
         [this](const WindowInfo&) { return json::value(port_.prefers_dark_theme() ? "dark" : "light"); });
    read("window_scale_factor", [](const WindowInfo& w) { return json::value(w.scale_factor); });
    // Inner and outer size are answered from the same geometry and so are equal; the same goes for
    // the two positions below.
    auto size = [](const WindowInfo& w) {
        return json::value(json::object{{"width", w.geometry.width}, {"height", w.geometry.height}});
    };
    read("window_inner_size", size);
    read("window_outer_size", size);
    auto position = [](const WindowInfo& w) {
        return json::value(json::object{{"x", w.geometry.x}, {"y", w.geometry.y}});
    };
    read("window_inner_position", position);
    read("window_outer_position", position);
    read("window_is_visible", [](const WindowInfo& w) { return json::value(w.geometry.visible); });
    read("window_is_focused", [](const WindowInfo& w) { return json::value(w.focused); });
    read("window_is_maximized", [](const WindowInfo& w) { return json::value(w.geometry.maximized); });
    read("window_is_minimized", [](const WindowInfo& w) { return json::value(w.geometry.minimized); });
    read("window_is_fullscreen", [](const WindowInfo& w) { return json::value(w.geometry.fullscreen); });
    read("window_is_decorated", [](const WindowInfo& w) { return json::value(w.geometry.decorated); });
    read("window_is_resizable", [](const WindowInfo& w) { return json::value(w.resizable); });
    act("window_show", command(WindowCommand::show));
    act("window_hide", [this](const std::string& label, const json::object&) {
        // Recorded while the window still shows. save_state passes over hidden windows, so what is
        // tracked now is what gets saved for this one.
        track(label);
        port_.window_command(label, WindowCommand::hide);
    });
    // The main window is the program: closing it hides it. Other windows go for good.
    act("window_close", [this](const std::string& label, const json::object&) {
        track(label);
        port_.window_command(label, label == kMainLabel ? WindowCommand::hide : WindowCommand::destroy);
    });
    act("window_minimize", command(WindowCommand::minimize));
    act("window_maximize", command(WindowCommand::maximize));
    act("window_unmaximize", command(WindowCommand::unmaximize));
    act("window_toggle_maximize", [this](const std::string& label, const json::object&) {
        // A window the port knows nothing about counts as not maximized, so the command then
        // maximizes.
        auto info = port_.window_info(label);
        bool maximized = info && info->geometry.maximized;
        port_.window_command(label, maximized ? WindowCommand::unmaximize : WindowCommand::maximize);
    });
    act("window_set_fullscreen", [this](const std::string& label, const json::object& args) {
        auto* v = args.if_contains("fullscreen");
        // A missing or non-boolean value counts as false, which leaves fullscreen.
        bool on = v && v->is_bool() && v->as_bool();
        port_.window_command(label, on ? WindowCommand::fullscreen : WindowCommand::unfullscreen);
    });
    act("window_start_dragging", command(WindowCommand::start_dragging));
    bridge_->add("webview_set_zoom", [this, target](const CallContext& ctx, const json::object& args, Reply reply) {
        auto factor = zoom_factor(args);
        if (!factor) return reply(BridgeError{"the zoom factor must be a number from 0.5 to 2.0"});
        auto label = target(ctx, args);
        if (!has_window(label)) return reply(BridgeError{"window not found"});
        port_.set_zoom(label, *factor);
        reply(json::value(nullptr));
    });
    bridge_->add("webview_window_create", [this](const CallContext&, const json::object& args, Reply reply) {
        auto request = window_request(args);
        if (auto* error = std::get_if<std::string>(&request)) return reply(BridgeError{*error});
        auto& r = std::get<WindowRequest>(request);
        // open_window would overwrite the record of an existing label, and with it the page number
        // that owns that window's requests.
        if (has_window(r.config.label)) return reply(BridgeError{"a window labelled " + r.config.label + " exists"});
        // Under WebDriver every window is one it may drive.
        open_window(r.config, ctx_.options.automation, r.path);
        reply(json::value(nullptr));
    });
}

void Host::open_window(const WindowConfig& config, bool for_automation, const std::string& path) {
    NewWindow window;
    window.config = config;
    if (ctx_.options.dev_url.empty())
        window.url = std::string(kContentScheme) + "://" + std::string(kContentHost) + path;
    else if (path == "/")
        window.url = ctx_.options.dev_url;
    else
        window.url = ctx_.dev_origin + path;
    window.script = bridge_->injected_script();
    // The inspector only where someone develops or drives the program.
    window.developer_extras = ctx_.options.automation || !ctx_.options.dev_url.empty();
    window.for_automation = for_automation;
    // Recorded before the port creates the window, so the label can already be looked up during
    // creation; apply_restore needs the record as well. The page number is new for each window, so
    // one that reuses a label does not take over the HTTP requests of the window before it.
    windows_[config.label] = WindowRecord{next_page_++, {}};
    port_.create_window(window);
    apply_restore(config.label);
}

// The first call hands out the main window if it is there; later calls open a new window each.
std::string Host::automation_window() {
    if (!automation_claimed_main_) {
        automation_claimed_main_ = true;
        if (has_window(kMainLabel)) return std::string(kMainLabel);
    }
    auto config = main_window_config();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // Gives labels such as window-1-1700000000000. The counter keeps two windows made in the same
    // millisecond apart.
    config.label = "window-" + std::to_string(++window_counter_) + "-" + std::to_string(ms);
    open_window(config, true);
    return config.label;
}

// The caller's identity is built from the label argument and the host's own record, not from the
// message text. The page number in it is the owner under which window_closed later cancels
// requests.
void Host::dispatch(std::string_view label, std::string_view page_uri, std::string_view message, Reply reply) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return reply(BridgeError{"window not found"});
    CallContext ctx{std::string(label), it->second.page};
    bridge_->dispatch(ctx, page_uri, message, std::move(reply));
}

// The page hears of size and state changes; moves alone do not reach it.
void Host::window_changed(std::string_view label) {
    // Done before the comparison below, so a plain move is still recorded for the next start
    // although no event follows.
    track(label);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    auto info = port_.window_info(label);
    if (!info) return;
    json::value payload = json::object{
        {"width", info->geometry.width}, {"height", info->geometry.height}, {"maximized", info->geometry.maximized}};
    auto text = json::serialize(payload);
    // The serialized text stands for what the page was last told. A move from x 10 to x 50 leaves
    // width, height and maximized alone, gives the same text and ends here.
    if (text == it->second.last_resize) return;
    it->second.last_resize = std::move(text);
    emit_to(label, "window-resized", payload);
}

// A close request never closes: the window hides (the process keeps running in the tray) and its
// page is told, so it can react.
bool Host::window_close_requested(std::string_view label) {
    if (!has_window(label)) return false;
    track(label);
    emit_to(label, "window-close-requested", json::value(nullptr));
    // No hide command is given in this method; true tells the caller that the window is one of the
    // host's.
    return true;
}

// The requests are cancelled before the record goes, because the record holds the number that owns
// them. A label that is already gone is ignored, so a second call does no harm.
void Host::window_closed(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    http_->cancel_owner(it->second.page);
    windows_.erase(it);
}

// Decides in order: blob: and data: content, then the client's own pages, then the rest, which is
// refused here and opened by the system if it matches the shell pattern. link matters only in the
// first group, where it turns a load into a download.
Navigation Host::decide_navigation(const std::string& target, bool link) {
    if (target.starts_with("blob:") || target.starts_with("data:"))
        return link ? Navigation::download : Navigation::load;
    // The test for an empty dev_origin is needed: origin_of gives an empty string for an address
    // it finds no web origin in, and two empty strings would compare equal and let such a target
    // load.
    bool own = is_content_page(target, kContentScheme) || target.starts_with("about:") ||
               (!ctx_.dev_origin.empty() && origin_of(target) == ctx_.dev_origin);
    if (own) return Navigation::load;
    // Pages of other origins never load in the host's windows; links go to the system.
    if (shell_target_allowed(target)) port_.open_uri(target);
    return Navigation::refuse;
}

// The host opens no window of its own for such a request. A target outside the shell pattern is
// dropped without a message.
void Host::new_window_requested(const std::string& target) {
    if (shell_target_allowed(target)) port_.open_uri(target);
}

std::optional<ServedAsset> Host::serve(std::string_view uri) const { return serve_content(*ctx_.assets, uri); }

// Showing comes before focusing, since a hidden window cannot take the focus.
void Host::show_main() {
    if (!has_window(kMainLabel)) return;
    port_.window_command(kMainLabel, WindowCommand::show);
    port_.window_command(kMainLabel, WindowCommand::focus);
}

void Host::hide_main() {
    if (!has_window(kMainLabel)) return;
    // Has to come before the hide, for the same reason as in window_hide.
    track(kMainLabel);
    port_.window_command(kMainLabel, WindowCommand::hide);
}

// exit_code_ is what start_host returns once the loop has ended. The state is saved before the
// port stops, while the windows can still be asked for their geometry.
void Host::quit(int code) {
    exit_code_ = code;
    save_state();
    port_.stop();
}

void Host::emit(const std::string& event, const json::value& payload) {
    // The script does not depend on the window, so it is built once and evaluated in each of them.
    auto script = event_script(event, payload);
    for (const auto& [label, w] : windows_) port_.evaluate_script(label, script);
}

void Host::emit_to(std::string_view label, const std::string& event, const json::value& payload) {
    if (has_window(label)) port_.evaluate_script(label, event_script(event, payload));
}

std::vector<std::string> Host::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, w] : windows_) labels.push_back(label);
    return labels;
}

// Before build has run there is no bridge, and the list is empty.
std::vector<std::string> Host::commands() const { return bridge_ ? bridge_->commands() : std::vector<std::string>{}; }

// Copies the window's present geometry into the state kept in memory; the file is written only by
// save_state. An unknown label, or a window without information, leaves the stored entry as it
// was.
void Host::track(std::string_view label) {
    if (!has_window(label)) return;
    if (auto info = port_.window_info(label)) state_.track(std::string(label), info->geometry);
}

// Refreshes the entries of visible windows only. A hidden window keeps what was tracked before it
// was hidden, so being in the tray at exit does not overwrite its entry.
void Host::save_state() {
    for (const auto& [label, w] : windows_) {
        auto info = port_.window_info(label);
        if (info && info->geometry.visible) state_.track(label, info->geometry);
    }
    state_.save(state_file_);  // errors are ignored
}

// Does nothing for an unknown window or when the state yields no plan. The monitors are asked for
// at each call, so the plan is made for the present layout and not for the one at the time of
// saving.
void Host::apply_restore(std::string_view label) {
    if (!has_window(label)) return;
    auto plan = state_.restore_plan(std::string(label), port_.monitors());
    if (!plan) return;
    // The main window always stays visible: it is the program.
    if (label == kMainLabel) plan->visible = true;
    port_.apply_restore(label, *plan);
}

// ---------------------------------------------------------------------------------------------

namespace {

// Carries the input to context_thread and the result back. It lives on the stack of start_host,
// which joins the thread before it reads result or returns.
struct ContextJob {
    Options options;
    std::span<const AssetEntry> assets;
    std::variant<Context, std::string> result = std::string();
};

void* context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    job->result = build_context(std::move(job->options), job->assets);
    return nullptr;
}

}  // namespace

// Returns 101 when the context cannot be built, 0 when the launch was handed over, and otherwise
// the host's exit code after run_loop. A thread that cannot be created and an error from build
// abort the process. port must outlive the call's Host, whose destructor still uses it.
int start_host(PlatformPort& port, Options options, std::span<const AssetEntry> assets,
               const std::function<void()>& run_loop) {
    Host host(port);
    // The application context, on a thread with an 8 MiB stack.
    ContextJob job{std::move(options), assets};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread;
    if (pthread_create(&thread, &attr, context_thread, &job) != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::abort();
    }
    pthread_attr_destroy(&attr);
    // job.result may be read only after this join; until then the other thread may be writing it.
    pthread_join(thread, nullptr);
    if (auto* error = std::get_if<std::string>(&job.result)) {
        std::fprintf(stderr, "the generated application context failed during creation: %s\n", error->c_str());
        return 101;
    }
    // The application: services start, the main window opens, the setup hook runs.
    auto error = host.build(std::move(std::get<Context>(job.result)));
    // kHandedOver is a marker and not an error text, so it is picked out before the general test
    // below would abort on it.
    if (error == Host::kHandedOver) return 0;
    if (!error.empty()) {
        std::fprintf(stderr, "error while running the application: %s\n", error.c_str());
        std::abort();
    }
    run_loop();
    return host.exit_code();
}

}  // namespace brenso::host
