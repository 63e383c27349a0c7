#include "core/window_state.hpp"
#include "core/files.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace brenso::host;

TEST(WindowState, KeepsTheLastNormalGeometryWhileMaximizedOrMinimized) {
    WindowStateStore store;
    store.track("main", {1200, 800, 100, 50, false, false, false, false, true});
    store.track("main", {1300, 850, 120, 60, false, false, false, false, true});
    store.track("main", {1920, 1080, 0, 0, true, false, false, false, true});      // maximized
    store.track("main", {0, 0, -32000, -32000, false, true, false, false, true});  // minimized
    store.track("main", {0, 0, 120, 60, false, false, false, false, false});       // hidden, no size
    const auto& e = store.entries().at("main");
    EXPECT_EQ(e.width, 1300u);
    EXPECT_EQ(e.height, 850u);
    EXPECT_EQ(e.x, 120);
    EXPECT_EQ(e.y, 60);
    EXPECT_EQ(e.prev_x, 100);
    EXPECT_EQ(e.prev_y, 50);
    EXPECT_FALSE(e.maximized);
    EXPECT_FALSE(e.visible);
    EXPECT_FALSE(e.decorated);

    store.track("main", {1920, 1080, 0, 0, true, false, false, false, true});
    EXPECT_TRUE(store.entries().at("main").maximized);
    EXPECT_EQ(store.entries().at("main").width, 1300u);  // un-maximizing returns to the normal size
}

TEST(WindowState, RestoresSizeAlwaysAndPositionOnlyOnAConnectedMonitor) {
    WindowStateStore store;
    store.track("main", {1200, 800, 2100, 100, false, false, false, false, true});
    std::vector<Rect> two{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    std::vector<Rect> one{{0, 0, 1920, 1080}};
    auto on_two = store.restore_plan("main", two);
    ASSERT_TRUE(on_two);
    ASSERT_TRUE(on_two->position);
    EXPECT_EQ(*on_two->position, std::make_pair(2100, 100));
    auto on_one = store.restore_plan("main", one);
    ASSERT_TRUE(on_one);
    EXPECT_FALSE(on_one->position);  // the platform places it
    EXPECT_EQ(on_one->width, 1200u);
    EXPECT_EQ(on_one->height, 800u);
    EXPECT_FALSE(store.restore_plan("window-1-1", one));
    // A rectangle that only touches a monitor's edge does not intersect it.
    EXPECT_FALSE(intersects({1920, 0, 100, 100}, {0, 0, 1920, 1080}));
    EXPECT_TRUE(intersects({1919, 0, 100, 100}, {0, 0, 1920, 1080}));
}

TEST(WindowState, FileRoundTripOwnerOnlyAndBadFilesCountAsEmpty) {
    TempDir dir;
    auto file = dir.path / "cfg" / kWindowStateFile;
    WindowStateStore store;
    store.track("main", {1200, 800, 10, 20, false, false, false, false, true});
    store.track("window-3-99", {900, 700, 30, 40, true, false, true, false, true});
    ASSERT_TRUE(store.save(file));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    WindowStateStore loaded;
    loaded.load(file);
    ASSERT_EQ(loaded.entries().size(), 2u);
    const auto& m = loaded.entries().at("main");
    EXPECT_EQ(m.width, 1200u);
    EXPECT_EQ(m.x, 10);
    EXPECT_EQ(m.y, 20);
    EXPECT_TRUE(loaded.entries().at("window-3-99").maximized);
    EXPECT_TRUE(loaded.entries().at("window-3-99").fullscreen);

    for (const char* bad : {"", "not json", "[1,2]", "{\"main\": 5}"}) {
        ASSERT_TRUE(write_file_atomically(file, bad, 0600));
        WindowStateStore s;
        s.track("main", {1, 1, 1, 1, false, false, false, false, true});
        s.load(file);
        EXPECT_TRUE(s.entries().empty()) << bad;
    }
    WindowStateStore missing;
    missing.load(dir.path / "nothing.json");
    EXPECT_TRUE(missing.entries().empty());
    // Writing into a folder that cannot exist fails without throwing.
    EXPECT_FALSE(store.save("/proc/brenso/state.json"));
}
