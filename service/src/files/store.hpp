// The file store: uploaded files kept under the data folder, each under a random key that is
// the only way to name it, with a record of what it is and whose it is (the stored_files table,
// which this module owns). Organisation logos, project images and avatars use it; documents,
// mail attachments and photos will too.
//
// A file is written to a temporary name, flushed to disk and renamed into place, so a reader
// never sees half a file. Images get their content type from their bytes, never from the name or
// the type the sender gave. Uploaded documents keep the type the sender gave (checked to be a
// plain media type) and are served so that a browser can never run them on this origin.
//
// Uploaded files (the /api/files routes) are recorded with their SHA-256, organisation, project
// and uploader, unclaimed (owner kind "upload") until a record of another module takes them with
// claim(). The bytes live behind a BlobStore (blob_store.hpp): today the local disk under
// DATA_DIR/files/.
#pragma once

#include "app/services.hpp"
#include "db/database.hpp"
#include "http/message.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brenso::files {

// A stored file's record. `id` is the file's key: the documentId the upload routes answer.
struct FileRecord {
    std::string id, file_name, content_type, sha256, organisation_id, project_id, uploaded_by, created_at, owner_kind;
    std::int64_t size = 0;
};

// Owner kind of an upload no record has claimed yet.
inline constexpr std::string_view kUnclaimed = "upload";

std::optional<FileRecord> find(db::Connection& c, const std::string& id);

// The key the uploader named the file by (a label such as "documents/<id>-<name>"); empty when
// it gave none or the file is unknown.
std::string client_key(db::Connection& c, const std::string& id);

// Where the file's bytes can be read on this machine.
std::filesystem::path local_path(const Services& s, const FileRecord& file);

// Makes an unclaimed upload the file of a record (owner_kind "document", owner_id its id). The
// caller checks first that the upload is one the person may use (find(): project, uploader).
// Claiming a file twice for the same owner is a no-op; 404 for an unknown file or one another
// owner holds.
void claim(db::Connection& c, const std::string& id, std::string_view owner_kind, const std::string& owner_id);

// Deletes the record in the caller's transaction. The bytes go once no record names them: the
// store's clean-up checks soon after, and the periodic sweep catches what is left.
void discard(Services& s, db::Connection& c, const std::string& id);

enum class Disposition { inline_, attachment };

// A Content-Disposition value that is safe whatever the name: quotes, backslashes, CR, LF and
// other control characters never reach it; names beyond ASCII travel as RFC 6266 filename*.
std::string content_disposition(Disposition d, std::string_view file_name);

// True for types a browser could run as a page (HTML, SVG, XML, scripts...).
bool active_content(std::string_view content_type);

// Sends a stored file: a single Range (206, 416), ETag with If-None-Match (304) and If-Range,
// Content-Disposition, nosniff, and `Content-Security-Policy: sandbox` for active types.
http::Response send(const Services& s, const http::Request& r, const FileRecord& file, Disposition d);

// Streams a finished temporary file once (generated PDFs and ZIPs) as an attachment; the file
// is removed from disk at once and its bytes stay readable until the answer is sent.
http::Response send_temporary(std::filesystem::path path, std::string content_type, std::string_view file_name);

// Observers called after each stored upload commits, on the handler thread that stored it: an
// observer should queue its work and return.
void on_stored(std::function<void(const std::string& file_id)> observer);
void notify_stored(const std::string& file_id);

// The image type by its first bytes; empty for anything that is not a PNG, JPEG, WebP or GIF.
std::string sniff_image(std::string_view data);

// True for text shaped like a key this store hands out; anything else never reaches the disk.
bool valid_key(std::string_view key);

class Store {
public:
    // Files live in root/<bucket>/<first two characters of the key>/<key>.
    Store(std::filesystem::path root, std::string bucket);

    std::filesystem::path path_of(const std::string& key) const;

    // Writes the bytes under a new key and returns it. Throws on a write failure.
    std::string write(std::string_view bytes) const;
    // Removes a file; nothing happens for an unknown or malformed key.
    void remove(const std::optional<std::string>& key) const;

private:
    std::filesystem::path dir_;
};

// The store of images under the service's data folder.
Store images(const Services& s);

// The records of stored files.
void record(db::Connection& c, const std::string& key, std::string_view owner_kind, const std::string& owner_id,
            const std::string& content_type, std::size_t size);
void forget(db::Connection& c, const std::optional<std::string>& key);

// An image sent as multipart form data in the field "file", checked: 400 when missing, 413 when
// larger than max_bytes, 415 when the bytes are not an image.
struct Upload {
    std::string bytes;
    std::string content_type;
};
Upload read_image_upload(const http::Request& r, std::size_t max_bytes);

// Stores an upload and its record; the record is written by `attach`, which runs in the same
// transaction and returns the key it replaces (removed from disk once committed).
std::string replace(Services& s, const Upload& upload, std::string_view owner_kind, const std::string& owner_id,
                    const std::function<std::optional<std::string>(db::Connection&, const std::string& key)>& attach);

// Serves a stored file of the owner kind by key: 404 for unknown keys and files of another kind.
http::Response serve(Services& s, const std::string& key, std::string_view owner_kind);

}  // namespace brenso::files
