/*
 * Builds the service's configuration from environment variables and command-line arguments. One
 * table of options pairs a flag, its variable and its help text with a setter that checks a text
 * and stores it in Config; small factory functions make the common setters from a pointer to the
 * member they fill. parse_config runs the table over the environment, then takes the secrets given
 * directly, then the arguments, so a later source replaces an earlier one except where a setter
 * adds to a list. A setter that fails leaves a message in the result and parsing stops there.
 * help_text prints the same table.
 */
#include "core/config.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace brenso {

namespace {

// Reads a secret from a file, without its trailing line break.
bool read_secret_file(const std::string& path, std::string& out, std::string& error) {
    // Binary mode keeps the bytes as they are in the file. If the file cannot be opened, the
    // output is left untouched and the error names the path; an empty file counts as read and
    // gives an empty secret.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the secret file '" + path + "'";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Only line breaks at the end are dropped, however many there are; spaces and inner line
    // breaks stay part of the secret.
    out = text.str();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return true;
}

bool valid_issuer(const std::string& url) {
    if (url.starts_with("https://")) return url.size() > 8;
    if (!url.starts_with("http://")) return false;
    std::string rest = url.substr(7);
    // Cuts at the first '/', '?' or '#', or takes the whole rest if there is none:
    // "localhost:9000/realm" leaves "localhost:9000".
    std::string host = rest.substr(0, rest.find_first_of("/?#"));
    // An IPv6 host has colons of its own, so its brackets mark where it ends: "[::1]:9000" gives
    // "::1". Without a closing bracket the address is refused.
    if (host.starts_with("[")) {
        auto end = host.find(']');
        if (end == std::string::npos) return false;
        host = host.substr(1, end - 1);
    } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
        host = host.substr(0, colon);
    }
    return is_loopback_host(host);
}

// The match is exact and in lower case, so "TRUE", "on" and "0" all leave a switch as it was,
// without an error.
bool truthy(const char* v) {
    return v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0 || std::strcmp(v, "yes") == 0);
}

// Sets one setting from its text; on failure fills the error (without the flag's source).
using Setter = std::function<bool(Config&, const std::string& flag, const std::string& value, std::string& error)>;

// One row of the settings table. The texts are plain pointers, so they must outlive the table, as
// string literals do. The flag is also passed to the setter so that shared setters can name it in
// their messages.
struct Option {
    const char* flag;
    const char* env;
    const char* arg;  // nullptr for a switch: the setter runs with an empty value
    const char* help;
    Setter set;
};

// Stores the text unchecked and cannot fail. The member's type is deduced from the pointer and
// only has to be assignable from a string.
template <class T>
Setter assign(T Config::*member) {
    return [member](Config& c, const std::string&, const std::string& value, std::string&) {
        c.*member = value;
        return true;
    };
}

Setter address(std::string Config::*member) {
    return [member](Config& c, const std::string&, const std::string& value, std::string&) {
        c.*member = value;
        while (!(c.*member).empty() && (c.*member).back() == '/') (c.*member).pop_back();
        return true;
    };
}

// parse_duration writes its output only on success, so a bad value leaves the setting as it was.
Setter duration(std::chrono::seconds Config::*member) {
    return [member](Config& c, const std::string& flag, const std::string& value, std::string& error) {
        if (parse_duration(value, c.*member)) return true;
        error = flag + " needs a duration such as 90s, 10m, 2h or 30d, got '" + value + "'";
        return false;
    };
}

// Accepts only an exact, case-sensitive match from the list; anything else gives the fixed
// message.
Setter one_of(std::string Config::*member, std::vector<std::string> allowed, std::string message) {
    // Captures by copy because the list and the message are parameters that are gone by the time
    // the setter runs.
    return [=](Config& c, const std::string&, const std::string& value, std::string& error) {
        if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
            error = message;
            return false;
        }
        c.*member = value;
        return true;
    };
}

// Reads a whole number from 1 to max. The entire text must be digits: "", "0", "12x", "-1" and "
// 5" all fail, as does a value too large for unsigned. The output is written only on success.
bool number(const std::string& value, unsigned max, unsigned& out) {
    unsigned n = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || ec != std::errc() || p != value.data() + value.size() || n == 0 || n > max) return false;
    out = n;
    return true;
}

// The upper limit is captured once and used for both the check and the message, so the two cannot
// drift apart.
Setter count(unsigned Config::*member, unsigned max) {
    return [member, max](Config& c, const std::string& flag, const std::string& value, std::string& error) {
        if (number(value, max, c.*member)) return true;
        error = flag + " needs a number from 1 to " + std::to_string(max);
        return false;
    };
}

// The value is a path, not the secret. A failure is reported with read_secret_file's message,
// which names the file rather than the flag.
Setter secret_file(std::string Config::*member) {
    return [member](Config& c, const std::string&, const std::string& value, std::string& error) {
        return read_secret_file(value, c.*member, error);
    };
}

// The value is ignored, since switches are run with an empty one. Passing false gives a switch
// that turns a setting off, as --no-access-log does.
Setter turn_on(bool Config::*member, bool on = true) {
    return [member, on](Config& c, const std::string&, const std::string&, std::string&) {
        c.*member = on;
        return true;
    };
}

// Takes a pointer to a whole provider block, so Google and Microsoft share this setter and the two
// below it.
Setter issuer(OidcProviderConfig Config::*provider) {
    return [provider](Config& c, const std::string& flag, const std::string& value, std::string& error) {
        if (!valid_issuer(value)) {
            error = flag + " needs an https:// address (http:// only on loopback), got '" + value + "'";
            return false;
        }
        (c.*provider).issuer = value;
        return true;
    };
}

Setter client_id(OidcProviderConfig Config::*provider) {
    return [provider](Config& c, const std::string&, const std::string& value, std::string&) {
        (c.*provider).client_id = value;
        return true;
    };
}

// Reads the secret straight into the provider's block; if the file cannot be opened, the old
// secret stays.
Setter client_secret_file(OidcProviderConfig Config::*provider) {
    return [provider](Config& c, const std::string&, const std::string& value, std::string& error) {
        return read_secret_file(value, (c.*provider).client_secret, error);
    };
}

// Every setting: its flag, environment variable, help line and setter. --help and the
// environment fall-backs are read from this one table.
const std::vector<Option>& options() {
    // Built once on the first call and then shared. parse_config keeps a pointer to an entry while
    // it handles an argument, which works because the list is never changed or rebuilt.
    static const std::vector<Option> list = {
        {"--listen", "BRENSO_LISTEN", "HOST:PORT",
         "address to listen on (default 127.0.0.1:8080; port 0 picks a free one)",
         [](Config& c, const std::string&, const std::string& value, std::string& error) {
             // On failure parse_listen leaves both fields alone, so host and port are never half
             // updated.
             if (parse_listen(value, c.listen_host, c.listen_port)) return true;
             error = "--listen needs HOST:PORT, got '" + value + "'";
             return false;
         }},
        {"--data-dir", "BRENSO_DATA_DIR", "DIR", "folder for the database, files and keys (default ./data)",
         assign(&Config::data_dir)},
        {"--database", "BRENSO_DATABASE_URL", "URL", "sqlite:PATH or postgres://... (default SQLite at DIR/brenso.db)",
         assign(&Config::database_url)},
        {"--public-url", "BRENSO_PUBLIC_URL", "URL", "address people use to reach this service, for links in mail",
         address(&Config::public_url)},
        {"--client-dir", "BRENSO_CLIENT_DIR", "DIR",
         "built client to serve (default: beside the program, or client/build)", assign(&Config::client_dir)},
        {"--tls-cert", "BRENSO_TLS_CERT", "FILE", "TLS certificate chain (PEM); with --tls-key serves HTTPS",
         assign(&Config::tls_certificate)},
        {"--tls-key", "BRENSO_TLS_KEY", "FILE", "TLS private key (PEM)", assign(&Config::tls_private_key)},
        {"--local-tls", "BRENSO_LOCAL_TLS", nullptr,
         "create a local certificate authority and a certificate for localhost in DIR/tls and serve HTTPS",
         turn_on(&Config::local_tls)},
        {"--threads", "BRENSO_THREADS", "N", "worker threads (default: one per core)",
         [](Config& c, const std::string&, const std::string& value, std::string& error) {
             if (number(value, 256, c.threads)) return true;
             error = "--threads needs a number from 1 to 256";
             return false;
         }},
        {"--log-level", "BRENSO_LOG_LEVEL", "LEVEL", "debug, info, warn or error (default info)",
         one_of(&Config::log_level, {"debug", "info", "warn", "error"},
                "--log-level needs debug, info, warn or error")},
        {"--no-access-log", "BRENSO_NO_ACCESS_LOG", nullptr, "do not log one line per request",
         turn_on(&Config::access_log, false)},
        {"--max-connections", "BRENSO_MAX_CONNECTIONS", "N",
         "connections served at once; past it new ones are answered 503 (default: from the open-file limit)",
         [](Config& c, const std::string&, const std::string& value, std::string& error) {
             if (number(value, 1'000'000, c.max_connections)) return true;
             error = "--max-connections needs a number from 1 to 1000000";
             return false;
         }},
        {"--header-timeout", "BRENSO_HEADER_TIMEOUT", "TIME",
         "a request's headers must arrive within this time, else 408 (default 20s)", duration(&Config::header_timeout)},
        {"--body-timeout", "BRENSO_BODY_TIMEOUT", "TIME",
         "a request body must arrive within this time, else 408; uploads get longer as they progress (default "
         "60s)",
         duration(&Config::body_timeout)},
        {"--upload-min-rate", "BRENSO_UPLOAD_MIN_RATE", "BYTES",
         "after the body time, an upload must keep arriving at this many bytes a second (default 8192)",
         [](Config& c, const std::string&, const std::string& value, std::string& error) {
             // The limit is 2 to the power 30, that is 1073741824 bytes a second; zero is refused
             // like in the other counts.
             if (number(value, 1u << 30, c.upload_min_rate)) return true;
             error = "--upload-min-rate needs a number of bytes per second";
             return false;
         }},
        {"--trusted-origin", "BRENSO_TRUSTED_ORIGINS", "ORIGIN",
         "another page origin (https://host[:port]) that may send changes; repeat or separate with commas",
         [](Config& c, const std::string& flag, const std::string& value, std::string& error) {
             // Origins are added to the list, not put in place of it, so those from the
             // environment and from repeated flags add up.
             std::size_t start = 0;
             // The bound is <= because the start is set one past the comma or the end. For "a,b"
             // the starts are 0 and 2, then 4, which is past the size of 3 and ends the loop.
             while (start <= value.size()) {
                 auto end = value.find(',', start);
                 if (end == std::string::npos) end = value.size();
                 std::string origin = value.substr(start, end - start);
                 while (!origin.empty() && origin.front() == ' ') origin.erase(origin.begin());
                 while (!origin.empty() && (origin.back() == ' ' || origin.back() == '/')) origin.pop_back();
                 // The step forward comes before the empty check; otherwise the continue would
                 // look at the same empty piece for ever. Empty pieces, such as after a last
                 // comma, are simply skipped.
                 start = end + 1;
                 if (origin.empty()) continue;
                 const auto scheme = origin.find("://");
                 if (scheme == std::string::npos || scheme == 0 ||
                     origin.find_first_of("/?#", scheme + 3) != std::string::npos || origin.size() == scheme + 3) {
                     error = flag + " needs an origin such as https://app.example.com, got '" + origin + "'";
                     return false;
                 }
                 c.trusted_origins.push_back(origin);
             }
             return true;
         }},
        {"--session-idle", "BRENSO_SESSION_IDLE", "TIME",
         "a session ends after this long without a request (default 14d)", duration(&Config::session_idle)},
        {"--session-max", "BRENSO_SESSION_MAX", "TIME", "a session ends this long after sign-in (default 30d)",
         duration(&Config::session_max)},
        {"--code-ttl", "BRENSO_CODE_TTL", "TIME", "lifetime of e-mailed verification codes (default 10m)",
         duration(&Config::code_ttl)},
        {"--reset-ttl", "BRENSO_RESET_TTL", "TIME", "lifetime of password reset links (default 1h)",
         duration(&Config::reset_ttl)},
        {"--exchange-ttl", "BRENSO_EXCHANGE_TTL", "TIME",
         "lifetime of one-time sign-in tokens for the apps (default 2m)", duration(&Config::exchange_ttl)},
        {"--device-token-ttl", "BRENSO_DEVICE_TOKEN_TTL", "TIME", "lifetime of mobile device tokens (default 90d)",
         duration(&Config::device_token_ttl)},
        {"--invitation-ttl", "BRENSO_INVITATION_TTL", "TIME",
         "lifetime of the links that invite new people to sign up (default 7d)", duration(&Config::invitation_ttl)},
        {"--auth-client-burst", "BRENSO_AUTH_CLIENT_BURST", "N",
         "sign-in, sign-up, code and reset requests one client address may send in a burst (default 10)",
         count(&Config::auth_client_burst, 100000)},
        {"--auth-client-per-minute", "BRENSO_AUTH_CLIENT_PER_MINUTE", "N",
         "further such requests per client address and minute (default 10)",
         count(&Config::auth_client_per_minute, 100000)},
        {"--hash-workers", "BRENSO_HASH_WORKERS", "N",
         "password hashes computed at once (each takes 46 MiB; default 1)", count(&Config::hash_workers, 64)},
        {"--hash-queue", "BRENSO_HASH_QUEUE", "N",
         "requests that may wait for a password hash, each holding a handler thread; more are refused at once (default "
         "2)",
         count(&Config::hash_queue, 10000)},
        {"--trusted-proxy", "BRENSO_TRUSTED_PROXY", "ADDRESSES",
         "comma-separated addresses of reverse proxies whose X-Forwarded-For names the client (default none)",
         [](Config& c, const std::string& flag, const std::string& value, std::string& error) {
             // Unlike the trusted origins, a new list replaces the earlier one, so the flag on the
             // command line overrides the environment, and of repeated flags the last one counts.
             c.trusted_proxies.clear();
             std::size_t start = 0;
             while (start <= value.size()) {
                 auto end = value.find(',', start);
                 if (end == std::string::npos) end = value.size();
                 auto item = value.substr(start, end - start);
                 while (!item.empty() && item.front() == ' ') item.erase(0, 1);
                 while (!item.empty() && item.back() == ' ') item.pop_back();
                 boost::system::error_code bad;
                 // An empty piece is not an address, so a trailing comma is an error here, where
                 // the origin list would skip it.
                 auto a = boost::asio::ip::make_address(item, bad);
                 if (bad) {
                     error = flag + " needs IP addresses separated by commas, got '" + value + "'";
                     return false;
                 }
                 // Stores the address as the library writes it, not as it was typed:
                 // "0:0:0:0:0:0:0:1" becomes "::1", so different spellings of one address compare
                 // equal.
                 c.trusted_proxies.push_back(a.to_string());
                 start = end + 1;
             }
             return true;
         }},
        {"--smtp-host", "BRENSO_SMTP_HOST", "HOST",
         "send mail through this SMTP server (default: write it to DIR/outbox)", assign(&Config::smtp_host)},
        {"--smtp-port", "BRENSO_SMTP_PORT", "PORT", "SMTP port (default 587; 465 with tls; 25 with none)",
         [](Config& c, const std::string&, const std::string& value, std::string& error) {
             // Parsed into a wider variable first, as number fills an unsigned; the limit of 65535
             // makes the narrowing below lossless.
             unsigned n = 0;
             if (!number(value, 65535, n)) {
                 error = "--smtp-port needs a port number";
                 return false;
             }
             c.smtp_port = static_cast<std::uint16_t>(n);
             return true;
         }},
        {"--smtp-security", "BRENSO_SMTP_SECURITY", "MODE", "starttls (default), tls, or none (loopback servers only)",
         one_of(&Config::smtp_security, {"starttls", "tls", "none"}, "--smtp-security needs starttls, tls or none")},
        {"--smtp-user", "BRENSO_SMTP_USER", "NAME", "SMTP user name", assign(&Config::smtp_user)},
        {"--smtp-password-file", "BRENSO_SMTP_PASSWORD_FILE", "FILE",
         "file holding the SMTP password (or set BRENSO_SMTP_PASSWORD)", secret_file(&Config::smtp_password)},
        {"--mail-from", "BRENSO_MAIL_FROM", "ADDRESS", "sender of outgoing mail (default Brenso <no-reply@localhost>)",
         assign(&Config::mail_from)},
        {"--mapbox-token", "BRENSO_MAPBOX_TOKEN", "TOKEN",
         "public Mapbox access token handed to the client's address search (none: no search)",
         assign(&Config::mapbox_token)},
        {"--mapbox-api-url", "BRENSO_MAPBOX_API_URL", "URL", "Mapbox API address (default https://api.mapbox.com)",
         [](Config& c, const std::string& flag, const std::string& value, std::string& error) {
             if (!value.starts_with("https://") && !value.starts_with("http://127.0.0.1") &&
                 !value.starts_with("http://localhost")) {
                 error = flag + " needs an https:// address (http:// only on loopback), got '" + value + "'";
                 return false;
             }
             // Once accepted, the value goes through the common address setter, which drops
             // trailing slashes.
             return address(&Config::mapbox_api_url)(c, flag, value, error);
         }},
        {"--support-email", "BRENSO_SUPPORT_EMAIL", "ADDRESS",
         "where support requests, feedback and referrals are sent (kept in the database either way)",
         assign(&Config::support_email)},
        {"--storage-quota-bytes", "BRENSO_STORAGE_QUOTA_BYTES", "BYTES",
         "bytes of uploaded files each organisation may keep; 0 for no limit (default 0)",
         [](Config& c, const std::string& flag, const std::string& value, std::string& error) {
             // Parsed here rather than with number, which refuses 0 and stops at the range of
             // unsigned; here 0 is a real choice, meaning no limit, and the value has 64 bits.
             std::uint64_t n = 0;
             auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
             if (value.empty() || ec != std::errc() || p != value.data() + value.size()) {
                 error = flag + " needs a number of bytes (0 for no limit)";
                 return false;
             }
             c.storage_quota_bytes = n;
             return true;
         }},
        {"--upload-signing-key-file", "BRENSO_UPLOAD_SIGNING_KEY_FILE", "FILE",
         "file holding the key that signs multipart upload addresses; every instance behind one address needs the "
         "same (or set BRENSO_UPLOAD_SIGNING_KEY; default: a key kept in DIR/keys)",
         secret_file(&Config::upload_signing_key)},
        {"--upload-url-ttl", "BRENSO_UPLOAD_URL_TTL", "TIME",
         "how long the part addresses of a multipart upload work (default 6h)", duration(&Config::upload_url_ttl)},
        {"--upload-cleanup-after", "BRENSO_UPLOAD_CLEANUP_AFTER", "TIME",
         "unfinished uploads, their parts and uploaded files no document took are removed after this (default 24h)",
         duration(&Config::upload_cleanup_after)},
        {"--deletion-retention", "BRENSO_DELETION_RETENTION", "TIME",
         "a deleted organisation or project keeps its records and files this long; until then `admin "
         "restore-organisation ID` / `admin restore-project ID` bring it back, after it they are purged (default 30d)",
         duration(&Config::deletion_retention)},
        {"--google-issuer", "BRENSO_GOOGLE_ISSUER", "URL",
         "OpenID issuer for Google sign-in (default https://accounts.google.com)", issuer(&Config::google)},
        {"--google-client-id", "BRENSO_GOOGLE_CLIENT_ID", "ID", "client id for Google sign-in; unset turns it off",
         client_id(&Config::google)},
        {"--google-client-secret-file", "BRENSO_GOOGLE_CLIENT_SECRET_FILE", "FILE",
         "file holding the Google client secret (or set BRENSO_GOOGLE_CLIENT_SECRET)",
         client_secret_file(&Config::google)},
        {"--microsoft-issuer", "BRENSO_MICROSOFT_ISSUER", "URL",
         "OpenID issuer for Microsoft sign-in (default https://login.microsoftonline.com/common/v2.0)",
         issuer(&Config::microsoft)},
        {"--microsoft-client-id", "BRENSO_MICROSOFT_CLIENT_ID", "ID",
         "client id for Microsoft sign-in; unset turns it off", client_id(&Config::microsoft)},
        {"--microsoft-client-secret-file", "BRENSO_MICROSOFT_CLIENT_SECRET_FILE", "FILE",
         "file holding the Microsoft client secret (or set BRENSO_MICROSOFT_CLIENT_SECRET)",
         client_secret_file(&Config::microsoft)},
    };
    return list;
}

}  // namespace

// Splits at the last colon, so that an IPv6 host keeps its own: "[::1]:8080" gives "::1" and 8080.
// An empty host, as in ":8080", is refused. Host and port are written only after each check has
// passed.
bool parse_listen(const std::string& text, std::string& host, std::uint16_t& port) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string h = text.substr(0, colon);
    std::string p = text.substr(colon + 1);
    if (h.front() == '[') {
        // Also turns away a lone "[", so the substr below is never given a negative length.
        if (h.back() != ']') return false;
        h = h.substr(1, h.size() - 2);
    }
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
    // The range is checked while the value is still wide; narrowed first, 65537 would turn into 1.
    // Port 0 is allowed and lets the system pick a free one.
    if (p.empty() || ec != std::errc() || ptr != p.data() + p.size() || value > 65535) return false;
    // make_address below takes only literal addresses and looks up no names, so this one name is
    // translated by hand; other host names are refused.
    if (h == "localhost") h = "127.0.0.1";
    boost::system::error_code bad;
    boost::asio::ip::make_address(h, bad);
    if (bad) return false;
    host = h;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Takes a positive whole number with an optional s, m, h or d: "10m" is 600 seconds and "45" is
// 45. The output is written only on success.
bool parse_duration(const std::string& text, std::chrono::seconds& out) {
    if (text.empty()) return false;
    std::int64_t unit = 1;
    std::string digits = text;
    switch (text.back()) {
        case 's':
            unit = 1;
            digits.pop_back();
            break;
        case 'm':
            unit = 60;
            digits.pop_back();
            break;
        case 'h':
            unit = 3600;
            digits.pop_back();
            break;
        case 'd':
            unit = 86400;
            digits.pop_back();
            break;
        // Any other last character stays in the digits: a digit is then read as part of plain
        // seconds, and a letter such as 'w' fails the parse below.
        default:
            break;
    }
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The limit is ten years of 365 days, 315360000 seconds. Dividing it by the unit, instead of
    // multiplying n first, avoids overflow: for days it allows n up to 3650. A bare "m" fails
    // because no digits are left, and "-5s" fails because n must be positive.
    if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || n <= 0 ||
        n > 10LL * 365 * 86400 / unit)
        return false;
    out = std::chrono::seconds(n * unit);
    return true;
}

bool is_loopback_host(const std::string& host) {
    if (host == "localhost") return true;
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address(host, ec);
    return !ec && a.is_loopback();
}

// The environment comes in as a function, so the caller decides where variables are read from.
// Callers must look at the error and at the help and version marks before using the config, since
// an early return leaves it partly filled. The last check runs after both sources because the SMTP
// host and its security mode may come from different ones.
ConfigResult parse_config(int argc, const char* const* argv, const EnvLookup& env) {
    ConfigResult r;
    // Environment first, then the command line on top.
    for (const auto& o : options()) {
        const char* v = env(o.env);
        // A variable that is set but empty counts as unset, so it cannot blank out a default.
        if (!v || !*v) continue;
        if (o.arg) {
            if (!o.set(r.config, o.flag, v, r.error)) {
                // Setter messages name the flag, so the variable's name is put in front to show
                // where the bad value came from, as in "BRENSO_CODE_TTL: --code-ttl needs a
                // duration ...".
                r.error = std::string(o.env) + ": " + r.error;
                return r;
            }
        } else if (truthy(v)) {
            // A variable can only trigger the switch; a value such as "0" leaves the default and
            // is no error.
            o.set(r.config, o.flag, {}, r.error);
        }
    }
    // Secrets given directly in the environment (never on the command line, where others can see them).
    if (const char* v = env("BRENSO_SMTP_PASSWORD"); v && *v) r.config.smtp_password = v;
    // Read after the table, so a secret given directly wins over one from a *_FILE variable, while
    // a file named on the command line is read later still and wins over both.
    if (const char* v = env("BRENSO_UPLOAD_SIGNING_KEY"); v && *v) r.config.upload_signing_key = v;
    if (const char* v = env("BRENSO_GOOGLE_CLIENT_SECRET"); v && *v) r.config.google.client_secret = v;
    if (const char* v = env("BRENSO_MICROSOFT_CLIENT_SECRET"); v && *v) r.config.microsoft.client_secret = v;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Returns at once, so arguments after it are not checked. Errors from the environment have
        // been reported before this point.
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
        // Splits at the first '=', so "--database=a=b" keeps "a=b" as its value. An empty value,
        // as in "--smtp-host=", is passed on and can clear a setting, which an empty variable
        // cannot.
        if (auto eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
            flag = a.substr(0, eq);
            value = a.substr(eq + 1);
            has_value = true;
        }
        const Option* found = nullptr;
        // Flags must match in full; shortened forms are unknown options.
        for (const auto& o : options())
            if (flag == o.flag) found = &o;
        if (!found) {
            r.error = "unknown option '" + a + "' (see --help)";
            return r;
        }
        if (!found->arg) {
            // Even "--local-tls=false" is refused, so nobody takes it to have turned the switch
            // off.
            if (has_value) {
                r.error = flag + " takes no value";
                return r;
            }
            found->set(r.config, flag, {}, r.error);
            continue;
        }
        if (!has_value) {
            if (i + 1 >= argc) {
                r.error = flag + " needs a value";
                return r;
            }
            // Takes the next argument whatever it looks like, even one starting with "--", and
            // moves the index on so that it is not read as an option too.
            value = argv[++i];
        }
        if (!found->set(r.config, flag, value, r.error)) return r;
    }
    // A password must not cross the network in the clear.
    if (!r.config.smtp_host.empty() && r.config.smtp_security == "none" && !is_loopback_host(r.config.smtp_host))
        r.error = "--smtp-security none is only allowed for an SMTP server on loopback";
    return r;
}

// Option lines come from the table, so a new entry shows up here without further work; the text
// around them is fixed and has to be kept up by hand.
std::string help_text() {
    std::string out =
        "Usage: brenso-service [options]\n\n"
        "Serves the Brenso interface under /api/... and the built client.\n"
        "Each option can also be given by the environment variable named after it.\n\n";
    for (const auto& o : options()) {
        std::string left = std::string("  ") + o.flag + (o.arg ? std::string(" ") + o.arg : std::string());
        // Pads to 26 characters to line up the descriptions: "  --threads N" has 13 and gets 13
        // spaces. A longer left side is not cut; its description just starts further right.
        if (left.size() < 26) left.resize(26, ' ');
        out += left + " " + o.help + "  [" + o.env + "]\n";
    }
    // parse_config handles these two itself and they are not in the table, so their lines are
    // spaced by hand to the same column.
    out += "  --help                   show this text\n  --version                show the version\n";
    out += "\nAdministrator commands: brenso-service admin --help\n";
    out += "The route table as JSON: brenso-service routes\n";
    out +=
        "Publish a desktop update: brenso-service publish-update --help (releases are served from\n"
        "BRENSO_RELEASE_DIR, default DIR/releases)\n";
    out +=
        "\nSecrets, from the environment only: BRENSO_SMTP_PASSWORD, BRENSO_GOOGLE_CLIENT_SECRET,\n"
        "BRENSO_MICROSOFT_CLIENT_SECRET (or the matching *_FILE settings above).\n";
    return out;
}

}  // namespace brenso
