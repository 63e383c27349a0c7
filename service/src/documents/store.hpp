// The documents module's tables: the register (one row per revision, its id the stored file's
// id), the document types, statuses and disciplines of organisations and projects with their
// activation per project, and each project's numbering. Other modules read and change documents
// through these functions only.
#pragma once

#include "db/database.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenso::documents {

// ---- Types, statuses and disciplines ----

enum class Kind { type, status, discipline };

std::string_view kind_name(Kind k);  // "type", "status", "discipline"

// The badge styles a status may have.
bool valid_status_style(std::string_view style);

struct Option {
    std::string id;
    Kind kind = Kind::type;
    std::string organisation_id;
    std::optional<std::string> project_id;  // set for items a project owns
    std::string name;
    std::optional<std::string> description;
    std::string style = "default";
};

// {id, name, description, organisationId, projectId, level, createdAt, updatedAt} plus
// documentStatusStyle for statuses and isActive when given.
boost::json::object option_json(const Option& o, std::optional<bool> is_active = std::nullopt);

std::optional<Option> find_option(db::Connection& c, const std::string& id);
// An organisation's own items of a kind (not those of its projects), by name.
std::vector<Option> organisation_options(db::Connection& c, const std::string& organisation_id, Kind kind);
// A project's own items of a kind, by name.
std::vector<Option> project_options(db::Connection& c, const std::string& project_id, Kind kind);
// The items a project may use: the activated organisation items, then its own.
std::vector<Option> active_options(db::Connection& c, const std::string& project_id, Kind kind);
// The ids of the organisation items active in the project.
std::vector<std::string> activated_ids(db::Connection& c, const std::string& project_id);

void insert_option(db::Connection& c, const Option& o, const std::optional<std::string>& created_by);
void update_option(db::Connection& c, const Option& o);
// How many document revisions name the item.
std::int64_t option_usage(db::Connection& c, const std::string& id);
void delete_option(db::Connection& c, const std::string& id);
// Switches an organisation item on or off for a project; repeatable.
void set_active(db::Connection& c, const std::string& option_id, const std::string& project_id, bool active);
// Switches every organisation item on for the project; returns how many items the organisation has.
std::size_t activate_all(db::Connection& c, const std::string& organisation_id, const std::string& project_id);

// The default set of a kind, created for the organisation (no project) or the project where an
// item of that name does not exist yet; returns the items created.
std::vector<Option> create_defaults(db::Connection& c, const std::string& organisation_id,
                                    const std::optional<std::string>& project_id, Kind kind,
                                    const std::optional<std::string>& created_by);

// ---- Revisions ----

enum class State { upload, temporary, registered };
std::string_view state_name(State s);

struct Document {
    std::string id;
    std::string project_id;
    std::string organisation_id;  // the uploading organisation
    std::string document_number;
    bool number_provisional = false;
    std::string title;
    std::string revision;
    std::optional<std::string> revision_date;
    std::optional<std::string> type_id, status_id, discipline_id, author_organisation_id;
    std::string notes;
    State state = State::upload;
    bool obsolete = false;
    bool has_mail = false;
    std::string file_name;
    std::string content_type;
    std::int64_t size = 0;
    std::optional<std::string> created_by;
    std::string created_at;
    std::string updated_at;
};

std::optional<Document> find_document(db::Connection& c, const std::string& id);
// Inserts a new revision; throws http::ApiError 409 when the number already has the revision.
void insert_document(db::Connection& c, const Document& d);
// Writes the editable fields and the state back; 409 as above.
void update_document(db::Connection& c, const Document& d);
void delete_document(db::Connection& c, const std::string& id);

// True when the caller, representing `organisation_id` in the document's project, may see it.
inline bool visible_to(const Document& d, const std::string& organisation_id) {
    return d.has_mail || d.organisation_id == organisation_id;
}

// Marks a revision as issued in project mail (the mail module calls this), which makes it
// visible to everyone in the project and keeps it from being deleted.
void set_has_mail(db::Connection& c, const std::string& id, bool has_mail);

// The next registration number of the project: the numbering prefix and the next number of its
// sequence, skipping numbers already in use. Call inside the registering transaction.
std::string next_number(db::Connection& c, const std::string& project_id);
// Sets the project's numbering prefix (the sequence carries on).
void set_numbering_prefix(db::Connection& c, const std::string& project_id, const std::string& prefix);

// ---- Answers ----

// The register's answers for a caller representing `organisation_id` in the project, written
// straight out as JSON text (a register runs to tens of thousands of revisions). A revision is
// visible to the caller once issued in mail, or when the caller's organisation uploaded it; the
// current revision of a number is its latest visible one.
//
// The page data: {"success": true, "documents": {"data": [the current revision of each number,
// unless it is obsolete], "documentStatuses": [...]}}.
std::string register_page_json(db::Connection& c, const std::string& project_id, const std::string& organisation_id);
// The history: {"success": true, "documents": {"allDocuments": [every visible revision, each
// number's newest first, older ones with isOlderRevision]}}.
std::string register_history_json(db::Connection& c, const std::string& project_id, const std::string& organisation_id);
// One number's visible revisions, newest first: {"success": true, "documents": {"revisionHistory":
// {number: [{documentId, revision, revisionDate, hasMail}]}}}.
std::string revision_history_json(db::Connection& c, const std::string& project_id, const std::string& organisation_id,
                                  const std::string& document_number);
// The temporary-documents page: {"success": true, "data": [the uploads and parked files the caller
// may see], "revisionHistory": {...}, "documentStatuses": [...]}.
std::string temporary_page_json(db::Connection& c, const std::string& project_id, const std::string& organisation_id);
// The editable record {id, documentId, fileName, documentNumber, title, typeId, revision,
// revisionDate, statusId, disciplineId, notes, authorOrganisationId}.
boost::json::object editable_json(const Document& d);
// The properties page data of a revision the caller may see.
boost::json::object detail_json(db::Connection& c, const Document& d, const std::string& organisation_id);

}  // namespace brenso::documents
