// The file store: uploaded files kept under the data folder, each under a random key that is
// the only way to name it, with a record of what it is and whose it is (the stored_files table,
// which this module owns). Organisation logos, project images and avatars use it; documents,
// mail attachments and photos will too.
//
// A file is written to a temporary name and renamed into place, so a reader never sees half a
// file. The content type is decided by the bytes, never by the name or the type the sender gave.
#pragma once

#include "app/services.hpp"
#include "db/database.hpp"
#include "http/message.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brenso::files {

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
