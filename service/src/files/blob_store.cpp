/*
 * Keeps file bytes on the local disk under random keys and hashes them with SHA-256 as they pass.
 * Whole files go through a temporary name, a flush and a rename, so a key never names a
 * half-written file. Multipart uploads write every part into one shared file at its own offset,
 * while a mutex-guarded table tracks which parts are being written and how far an in-order hash
 * has come. Completing seals the upload, hashes what is left, flushes, and gives the same file a
 * second name in the store. A reader for multipart forms finds one field's byte range without
 * loading the body.
 */
#include "files/blob_store.hpp"

#include "core/ids.hpp"
#include "core/text.hpp"
#include "files/store.hpp"
#include "http/multipart.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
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

// Reads errno, so it must be called straight after the system call that failed, before anything
// else can change the value.
[[noreturn]] void fail(const std::string& what, const fs::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// An open file descriptor, closed on the way out.
class Fd {
public:
    // The mode counts only when the flags create the file; the default lets the owner alone read
    // and write it. When opening fails the constructor throws, so an existing Fd starts with a
    // valid descriptor.
    Fd(const fs::path& path, int flags, mode_t mode = 0600) : fd_(::open(path.c_str(), flags | O_CLOEXEC, mode)) {
        if (fd_ < 0) fail("cannot open", path);
    }
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Setting -1 makes a second call, or the destructor after it, do nothing. Otherwise it could
    // close an unrelated file that was given the same number meanwhile.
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
        // pread leaves the descriptor's own position alone and may return less than asked, hence
        // the loop. Zero means the end of the file; EINTR only means a signal came first.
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

// A single write may take only some of the bytes, so this goes on from where the last one stopped
// until none are left.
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

// A rename or link lives in the directory, so the directory needs its own flush for the new name
// to survive a power loss. This is best effort: failures are not reported, as the file itself is
// already in place.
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
    // The temporary file sits beside the final one, which keeps the rename within one file system.
    // O_EXCL refuses a name that exists, so two writers cannot share a file. The descriptor is
    // held by pointer because the name is known only here in the body.
    explicit Writer(fs::path final_path) : final_(std::move(final_path)) {
        fs::create_directories(final_.parent_path());
        tmp_ = final_;
        tmp_ += std::string(kTemporaryMark) + ids::random_hex(4);
        fd_ = std::make_unique<Fd>(tmp_, O_WRONLY | O_CREAT | O_EXCL);
    }
    // Runs the clean-up when finish was not reached or threw before the rename. The error code
    // keeps a failed removal from throwing out of the destructor.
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
        hash_.update(p, n);
        size_ += n;
        write_all(fd_->get(), p, n, tmp_);
    }

    // Flushes the file and renames it into place.
    Stored finish(const std::string& key) {
        // The order matters: the bytes are flushed before the rename, so that after a crash the
        // final name does not stand for missing content. Once renamed, the temporary name is gone
        // and done_ stops the destructor from looking for it.
        if (::fsync(fd_->get()) != 0) fail("cannot flush", tmp_);
        fd_->close();
        fs::rename(tmp_, final_);
        done_ = true;
        sync_directory(final_.parent_path());
        return {key, size_, hash_.hex()};
    }

private:
    fs::path final_, tmp_;
    std::unique_ptr<Fd> fd_;
    Sha256 hash_;
    std::uint64_t size_ = 0;
    bool done_ = false;
};

// The first position of `needle` in [from, end) of the file, read in pieces.
std::optional<std::uint64_t> find_in_file(int fd, const fs::path& path, std::string_view needle, std::uint64_t from,
                                          std::uint64_t end, std::string& buf) {
    // Also covers a range that starts past its end, where the unsigned subtraction below would
    // wrap.
    if (needle.empty() || end < from) return std::nullopt;
    buf.resize(kPiece);
    while (from < end && end - from >= needle.size()) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end - from));
        auto got = read_at(fd, buf.data(), want, from, path);
        std::string_view view(buf.data(), got);
        if (auto at = view.find(needle); at != std::string_view::npos) return from + at;
        // A short read means the file ended before the expected size, so there is nothing further
        // to search.
        if (got < needle.size() || got < want) return std::nullopt;
        // Steps back by one byte less than the needle, so a match lying across two pieces is still
        // found. With a needle of 4 bytes and a full piece of 1048576, the next read starts
        // 1048573 further on and sees the last 3 bytes again. The step also ends the loop: after
        // the last piece fewer bytes remain than the needle has.
        from += got - (needle.size() - 1);
    }
    return std::nullopt;
}

bool valid_upload_id(std::string_view id) { return valid_key(id); }

}  // namespace

// A constructor that throws gets no destructor call, so the context is freed here; freeing null is
// allowed.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx_);
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::Sha256(const Sha256& other) : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1) {
        EVP_MD_CTX_free(ctx_);
        throw std::runtime_error("cannot copy a SHA-256 state");
    }
}

Sha256& Sha256::operator=(const Sha256& other) {
    if (this != &other && EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1)
        throw std::runtime_error("cannot copy a SHA-256 state");
    return *this;
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(const void* data, std::size_t size) {
    if (size > 0 && EVP_DigestUpdate(ctx_, data, size) != 1) throw std::runtime_error("SHA-256 failed");
}

// Finalising ends an OpenSSL context, so it is done on a copy and the running hash can take more
// bytes. Each byte gives two digits, high half first: 0x3f becomes "3f", and 32 bytes become 64
// characters.
std::string Sha256::hex() const {
    Sha256 copy(*this);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(copy.ctx_, digest, &length) != 1) throw std::runtime_error("SHA-256 failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    return out;
}

std::string sha256_of(const fs::path& file) {
    Fd fd(file, O_RDONLY);
    Sha256 hash;
    std::string buf(kPiece, '\0');
    std::uint64_t offset = 0;
    for (;;) {
        auto got = read_at(fd.get(), buf.data(), buf.size(), offset, file);
        if (got == 0) break;
        hash.update(buf.data(), got);
        offset += got;
    }
    return hash.hex();
}

// Walks from delimiter to delimiter. For boundary "b" and the body "--b", CRLF, "A: 1", CRLF,
// CRLF, "hi", CRLF, "--b--", the headers are read from offset 3, the content starts at 3 + 6 + 4 =
// 13, and the next delimiter is found at 15, so the length is 2. Only headers and search pieces
// are held in memory; the result points into the body file, which must outlive its use.
std::optional<FormPart> find_form_file(const fs::path& body, std::string_view boundary, std::string_view field) {
    // With an empty boundary the delimiter would be just "--", which ordinary content may hold.
    if (boundary.empty()) return std::nullopt;
    Fd fd(body, O_RDONLY);
    std::error_code ec;
    const std::uint64_t size = fs::file_size(body, ec);
    if (ec) return std::nullopt;
    // The first delimiter may open the body, so it is sought without a line break. Later ones are
    // sought with the CRLF before them, which belongs to the delimiter and not to the content.
    const std::string delimiter = "--" + std::string(boundary);
    const std::string next_delimiter = "\r\n" + delimiter;
    std::string buf;
    auto pos = find_in_file(fd.get(), body, delimiter, 0, size, buf);
    constexpr std::size_t kHeadLimit = 16 * 1024;
    while (pos) {
        std::uint64_t at = *pos + delimiter.size();
        // Takes at most 16 KiB, or what is left of the body. Headers that do not end within that
        // make the whole body count as malformed.
        std::string head(std::min<std::uint64_t>(kHeadLimit, size - std::min(size, at)), '\0');
        head.resize(read_at(fd.get(), head.data(), head.size(), at, body));
        if (!head.starts_with("\r\n")) return std::nullopt;  // the closing delimiter, or garbage
        auto head_end = head.find("\r\n\r\n", 2);
        if (head_end == std::string::npos) return std::nullopt;
        std::string disposition, type;
        // Leaves out the CRLF after the delimiter and the blank line at the end, so only header
        // lines remain.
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
        // A part without a following delimiter was cut off, and is refused rather than returned as
        // a shorter file.
        if (!next) return std::nullopt;
        if (http::header_parameter(disposition, "name") == field)
            return FormPart{http::header_parameter(disposition, "filename"), type,
                            Span{body, content, *next - content}};
        // Skips the CRLF, so the position is again that of the "--" itself, as on the first round.
        pos = *next + 2;
    }
    return std::nullopt;
}

LocalBlobStore::LocalBlobStore(fs::path root, fs::path parts_root)
    : root_(std::move(root)), parts_root_(std::move(parts_root)) {}

// The check comes before the path is built, so a malformed key throws instead of reaching the
// disk. The first two characters choose a subfolder, which spreads the files over many
// directories.
fs::path LocalBlobStore::local_path(const std::string& key) const {
    if (!valid_key(key)) throw std::invalid_argument("not a file key");
    return root_ / key.substr(0, 2) / key;
}

// All parts of an upload share this one file, each at its own offset, which is what lets complete
// link it instead of joining pieces.
fs::path LocalBlobStore::upload_file(const std::string& upload_id) const {
    if (!valid_upload_id(upload_id)) throw std::invalid_argument("not an upload");
    return parts_root_ / upload_id / "data";
}

namespace {

class LocalBlobWriter final : public BlobWriter {
public:
    LocalBlobWriter(std::string key, fs::path path) : key_(std::move(key)), out_(std::move(path)) {}
    void write(const char* data, std::size_t size) override { out_.write(data, size); }
    Stored finish() override { return out_.finish(key_); }

private:
    std::string key_;
    Writer out_;
};

}  // namespace

std::unique_ptr<BlobWriter> LocalBlobStore::create() {
    auto key = ids::random_id(32);
    // The path is worked out before the key is moved into the writer; afterwards the key would be
    // empty.
    auto path = local_path(key);
    return std::make_unique<LocalBlobWriter>(std::move(key), std::move(path));
}

// Reads exactly the span and no further. On any failure the exception unwinds through the Writer,
// which removes the temporary file.
Stored LocalBlobStore::put(const Span& source) {
    auto key = ids::random_id(32);
    Writer out(local_path(key));
    Fd in(source.file, O_RDONLY);
    std::string buf(kPiece, '\0');
    std::uint64_t done = 0;
    while (done < source.length) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, source.length - done));
        auto got = read_at(in.get(), buf.data(), want, source.offset + done, source.file);
        // The span promises more bytes than the file holds; without this check the loop would
        // never end.
        if (got == 0) throw std::runtime_error("the upload ended early: " + source.file.string());
        out.write(buf.data(), got);
        done += got;
    }
    return out.finish(key);
}

class LocalBlobStore::LocalPartWriter final : public PartWriter {
public:
    // The file is opened without O_TRUNC, since other parts may already lie in it or be arriving
    // through writers of their own. The member path_ is used for opening because the parameter has
    // been moved from by then; it must stay declared before fd_.
    LocalPartWriter(LocalBlobStore& store, std::string upload_id, int number, std::uint64_t offset, std::uint64_t size,
                    fs::path path, std::optional<Sha256> whole)
        : store_(store),
          upload_id_(std::move(upload_id)),
          number_(number),
          offset_(offset),
          size_(size),
          path_(std::move(path)),
          fd_(path_, O_WRONLY | O_CREAT),
          whole_(std::move(whole)) {}
    ~LocalPartWriter() override { close(); }

    void write(const char* data, std::size_t n) override {
        if (closed_) throw std::logic_error("the part was closed");
        // With a size of 10 and 8 bytes written, 3 more are refused before any of them is hashed
        // or stored, so they cannot run into the next part's range. The difference cannot wrap, as
        // written_ never exceeds size_.
        if (n > size_ - written_) throw http::ApiError(400, "The part must be " + std::to_string(size_) + " bytes");
        part_.update(data, n);
        if (whole_) whole_->update(data, n);
        std::uint64_t at = offset_ + written_;
        written_ += n;
        while (n > 0) {
            // Writes at an explicit offset, so parts arriving side by side do not disturb each
            // other's position.
            auto w = ::pwrite(fd_.get(), data, n, static_cast<off_t>(at));
            if (w < 0) {
                if (errno == EINTR) continue;
                fail("cannot write", path_);
            }
            data += w;
            at += static_cast<std::uint64_t>(w);
            n -= static_cast<std::size_t>(w);
        }
    }

    // May be called again: finished_ keeps the flush hint and the shared hash from being handled
    // twice, and the same result is returned.
    Stored finish() override {
        if (written_ != size_) throw http::ApiError(400, "The part must be " + std::to_string(size_) + " bytes");
        // Starts writing the part to disk now, while the next one arrives, so that completing
        // has little left to flush (durability still comes from the fsync at completion).
        if (!finished_)
            ::sync_file_range(fd_.get(), static_cast<off_t>(offset_), static_cast<off_t>(size_), SYNC_FILE_RANGE_WRITE);
        if (whole_ && !finished_) {
            std::lock_guard lock(store_.mutex_);
            auto it = store_.open_.find(upload_id_);
            // The shared hash moves on only if it still stands where it stood when this part was
            // opened. If part 2 covers bytes 100 to 199, the state must be next part 2 and hashed
            // up to 100; it becomes next part 3 and hashed up to 200. If an earlier part was
            // opened again meanwhile, next_part is 0 and this hash is dropped.
            if (it != store_.open_.end() && it->second.next_part == number_ && it->second.hashed_until == offset_) {
                it->second.whole = *whole_;
                it->second.next_part = number_ + 1;
                it->second.hashed_until = offset_ + size_;
            }
        }
        finished_ = true;
        return {upload_id_ + "/" + std::to_string(number_), size_, part_.hex()};
    }

    void close() override {
        if (closed_) return;
        closed_ = true;
        // The descriptor is closed before the part leaves the writing set, so complete cannot
        // start while this writer could still change the file. The entry may be gone if the upload
        // was dropped.
        fd_.close();
        std::lock_guard lock(store_.mutex_);
        if (auto it = store_.open_.find(upload_id_); it != store_.open_.end()) it->second.writing.erase(number_);
    }

private:
    LocalBlobStore& store_;
    std::string upload_id_;
    int number_;
    std::uint64_t offset_, size_, written_ = 0;
    fs::path path_;
    Fd fd_;
    Sha256 part_;
    // It works on a copy, so a part that breaks off halfway leaves the shared hash untouched and
    // can be sent again.
    std::optional<Sha256> whole_;  // the whole file's hash, when this part is the next in order
    bool finished_ = false, closed_ = false;
};

std::unique_ptr<PartWriter> LocalBlobStore::open_part(const std::string& upload_id, int part_number,
                                                      std::uint64_t offset, std::uint64_t size) {
    // Throws for a malformed id before an entry is made for it in open_.
    const auto path = upload_file(upload_id);
    // Part 0 must never get through, because next_part uses 0 to say that the running hash was
    // given up.
    if (part_number < 1) throw std::invalid_argument("not an upload part");
    // Opened under the lock: completing and dropping the upload never run in between.
    std::lock_guard lock(mutex_);
    // Creates the entry on first use, also for an upload begun before a restart. Its hash then
    // starts empty, at part 1 and byte 0.
    auto& u = open_[upload_id];
    if (u.sealed) throw http::ApiError(409, "The upload is being completed");
    if (u.writing.contains(part_number)) throw http::ApiError(409, "This part is being sent already");
    std::optional<Sha256> whole;
    // Only the part that directly continues the hashed bytes gets a copy of the hash. A later part
    // arriving early gets none and leaves the state alone, so complete reads it from the file.
    if (u.next_part == part_number && u.hashed_until == offset) {
        whole = u.whole;
    } else if (u.next_part > part_number) {
        // For example, with parts 1 to 3 hashed next_part is 4, and sending part 2 again sets it
        // to 0. No part number matches 0, so the hash stays given up for this upload.
        u.next_part = 0;  // a part the running hash covers changes: completing reads the file
    }
    fs::create_directories(path.parent_path());
    auto writer =
        std::make_unique<LocalPartWriter>(*this, upload_id, part_number, offset, size, path, std::move(whole));
    // Marked only once the file is open: if opening throws, no writer exists to remove the mark,
    // and the part could not be sent again.
    u.writing.insert(part_number);
    return writer;
}

// Seals the upload under the lock, then reads, flushes and links without it, so that other uploads
// are not held up by a large file. The flags keep parts and a second completion out meanwhile.
Stored LocalBlobStore::complete(const std::string& upload_id, std::uint64_t file_size) {
    const auto path = upload_file(upload_id);
    Sha256 hash;
    std::uint64_t hashed = 0;
    {
        std::lock_guard lock(mutex_);
        auto& u = open_[upload_id];
        if (!u.writing.empty()) throw http::ApiError(409, "A part of the upload is still being sent");
        if (u.completing) throw http::ApiError(409, "The upload is being completed");
        u.sealed = true;  // no part changes from here on
        u.completing = true;
        // When the hash was given up, the fresh one above stays in use from byte 0 and the whole
        // file is read.
        if (u.next_part > 0) {
            hash = u.whole;
            hashed = u.hashed_until;
        }
    }
    // Until the new name exists a failure leaves the upload as it was: parts may be sent again.
    struct Done {
        LocalBlobStore& store;
        const std::string& id;
        bool linked = false;
        // Runs on every way out, including exceptions. Completing may then be tried again, but
        // parts may change again only if no stored file was linked.
        ~Done() {
            std::lock_guard lock(store.mutex_);
            if (auto it = store.open_.find(id); it != store.open_.end()) {
                it->second.completing = false;
                if (!linked) it->second.sealed = false;
            }
        }
    } done{*this, upload_id};

    Fd fd(path, O_RDONLY);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail("cannot read", path);
    // The disk must hold exactly the announced size before the bytes get a key, and the hash must
    // not reach past it.
    if (static_cast<std::uint64_t>(st.st_size) != file_size || hashed > file_size)
        throw http::ApiError(400, "The parts do not add up to the file size");
    // What the running hash lacks is read once; with the parts in order that is nothing.
    if (hashed < file_size) {
        ::posix_fadvise(fd.get(), static_cast<off_t>(hashed), 0, POSIX_FADV_SEQUENTIAL);
        std::string buf(kPiece, '\0');
        while (hashed < file_size) {
            auto got = read_at(fd.get(), buf.data(), buf.size(), hashed, path);
            if (got == 0) throw http::ApiError(400, "The parts do not add up to the file size");
            hash.update(buf.data(), got);
            hashed += got;
        }
    }
    // Flushes the file's data whichever descriptor wrote it, so the parts need no flush of their
    // own. It comes before the link, so the new key does not name bytes that a crash could lose.
    if (::fsync(fd.get()) != 0) fail("cannot flush", path);
    // The stored file is the upload's file under a second name: nothing is copied, and the
    // upload can be completed again should recording the file fail.
    auto key = ids::random_id(32);
    const auto target = local_path(key);
    fs::create_directories(target.parent_path());
    // A hard link needs both folders on the same file system, and fails rather than replacing a
    // file that exists.
    if (::link(path.c_str(), target.c_str()) != 0) fail("cannot link", target);
    // From here the upload stays sealed: both names share the same bytes, so another part would
    // alter the stored file.
    done.linked = true;
    sync_directory(target.parent_path());
    return {key, file_size, hash.hex()};
}

// Deletes only the upload's own name for the file. A stored file linked by complete keeps its
// bytes, since they last as long as one name remains. The lock keeps open_part from recreating the
// folder halfway through.
void LocalBlobStore::drop_parts(const std::string& upload_id) {
    if (!valid_upload_id(upload_id)) return;
    std::lock_guard lock(mutex_);
    std::error_code ec;
    fs::remove_all(parts_root_ / upload_id, ec);
    open_.erase(upload_id);
}

// Lists the folders on disk rather than open_, so uploads left from before a restart are found
// too. If the folder is missing or cannot be read further, the list holds what was found so far.
std::vector<std::string> LocalBlobStore::part_uploads() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(parts_root_, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (valid_upload_id(name)) out.push_back(name);
    }
    return out;
}

// Only describes the range; the file is neither opened nor measured here, so the caller must pass
// a range that fits.
http::FileBody LocalBlobStore::read(const std::string& key, std::uint64_t offset, std::uint64_t length) const {
    return http::FileBody{local_path(key), offset, length};
}

// A malformed key or a file already gone is passed over quietly, so removing twice does no harm.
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
        // On failure last_write_time returns the smallest time, which would count as old; checking
        // the error code keeps such a file off the list.
        if (it->last_write_time(ec) < before && !ec) out.push_back(name);
    }
    return out;
}

void LocalBlobStore::remove_stale_temporaries(fs::file_time_type before) {
    std::error_code ec;
    std::vector<fs::path> stale;
    // Collects the paths first and deletes afterwards, because it is unspecified whether a running
    // directory walk notices changes. The time limit must lie well before now, as a write still
    // under way uses the same kind of name.
    for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        if (it->path().filename().string().find(kTemporaryMark) == std::string::npos) continue;
        if (it->last_write_time(ec) < before && !ec) stale.push_back(it->path());
    }
    for (const auto& p : stale) fs::remove(p, ec);
}

// One store per folder matters because the table of open uploads and its mutex live in the store:
// two stores on one folder would not see each other's parts. Entries are never removed, so the
// returned reference stays valid while the program runs. The mutex here guards only the lookup.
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
