/*
 * Limits rates with token buckets and bounds expensive work with a fixed set of threads.
 * RateLimiter tops a bucket up from elapsed time when its key is looked at, so it needs no timer.
 * WorkPool::run() queues a job and blocks until work() has run it on a pool thread and marked it
 * done. Each object guards its state with one mutex.
 */
#include "core/throttle.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>

namespace brenso {

namespace {

// Above this many keys, buckets that have filled up again are dropped.
constexpr std::size_t kPruneAbove = 10000;

}  // namespace

RateLimiter::RateLimiter(unsigned burst, unsigned per_minute)
    : burst_(std::max(1u, burst)), per_second_(std::max(1u, per_minute) / 60.0) {}

// Needs mutex_ held, and the reference lasts until the bucket is erased. A new key starts full; a
// clock that moved back changes nothing.
RateLimiter::Bucket& RateLimiter::refill(const std::string& key, clock::time_point now) {
    auto [it, fresh] = buckets_.try_emplace(key, Bucket{burst_, now});
    auto& b = it->second;
    if (!fresh && now > b.updated) {
        const double elapsed = std::chrono::duration<double>(now - b.updated).count();
        b.tokens = std::min(burst_, b.tokens + elapsed * per_second_);
        b.updated = now;
    }
    return b;
}

// A full bucket behaves like an unknown key, so dropping it loses nothing.
void RateLimiter::prune(clock::time_point now) {
    if (buckets_.size() <= kPruneAbove) return;
    std::erase_if(buckets_, [&](const auto& item) {
        const double elapsed = std::chrono::duration<double>(now - item.second.updated).count();
        return item.second.tokens + elapsed * per_second_ >= burst_;
    });
}

std::chrono::seconds RateLimiter::wait(const std::string& key) {
    std::lock_guard lock(mutex_);
    // A key never charged has a full bucket. Not storing it keeps a flood of ever-new keys, each
    // only asked about, from filling memory.
    auto it = buckets_.find(key);
    if (it == buckets_.end()) return std::chrono::seconds(0);
    auto& b = refill(key, clock::now());
    if (b.tokens >= 1) return std::chrono::seconds(0);
    // Rounded up so the caller does not come back too early: at 30 a minute, a bucket with 0.25
    // tokens needs 0.75 / 0.5 = 1.5 s, reported as 2.
    return std::chrono::seconds(static_cast<long long>(std::ceil((1 - b.tokens) / per_second_)));
}

std::size_t RateLimiter::size() const {
    std::lock_guard lock(mutex_);
    return buckets_.size();
}

bool RateLimiter::take(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto now = clock::now();
    // Runs before refill(), since pruning could erase the bucket that b refers to.
    prune(now);
    auto& b = refill(key, now);
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
}

// Shared by the waiting caller and the worker. The worker sets failure before done, and the caller
// reads it after seeing done under the mutex.
struct WorkPool::Job {
    std::function<void()> run;
    std::exception_ptr failure;
    bool done = false;
};

WorkPool::WorkPool(unsigned workers, unsigned queue, int niceness) : workers_(std::max(1u, workers)), queue_(queue) {
    threads_.reserve(workers_);
    for (unsigned i = 0; i < workers_; ++i) threads_.emplace_back([this, niceness] { work(niceness); });
}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

bool WorkPool::run(std::function<void()> job) {
    auto j = std::make_shared<Job>();
    j->run = std::move(job);
    std::unique_lock lock(mutex_);
    // Two workers and a queue of 3 accept five unfinished jobs and refuse the sixth.
    if (busy_ + jobs_.size() >= workers_ + queue_) return false;
    jobs_.push_back(j);
    // Callers and workers wait on the same condition variable, so a single wake-up could reach
    // another caller and leave the workers asleep.
    wake_.notify_all();
    wake_.wait(lock, [&] { return j->done; });
    if (j->failure) std::rethrow_exception(j->failure);
    return true;
}

bool WorkPool::full() const {
    std::lock_guard lock(mutex_);
    return busy_ + jobs_.size() >= workers_ + queue_;
}

std::size_t WorkPool::waiting() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void WorkPool::work(int niceness) {
    // Nice values are per thread on Linux; failing to lower ours only costs fairness.
    if (niceness > 0) {
        // getpriority() can return -1 as a real value, so errno tells failure apart.
        errno = 0;
        const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        if (errno == 0) (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), now + niceness);
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        // Stopping does not drop queued work: a worker leaves once the queue is empty.
        if (jobs_.empty()) return;
        auto j = std::move(jobs_.front());
        jobs_.pop_front();
        ++busy_;
        lock.unlock();
        try {
            j->run();
        } catch (...) {
            j->failure = std::current_exception();
        }
        // Frees the job's captures before the caller wakes, as they may refer to its local
        // variables.
        j->run = nullptr;
        lock.lock();
        --busy_;
        j->done = true;
        wake_.notify_all();
    }
}

}  // namespace brenso
