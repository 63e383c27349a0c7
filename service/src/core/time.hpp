// Time as the service stores and compares it, and the clock it reads.
//
// Stored times are UTC text with milliseconds and a fixed width, so they compare as text on
// both database engines. Code that decides expiry reads clock::now(), which tests can move.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brenso {

namespace clock {

using time_point = std::chrono::system_clock::time_point;

// The current time: the system clock, unless a test has set another source.
time_point now();

// Sets the source clock::now() reads; an empty function restores the system clock.
void set_source(std::function<time_point()> source);

// A clock for tests that stands still until moved; it replaces the source while it lives.
class Manual {
public:
    explicit Manual(time_point start = std::chrono::system_clock::now());
    ~Manual();
    Manual(const Manual&) = delete;
    Manual& operator=(const Manual&) = delete;
    void advance(std::chrono::milliseconds by);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace clock

// "2024-05-01T09:30:00.000Z".
std::string iso_time(clock::time_point at);
// Reads the form iso_time writes; nothing for other text.
std::optional<clock::time_point> parse_iso_time(const std::string& text);
inline std::string now_text() { return iso_time(clock::now()); }
inline std::string from_now(std::chrono::seconds d) { return iso_time(clock::now() + d); }

}  // namespace brenso
