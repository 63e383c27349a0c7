// Guards against floods: token buckets keyed by a name (such as a client address) and a gate
// that bounds how much expensive work runs at once and how much may wait for it.
#pragma once

#include "core/time.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace brenso {

// One bucket per key: it holds up to `burst` tokens and gains `per_minute` tokens a minute.
// Reads clock::now(), so tests move time with clock::Manual. Thread-safe.
class RateLimiter {
public:
    RateLimiter(unsigned burst, unsigned per_minute);

    // How long until the key has a token again; zero when it has one now.
    std::chrono::seconds wait(const std::string& key);
    // Takes one token; false (and nothing taken) when the bucket is empty.
    bool take(const std::string& key);
    // Takes one token when there is one, and never goes below empty (for work already done).
    void charge(const std::string& key) { (void)take(key); }

private:
    struct Bucket {
        double tokens = 0;
        clock::time_point updated;
    };
    Bucket& refill(const std::string& key, clock::time_point now);
    void prune(clock::time_point now);

    double burst_;
    double per_second_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

// Lets `workers` callers run at once and up to `queue` more wait for a turn; callers beyond
// that are refused at once.
class WorkGate {
public:
    WorkGate(unsigned workers, unsigned queue);

    class Slot {
    public:
        explicit Slot(WorkGate* gate) : gate_(gate) {}
        Slot(Slot&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        Slot& operator=(Slot&&) = delete;
        ~Slot();

    private:
        WorkGate* gate_;
    };

    // Waits for a turn; nothing when the queue is full.
    std::optional<Slot> enter();
    std::size_t waiting() const;

private:
    void leave();

    unsigned workers_;
    unsigned queue_;
    unsigned running_ = 0;
    unsigned waiting_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable turn_;
};

}  // namespace brenso
