// Where the bytes of uploaded files live. The records (stored_files) say what a file is and
// whose; a BlobStore only keeps bytes under keys it makes itself, so no text from a request ever
// becomes a path. LocalBlobStore keeps them under DATA_DIR/files/; docs/file-store.md describes
// how an S3-compatible object store would take its place for several service instances.
#pragma once

#include "app/services.hpp"
#include "http/message.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct evp_md_ctx_st;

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

// A running SHA-256 (OpenSSL's, which uses the processor's SHA instructions where it has them).
class Sha256 {
public:
    Sha256();
    Sha256(const Sha256& other);
    Sha256& operator=(const Sha256& other);
    ~Sha256();
    void update(const void* data, std::size_t size);
    // Lower-case hex of the bytes so far; the hash can go on growing afterwards.
    std::string hex() const;

private:
    evp_md_ctx_st* ctx_;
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

// The bytes of one part of a multipart upload, taken as they arrive (the HTTP layer writes a
// part's body straight into it). More bytes than the part's size are refused.
class PartWriter : public http::BodySink {
public:
    // The part's size and SHA-256 once all of its bytes came; 400 when they did not.
    virtual Stored finish() = 0;
    // Lets others write the part again (and the upload complete); the destructor does it too.
    virtual void close() = 0;
};

// A new stored file written piece by piece and hashed on the way. finish() makes it whole
// (flushed and put in place under a new key); dropped unfinished, nothing is kept.
class BlobWriter {
public:
    virtual ~BlobWriter() = default;
    virtual void write(const char* data, std::size_t size) = 0;
    virtual Stored finish() = 0;
};

class BlobStore {
public:
    virtual ~BlobStore() = default;

    virtual std::unique_ptr<BlobWriter> create() = 0;
    // Copies the span into a new file, hashing it on the way.
    virtual Stored put(const Span& source) = 0;

    // Multipart uploads. Each part is written at its place in the upload's file as it arrives
    // (open_part), hashed on the way; `complete` makes a stored file of the upload's file once
    // every part came, without copying it; `drop_parts` forgets an upload and its bytes.
    virtual std::unique_ptr<PartWriter> open_part(const std::string& upload_id, int part_number, std::uint64_t offset,
                                                  std::uint64_t size) = 0;
    virtual Stored complete(const std::string& upload_id, std::uint64_t file_size) = 0;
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

    std::unique_ptr<BlobWriter> create() override;
    Stored put(const Span& source) override;
    std::unique_ptr<PartWriter> open_part(const std::string& upload_id, int part_number, std::uint64_t offset,
                                          std::uint64_t size) override;
    Stored complete(const std::string& upload_id, std::uint64_t file_size) override;
    void drop_parts(const std::string& upload_id) override;
    std::vector<std::string> part_uploads() const override;
    http::FileBody read(const std::string& key, std::uint64_t offset, std::uint64_t length) const override;
    std::filesystem::path local_path(const std::string& key) const override;
    void remove(const std::string& key) override;
    std::vector<std::string> keys_before(std::filesystem::file_time_type before) const override;
    void remove_stale_temporaries(std::filesystem::file_time_type before) override;

private:
    class LocalPartWriter;
    std::filesystem::path upload_file(const std::string& upload_id) const;

    std::filesystem::path root_, parts_root_;
    // What this process knows of uploads under way. Parts usually arrive in order: the hash of
    // the whole file then grows with them (`whole` covers the bytes before `hashed_until`, which
    // end at part `next_part`), so completing need not read the file again. Lost on restart;
    // completing then reads what the hash lacks.
    struct Upload {
        std::set<int> writing;  // parts being written now
        bool sealed = false;    // completing (or completed): no part may change any more
        bool completing = false;
        int next_part = 1;  // 0: the running hash was given up (a part sent again)
        std::uint64_t hashed_until = 0;
        Sha256 whole;
    };
    std::mutex mutex_;
    std::map<std::string, Upload> open_;
};

// The store of uploaded files under the service's data folder (one per data folder).
BlobStore& uploads(const Services& s);

}  // namespace brenso::files
