/*
 * Keeps a row for each stored file whose thumbnail was tried, and a JPEG in the thumbnails store
 * when drawing worked. Requests and the background worker both go through ensure, which looks for
 * a row, draws outside the database lease, then records the result. Bytes are written before their
 * row, so an interruption can leave a file that no row names, and sweep clears those later. The
 * worker's state is guarded by one mutex, which is let go before drawing or sweeping starts.
 */
#include "thumbnails/store.hpp"

#include "core/log.hpp"
#include "core/time.hpp"
#include "thumbnails/render.hpp"

#include <set>

namespace brenso::thumbnails {

namespace fs = std::filesystem;

namespace {

files::Store store_of(const Services& s) { return files::Store(s.config.data_dir / "files", "thumbnails"); }

// from_row reads these by position and the INSERT in ensure binds its values in this order, so all
// three must change together.
constexpr const char* kColumns = "file_id, storage_key, content_type, width, height, generated_at";

Thumbnail from_row(const db::Row& r) {
    // The struct has generated_at before the sizes while the columns end with it, hence index 5
    // ahead of 3 and 4.
    return {r.text(0), r.opt_text(1), r.text(2), r.text(5), static_cast<int>(r.int64(3)), static_cast<int>(r.int64(4))};
}

}  // namespace

std::optional<Thumbnail> find(db::Connection& c, const std::string& file_id) {
    auto row = c.query_one(std::string("SELECT ") + kColumns + " FROM file_thumbnails WHERE file_id = $1", {file_id});
    if (!row) return std::nullopt;
    return from_row(*row);
}

// Files without a row are simply absent from the map, and an empty list runs no query. With 450
// ids it runs three statements, of 200, 200 and 50.
std::map<std::string, Thumbnail> find_all(db::Connection& c, const std::vector<std::string>& file_ids) {
    std::map<std::string, Thumbnail> out;
    // In slices, to keep each statement's parameter list short.
    constexpr std::size_t kSlice = 200;
    for (std::size_t i = 0; i < file_ids.size(); i += kSlice) {
        std::string sql = std::string("SELECT ") + kColumns + " FROM file_thumbnails WHERE file_id IN (";
        db::Params params;
        for (std::size_t k = i; k < std::min(file_ids.size(), i + kSlice); ++k) {
            params.emplace_back(file_ids[k]);
            // Placeholders are numbered from the parameters of this slice, so each statement
            // starts again at $1.
            sql += (k == i ? "$" : ", $") + std::to_string(params.size());
        }
        for (const auto& row : c.query(sql + ")", params)) {
            auto t = from_row(row);
            out.emplace(t.file_id, std::move(t));
        }
    }
    return out;
}

fs::path path_of(const Services& s, const std::string& storage_key) { return store_of(s).path_of(storage_key); }

std::optional<Thumbnail> ensure(Services& s, const files::FileRecord& file) {
    {
        // This lease ends with the block, so no connection is held while libvips draws.
        auto lease = s.db.acquire();
        if (auto t = find(*lease, file.id)) {
            std::error_code ec;
            // A row without a key records a failed drawing. It is returned as it is, so the same
            // file is not decoded again on every call.
            if (!t->storage_key || fs::is_regular_file(path_of(s, *t->storage_key), ec)) return t;
            // The bytes went missing (a restored backup without them): make them again.
            lease->execute("DELETE FROM file_thumbnails WHERE file_id = $1", {file.id});
        }
    }
    if (!supported(file.content_type)) return std::nullopt;

    const auto store = store_of(s);
    Thumbnail t{file.id, std::nullopt, "image/jpeg", now_text(), 0, 0};
    try {
        auto image = render(files::local_path(s, file), file.content_type);
        t.storage_key = store.write(image.jpeg);
        t.width = image.width;
        t.height = image.height;
    } catch (const std::exception& e) {
        // A failure is not passed on: the key stays empty and the size 0 x 0, and the row is still
        // inserted to remember it.
        log::warn("no thumbnail for file " + file.id + ": " + e.what());
    }
    std::int64_t inserted = 0;
    try {
        auto lease = s.db.acquire();
        // Made twice at once (the worker and a request): the first one stays.
        inserted = lease->execute(std::string("INSERT INTO file_thumbnails (") + kColumns +
                                      ") VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (file_id) DO NOTHING",
                                  {t.file_id, t.storage_key, t.content_type, t.width, t.height, t.generated_at});
        if (inserted == 0) {
            // Another caller's row won, so the bytes just written would be named by nothing. Drop
            // them and hand back the winner's row.
            store.remove(t.storage_key);
            return find(*lease, file.id);
        }
    } catch (...) {
        store.remove(t.storage_key);
        throw;
    }
    return t;
}

void sweep(Services& s, fs::file_time_type strays_before) {
    const auto store = store_of(s);
    // Rows are collected before any is deleted, because the bytes can only be found through the
    // key that the row holds.
    std::vector<std::pair<std::string, std::optional<std::string>>> gone;
    std::set<std::string> named;
    {
        auto lease = s.db.acquire();
        // A thumbnail's file_id is matched against the storage key of the stored file, not against
        // a separate id column.
        for (const auto& row :
             lease->query("SELECT t.file_id, t.storage_key FROM file_thumbnails t"
                          " WHERE NOT EXISTS (SELECT 1 FROM stored_files f WHERE f.storage_key = t.file_id)"))
            gone.emplace_back(row.text(0), row.opt_text(1));
        for (const auto& [file_id, key] : gone) {
            lease->execute("DELETE FROM file_thumbnails WHERE file_id = $1", {file_id});
            store.remove(key);
        }
        for (const auto& row : lease->query("SELECT storage_key FROM file_thumbnails WHERE storage_key IS NOT NULL"))
            named.insert(row.text(0));
    }
    // Files no row names. Those written after the listing above are younger than the cut-off.
    std::error_code ec;
    const auto dir = s.config.data_dir / "files" / "thumbnails";
    std::vector<std::string> strays;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code item;
        if (!it->is_regular_file(item)) continue;
        auto name = it->path().filename().string();
        // Names that are not valid storage keys are left alone, whatever their age.
        if (!files::valid_key(name) || named.contains(name)) continue;
        if (auto t = it->last_write_time(item); !item && t < strays_before) strays.push_back(name);
    }
    for (const auto& key : strays) store.remove(key);
}

void sweep(Services& s) { sweep(s, fs::file_time_type::clock::now() - std::chrono::hours(1)); }

// Shared by the Worker and its thread, which each hold a shared_ptr; the upload callback holds
// only a weak one.
struct Worker::State {
    Services& services;
    std::size_t limit;
    std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<std::string> queue;
    bool stopping = false, busy = false;

    std::chrono::seconds sweep_every;

    State(Services& s, std::size_t l, std::chrono::seconds every) : services(s), limit(l), sweep_every(every) {}

    void run() {
        // Already due, so the first sweep runs as soon as the queue is empty.
        auto next_sweep = std::chrono::steady_clock::now();
        for (;;) {
            std::string id;
            {
                std::unique_lock lock(mutex);
                // Returns on a stop, on queued work or when the sweep is due. Queued files go
                // first: a sweep that is due waits until the queue is empty.
                wake.wait_until(lock, next_sweep, [&] { return stopping || !queue.empty(); });
                if (stopping) return;
                if (queue.empty()) {
                    // Sweeping touches disk and database; under the lock it would hold up enqueue
                    // and the upload callback.
                    lock.unlock();
                    try {
                        sweep(services);
                    } catch (const std::exception& e) {
                        log::warn("thumbnail sweep: " + std::string(e.what()));
                    }
                    next_sweep = std::chrono::steady_clock::now() + sweep_every;
                    continue;
                }
                id = std::move(queue.front());
                queue.pop_front();
                // Set under the same lock as the pop, so drain never sees an empty queue while a
                // file is still in hand.
                busy = true;
            }
            try {
                std::optional<files::FileRecord> file;
                {
                    auto lease = services.db.acquire();
                    file = files::find(*lease, id);
                }
                // The file may have been deleted while its id was queued; then there is nothing to
                // do.
                if (file) ensure(services, *file);
            } catch (const std::exception& e) {
                log::warn("thumbnail worker: " + std::string(e.what()));
            }
            {
                std::lock_guard lock(mutex);
                busy = false;
            }
            idle.notify_all();
        }
    }
};

Worker::Worker(Services& s, std::size_t queue_limit, std::chrono::seconds sweep_every)
    : state_(std::make_shared<State>(s, queue_limit, sweep_every)) {
    init_vips();
    // The callback can outlive the Worker. Once the state is gone, lock() gives null and the
    // upload is ignored.
    std::weak_ptr<State> weak = state_;
    files::on_stored([weak](const std::string& file_id) {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            if (!state->stopping && state->queue.size() < state->limit) state->queue.push_back(file_id);
            state->wake.notify_one();
        }
    });
    thread_ = std::thread([state = state_] { state->run(); });
}

// Queued files are dropped, but the one being drawn is finished, since join waits for the thread.
Worker::~Worker() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->queue.clear();
    }
    state_->wake.notify_all();
    thread_.join();
}

bool Worker::enqueue(const std::string& file_id) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping || state_->queue.size() >= state_->limit) return false;
        state_->queue.push_back(file_id);
    }
    state_->wake.notify_one();
    return true;
}

// Covers files only: a sweep does not set busy, so this can return while one is running.
void Worker::drain() {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->queue.empty() && !state_->busy; });
}

}  // namespace brenso::thumbnails
