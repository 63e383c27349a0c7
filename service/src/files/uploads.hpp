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

// Removes a file's bytes once no record names it (discard() calls it).
void schedule_removal(const Services& s, const std::string& id);
// Removes the bytes of scheduled files whose records are gone.
void flush_removals(Services& s);

// Clears multipart uploads past their time with their parts, parts on disk without an upload,
// uploads no record claimed within the set time, and files on disk no record names.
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
