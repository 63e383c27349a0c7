// The release manifest: what the update endpoint answers and whether it offers a newer version.
#include "core/semver.hpp"
#include "core/updater.hpp"

#include <boost/json.hpp>

namespace brenso::host {

namespace json = boost::json;

// The checks run in a fixed order and the first one that fails decides the error text. Each
// outcome is returned as a value of the variant.
CheckResult evaluate_manifest(int status, std::string_view body, std::string_view current_version,
                              std::string_view platform) {
    // Handled before the 2xx range because this answer has no body, which the JSON step would
    // report as an error.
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
    // Compared only after the entry has been checked, so an incomplete manifest is an error even
    // when its version is not newer. With 1.2.0 running, an offered "1.2.0-rc.1" ranks lower and
    // "1.2.0+b2" ranks equal, so both give NoUpdate.
    if (compare(*offered, *current) != std::strong_ordering::greater) return NoUpdate{};
    UpdateOffer offer;
    // Keeps the manifest's own spelling, including a leading 'v' or build part that parsing drops.
    offer.version = std::string(version->as_string());
    offer.current_version = std::string(current_version);
    // The date and the notes are optional: a missing field or one of another type leaves the
    // string empty and does not stop the offer.
    if (auto* date = root.if_contains("pub_date"); date && date->is_string())
        offer.date = std::string(date->as_string());
    if (auto* notes = root.if_contains("notes"); notes && notes->is_string())
        offer.body = std::string(notes->as_string());
    offer.url = std::string(url->as_string());
    // Passed on as text; this function neither decodes nor checks it.
    offer.signature = std::string(signature->as_string());
    return offer;
}

}  // namespace brenso::host
