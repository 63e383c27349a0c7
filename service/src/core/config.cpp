#include "core/config.hpp"

#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <cstring>
#include <vector>

namespace brenso {

namespace {

struct Option {
    const char* flag;
    const char* env;
    const char* arg;  // nullptr for a switch
    const char* help;
};

const std::vector<Option>& options() {
    static const std::vector<Option> list = {
        {"--listen", "BRENSO_LISTEN", "HOST:PORT", "address to listen on (default 127.0.0.1:8080; port 0 picks a free one)"},
        {"--data-dir", "BRENSO_DATA_DIR", "DIR", "folder for the database, files and keys (default ./data)"},
        {"--database", "BRENSO_DATABASE_URL", "URL", "sqlite:PATH or postgres://... (default SQLite at DIR/brenso.db)"},
        {"--public-url", "BRENSO_PUBLIC_URL", "URL", "address people use to reach this service, for links in mail"},
        {"--client-dir", "BRENSO_CLIENT_DIR", "DIR", "built client to serve (default: beside the program, or client/build)"},
        {"--tls-cert", "BRENSO_TLS_CERT", "FILE", "TLS certificate chain (PEM); with --tls-key serves HTTPS"},
        {"--tls-key", "BRENSO_TLS_KEY", "FILE", "TLS private key (PEM)"},
        {"--local-tls", "BRENSO_LOCAL_TLS", nullptr,
         "create a local certificate authority and a certificate for localhost in DIR/tls and serve HTTPS"},
        {"--threads", "BRENSO_THREADS", "N", "worker threads (default: one per core)"},
        {"--log-level", "BRENSO_LOG_LEVEL", "LEVEL", "debug, info, warn or error (default info)"},
        {"--no-access-log", "BRENSO_NO_ACCESS_LOG", nullptr, "do not log one line per request"},
    };
    return list;
}

bool truthy(const char* v) {
    return v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0 || std::strcmp(v, "yes") == 0);
}

bool apply(Config& c, const std::string& flag, const std::string& value, std::string& error) {
    if (flag == "--listen") {
        if (!parse_listen(value, c.listen_host, c.listen_port)) {
            error = "--listen needs HOST:PORT, got '" + value + "'";
            return false;
        }
    } else if (flag == "--data-dir") {
        c.data_dir = value;
    } else if (flag == "--database") {
        c.database_url = value;
    } else if (flag == "--public-url") {
        c.public_url = value;
        while (!c.public_url.empty() && c.public_url.back() == '/') c.public_url.pop_back();
    } else if (flag == "--client-dir") {
        c.client_dir = value;
    } else if (flag == "--tls-cert") {
        c.tls_certificate = value;
    } else if (flag == "--tls-key") {
        c.tls_private_key = value;
    } else if (flag == "--threads") {
        unsigned n = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc() || p != value.data() + value.size() || n == 0 || n > 256) {
            error = "--threads needs a number from 1 to 256";
            return false;
        }
        c.threads = n;
    } else if (flag == "--log-level") {
        if (value != "debug" && value != "info" && value != "warn" && value != "error") {
            error = "--log-level needs debug, info, warn or error";
            return false;
        }
        c.log_level = value;
    }
    return true;
}

void apply_switch(Config& c, const std::string& flag) {
    if (flag == "--local-tls") c.local_tls = true;
    if (flag == "--no-access-log") c.access_log = false;
}

}  // namespace

bool parse_listen(const std::string& text, std::string& host, std::uint16_t& port) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string h = text.substr(0, colon);
    std::string p = text.substr(colon + 1);
    if (h.front() == '[') {
        if (h.back() != ']') return false;
        h = h.substr(1, h.size() - 2);
    }
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
    if (p.empty() || ec != std::errc() || ptr != p.data() + p.size() || value > 65535) return false;
    if (h == "localhost") h = "127.0.0.1";
    boost::system::error_code bad;
    boost::asio::ip::make_address(h, bad);
    if (bad) return false;
    host = h;
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool is_loopback_host(const std::string& host) {
    if (host == "localhost") return true;
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address(host, ec);
    return !ec && a.is_loopback();
}

ConfigResult parse_config(int argc, const char* const* argv, const EnvLookup& env) {
    ConfigResult r;
    // Environment first, then the command line on top.
    for (const auto& o : options()) {
        const char* v = env(o.env);
        if (!v || !*v) continue;
        if (o.arg) {
            if (!apply(r.config, o.flag, v, r.error)) {
                r.error = std::string(o.env) + ": " + r.error;
                return r;
            }
        } else if (truthy(v)) {
            apply_switch(r.config, o.flag);
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            r.show_help = true;
            return r;
        }
        if (a == "--version") {
            r.show_version = true;
            return r;
        }
        std::string flag = a, value;
        bool has_value = false;
        if (auto eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
            flag = a.substr(0, eq);
            value = a.substr(eq + 1);
            has_value = true;
        }
        const Option* found = nullptr;
        for (const auto& o : options())
            if (flag == o.flag) found = &o;
        if (!found) {
            r.error = "unknown option '" + a + "' (see --help)";
            return r;
        }
        if (!found->arg) {
            if (has_value) {
                r.error = flag + " takes no value";
                return r;
            }
            apply_switch(r.config, flag);
            continue;
        }
        if (!has_value) {
            if (i + 1 >= argc) {
                r.error = flag + " needs a value";
                return r;
            }
            value = argv[++i];
        }
        if (!apply(r.config, flag, value, r.error)) return r;
    }
    return r;
}

std::string help_text() {
    std::string out =
        "Usage: brenso-service [options]\n\n"
        "Serves the Brenso interface under /api/... and the built client.\n"
        "Each option can also be given by the environment variable named after it.\n\n";
    for (const auto& o : options()) {
        std::string left = std::string("  ") + o.flag + (o.arg ? std::string(" ") + o.arg : std::string());
        if (left.size() < 26) left.resize(26, ' ');
        out += left + " " + o.help + "  [" + o.env + "]\n";
    }
    out += "  --help                   show this text\n  --version                show the version\n";
    return out;
}

}  // namespace brenso
