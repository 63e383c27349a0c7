// What every module's route table gets to work with.
#pragma once

#include "core/config.hpp"
#include "db/database.hpp"

#include <string>

namespace brenso {

struct Services {
    const Config& config;
    db::Database& db;
    // The address this service answers at (the public URL when configured), set once listening.
    std::string base_url = {};
};

}  // namespace brenso
