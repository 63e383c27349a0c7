// Where a page's download is saved: the suggested name made safe, and a free path for it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brenso::host {

// The last path segment of `suggested` without control characters; "download" when nothing
// usable is left (empty, "." or ".."). Never contains a slash, so it cannot leave its folder.
std::string download_file_name(std::string_view suggested);

// `folder / name`, or "stem (2).ext", "stem (3).ext", ... when that file exists already.
std::filesystem::path free_download_path(const std::filesystem::path& folder, const std::string& name);

}  // namespace brenso::host
