// Small helpers shared by the organisation and project routes.
#pragma once

#include "app/services.hpp"
#include "http/message.hpp"
#include "http/router.hpp"

#include <boost/json.hpp>

#include <optional>
#include <string>

namespace brenso::org {

// A JSON null or the text.
inline boost::json::value opt(const std::optional<std::string>& v) {
    return v ? boost::json::value(*v) : boost::json::value(nullptr);
}

// The text of a body field, trimmed; nothing when absent, null or not text.
std::optional<std::string> field(const http::Request& r, const char* name);

// Trimmed text; empty text becomes nothing.
std::optional<std::string> non_empty(std::optional<std::string> v);

std::string trim(std::string_view s);
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Length in characters (UTF-8 code points), for the length limits users see.
std::size_t char_length(std::string_view s);

// Business numbers are compared without spaces, hyphens and full stops, in upper case.
std::string normalise_business_number(std::string_view s);

inline std::string org_image_url(const std::optional<std::string>& key) {
    return key ? "/api/organisations/image/" + *key : std::string();
}

inline boost::json::value image_url_or_null(const std::optional<std::string>& key, const char* base) {
    return key ? boost::json::value(std::string(base) + *key) : boost::json::value(nullptr);
}

inline const std::string& caller_id(const http::Request& r) { return r.caller->user_id; }

// A route handler calling `fn` with the services.
inline http::Handler handler(Services& s, http::Response (*fn)(Services&, http::Request&)) {
    return [&s, fn](http::Request& r) { return fn(s, r); };
}

// An answer with "success": true followed by the given fields.
boost::json::object success(boost::json::object fields = {});

}  // namespace brenso::org
