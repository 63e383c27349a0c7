/*
 * Deletes organisations and projects in two stages. Deletion stamps deleted_at and moves the
 * memberships into archive tables; until the retention period ends, a restore command can clear
 * the stamp and move them back. After that, a background thread removes the records and files for
 * good. Two marks hold this together: deleted_with_organisation on a project tells that it went
 * with its organisation, and deleted_with on an archived project membership names the deletion
 * that put it there.
 */
#include "organisations/deletion.hpp"

#include "app/handler.hpp"
#include "app/modules.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "files/store.hpp"
#include "http/fields.hpp"

#include <optional>

namespace brenso::organisations {

using http::Access;
using http::ApiError;
using http::BodyKind;
using http::IdSource;
using http::Method;
using http::ok;
using http::Request;
using http::Response;

namespace {

// These lists serve as both the INSERT and the SELECT columns when rows move to the archive and
// back, which keeps the two sides in the same order. A column added to a membership table but not
// here would lose its value on deletion and restore.
constexpr const char* kOrgMemberColumns =
    "id, organisation_id, user_id, status, permission_template_id, created_at, updated_at";
constexpr const char* kProjectMemberColumns =
    "id, project_id, user_id, organisation_id, permission_template_id, added_by_user_id, created_at, updated_at";

// Moves the project memberships chosen by `where` (over project_members) into the archive.
void archive_project_members(db::Connection& c, const std::string& where, const db::Params& args,
                             const std::string& deleted_with_param) {
    // The copy must come before the DELETE, and both use the same condition and arguments so that
    // they cover the same rows. deleted_with_param is placeholder text such as "$1", not a value:
    // it is spliced into the SQL and its value comes from args. Callers therefore pass fixed SQL
    // in where and ids only through args.
    c.execute(std::string("INSERT INTO archived_project_members (") + kProjectMemberColumns +
                  ", deleted_with) SELECT " + kProjectMemberColumns + ", " + deleted_with_param +
                  " FROM project_members WHERE " + where,
              args);
    c.execute("DELETE FROM project_members WHERE " + where, args);
}

std::optional<clock::time_point> deleted_time(const std::optional<std::string>& text) {
    return text ? parse_iso_time(*text) : std::nullopt;
}

// A missing or unreadable time counts as past retention, so such a record is not restored. With a
// retention of 30 days, something deleted on 1 June at 12:00 can be restored up to 1 July at
// 12:00.
bool past_retention(const Config& config, const std::optional<std::string>& deleted_at) {
    auto at = deleted_time(deleted_at);
    return !at || *at + config.deletion_retention < clock::now();
}

}  // namespace

// Everything happens in one transaction, since a half-finished run would leave a deleted
// organisation with active members. An organisation already deleted is reported as not found, so a
// second call cannot overwrite the time from which retention counts.
void delete_organisation(db::Database& db, const std::string& id, const std::string& typed_name) {
    db.transaction([&](db::Connection& c) {
        auto row = c.query_one("SELECT name FROM organisations WHERE id = $1 AND deleted_at IS NULL", {id});
        if (!row) throw ApiError(404, "Organisation not found");
        // The comparison is exact, with case and spaces counting.
        if (typed_name != row->text(0))
            throw ApiError(400,
                           "Organisation name does not match. Please type the exact organisation name to confirm.");
        const auto now = now_text();
        c.execute("UPDATE organisations SET deleted_at = $1, updated_at = $1 WHERE id = $2", {now, id});
        // Must precede the archiving below, which finds the projects by this mark. Projects
        // deleted earlier on their own are left out: they keep their own time and no mark, so
        // restoring the organisation does not revive them.
        c.execute(
            "UPDATE projects SET deleted_at = $1, deleted_with_organisation = $2 WHERE organisation_id = $2"
            " AND deleted_at IS NULL",
            {now, id});
        // Everyone in its projects, and its own people in other organisations' projects.
        archive_project_members(c,
                                "project_id IN (SELECT id FROM projects WHERE deleted_with_organisation = $1)"
                                " OR organisation_id = $1",
                                {id}, "$1");
        // The rows are copied with id, status and template, so a restore gives each person back
        // the same standing, pending ones included.
        c.execute(std::string("INSERT INTO archived_organisation_members (") + kOrgMemberColumns + ") SELECT " +
                      kOrgMemberColumns + " FROM organisation_members WHERE organisation_id = $1",
                  {id});
        c.execute("DELETE FROM organisation_members WHERE organisation_id = $1", {id});
    });
}

// Works like deleting an organisation, for one project. deleted_with_organisation stays NULL,
// which is how restoring and purging recognise a project deleted on its own.
void delete_project(db::Database& db, const std::string& id, const std::string& typed_name) {
    db.transaction([&](db::Connection& c) {
        auto row = c.query_one("SELECT name FROM projects WHERE id = $1 AND deleted_at IS NULL", {id});
        if (!row) throw ApiError(404, "Project not found");
        if (typed_name != row->text(0))
            throw ApiError(400, "Project name does not match. Please type the exact project name to confirm.");
        c.execute("UPDATE projects SET deleted_at = $1, updated_at = $1 WHERE id = $2", {now_text(), id});
        // The project's own id becomes deleted_with, and restore_project later looks for the
        // archived rows under it.
        archive_project_members(c, "project_id = $1", {id}, "$1");
    });
}

namespace {

// Moves back the project memberships archived by the deletion of `deleted_with`, leaving those of
// projects that are still deleted on their own.
void unarchive_project_members(db::Connection& c, const std::string& deleted_with) {
    // The condition reads the present state of the projects, so callers must clear deleted_at
    // first; otherwise the rows would stay in the archive. For example, a person of a restored
    // organisation who was in another organisation's project gets that membership back only if
    // that project is not deleted now.
    const std::string where = "deleted_with = $1 AND project_id IN (SELECT id FROM projects WHERE deleted_at IS NULL)";
    c.execute(std::string("INSERT INTO project_members (") + kProjectMemberColumns + ") SELECT " +
                  kProjectMemberColumns + " FROM archived_project_members WHERE " + where,
              {deleted_with});
    c.execute("DELETE FROM archived_project_members WHERE " + where, {deleted_with});
}

}  // namespace

// Reports its outcome as a code and a message: 0 when restored, 1 when refused. All refusals by
// return come before the first write, so they leave the data as it was.
RestoreResult restore_organisation(db::Database& db, const Config& config, const std::string& id) {
    try {
        return db.transaction([&](db::Connection& c) -> RestoreResult {
            auto row = c.query_one("SELECT name, deleted_at FROM organisations WHERE id = $1", {id});
            if (!row) return {1, "no organisation " + id + " (it may have been purged)"};
            if (row->is_null(1)) return {1, "organisation " + id + " is not deleted"};
            if (past_retention(config, row->opt_text(1)))
                return {1, "organisation " + id + " was deleted on " + row->text(1) +
                               ", longer ago than the retention period; it can no longer be restored"};
            // Another live organisation blocks the restore only if both keys match; sharing just
            // the name or just the number does not. A NULL key never equals anything in SQL, so it
            // cannot cause a conflict here.
            if (c.query_one("SELECT o.id FROM organisations o JOIN organisations d ON d.id = $1"
                            " WHERE o.deleted_at IS NULL AND o.name_key = d.name_key"
                            " AND o.business_number_key = d.business_number_key",
                            {id}))
                return {1, "organisation " + id +
                               " cannot be restored: another organisation now has its name and business number"};
            c.execute("UPDATE organisations SET deleted_at = NULL WHERE id = $1", {id});
            // Revives just the projects that went with this organisation and removes their mark.
            // It has to run before unarchive_project_members, which skips projects that are still
            // deleted.
            c.execute(
                "UPDATE projects SET deleted_at = NULL, deleted_with_organisation = NULL"
                " WHERE deleted_with_organisation = $1",
                {id});
            c.execute(std::string("INSERT INTO organisation_members (") + kOrgMemberColumns + ") SELECT " +
                          kOrgMemberColumns + " FROM archived_organisation_members WHERE organisation_id = $1",
                      {id});
            c.execute("DELETE FROM archived_organisation_members WHERE organisation_id = $1", {id});
            unarchive_project_members(c, id);
            return {0, "organisation " + row->text(0) + " (" + id + ") restored"};
        });
    } catch (const db::ConstraintError&) {
        // Caught outside the transaction, so the failed attempt has already been left when the
        // refusal is reported. Moving the archived rows back can clash with a membership made
        // since the deletion.
        return {1, "organisation " + id + " cannot be restored: one of its people has joined it again"};
    }
}

// Follows the same pattern as restore_organisation, with one more check on the state of the
// organisation that owns the project.
RestoreResult restore_project(db::Database& db, const Config& config, const std::string& id) {
    try {
        return db.transaction([&](db::Connection& c) -> RestoreResult {
            auto row = c.query_one(
                "SELECT p.name, p.deleted_at, p.deleted_with_organisation, o.deleted_at FROM projects p"
                " JOIN organisations o ON o.id = p.organisation_id WHERE p.id = $1",
                {id});
            if (!row) return {1, "no project " + id + " (it may have been purged)"};
            if (row->is_null(1)) return {1, "project " + id + " is not deleted"};
            // Refuses two cases: the project was deleted together with its organisation, or it was
            // deleted on its own and the organisation is deleted now. In both, the project would
            // come back under a deleted organisation.
            if (!row->is_null(2) || !row->is_null(3))
                return {1, "project " + id + " went with its organisation; restore the organisation instead"};
            if (past_retention(config, row->opt_text(1)))
                return {1, "project " + id + " was deleted on " + row->text(1) +
                               ", longer ago than the retention period; it can no longer be restored"};
            c.execute("UPDATE projects SET deleted_at = NULL WHERE id = $1", {id});
            // Only works after the update above, because it moves memberships of projects that are
            // no longer deleted.
            unarchive_project_members(c, id);
            return {0, "project " + row->text(0) + " (" + id + ") restored"};
        });
    } catch (const db::ConstraintError&) {
        return {1, "project " + id + " cannot be restored: one of its members is in it again"};
    }
}

// Returns false, leaving out untouched, when the arguments are not a restore command, so the
// caller can go on to treat them otherwise. True means the command was recognised, whether or not
// it succeeded; the result is then in out.
bool run_restore_command(db::Database& db, const Config& config, const std::vector<std::string>& args,
                         RestoreResult& out) {
    if (args.empty() || (args[0] != "restore-organisation" && args[0] != "restore-project")) return false;
    // Exactly one id must follow the command. An option such as "--x" in its place counts as a
    // missing id and gives code 2, apart from the 1 of a refused restore.
    if (args.size() != 2 || args[1].empty() || args[1].starts_with("--")) {
        out = {2,
               args[0] + " needs the id of the deleted " + (args[0] == "restore-project" ? "project" : "organisation")};
        return true;
    }
    out =
        args[0] == "restore-project" ? restore_project(db, config, args[1]) : restore_organisation(db, config, args[1]);
    return true;
}

namespace {

// Deletes one project's records and files in the caller's transaction; the image keys to remove
// once it commits go to `images`.
void purge_project(Services& s, db::Connection& c, const std::string& id, std::vector<std::string>& images) {
    // The files are found through rows that name the project, so they are handled before those
    // rows and the project itself are deleted.
    for (const auto& row : c.query("SELECT storage_key FROM stored_files WHERE project_id = $1", {id}))
        files::discard(s, c, row.text(0));
    for (const auto& row : c.query("SELECT logo_key, cover_key FROM projects WHERE id = $1", {id}))
        for (std::size_t i = 0; i < 2; ++i)
            if (auto key = row.opt_text(i)) {
                // The record of the image is dropped inside the transaction, while the image
                // itself is only noted for later. If the transaction fails, the image is still
                // there for the project that remains.
                files::forget(c, key);
                images.push_back(*key);
            }
    // Records of modules that name the project without a cascading reference.
    for (const auto* table : {"mail_items", "mail_numbering", "mail_option_activations", "mail_types", "mail_statuses",
                              "mail_responses", "mail_text_templates", "multipart_uploads", "permission_templates"})
        c.execute(std::string("DELETE FROM ") + table + " WHERE project_id = $1", {id});
    // Comes last, as the steps above still read the project's row for its image keys and clear
    // records that name it.
    c.execute("DELETE FROM projects WHERE id = $1", {id});
}

void purge_organisation(Services& s, db::Connection& c, const std::string& id, std::vector<std::string>& images) {
    // Takes all projects of the organisation, whether they were deleted with it or earlier on
    // their own, because none may be left when its row goes.
    for (const auto& row : c.query("SELECT id FROM projects WHERE organisation_id = $1", {id}))
        purge_project(s, c, row.text(0), images);
    for (const auto& row :
         c.query("SELECT storage_key FROM stored_files WHERE organisation_id = $1 AND project_id IS NULL", {id}))
        files::discard(s, c, row.text(0));
    for (const auto& row : c.query("SELECT logo_key, cover_key FROM organisations WHERE id = $1", {id}))
        for (std::size_t i = 0; i < 2; ++i)
            if (auto key = row.opt_text(i)) {
                files::forget(c, key);
                images.push_back(*key);
            }
    for (const auto* table : {"mail_types", "mail_statuses", "mail_responses", "mail_text_templates"})
        c.execute(std::string("DELETE FROM ") + table + " WHERE organisation_id = $1", {id});
    c.execute("DELETE FROM organisations WHERE id = $1", {id});
}

}  // namespace

// First collects the ids, then purges each in its own transaction, and returns how many
// organisations and projects were removed. Rows that are not deleted have a NULL deleted_at, which
// never satisfies the comparison with the cutoff, so they are not picked.
std::size_t purge_deleted(Services& s) {
    const auto cutoff = iso_time(clock::now() - s.config.deletion_retention);
    std::vector<std::string> orgs, projects;
    {
        // The lease ends with this block, so it is not held during the purges.
        auto lease = s.db.acquire();
        for (const auto& row : lease->query("SELECT id FROM organisations WHERE deleted_at < $1", {cutoff}))
            orgs.push_back(row.text(0));
        // Projects that went with their organisation are left out, as purge_organisation removes
        // them along with it.
        for (const auto& row : lease->query(
                 "SELECT id FROM projects WHERE deleted_at < $1 AND deleted_with_organisation IS NULL", {cutoff}))
            projects.push_back(row.text(0));
    }
    std::size_t purged = 0;
    // One failure is logged and ends only that item, so a record that cannot be deleted does not
    // hold up the others. The image list is new for each item, which keeps keys of a failed purge
    // from being removed later.
    auto run = [&](const char* kind, const std::string& id, auto purge) {
        std::vector<std::string> images;
        try {
            s.db.transaction([&](db::Connection& c) { purge(s, c, id, images); });
        } catch (const std::exception& e) {
            // Kept for the next round; a contract another organisation holds with it, for one, keeps it.
            log::warn(std::string("could not purge deleted ") + kind + " " + id + ": " + e.what());
            return;
        }
        // Reached only after the transaction has succeeded. A rollback can bring rows back but not
        // removed images, so they must not go earlier.
        for (const auto& key : images) files::images(s).remove(key);
        log::info(std::string("purged deleted ") + kind + " " + id);
        ++purged;
    };
    for (const auto& id : projects) run("project", id, purge_project);
    for (const auto& id : orgs) run("organisation", id, purge_organisation);
    return purged;
}

// Starts a thread that purges at once and then again after each interval. The services are
// captured by reference and must outlive this object, while the interval is copied.
Purger::Purger(Services& s, std::chrono::seconds every) {
    thread_ = std::thread([this, &s, every] {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            // The mutex is released during the purge, which may take long, so the destructor can
            // set stop_ without waiting for it.
            lock.unlock();
            try {
                // An exception leaving a thread's function would end the whole process, so
                // failures of a round are caught and logged, and the next round tries again.
                purge_deleted(s);
            } catch (const std::exception& e) {
                log::warn(std::string("purge of deleted organisations and projects failed: ") + e.what());
            }
            lock.lock();
            // The predicate is checked before sleeping, so a stop requested during the purge ends
            // the loop without another wait. It also ignores spurious wake-ups.
            wake_.wait_for(lock, every, [this] { return stop_; });
        }
    });
}

// Setting the flag under the mutex keeps it from falling between the thread's check and its sleep,
// where the notification would be missed. The join then waits for a running round to finish; it is
// not cut short.
Purger::~Purger() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

namespace {

Response delete_organisation_route(Services& s, Request& r) {
    const auto id = http::text_field(r, "organisationId");
    delete_organisation(s.db, id, http::raw_field(r, "confirmName"));
    return ok({{"message", "Organisation deleted successfully"}, {"redirectTo", "/dashboard"}});
}

Response delete_project_route(Services& s, Request& r) {
    const auto id = http::text_field(r, "projectId");
    std::string organisation;
    {
        // The organisation is needed only for the redirect. If the project does not exist the
        // string stays empty, but delete_project then throws its 404 and the redirect is never
        // built.
        auto lease = s.db.acquire();
        if (auto row = lease->query_one("SELECT organisation_id FROM projects WHERE id = $1", {id}))
            organisation = row->text(0);
    }
    delete_project(s.db, id, http::raw_field(r, "confirmName"));
    return ok({{"message", "Project deleted successfully"}, {"redirectTo", "/" + organisation + "/dashboard"}});
}

}  // namespace

// The ids come in the body, not in the path, so the access rule is told which field to read. That
// field must stay the one the handler reads, or the permission would be checked for a different id
// than the one deleted.
void register_deletion_routes(http::Router& router, Services& s) {
    router.add({Method::del, "/api/organisations/delete",
                Access::org_member("settings").from(IdSource::body("organisationId")),
                bind(s, delete_organisation_route), BodyKind::json});
    router.add({Method::del, "/api/projects/delete",
                Access::project_member("settings").from(IdSource::body("projectId")), bind(s, delete_project_route),
                BodyKind::json});
}

}  // namespace brenso::organisations
