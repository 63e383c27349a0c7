// What page scripts may call on the host, by window label.
#pragma once

#include <span>
#include <string_view>

namespace brenso::host {

enum class Grant { allowed, refused };

struct CommandRule {
    std::string_view command;
    std::string_view service;  // the service the command belongs to
    Grant grant;
};

// Every command the host knows, with its grant for the windows of the embedded client.
std::span<const CommandRule> command_table();

// Labels that get the client's permissions: "main" and "window-..." (something after the dash).
bool label_is_trusted(std::string_view label);

// Labels a page may give a window it opens: "window-" and then only digits and dashes.
bool label_is_creatable(std::string_view label);

enum class Decision { allowed, not_allowed, unknown_command };

Decision decide(std::string_view label, std::string_view command);

}  // namespace brenso::host
