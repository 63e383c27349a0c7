#include "core/throttle.hpp"

#include <algorithm>
#include <cmath>

namespace brenso {

namespace {

// Above this many keys, buckets that have filled up again are dropped.
constexpr std::size_t kPruneAbove = 10000;

}  // namespace

RateLimiter::RateLimiter(unsigned burst, unsigned per_minute)
    : burst_(std::max(1u, burst)), per_second_(std::max(1u, per_minute) / 60.0) {}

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

void RateLimiter::prune(clock::time_point now) {
    if (buckets_.size() <= kPruneAbove) return;
    std::erase_if(buckets_, [&](const auto& item) {
        const double elapsed = std::chrono::duration<double>(now - item.second.updated).count();
        return item.second.tokens + elapsed * per_second_ >= burst_;
    });
}

std::chrono::seconds RateLimiter::wait(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto now = clock::now();
    auto& b = refill(key, now);
    if (b.tokens >= 1) return std::chrono::seconds(0);
    return std::chrono::seconds(static_cast<long long>(std::ceil((1 - b.tokens) / per_second_)));
}

bool RateLimiter::take(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto now = clock::now();
    prune(now);
    auto& b = refill(key, now);
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
}

WorkGate::WorkGate(unsigned workers, unsigned queue) : workers_(std::max(1u, workers)), queue_(queue) {}

WorkGate::Slot::~Slot() {
    if (gate_) gate_->leave();
}

std::optional<WorkGate::Slot> WorkGate::enter() {
    std::unique_lock lock(mutex_);
    if (running_ >= workers_) {
        if (waiting_ >= queue_) return std::nullopt;
        ++waiting_;
        turn_.wait(lock, [&] { return running_ < workers_; });
        --waiting_;
    }
    ++running_;
    return std::optional<Slot>(std::in_place, this);
}

std::size_t WorkGate::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void WorkGate::leave() {
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    turn_.notify_one();
}

}  // namespace brenso
