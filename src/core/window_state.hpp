// Window geometry and flags kept by label in ".window-state.json".
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brenso::host {

inline constexpr const char* kWindowStateFile = ".window-state.json";

struct WindowState {
    unsigned width = 0;
    unsigned height = 0;
    int x = 0;
    int y = 0;
    int prev_x = 0;
    int prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    bool has_geometry = false;  // in memory only: a normal size and position were recorded
};

// What a window reports when it moves, is resized or is asked to close.
struct WindowSnapshot {
    unsigned width = 0;
    unsigned height = 0;
    int x = 0;
    int y = 0;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool decorated = true;
    bool visible = true;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

bool intersects(const Rect& a, const Rect& b);

// What to apply to a window being created.
struct RestorePlan {
    unsigned width = 0;
    unsigned height = 0;
    std::optional<std::pair<int, int>> position;  // only when the saved rectangle meets a monitor
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = true;
    bool visible = true;
};

class WindowStateStore {
public:
    // Reads the file; a missing, unreadable or malformed file counts as empty.
    void load(const std::filesystem::path& file);
    // Writes every entry; false when the file cannot be written (callers ignore it).
    bool save(const std::filesystem::path& file) const;

    void track(const std::string& label, const WindowSnapshot& snapshot);
    std::optional<RestorePlan> restore_plan(const std::string& label, const std::vector<Rect>& monitors) const;

    const std::map<std::string, WindowState>& entries() const { return entries_; }
    std::string to_json() const;
    void from_json(const std::string& text);

private:
    std::map<std::string, WindowState> entries_;
};

}  // namespace brenso::host
