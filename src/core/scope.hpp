// Which URLs page scripts may reach through the host's HTTP client: the service's own domain and
// its subdomains, over HTTPS, on the configured port.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenso::host {

struct ParsedUrl {
    std::string scheme;  // lower case
    std::string host;    // lower case
    int port = -1;       // explicit port, or -1
    std::string rest;    // path, query and fragment ("" or starting with '/', '?' or '#')

    int effective_port() const;
};

// A strict parse of an absolute http(s)-style URL. Refuses user information, blanks and control
// characters, backslashes, percent signs in the host and malformed ports.
std::optional<ParsedUrl> parse_url(std::string_view url);

// "scheme://host:port" of an http or https URL, the port always written out; "" for anything else.
std::string origin_of(std::string_view url);

class UrlScope {
public:
    // `service_url` is the service origin, e.g. "https://localhost:8443". Nothing is admitted when
    // it is not an https origin.
    explicit UrlScope(std::string_view service_url);

    bool allows(std::string_view url) const;
    const std::string& domain() const { return domain_; }
    int port() const { return port_; }
    bool valid() const { return valid_; }
    // "https://domain[:port]" without a trailing slash.
    std::string origin() const;

private:
    std::string domain_;
    int port_ = 443;
    bool valid_ = false;
};

}  // namespace brenso::host
