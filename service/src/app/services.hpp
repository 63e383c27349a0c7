// What every module's route table gets to work with.
#pragma once

#include "core/config.hpp"
#include "db/database.hpp"
#include "mail/mailer.hpp"

#include <memory>
#include <string>

namespace brenso {

struct Services {
    const Config& config;
    db::Database& db;
    // The address this service answers at, set once listening.
    std::string base_url = {};
    std::shared_ptr<mail::Mailer> mail = std::make_shared<mail::Mailer>(config);

    // The address links in mail point at: the configured public address, else base_url.
    std::string public_base_url() const { return config.public_url.empty() ? base_url : config.public_url; }
};

}  // namespace brenso
