// Command line and environment settings of brenso-service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace brenso {

struct Config {
    std::string listen_host = "127.0.0.1";
    std::uint16_t listen_port = 8080;
    std::filesystem::path data_dir = "data";
    std::string database_url;  // empty: SQLite in the data folder
    std::string public_url;    // the address people reach the service at, for links in mail
    std::filesystem::path client_dir;  // empty: looked up beside the program
    std::filesystem::path tls_certificate;
    std::filesystem::path tls_private_key;
    bool local_tls = false;
    unsigned threads = 0;
    std::string log_level = "info";
    bool access_log = true;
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

// True for 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(const std::string& host);

// Splits "HOST:PORT" or "[V6]:PORT"; returns false when malformed.
bool parse_listen(const std::string& text, std::string& host, std::uint16_t& port);

}  // namespace brenso
