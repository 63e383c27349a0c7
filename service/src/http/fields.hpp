// What handlers read from a request and the answers they give: the one way to read body
// fields, to refuse a form and to say that something worked.
#pragma once

#include "http/message.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brenso::http {

// The text of a JSON body member, trimmed; nothing when absent, null or not text.
std::optional<std::string> field(const Request& r, const char* name);
// The same, empty when missing.
inline std::string text_field(const Request& r, const char* name) { return field(r, name).value_or(""); }
// The text exactly as sent, for secrets such as passwords; empty when missing or not text.
std::string raw_field(const Request& r, const char* name);
// Trimmed text; empty text becomes nothing.
std::optional<std::string> non_empty(std::optional<std::string> v);

// The signed-in caller's account id (routes above the public level always have one).
inline const std::string& caller_id(const Request& r) { return r.caller->user_id; }

// A JSON null or the text.
inline boost::json::value opt(const std::optional<std::string>& v) {
    return v ? boost::json::value(*v) : boost::json::value(nullptr);
}
// base + key, or null without a key: the address a stored file is served at.
inline boost::json::value url_or_null(const std::optional<std::string>& key, std::string_view base) {
    return key ? boost::json::value(std::string(base) + *key) : boost::json::value(nullptr);
}

// {"success": true, ...fields}
boost::json::object success(boost::json::object fields = {});
// 200 with {"success": true, ...fields}.
Response ok(boost::json::object fields = {});

using FieldErrors = std::map<std::string, std::vector<std::string>>;
inline constexpr const char* kCorrectFields = "Please correct the highlighted fields";
// {"success": false, "error": message, "form": {"errors": {field: [messages]}}}
Response form_errors(int status, const FieldErrors& errors, std::string_view message = kCorrectFields);

}  // namespace brenso::http
