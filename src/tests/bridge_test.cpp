/*
 * Sends message texts straight to the command bridge and checks what comes back through the reply
 * callback. Each dispatch takes a caller (window label and page number), the page address, the
 * message and a reply that stores the answer in a Captured. The first test covers which callers
 * may run which commands. The second covers the HTTP commands, where a handle from one call is
 * used in later ones, and the script that delivers an event to a page.
 */
#include "core/bridge.hpp"

#include <gtest/gtest.h>

using namespace brenso::host;
namespace json = boost::json;

namespace {

// The reply callback holds a pointer to this object, so a Captured must stay in place until the
// answer has come. An unset result means there was no answer yet.
struct Captured {
    std::optional<BridgeResult> result;
    Reply reply() {
        return [this](BridgeResult r) { result = std::move(r); };
    }
    std::string error() const {
        // Success and a missing answer both give the empty string, so a test that expects success
        // has to check result as well.
        return result && std::holds_alternative<BridgeError>(*result) ? std::get<BridgeError>(*result).message : "";
    }
    // Only for calls that succeeded: result must be set, and std::get throws if it holds an error.
    json::value value() const { return std::get<json::value>(*result); }
};

// The parts are joined without escaping, so token and cmd must not contain quotes and args must be
// a complete JSON value.
std::string message(const std::string& token, const std::string& cmd, const std::string& args = "{}") {
    return R"({"token":")" + token + R"(","cmd":")" + cmd + R"(","args":)" + args + "}";
}

}  // namespace

TEST(Bridge, OriginTokenAndPermissionGateEveryCall) {
    Bridge bridge("tok", "brenso-app");
    int calls = 0;
    bridge.add("app_version", [&](const CallContext&, const json::object&, Reply r) {
        ++calls;
        r(json::value("0.2.2"));
    });
    bridge.add("window_set_focus", [&](const CallContext&, const json::object&, Reply r) {
        ++calls;
        r(json::value(nullptr));
    });
    const std::string page = "brenso-app://localhost/dashboard";
    // A wrong origin, token or label gets the same answer as a command without permission.
    // window_set_focus has a handler here and is still refused, so adding a handler grants
    // nothing. A message without cmd counts as invalid.
    struct Case {
        std::string label, uri, text, error;
    } cases[] = {
        {"main", page, message("tok", "app_version"), ""},
        {"window-2-1700000000", page, message("tok", "app_version"), ""},
        {"main", "https://localhost:8443/", message("tok", "app_version"), "command not allowed: app_version"},
        {"main", "brenso-app://evil.com/", message("tok", "app_version"), "command not allowed: app_version"},
        {"main", page, message("wrong", "app_version"), "command not allowed: app_version"},
        {"other", page, message("tok", "app_version"), "command not allowed: app_version"},
        {"main", page, message("tok", "window_set_focus"), "command not allowed: window_set_focus"},
        {"main", page, message("tok", "fs_write"), "unknown command: fs_write"},
        {"main", page, "not json", "invalid message"},
        {"main", page, R"({"token":"tok"})", "invalid message"},
    };
    for (const auto& c : cases) {
        Captured cap;
        bridge.dispatch({c.label, 1}, c.uri, c.text, cap.reply());
        ASSERT_TRUE(cap.result) << c.text;
        EXPECT_EQ(cap.error(), c.error) << c.label << " " << c.uri << " " << c.text;
    }
    // Only the first two rows may reach a handler; a refusal that ran one anyway would raise the
    // count.
    EXPECT_EQ(calls, 2);
}

TEST(Bridge, HttpOpenRefusalsAndEventScript) {
    HttpClient client({UrlScope("https://brenso.example:8443"), {}, std::nullopt});
    Bridge bridge("tok", "brenso-app");
    add_http_commands(bridge, client);
    const std::string page = "brenso-app://localhost/";
    // Each row is refused by http_open itself. For a bad header the error names only the header,
    // even when the line break is in its value.
    struct Case {
        std::string args, error;
    } cases[] = {
        {R"({"method":"GET","url":"https://evil.example:8443/","headers":[],"body":null})",
         "URL not allowed: https://evil.example:8443/"},
        {R"({"method":"GET","url":"http://brenso.example:8443/","headers":[]})",
         "URL not allowed: http://brenso.example:8443/"},
        {R"({"method":"GET","url":"https://brenso.example:8443/","acceptInvalidCerts":true})",
         "acceptInvalidCerts is not allowed"},
        {R"({"method":"GET","url":"https://brenso.example:8443/","headers":[["X-Bad\n","v"]]})",
         "invalid header: X-Bad\n"},
        {R"({"method":"GET","url":"https://brenso.example:8443/","headers":[["X-A","a\r\nInjected: 1"]]})",
         "invalid header: X-A"},
        {R"({"method":"GET","url":"https://brenso.example:8443/","proxy":{"url":"file:///etc/passwd"}})",
         "proxy not allowed: file:///etc/passwd"},
        {R"({"method":"POST","url":"https://brenso.example:8443/","body":"%%%"})",
         "the request body is not valid base64"},
    };
    for (const auto& c : cases) {
        Captured cap;
        bridge.dispatch({"main", 1}, page, message("tok", "http_open", c.args), cap.reply());
        EXPECT_EQ(cap.error(), c.error) << c.args;
    }
    Captured opened;
    // The scope names brenso.example and this host is api.brenso.example, so subdomains on the
    // same port are accepted.
    bridge.dispatch({"main", 1}, page,
                    message("tok", "http_open", R"({"method":"GET","url":"https://api.brenso.example:8443/x"})"),
                    opened.reply());
    ASSERT_EQ(opened.error(), "");
    auto rid = opened.value().as_object().at("rid").as_uint64();
    // Handles belong to the page that opened them.
    Captured foreign;
    // The label is the same but the page number is 2 instead of 1, and the answer is the one for a
    // handle that does not exist.
    bridge.dispatch({"main", 2}, page, message("tok", "http_send", R"({"rid":)" + std::to_string(rid) + "}"),
                    foreign.reply());
    EXPECT_EQ(foreign.error(), "unknown request: " + std::to_string(rid));
    Captured cancelled;
    bridge.dispatch({"main", 1}, page, message("tok", "http_cancel", R"({"rid":)" + std::to_string(rid) + "}"),
                    cancelled.reply());
    EXPECT_TRUE(cancelled.value().is_null());
    Captured gone;
    // Cancelling drops the handle, so the page that opened it can no longer send it.
    bridge.dispatch({"main", 1}, page, message("tok", "http_send", R"({"rid":)" + std::to_string(rid) + "}"),
                    gone.reply());
    EXPECT_EQ(gone.error(), "unknown request: " + std::to_string(rid));
    Captured unknown_body;
    bridge.dispatch({"main", 1}, page, message("tok", "http_read_body", R"({"bodyRid":999})"), unknown_body.reply());
    EXPECT_EQ(unknown_body.error(), "unknown body: 999");

    // The payload is written as a JSON string, so its double quote is escaped and cannot end the
    // literal early. The test on window.__BRENSO__ makes the script do nothing in a page without
    // that object.
    EXPECT_EQ(event_script("deep-link-received", json::value("brenso://x\"');</script>")),
              R"(window.__BRENSO__ && window.__BRENSO__.__emit("deep-link-received", "brenso://x\"');</script>");)");
}
