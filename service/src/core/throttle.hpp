// Guards against floods: token buckets keyed by a name (such as a client address) and a pool
// that bounds how much expensive work runs at once and how much may wait for it.
#pragma once

#include "core/time.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace brenso {

// One bucket per key: it holds up to `burst` tokens and gains `per_minute` tokens a minute.
// Reads clock::now(), so tests move time with clock::Manual. Thread-safe.
class RateLimiter {
public:
    RateLimiter(unsigned burst, unsigned per_minute);

    // How long until the key has a token again; zero when it has one now. Asking stores nothing:
    // a key is only kept once it has been charged.
    std::chrono::seconds wait(const std::string& key);
    // Takes one token; false (and nothing taken) when the bucket is empty.
    bool take(const std::string& key);
    // Takes one token when there is one, and never goes below empty (for work already done).
    void charge(const std::string& key) { (void)take(key); }
    // Keys held, for tests.
    std::size_t size() const;

private:
    struct Bucket {
        double tokens = 0;
        clock::time_point updated;
    };
    Bucket& refill(const std::string& key, clock::time_point now);
    void prune(clock::time_point now);

    double burst_;
    double per_second_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

// Runs expensive work (password hashing) on `workers` threads of its own, scheduled below the
// threads that answer requests so that a flood of it leaves them the processor, with up to
// `queue` more jobs waiting; jobs beyond that are refused at once. The caller waits for its job.
class WorkPool {
public:
    WorkPool(unsigned workers, unsigned queue, int niceness = kNiceness);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // How much lower than the process the pool's threads run (a nice value).
    static constexpr int kNiceness = 5;

    // Runs the job on a pool thread and returns once it is done, rethrowing what it threw; false,
    // without running it, when the queue is full.
    bool run(std::function<void()> job);
    // True when a job given now would be refused: lets callers skip preparing one.
    bool full() const;
    // Jobs given and not yet started.
    std::size_t waiting() const;

private:
    struct Job;
    void work(int niceness);

    unsigned workers_;
    unsigned queue_;
    unsigned busy_ = 0;
    bool stopping_ = false;
    std::deque<std::shared_ptr<Job>> jobs_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::thread> threads_;
};

}  // namespace brenso
