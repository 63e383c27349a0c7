// Small file helpers shared by the host's stores.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brenso::host {

// Writes a sibling temporary file with `mode`, flushes it and renames it over `file`, so readers
// see the old content or the new one, never a mix. Creates missing parent folders (0700).
bool write_file_atomically(const std::filesystem::path& file, std::string_view content, mode_t mode);

std::optional<std::string> read_file(const std::filesystem::path& file);

// Per-user folders named after the application identifier (XDG base directories).
std::filesystem::path config_dir();
std::filesystem::path cache_dir();
// $XDG_RUNTIME_DIR/com.brenso.app, or a folder under /tmp named after the user id.
std::filesystem::path runtime_dir();

}  // namespace brenso::host
