// The host side of self-update: the release manifest, the offer, and installing a package.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brenso::host {

struct UpdateOffer {
    std::string version;
    std::string current_version;
    std::string date;
    std::string body;
    std::string url;
    std::string signature;  // base64 of the .minisig text
};

struct NoUpdate {};
struct UpdateError {
    std::string message;
};

using CheckResult = std::variant<NoUpdate, UpdateOffer, UpdateError>;

// Decides from the manifest answer: 204 is no update, another non-2xx an error; the entry of
// `platform` must carry `url` and `signature`; only a newer version is offered.
CheckResult evaluate_manifest(int status, std::string_view body, std::string_view current_version,
                              std::string_view platform);

// Takes the program out of a package: a .tar.gz (or any archive libarchive reads) holding a
// regular file named `program_name` (at the top or in one folder), or that file alone when the
// package is not an archive. Nothing when the package holds no such file.
std::optional<std::string> extract_program(std::string_view package, std::string_view program_name);

// Replaces `target` with `program` in one rename (a temporary file beside it, mode 0755).
// Returns an error text, empty on success.
std::string install_program(const std::filesystem::path& target, std::string_view program);

}  // namespace brenso::host
