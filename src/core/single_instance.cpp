/*
 * Passes a launch's arguments and working directory as JSON over a Unix stream socket. The sender
 * connects, writes, closes its writing side and waits for "ok"; the listener's thread reads up to
 * that end, decodes, answers, closes and then runs the callback. Messages carry no length, so the
 * end of the stream marks the end of a message in both directions. Try hand_over before start,
 * because start removes whatever socket file it finds at the path.
 */
#include "core/single_instance.hpp"

#include <boost/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brenso::host {

namespace json = boost::json;

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    auto text = path.string();
    // The comparison is >= because the terminating zero copied below needs a byte too.
    if (text.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer
        // into an error return instead of a SIGPIPE that could end the process.
        auto n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the peer closes its side, with a time-out per wait.
std::optional<std::string> read_all(int fd, int timeout_ms) {
    std::string data;
    char buffer[4096];
    while (data.size() <= kMaxMessage) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        // A time-out (0) or a failed poll discards what has arrived so far; a partial message is
        // not returned.
        if (r <= 0) return std::nullopt;
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // Zero bytes mean the peer has closed its writing side, which is the one way this function
        // succeeds.
        if (n == 0) return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

}  // namespace

std::string encode_instance_message(const InstanceMessage& message) {
    json::object o;
    json::array args;
    for (const auto& a : message.args) args.emplace_back(a);
    o["args"] = std::move(args);
    o["cwd"] = message.cwd;
    return json::serialize(o);
}

std::optional<InstanceMessage> decode_instance_message(const std::string& text) {
    boost::system::error_code ec;
    auto v = json::parse(text, ec);
    if (ec || !v.is_object()) return std::nullopt;
    auto& o = v.as_object();
    auto* args = o.if_contains("args");
    auto* cwd = o.if_contains("cwd");
    if (!args || !args->is_array() || !cwd || !cwd->is_string()) return std::nullopt;
    InstanceMessage m;
    for (const auto& a : args->as_array()) {
        // One argument that is not a string rejects the whole message, so the caller does not get
        // a shortened list.
        if (!a.is_string()) return std::nullopt;
        m.args.emplace_back(a.as_string());
    }
    m.cwd = std::string(cwd->as_string());
    return m;
}

bool hand_over(const std::filesystem::path& socket_path, const InstanceMessage& message) {
    sockaddr_un addr{};
    if (!fill_address(socket_path, addr)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // shutdown ends only the sending direction. The listener's read_all needs that end to return,
    // while this side must still be able to receive the answer.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              write_all(fd, encode_instance_message(message)) && ::shutdown(fd, SHUT_WR) == 0;
    if (ok) {
        // The first instance answers "ok" once it has taken the message.
        auto answer = read_all(fd, 5000);
        // The answer is complete once the listener closes the connection. A listener that refuses
        // the message closes without writing, which arrives here as an empty string and counts as
        // not taken.
        ok = answer && *answer == "ok";
    }
    ::close(fd);
    return ok;
}

// The listener must stay at the same address until stop, since the thread captures this. Call stop
// before starting again: assigning to a thread that is still joinable terminates the process.
bool InstanceListener::start(const std::filesystem::path& socket_path, Callback callback) {
    std::error_code ec;
    auto dir = socket_path.parent_path();
    std::filesystem::create_directories(dir, ec);
    if (::chmod(dir.c_str(), 0700) != 0) return false;
    struct stat st {};
    // lstat does not follow a link, so a symbolic link in the folder's place fails the directory
    // test. A folder of another user is refused as well.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    sockaddr_un addr{};
    if (!fill_address(socket_path, addr)) return false;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // Only reached when handing over failed, so a socket file here belongs to a dead instance.
    ::unlink(socket_path.c_str());
    // With this mask bind creates the socket file without access for group and others from its
    // first moment. The mask applies to the whole process, so it is put back right after bind.
    auto old_mask = ::umask(0177);
    bool bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(old_mask);
    // The pipe comes last so that the failure branch has only the socket to close.
    if (!bound || ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(fd_, 8) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    path_ = socket_path;
    thread_ = std::thread([this, callback = std::move(callback)] {
        while (true) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Checked before accepting, so a stop request wins over a waiting connection.
            if (fds[1].revents) return;
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ucred cred{};
            socklen_t len = sizeof cred;
            // The kernel supplies the peer's user id for the connection; a client of another user
            // is closed without being read.
            bool same_user = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
            auto text = same_user ? read_all(client, 5000) : std::nullopt;
            auto message = text ? decode_instance_message(*text) : std::nullopt;
            // Answered before the callback runs, so the sender does not wait for the callback's
            // work. The callback runs on this thread and must not call stop, which would have the
            // thread join itself.
            if (message) write_all(client, "ok");
            ::close(client);
            if (message) callback(std::move(*message));
        }
    });
    return true;
}

void InstanceListener::stop() {
    // Makes stop harmless after a failed start and when the destructor follows an explicit call.
    if (fd_ < 0) return;
    if (wake_[1] >= 0) {
        char c = 'x';
        (void)!::write(wake_[1], &c, 1);
    }
    // Join before closing: the thread still uses the socket and the pipe. A client read in
    // progress has to finish or time out first.
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    fd_ = -1;
    for (int& w : wake_) {
        if (w >= 0) ::close(w);
        w = -1;
    }
    ::unlink(path_.c_str());
}

}  // namespace brenso::host
