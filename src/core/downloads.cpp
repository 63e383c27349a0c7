/*
 * Turns the file name a page suggests into a plain one, then finds a path in the download folder
 * that is not yet taken. The result of the first function is meant as the name given to the
 * second, which joins it to the folder as it stands.
 */
#include "core/downloads.hpp"

namespace brenso::host {
namespace fs = std::filesystem;

std::string download_file_name(std::string_view suggested) {
    auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested = suggested.substr(slash + 1);
    std::string name;
    for (char c : suggested) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) name += c;
    }
    // Leading and trailing blanks and dots make names that file managers hide or mangle.
    auto first = name.find_first_not_of(" .");
    if (first == std::string::npos) return "download";
    auto last = name.find_last_not_of(" .");
    name = name.substr(first, last - first + 1);
    // The tail is kept, not the head, so the extension survives: of 300 bytes the first 45 go.
    if (name.size() > 255) name = name.substr(name.size() - 255);
    return name;
}

fs::path free_download_path(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    auto path = folder / name;
    if (!fs::exists(path, ec)) return path;
    // A dot at index 0 starts no extension. "a.tar.gz" splits at its last dot and becomes "a.tar
    // (2).gz".
    auto dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (int n = 2;; ++n) {
        path = folder / (stem + " (" + std::to_string(n) + ")" + ext);
        if (!fs::exists(path, ec)) return path;
    }
}

}  // namespace brenso::host
