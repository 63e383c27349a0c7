// Page calls: origin and token check, permission table, then the command's handler.
#pragma once

#include "core/http_client.hpp"

#include <boost/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brenso::host {

struct BridgeError {
    std::string message;
};

using BridgeResult = std::variant<boost::json::value, BridgeError>;
using Reply = std::function<void(BridgeResult)>;

struct CallContext {
    std::string label;       // window label
    std::uint64_t page = 0;  // identifies the web view the call came from
};

using Handler = std::function<void(const CallContext&, const boost::json::object& args, Reply reply)>;

class Bridge {
public:
    // `service_origin` is the service the host admits (its URL scope); the page reads it as
    // `window.__BRENSO__.serviceUrl`, so the client and the host never address different services.
    // `dev_origin` (from origin_of) is a development server whose pages count as the client's own.
    Bridge(std::string token, std::string content_scheme, std::string service_origin = {}, std::string dev_origin = {});

    void add(std::string command, Handler handler);
    // `page_uri` is the web view's current address; `message` the text the page posted.
    void dispatch(const CallContext& context, std::string_view page_uri, std::string_view message, Reply reply) const;

    // The commands that have a handler, in name order.
    std::vector<std::string> commands() const;
    // The script injected at document start into the top frame.
    std::string injected_script() const;

private:
    std::string token_;
    std::string scheme_;
    std::string service_origin_;
    std::string dev_origin_;
    std::map<std::string, Handler, std::less<>> handlers_;
};

// True when `uri` is a page of the host's own content scheme ("scheme://localhost/...").
bool is_content_page(std::string_view uri, std::string_view scheme);

// `window.__BRENSO__ && window.__BRENSO__.__emit(EVENT, PAYLOAD)` with both written as JSON.
std::string event_script(std::string_view event, const boost::json::value& payload);

// Registers http_open, http_send, http_read_body, http_cancel and http_cancel_body on `client`.
void add_http_commands(Bridge& bridge, HttpClient& client);

// A fresh random token (32 bytes, hex).
std::string random_token();

}  // namespace brenso::host
