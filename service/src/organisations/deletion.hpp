// Deleting organisations and projects. Deletion marks the record and moves its memberships to
// archive tables in one transaction, so it disappears for everyone at once; its records and files
// stay for the retention period (Config::deletion_retention), during which an administrator
// command restores it, and the purge removes everything after it.
#pragma once

#include "app/services.hpp"
#include "db/database.hpp"
#include "http/router.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brenso::organisations {

// The retention period in days (fractions for shorter settings), for the deletion help.
inline double retention_days(const Config& config) {
    return static_cast<double>(config.deletion_retention.count()) / (24 * 3600);
}

// Both throw http::ApiError: 404 for an unknown or already deleted record, 400 when `typed_name`
// is not the saved name exactly (letter case included).
void delete_organisation(db::Database& db, const std::string& id, const std::string& typed_name);
void delete_project(db::Database& db, const std::string& id, const std::string& typed_name);

struct RestoreResult {
    int status = 0;  // 0 restored, 1 refused
    std::string message;
};
RestoreResult restore_organisation(db::Database& db, const Config& config, const std::string& id);
RestoreResult restore_project(db::Database& db, const Config& config, const std::string& id);

// `admin restore-organisation ID` / `admin restore-project ID`; false when `args` is another command.
bool run_restore_command(db::Database& db, const Config& config, const std::vector<std::string>& args,
                         RestoreResult& out);

// Removes the organisations and projects deleted longer ago than the retention period, with their
// records and files. Answers how many organisations and projects went.
std::size_t purge_deleted(Services& s);

// Runs purge_deleted at once and then every `every` on a thread of its own, while it lives.
class Purger {
public:
    explicit Purger(Services& s, std::chrono::seconds every = std::chrono::hours(1));
    ~Purger();
    Purger(const Purger&) = delete;
    Purger& operator=(const Purger&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

void register_deletion_routes(http::Router& router, Services& s);

}  // namespace brenso::organisations
