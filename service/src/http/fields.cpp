/*
 * Reads members of a parsed JSON body and builds the success and form-failure answers. A body that
 * is no object, a missing member and a value that is not text all read alike, so a handler need
 * not test the body's shape first.
 */
#include "http/fields.hpp"

#include "core/text.hpp"

#include <boost/json/array.hpp>

namespace brenso::http {

std::optional<std::string> field(const Request& r, const char* name) {
    if (!r.json.is_object()) return std::nullopt;
    const auto* v = r.json.as_object().if_contains(name);
    if (!v || !v->is_string()) return std::nullopt;
    return trim(std::string_view(v->as_string()));
}

std::string raw_field(const Request& r, const char* name) {
    if (!r.json.is_object()) return {};
    const auto* v = r.json.as_object().if_contains(name);
    if (!v || !v->is_string()) return {};
    return std::string(v->as_string());
}

// Chained after field(), it makes a blank entry count as missing; it does not trim, so " " passed
// in directly stays.
std::optional<std::string> non_empty(std::optional<std::string> v) {
    if (!v || v->empty()) return std::nullopt;
    return v;
}

boost::json::object success(boost::json::object fields) {
    boost::json::object o{{"success", true}};
    // Members are written after success, so one of that name would replace the true.
    for (auto& [k, v] : fields) o[k] = std::move(v);
    return o;
}

Response ok(boost::json::object fields) { return Response::json(200, success(std::move(fields))); }

Response form_errors(int status, const FieldErrors& errors, std::string_view message) {
    boost::json::object fields;
    for (const auto& [name, messages] : errors) {
        boost::json::array list;
        for (const auto& m : messages) list.emplace_back(m);
        fields[name] = std::move(list);
    }
    return Response::json(status, boost::json::object{{"success", false},
                                                      {"error", message},
                                                      {"form", boost::json::object{{"errors", std::move(fields)}}}});
}

}  // namespace brenso::http
