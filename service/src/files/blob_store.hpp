// Where the bytes of uploaded files live. The records (stored_files) say what a file is and
// whose; a BlobStore only keeps bytes under keys it makes itself, so no text from a request ever
// becomes a path. LocalBlobStore keeps them under DATA_DIR/files/; docs/file-store.md describes
// how an S3-compatible object store would take its place for several service instances.
#pragma once

#include "app/services.hpp"
#include "http/message.hpp"

#include <sodium.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brenso::files {

struct Stored {
    std::string key;
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
};

// A byte range of a file on disk: a spooled request body or a part of one.
struct Span {
    std::filesystem::path file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Lower-case hex SHA-256 of a whole file, read in pieces.
std::string sha256_of(const std::filesystem::path& file);

// The file named `field` in a multipart/form-data body spooled to disk, found by reading the
// body in pieces; nothing when the body is malformed or lacks the field.
struct FormPart {
    std::string filename;
    std::string content_type;
    Span data;
};
std::optional<FormPart> find_form_file(const std::filesystem::path& body, std::string_view boundary,
                                       std::string_view field);

class BlobStore {
public:
    virtual ~BlobStore() = default;

    // Copies the span into a new file, hashing it on the way.
    virtual Stored put(const Span& source) = 0;

    // Multipart uploads. A part arrives spooled to disk; the store takes it (moving it where it
    // can) and answers its size and SHA-256. `join` makes one stored file of parts 1..count in
    // order; `drop_parts` forgets an upload's parts.
    virtual Stored put_part(const std::string& upload_id, int part_number, const std::filesystem::path& spooled) = 0;
    virtual Stored join(const std::string& upload_id, int part_count) = 0;
    virtual void drop_parts(const std::string& upload_id) = 0;
    // Uploads that have parts in the store, for the sweep.
    virtual std::vector<std::string> part_uploads() const = 0;

    // A body that reads [offset, offset + length) of a stored file.
    virtual http::FileBody read(const std::string& key, std::uint64_t offset, std::uint64_t length) const = 0;
    virtual std::filesystem::path local_path(const std::string& key) const = 0;
    virtual void remove(const std::string& key) = 0;
    // Keys of files last written before `before`, for the sweep of files no record names.
    virtual std::vector<std::string> keys_before(std::filesystem::file_time_type before) const = 0;
    // Removes temporary files of writes that never finished (a crash), last touched before `before`.
    virtual void remove_stale_temporaries(std::filesystem::file_time_type before) = 0;
};

class LocalBlobStore final : public BlobStore {
public:
    // Files live in root/<first two characters of the key>/<key>; parts of multipart uploads in
    // parts_root/<upload id>/<part number>.
    LocalBlobStore(std::filesystem::path root, std::filesystem::path parts_root);

    Stored put(const Span& source) override;
    Stored put_part(const std::string& upload_id, int part_number, const std::filesystem::path& spooled) override;
    Stored join(const std::string& upload_id, int part_count) override;
    void drop_parts(const std::string& upload_id) override;
    std::vector<std::string> part_uploads() const override;
    http::FileBody read(const std::string& key, std::uint64_t offset, std::uint64_t length) const override;
    std::filesystem::path local_path(const std::string& key) const override;
    void remove(const std::string& key) override;
    std::vector<std::string> keys_before(std::filesystem::file_time_type before) const override;
    void remove_stale_temporaries(std::filesystem::file_time_type before) override;

private:
    std::filesystem::path part_path(const std::string& upload_id, int part_number) const;

    std::filesystem::path root_, parts_root_;
    // Parts usually arrive in order: the hash of the whole file grows with them, so joining need
    // not read the parts again. Lost on restart; joining then reads them.
    struct Running {
        int next_part = 1;
        crypto_hash_sha256_state state;
    };
    std::mutex mutex_;
    std::map<std::string, Running> running_;
};

// The store of uploaded files under the service's data folder (one per data folder).
BlobStore& uploads(const Services& s);

}  // namespace brenso::files
