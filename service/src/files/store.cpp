/*
 * Keeps file bytes on disk under random keys, their rows in stored_files, and builds the HTTP
 * answers that hand them out. Images come in through read_image_upload() and replace(); uploaded
 * files are found with find(), given an owner with claim() and deleted with discard(). Bytes leave
 * through serve() for images, send() for recorded files and send_temporary() for generated ones.
 * Order between disk and database matters: replace() writes new bytes before their row and removes
 * old bytes after the commit, so a failed transaction leaves the earlier file usable. Threads
 * share the observer list, which one mutex guards.
 */
#include "files/store.hpp"

#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "files/blob_store.hpp"
#include "files/uploads.hpp"
#include "http/multipart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <mutex>
#include <vector>

namespace brenso::files {

namespace fs = std::filesystem;

// Compares fixed signatures at the start of the data. For WebP, bytes 4 to 7 hold the RIFF chunk
// size, which differs per file, so "RIFF" is matched at 0 and "WEBP" at 8 with the gap skipped.
std::string sniff_image(std::string_view data) {
    if (data.size() >= 8 && data.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (data.size() >= 3 && data.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3)) return "image/jpeg";
    if (data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WEBP") return "image/webp";
    if (data.size() >= 6 && (data.substr(0, 6) == "GIF87a" || data.substr(0, 6) == "GIF89a")) return "image/gif";
    return {};
}

// Accepts 21 to 64 letters, digits, "-" and "_". With no dot or slash allowed, a key joined to a
// folder in path_of() cannot climb out of it. The cast is needed because isalnum() is undefined
// for negative char values.
bool valid_key(std::string_view key) {
    if (key.size() < 21 || key.size() > 64) return false;
    for (char ch : key)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') return false;
    return true;
}

Store::Store(fs::path root, std::string bucket) : dir_(std::move(root) / std::move(bucket)) {}

// A key starting "a7Qx" lands in dir_/a7/a7Qx..., so no single folder has to hold all the files.
// The key is not checked here: remove() and serve() call valid_key() first.
fs::path Store::path_of(const std::string& key) const { return dir_ / key.substr(0, 2) / key; }

std::string Store::write(std::string_view bytes) const {
    auto key = ids::random_id(32);
    auto path = path_of(key);
    fs::create_directories(path.parent_path());
    // The temporary name is in the same folder as the final one, so the rename below stays within
    // one filesystem.
    auto tmp = path;
    tmp += ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        // The flush comes first so that an error on buffered bytes shows in the stream state
        // before the file gets its final name. The removal uses an error code so that its own
        // failure cannot replace the write error.
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            throw std::runtime_error("cannot write file " + tmp.string());
        }
    }
    fs::rename(tmp, path);
    return key;
}

void Store::remove(const std::optional<std::string>& key) const {
    if (!key || !valid_key(*key)) return;
    // The error code is dropped on purpose of the contract: a file already gone counts as removed,
    // and replace() can call this while handling another exception.
    std::error_code ec;
    fs::remove(path_of(*key), ec);
}

Store images(const Services& s) { return Store(s.config.data_dir / "files", "images"); }

void record(db::Connection& c, const std::string& key, std::string_view owner_kind, const std::string& owner_id,
            const std::string& content_type, std::size_t size) {
    c.execute(
        "INSERT INTO stored_files (storage_key, owner_kind, owner_id, content_type, size_bytes, created_at)"
        " VALUES ($1, $2, $3, $4, $5, $6)",
        {key, owner_kind, owner_id, content_type, static_cast<long long>(size), now_text()});
}

// Accepts no key, so replace() can pass on whatever attach returned, including nothing when there
// was no earlier file.
void forget(db::Connection& c, const std::optional<std::string>& key) {
    if (key) c.execute("DELETE FROM stored_files WHERE storage_key = $1", {*key});
}

Upload read_image_upload(const http::Request& r, std::size_t max_bytes) {
    auto boundary = http::multipart_boundary(r.headers.get("Content-Type").value_or(""));
    if (boundary.empty() || !r.body_file)
        throw http::ApiError(400, "Send the image as multipart form data in the field \"file\"");
    std::string body;
    {
        std::ifstream in(*r.body_file, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto file = http::multipart_file(body, boundary, "file");
    if (!file || file->data.empty()) throw http::ApiError(400, "No image was sent");
    // The shift turns bytes into whole MiB for the message: 5242880 >> 20 is 5. A file of exactly
    // max_bytes passes.
    if (file->data.size() > max_bytes)
        throw http::ApiError(413, "The image is larger than " + std::to_string(max_bytes >> 20) + " MB");
    auto type = sniff_image(file->data);
    if (type.empty()) throw http::ApiError(415, "The file is not a PNG, JPEG, WebP or GIF image");
    return {std::move(file->data), std::move(type)};
}

// Writes the bytes first, then lets attach point the owner at the new key, adds the new row and
// deletes the old one in a single transaction. Returns the new key.
std::string replace(Services& s, const Upload& upload, std::string_view owner_kind, const std::string& owner_id,
                    const std::function<std::optional<std::string>(db::Connection&, const std::string& key)>& attach) {
    const auto store = images(s);
    auto key = store.write(upload.bytes);
    // Declared outside the transaction because the old file may be removed from disk only once the
    // commit has succeeded.
    std::optional<std::string> old;
    try {
        s.db.transaction([&](db::Connection& c) {
            old = attach(c, key);
            record(c, key, owner_kind, owner_id, upload.content_type, upload.bytes.size());
            forget(c, old);
        });
    } catch (...) {
        // The rollback undid the rows, so the new bytes have no record and must go. The old file
        // has not been touched yet.
        store.remove(key);
        throw;
    }
    store.remove(old);
    return key;
}

http::Response serve(Services& s, const std::string& key, std::string_view owner_kind) {
    if (!valid_key(key)) return http::Response::error(404, "Not found");
    // The connection goes back at the end of the block, before the disk is looked at. The owner
    // kind is part of the query, so a key of another kind gets the same 404 as an unknown one.
    std::optional<db::Row> row;
    {
        auto lease = s.db.acquire();
        row = lease->query_one("SELECT content_type FROM stored_files WHERE storage_key = $1 AND owner_kind = $2",
                               {key, owner_kind});
    }
    if (!row) return http::Response::error(404, "Not found");
    auto path = images(s).path_of(key);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return http::Response::error(404, "Not found");
    http::Response res;
    res.headers.set("Content-Type", row->text(0));
    // A key names one file for ever: a new upload gets a new key.
    res.headers.set("Cache-Control", "public, max-age=31536000, immutable");
    res.headers.set("X-Content-Type-Options", "nosniff");
    res.body = http::FileBody{path, 0, std::nullopt};
    return res;
}

namespace {

// from_row() reads these by position, so a column added or moved here must change there too.
// COALESCE turns a missing value into empty text, which local_path() and send() test for.
constexpr const char* kRecordColumns =
    "storage_key, COALESCE(file_name, ''), content_type, COALESCE(sha256, ''), COALESCE(organisation_id, ''),"
    " COALESCE(project_id, ''), COALESCE(uploaded_by, ''), created_at, owner_kind, size_bytes";

FileRecord from_row(const db::Row& row) {
    FileRecord f;
    f.id = row.text(0);
    f.file_name = row.text(1);
    f.content_type = row.text(2);
    f.sha256 = row.text(3);
    f.organisation_id = row.text(4);
    f.project_id = row.text(5);
    f.uploaded_by = row.text(6);
    f.created_at = row.text(7);
    f.owner_kind = row.text(8);
    f.size = row.int64(9);
    return f;
}

// Guards observers() below; take it before touching the list.
std::mutex observers_mutex;
// A function-local static exists from the first call on, so registering an observer does not
// depend on the order in which globals are initialised.
std::vector<std::function<void(const std::string&)>>& observers() {
    static std::vector<std::function<void(const std::string&)>> list;
    return list;
}

}  // namespace

std::optional<FileRecord> find(db::Connection& c, const std::string& id) {
    if (!valid_key(id)) return std::nullopt;
    auto row = c.query_one(std::string("SELECT ") + kRecordColumns + " FROM stored_files WHERE storage_key = $1", {id});
    if (!row) return std::nullopt;
    return from_row(*row);
}

std::string client_key(db::Connection& c, const std::string& id) {
    if (!valid_key(id)) return {};
    auto row = c.query_one("SELECT COALESCE(client_key, '') FROM stored_files WHERE storage_key = $1", {id});
    return row ? row->text(0) : std::string();
}

std::filesystem::path local_path(const Services& s, const FileRecord& file) {
    // Files of the upload routes carry their uploader's organisation; the older images do not.
    if (!file.organisation_id.empty() || !file.project_id.empty()) return uploads(s).local_path(file.id);
    return images(s).path_of(file.id);
}

// The owner kind in the WHERE clause makes the check and the change one statement, so of two
// callers claiming the same upload just one gets a count of 1.
void claim(db::Connection& c, const std::string& id, std::string_view owner_kind, const std::string& owner_id) {
    if (c.execute("UPDATE stored_files SET owner_kind = $2, owner_id = $3 WHERE storage_key = $1 AND owner_kind = $4",
                  {id, owner_kind, owner_id, kUnclaimed}) == 1)
        return;
    // Nothing was updated: the row is missing or already claimed. The same kind and id means a
    // repeated claim and succeeds.
    auto row = c.query_one("SELECT owner_kind, owner_id FROM stored_files WHERE storage_key = $1", {id});
    if (row && row->text(0) == owner_kind && row->text(1) == owner_id) return;
    throw http::ApiError(404, "File not found");
}

void discard(Services& s, db::Connection& c, const std::string& id) {
    if (!valid_key(id)) return;
    // Scheduled only when a row was deleted, and before the caller commits. flush_removals()
    // therefore looks the row up again and leaves the bytes alone while it still exists, as after
    // a rollback.
    if (c.execute("DELETE FROM stored_files WHERE storage_key = $1", {id}) > 0) schedule_removal(s, id);
}

namespace {

// Bytes a header value may carry inside quotes: printable ASCII except the quote, the backslash
// and the percent sign (which some browsers decode).
bool plain_name_byte(unsigned char ch) { return ch >= 0x20 && ch < 0x7f && ch != '"' && ch != '\\' && ch != '%'; }

// RFC 5987 attr-char: the bytes filename* may carry unencoded.
bool attr_char(unsigned char ch) {
    return std::isalnum(ch) || std::string_view("!#$&+-.^_`|~").find(static_cast<char>(ch)) != std::string_view::npos;
}

// The length of a well-formed UTF-8 sequence at text[i] (1 for ASCII), 0 when malformed.
std::size_t utf8_length(std::string_view text, std::size_t i) {
    // The high bits of the first byte give the length: 0xC3 & 0xE0 is 0xC0, so 2 bytes. A
    // continuation byte in first place matches no pattern and gives 0.
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = lead < 0x80             ? 1
                    : (lead & 0xE0) == 0xC0 ? 2
                    : (lead & 0xF0) == 0xE0 ? 3
                    : (lead & 0xF8) == 0xF0 ? 4
                                            : 0;
    // Leads 0xC0 and 0xC1 could only encode ASCII in two bytes, so they are refused. The length
    // test keeps the loop below inside the text when a sequence is cut off at its end.
    if (n == 0 || (n > 1 && lead < 0xC2) || i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

}  // namespace

// Builds two names in one pass: name keeps the readable text, fallback is the plain ASCII form.
// "Plan é.pdf" gives filename="Plan _.pdf" and filename*=UTF-8''Plan%20%C3%A9.pdf.
std::string content_disposition(Disposition d, std::string_view file_name) {
    // Only the last path element counts; controls and malformed UTF-8 are dropped.
    if (auto slash = file_name.find_last_of("/\\"); slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
    std::string name, fallback;
    bool beyond_ascii = false;
    for (std::size_t i = 0; i < file_name.size();) {
        auto n = utf8_length(file_name, i);
        if (n == 0) {
            ++i;
            continue;
        }
        const auto ch = static_cast<unsigned char>(file_name[i]);
        if (n == 1) {
            if (ch >= 0x20 && ch != 0x7f) {
                name += static_cast<char>(ch);
                // A percent sign becomes "_" in the fallback and a quote vanishes, while name
                // keeps both. The two then differ, which is what brings in filename* below.
                if (plain_name_byte(ch))
                    fallback += static_cast<char>(ch);
                else if (ch != '"' && ch != '\\')
                    fallback += '_';
            }
        } else {
            name.append(file_name.substr(i, n));
            fallback += '_';
            beyond_ascii = true;
        }
        i += n;
    }
    // A name such as "é" leaves just "_", which tells the user nothing, so "download" stands in.
    if (fallback.find_first_not_of(" ._") == std::string::npos) fallback = "download";
    std::string out = d == Disposition::attachment ? "attachment" : "inline";
    out += "; filename=\"" + fallback + "\"";
    if (beyond_ascii || name != fallback) {
        if (name.empty()) return out;
        out += "; filename*=UTF-8''";
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (unsigned char ch : name) {
            if (attr_char(ch)) {
                out += static_cast<char>(ch);
            } else {
                out += '%';
                out += kHex[ch >> 4];
                out += kHex[ch & 15];
            }
        }
    }
    return out;
}

bool active_content(std::string_view content_type) {
    // Parameters are cut off first: "Text/HTML; charset=utf-8" is compared as "text/html". Without
    // a semicolon substr() takes the whole text.
    const auto type = lower(trim(content_type.substr(0, content_type.find(';'))));
    if (type.empty()) return true;  // a browser would sniff it
    static constexpr std::string_view kActive[] = {
        "text/html",
        "application/xhtml+xml",
        "image/svg+xml",
        "text/xml",
        "application/xml",
        "text/xsl",
        "application/xslt+xml",
        "text/javascript",
        "application/javascript",
        "application/ecmascript",
        "text/ecmascript",
        "application/x-javascript",
        "multipart/x-mixed-replace",
        "application/x-shockwave-flash",
        "application/pdf+html",
        "text/vtt",
        "application/rdf+xml",
        "application/mathml+xml",
        "text/cache-manifest",
        "application/wasm",
    };
    for (auto a : kActive)
        if (type == a) return true;
    // Catches types the list does not name, such as "application/atom+xml".
    return type.ends_with("+xml") || type.ends_with("/xml") || type.find("javascript") != std::string::npos ||
           type.find("html") != std::string::npos;
}

namespace {

// Both ends are inclusive, as in the Range header, so the length is last - first + 1.
struct ByteRange {
    std::uint64_t first = 0, last = 0;
};

// Requires the digits to fill the whole text: "12a", "-1" and a number beyond 64 bits all fail.
bool parse_number(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

// One "bytes=" range against a file of `size` bytes. Nothing when the header is absent,
// malformed or names several ranges (the whole file is sent then); `unsatisfiable` is set for a
// well-formed range that lies outside the file.
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size, bool& unsatisfiable) {
    auto text = trim(header);
    if (!text.starts_with("bytes=")) return std::nullopt;
    std::string_view bounds = std::string_view(text).substr(6);
    if (bounds.find(',') != std::string_view::npos) return std::nullopt;
    auto dash = bounds.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto first_text = trim(bounds.substr(0, dash)), last_text = trim(bounds.substr(dash + 1));
    std::uint64_t first = 0, last = 0;
    if (first_text.empty()) {
        // The last N bytes.
        if (!parse_number(last_text, last)) return std::nullopt;
        if (last == 0 || size == 0) {
            unsatisfiable = true;
            return std::nullopt;
        }
        // For 1000 bytes "-200" gives 800 to 999, and "-5000" is capped to 0 to 999.
        return ByteRange{size - std::min(last, size), size - 1};
    }
    if (!parse_number(first_text, first)) return std::nullopt;
    if (last_text.empty()) {
        // An empty file has no last byte, and size - 1 would wrap around. The test on first below
        // then reports the range as unsatisfiable.
        last = size ? size - 1 : 0;
    } else {
        if (!parse_number(last_text, last) || last < first) return std::nullopt;
        // An end past the file is shortened: 900-5000 of 1000 bytes becomes 900-999. A start at
        // 1000 or beyond cannot be met.
        last = std::min(last, size ? size - 1 : 0);
    }
    if (first >= size) {
        unsatisfiable = true;
        return std::nullopt;
    }
    return ByteRange{first, last};
}

// True when an If-None-Match list names the tag (weak comparison) or is "*".
bool matches_tag(std::string_view list, const std::string& tag) {
    std::size_t start = 0;
    while (start < list.size()) {
        auto end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        auto item = trim(list.substr(start, end - start));
        if (item.starts_with("W/")) item = item.substr(2);
        if (item == "*" || item == tag) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// Headers are set in stages: the ones a 304 needs first, then type and name, then the range. A
// record whose bytes cannot be found gives 404.
http::Response send(const Services& s, const http::Request& r, const FileRecord& file, Disposition d) {
    const auto path = local_path(s, file);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return http::Response::error(404, "File not found");

    http::Response res;
    // The quotes belong to the tag, since If-None-Match and If-Range carry them. The key serves as
    // well where no hash is recorded, because write() gives new bytes a new key.
    const std::string tag = "\"" + (file.sha256.empty() ? file.id : file.sha256) + "\"";
    res.headers.set("ETag", tag);
    res.headers.set("Cache-Control", "private, no-cache");
    res.headers.set("X-Content-Type-Options", "nosniff");
    res.headers.set("Accept-Ranges", "bytes");
    // Tests the recorded type, so an empty one counts as active and gets the sandbox even though
    // it is sent as application/octet-stream.
    const bool active = active_content(file.content_type);
    if (active) res.headers.set("Content-Security-Policy", "sandbox");
    if (auto inm = r.headers.get("If-None-Match"); inm && matches_tag(*inm, tag)) {
        res.status = 304;
        return res;
    }
    res.headers.set("Content-Type", file.content_type.empty() ? "application/octet-stream" : file.content_type);
    res.headers.set("Content-Disposition", content_disposition(d, file.file_name.empty() ? file.id : file.file_name));

    std::optional<ByteRange> range;
    bool unsatisfiable = false;
    if (auto header = r.headers.get("Range")) {
        // If-Range: the range holds only while the file is the one the client has part of.
        auto if_range = r.headers.get("If-Range");
        // The tag must match exactly, so a weak tag or a date in If-Range sends the whole file
        // with status 200.
        if (!if_range || trim(*if_range) == tag) range = parse_range(*header, size, unsatisfiable);
        if (if_range && trim(*if_range) != tag) unsatisfiable = false;
    }
    if (unsatisfiable) {
        auto refused = http::Response::error(416, "Range not satisfiable");
        // Replacing the headers also drops those of the error answer, so its JSON type has to be
        // set again.
        refused.headers = res.headers;
        refused.headers.set("Content-Type", "application/json");
        refused.headers.set("Content-Range", "bytes */" + std::to_string(size));
        return refused;
    }
    if (range) {
        res.status = 206;
        res.headers.set("Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) +
                                             "/" + std::to_string(size));
        res.body = http::FileBody{path, range->first, range->last - range->first + 1};
    } else {
        res.body = http::FileBody{path, 0, size};
    }
    return res;
}

http::Response send_temporary(std::filesystem::path path, std::string content_type, std::string_view file_name) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string());
    // Gone from the folder at once; the open file keeps its bytes until the answer is sent.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    // The answer's chunk source shares ownership of the descriptor, which is closed when the last
    // copy of that source goes, whether or not the stream was read to its end.
    auto file = std::shared_ptr<int>(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
    // Shared rather than held by value, so copies of the source continue from one position.
    // pread() takes this offset and leaves the descriptor's own alone.
    auto offset = std::make_shared<std::uint64_t>(0);
    http::Response res;
    res.headers.set("Content-Type", content_type.empty() ? "application/octet-stream" : content_type);
    res.headers.set("Content-Disposition", content_disposition(Disposition::attachment, file_name));
    res.headers.set("X-Content-Type-Options", "nosniff");
    res.headers.set("Cache-Control", "no-store");
    if (active_content(content_type)) res.headers.set("Content-Security-Policy", "sandbox");
    res.body = http::ChunkSource([file, offset]() -> std::optional<std::string> {
        std::string buf(256 * 1024, '\0');
        for (;;) {
            auto n = ::pread(*file, buf.data(), buf.size(), static_cast<off_t>(*offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            *offset += static_cast<std::uint64_t>(n);
            // The last chunk is usually shorter than the 256 KiB buffer; without the resize it
            // would carry trailing zero bytes.
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
    });
    return res;
}

void on_stored(std::function<void(const std::string& file_id)> observer) {
    std::lock_guard lock(observers_mutex);
    observers().push_back(std::move(observer));
}

void notify_stored(const std::string& file_id) {
    std::vector<std::function<void(const std::string&)>> list;
    {
        std::lock_guard lock(observers_mutex);
        // Calling the observers on a copy, without the lock, lets an observer call on_stored()
        // itself without a deadlock. One added meanwhile hears of the next file.
        list = observers();
    }
    for (const auto& observer : list) {
        try {
            observer(file_id);
        } catch (const std::exception&) {
            // An observer's failure is its own; the upload stands.
        }
    }
}

}  // namespace brenso::files
