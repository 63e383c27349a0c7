// The host's rules against a fake platform: start-up, the command table, window bookkeeping,
// process control and the updater flow.
#include "core/host.hpp"
#include "core/files.hpp"
#include "core/minisign.hpp"
#include "core/permissions.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>

using namespace brenso::host;
namespace json = boost::json;

namespace {

// The call() helper sends this as the page address. It belongs to the content scheme, so calls
// made with it pass the origin check.
const std::string kPage = "brenso-app://localhost/dashboard";

// Windows are entries in a map; every call is logged, and calls naming a window that is not
// (or no longer) there are counted as strays.
class FakePort : public PlatformPort {
public:
    // Set through attach() and not owned. It goes back to null when the host ends, which the
    // start-up test checks.
    Host* host = nullptr;
    // The transparent comparison lets find() take a string_view without building a string first.
    std::map<std::string, WindowInfo, std::less<>> windows;
    std::vector<std::string> log;
    int strays = 0;
    int stops = 0;
    // For prepare and create_tray an empty text means success. Replacing the process fails unless
    // a test changes the text, so the test program itself carries on.
    std::string prepare_error, tray_error, replace_error = "No such file or directory";
    std::vector<std::string> replaced_argv;

    void attach(Host* h) override { host = h; }
    std::string prepare() override {
        log.push_back("prepare");
        return prepare_error;
    }
    std::string create_tray() override {
        log.push_back("tray");
        return tray_error;
    }
    void create_window(const NewWindow& window) override {
        // The log keeps the order of calls, created keeps the full request with its address and
        // script, and windows keeps the state that later calls change.
        log.push_back("create " + window.config.label);
        created.push_back(window);
        WindowInfo info;
        info.geometry.width = static_cast<unsigned>(window.config.width);
        info.geometry.height = static_cast<unsigned>(window.config.height);
        info.geometry.visible = window.config.visible;
        info.geometry.decorated = window.config.decorated;
        info.title = window.config.title;
        windows[window.config.label] = info;
    }
    // The lookup behind the port calls that name an existing window. A missing label adds a stray
    // and gives null, and the callers then do nothing, so a test can end with strays at 0 to show
    // the host left closed windows alone. The pointer is valid until that window is erased.
    WindowInfo* known(std::string_view label) {
        auto it = windows.find(label);
        if (it == windows.end()) {
            ++strays;
            return nullptr;
        }
        return &it->second;
    }
    std::optional<WindowInfo> window_info(std::string_view label) override {
        auto* w = known(label);
        // The host gets a copy, so later changes to the map do not show in what it already holds.
        return w ? std::optional(*w) : std::nullopt;
    }
    void window_command(std::string_view label, WindowCommand command) override {
        auto* w = known(label);
        if (!w) return;
        log.push_back("command " + std::string(label) + " " + std::to_string(static_cast<int>(command)));
        if (command == WindowCommand::show) w->geometry.visible = true;
        if (command == WindowCommand::hide) w->geometry.visible = false;
        // Closing asks the host first and may only hide the window, while destroying removes it
        // without asking. Both can erase the entry w points to, so w must not be used from here
        // on.
        if (command == WindowCommand::close) close(std::string(label));
        if (command == WindowCommand::destroy) {
            // The entry is removed before the host is told, so a port call for this window made
            // from window_closed would count as a stray.
            windows.erase(std::string(label));
            host->window_closed(label);
        }
    }
    // What the backend does when a window is asked to close.
    void close(const std::string& label) {
        // True means the host keeps the window, which is then hidden and stays in the map.
        if (host->window_close_requested(label)) {
            windows[label].geometry.visible = false;
            return;
        }
        windows.erase(label);
        host->window_closed(label);
    }
    void apply_restore(std::string_view label, const RestorePlan& plan) override {
        auto* w = known(label);
        if (!w) return;
        log.push_back("restore " + std::string(label));
        w->geometry.width = plan.width;
        w->geometry.height = plan.height;
        // A plan without a position changes only the size and leaves x and y as they were.
        if (plan.position) std::tie(w->geometry.x, w->geometry.y) = *plan.position;
    }
    // One screen of 1920 by 1080. The position 40, 30 saved in the start-up test lies on it.
    std::vector<Rect> monitors() override { return {{0, 0, 1920, 1080}}; }
    void evaluate_script(std::string_view label, const std::string& script) override {
        // Scripts are recorded in order with the window they were meant for and are not run, so
        // tests compare them with the text from event_script.
        if (known(label)) scripts.emplace_back(label, script);
    }
    std::vector<std::pair<std::string, std::string>> scripts;
    void set_zoom(std::string_view label, double factor) override {
        if (known(label)) zooms.emplace_back(label, factor);
    }
    std::vector<std::pair<std::string, double>> zooms;
    std::vector<NewWindow> created;
    bool prefers_dark_theme() override { return false; }
    std::string framework_version() override { return "2.50.0"; }
    // May be called from worker threads, so it only stores the task under the lock. The task runs
    // later, on the thread that calls run_posted, which plays the part of the UI thread.
    void post(std::function<void()> task) override {
        std::lock_guard lock(m);
        posted.push_back(std::move(task));
        cv.notify_all();
    }
    std::string open_uri(const std::string& uri) override {
        log.push_back("open " + uri);
        return {};
    }
    std::string notify(const std::string&, const std::string&) override { return {}; }
    void stop() override { ++stops; }
    std::string replace_process(const std::filesystem::path&, const std::vector<std::string>& argv) override {
        replaced_argv = argv;
        return replace_error;
    }

    // Runs what was posted to the UI thread, waiting for at least `at_least` tasks first.
    bool run_posted(std::size_t at_least = 0) {
        std::deque<std::function<void()>> tasks;
        {
            std::unique_lock lock(m);
            // With the default of 0 the condition holds at once and nothing is waited for. False
            // means the expected tasks did not arrive within ten seconds.
            if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return posted.size() >= at_least; })) return false;
            // The queue is emptied and the lock released before the tasks run, because a task may
            // post another one and would otherwise block on the same mutex. Tasks added that way
            // wait for the next call.
            tasks.swap(posted);
        }
        for (auto& t : tasks) t();
        return true;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> posted;
};

// Builds a context by hand without build_context, so no entry page is needed and the asset table
// can be empty. The environment reader answers null to every name, which keeps variables of the
// machine running the tests out of the options.
Context test_context(std::vector<std::string> launch = {"/opt/brenso/brenso"}) {
    auto line = parse_command_line(launch, [](const char*) -> const char* { return nullptr; });
    // Set before the scope below, which is built from it.
    line.options.service_url = "https://brenso.example:8443";
    Context ctx;
    ctx.options = line.options;
    ctx.assets = std::make_unique<AssetTable>(std::span<const AssetEntry>{});
    ctx.scope = std::make_unique<UrlScope>(ctx.options.service_url);
    // Must match the token that call() puts into its messages.
    ctx.token = "tok";
    ctx.exe_path = "/opt/brenso/brenso";
    return ctx;
}

// The reply callback writes into the Answer it was made from. As long as result is unset, error()
// is empty too, so an empty error alone does not prove that a command has answered.
struct Answer {
    std::optional<BridgeResult> result;
    Reply reply() {
        return [this](BridgeResult r) { result = std::move(r); };
    }
    std::string error() const {
        return result && std::holds_alternative<BridgeError>(*result) ? std::get<BridgeError>(*result).message : "";
    }
    json::value value() const { return std::get<json::value>(*result); }
};

// The token and page address are always good ones, so an error comes from the label, the command
// or its arguments. The args text is inserted as it is and must be valid JSON.
Answer call(Host& host, const std::string& label, const std::string& cmd, const std::string& args = "{}") {
    Answer a;
    host.dispatch(label, kPage, R"({"token":"tok","cmd":")" + cmd + R"(","args":)" + args + "}", a.reply());
    return a;
}

// Each test gets its own per-user folders, so state files and the instance socket are its own.
class HostTest : public ::testing::Test {
protected:
    TempDir dir;
    // The variables have to be set before a host is built. They stay set after the test, and the
    // next SetUp overwrites them.
    void SetUp() override {
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"})
            ::setenv(v, (dir.path / v).c_str(), 1);
    }
};

// The raw key is 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key. In base64
// that is one line of 56 characters below the comment line, and the whole two-line text is encoded
// once more for the option.
std::string minisign_key_config() {
    std::string raw = "Ed";
    raw += std::string(8, '\x11');  // key id
    raw += std::string(32, '\x22');
    return base64_encode("untrusted comment: test key\n" + base64_encode(raw) + "\n");
}

}  // namespace

TEST_F(HostTest, EveryAllowedCommandHasAHandlerAndEveryHandlerAnAllowance) {
    FakePort port;
    Host host(port);
    ASSERT_EQ(host.build(test_context()), "");
    std::set<std::string> allowed, refused;
    // The conditional chooses one of the two sets by reference, so each command of the table lands
    // in exactly one of them.
    for (const auto& rule : command_table())
        (rule.grant == Grant::allowed ? allowed : refused).insert(std::string(rule.command));
    auto handled = host.commands();
    std::set<std::string> with_handler(handled.begin(), handled.end());
    // The sets are compared in both directions. An allowed command without a handler would fail
    // when a page calls it, and a handler without an allowance could not be reached.
    for (const auto& c : allowed) EXPECT_TRUE(with_handler.contains(c)) << "no handler for " << c;
    for (const auto& c : with_handler) EXPECT_TRUE(allowed.contains(c)) << "handler without permission: " << c;
    // These calls come from the main window with the right token, so it is the command itself that
    // is refused.
    for (const auto& c : refused) EXPECT_EQ(call(host, "main", c).error(), "command not allowed: " + c);
}

TEST_F(HostTest, StartsServicesThenMainWindowThenUpdaterAndTray) {
    // A saved geometry is applied once the main window exists.
    WindowStateStore saved;
    // The first four numbers are width, height, x and y. The file is written before the host
    // starts, and the host has to find it there.
    saved.track("main", {1000, 700, 40, 30, false, false, false, false, true});
    ASSERT_TRUE(saved.save(config_dir() / kWindowStateFile));
    {
        FakePort port;
        Host host(port);
        ASSERT_EQ(host.build(test_context({"/opt/brenso/brenso", "brenso://oauth-callback?code=1"})), "");
        // The order matters: preparation comes before the first window, the saved geometry needs
        // an existing window, and the tray comes last.
        EXPECT_EQ(port.log, (std::vector<std::string>{"prepare", "create main", "restore main", "tray"}));
        EXPECT_EQ(port.windows.at("main").geometry.width, 1000u);
        EXPECT_EQ(port.windows.at("main").geometry.x, 40);
        // A link given at launch is kept by the host, and the page fetches it with this command.
        EXPECT_EQ(call(host, "main", "deep_link_get_current").value(),
                  json::parse(R"(["brenso://oauth-callback?code=1"])"));
        EXPECT_EQ(call(host, "main", "app_version").value(), json::value(version()));

        // A second launch hands over its arguments: the main window comes back and the pages get the
        // link; the second host opens nothing.
        FakePort second_port;
        Host second(second_port);
        port.windows.at("main").geometry.visible = false;
        EXPECT_EQ(second.build(test_context({"/opt/brenso/brenso", "brenso://x", "brenso:/y", "BRENSO://z"})),
                  Host::kHandedOver);
        EXPECT_TRUE(second_port.windows.empty());
        // The hand-over reaches the first host as a posted task, so the window and the scripts
        // change only after this.
        ASSERT_TRUE(port.run_posted(1));
        EXPECT_TRUE(port.windows.at("main").geometry.visible);
        ASSERT_EQ(port.scripts.size(), 1u);
        EXPECT_EQ(port.scripts[0].second, event_script("deep-link-received", json::value("brenso://x")));
        EXPECT_EQ(port.strays, 0);
    }
    // One step fails in each round and the other text is empty, so joining the two gives the
    // expected error. When preparation fails there is no window; the tray fails after the main
    // window was made, so that one is there.
    for (auto [prepare, tray] : {std::pair{"no web context", ""}, std::pair{"", "no tray"}}) {
        FakePort port;
        port.prepare_error = prepare;
        port.tray_error = tray;
        Host host(port);
        EXPECT_EQ(host.build(test_context()), std::string(prepare) + tray);
        EXPECT_EQ(port.windows.size(), *prepare ? 0u : 1u);
    }
}

TEST_F(HostTest, ClosedWindowsLeaveTheMapAndNothingReachesThemAfterwards) {
    FakePort port;
    Host host(port);
    auto ctx = test_context();
    // Turns on the automation option, under which this test asks the host for windows through
    // automation_window().
    ctx.options.automation = true;
    ASSERT_EQ(host.build(std::move(ctx)), "");
    EXPECT_EQ(host.automation_window(), "main");  // WebDriver's first view is the main window
    // The second call finds the main window already handed out and opens a new one, labelled with
    // a counter and a further part.
    auto label = host.automation_window();
    EXPECT_TRUE(label.starts_with("window-1-")) << label;
    EXPECT_EQ(host.window_labels(), (std::vector<std::string>{"main", label}));

    // The main window hides on close; the other one goes away.
    EXPECT_EQ(call(host, "main", "window_close").error(), "");
    EXPECT_FALSE(port.windows.at("main").geometry.visible);
    EXPECT_TRUE(host.has_window("main"));
    EXPECT_EQ(call(host, label, "window_close").error(), "");
    EXPECT_FALSE(port.windows.contains(label));
    EXPECT_EQ(host.window_labels(), std::vector<std::string>{"main"});

    // Events, a call naming it, a call from it and the save on quit leave it alone.
    host.emit("deep-link-received", json::value("brenso://x"));
    // A closed label is refused in three places: as the window a command names, as the target of
    // an event, where it counts as an invalid argument, and as the caller, before the command
    // itself runs.
    EXPECT_EQ(call(host, "main", "window_title", R"({"label":")" + label + R"("})").error(), "window not found");
    EXPECT_EQ(call(host, "main", "event_emit_to", R"({"target":")" + label + R"(","event":"e"})").error(),
              "invalid arguments for event_emit_to");
    EXPECT_EQ(call(host, label, "app_name").error(), "window not found");
    host.quit(0);
    EXPECT_EQ(port.stops, 1);
    // Asking the closed window for its geometry while saving, or sending it the event, would have
    // been counted here.
    EXPECT_EQ(port.strays, 0);
    WindowStateStore saved;
    saved.load(config_dir() / kWindowStateFile);
    EXPECT_TRUE(saved.entries().contains("main"));
}

TEST_F(HostTest, AFailedRestartKeepsTheProcessAndItsArguments) {
    FakePort port;
    Host host(port);
    // The program name here differs from exe_path in the context, which shows below which of the
    // two a restart uses.
    ASSERT_EQ(host.build(test_context({"/usr/bin/brenso", "--ca-file", "/srv/tls/ca.crt", "brenso://a"})), "");
    auto restart = call(host, "main", "process_restart");
    EXPECT_EQ(restart.error(), "restart failed: No such file or directory");
    // A restart passes on the launch arguments with their options, so --ca-file is kept. Only the
    // first one changes, from /usr/bin/brenso to the path in exe_path.
    EXPECT_EQ(port.replaced_argv,
              (std::vector<std::string>{"/opt/brenso/brenso", "--ca-file", "/srv/tls/ca.crt", "brenso://a"}));
    // The event loop must not be stopped when the replacement failed, since the old process has to
    // go on serving its windows.
    EXPECT_EQ(port.stops, 0);
    // Still the running instance: a later launch is handed over to it.
    EXPECT_TRUE(hand_over(runtime_dir() / "instance.sock", {{"/usr/bin/brenso", "brenso://b"}, "/"}));
    ASSERT_TRUE(port.run_posted(1));
    ASSERT_FALSE(port.scripts.empty());
    EXPECT_EQ(port.scripts.back().second, event_script("deep-link-received", json::value("brenso://b")));

    // The command sets the exit code and asks the port to stop. It does not end the process, so
    // both can be checked afterwards.
    EXPECT_EQ(call(host, "main", "process_exit", R"({"code":3})").error(), "");
    EXPECT_EQ(host.exit_code(), 3);
    EXPECT_EQ(port.stops, 1);
}

TEST_F(HostTest, UpdaterChecksDownloadsWithProgressAndRefusesABadSignature) {
    FakePort port;
    Host host(port);
    std::vector<std::string> urls;
    // Takes the place of the network and must be set before a check starts. It is called once for
    // the manifest and once for the package; urls records both and is compared after the install
    // has answered.
    host.use_fetch([&](const std::string& url, const FetchStarted& started, const FetchProgress& progress,
                       std::stop_token) -> FetchResult {
        urls.push_back(url);
        // The manifest names the platform this test was built for, so the check finds a package
        // for it.
        if (url.ends_with("latest.json"))
            return std::make_pair(200L, std::string(R"({"version":"9.0.0","notes":"n","pub_date":"2026-01-01",)"
                                                    R"("platforms":{")") +
                                            std::string(platform_key()) +
                                            R"(":{"url":"https://brenso.example:8443/p.tar.gz","signature":"c2ln"}}})");
        // Seven bytes are announced and then arrive as 3 and 4, which add up to the length of the
        // body returned below.
        started(7);
        progress(3);
        progress(4);
        return std::make_pair(200L, std::string("package"));
    });
    auto ctx = test_context();
    ctx.options.updater_key = minisign_key_config();
    ASSERT_EQ(host.build(std::move(ctx)), "");

    // Without an earlier check there is no known package, so the refusal comes at once and no
    // posted task has to run.
    auto early = call(host, "main", "updater_download_and_install");
    EXPECT_EQ(early.error(), "no update is available: check first");

    auto check = call(host, "main", "updater_check");
    // The answer to the check comes back as a task for the UI thread.
    ASSERT_TRUE(port.run_posted(1));
    ASSERT_TRUE(check.result);
    EXPECT_EQ(check.value().as_object().at("version"), "9.0.0");
    EXPECT_EQ(check.value().as_object().at("currentVersion"), json::value(version()));

    // Progress events and the final answer are posted one by one while the download runs, so the
    // queue is emptied again and again until there is a result. A missing answer ends the loop
    // after ten seconds with a failure.
    auto install = call(host, "main", "updater_download_and_install");
    while (!install.result) ASSERT_TRUE(port.run_posted(1));
    EXPECT_TRUE(install.error().starts_with("the update signature is not valid: ")) << install.error();
    EXPECT_EQ(urls, (std::vector<std::string>{"https://brenso.example:8443/api/desktop-updates/latest.json",
                                              "https://brenso.example:8443/p.tar.gz"}));
    std::vector<std::string> events;
    for (const auto& [label, script] : port.scripts) {
        // Progress goes only to the window that asked for the update.
        EXPECT_EQ(label, "main");
        events.push_back(script);
    }
    auto event = [](const char* name, json::object data) {
        return event_script("updater-download", json::object{{"event", name}, {"data", std::move(data)}});
    };
    // Each Progress event carries the size of its own chunk and not a running total, so a page has
    // to add 3 and 4 itself. Finished is sent even though the signature is then refused: it
    // reports the end of the download, not of the install.
    EXPECT_EQ(events, (std::vector<std::string>{event("Started", {{"contentLength", 7}}),
                                                event("Progress", {{"chunkLength", 3}}),
                                                event("Progress", {{"chunkLength", 4}}), event("Finished", {})}));
}

TEST_F(HostTest, UpdaterWorkersEndWithTheHostAndTheirAnswersAreDropped) {
    FakePort port;
    // Atomic because the worker thread sets it and the test thread reads it. It is declared
    // outside the block so that it outlives the host and its worker.
    std::atomic<bool> fetch_returned = false;
    {
        Host host(port);
        host.use_fetch(
            [&](const std::string&, const FetchStarted&, const FetchProgress&, std::stop_token stop) -> FetchResult {
                std::mutex m;
                std::condition_variable_any cv;
                std::unique_lock lock(m);
                // The predicate is always false, so only a stop request ends the wait. The host
                // has to request one when it is destroyed, or this test would hang.
                cv.wait(lock, stop, [] { return false; });  // a download that only ends when cancelled
                fetch_returned = true;
                return std::string(kCancelled);
            });
        ASSERT_EQ(host.build(test_context()), "");
        Answer check = call(host, "main", "updater_check");
        // The worker is still waiting, so there is no answer when the block ends and the host is
        // destroyed.
        EXPECT_FALSE(check.result);
    }
    // This holds only if the host's destructor waited for the worker, because the flag is set
    // after the wait has ended.
    EXPECT_TRUE(fetch_returned);
    // The worker's answer was queued for the UI thread; the host is gone, so it does nothing.
    EXPECT_TRUE(port.run_posted(1));
}

TEST(HostRules, CommandLineAndShellTargets) {
    std::map<std::string, std::string> env{{"BRENSO_CA_FILE", "/env/ca.crt"},
                                           {"BRENSO_SERVICE_URL", "https://x.example"}};
    auto read = [&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    // The option --ca-file takes the argument after it. The --dev-url at the end has no value, so
    // it is not read as an option and stays in argv next to the link.
    std::vector<std::string> plain{"brenso", "--ca-file", "/tmp/ca.crt", "brenso://a", "--dev-url"};
    auto a = parse_command_line(plain, read);
    EXPECT_FALSE(a.help);
    // A file named on the command line wins over BRENSO_CA_FILE in the environment.
    EXPECT_EQ(a.options.ca_file, std::filesystem::path("/tmp/ca.crt"));
    EXPECT_EQ(a.options.argv, (std::vector<std::string>{"brenso", "brenso://a", "--dev-url"}));
    // The unchanged arguments are kept beside the shortened list, because a restart needs the
    // options again.
    EXPECT_EQ(a.options.launch_argv, plain);
    EXPECT_EQ(a.options.service_url, default_service_url());  // the environment counts only for automation
    std::vector<std::string> automation{"brenso", "--automation", "--dev-url", "http://localhost:5173"};
    auto b = parse_command_line(automation, read);
    // With --automation and no --ca-file, both the certificate file and the service address come
    // from the environment.
    EXPECT_EQ(b.options.ca_file, std::filesystem::path("/env/ca.crt"));
    EXPECT_EQ(b.options.service_url, "https://x.example");
    EXPECT_EQ(b.options.dev_url, "http://localhost:5173");
    EXPECT_TRUE(parse_command_line(std::vector<std::string>{"brenso", "--help"}, read).help);

    for (const char* ok : {"https://example.com/a", "http://x.y", "mailto:someone@example.com", "tel:0400000000"})
        EXPECT_TRUE(shell_target_allowed(ok)) << ok;
    for (const char* refused : {"file:///etc/passwd", "https://", "javascript:alert(1)", "smb://host/share", ""})
        EXPECT_FALSE(shell_target_allowed(refused)) << refused;
}

TEST_F(HostTest, StartUpEndsWith101WithoutAContextAndOtherwiseWithTheCodeAskedFor) {
    auto options = parse_command_line(std::vector<std::string>{"brenso"}, [](const char*) -> const char* {
                       return nullptr;
                   }).options;
    options.service_url = "https://brenso.example:8443";
    // Counts how often the function that stands for the event loop was entered. With a failed
    // context it must not be entered at all.
    int loops = 0;
    {
        FakePort port;
        // No entry page in the embedded client: the context fails and nothing opens.
        EXPECT_EQ(start_host(port, options, {}, [&] { ++loops; }), 101);
        EXPECT_TRUE(port.windows.empty());
        EXPECT_EQ(loops, 0);
    }
    // For building the context it is enough that the path exists. No page is loaded here, so the
    // entry can do without data.
    const AssetEntry entry_page[] = {{"/index.html", nullptr, 0, 0, ""}};
    FakePort port;
    // start_host returns only after this function has, and the host is gone by then, so the
    // running state must be checked in here.
    auto code = start_host(port, options, entry_page, [&] {
        ++loops;
        ASSERT_TRUE(port.host);
        // There is no restore step, since nothing was saved in this test's own folder.
        EXPECT_EQ(port.log, (std::vector<std::string>{"prepare", "create main", "tray"}));
        port.host->quit(4);
    });
    EXPECT_EQ(code, 4);
    EXPECT_EQ(loops, 1);
    EXPECT_EQ(port.stops, 1);
    EXPECT_FALSE(port.host);  // the host let go of the port when it ended
}

TEST(HostRules, NewWindowArgumentsAndZoomFactors) {
    // The result is either a WindowRequest or the text of an error, so the tests look at which of
    // the two it holds.
    auto request = [](const std::string& args) { return window_request(json::parse(args).as_object()); };
    auto made =
        request(R"({"label":"window-2-1734000000000","url":"/settings?tab=1","title":"Brenso","width":1000,)"
                R"("height":700,"minWidth":800,"minHeight":600,"center":true,"decorations":false,"shadow":true})");
    // The message after the check is evaluated only on failure, when the variant does hold the
    // error text.
    ASSERT_TRUE(std::holds_alternative<WindowRequest>(made)) << std::get<std::string>(made);
    const auto& r = std::get<WindowRequest>(made);
    EXPECT_EQ(r.path, "/settings?tab=1");
    EXPECT_EQ(r.config.label, "window-2-1734000000000");
    EXPECT_EQ(std::tie(r.config.width, r.config.height, r.config.min_width, r.config.min_height),
              std::make_tuple(1000, 700, 800, 600));
    EXPECT_TRUE(r.config.centred && r.config.shadow && !r.config.decorated && r.config.visible);

    const char* refused[] = {
        R"({"url":"/"})",
        R"({"label":"main","url":"/"})",
        R"({"label":"window-","url":"/"})",
        R"({"label":"window-abc","url":"/"})",
        R"({"label":"window-1/../2","url":"/"})",
        R"({"label":7,"url":"/"})",
        R"({"label":"window-1"})",
        R"({"label":"window-1","url":"https://evil.example/"})",
        R"({"label":"window-1","url":"//evil.example/"})",
        R"({"label":"window-1","url":"/\\evil.example"})",
        R"({"label":"window-1","url":"javascript:alert%281%29"})",
        R"({"label":"window-1","url":"/a b"})",
        R"({"label":"window-1","url":"/","width":"800"})",
        R"({"label":"window-1","url":"/","height":0})",
        R"({"label":"window-1","url":"/","minWidth":1e9})",
        R"({"label":"window-1","url":"/","center":"yes"})",
        R"({"label":"window-1","url":"/","title":null})",
    };
    for (const char* args : refused) EXPECT_TRUE(std::holds_alternative<std::string>(request(args))) << args;

    // Both ends of the range are allowed, so 0.5 and 2 pass while 0.49 and 2.01 do not. A whole
    // number is accepted, but a number written as a string is not.
    auto zoom = [](const std::string& args) { return zoom_factor(json::parse(args).as_object()); };
    EXPECT_EQ(zoom(R"({"factor":0.5})"), 0.5);
    EXPECT_EQ(zoom(R"({"factor":2})"), 2.0);
    EXPECT_EQ(zoom(R"({"factor":1.2})"), 1.2);
    for (const char* args : {R"({"factor":0.49})", R"({"factor":2.01})", R"({"factor":"1"})", R"({})"})
        EXPECT_EQ(zoom(args), std::nullopt) << args;
}

TEST_F(HostTest, PagesOpenWindowsSetTheirZoomAndHearOfResizesAndCloseRequests) {
    FakePort port;
    Host host(port);
    ASSERT_EQ(host.build(test_context()), "");
    const std::string label = "window-1-1734000000000";
    const std::string args = R"({"label":")" + label +
                             R"(","url":"/settings/account/profile","title":"Brenso","width":1200,"height":800,)"
                             R"("minWidth":800,"minHeight":600,"center":true,"decorations":false,"shadow":true})";
    EXPECT_EQ(call(host, "main", "webview_window_create", args).error(), "");
    ASSERT_EQ(port.created.size(), 2u);
    // The page names only a path, and the host puts its own origin in front of it.
    EXPECT_EQ(port.created[1].url, "brenso-app://localhost/settings/account/profile");
    EXPECT_EQ(port.created[1].script, port.created[0].script);  // the same bridge as the main window
    EXPECT_TRUE(port.created[1].config.centred);
    EXPECT_EQ(host.window_labels(), (std::vector<std::string>{"main", label}));
    // A label in use is refused before the port is asked, so the number of created windows stays
    // at 2.
    EXPECT_EQ(call(host, "main", "webview_window_create", args).error(), "a window labelled " + label + " exists");
    EXPECT_NE(call(host, "main", "webview_window_create", R"({"label":"main","url":"/"})").error(), "");
    EXPECT_EQ(port.created.size(), 2u);

    // The new window has the main window's rights; zoom applies to the caller's own view.
    EXPECT_EQ(call(host, label, "webview_set_zoom", R"({"factor":1.5})").error(), "");
    EXPECT_EQ(call(host, label, "webview_set_zoom", R"({"factor":3})").error(),
              "the zoom factor must be a number from 0.5 to 2.0");
    EXPECT_EQ(port.zooms, (std::vector<std::pair<std::string, double>>{{label, 1.5}}));

    // Size and state changes reach the window's own page once each; moves alone do not.
    port.scripts.clear();
    // The geometry is changed directly in the port and then reported with window_changed. Of the
    // three changes below, the width and the maximized state each send a script, while the move to
    // x 50 sends none.
    port.windows.at(label).geometry.width = 1000;
    host.window_changed(label);
    port.windows.at(label).geometry.x = 50;
    host.window_changed(label);
    port.windows.at(label).geometry.maximized = true;
    host.window_changed(label);
    auto resized = [&](unsigned width, bool maximized) {
        return std::pair{
            label,
            event_script("window-resized", json::object{{"width", width}, {"height", 800}, {"maximized", maximized}})};
    };
    EXPECT_EQ(port.scripts,
              (std::vector<std::pair<std::string, std::string>>{resized(1000, false), resized(1000, true)}));

    // A close request hides every window (the backend hides it) and tells its page only.
    port.scripts.clear();
    // These calls bypass the port's own close(), so the windows are not hidden here; only the
    // answer and the scripts are checked.
    EXPECT_TRUE(host.window_close_requested(label));
    EXPECT_TRUE(host.window_close_requested("main"));
    EXPECT_EQ(port.scripts, (std::vector<std::pair<std::string, std::string>>{
                                {label, event_script("window-close-requested", json::value(nullptr))},
                                {"main", event_script("window-close-requested", json::value(nullptr))}}));
    EXPECT_TRUE(host.has_window(label));
    // A page's window_close takes a further window away for good.
    EXPECT_EQ(call(host, "main", "window_close", R"({"label":")" + label + R"("})").error(), "");
    // A plain close would be answered with true as above and would only hide the window, so a
    // page's request has to go further than that.
    EXPECT_FALSE(host.has_window(label));
    EXPECT_EQ(call(host, "main", "app_name").error(), "");
    EXPECT_EQ(port.strays, 0);

    // Registered with the desktop on start: brenso:// links reach this program.
    auto entry = read_file(std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications/com.brenso.app.desktop");
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->find("Exec=/opt/brenso/brenso %u"), std::string::npos);
}

TEST_F(HostTest, NavigationDownloadsPageFilesAndTrustsOnlyTheDevelopmentOrigin) {
    FakePort port;
    Host host(port);
    auto ctx = test_context({"/opt/brenso/brenso", "--dev-url", "http://localhost:5173/"});
    // test_context does not fill in the origin, so it is derived here from the address before the
    // context is handed over.
    ctx.dev_origin = origin_of(ctx.options.dev_url);
    ASSERT_EQ(host.build(std::move(ctx)), "");
    EXPECT_EQ(port.created[0].url, "http://localhost:5173/");
    // The link flag matters for the blob and data rows: the same blob address is downloaded as a
    // link and loaded when the flag is false. For web addresses the whole origin must match, so
    // port 51730, a longer host name and https are all refused, while capitals in the host name
    // make no difference.
    struct Case {
        const char* target;
        Navigation decision;
        bool link = true;
    } cases[] = {
        {"brenso-app://localhost/dashboard", Navigation::load},
        {"about:blank", Navigation::load},
        {"blob:http://localhost:5173/1b2c", Navigation::download},
        {"data:text/csv;base64,YSxi", Navigation::download},
        // A frame showing a file the page holds (a PDF preview) loads it.
        {"blob:http://localhost:5173/1b2c", Navigation::load, false},
        {"data:application/pdf;base64,JVBE", Navigation::load, false},
        {"http://localhost:5173/settings", Navigation::load},
        {"http://LOCALHOST:5173/", Navigation::load},
        {"http://localhost:51730/", Navigation::refuse},
        {"http://localhost:5173.evil.example/", Navigation::refuse},
        {"https://localhost:5173/", Navigation::refuse},
        {"https://example.com/", Navigation::refuse},
        {"file:///etc/passwd", Navigation::refuse},
    };
    for (const auto& c : cases) EXPECT_EQ(host.decide_navigation(c.target, c.link), c.decision) << c.target;
    // Other origins go to the system's handler when it may open them.
    EXPECT_EQ(std::count(port.log.begin(), port.log.end(), "open https://example.com/"), 1);
    EXPECT_EQ(std::count_if(port.log.begin(), port.log.end(), [](const auto& l) { return l.starts_with("open "); }), 4);

    // Pages of the development server may call the host; pages of any other origin may not.
    auto from = [&](const char* page) {
        Answer a;
        host.dispatch("main", page, R"({"token":"tok","cmd":"app_name","args":{}})", a.reply());
        return a.error();
    };
    EXPECT_EQ(from("http://localhost:5173/dashboard"), "");
    // Another port on the same host is another origin, even with the right token and window label.
    EXPECT_EQ(from("http://localhost:5174/dashboard"), "command not allowed: app_name");
    EXPECT_EQ(from("http://localhost:5173.evil.example/"), "command not allowed: app_name");
    EXPECT_EQ(call(host, "main", "webview_window_create", R"({"label":"window-9","url":"/mail"})").error(), "");
    // New windows open on the development server too, with the path put after its origin.
    EXPECT_EQ(port.created.back().url, "http://localhost:5173/mail");

    const AssetEntry entry_page[] = {{"/index.html", nullptr, 0, 0, ""}};
    auto options = test_context().options;
    options.dev_url = "ftp://localhost:5173";
    // The entry page is present this time, so the address is the only reason for the refusal. The
    // error comes back as text in place of a context.
    auto refused = build_context(options, entry_page);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused),
              "the development server address is not an http or https URL: ftp://localhost:5173");
}
