// Uploads of document files: single requests (/api/files/storage), multipart uploads whose parts
// arrive at signed addresses on this service, the storage quota per organisation and the sweep
// that clears unfinished uploads, orphaned parts and files nobody took.
#pragma once

#include "app/services.hpp"
#include "http/router.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace brenso::files {

inline constexpr int kMaxParts = 10'000;

// The query of a part's address: the signature binds the upload, the part number, the part's
// byte range (offset and size) and the expiry.
std::string part_signature(const Services& s, const std::string& upload_id, int part_number, std::uint64_t offset,
                           std::uint64_t size, std::int64_t expires);
std::string part_url(const Services& s, const std::string& upload_id, int part_number, std::uint64_t offset,
                     std::uint64_t size, std::int64_t expires);

// Bytes an organisation keeps (stored files and multipart uploads under way, but `except_upload`).
std::uint64_t used_storage(db::Connection& c, const std::string& organisation_id,
                           const std::string& except_upload = {});

// Two uploads at once must not both pass the quota check and then both be kept: the check and
// the insert run in one transaction that holds this lock of the organisation's quota until it
// ends (PostgreSQL; SQLite runs one writing transaction at a time already).
void lock_storage_quota(db::Connection& c, const std::string& organisation_id);

// Removes a file's bytes once no record names it (discard() calls it).
void schedule_removal(const Services& s, const std::string& id);
// Removes the bytes of scheduled files whose records are gone.
void flush_removals(Services& s);

// Request bodies spooled by the HTTP layer (DATA_DIR/spool) and generated files (DATA_DIR/tmp)
// live as long as one request; what is left there (a crash, a kill) goes once untouched this long.
inline constexpr std::chrono::hours kScratchAge{1};
// Removes files in those folders last written before `before`.
void remove_stale_scratch(const Services& s, std::chrono::file_clock::time_point before);

// Clears multipart uploads past their time with their parts, parts on disk without an upload,
// uploads no record claimed within the set time, files on disk no record names, and stale
// temporary files (kScratchAge).
void sweep(Services& s);

// Runs flush_removals often and sweep now and then on a thread of its own, while it lives.
class Janitor {
public:
    explicit Janitor(Services& s, std::chrono::seconds sweep_every = std::chrono::minutes(10));
    ~Janitor();
    Janitor(const Janitor&) = delete;
    Janitor& operator=(const Janitor&) = delete;

private:
    Services& s_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

void register_routes(http::Router& router, Services& s);

}  // namespace brenso::files
