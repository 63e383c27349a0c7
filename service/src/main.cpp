/*
 * Starts the service or runs one of its subcommands: admin, publish-update and routes each do one
 * job and return its exit status, while other command lines go through parse_config to run. There
 * the setup follows a fixed order: data folder, certificates, database and migrations, routes,
 * dispatcher, background workers and last the server, whose run call holds the program until it
 * stops. The dispatcher points into objects made before it, so the order of the local variables in
 * run is also a rule about lifetimes. Refused settings end with status 2, exceptions caught here
 * with 1.
 */
#include "access/check.hpp"
#include "app/modules.hpp"
#include "core/config.hpp"
#include "core/ids.hpp"
#include "core/local_tls.hpp"
#include "core/log.hpp"
#include "core/version.hpp"
#include "db/database.hpp"
#include "db/migrations.hpp"
#include "files/uploads.hpp"
#include "http/dispatch.hpp"
#include "http/server.hpp"
#include "http/static_site.hpp"
#include "organisations/deletion.hpp"
#include "projects/admin.hpp"
#include "thumbnails/store.hpp"
#include "updates/release.hpp"

#include <boost/json/serialize.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace fs = std::filesystem;
using namespace brenso;

namespace {

// The built client: the configured folder, else one shipped beside the program, else the
// repository's client/build when the program runs from a build tree.
std::optional<fs::path> find_client_dir(const Config& config) {
    // A configured folder is taken as given, without looking for index.html in it.
    if (!config.client_dir.empty()) return config.client_dir;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    std::vector<fs::path> candidates;
    if (!ec) {
        auto dir = exe.parent_path();
        candidates.push_back(dir / "client");
        candidates.push_back(dir / ".." / "share" / "brenso" / "client");
        // Climbs from the program's folder towards the root, so a binary several levels down in a
        // build tree still finds client/build at the top of the repository.
        for (auto p = dir; !p.empty() && p != p.root_path(); p = p.parent_path())
            candidates.push_back(p / "client" / "build");
    }
    candidates.push_back(fs::current_path(ec) / "client" / "build");
    // The first candidate holding an index.html wins, so the order in which they were added is
    // their priority.
    for (const auto& c : candidates)
        if (fs::is_regular_file(c / "index.html", ec)) return fs::weakly_canonical(c, ec);
    return std::nullopt;
}

// Without a configured cap, connections may use all but a reserve of the open-file limit (the
// database, uploads in progress and served files need descriptors too).
std::size_t connection_cap(const Config& config) {
    if (config.max_connections) return config.max_connections;
    rlimit limit{};
    // An unknown or unlimited file limit gives the same number as the upper bound below.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 10'000;
    const auto files = static_cast<std::size_t>(limit.rlim_cur);
    // A limit of 1024 gives (1024 - 64) / 2 = 480 connections. The test for more than 64 keeps the
    // unsigned subtraction from wrapping round to a huge number.
    return std::clamp<std::size_t>(files > 64 ? (files - 64) / 2 : 8, 8, 10'000);
}

int run(const Config& config) {
    log::Level level;
    log::parse_level(config.log_level, level);
    log::set_level(level);
    ids::init_crypto();

    // The folder must exist before the certificates, the database and the spool folder are placed
    // under it. The chmod also narrows a folder that was already there, which create_directories
    // leaves as it is.
    fs::create_directories(config.data_dir);
    ::chmod(config.data_dir.c_str(), 0700);

    fs::path cert = config.tls_certificate, key = config.tls_private_key;
    // Local certificates replace configured ones, and the check below then sees TLS as on.
    if (config.local_tls) {
        auto files = tls::ensure_local_files(config.data_dir / "tls");
        cert = files.server_certificate;
        key = files.server_key;
        log::info("local certificate authority: " + files.ca_certificate.string());
    }
    // TLS needs both files; with only one of them the service counts as plain HTTP and may listen
    // on loopback only.
    const bool tls_on = !cert.empty() && !key.empty();
    if (!tls_on && !is_loopback_host(config.listen_host)) {
        std::cerr << "brenso-service: plain HTTP is only served on loopback addresses; give --tls-cert and --tls-key "
                     "(or --local-tls) to listen on "
                  << config.listen_host << "\n";
        return 2;
    }

    // Four threads give 6 as the last argument, an unset count (0) gives 8.
    auto db = db::Database::open(config.database_url, config.data_dir, config.threads ? config.threads + 2 : 8);
    // Migrations run before the services, routes and workers are built, so those start on the
    // current schema.
    int applied = db::migrate(*db, db::builtin_migrations());
    log::info("database: " + std::string(db::engine_name(db->engine())) + ", schema version " +
              std::to_string(db::schema_version(*db)) + (applied ? " (" + std::to_string(applied) + " applied)" : ""));

    // Locals are destroyed in reverse order: the server goes first, then the purger, janitor,
    // dispatcher, site, thumbnail worker, router and services, and the database last. Keep that
    // order when adding an object that uses another.
    Services services{config, *db};
    http::Router router;
    register_all_routes(router, services);
    // Makes thumbnails of new uploads in the background; stops before the services go.
    thumbnails::Worker thumbnail_worker(services);

    // Declared outside the if because the dispatcher gets only a raw pointer to it; the pointer is
    // null when no client was found.
    std::unique_ptr<http::StaticSite> site;
    if (auto dir = find_client_dir(config)) {
        site = std::make_unique<http::StaticSite>(*dir);
        log::info("serving the client from " + site->root().string());
    } else {
        log::warn("no built client found (build it with 'make client' or pass --client-dir); serving the API only");
    }
    http::Dispatcher dispatcher(
        router,
        [&services](const http::Route& route, http::Request& request) {
            // The dispatcher reaches the access rules through this callback, which holds services
            // by reference.
            return access::check(services, route, request);
        },
        site.get());
    http::OriginPolicy origins;
    origins.tls = tls_on;
    origins.trusted = config.trusted_origins;
    if (!config.public_url.empty()) origins.trusted.push_back(config.public_url);
    dispatcher.set_origin_policy(std::move(origins));

    http::ServerOptions opts;
    opts.host = config.listen_host;
    opts.port = config.listen_port;
    opts.tls_certificate = cert;
    opts.tls_private_key = key;
    opts.spool_dir = config.data_dir / "spool";
    opts.threads = config.threads;
    opts.access_log = config.access_log;
    opts.header_timeout = config.header_timeout;
    opts.body_timeout = config.body_timeout;
    opts.upload_min_rate = config.upload_min_rate;
    opts.max_connections = connection_cap(config);
    files::Janitor janitor(services);
    // Purges deleted organisations and projects once their retention period is over.
    organisations::Purger purger(services);
    http::Server server(opts, dispatcher);
    // Binding comes before serving so that the address printed and stored below carries the port
    // bind returned.
    auto port = server.bind();
    // A colon means an IPv6 address, which needs brackets in a URL: "::1" becomes "[::1]".
    std::string host =
        config.listen_host.find(':') != std::string::npos ? "[" + config.listen_host + "]" : config.listen_host;
    if (tls_on && is_loopback_host(config.listen_host)) host = "localhost";
    // Set before the server runs, so that request handlers find it filled in.
    services.base_url = std::string(tls_on ? "https://" : "http://") + host + ":" + std::to_string(port);
    // std::endl flushes, so a process reading this through a pipe sees the address before run
    // blocks.
    std::cout << "Brenso service " << kVersion << " listening on " << (tls_on ? "https://" : "http://") << host << ":"
              << port << std::endl;
    server.run(true);
    log::info("stopped");
    return 0;
}

}  // namespace

// `brenso-service admin COMMAND ...`: the service's settings (--data-dir, --database) pick the
// database; the rest belongs to the command.
int admin(int argc, char** argv) {
    // parse_config expects the program name first, as in a normal argument list.
    std::vector<const char*> service_args{argv[0]};
    std::vector<std::string> command;
    // Starts after the program name and the word "admin".
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // An option moves to the service's arguments only together with its value; as the last
        // word on the line it stays with the command.
        if ((a == "--data-dir" || a == "--database") && i + 1 < argc) {
            service_args.push_back(argv[i]);
            service_args.push_back(argv[++i]);
        } else {
            command.push_back(a);
        }
    }
    auto parsed = parse_config(static_cast<int>(service_args.size()), service_args.data(),
                               [](const char* name) { return std::getenv(name); });
    if (!parsed.error.empty()) {
        std::cerr << "brenso-service: " << parsed.error << "\n";
        return 2;
    }
    try {
        ids::init_crypto();
        auto db = db::Database::open(parsed.config.database_url, parsed.config.data_dir, 1);
        db::migrate(*db, db::builtin_migrations());
        organisations::RestoreResult restored;
        // The restore command gets the first look; when it returns false the words go on to the
        // project commands.
        if (organisations::run_restore_command(*db, parsed.config, command, restored)) {
            (restored.status == 0 ? std::cout : std::cerr) << restored.message << "\n";
            return restored.status;
        }
        auto result = projects::run_admin(*db, command);
        (result.status == 0 ? std::cout : std::cerr) << result.message << (result.message.ends_with('\n') ? "" : "\n");
        return result.status;
    } catch (const std::exception& e) {
        std::cerr << "brenso-service: " << e.what() << "\n";
        return 1;
    }
}

// `brenso-service routes`: the route table as JSON, without opening a database or listening.
int routes() {
    try {
        Config config;
        // Registering routes needs a Services object but runs no handler, so a default
        // configuration and an unconnected database are enough.
        auto db = db::Database::unconnected();
        Services services{config, *db};
        http::Router router;
        register_all_routes(router, services);
        std::cout << boost::json::serialize(http::describe_routes(router)) << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "brenso-service: " << e.what() << "\n";
        return 1;
    }
}

// `brenso-service publish-update ...`: puts a signed desktop package into the release folder.
int publish_update(int argc, char** argv) {
    try {
        // Skips the program name and the subcommand; main has already checked that both are there.
        auto result = updates::publish_command(std::vector<std::string>(argv + 2, argv + argc));
        (result.status == 0 ? std::cout : std::cerr) << result.message << "\n";
        return result.status;
    } catch (const std::exception& e) {
        std::cerr << "brenso-service: " << e.what() << "\n";
        return 1;
    }
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "admin") return admin(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "publish-update") return publish_update(argc, argv);
    // Only the single word "routes" counts; with more arguments the line goes to parse_config.
    if (argc == 2 && std::string_view(argv[1]) == "routes") return routes();
    auto parsed = parse_config(argc, argv, [](const char* name) { return std::getenv(name); });
    // Errors are checked before help and version, so a faulty command line fails even when it also
    // asks for help.
    if (!parsed.error.empty()) {
        std::cerr << "brenso-service: " << parsed.error << "\n";
        return 2;
    }
    if (parsed.show_help) {
        std::cout << help_text();
        return 0;
    }
    if (parsed.show_version) {
        std::cout << "brenso-service " << kVersion << "\n";
        return 0;
    }
    try {
        return run(parsed.config);
    } catch (const std::exception& e) {
        std::cerr << "brenso-service: " << e.what() << "\n";
        return 1;
    }
}
