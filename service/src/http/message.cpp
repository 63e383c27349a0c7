/*
 * Gives requests and responses their shared behaviour: header lookup, method names, ready-made
 * answers and the choice of the client's address. Header names compare through iequals(), in
 * lookups and in the forwarded-header scan alike, so letter case has no effect on either. For the
 * client address, the peer and the configured proxies are brought to one canonical text before
 * they are compared. error() builds on json(), so both give the same headers.
 */
#include "http/message.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cctype>

namespace brenso::http {

std::string_view method_name(Method m) {
    switch (m) {
        case Method::get:
            return "GET";
        case Method::head:
            return "HEAD";
        case Method::post:
            return "POST";
        case Method::put:
            return "PUT";
        case Method::patch:
            return "PATCH";
        case Method::del:
            return "DELETE";
        case Method::options:
            return "OPTIONS";
        case Method::other:
            break;
    }
    return "OTHER";
}

// Methods are case-sensitive in HTTP, so "get" becomes other, as does an unlisted name.
Method parse_method(std::string_view name) {
    if (name == "GET") return Method::get;
    if (name == "HEAD") return Method::head;
    if (name == "POST") return Method::post;
    if (name == "PUT") return Method::put;
    if (name == "PATCH") return Method::patch;
    if (name == "DELETE") return Method::del;
    if (name == "OPTIONS") return Method::options;
    return Method::other;
}

// tolower() is undefined for negative values, which a plain char can hold for bytes above 127,
// hence the casts.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Removes every entry of the name before appending, so one remains, at the end of the list; add()
// keeps the earlier ones.
void Headers::set(std::string name, std::string value) {
    std::erase_if(items_, [&](const auto& kv) { return iequals(kv.first, name); });
    items_.emplace_back(std::move(name), std::move(value));
}

void Headers::add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }

// The first entry wins when a name repeats; the view points into the list and must not be used
// after a later set() or add().
std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& [k, v] : items_)
        if (iequals(k, name)) return std::string_view(v);
    return std::nullopt;
}

std::string Request::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

std::optional<std::string> Request::query_value(const std::string& name) const {
    auto it = query.find(name);
    if (it == query.end()) return std::nullopt;
    return it->second;
}

namespace {

// The address in its canonical text (an IPv4 address mapped into IPv6 as plain IPv4); nothing
// when the text is no address.
std::optional<std::string> canonical_address(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // With an error code, make_address() reports bad text instead of throwing.
    boost::system::error_code bad;
    auto a = boost::asio::ip::make_address(std::string(text), bad);
    if (bad) return std::nullopt;
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}

}  // namespace

std::string client_address(const Request& request, const std::vector<std::string>& trusted_proxies) {
    auto trusted = [&](const std::string& address) {
        for (const auto& p : trusted_proxies)
            if (canonical_address(p) == address) return true;
        return false;
    };
    // A peer text that does not parse is used as it stands.
    const auto peer = canonical_address(request.remote_address).value_or(request.remote_address);
    if (trusted_proxies.empty() || !trusted(peer)) return peer;
    // Every X-Forwarded-For line, in order, as one list.
    std::vector<std::string> hops;
    for (const auto& [name, value] : request.headers.all()) {
        if (!iequals(name, "X-Forwarded-For")) continue;
        std::size_t start = 0;
        // The <= lets an empty last entry through: "a," gives "a" and "", and the empty one later
        // counts as malformed.
        while (start <= value.size()) {
            auto end = value.find(',', start);
            if (end == std::string::npos) end = value.size();
            hops.push_back(value.substr(start, end - start));
            start = end + 1;
        }
    }
    // Proxies append on the right, so the walk starts there. With P trusted, "A, B, P" skips P and
    // returns B; A arrived with B's own request, so it is not considered.
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
        auto address = canonical_address(*it);
        if (!address) return peer;  // a malformed entry: trust nothing further left
        if (!trusted(*address)) return *address;
    }
    return peer;
}

Response Response::json(int status, const boost::json::value& value) {
    Response r;
    r.status = status;
    r.headers.set("Content-Type", "application/json");
    r.headers.set("Cache-Control", "no-store");
    r.body = boost::json::serialize(value);
    return r;
}

Response Response::error(int status, std::string_view message) {
    return json(status, boost::json::object{{"success", false}, {"error", message}});
}

Response Response::text(int status, std::string body, std::string_view content_type) {
    Response r;
    r.status = status;
    r.headers.set("Content-Type", std::string(content_type));
    r.body = std::move(body);
    return r;
}

}  // namespace brenso::http
