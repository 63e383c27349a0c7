/*
 * Finds one named part by walking the body from delimiter to delimiter, without building a list of
 * parts. The boundary comes from multipart_boundary() and goes into multipart_file(), where an
 * empty one gives no part. header_parameter() serves both, for the boundary in Content-Type and
 * for the names in Content-Disposition.
 */
#include "http/multipart.hpp"

#include "core/text.hpp"

namespace brenso::http {

// The key must be given in lower case, since only the header's side is lowered. Text before the
// first ';' is the main value and is skipped.
std::string header_parameter(std::string_view header, std::string_view key) {
    std::size_t pos = 0;
    while ((pos = header.find(';', pos)) != std::string_view::npos) {
        ++pos;
        auto rest = header.substr(pos);
        auto eq = rest.find('=');
        if (eq == std::string_view::npos) break;
        if (lower(trim(rest.substr(0, eq))) != key) continue;
        auto value = rest.substr(eq + 1);
        value = value.substr(value.find_first_not_of(' ') == std::string_view::npos ? 0 : value.find_first_not_of(' '));
        if (!value.empty() && value.front() == '"') {
            // For "file" in quotes the closing quote is at index 5, so 4 characters are taken;
            // without a closing quote the rest of the header is.
            auto end = value.find('"', 1);
            return std::string(value.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
        }
        return trim(value.substr(0, value.find(';')));
    }
    return {};
}

std::string multipart_boundary(std::string_view content_type) {
    if (lower(trim(content_type.substr(0, content_type.find(';')))) != "multipart/form-data") return {};
    auto b = header_parameter(content_type, "boundary");
    // A boundary may have 70 characters at most; a longer one reads as none.
    return b.size() > 70 ? std::string() : b;
}

std::optional<FormFile> multipart_file(std::string_view body, std::string_view boundary, std::string_view field) {
    if (boundary.empty()) return std::nullopt;
    const std::string delimiter = "--" + std::string(boundary);
    auto pos = body.find(delimiter);
    while (pos != std::string_view::npos) {
        pos += delimiter.size();
        if (body.substr(pos, 2) == "--") return std::nullopt;  // the closing delimiter
        if (body.substr(pos, 2) != "\r\n") return std::nullopt;
        pos += 2;
        auto head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string_view::npos) return std::nullopt;
        auto head = body.substr(pos, head_end - pos);
        auto content_start = head_end + 4;
        // The line break before a delimiter belongs to the delimiter, so the data ends ahead of
        // it.
        auto next = body.find("\r\n" + delimiter, content_start);
        // A part with no delimiter after it is cut off and gives nothing rather than short data.
        if (next == std::string_view::npos) return std::nullopt;

        std::string disposition, type;
        std::size_t line_start = 0;
        while (line_start <= head.size()) {
            auto line_end = head.find("\r\n", line_start);
            auto line = head.substr(
                line_start, line_end == std::string_view::npos ? std::string_view::npos : line_end - line_start);
            auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                auto name = lower(trim(line.substr(0, colon)));
                if (name == "content-disposition") disposition = std::string(line.substr(colon + 1));
                if (name == "content-type") type = trim(line.substr(colon + 1));
            }
            if (line_end == std::string_view::npos) break;
            line_start = line_end + 2;
        }
        if (header_parameter(disposition, "name") == field)
            return FormFile{header_parameter(disposition, "filename"), type,
                            std::string(body.substr(content_start, next - content_start)), content_start};
        // Skips the line break only, leaving pos on the delimiter as the loop expects.
        pos = next + 2;
    }
    return std::nullopt;
}

}  // namespace brenso::http
