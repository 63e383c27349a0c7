// Desktop releases: the folder the service serves updates from, its manifest, and publishing a
// signed package into it.
//
// The folder (BRENSO_RELEASE_DIR, default DATA_DIR/releases) holds the packages and one manifest,
// latest.json: {version, notes, pub_date, platforms: {"<os>-<arch>": {file, signature}}}, where
// file is a package in the folder and signature the base64 text of its minisign signature file.
// The service answers it to the desktop updater with each file turned into its download address.
#pragma once

#include "core/config.hpp"

#include <boost/json/object.hpp>

#include <compare>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brenso::updates {

// A semantic version (major.minor.patch, optional pre-release and build).
struct Version {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; empty for a release
    static std::optional<Version> parse(std::string_view text);
};
// Semantic-version precedence (build metadata ignored; a pre-release sorts before its release).
std::strong_ordering compare(const Version& a, const Version& b);

std::filesystem::path release_dir(const Config& config);

// A name the folder may hold and serve: letters, digits, '.', '_' and '-', starting with a letter
// or digit, at most 128 characters. No separator, so it never leaves the folder.
bool safe_file_name(std::string_view name);

struct Platform {
    std::string file;
    std::string signature;  // base64 of the .minisig text
};
struct Release {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::map<std::string, Platform> platforms;
};
struct NoRelease {};
struct Malformed {
    std::string reason;
};
using Loaded = std::variant<NoRelease, Release, Malformed>;

// Reads the folder's manifest; Malformed when it is not the shape above, names an unsafe or
// missing package, or carries a signature that is not a minisign signature.
Loaded load(const std::filesystem::path& dir);

// The manifest the desktop updater reads, each platform's file as `base_url` + the files path.
boost::json::object manifest_json(const Release& r, std::string_view base_url);

// Checks that text is a minisign signature file (untrusted comment, a non-legacy Ed25519
// signature, trusted comment, global signature); the reason it is not, empty when it is.
std::string check_signature_file(std::string_view text);

struct PublishRequest {
    std::string version;
    std::string notes;
    std::filesystem::path package;
    std::filesystem::path signature;
    std::string platform;                             // "<os>-<arch>", such as linux-x86_64
    std::optional<std::filesystem::path> public_key;  // when given, the package must verify with it
};
struct PublishResult {
    int status = 0;
    std::string message;
};
// Copies the package into the folder and writes the manifest in one rename. A newer version
// replaces the manifest; the same version adds or replaces its platform; an older one is refused.
PublishResult publish(const std::filesystem::path& dir, const PublishRequest& request);

// `brenso-service publish-update --version X --notes TEXT --package FILE --signature FILE.minisig
// --platform OS-ARCH [--public-key FILE] [--release-dir DIR] [--data-dir DIR]`.
PublishResult publish_command(const std::vector<std::string>& args);

}  // namespace brenso::updates
