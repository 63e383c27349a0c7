/*
 * Supplies the current time from a replaceable source and converts times to and from fixed-width
 * UTC text. now() reads the system clock without locking until set_source() raises the flag; after
 * that it calls the source under source_mutex. Manual installs a source that reads its own stored
 * time.
 */
#include "core/time.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

namespace brenso {

namespace clock {

namespace {

std::mutex source_mutex;
// Called with source_mutex held, so a source must not call now() or set_source() itself.
std::function<time_point()> source;
std::atomic<bool> overridden{false};

}  // namespace

time_point now() {
    if (!overridden.load(std::memory_order_acquire)) return std::chrono::system_clock::now();
    std::lock_guard lock(source_mutex);
    // Tested again, since the source may have been cleared between the flag test and the lock.
    return source ? source() : std::chrono::system_clock::now();
}

void set_source(std::function<time_point()> s) {
    std::lock_guard lock(source_mutex);
    source = std::move(s);
    overridden.store(static_cast<bool>(source), std::memory_order_release);
}

struct Manual::State {
    std::mutex mutex;
    time_point at;
};

Manual::Manual(time_point start) : state_(std::make_shared<State>()) {
    state_->at = start;
    // Captures the shared state and not this, so the source never points into a destroyed Manual.
    set_source([state = state_] {
        std::lock_guard lock(state->mutex);
        return state->at;
    });
}

Manual::~Manual() { set_source({}); }

void Manual::advance(std::chrono::milliseconds by) {
    std::lock_guard lock(state_->mutex);
    state_->at += by;
}

}  // namespace clock

std::string iso_time(clock::time_point at) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

std::optional<clock::time_point> parse_iso_time(const std::string& text) {
    std::tm tm{};
    int ms = 0, used = 0;
    // Seven fields must match, and %n stores the length only once the final Z has matched too, so
    // used stays 0 without it.
    if (text.size() != 24 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms, &used) != 7 ||
        used != 24)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const std::time_t secs = timegm(&tm);
    return clock::time_point(std::chrono::seconds(secs)) + std::chrono::milliseconds(ms);
}

}  // namespace brenso
