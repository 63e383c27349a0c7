#include "core/updater.hpp"

#include "core/files.hpp"
#include "core/semver.hpp"

#include <algorithm>

#include <archive.h>
#include <archive_entry.h>
#include <boost/json.hpp>

namespace brenso::host {

namespace json = boost::json;

CheckResult evaluate_manifest(int status, std::string_view body, std::string_view current_version,
                              std::string_view platform) {
    if (status == 204) return NoUpdate{};
    if (status < 200 || status > 299)
        return UpdateError{"the update server answered with status " + std::to_string(status)};
    boost::system::error_code ec;
    auto value = json::parse(body, ec);
    if (ec || !value.is_object()) return UpdateError{"the update manifest is not valid JSON"};
    const auto& root = value.as_object();
    auto* version = root.if_contains("version");
    if (!version || !version->is_string()) return UpdateError{"the update manifest has no version"};
    auto offered = SemVer::parse(version->as_string());
    auto current = SemVer::parse(current_version);
    if (!offered) return UpdateError{"the update manifest's version is not a semantic version"};
    if (!current) return UpdateError{"this program's version is not a semantic version"};
    auto* platforms = root.if_contains("platforms");
    if (!platforms || !platforms->is_object()) return UpdateError{"the update manifest has no platforms"};
    auto* entry = platforms->as_object().if_contains(platform);
    if (!entry || !entry->is_object())
        return UpdateError{"the platform " + std::string(platform) + " was not found on the updater response"};
    const auto& e = entry->as_object();
    auto* url = e.if_contains("url");
    if (!url || !url->is_string()) return UpdateError{"the `url` field was not set on the updater response"};
    auto* signature = e.if_contains("signature");
    if (!signature || !signature->is_string())
        return UpdateError{"the `signature` field was not set on the updater response"};
    if (compare(*offered, *current) != std::strong_ordering::greater) return NoUpdate{};
    UpdateOffer offer;
    offer.version = std::string(version->as_string());
    offer.current_version = std::string(current_version);
    if (auto* date = root.if_contains("pub_date"); date && date->is_string())
        offer.date = std::string(date->as_string());
    if (auto* notes = root.if_contains("notes"); notes && notes->is_string())
        offer.body = std::string(notes->as_string());
    offer.url = std::string(url->as_string());
    offer.signature = std::string(signature->as_string());
    return offer;
}

std::optional<std::string> extract_program(std::string_view package, std::string_view program_name) {
    struct archive* a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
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
            bool depth_ok = std::count(name.begin(), name.end(), '/') <= 1;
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
