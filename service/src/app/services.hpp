// What every module's route table gets to work with.
#pragma once

#include "core/config.hpp"
#include "db/database.hpp"

namespace brenso {

struct Services {
    const Config& config;
    db::Database& db;
};

}  // namespace brenso
