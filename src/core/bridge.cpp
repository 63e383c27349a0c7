/*
 * Carries calls from a web page to C++ handlers and events back to the page. The injected script
 * posts a JSON text with token, cmd and args; dispatch() checks the page and token, then the
 * permission table, then finds the handler, which answers through the Reply it is given.
 * event_script() builds the text that reaches listeners registered in the page. The HTTP commands
 * work on handles: http_open returns a rid, http_send takes it and may return a bodyRid, and
 * http_read_body takes that.
 */
#include "core/bridge.hpp"

#include "core/minisign.hpp"
#include "core/permissions.hpp"
#include "core/scope.hpp"

#include <sodium.h>

namespace brenso::host {

namespace json = boost::json;

Bridge::Bridge(std::string token, std::string content_scheme, std::string service_origin, std::string dev_origin)
    : token_(std::move(token)),
      scheme_(std::move(content_scheme)),
      service_origin_(std::move(service_origin)),
      dev_origin_(std::move(dev_origin)) {}

void Bridge::add(std::string command, Handler handler) { handlers_[std::move(command)] = std::move(handler); }

std::vector<std::string> Bridge::commands() const {
    std::vector<std::string> names;
    for (const auto& [name, handler] : handlers_) names.push_back(name);
    return names;
}

bool is_content_page(std::string_view uri, std::string_view scheme) {
    std::string prefix = std::string(scheme) + "://localhost/";
    return uri.starts_with(prefix) || uri == std::string(scheme) + "://localhost";
}

// Each refusal answers through reply and returns; otherwise reply moves to the handler, which then
// owes the answer. The args a handler receives can point into the parsed message, a local here, so
// a handler that finishes later must copy what it needs before returning.
void Bridge::dispatch(const CallContext& context, std::string_view page_uri, std::string_view message,
                      Reply reply) const {
    boost::system::error_code ec;
    auto value = json::parse(message, ec);
    if (ec || !value.is_object()) return reply(BridgeError{"invalid message"});
    const auto& o = value.as_object();
    auto* cmd = o.if_contains("cmd");
    if (!cmd || !cmd->is_string()) return reply(BridgeError{"invalid message"});
    std::string command(cmd->as_string());
    auto* token = o.if_contains("token");
    // Without the emptiness test, an unset development origin would equal the origin of a page for
    // which origin_of gives an empty string.
    bool own_page = is_content_page(page_uri, scheme_) || (!dev_origin_.empty() && origin_of(page_uri) == dev_origin_);
    bool trusted = own_page && token && token->is_string() && token->as_string() == token_;
    // Runs before the permission table and uses the same text as not_allowed, so a refused page
    // cannot tell from the reply whether the command exists.
    if (!trusted) return reply(BridgeError{"command not allowed: " + command});
    switch (decide(context.label, command)) {
        case Decision::unknown_command:
            return reply(BridgeError{"unknown command: " + command});
        case Decision::not_allowed:
            return reply(BridgeError{"command not allowed: " + command});
        case Decision::allowed:
            break;
    }
    auto it = handlers_.find(command);
    if (it == handlers_.end()) return reply(BridgeError{"unknown command: " + command});
    // Missing or null args reach the handler as an empty object, so handlers need no null check.
    static const json::object empty;
    auto* args = o.if_contains("args");
    if (args && !args->is_object() && !args->is_null()) return reply(BridgeError{"invalid arguments for " + command});
    it->second(context, args && args->is_object() ? args->as_object() : empty, std::move(reply));
}

std::string event_script(std::string_view event, const json::value& payload) {
    // Serialising the name gives a quoted, escaped JavaScript literal: a"b becomes "a\"b". The
    // leading test makes the script do nothing in a page without the bridge.
    return "window.__BRENSO__ && window.__BRENSO__.__emit(" + json::serialize(json::string(event)) + ", " +
           json::serialize(payload) + ");";
}

std::string random_token() {
    // sodium_init() returns 1 when the library is already set up, so only a negative value is a
    // failure; the caller then gets an empty string.
    if (sodium_init() < 0) return {};
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // Two digits per byte plus the terminating zero: 32 * 2 + 1 = 65.
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

// The script returns early in a subframe or when the bridge is already there. invoke() adds the
// token from the closure to the message, parses the JSON reply, and turns a missing reply into
// null and a failure into an Error. listen() wraps each handler in a new function, so a handler
// registered twice has two entries, each removed by its own returned function. __emit() walks a
// copy of the set, so listeners may unsubscribe while it runs, and one that throws does not stop
// the rest.
std::string Bridge::injected_script() const {
    return R"JS((() => {
  if (window.top !== window || window.__BRENSO__) return;
  const token = )JS" +
           json::serialize(json::string(token_)) + R"JS(;
  const channel = window.webkit.messageHandlers.brenso;
  const ipc = Object.freeze({ postMessage: (text) => channel.postMessage(text) });
  const handlers = new Map();
  const bridge = Object.freeze({
    serviceUrl: )JS" +
           json::serialize(json::string(service_origin_)) + R"JS(,
    invoke(cmd, args = {}) {
      return ipc.postMessage(JSON.stringify({ token, cmd, args })).then(
        (reply) => (reply === undefined || reply === null ? null : JSON.parse(reply)),
        (error) => Promise.reject(new Error(error && error.message !== undefined ? error.message : String(error)))
      );
    },
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      const entry = (payload) => handler(payload);
      handlers.get(event).add(entry);
      return () => { const set = handlers.get(event); if (set) set.delete(entry); };
    },
    __emit(event, payload) {
      for (const entry of [...(handlers.get(event) || [])]) {
        try { entry(payload); } catch (error) { console.error('[host-bridge] listener failed:', error); }
      }
    }
  });
  Object.defineProperty(window, '__BRENSO_IPC__', { value: ipc });
  Object.defineProperty(window, '__BRENSO__', { value: bridge });
  // Links that open a new window go to the system's handler instead.
  document.addEventListener('click', (event) => {
    const link = event.target instanceof Element ? event.target.closest('a') : null;
    if (!link || link.target !== '_blank') return;
    const href = link.href || '';
    if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    event.preventDefault();
    bridge.invoke('shell_open', { path: href }).catch((error) => console.error('[shell] open failed:', error));
  }, true);
})();)JS";
}

namespace {

// Accepts a whole number in any of the forms the parser may give it. A double counts only if it
// survives the round trip through an integer: 7.0 gives 7, 7.5 gives nothing. The 9e15 limit lies
// below 2^53, where doubles still hold every integer exactly.
std::optional<std::uint64_t> handle_arg(const json::object& args, const char* name) {
    auto* v = args.if_contains(name);
    if (!v) return std::nullopt;
    if (v->is_uint64()) return v->as_uint64();
    if (v->is_int64() && v->as_int64() > 0) return static_cast<std::uint64_t>(v->as_int64());
    if (v->is_double() && v->as_double() > 0 && v->as_double() < 9e15) {
        auto d = v->as_double();
        auto n = static_cast<std::uint64_t>(d);
        if (static_cast<double>(n) == d) return n;
    }
    return std::nullopt;
}

// An absent, null or non-numeric value gives nothing; others are clamped and cut to whole numbers:
// -5 gives 0, 2.9 gives 2, 5e12 gives 1000000000. Clamping comes before the cast, so the value
// fits even a 32-bit long.
std::optional<long> number_arg(const json::object& args, const char* name) {
    auto* v = args.if_contains(name);
    if (!v || v->is_null() || !v->is_number()) return std::nullopt;
    auto d = v->to_number<double>();
    if (d < 0) return 0L;
    if (d > 1e9) return 1'000'000'000L;
    return static_cast<long>(d);
}

BridgeError bad_args(const char* command) { return BridgeError{std::string("invalid arguments for ") + command}; }

}  // namespace

// The handlers hold client by reference, so it must outlive their use through the bridge.
void add_http_commands(Bridge& bridge, HttpClient& client) {
    bridge.add("http_open", [&client](const CallContext& ctx, const json::object& args, Reply reply) {
        OpenRequest r;
        auto* method = args.if_contains("method");
        auto* url = args.if_contains("url");
        if (!url || !url->is_string()) return reply(bad_args("http_open"));
        r.url = std::string(url->as_string());
        r.method = method && method->is_string() ? std::string(method->as_string()) : "GET";
        if (auto* headers = args.if_contains("headers"); headers && !headers->is_null()) {
            if (!headers->is_array()) return reply(bad_args("http_open"));
            for (const auto& pair : headers->as_array()) {
                if (!pair.is_array() || pair.as_array().size() != 2 || !pair.as_array()[0].is_string() ||
                    !pair.as_array()[1].is_string())
                    return reply(bad_args("http_open"));
                r.headers.emplace_back(std::string(pair.as_array()[0].as_string()),
                                       std::string(pair.as_array()[1].as_string()));
            }
        }
        if (auto* body = args.if_contains("body"); body && !body->is_null()) {
            if (!body->is_string()) return reply(bad_args("http_open"));
            auto bytes = base64_decode(body->as_string());
            // An empty string means an empty body, even if the decoder gives nothing for it.
            if (!bytes && !body->as_string().empty()) return reply(BridgeError{"the request body is not valid base64"});
            r.body = bytes.value_or("");
        }
        r.max_redirections = number_arg(args, "maxRedirections");
        r.connect_timeout_ms = number_arg(args, "connectTimeout");
        if (auto* proxy = args.if_contains("proxy"); proxy && proxy->is_object()) {
            auto* purl = proxy->as_object().if_contains("url");
            if (!purl || !purl->is_string()) return reply(bad_args("http_open"));
            r.proxy_url = std::string(purl->as_string());
            if (auto* np = proxy->as_object().if_contains("noProxy"); np && np->is_string())
                r.no_proxy = std::string(np->as_string());
        }
        if (auto* aic = args.if_contains("acceptInvalidCerts"); aic && aic->is_bool())
            r.accept_invalid_certs = aic->as_bool();
        auto result = client.open(ctx.page, std::move(r));
        if (auto* e = std::get_if<HttpError>(&result)) return reply(BridgeError{e->message});
        reply(json::value(json::object{{"rid", std::get<std::uint64_t>(result)}}));
    });
    bridge.add("http_send", [&client](const CallContext& ctx, const json::object& args, Reply reply) {
        auto rid = handle_arg(args, "rid");
        if (!rid) return reply(bad_args("http_send"));
        // The callback keeps its own copy of reply and nothing that refers to args, so it may run
        // after this handler has returned.
        client.send(ctx.page, *rid, [reply](Outcome<SendResult> r) {
            if (auto* e = std::get_if<HttpError>(&r)) return reply(BridgeError{e->message});
            auto& s = std::get<SendResult>(r);
            json::array headers;
            for (auto& [n, v] : s.headers) headers.push_back(json::array{json::string(n), json::string(v)});
            json::object o{
                {"status", s.status}, {"statusText", s.status_text}, {"url", s.url}, {"headers", std::move(headers)}};
            o["bodyRid"] = s.body_rid ? json::value(*s.body_rid) : json::value(nullptr);
            reply(json::value(std::move(o)));
        });
    });
    bridge.add("http_read_body", [&client](const CallContext& ctx, const json::object& args, Reply reply) {
        auto rid = handle_arg(args, "bodyRid");
        if (!rid) return reply(bad_args("http_read_body"));
        client.read_body(ctx.page, *rid, [reply](Outcome<BodyChunk> r) {
            if (auto* e = std::get_if<HttpError>(&r)) return reply(BridgeError{e->message});
            auto& c = std::get<BodyChunk>(r);
            reply(json::value(
                json::object{{"chunk", c.bytes.empty() ? std::string() : base64_encode(c.bytes)}, {"done", c.done}}));
        });
    });
    bridge.add("http_cancel", [&client](const CallContext& ctx, const json::object& args, Reply reply) {
        // A missing or malformed rid is ignored and still answered with null, unlike in http_send,
        // which reports it as an error.
        if (auto rid = handle_arg(args, "rid")) client.cancel(ctx.page, *rid);
        reply(json::value(nullptr));
    });
    bridge.add("http_cancel_body", [&client](const CallContext& ctx, const json::object& args, Reply reply) {
        if (auto rid = handle_arg(args, "bodyRid")) client.cancel_body(ctx.page, *rid);
        reply(json::value(nullptr));
    });
}

}  // namespace brenso::host
