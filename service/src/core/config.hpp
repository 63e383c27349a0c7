// Command line and environment settings of brenso-service.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace brenso {

// One OpenID Connect provider; it is usable when its client id is set.
struct OidcProviderConfig {
    std::string issuer;
    std::string client_id;
    std::string client_secret;  // from the environment or a file only
    bool configured() const { return !client_id.empty() && !issuer.empty(); }
};

struct Config {
    std::string listen_host = "127.0.0.1";
    std::uint16_t listen_port = 8080;
    std::filesystem::path data_dir = "data";
    std::string database_url;          // empty: SQLite in the data folder
    std::string public_url;            // the address people reach the service at, for links in mail
    std::filesystem::path client_dir;  // empty: looked up beside the program
    std::filesystem::path tls_certificate;
    std::filesystem::path tls_private_key;
    bool local_tls = false;
    unsigned threads = 0;
    std::string log_level = "info";
    bool access_log = true;

    // Connections and requests: limits that keep one client from holding the service.
    unsigned max_connections = 0;  // 0: from the open-file limit
    std::chrono::seconds header_timeout{20};
    std::chrono::seconds body_timeout{60};
    unsigned upload_min_rate = 8 * 1024;       // bytes per second, after body_timeout
    std::vector<std::string> trusted_origins;  // pages besides the service's own that may send changes

    // Sign-in: lifetimes of sessions and one-time secrets.
    std::chrono::seconds session_idle{14 * 86400};
    std::chrono::seconds session_max{30 * 86400};
    std::chrono::seconds code_ttl{10 * 60};
    std::chrono::seconds reset_ttl{60 * 60};
    std::chrono::seconds exchange_ttl{2 * 60};
    std::chrono::seconds device_token_ttl{90 * 86400};
    std::chrono::seconds invitation_ttl{7 * 86400};

    // Sign-in guards: sign-in, sign-up, code and reset requests per client address (a bucket of
    // `auth_client_burst` that refills by `auth_client_per_minute`), and how many password
    // hashes run at once and may wait for a turn.
    unsigned auth_client_burst = 10;
    unsigned auth_client_per_minute = 10;
    unsigned hash_workers = 1;
    unsigned hash_queue = 2;
    // Peers whose X-Forwarded-For names the client (reverse proxies); empty: the peer is the client.
    std::vector<std::string> trusted_proxies;

    // Outgoing mail: SMTP when a host is set, else the outbox folder.
    std::string smtp_host;
    std::uint16_t smtp_port = 0;  // 0: 587, 465 for "tls", 25 for "none"
    std::string smtp_user;
    std::string smtp_password;               // from the environment or a file only
    std::string smtp_security = "starttls";  // starttls, tls or none (loopback only)
    std::string mail_from = "Brenso <no-reply@localhost>";
    std::string mapbox_token;  // a public token, meant to reach the client
    std::string mapbox_api_url = "https://api.mapbox.com";
    std::string support_email;  // help-menu messages go here; empty keeps them in the database only

    // The file store: how much an organisation may keep (0: no limit), the key that signs the
    // part addresses of multipart uploads (empty: one kept in DATA_DIR/keys), how long those
    // addresses work, and how long an unfinished upload or an unclaimed file is kept.
    std::uint64_t storage_quota_bytes = 0;
    std::string upload_signing_key;  // from the environment or a file only
    std::chrono::seconds upload_url_ttl{6 * 3600};
    std::chrono::seconds upload_cleanup_after{24 * 3600};
    // The part size of multipart uploads: the client slices files by it. Not a flag; tests use less.
    std::uint64_t upload_part_size = 104'857'600;
    // How long a deleted organisation or project keeps its records and files: an administrator
    // can restore it until then, and the purge removes it after.
    std::chrono::seconds deletion_retention{30 * 24 * 3600};

    OidcProviderConfig google{"https://accounts.google.com", {}, {}};
    OidcProviderConfig microsoft{"https://login.microsoftonline.com/common/v2.0", {}, {}};
};

struct ConfigResult {
    Config config;
    bool show_help = false;
    bool show_version = false;
    std::string error;  // set when the arguments are wrong
};

using EnvLookup = std::function<const char*(const char*)>;

ConfigResult parse_config(int argc, const char* const* argv, const EnvLookup& env);
std::string help_text();

// "90", "90s", "15m", "2h", "30d"; false when malformed or zero.
bool parse_duration(const std::string& text, std::chrono::seconds& out);

// True for 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(const std::string& host);

// Splits "HOST:PORT" or "[V6]:PORT"; returns false when malformed.
bool parse_listen(const std::string& text, std::string& host, std::uint16_t& port);

}  // namespace brenso
