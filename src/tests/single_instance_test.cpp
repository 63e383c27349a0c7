#include "core/single_instance.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

using namespace brenso::host;

TEST(SingleInstance, HandsArgumentsToTheRunningInstanceOverAnOwnerOnlySocket) {
    TempDir dir;
    auto socket = dir.path / "rt" / "instance.sock";
    InstanceMessage sent{{"/usr/bin/brenso", "brenso://oauth-callback?token=t&returnTo=%2Fx", "ünïcode"}, "/home/u"};

    EXPECT_FALSE(hand_over(socket, sent));  // nobody listens yet: the launch starts normally

    std::mutex m;
    std::condition_variable cv;
    std::vector<InstanceMessage> received;
    InstanceListener listener;
    ASSERT_TRUE(listener.start(socket, [&](InstanceMessage msg) {
        std::lock_guard lock(m);
        received.push_back(std::move(msg));
        cv.notify_all();
    }));
    struct stat st {};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(socket.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_TRUE(hand_over(socket, sent));
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !received.empty(); }));
        EXPECT_EQ(received[0].args, sent.args);
        EXPECT_EQ(received[0].cwd, sent.cwd);
    }
    listener.stop();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_FALSE(hand_over(socket, sent));

    EXPECT_FALSE(decode_instance_message("{\"args\":[1],\"cwd\":\"/\"}"));
    EXPECT_FALSE(decode_instance_message("[]"));
}
