/*
 * Replaces files in one step, reads them whole and works out the user's folders from the
 * environment. New content goes to a uniquely named sibling and reaches the real name only by the
 * final rename, so a failure at an earlier step leaves the old content in place.
 */
#include "core/files.hpp"

#include "core/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace brenso::host {
namespace fs = std::filesystem;

bool write_file_atomically(const fs::path& file, std::string_view content, mode_t mode) {
    std::error_code ec;
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ec);
    }
    std::random_device rd;
    auto tmp = file;
    // Staying in the same folder keeps the rename within one file system, which rename requires.
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const char* p = content.data();
    std::size_t left = content.size();
    bool ok = true;
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop advances by n until nothing is left.
        auto n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // open filters mode through the umask, so 0644 under umask 077 would end as 0600; fchmod sets
    // it exactly.
    if (ok && ::fchmod(fd, mode) != 0) ok = false;
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), file.c_str()) != 0) ok = false;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

std::optional<std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

namespace {

fs::path base(const char* variable, const char* fallback_under_home) {
    const char* value = std::getenv(variable);
    // A relative value such as "conf" counts as unset, and the folder under HOME is used.
    if (value && *value == '/') return fs::path(value);
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / fallback_under_home;
}

}  // namespace

fs::path config_dir() { return base("XDG_CONFIG_HOME", ".config") / std::string(kIdentifier); }
fs::path cache_dir() { return base("XDG_CACHE_HOME", ".cache") / std::string(kIdentifier); }

fs::path runtime_dir() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    fs::path root =
        value && *value == '/' ? fs::path(value) : fs::path("/tmp") / ("brenso-" + std::to_string(::getuid()));
    return root / std::string(kIdentifier);
}

}  // namespace brenso::host
