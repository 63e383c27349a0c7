// The thumbnails of stored files (the file_thumbnails table, which this module owns) and the
// worker that makes them in the background after each upload.
#pragma once

#include "app/services.hpp"
#include "db/database.hpp"
#include "files/store.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brenso::thumbnails {

struct Thumbnail {
    std::string file_id;
    std::optional<std::string> storage_key;  // none when the file could not be drawn
    std::string content_type, generated_at;
    int width = 0, height = 0;
};

std::optional<Thumbnail> find(db::Connection& c, const std::string& file_id);
// The thumbnails of several files at once (for register rows: hasThumbnail and its bookkeeping).
std::map<std::string, Thumbnail> find_all(db::Connection& c, const std::vector<std::string>& file_ids);

// Where a made thumbnail's bytes are.
std::filesystem::path path_of(const Services& s, const std::string& storage_key);

// The thumbnail of a stored file, made now if there is none yet; nothing for types without
// thumbnails. Runs libvips: call it on the handler pool or the worker, never a network thread.
std::optional<Thumbnail> ensure(Services& s, const files::FileRecord& file);

// Removes the thumbnails of files that are gone (rows and bytes), and thumbnail files no row
// names that were last written before `strays_before` (a crash between drawing and recording).
void sweep(Services& s, std::filesystem::file_time_type strays_before);
void sweep(Services& s);  // strays untouched for an hour

// One background thread with a bounded queue that makes thumbnails of new uploads. Uploads that
// arrive while the queue is full are left to be made on their first request. Between them it
// sweeps the thumbnails of deleted files, when it starts and every `sweep_every`.
class Worker {
public:
    explicit Worker(Services& s, std::size_t queue_limit = 256,
                    std::chrono::seconds sweep_every = std::chrono::minutes(10));
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // False when the queue is full.
    bool enqueue(const std::string& file_id);
    // Waits until every queued file is done (for tests and shutdown).
    void drain();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace brenso::thumbnails
