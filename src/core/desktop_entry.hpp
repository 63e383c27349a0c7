// Registration with the desktop for the current user: the desktop entry that opens brenso://
// links, the icons it names and the scheme's default handler (the XDG desktop entry, icon theme and
// MIME applications conventions). Only what is missing is written.
#pragma once

#include "core/icons.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenso::host {

inline constexpr std::string_view kDesktopFileName = "com.brenso.app.desktop";

// One argument of an Exec line, quoted where the desktop entry rules ask for it.
std::string desktop_exec_argument(std::string_view argument);

// The desktop entry that starts `program` with a link as its argument.
std::string desktop_entry_text(const std::filesystem::path& program);

// `mimeapps` (the text of a mimeapps.list, possibly empty) with `desktop_file` as the default for
// `mime_type`; nothing when the file already names a default for it (the user's choice stays).
std::optional<std::string> with_default_application(std::string_view mimeapps, std::string_view mime_type,
                                                    std::string_view desktop_file);

struct Registration {
    std::vector<std::filesystem::path> written;
    std::string error;  // the first failure; registration goes on with the rest
};

// `data_home` and `config_home` are the XDG base folders ($XDG_DATA_HOME, $XDG_CONFIG_HOME).
Registration register_for_user(const std::filesystem::path& data_home, const std::filesystem::path& config_home,
                               const std::filesystem::path& program, std::span<const IconImage> icons);

// $XDG_DATA_HOME and $XDG_CONFIG_HOME with their defaults under $HOME.
std::filesystem::path data_home();
std::filesystem::path config_home();

}  // namespace brenso::host
