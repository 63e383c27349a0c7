/*
 * Gets a program's bytes out of a package held in memory and writes such bytes over a target file.
 * Extraction reads entries in order and stops at the first match; the two functions are
 * independent, so the caller passes the extracted bytes on to installation.
 */
#include "core/updater.hpp"

#include "core/files.hpp"

#include <algorithm>

#include <archive.h>
#include <archive_entry.h>

namespace brenso::host {

std::optional<std::string> extract_program(std::string_view package, std::string_view program_name) {
    struct archive* a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
    // The raw format has to be enabled separately. It presents data that is no known archive as a
    // single entry.
    archive_read_support_format_raw(a);
    std::optional<std::string> found;
    if (archive_read_open_memory(a, package.data(), package.size()) == ARCHIVE_OK) {
        struct archive_entry* entry = nullptr;
        bool raw = false;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            raw = archive_format(a) == ARCHIVE_FORMAT_RAW;
            std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
            while (name.starts_with("./")) name.erase(0, 2);
            auto slash = name.rfind('/');
            auto base = slash == std::string::npos ? name : name.substr(slash + 1);
            // At most one folder, counted after "./" is stripped: "./app/prog" has one slash and
            // passes, "a/b/prog" has two and is skipped.
            bool depth_ok = std::count(name.begin(), name.end(), '/') <= 1;
            // A raw entry is taken whatever its name, since the data brings no file name with it.
            bool wanted = raw || (archive_entry_filetype(entry) == AE_IFREG && base == program_name && depth_ok);
            if (!wanted) {
                archive_read_data_skip(a);
                continue;
            }
            std::string content;
            char buffer[65536];
            la_ssize_t n = 0;
            while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
                content.append(buffer, static_cast<std::size_t>(n));
            // A read error leaves found unset, so a truncated program is not returned.
            if (n < 0) break;
            found = std::move(content);
            break;
        }
    }
    archive_read_free(a);
    if (found && found->empty()) return std::nullopt;
    return found;
}

std::string install_program(const std::filesystem::path& target, std::string_view program) {
    if (program.empty()) return "the update package is empty";
    if (!write_file_atomically(target, program, 0755))
        return "the update could not replace " + target.filename().string();
    return {};
}

}  // namespace brenso::host
