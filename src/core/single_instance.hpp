// One running instance per user: a second launch hands its arguments and working directory to the
// first over a Unix socket in the user's runtime folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brenso::host {

struct InstanceMessage {
    std::vector<std::string> args;  // first element: the program
    std::string cwd;
};

std::string encode_instance_message(const InstanceMessage& message);
std::optional<InstanceMessage> decode_instance_message(const std::string& text);

// Tries to hand the message to a running instance listening at `socket_path`; true when it took it.
bool hand_over(const std::filesystem::path& socket_path, const InstanceMessage& message);

class InstanceListener {
public:
    using Callback = std::function<void(InstanceMessage)>;
    // Binds the socket (folder 0700, socket 0600). A stale socket left by a dead instance is
    // replaced. Returns false when the socket cannot be bound.
    bool start(const std::filesystem::path& socket_path, Callback callback);
    void stop();
    ~InstanceListener() { stop(); }

private:
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::filesystem::path path_;
    std::thread thread_;
};

}  // namespace brenso::host
