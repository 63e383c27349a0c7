// Outgoing mail: over SMTP when a server is configured, else into the outbox folder, one
// .eml file per message, with a console line so a local user can read codes without a server.
#pragma once

#include "core/config.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

namespace brenso::mail {

struct Message {
    std::string to;       // one address, already validated
    std::string subject;  // plain ASCII
    std::string text;     // plain text body, UTF-8
    std::string note;     // what the console line shows in outbox mode (the code or link)
};

class SendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The message as RFC 5322 text with CRLF line ends.
std::string render(const Message& m, const std::string& from, std::chrono::system_clock::time_point at,
                   const std::string& message_id);

// The bare address inside "Name <address>", or the text itself.
std::string envelope_address(const std::string& from);

class Mailer {
public:
    explicit Mailer(const Config& config);

    // Throws SendError when the message could not be handed over.
    void send(const Message& m);

    bool uses_smtp() const { return !config_.smtp_host.empty(); }
    std::filesystem::path outbox() const { return config_.data_dir / "outbox"; }

private:
    void send_smtp(const std::string& to, const std::string& data);
    void write_outbox(const Message& m, const std::string& data);

    const Config& config_;
    std::mutex outbox_mutex_;
    unsigned long sequence_ = 0;
};

}  // namespace brenso::mail
