// Reading one file out of a multipart/form-data body.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brenso::http {

struct FormFile {
    std::string filename;
    std::string content_type;
    std::string data;
    std::size_t offset = 0;  // where data starts in the body
};

// The value of `key` among a header's parameters (key="value" or key=value); empty when absent.
std::string header_parameter(std::string_view header, std::string_view key);

// The boundary named by a Content-Type header; empty when it is not multipart/form-data.
std::string multipart_boundary(std::string_view content_type);

// The part named `field` of the body; nothing when the body is malformed or has no such part.
std::optional<FormFile> multipart_file(std::string_view body, std::string_view boundary, std::string_view field);

}  // namespace brenso::http
