/*
 * Remembers each window's last normal geometry and its flags by label, and turns them into a plan
 * for creating the window again. Reports enter through track, and the same map is written and read
 * as JSON by save and load. Loading replaces the whole map, so it belongs before the first track
 * call.
 */
#include "core/window_state.hpp"

#include "core/files.hpp"

#include <boost/json.hpp>

#include <fstream>
#include <sstream>

namespace brenso::host {

namespace json = boost::json;

bool intersects(const Rect& a, const Rect& b) {
    // Strict comparisons mean that touching edges do not count: a window at x 1920 misses a
    // monitor spanning 0 to 1920.
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

void WindowStateStore::track(const std::string& label, const WindowSnapshot& s) {
    auto& e = entries_[label];
    e.maximized = s.maximized;
    e.fullscreen = s.fullscreen;
    e.decorated = s.decorated;
    e.visible = s.visible;
    // A maximized or minimized window does not report its normal rectangle, so the geometry from
    // before is kept and only the flags above change.
    if (!s.maximized && !s.minimized) {
        if (s.width != 0 && s.height != 0) {
            e.width = s.width;
            e.height = s.height;
        }
        // Comparing first keeps prev_x and prev_y at the last different position. After a move
        // from (10, 20) to (30, 40) they hold (10, 20), and a later resize in place leaves them
        // alone.
        if (e.x != s.x || e.y != s.y) {
            e.prev_x = e.x;
            e.prev_y = e.y;
            e.x = s.x;
            e.y = s.y;
        }
        e.has_geometry = true;
    }
}

std::optional<RestorePlan> WindowStateStore::restore_plan(const std::string& label,
                                                          const std::vector<Rect>& monitors) const {
    auto it = entries_.find(label);
    if (it == entries_.end()) return std::nullopt;
    const auto& e = it->second;
    RestorePlan plan;
    plan.width = e.width;
    plan.height = e.height;
    Rect saved{e.x, e.y, static_cast<int>(e.width), static_cast<int>(e.height)};
    for (const auto& m : monitors) {
        // One overlapping monitor is enough. If none overlaps, for instance because a screen was
        // unplugged, position stays empty while the size and flags are still handed back.
        if (e.width > 0 && e.height > 0 && intersects(saved, m)) {
            plan.position = std::make_pair(e.x, e.y);
            break;
        }
    }
    plan.maximized = e.maximized;
    plan.fullscreen = e.fullscreen;
    plan.decorated = e.decorated;
    plan.visible = e.visible;
    return plan;
}

std::string WindowStateStore::to_json() const {
    json::object root;
    // has_geometry is left out of the file; from_json derives it again from the size.
    for (const auto& [label, e] : entries_) {
        json::object o;
        o["width"] = e.width;
        o["height"] = e.height;
        o["x"] = e.x;
        o["y"] = e.y;
        o["prev_x"] = e.prev_x;
        o["prev_y"] = e.prev_y;
        o["maximized"] = e.maximized;
        o["visible"] = e.visible;
        o["decorated"] = e.decorated;
        o["fullscreen"] = e.fullscreen;
        root[label] = std::move(o);
    }
    return json::serialize(root);
}

void WindowStateStore::from_json(const std::string& text) {
    // Cleared before parsing, so malformed text leaves an empty store and not the earlier entries.
    entries_.clear();
    boost::system::error_code ec;
    auto value = json::parse(text, ec);
    if (ec || !value.is_object()) return;
    for (const auto& [label, v] : value.as_object()) {
        if (!v.is_object()) continue;
        const auto& o = v.as_object();
        // Starts from the defaults, and the helpers below write only on a usable value. An entry
        // without "visible" therefore stays visible.
        WindowState e;
        auto uint_field = [&](const char* name, unsigned& out) {
            if (auto* f = o.if_contains(name); f && f->is_number()) {
                auto n = f->to_number<double>();
                // The range test must come before the cast, because converting a double that does
                // not fit the integer type is undefined. A width of 800.9 becomes 800, while -5
                // keeps the default 0.
                if (n >= 0 && n <= 1e6) out = static_cast<unsigned>(n);
            }
        };
        auto int_field = [&](const char* name, int& out) {
            if (auto* f = o.if_contains(name); f && f->is_number()) {
                auto n = f->to_number<double>();
                if (n >= -1e6 && n <= 1e6) out = static_cast<int>(n);
            }
        };
        auto bool_field = [&](const char* name, bool& out) {
            if (auto* f = o.if_contains(name); f && f->is_bool()) out = f->as_bool();
        };
        uint_field("width", e.width);
        uint_field("height", e.height);
        int_field("x", e.x);
        int_field("y", e.y);
        int_field("prev_x", e.prev_x);
        int_field("prev_y", e.prev_y);
        bool_field("maximized", e.maximized);
        bool_field("visible", e.visible);
        bool_field("decorated", e.decorated);
        bool_field("fullscreen", e.fullscreen);
        e.has_geometry = e.width > 0 && e.height > 0;
        entries_[std::string(label)] = e;
    }
}

void WindowStateStore::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        entries_.clear();
        return;
    }
    std::ostringstream text;
    text << in.rdbuf();
    from_json(text.str());
}

bool WindowStateStore::save(const std::filesystem::path& file) const {
    return write_file_atomically(file, to_json(), 0600);
}

}  // namespace brenso::host
