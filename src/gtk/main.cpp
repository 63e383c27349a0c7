// brenso: start-up of the desktop host.
#define G_LOG_DOMAIN "brenso"
#include "gtk/app.hpp"

#include "core/files.hpp"
#include "core/minisign.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

using namespace brenso::host;

namespace {

const char* kUsage =
    "Usage: brenso [OPTION]... [brenso://URL]...\n"
    "  --ca-file PATH     also trust this certificate authority (env BRENSO_CA_FILE),\n"
    "                     e.g. the one brenso-service --local-tls writes to DATA_DIR/tls/ca.crt\n"
    "  --dev-url URL      load the window from a development server (e.g. http://localhost:5173)\n"
    "  --automation       allow WebKitWebDriver to drive the program; in this mode the environment\n"
    "                     variables BRENSO_SERVICE_URL and BRENSO_UPDATER_PUBKEY replace the\n"
    "                     service origin and the updater key given to the build\n"
    "  --help             show this text\n";

struct ContextJob {
    gtk::Options options;
    std::unique_ptr<gtk::Context> context;
    std::string error;
};

// Builds the application context; runs on the dedicated 8 MiB thread.
void* build_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    auto ctx = std::make_unique<gtk::Context>();
    ctx->options = job->options;
    ctx->assets = std::make_unique<AssetTable>(embedded_assets());
    if (!ctx->assets->find("/index.html")) {
        job->error = "the embedded client has no /index.html";
        return nullptr;
    }
    ctx->scope = std::make_unique<UrlScope>(ctx->options.service_url);
    if (!ctx->scope->valid()) {
        job->error = "the service address is not an https origin: " + ctx->options.service_url;
        return nullptr;
    }
    if (!ctx->options.updater_key.empty() && !MinisignPublicKey::from_config(ctx->options.updater_key)) {
        job->error = "the updater public key is not a minisign public key";
        return nullptr;
    }
    ctx->token = random_token();
    if (ctx->token.empty()) {
        job->error = "no random source for the bridge token";
        return nullptr;
    }
    char exe[4096];
    auto n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        job->error = "cannot find the program's own file";
        return nullptr;
    }
    ctx->exe_path = std::string(exe, static_cast<std::size_t>(n));
    job->context = std::move(ctx);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    gtk::Options options;
    options.service_url = std::string(default_service_url());
    options.updater_key = std::string(updater_public_key());
    if (const char* ca = std::getenv("BRENSO_CA_FILE"); ca && *ca) options.ca_file = std::filesystem::path(ca);
    options.argv.emplace_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--automation") {
            options.automation = true;
        } else if ((a == "--ca-file" || a == "--dev-url") && i + 1 < argc) {
            if (a == "--ca-file")
                options.ca_file = std::filesystem::path(argv[++i]);
            else
                options.dev_url = argv[++i];
        } else {
            options.argv.push_back(a);
        }
    }
    if (options.automation) {
        if (const char* url = std::getenv("BRENSO_SERVICE_URL"); url && *url) options.service_url = url;
        if (const char* key = std::getenv("BRENSO_UPDATER_PUBKEY"); key && *key) options.updater_key = key;
    }

    // 1. The builder.
    gtk_init(&argc, &argv);
    gtk::App app;
    // 2. Services, in this order; they start when the application is built.
    app.register_service("http client", &gtk::App::init_http_client);
    app.register_service("shell open", &gtk::App::init_shell_open);
    app.register_service("window state", &gtk::App::init_window_state);
    app.register_service("notifications", &gtk::App::init_notifications);
    app.register_service("single instance", &gtk::App::init_single_instance);
    app.register_service("deep links", &gtk::App::init_deep_links);
    app.register_service("process control", &gtk::App::init_process_control);

    // 3. The application context, on a thread with an 8 MiB stack.
    ContextJob job{options, nullptr, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread;
    if (pthread_create(&thread, &attr, build_context, &job) != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::abort();
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "the generated application context failed during creation: %s\n", job.error.c_str());
        return 101;
    }

    // 4. The application: services start, the main window opens, the setup hook runs.
    auto error = app.build(std::move(*job.context));
    if (error == gtk::App::kHandedOver) return 0;
    if (!error.empty()) {
        std::fprintf(stderr, "error while running the application: %s\n", error.c_str());
        std::abort();
    }
    // 5. The event loop.
    return app.run();
}
