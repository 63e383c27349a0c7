/*
 * Registers the program with a user's Linux desktop: a launcher entry, its icons and the handler
 * for the deep-link scheme. register_for_user() writes the files, while desktop_entry_text() and
 * with_default_application() build text without touching the disk. The launcher and icons are
 * written only where nothing exists, and a default already chosen for the scheme is kept, so a
 * second run leaves them alone.
 */
#include "core/desktop_entry.hpp"

#include "core/config.hpp"
#include "core/files.hpp"

#include <cstdlib>

namespace brenso::host {
namespace fs = std::filesystem;

// /opt/50% off/app becomes "/opt/50%% off/app", quoted because of the space. Within quotes a
// dollar sign comes out as \\$ and one backslash as four.
std::string desktop_exec_argument(std::string_view argument) {
    // Field codes start with '%': a literal one is written twice, quoted or not.
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`=";
    bool quote = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    for (char c : argument) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        // Inside quotes these four take a backslash; the file's own string escaping then
        // doubles every backslash.
        if (quote && c == '\\') {
            out += "\\\\\\\\";
            continue;
        }
        if (quote && (c == '"' || c == '`' || c == '$')) out += "\\\\";
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    if (quote) out += '"';
    return out;
}

std::string desktop_entry_text(const fs::path& program) {
    std::string text = "[Desktop Entry]\nType=Application\nName=";
    text += kProductName;
    text += "\nComment=Construction project management\nExec=";
    text += desktop_exec_argument(program.string());
    // %u is the field code the desktop replaces with the link being opened, so it is added after
    // the escaping, which would double its percent sign.
    text += " %u\nIcon=";
    text += kIdentifier;
    text += "\nTerminal=false\nCategories=Office;ProjectManagement;\nMimeType=x-scheme-handler/";
    text += kDeepLinkScheme;
    text += ";\nStartupWMClass=brenso\n";
    return text;
}

// Nothing is returned when the section already has a line for the type, whatever program it names.
std::optional<std::string> with_default_application(std::string_view mimeapps, std::string_view mime_type,
                                                    std::string_view desktop_file) {
    constexpr std::string_view section = "[Default Applications]";
    std::string key = std::string(mime_type) + "=";
    std::string entry = key + std::string(desktop_file) + ";\n";
    std::string out;
    bool in_section = false, inserted = false;
    std::size_t pos = 0;
    while (pos < mimeapps.size()) {
        auto end = mimeapps.find('\n', pos);
        auto line = mimeapps.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? mimeapps.size() : end + 1;
        if (line.starts_with('[')) {
            in_section = line == section;
        } else if (in_section && line.starts_with(key)) {
            return std::nullopt;
        }
        out += line;
        out += '\n';
        // The inserted flag keeps a repeated section header from getting a second entry.
        if (in_section && line == section && !inserted) {
            out += entry;
            inserted = true;
        }
    }
    if (!inserted) {
        if (!out.empty() && out != "\n") out += '\n';
        out += std::string(section) + "\n" + entry;
    }
    return out;
}

// A failed write does not stop the later steps; error keeps the first failure, and written lists
// just the files this call created or changed.
Registration register_for_user(const fs::path& data_home, const fs::path& config_home, const fs::path& program,
                               std::span<const IconImage> icons) {
    Registration r;
    auto write_missing = [&r](const fs::path& file, std::string_view content) {
        std::error_code ec;
        if (fs::exists(file, ec)) return;
        if (write_file_atomically(file, content, 0644))
            r.written.push_back(file);
        else if (r.error.empty())
            r.error = "cannot write " + file.string();
    };
    write_missing(data_home / "applications" / kDesktopFileName, desktop_entry_text(program));
    for (const auto& icon : icons) {
        auto size = std::to_string(icon.size);
        write_missing(data_home / "icons/hicolor" / (size + "x" + size) / "apps" / (std::string(kIdentifier) + ".png"),
                      icon.png);
    }
    auto list = config_home / "mimeapps.list";
    auto current = read_file(list);
    std::error_code ec;
    // An existing list that cannot be read must not pass for an empty one, or the write below
    // would replace the user's other defaults with this entry alone.
    if (!current && fs::exists(list, ec)) {
        if (r.error.empty()) r.error = "cannot read " + list.string();
        return r;
    }
    auto updated = with_default_application(current.value_or(""), "x-scheme-handler/" + std::string(kDeepLinkScheme),
                                            kDesktopFileName);
    if (updated) {
        if (write_file_atomically(list, *updated, 0644))
            r.written.push_back(list);
        else if (r.error.empty())
            r.error = "cannot write " + list.string();
    }
    return r;
}

namespace {

fs::path xdg(const char* variable, const char* under_home) {
    const char* value = std::getenv(variable);
    // A relative or empty value is ignored and the directory under HOME is used; with HOME unset
    // or empty, /tmp takes its place.
    if (value && *value == '/') return value;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / under_home;
}

}  // namespace

fs::path data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }
fs::path config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }

}  // namespace brenso::host
