#include "files/blob_store.hpp"

#include "core/ids.hpp"
#include "core/text.hpp"
#include "files/store.hpp"
#include "http/multipart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace brenso::files {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPiece = 1 << 20;  // bytes read or written at a time

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// An open file descriptor, closed on the way out.
class Fd {
public:
    Fd(const fs::path& path, int flags, mode_t mode = 0600) : fd_(::open(path.c_str(), flags | O_CLOEXEC, mode)) {
        if (fd_ < 0) fail("cannot open", path);
    }
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Reads up to n bytes at offset; fewer only at the end of the file.
std::size_t read_at(int fd, char* buf, std::size_t n, std::uint64_t offset, const fs::path& path) {
    std::size_t got = 0;
    while (got < n) {
        auto r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            fail("cannot read", path);
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

void write_all(int fd, const char* p, std::size_t n, const fs::path& path) {
    while (n > 0) {
        auto w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", path);
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

std::string hex_digest(crypto_hash_sha256_state& state) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

void sync_directory(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

constexpr std::string_view kTemporaryMark = ".tmp-";

// A new file written under a temporary name, hashed as it goes; finish() flushes it to disk and
// renames it into place. Unfinished, it is removed.
class Writer {
public:
    explicit Writer(fs::path final_path) : final_(std::move(final_path)) {
        fs::create_directories(final_.parent_path());
        tmp_ = final_;
        tmp_ += std::string(kTemporaryMark) + ids::random_hex(4);
        fd_ = std::make_unique<Fd>(tmp_, O_WRONLY | O_CREAT | O_EXCL);
        crypto_hash_sha256_init(&state_);
    }
    ~Writer() {
        if (!done_) {
            fd_.reset();
            std::error_code ec;
            fs::remove(tmp_, ec);
        }
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    int fd() const { return fd_->get(); }
    const fs::path& temporary() const { return tmp_; }

    void write(const char* p, std::size_t n) {
        hash(p, n);
        write_all(fd_->get(), p, n, tmp_);
    }
    // For bytes that reached the file some other way (copy_file_range).
    void hash(const char* p, std::size_t n) {
        crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(p), n);
        size_ += n;
    }
    void add_size(std::uint64_t n) { size_ += n; }

    // Renames into place; `sha256` replaces the running hash when given.
    Stored finish(const std::string& key, std::optional<std::string> sha256 = std::nullopt) {
        if (::fsync(fd_->get()) != 0) fail("cannot flush", tmp_);
        fd_->close();
        fs::rename(tmp_, final_);
        done_ = true;
        sync_directory(final_.parent_path());
        return {key, size_, sha256 ? *sha256 : hex_digest(state_)};
    }

private:
    fs::path final_, tmp_;
    std::unique_ptr<Fd> fd_;
    crypto_hash_sha256_state state_;
    std::uint64_t size_ = 0;
    bool done_ = false;
};

// The first position of `needle` in [from, end) of the file, read in pieces.
std::optional<std::uint64_t> find_in_file(int fd, const fs::path& path, std::string_view needle, std::uint64_t from,
                                          std::uint64_t end, std::string& buf) {
    if (needle.empty() || end < from) return std::nullopt;
    buf.resize(kPiece);
    while (from < end && end - from >= needle.size()) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end - from));
        auto got = read_at(fd, buf.data(), want, from, path);
        std::string_view view(buf.data(), got);
        if (auto at = view.find(needle); at != std::string_view::npos) return from + at;
        if (got < needle.size() || got < want) return std::nullopt;
        from += got - (needle.size() - 1);
    }
    return std::nullopt;
}

bool valid_upload_id(std::string_view id) { return valid_key(id); }

}  // namespace

std::string sha256_of(const fs::path& file) {
    Fd fd(file, O_RDONLY);
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::string buf(kPiece, '\0');
    std::uint64_t offset = 0;
    for (;;) {
        auto got = read_at(fd.get(), buf.data(), buf.size(), offset, file);
        if (got == 0) break;
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buf.data()), got);
        offset += got;
    }
    return hex_digest(state);
}

std::optional<FormPart> find_form_file(const fs::path& body, std::string_view boundary, std::string_view field) {
    if (boundary.empty()) return std::nullopt;
    Fd fd(body, O_RDONLY);
    std::error_code ec;
    const std::uint64_t size = fs::file_size(body, ec);
    if (ec) return std::nullopt;
    const std::string delimiter = "--" + std::string(boundary);
    const std::string next_delimiter = "\r\n" + delimiter;
    std::string buf;
    auto pos = find_in_file(fd.get(), body, delimiter, 0, size, buf);
    constexpr std::size_t kHeadLimit = 16 * 1024;
    while (pos) {
        std::uint64_t at = *pos + delimiter.size();
        std::string head(std::min<std::uint64_t>(kHeadLimit, size - std::min(size, at)), '\0');
        head.resize(read_at(fd.get(), head.data(), head.size(), at, body));
        if (!head.starts_with("\r\n")) return std::nullopt;  // the closing delimiter, or garbage
        auto head_end = head.find("\r\n\r\n", 2);
        if (head_end == std::string::npos) return std::nullopt;
        std::string disposition, type;
        std::string_view lines(head.data() + 2, head_end - 2);
        while (!lines.empty()) {
            auto line_end = lines.find("\r\n");
            auto line = lines.substr(0, line_end);
            if (auto colon = line.find(':'); colon != std::string_view::npos) {
                auto name = lower(trim(line.substr(0, colon)));
                if (name == "content-disposition") disposition = std::string(line.substr(colon + 1));
                if (name == "content-type") type = trim(line.substr(colon + 1));
            }
            if (line_end == std::string_view::npos) break;
            lines.remove_prefix(line_end + 2);
        }
        const std::uint64_t content = at + head_end + 4;
        auto next = find_in_file(fd.get(), body, next_delimiter, content, size, buf);
        if (!next) return std::nullopt;
        if (http::header_parameter(disposition, "name") == field)
            return FormPart{http::header_parameter(disposition, "filename"), type,
                            Span{body, content, *next - content}};
        pos = *next + 2;
    }
    return std::nullopt;
}

LocalBlobStore::LocalBlobStore(fs::path root, fs::path parts_root)
    : root_(std::move(root)), parts_root_(std::move(parts_root)) {}

fs::path LocalBlobStore::local_path(const std::string& key) const {
    if (!valid_key(key)) throw std::invalid_argument("not a file key");
    return root_ / key.substr(0, 2) / key;
}

fs::path LocalBlobStore::part_path(const std::string& upload_id, int part_number) const {
    if (!valid_upload_id(upload_id) || part_number < 1) throw std::invalid_argument("not an upload part");
    return parts_root_ / upload_id / std::to_string(part_number);
}

Stored LocalBlobStore::put(const Span& source) {
    auto key = ids::random_id(32);
    Writer out(local_path(key));
    Fd in(source.file, O_RDONLY);
    std::string buf(kPiece, '\0');
    std::uint64_t done = 0;
    while (done < source.length) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, source.length - done));
        auto got = read_at(in.get(), buf.data(), want, source.offset + done, source.file);
        if (got == 0) throw std::runtime_error("the upload ended early: " + source.file.string());
        out.write(buf.data(), got);
        done += got;
    }
    return out.finish(key);
}

Stored LocalBlobStore::put_part(const std::string& upload_id, int part_number, const fs::path& spooled) {
    const auto target = part_path(upload_id, part_number);
    // The whole file's hash grows with the parts while they come in order.
    std::optional<crypto_hash_sha256_state> whole;
    {
        std::lock_guard lock(mutex_);
        auto it = running_.find(upload_id);
        if (it == running_.end() && part_number == 1) {
            it = running_.emplace(upload_id, Running{}).first;
            crypto_hash_sha256_init(&it->second.state);
        }
        if (it != running_.end()) {
            if (it->second.next_part == part_number) {
                whole = it->second.state;
                it->second.next_part = -part_number;  // being hashed
            } else {
                it->second.next_part = 0;  // out of order: joining reads the parts
            }
        }
    }
    Fd in(spooled, O_RDONLY);
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::string buf(kPiece, '\0');
    std::uint64_t size = 0;
    for (;;) {
        auto got = read_at(in.get(), buf.data(), buf.size(), size, spooled);
        if (got == 0) break;
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buf.data()), got);
        if (whole) crypto_hash_sha256_update(&*whole, reinterpret_cast<const unsigned char*>(buf.data()), got);
        size += got;
    }
    in.close();
    fs::create_directories(target.parent_path());
    std::error_code ec;
    fs::rename(spooled, target, ec);
    if (ec) {
        // Another file system: copy instead.
        fs::copy_file(spooled, target, fs::copy_options::overwrite_existing);
    }
    if (whole) {
        std::lock_guard lock(mutex_);
        auto it = running_.find(upload_id);
        if (it != running_.end() && it->second.next_part == -part_number) {
            it->second.state = *whole;
            it->second.next_part = part_number + 1;
        }
    }
    return {upload_id + "/" + std::to_string(part_number), size, hex_digest(state)};
}

Stored LocalBlobStore::join(const std::string& upload_id, int part_count) {
    std::optional<std::string> whole;
    {
        std::lock_guard lock(mutex_);
        if (auto it = running_.find(upload_id); it != running_.end() && it->second.next_part == part_count + 1)
            whole = hex_digest(it->second.state);
    }
    auto key = ids::random_id(32);
    Writer out(local_path(key));
    std::string buf;
    for (int n = 1; n <= part_count; ++n) {
        const auto part = part_path(upload_id, n);
        Fd in(part, O_RDONLY);
        if (whole) {
            // The hash is known: the kernel copies the bytes without bringing them here.
            loff_t in_off = 0;
            for (;;) {
                auto copied = ::copy_file_range(in.get(), &in_off, out.fd(), nullptr, 1 << 30, 0);
                if (copied < 0) {
                    if (errno == EINTR) continue;
                    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
                    fail("cannot copy", part);
                }
                if (copied == 0) break;
                out.add_size(static_cast<std::uint64_t>(copied));
            }
            if (in_off == static_cast<loff_t>(fs::file_size(part))) continue;
            // The kernel could not copy: go on by reading from where it stopped.
            buf.resize(kPiece);
            for (std::uint64_t off = static_cast<std::uint64_t>(in_off);;) {
                auto got = read_at(in.get(), buf.data(), buf.size(), off, part);
                if (got == 0) break;
                write_all(out.fd(), buf.data(), got, out.temporary());
                out.add_size(got);
                off += got;
            }
        } else {
            buf.resize(kPiece);
            for (std::uint64_t off = 0;;) {
                auto got = read_at(in.get(), buf.data(), buf.size(), off, part);
                if (got == 0) break;
                out.write(buf.data(), got);
                off += got;
            }
        }
    }
    return out.finish(key, whole);
}

void LocalBlobStore::drop_parts(const std::string& upload_id) {
    {
        std::lock_guard lock(mutex_);
        running_.erase(upload_id);
    }
    if (!valid_upload_id(upload_id)) return;
    std::error_code ec;
    fs::remove_all(parts_root_ / upload_id, ec);
}

std::vector<std::string> LocalBlobStore::part_uploads() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(parts_root_, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (valid_upload_id(name)) out.push_back(name);
    }
    return out;
}

http::FileBody LocalBlobStore::read(const std::string& key, std::uint64_t offset, std::uint64_t length) const {
    return http::FileBody{local_path(key), offset, length};
}

void LocalBlobStore::remove(const std::string& key) {
    if (!valid_key(key)) return;
    std::error_code ec;
    fs::remove(local_path(key), ec);
}

std::vector<std::string> LocalBlobStore::keys_before(fs::file_time_type before) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        auto name = it->path().filename().string();
        if (!valid_key(name)) continue;
        if (it->last_write_time(ec) < before && !ec) out.push_back(name);
    }
    return out;
}

void LocalBlobStore::remove_stale_temporaries(fs::file_time_type before) {
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        if (it->path().filename().string().find(kTemporaryMark) == std::string::npos) continue;
        if (it->last_write_time(ec) < before && !ec) stale.push_back(it->path());
    }
    for (const auto& p : stale) fs::remove(p, ec);
}

BlobStore& uploads(const Services& s) {
    static std::mutex mutex;
    static std::map<fs::path, std::unique_ptr<LocalBlobStore>> stores;
    std::lock_guard lock(mutex);
    auto root = s.config.data_dir / "files";
    auto& store = stores[root];
    if (!store) store = std::make_unique<LocalBlobStore>(root / "uploads", root / "parts");
    return *store;
}

}  // namespace brenso::files
