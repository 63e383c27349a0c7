/*
 * Takes uploads into the blob store, either as one form post or as separately signed parts, and
 * cleans up what is left behind. A form body streams through FormFileSink into a stored file; a
 * multipart upload goes from presign() through open_part() and put_part() to complete(). Both end
 * in record_upload(), which checks the quota, inserts the row and then tells the observers.
 * Database rows decide what exists: deletions are queued in a process-wide list, and
 * flush_removals() removes bytes once their row is gone. The Janitor thread runs that often and
 * the full sweep() at its own interval.
 */
#include "files/uploads.hpp"

#include "access/membership.hpp"
#include "app/handler.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "files/blob_store.hpp"
#include "files/store.hpp"
#include "http/fields.hpp"
#include "http/multipart.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <boost/json.hpp>

#include <charconv>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace brenso::files {

namespace fs = std::filesystem;
namespace json = boost::json;
using http::Method;
using http::Request;
using http::Response;

namespace {

// Shared by the early refusals and the check inside the transaction, so the client sees one
// message whichever of them refuses.
constexpr const char* kQuotaExceeded = "Storage limit exceeded";

// The key that signs part addresses: the setting, else one made once and kept in DATA_DIR/keys.
std::string signing_key(const Services& s) {
    // A configured key wins and nothing is read from or written to disk.
    if (!s.config.upload_signing_key.empty()) return s.config.upload_signing_key;
    static std::mutex mutex;
    static std::map<fs::path, std::string> keys;
    // Held across reading and creating, so two threads asking at the same time cannot each make a
    // key. A second key would void the addresses signed with the first.
    std::lock_guard lock(mutex);
    const auto path = s.config.data_dir / "keys" / "upload-signing.key";
    // The reference points into the cache, so filling key also stores it for later calls. It is
    // empty on the first call for a data folder.
    auto& key = keys[path];
    if (!key.empty()) return key;
    {
        std::ifstream in(path);
        std::getline(in, key);
    }
    // Covers a missing file, where getline() leaves the text empty, as well as one too short to
    // use. Addresses signed with an earlier key stop working from here on.
    if (key.size() < 32) {
        fs::create_directories(path.parent_path());
        ::chmod(path.parent_path().c_str(), 0700);
        key = ids::random_hex(32);
        auto tmp = path;
        tmp += ".new";
        {
            std::ofstream out(tmp, std::ios::trunc);
            out << key << "\n";
        }
        ::chmod(tmp.c_str(), 0600);
        // The key file appears under its real name only after it has been written and its mode
        // set.
        fs::rename(tmp, path);
    }
    return key;
}

std::int64_t unix_seconds(clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

bool parse_u64(std::string_view text, std::uint64_t& out) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits. Longer text is refused at
    // once, and from_chars() reports an overflow within 20.
    if (text.empty() || text.size() > 20) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

// A whole number from a JSON member (a number, or digits in text); nothing otherwise.
std::optional<std::uint64_t> json_count(const Request& r, const char* name) {
    if (!r.json.is_object()) return std::nullopt;
    const auto* v = r.json.as_object().if_contains(name);
    if (!v) return std::nullopt;
    if (v->is_uint64()) return v->as_uint64();
    if (v->is_int64() && v->as_int64() >= 0) return static_cast<std::uint64_t>(v->as_int64());
    if (v->is_double()) {
        double d = v->as_double();
        // The limit lies just under 2^53, below which a double holds whole numbers exactly. It
        // must be tested before the cast, because converting a value out of range is undefined.
        // Casting back and comparing rejects 1.5.
        if (d >= 0 && d < 9.0e15 && d == static_cast<double>(static_cast<std::uint64_t>(d)))
            return static_cast<std::uint64_t>(d);
        return std::nullopt;
    }
    std::uint64_t n = 0;
    if (v->is_string() && parse_u64(std::string_view(v->as_string()), n)) return n;
    return std::nullopt;
}

// "type/subtype" in lower case when the text is a plain media type; empty otherwise.
std::string media_type(std::string_view text) {
    // "Text/Plain; charset=utf-8" becomes "text/plain". Parameters are dropped before the checks,
    // so they do not count towards the length.
    auto type = lower(trim(text.substr(0, text.find(';'))));
    if (type.empty() || type.size() > 127) return {};
    auto slash = type.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == type.size()) return {};
    for (std::size_t i = 0; i < type.size(); ++i) {
        const char ch = type[i];
        // Just the first slash is passed over; it is not in the permitted set, so "image/png/x" is
        // refused.
        if (i == slash) continue;
        if (!std::isalnum(static_cast<unsigned char>(ch)) &&
            std::string_view("!#$&^_.+-").find(ch) == std::string_view::npos)
            return {};
    }
    return type;
}

// The name a file is shown and downloaded under: its last path element, without control
// characters, at most 255 bytes.
std::string clean_file_name(std::string_view name) {
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string out;
    for (char ch : name)
        if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) out += ch;
    out = trim(out);
    // Cuts at a character boundary. If a two-byte character fills bytes 254 and 255, the byte at
    // 255 is a continuation, cut steps back to 254, and the whole character goes rather than half
    // of it.
    if (out.size() > 255) {
        std::size_t cut = 255;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

// The name inside a client key "documents/<id>-<name>".
std::string name_from_key(std::string_view key) {
    if (auto slash = key.find_last_of('/'); slash != std::string_view::npos) key.remove_prefix(slash + 1);
    // Strips a 21-character id and its hyphen, 22 characters together, leaving "plan.pdf" of
    // "<id>-plan.pdf". A key of just id and hyphen stays as it is, so the result is not empty.
    if (key.size() > 22 && key[21] == '-') key.remove_prefix(22);
    return std::string(key);
}

// A client key is a label only: bounded, printable text.
std::string clean_client_key(std::string_view key) {
    std::string out;
    for (char ch : key.substr(0, 1024))
        if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) out += ch;
    return out;
}

// The organisation the caller represents in the project (whose quota an upload counts against).
std::string uploader_organisation(db::Connection& c, const Request& r, const std::string& organisation_id,
                                  const std::string& project_id) {
    // The organisation charged is the one the caller is a member through, which need not be the
    // one named in the request. No access gives 404, the same as a project that does not exist.
    auto place = access::find_project_access(c, http::caller_id(r), organisation_id, project_id);
    if (!place) throw http::ApiError(404, "Project not found");
    return place->member_organisation_id;
}

// Counts stored files and open multipart reservations together. Pass except_upload when the upload
// being finished already holds a reservation, or its size would count twice.
void check_quota(const Services& s, db::Connection& c, const std::string& organisation_id, std::uint64_t adding,
                 const std::string& except_upload = {}) {
    const auto quota = s.config.storage_quota_bytes;
    // Zero means no limit is set.
    if (quota == 0) return;
    // The lock lasts as long as a transaction, so taking it outside one would protect nothing.
    // Calls without a transaction are early refusals, and record_upload() repeats the check under
    // the lock.
    if (c.in_transaction()) lock_storage_quota(c, organisation_id);
    const auto used = used_storage(c, organisation_id, except_upload);
    // Subtracting avoids an overflow of used + adding, and the first test keeps quota - used from
    // wrapping. With a quota of 100 and 90 used, 10 more pass and 11 are refused.
    if (used > quota || adding > quota - used) throw http::ApiError(403, kQuotaExceeded);
}

// What record_upload() needs to know. By then the bytes are already in the blob store under
// stored.key.
struct NewFile {
    Stored stored;
    std::string file_name, content_type, organisation_id, project_id, client_key;
    std::string upload_id;  // the multipart upload it completes, whose reservation it takes over
};

void insert_record(db::Connection& c, const Request& r, const NewFile& f) {
    // The caller's id is bound once as $3 and fills both owner_id and uploaded_by. claim() later
    // replaces the owner, while uploaded_by goes on naming the person who sent the file.
    c.execute(
        "INSERT INTO stored_files (storage_key, owner_kind, owner_id, content_type, size_bytes, created_at, file_name,"
        " sha256, organisation_id, project_id, uploaded_by, client_key)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $3, $11)",
        {f.stored.key, kUnclaimed, http::caller_id(r), f.content_type, static_cast<long long>(f.stored.size),
         now_text(), f.file_name, f.stored.sha256, f.organisation_id, f.project_id, f.client_key});
}

// Records a file put in the blob store, within the quota; the bytes go again when that fails.
std::string record_upload(Services& s, const Request& r, const NewFile& f,
                          const std::function<void(db::Connection&)>& also = {}) {
    try {
        s.db.transaction([&](db::Connection& c) {
            // The check and the insert share one transaction, so on PostgreSQL a second upload for
            // the same organisation waits at the lock until this row is committed, and then counts
            // it.
            check_quota(s, c, f.organisation_id, f.stored.size, f.upload_id);
            insert_record(c, r, f);
            // Runs last in the same transaction; if it throws, the new row is rolled back too.
            if (also) also(c);
        });
    } catch (...) {
        uploads(s).remove(f.stored.key);
        throw;
    }
    // After the commit, so an observer that looks the file up on another connection finds its row.
    notify_stored(f.stored.key);
    return f.stored.key;
}

// The field "file" of a multipart/form-data body, written to a new stored file while the body
// arrives; the fields before it are read past and whatever follows it is ignored. Past `room`
// bytes (the quota left) nothing more is written.
class FormFileSink final : public http::BodySink {
public:
    // next_ is built from delimiter_, which works because delimiter_ is declared before it. The
    // store is held by reference and has to outlive the sink.
    FormFileSink(BlobStore& store, std::string_view boundary, std::uint64_t room)
        : store_(store), delimiter_("--" + std::string(boundary)), next_("\r\n" + delimiter_), room_(room) {}
    ~FormFileSink() override {
        if (stored_) store_.remove(stored_->key);  // never handed over
    }

    void write(const char* data, std::size_t size) override {
        pending_.append(data, size);
        // Each step either uses up a piece of the buffer and asks to be called again, or returns
        // false because it needs more bytes or is finished.
        while (step()) {}
    }

    struct File {
        std::string filename, content_type;
        Stored stored;
    };
    // The file once the whole body came: 400 when it held none, 403 when it was over the quota.
    File take() {
        // Tested first: going over the quota also leaves stored_ empty, and the client would
        // otherwise be told that no file was sent.
        if (over_quota_) throw http::ApiError(403, kQuotaExceeded);
        if (!stored_) throw http::ApiError(400, "No file was sent");
        File f{filename_, content_type_, *stored_};
        // Ownership passes to the caller here. Without the reset the destructor would remove a
        // file that is about to be recorded.
        stored_.reset();
        return f;
    }

private:
    enum class State { preamble, delimiter, head, content, done };

    // Works purely on pending_ and state_, so the result does not depend on how the body was split
    // into writes. The way runs from preamble to delimiter, head and content, and back to
    // delimiter for each part that is not "file".
    bool step() {
        switch (state_) {
            case State::preamble: {
                auto at = pending_.find(delimiter_);
                if (at == std::string::npos) {
                    // A delimiter may be split between two writes, so all but one of its length in
                    // bytes stay buffered. Anything earlier cannot be part of one.
                    keep_tail(delimiter_.size() - 1);
                    return false;
                }
                pending_.erase(0, at + delimiter_.size());
                state_ = State::delimiter;
                return true;
            }
            case State::delimiter:
                // "\r\n" and a part's head follow a delimiter; "--" closes the body.
                if (pending_.size() < 2) return false;
                // The line break is left in the buffer. That way a part without headers still
                // shows the "\r\n\r\n" that ends a head, starting at position 0.
                if (pending_.compare(0, 2, "\r\n") != 0) return finish_body();
                state_ = State::head;
                return true;
            case State::head: {
                auto end = pending_.find("\r\n\r\n");
                if (end == std::string::npos) {
                    // A head that has not ended after 16 KiB is given up, which bounds the memory
                    // a malformed body can take.
                    if (pending_.size() > kHeadLimit) return finish_body();
                    return false;
                }
                std::string disposition, type;
                // Skips the line break kept from the delimiter. For "\r\nA: b\r\n\r\n" end is 6,
                // so 4 characters from position 2 remain: "A: b". An empty head has end 0 and
                // gives no lines.
                std::string_view lines(pending_.data() + 2, end > 2 ? end - 2 : 0);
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
                // Parts with another field name still pass through the content state, but emit()
                // throws their bytes away.
                taking_ = http::header_parameter(disposition, "name") == "file";
                if (taking_) {
                    filename_ = http::header_parameter(disposition, "filename");
                    content_type_ = type;
                    writer_ = store_.create();
                }
                pending_.erase(0, end + 4);
                state_ = State::content;
                return true;
            }
            case State::content: {
                auto at = pending_.find(next_);
                if (at == std::string::npos) {
                    // The last bytes could be the start of next_, so they wait. With boundary "B"
                    // next_ is 5 bytes long; of 100 buffered bytes 96 are passed on and 4 kept.
                    if (pending_.size() >= next_.size()) emit(pending_.size() - (next_.size() - 1));
                    return false;
                }
                emit(at);
                pending_.erase(0, next_.size());
                if (!taking_) {
                    state_ = State::delimiter;
                    return true;
                }
                // The writer is already gone when the quota was passed; stored_ then stays empty
                // and take() answers 403.
                if (writer_) stored_ = writer_->finish();
                writer_.reset();
                return finish_body();  // the rest of the body does not matter
            }
            case State::done:
                pending_.clear();
                return false;
        }
        return false;
    }

    bool finish_body() {
        state_ = State::done;
        pending_.clear();
        writer_.reset();  // a file cut off by a malformed body is not kept
        return false;
    }

    void keep_tail(std::size_t n) {
        if (pending_.size() > n) pending_.erase(0, pending_.size() - n);
    }

    void emit(std::size_t n) {
        if (taking_ && writer_) {
            // written_ never exceeds room_, so the subtraction cannot wrap. Dropping the writer
            // abandons the file, and later calls just discard their bytes.
            if (n > room_ - written_) {
                over_quota_ = true;
                writer_.reset();
            } else {
                writer_->write(pending_.data(), n);
                written_ += n;
            }
        }
        pending_.erase(0, n);
    }

    static constexpr std::size_t kHeadLimit = 16 * 1024;
    BlobStore& store_;
    const std::string delimiter_, next_;
    const std::uint64_t room_;
    std::uint64_t written_ = 0;
    State state_ = State::preamble;
    std::string pending_;
    bool taking_ = false, over_quota_ = false;
    std::string filename_, content_type_;
    std::unique_ptr<BlobWriter> writer_;
    std::optional<Stored> stored_;
};

// Opens the sink a single upload's body streams into: refused at once when the quota is used up.
std::shared_ptr<http::BodySink> open_form(Services& s, Request& r) {
    auto boundary = http::multipart_boundary(r.headers.get("Content-Type").value_or(""));
    if (boundary.empty()) return nullptr;  // the handler refuses it
    // Without a quota the largest value stands for unlimited room, so emit() needs no special
    // case.
    std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
    if (const auto quota = s.config.storage_quota_bytes; quota != 0) {
        auto lease = s.db.acquire();
        const auto organisation = uploader_organisation(*lease, r, r.query_value("organisationId").value_or(""),
                                                        r.query_value("projectId").value_or(""));
        const auto used = used_storage(*lease, organisation);
        if (used >= quota) throw http::ApiError(403, kQuotaExceeded);
        // Measured before the body arrives, while other uploads may be running. It limits what is
        // written to disk; the binding check is the one in record_upload().
        room = quota - used;
    }
    return std::make_shared<FormFileSink>(uploads(s), boundary, room);
}

// POST /api/files/storage?key=&contentType=&projectId=&organisationId= with the field "file".
// The server streams the body into the file (open_form above); a body spooled to a file instead
// is searched for the field here.
Response store_file(Services& s, Request& r) {
    const auto project = r.query_value("projectId").value_or("");
    const auto organisation = r.query_value("organisationId").value_or("");
    auto boundary = http::multipart_boundary(r.headers.get("Content-Type").value_or(""));
    // Gives null when the body was spooled, and the spooled file is searched instead. One of the
    // two has to be present.
    auto sink = std::dynamic_pointer_cast<FormFileSink>(r.body_sink);
    if (boundary.empty() || (!r.body_file && !sink))
        throw http::ApiError(400, "Send the file as multipart form data in the field \"file\"");
    std::optional<FormPart> part;
    std::optional<FormFileSink::File> streamed;
    if (sink) {
        // From here on this function owns the stored file, which is why the failure path below
        // removes it.
        streamed = sink->take();
    } else {
        part = find_form_file(*r.body_file, boundary, "file");
        if (!part) throw http::ApiError(400, "No file was sent");
    }

    NewFile f;
    f.project_id = project;
    f.client_key = clean_client_key(r.query_value("key").value_or(""));
    // The name comes from the form part, else from the client key, else it is "file". The type
    // likewise prefers the query, then the part's own header, then application/octet-stream.
    f.file_name = clean_file_name(streamed ? streamed->filename : part->filename);
    if (f.file_name.empty()) f.file_name = clean_file_name(name_from_key(f.client_key));
    if (f.file_name.empty()) f.file_name = "file";
    f.content_type = media_type(r.query_value("contentType").value_or(""));
    if (f.content_type.empty()) f.content_type = media_type(streamed ? streamed->content_type : part->content_type);
    if (f.content_type.empty()) f.content_type = "application/octet-stream";
    try {
        auto lease = s.db.acquire();
        f.organisation_id = uploader_organisation(*lease, r, organisation, project);
        // Before writing anything (a spooled body); the record checks again.
        if (part) check_quota(s, *lease, f.organisation_id, part->data.length);
    } catch (...) {
        // Up to this point no row names the streamed file. A failure after this block is handled
        // by record_upload(), which removes the bytes itself.
        if (streamed) uploads(s).remove(streamed->stored.key);
        throw;
    }
    f.stored = streamed ? streamed->stored : uploads(s).put(part->data);
    auto id = record_upload(s, r, f);
    return http::ok({{"documentId", id}, {"key", f.client_key}});
}

// DELETE /api/files/storage?key=: the caller's unclaimed uploads under that client key, or the
// one a key "documents/<file id>-<name>" names. Claimed files and unknown keys are left alone.
Response delete_file(Services& s, Request& r) {
    const auto key = clean_client_key(r.query_value("key").value_or(""));
    if (key.empty()) return http::ok();
    const auto& user = http::caller_id(r);
    std::vector<std::string> ids;
    // Collects the ids and deletes the rows in one transaction. Both lookups are limited to the
    // caller's own unclaimed files, and the answer is the same whether or not something matched.
    s.db.transaction([&](db::Connection& c) {
        for (const auto& row : c.query(
                 "SELECT storage_key FROM stored_files WHERE uploaded_by = $1 AND client_key = $2 AND owner_kind = $3",
                 {user, key, kUnclaimed}))
            ids.push_back(row.text(0));
        const std::string_view prefix = "documents/";
        if (key.starts_with(prefix)) {
            // The id can have either length, so the hyphen behind it decides: after the 10
            // characters of the prefix it stands at index 42 or 31. find() refuses text that is
            // not shaped like a key.
            for (std::size_t length : {32, 21}) {
                if (key.size() <= prefix.size() + length || key[prefix.size() + length] != '-') continue;
                auto file = find(c, key.substr(prefix.size(), length));
                if (file && file->uploaded_by == user && file->owner_kind == kUnclaimed) ids.push_back(file->id);
            }
        }
        // The same file can turn up through its client key and through the id inside that key.
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        for (const auto& id : ids) discard(s, c, id);
    });
    // Must follow the commit: it looks each row up again and keeps the bytes of those it still
    // finds.
    flush_removals(s);
    return http::ok();
}

// POST /api/files/presigned-multipart-url
Response presign(Services& s, Request& r) {
    // Reserves room for the whole file and hands out one signed address per part. The row written
    // here is what open_part() and complete() check against later.
    const auto project = http::text_field(r, "projectId");
    const auto organisation = http::text_field(r, "organisationId");
    auto size = json_count(r, "fileSize");
    auto count = json_count(r, "partCount");
    if (!size || *size == 0) throw http::ApiError(400, "fileSize must be a positive number of bytes");
    const auto part_size = s.config.upload_part_size;
    // Division rounded up: 20 bytes in parts of 8 give (20 + 7) / 8 = 3.
    const auto expected = (*size + part_size - 1) / part_size;
    if (expected > static_cast<std::uint64_t>(kMaxParts))
        throw http::ApiError(400, "The file is too large for a multipart upload");
    // Client and server must cut the file at the same places, so a different count is refused
    // before anything is reserved.
    if (!count || *count != expected)
        throw http::ApiError(400, "partCount must be the file size divided by " + std::to_string(part_size) +
                                      " bytes, rounded up (" + std::to_string(expected) + ")");
    auto content_type = media_type(http::text_field(r, "contentType"));
    if (content_type.empty()) content_type = "application/octet-stream";
    const auto upload_id = ids::random_id(32);
    const auto now = clock::now();
    s.db.transaction([&](db::Connection& c) {
        auto org = uploader_organisation(c, r, organisation, project);
        // The inserted row counts with its full size in used_storage() from the commit on, so the
        // upload holds its space before a single part has arrived.
        check_quota(s, c, org, *size);
        c.execute(
            "INSERT INTO multipart_uploads (id, organisation_id, project_id, uploaded_by, client_key, content_type,"
            " file_size, part_size, part_count, created_at, expires_at)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
            {upload_id, org, project, http::caller_id(r), clean_client_key(http::text_field(r, "key")), content_type,
             static_cast<long long>(*size), static_cast<long long>(part_size), static_cast<long long>(expected),
             iso_time(now), iso_time(now + s.config.upload_cleanup_after)});
    });
    // Two separate times apply: the addresses run out after upload_url_ttl, the upload and its
    // reservation after upload_cleanup_after.
    const auto expires = unix_seconds(now + s.config.upload_url_ttl);
    json::array parts;
    for (std::uint64_t n = 1; n <= expected; ++n) {
        const auto offset = (n - 1) * part_size;
        // The last part takes what is left. For 20 bytes in parts of 8 the offsets are 0, 8 and 16
        // and the lengths 8, 8 and 4.
        const auto length = std::min(part_size, *size - offset);
        parts.push_back(json::object{
            {"partNumber", n},
            {"presignedUrl", part_url(s, upload_id, static_cast<int>(n), offset, length, expires)},
        });
    }
    return http::ok({{"uploadId", upload_id}, {"parts", std::move(parts)}});
}

struct SignedPart {
    std::string upload_id;
    int number = 0;
    std::uint64_t offset = 0, size = 0;
};

// The part an address names, when its signature holds and it has not expired.
std::optional<SignedPart> signed_part(const Services& s, const Request& r, std::string& error) {
    // Called before the body, on opening the part and again in put_part(), so each step relies on
    // values it has verified itself. On failure error holds the message for the client.
    SignedPart p;
    p.upload_id = r.param("uploadId");
    std::uint64_t number = 0, expires = 0;
    auto signature = r.query_value("signature").value_or("");
    // The shape is checked before any signature is computed, and the number is bounded before it
    // is narrowed to int.
    if (!valid_key(p.upload_id) || !parse_u64(r.param("partNumber"), number) || number == 0 || number > kMaxParts ||
        !parse_u64(r.query_value("offset").value_or(""), p.offset) ||
        !parse_u64(r.query_value("size").value_or(""), p.size) ||
        !parse_u64(r.query_value("expires").value_or(""), expires) || signature.empty()) {
        error = "Invalid upload address";
        return std::nullopt;
    }
    p.number = static_cast<int>(number);
    const auto expected =
        part_signature(s, p.upload_id, p.number, p.offset, p.size, static_cast<std::int64_t>(expires));
    // sodium_memcmp() compares a fixed number of bytes, so the lengths have to agree first. Its
    // running time does not reveal how many characters matched.
    if (expected.size() != signature.size() || sodium_memcmp(expected.data(), signature.data(), expected.size()) != 0) {
        error = "Invalid upload signature";
        return std::nullopt;
    }
    // Tested after the signature, so the time compared is one this service signed. The address
    // still works during the second it names.
    if (static_cast<std::int64_t>(expires) < unix_seconds(clock::now())) {
        error = "The upload address has expired";
        return std::nullopt;
    }
    return p;
}

// Runs before the body is read: the signature, the expiry and the declared size.
http::AccessDecision check_part(const Services& s, const Request& r) {
    std::string error;
    auto part = signed_part(s, r, error);
    if (!part) return {403, error};
    auto length = r.headers.get("Content-Length");
    std::uint64_t declared = 0;
    // The size has to be known in advance and equal the signed one. A chunked body declares none,
    // so Transfer-Encoding is refused.
    if (r.headers.has("Transfer-Encoding") || !length || !parse_u64(trim(*length), declared) || declared != part->size)
        return {400, "The part must be sent with Content-Length " + std::to_string(part->size)};
    return {};
}

// Opens the part a signed address names for writing, once the upload is known and the address
// fits it. The part stops counting as sent: its bytes change from here on.
std::shared_ptr<PartWriter> open_part(Services& s, const Request& r) {
    std::string error;
    auto part = signed_part(s, r, error);
    if (!part) throw http::ApiError(403, error);
    {
        auto lease = s.db.acquire();
        auto row = lease->query_one("SELECT file_size, part_size, part_count FROM multipart_uploads WHERE id = $1",
                                    {part->upload_id});
        if (!row) throw http::ApiError(404, "Upload not found");
        const auto file_size = static_cast<std::uint64_t>(row->int64(0));
        const auto part_size = static_cast<std::uint64_t>(row->int64(1));
        // Recomputes what presign() handed out: in a 20-byte upload with parts of 8, part 3 must
        // have offset 16 and size min(8, 4) = 4. The part number is compared first, which keeps
        // file_size - expected_offset from wrapping.
        const auto expected_offset = static_cast<std::uint64_t>(part->number - 1) * part_size;
        if (part->number > row->int64(2) || part->offset != expected_offset ||
            part->size != std::min(part_size, file_size - expected_offset))
            throw http::ApiError(400, "The part does not belong to this upload");
    }
    std::shared_ptr<PartWriter> writer = uploads(s).open_part(part->upload_id, part->number, part->offset, part->size);
    // While this row is missing, complete() refuses the upload with "was not uploaded", so it
    // cannot join a part that is being rewritten. put_part() inserts the row again with the new
    // hash.
    auto lease = s.db.acquire();
    lease->execute("DELETE FROM multipart_parts WHERE upload_id = $1 AND part_number = $2",
                   {part->upload_id, part->number});
    return writer;
}

// PUT /api/files/multipart/{uploadId}/{partNumber}?offset=&size=&expires=&signature=
// The server writes the body straight into the part (open_part above); a body spooled to a file
// instead is written into it here.
Response put_part(Services& s, Request& r) {
    std::string error;
    auto part = signed_part(s, r, error);
    if (!part) throw http::ApiError(403, error);
    // Set when the body was streamed; the bytes have then been written and only finishing is left.
    auto writer = std::dynamic_pointer_cast<PartWriter>(r.body_sink);
    if (!writer) {
        if (!r.body_file) throw http::ApiError(400, "No part was sent");
        std::error_code ec;
        // Checked before open_part(), so a spooled body of the wrong size does not disturb a part
        // already sent.
        if (fs::file_size(*r.body_file, ec) != part->size || ec)
            throw http::ApiError(400, "The part must be " + std::to_string(part->size) + " bytes");
        writer = open_part(s, r);
        std::ifstream in(*r.body_file, std::ios::binary);
        std::string buf(1 << 20, '\0');
        while (in) {
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            // The final read usually fails with fewer bytes than the buffer holds, yet those bytes
            // count, so gcount() decides rather than the stream state.
            if (in.gcount() > 0) writer->write(buf.data(), static_cast<std::size_t>(in.gcount()));
        }
    }
    auto stored = writer->finish();
    s.db.transaction([&](db::Connection& c) {
        // The upload may have been completed or swept while the body was arriving; a part row
        // without it would belong to nothing.
        if (!c.query_one("SELECT id FROM multipart_uploads WHERE id = $1", {part->upload_id}))
            throw http::ApiError(404, "Upload not found");
        // Sending a part again replaces its row, so there is one hash per part number for
        // complete() to compare.
        c.execute("DELETE FROM multipart_parts WHERE upload_id = $1 AND part_number = $2",
                  {part->upload_id, part->number});
        c.execute(
            "INSERT INTO multipart_parts (upload_id, part_number, size_bytes, sha256, created_at)"
            " VALUES ($1, $2, $3, $4, $5)",
            {part->upload_id, part->number, static_cast<long long>(stored.size), stored.sha256, now_text()});
    });
    writer->close();  // before answering: the client may complete the upload at once
    auto res = http::ok({{"partNumber", part->number}, {"etag", stored.sha256}});
    res.headers.set("ETag", stored.sha256);
    // Lets a browser script on another origin read the ETag, which it has to send back when
    // completing.
    res.headers.set("Access-Control-Expose-Headers", "ETag");
    return res;
}

std::string plain_etag(std::string_view tag) {
    // Undoes what clients and proxies do to a tag: W/"AB12" becomes ab12, the form compared with
    // the stored hash.
    auto t = trim(tag);
    if (t.starts_with("W/")) t = t.substr(2);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    return lower(t);
}

// POST /api/files/complete-multipart-upload
Response complete(Services& s, Request& r) {
    const auto upload_id = http::text_field(r, "uploadId");
    const auto project = http::text_field(r, "projectId");
    // Copies the row's values out, so they can be used after the connection has been given back.
    struct Upload {
        std::string organisation_id, client_key, content_type;
        std::uint64_t file_size = 0;
        int part_count = 0;
    } upload;
    {
        auto lease = s.db.acquire();
        // The id, the uploader and the project must all match; otherwise the answer is the same
        // 404 as for an unknown upload.
        auto row = lease->query_one(
            "SELECT organisation_id, client_key, content_type, file_size, part_count FROM multipart_uploads"
            " WHERE id = $1 AND uploaded_by = $2 AND project_id = $3",
            {upload_id, http::caller_id(r), project});
        if (!row) throw http::ApiError(404, "Upload not found");
        upload = {row->text(0), row->text(1), row->text(2), static_cast<std::uint64_t>(row->int64(3)),
                  static_cast<int>(row->int64(4))};
        std::map<int, std::string> stored;
        for (const auto& p :
             lease->query("SELECT part_number, sha256 FROM multipart_parts WHERE upload_id = $1", {upload_id}))
            stored[static_cast<int>(p.int64(0))] = p.text(1);

        const auto* list = r.json.is_object() ? r.json.as_object().if_contains("parts") : nullptr;
        if (!list || !list->is_array()) throw http::ApiError(400, "parts must list every part");
        const auto& parts = list->as_array();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const auto* item = parts[i].if_object();
            const auto* number = item ? item->if_contains("partNumber") : nullptr;
            const auto* etag = item ? item->if_contains("etag") : nullptr;
            if (!number || !number->is_number() || !etag || !etag->is_string())
                throw http::ApiError(400, "Each part needs partNumber and etag");
            const auto n = number->to_number<double>();
            // Entry i must carry number i + 1, which rules out gaps, duplicates and another order
            // in one test. Comparing as double accepts 1 and 1.0 alike.
            if (n != static_cast<double>(i + 1)) throw http::ApiError(400, "Parts must be listed in order from 1");
            auto it = stored.find(static_cast<int>(i + 1));
            if (it == stored.end()) throw http::ApiError(400, "Part " + std::to_string(i + 1) + " was not uploaded");
            if (plain_etag(std::string_view(etag->as_string())) != it->second)
                throw http::ApiError(400, "The ETag of part " + std::to_string(i + 1) + " does not match");
        }
        // The loop has proved parts 1 to parts.size(), so the first missing one is the next: two
        // entries for an upload of three name part 3.
        if (parts.size() != static_cast<std::size_t>(upload.part_count))
            throw http::ApiError(400, "Part " + std::to_string(parts.size() + 1) + " is missing");
        if (auto length = json_count(r, "contentLength"); length && *length != upload.file_size)
            throw http::ApiError(400, "contentLength does not match the upload");
        // An early check before the parts are joined. Leaving out this upload matters: with a
        // quota of 100, 60 stored and 30 reserved here, counting it twice would make 120 and
        // refuse a file that fits.
        check_quota(s, *lease, upload.organisation_id, upload.file_size, upload_id);
    }

    NewFile f;
    f.project_id = project;
    f.organisation_id = upload.organisation_id;
    f.client_key = upload.client_key;
    f.upload_id = upload_id;
    f.file_name = clean_file_name(http::text_field(r, "fileName"));
    if (f.file_name.empty()) f.file_name = clean_file_name(name_from_key(f.client_key));
    if (f.file_name.empty()) f.file_name = "file";
    f.content_type = media_type(http::text_field(r, "contentType"));
    if (f.content_type.empty()) f.content_type = upload.content_type;
    // The joined file exists from here without a row; record_upload() removes it again if
    // recording fails.
    f.stored = uploads(s).complete(upload_id, upload.file_size);
    auto id = record_upload(s, r, f, [&](db::Connection& c) {
        // Only one completion takes the upload.
        if (c.execute("DELETE FROM multipart_uploads WHERE id = $1", {upload_id}) != 1)
            throw http::ApiError(404, "Upload not found");
    });
    // After the commit: when recording fails this line is not reached.
    uploads(s).drop_parts(upload_id);
    return http::ok({{"documentId", id}, {"key", f.client_key}});
}

// Ids whose row was deleted, each with the time it was queued. The list lives in memory; bytes it
// loses in a restart are found by sweep().
struct Removals {
    std::mutex mutex;
    std::map<fs::path, std::map<std::string, clock::time_point>> pending;  // per data folder
};
Removals& removals() {
    static Removals r;
    return r;
}

}  // namespace

std::string part_signature(const Services& s, const std::string& upload_id, int part_number, std::uint64_t offset,
                           std::uint64_t size, std::int64_t expires) {
    const auto key = signing_key(s);
    // Line breaks separate the fields, so part 1 with offset 23 and part 12 with offset 3 give
    // different messages. signed_part() must arrive at the same text, so changing the layout voids
    // the addresses already handed out.
    const auto message = "brenso-upload-part\n" + upload_id + "\n" + std::to_string(part_number) + "\n" +
                         std::to_string(offset) + "\n" + std::to_string(size) + "\n" + std::to_string(expires);
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&state, mac);
    // Two hex digits per byte plus the closing zero that sodium_bin2hex() writes.
    char hex[crypto_auth_hmacsha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    return hex;
}

// The query carries the same values that are signed, since signed_part() rebuilds the signature
// from them. The result is a path without a host.
std::string part_url(const Services& s, const std::string& upload_id, int part_number, std::uint64_t offset,
                     std::uint64_t size, std::int64_t expires) {
    return "/api/files/multipart/" + upload_id + "/" + std::to_string(part_number) +
           "?offset=" + std::to_string(offset) + "&size=" + std::to_string(size) +
           "&expires=" + std::to_string(expires) +
           "&signature=" + part_signature(s, upload_id, part_number, offset, size, expires);
}

std::uint64_t used_storage(db::Connection& c, const std::string& organisation_id, const std::string& except_upload) {
    auto stored = c.query_one("SELECT COALESCE(SUM(size_bytes), 0) FROM stored_files WHERE organisation_id = $1",
                              {organisation_id});
    // An open upload counts with its declared size, however many parts have arrived. Its row is
    // deleted in the transaction that inserts the finished file, so the total does not jump.
    auto open =
        c.query_one("SELECT COALESCE(SUM(file_size), 0) FROM multipart_uploads WHERE organisation_id = $1 AND id <> $2",
                    {organisation_id, except_upload});
    return static_cast<std::uint64_t>(stored->int64(0)) + static_cast<std::uint64_t>(open->int64(0));
}

void lock_storage_quota(db::Connection& c, const std::string& organisation_id) {
    // The advisory lock is released when the transaction ends, and its key is derived from the
    // organisation, so uploads of different organisations normally do not wait for each other.
    // With another engine nothing is taken here.
    if (c.engine() == db::Engine::postgres)
        c.query("SELECT pg_advisory_xact_lock(hashtextextended('brenso-storage-quota:' || $1::text, 0))",
                {organisation_id});
}

void schedule_removal(const Services& s, const std::string& id) {
    auto& r = removals();
    std::lock_guard lock(r.mutex);
    // emplace() leaves an id already queued with its first time, so queueing it again does not
    // extend the hour flush_removals() allows.
    r.pending[s.config.data_dir].emplace(id, clock::now());
}

void flush_removals(Services& s) {
    std::map<std::string, clock::time_point> pending;
    {
        auto& r = removals();
        std::lock_guard lock(r.mutex);
        // Swapping empties the shared list in one go, so the mutex is not held during the queries
        // and file removals below, and two flushes do not work on the same ids.
        pending.swap(r.pending[s.config.data_dir]);
    }
    if (pending.empty()) return;
    std::map<std::string, clock::time_point> keep;
    {
        auto lease = s.db.acquire();
        for (const auto& [id, since] : pending) {
            // The bytes go only when no row names them. A row still there means the deleting
            // transaction is open or was rolled back: at 59 minutes the id is kept for another
            // try, at 61 it is forgotten.
            if (!lease->query_one("SELECT storage_key FROM stored_files WHERE storage_key = $1", {id})) {
                uploads(s).remove(id);
            } else if (clock::now() - since < std::chrono::hours(1)) {
                keep.emplace(id, since);  // not committed yet; a record that stays was never deleted
            }
        }
    }
    if (keep.empty()) return;
    auto& r = removals();
    std::lock_guard lock(r.mutex);
    // merge() does not overwrite, so an id queued again in the meantime keeps the entry already in
    // the list.
    r.pending[s.config.data_dir].merge(keep);
}

void remove_stale_scratch(const Services& s, std::chrono::file_clock::time_point before) {
    for (const auto* folder : {"spool", "tmp"}) {
        std::error_code ec;
        // Collected first and removed afterwards, because deleting entries while a directory is
        // being read leaves it open what the iterator returns.
        std::vector<fs::path> stale;
        // A folder that does not exist sets ec, and the loop ends without an exception.
        for (fs::directory_iterator it(s.config.data_dir / folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code item;
            // Links are tested first because is_regular_file() follows them and would judge the
            // target.
            if (it->is_symlink(item) || !it->is_regular_file(item)) continue;
            if (auto t = it->last_write_time(item); !item && t < before) stale.push_back(it->path());
        }
        for (const auto& p : stale) {
            fs::remove(p, ec);
            if (!ec) log::info("removed a stale temporary file: " + p.string());
        }
    }
}

void sweep(Services& s) {
    // Goes from database to disk: expired uploads and their parts, unclaimed files, bytes without
    // a row, then temporary files. A stage that throws ends the pass, and the Janitor starts over
    // later.
    flush_removals(s);
    const auto now = clock::now();
    const auto cutoff = iso_time(now - s.config.upload_cleanup_after);
    auto& store = uploads(s);

    // Multipart uploads past their time, and parts on disk whose upload is gone.
    std::vector<std::string> expired;
    std::set<std::string> open;
    {
        auto lease = s.db.acquire();
        for (const auto& row : lease->query("SELECT id FROM multipart_uploads WHERE expires_at < $1", {iso_time(now)}))
            expired.push_back(row.text(0));
        // Deleting the row gives the reserved quota back and makes a late complete() answer 404.
        for (const auto& id : expired) lease->execute("DELETE FROM multipart_uploads WHERE id = $1", {id});
        for (const auto& row : lease->query("SELECT id FROM multipart_uploads")) open.insert(row.text(0));
    }
    for (const auto& id : expired) store.drop_parts(id);
    for (const auto& id : store.part_uploads())
        if (!open.contains(id)) store.drop_parts(id);

    // Uploads no record took in time.
    std::vector<std::string> unclaimed;
    {
        auto lease = s.db.acquire();
        for (const auto& row :
             lease->query("SELECT storage_key FROM stored_files WHERE owner_kind = $1 AND created_at < $2",
                          {kUnclaimed, cutoff}))
            unclaimed.push_back(row.text(0));
    }
    for (const auto& id : unclaimed) {
        // One transaction per file, so a failure does not undo the deletions before it.
        s.db.transaction([&](db::Connection& c) { discard(s, c, id); });
    }
    // Removes the bytes of the rows just deleted now instead of at the next round.
    flush_removals(s);

    // Files on disk that no record names, older than the set time (a crash between writing and
    // recording), and temporary files of writes that never finished.
    const auto file_cutoff = std::chrono::file_clock::from_sys(now - s.config.upload_cleanup_after);
    // The age limit spares files just written whose row is not committed yet, since both upload
    // paths store the bytes before recording them.
    const auto old = store.keys_before(file_cutoff);
    {
        auto lease = s.db.acquire();
        for (const auto& id : old)
            if (!lease->query_one("SELECT storage_key FROM stored_files WHERE storage_key = $1", {id}))
                store.remove(id);
    }
    store.remove_stale_temporaries(file_cutoff);
    remove_stale_scratch(s, std::chrono::file_clock::from_sys(now - kScratchAge));
}

Janitor::Janitor(Services& s, std::chrono::seconds sweep_every) : s_(s) {
    thread_ = std::thread([this, sweep_every] {
        // Set to the present, so the first pass sweeps at once and clears what an earlier run left
        // behind.
        auto next_sweep = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        while (!stop_) {
            // The work runs without the mutex, so the destructor can set stop_ meanwhile.
            lock.unlock();
            try {
                if (std::chrono::steady_clock::now() >= next_sweep) {
                    sweep(s_);
                    // Reached only when the sweep succeeded. After an exception the time stays in
                    // the past and the sweep is tried again about 15 seconds later.
                    next_sweep = std::chrono::steady_clock::now() + sweep_every;
                } else {
                    flush_removals(s_);
                }
            } catch (const std::exception& e) {
                log::warn(std::string("file clean-up failed: ") + e.what());
            }
            lock.lock();
            // The predicate ends the wait early on shutdown and ignores stray wake-ups.
            wake_.wait_for(lock, std::chrono::seconds(15), [this] { return stop_; });
        }
    });
}

Janitor::~Janitor() {
    {
        std::lock_guard lock(mutex_);
        // Changed under the mutex so that the notification cannot fall between the thread's test
        // of stop_ and its wait. The join then lasts until work in progress is done, because the
        // thread uses this object and the services.
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// The handlers keep a reference to the services, which must therefore outlive the router.
void register_routes(http::Router& router, Services& s) {
    using http::Access;
    using http::BodyKind;
    using http::IdSource;
    // The ids come from the query for the form post, whose body is the file itself, and from the
    // JSON body for the other two routes.
    auto upload_access = [](IdSource project, IdSource organisation) {
        auto a = Access::project_member("documents", "can_upload_documents").from(std::move(project));
        a.organisation_from = std::move(organisation);
        return a;
    };
    http::Route single{Method::post, "/api/files/storage",
                       upload_access(IdSource::query("projectId"), IdSource::query("organisationId")),
                       bind(s, store_file), BodyKind::file};
    single.open_sink = [&s](Request& r) { return open_form(s, r); };
    router.add(std::move(single));
    // Being signed in is enough, because delete_file() restricts its queries to the caller's own
    // uploads.
    router.add({Method::del, "/api/files/storage", Access::signed_in(), bind(s, delete_file)});
    router.add({Method::post, "/api/files/presigned-multipart-url",
                upload_access(IdSource::body("projectId"), IdSource::body("organisationId")), bind(s, presign),
                BodyKind::json});
    router.add({Method::post, "/api/files/complete-multipart-upload",
                upload_access(IdSource::body("projectId"), IdSource::body("organisationId")), bind(s, complete),
                BodyKind::json});
    // Needs no session: the signature made by presign(), after its check of project access, stands
    // in for one.
    http::Route part{Method::put, "/api/files/multipart/{uploadId}/{partNumber}", Access::public_(), bind(s, put_part),
                     BodyKind::file};
    // No part is larger than this, as presign() cuts the file into pieces of at most
    // upload_part_size.
    part.body_limit = static_cast<std::size_t>(s.config.upload_part_size);
    part.signature = [&s](const Request& r) { return check_part(s, r); };
    part.open_sink = [&s](Request& r) -> std::shared_ptr<http::BodySink> { return open_part(s, r); };
    router.add(std::move(part));
}

}  // namespace brenso::files
