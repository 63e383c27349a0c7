/*
 * Splits absolute URLs into lower-cased parts and decides from them whether a URL falls under one
 * configured https host. parse_url does the syntax checks, and origin_of, the UrlScope constructor
 * and allows start from its result, so the service address and a tested address are normalised by
 * the same rules before they are compared. The scope is set once, at construction, and stays
 * invalid when the service address does not fit.
 */
#include "core/scope.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace brenso::host {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool host_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'; }

}  // namespace

int ParsedUrl::effective_port() const {
    if (port >= 0) return port;
    if (scheme == "https") return 443;
    if (scheme == "http") return 80;
    return -1;
}

std::optional<ParsedUrl> parse_url(std::string_view url) {
    for (char c : url) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '\\') return std::nullopt;
    }
    auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    ParsedUrl p;
    p.scheme = lower(url.substr(0, colon));
    for (char c : p.scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    auto after = url.substr(colon + 3);
    auto end = after.find_first_of("/?#");
    auto authority = after.substr(0, end);
    p.rest = end == std::string_view::npos ? "" : std::string(after.substr(end));
    // Only the authority is searched, so an '@' in the path or query is still accepted.
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    auto port_sep = authority.rfind(':');
    if (port_sep != std::string_view::npos) {
        host = authority.substr(0, port_sep);
        auto port_text = authority.substr(port_sep + 1);
        if (port_text.empty() || port_text.size() > 5) return std::nullopt;
        int port = 0;
        auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        // The ptr comparison catches trailing characters: "80a" stops at the 'a'. from_chars
        // accepts a minus sign, which the lower bound then refuses.
        if (ec != std::errc() || ptr != port_text.data() + port_text.size() || port <= 0 || port > 65535)
            return std::nullopt;
        p.port = port;
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), host_char)) return std::nullopt;
    p.host = lower(host);
    if (p.host.front() == '.' || p.host.find("..") != std::string::npos) return std::nullopt;
    // A trailing dot names the same host; drop it so comparisons see one spelling.
    if (p.host.back() == '.') p.host.pop_back();
    if (p.host.empty()) return std::nullopt;
    return p;
}

std::string origin_of(std::string_view url) {
    auto p = parse_url(url);
    if (!p || (p->scheme != "http" && p->scheme != "https")) return {};
    return p->scheme + "://" + p->host + ":" + std::to_string(p->effective_port());
}

UrlScope::UrlScope(std::string_view service_url) {
    auto p = parse_url(service_url);
    if (!p || p->scheme != "https" || (p->rest != "" && p->rest != "/")) return;
    domain_ = p->host;
    port_ = p->effective_port();
    valid_ = true;
}

bool UrlScope::allows(std::string_view url) const {
    if (!valid_) return false;
    auto p = parse_url(url);
    if (!p || p->scheme != "https" || p->effective_port() != port_) return false;
    if (p->host == domain_) return true;
    // A subdomain needs at least one character and a dot before the domain. This also keeps the
    // subtraction below from wrapping around.
    if (p->host.size() <= domain_.size() + 1) return false;
    auto dot = p->host.size() - domain_.size() - 1;
    // With domain "a.test" (6) and host "x.a.test" (8), dot is 1 and the tail equals the domain.
    // Host "bxa.test" has an 'x' at that index and is refused, so a mere common ending is not
    // enough.
    return p->host[dot] == '.' && std::string_view(p->host).substr(dot + 1) == domain_;
}

std::string UrlScope::origin() const {
    std::string o = "https://" + domain_;
    if (port_ != 443) {
        o += ':';
        o += std::to_string(port_);
    }
    return o;
}

}  // namespace brenso::host
