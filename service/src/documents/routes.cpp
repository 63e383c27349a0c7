// The document register: its page data, the provisional record an upload becomes, describing,
// registering, parking, obsoleting and deleting revisions.
//
// Calls that name only a revision find its project from the revision, so their access is checked
// here through documents::require (the route table declares them signed-in): people who may not
// see the revision get 404, people who see it without the ability 403.
#include "documents/routes.hpp"
#include "access/membership.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "core/text.hpp"
#include "documents/access.hpp"
#include "documents/store.hpp"
#include "files/store.hpp"
#include "http/fields.hpp"
#include "search/providers.hpp"

#include <algorithm>
#include <cctype>

namespace brenso::documents {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::BodyKind;
using http::caller_id;
using http::IdSource;
using http::Method;
using http::ok;
using http::Request;
using http::Response;

namespace {

constexpr const char* kModule = "documents";
constexpr const char* kView = "can_view_documents";
// The view ability is checked by the route table alone. Edit and delete are checked inside the
// handlers, because which ability a call needs can depend on the state of the revision it finds.
// Upload is used in both places.
constexpr const char* kUpload = "can_upload_documents";
constexpr const char* kEdit = "can_edit_documents";
constexpr const char* kDelete = "can_delete_documents";

// The noun takes an "s" for every count but one: plural(1, "document") gives "1 document", and
// plural(3, "document") gives "3 documents".
std::string plural(std::size_t n, const char* noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

// ---- Reading bodies ----

const json::object& body_object(const Request& r) {
    // The fallback is static because the function returns a reference, which must outlive the
    // call. A body that is an array, text or missing therefore reads as an object with no members,
    // and each handler's own checks for required members refuse it.
    static const json::object empty;
    return r.json.is_object() ? r.json.as_object() : empty;
}

// A member as text: strings trimmed, numbers written out, null as nothing; anything else is refused.
std::optional<std::string> member_text(const json::object& o, std::string_view key) {
    // An absent member and an explicit null both come back as nothing. Callers that must tell
    // "leave it" from "clear it" test contains() first, as read_changes does.
    const auto* v = o.if_contains(key);
    if (!v || v->is_null()) return std::nullopt;
    // Text of spaces only becomes an empty string, not nothing, so callers still have to deal with
    // the empty case.
    if (v->is_string()) return trim(std::string(v->as_string()));
    if (v->is_int64()) return std::to_string(v->as_int64());
    // The parser gives an integer as unsigned when it is too large for a signed 64-bit value, so
    // both kinds are needed to write out every whole number. Fractions and booleans fall through
    // to the refusal below.
    if (v->is_uint64()) return std::to_string(v->as_uint64());
    throw ApiError(400, std::string(key) + " must be text");
}

std::vector<std::string> id_list(const json::object& o, const char* key) {
    // A missing member, one that is not an array and an empty array all end in the same "select at
    // least one" answer. A single element that is not text refuses the whole list.
    const auto* v = o.if_contains(key);
    std::vector<std::string> out;
    if (v && v->is_array())
        for (const auto& e : v->as_array()) {
            if (!e.is_string()) throw ApiError(400, std::string(key) + " must be a list of ids");
            out.emplace_back(e.as_string());
        }
    if (out.empty()) throw ApiError(400, "Please select at least one document");
    // One answer per revision, whatever the repeats.
    std::vector<std::string> unique;
    // The first occurrence keeps its place, so ["b", "a", "b"] becomes ["b", "a"]. Handlers loop
    // over this result and count it in their messages, so a repeated id is neither handled nor
    // counted twice.
    for (auto& id : out)
        if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(std::move(id));
    return unique;
}

// The editable fields a request changes. Optional fields hold nothing to keep the value, and an
// empty inner value to clear it.
struct Changes {
    std::optional<std::string> number, title, revision, notes;
    // The outer optional says whether the request touches the field, the inner one what it
    // becomes. For typeId, an outer nothing keeps the stored type, an outer value holding nothing
    // clears it, and an outer value holding an id sets it.
    std::optional<std::optional<std::string>> revision_date, type_id, status_id, discipline_id, author_org;
};

// `empty_keeps`: empty text leaves the field as it is (bulk edits, grid rows); otherwise a
// member that is present sets the field, empty text or null clearing it.
Changes read_changes(const json::object& o, bool empty_keeps) {
    Changes ch;
    // With empty_keeps false, {"title": null} and {"title": "  "} both yield an empty title to be
    // stored, while a body without "title" leaves `into` untouched. With empty_keeps true all
    // three leave the title alone.
    auto text = [&](std::string_view key, std::optional<std::string>& into) {
        if (!o.contains(key)) return;
        auto v = member_text(o, key).value_or("");
        if (v.empty() && empty_keeps) return;
        into = std::move(v);
    };
    auto optional = [&](std::string_view key, std::optional<std::optional<std::string>>& into) {
        if (!o.contains(key)) return;
        auto v = http::non_empty(member_text(o, key));
        if (!v && empty_keeps) return;
        // The assignment fills the outer optional even when `v` holds nothing, and that is how a
        // request to clear the field reaches apply(). Skipping it for an empty `v` would turn
        // "clear" into "keep".
        into = std::move(v);
    };
    text("documentNumber", ch.number);
    text("title", ch.title);
    text("revision", ch.revision);
    text("notes", ch.notes);
    optional("revisionDate", ch.revision_date);
    optional("typeId", ch.type_id);
    optional("statusId", ch.status_id);
    optional("disciplineId", ch.discipline_id);
    optional("authorOrganisationId", ch.author_org);
    return ch;
}

bool valid_date_text(const std::string& s) {
    // "YYYY-MM-DD", optionally followed by a time.
    if (s.size() < 10 || s.size() > 40) return false;
    // Positions 4 and 7 must be dashes and the other eight digits. "2024-05-01" passes, while
    // "2024-5-1" has already failed on its length. The cast is needed because isdigit is undefined
    // for negative char values, which bytes outside ASCII can be.
    for (std::size_t i = 0; i < 10; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? s[i] != '-' : !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    // Exactly ten characters make a complete date. Longer text has to go on with "T" or a space,
    // so "2024-05-01T09:30" is accepted and "2024-05-012" is not. What follows the separator is
    // not examined.
    return s.size() == 10 || s[10] == 'T' || s[10] == ' ';
}

// An option id the project may use for the kind.
std::optional<std::string> usable_option(db::Connection& c, const std::string& project_id, Kind kind,
                                         const std::optional<std::string>& id) {
    // No id means the field is being cleared, which needs no lookup. An id must be among the
    // project's active options for this very kind, so a status id sent as a type is refused.
    if (!id) return std::nullopt;
    for (const auto& o : active_options(c, project_id, kind))
        if (o.id == *id) return id;
    throw ApiError(400, "Unknown document " + std::string(kind_name(kind)));
}

// The organisation must be the project's host or represented in the project.
std::optional<std::string> project_organisation(db::Connection& c, const std::string& project_id,
                                                const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    // The host is asked for separately because it may have no row in project_members.
    // project_user_organisations lists the same two sources, so the choices it offers are the ones
    // accepted here; change the two together.
    if (c.query_one("SELECT 1 FROM projects WHERE id = $1 AND organisation_id = $2", {project_id, *id}) ||
        c.query_one("SELECT 1 FROM project_members WHERE project_id = $1 AND organisation_id = $2", {project_id, *id}))
        return id;
    throw ApiError(400, "Unknown author organisation");
}

// The whole record is checked, not just the changed fields. The document number is the one field
// that may not be empty; title, revision and notes may.
void check_lengths(const Document& d) {
    if (d.document_number.empty()) throw ApiError(400, "Document number is required");
    if (char_length(d.document_number) > 100) throw ApiError(400, "Document number must be 100 characters or fewer.");
    if (char_length(d.title) > 500) throw ApiError(400, "Title must be 500 characters or fewer.");
    if (char_length(d.revision) > 20) throw ApiError(400, "Revision must be 20 characters or fewer.");
    if (char_length(d.notes) > 5000) throw ApiError(400, "Notes must be 5000 characters or fewer.");
    if (d.revision_date && !valid_date_text(*d.revision_date))
        throw ApiError(400, "Revision date must be a date (YYYY-MM-DD).");
}

void apply(db::Connection& c, Document& d, const Changes& ch) {
    // A client may send the number back unchanged with other edits. Comparing first keeps such a
    // number provisional, so registration still replaces it. Typing a different number makes it
    // the user's own, and register_status then leaves it alone.
    if (ch.number && *ch.number != d.document_number) {
        d.document_number = *ch.number;
        d.number_provisional = false;
    }
    if (ch.title) d.title = *ch.title;
    if (ch.revision) d.revision = *ch.revision;
    if (ch.notes) d.notes = *ch.notes;
    // The outer optional is opened here and the inner one stored as it is, so a cleared date is
    // written as no date. The four id fields below work the same way, with a lookup in between.
    if (ch.revision_date) d.revision_date = *ch.revision_date;
    if (ch.type_id) d.type_id = usable_option(c, d.project_id, Kind::type, *ch.type_id);
    if (ch.status_id) d.status_id = usable_option(c, d.project_id, Kind::status, *ch.status_id);
    if (ch.discipline_id) d.discipline_id = usable_option(c, d.project_id, Kind::discipline, *ch.discipline_id);
    if (ch.author_org) d.author_organisation_id = project_organisation(c, d.project_id, *ch.author_org);
    // This comes last so that it sees the final values. When it throws, `d` has been altered in
    // memory only, because callers store the record after apply() returns.
    check_lengths(d);
}

// Describing a revision: registered ones need the edit ability, those still being uploaded or
// parked belong to the upload.
Held for_change(db::Connection& c, const Request& r, const std::string& id) {
    // The ability is chosen from the stored state, never from the request. A caller holding only
    // the upload ability can therefore edit a parked revision, but loses that right once the
    // revision is registered.
    auto h = require(c, caller_id(r), id);
    if (!h.allows(h.document.state == State::registered ? kEdit : kUpload))
        throw ApiError(403, "You don't have permission to do this");
    return h;
}

// ---- Page data ----

std::string caller_organisation(db::Connection& c, const Request& r) {
    // The route has already checked membership; this second lookup is for the member's own
    // organisation, which the page builders take as an argument.
    auto place = access::find_project_access(c, caller_id(r), r.param("organisationId"), r.param("projectId"));
    if (!place) throw ApiError(404, "Project not found");
    return place->member_organisation_id;
}

Response json_text(std::string body) {
    auto res = Response::text(200, std::move(body), "application/json");
    // The register can change with any edit, and its contents are built for the caller's
    // organisation, so no browser or proxy may keep a copy.
    res.headers.set("Cache-Control", "no-store");
    return res;
}

// The page data; with ?history=true every revision instead (for Document History), with
// ?revisions=<number> the revision history of that number.
Response register_page(Services& s, Request& r) {
    const auto project = r.param("projectId");
    auto lease = s.db.acquire();
    // The membership lookup and the page queries read from one snapshot, so an edit made in
    // between cannot give a page that mixes two states. It is declared after the lease so that it
    // ends before the connection goes back.
    db::ReadSnapshot snapshot(*lease);
    const auto organisation = caller_organisation(*lease, r);
    // `revisions` is tested first and wins if both parameters are given. `history` counts only as
    // the exact text "true"; any other value gives the normal page.
    if (auto number = r.query_value("revisions"))
        return json_text(revision_history_json(*lease, project, organisation, *number));
    if (r.query_value("history") == "true") return json_text(register_history_json(*lease, project, organisation));
    return json_text(register_page_json(*lease, project, organisation));
}

Response temp_page(Services& s, Request& r) {
    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    return json_text(temporary_page_json(*lease, r.param("projectId"), caller_organisation(*lease, r)));
}

Response upload_page(Services& s, Request& r) {
    const auto project = r.param("projectId");
    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    // A project counts as set up when it has at least one active type and at least one active
    // status. Disciplines are not required. For the organisation's templates below, either list
    // alone is enough.
    const bool has_settings =
        !active_options(*lease, project, Kind::type).empty() && !active_options(*lease, project, Kind::status).empty();
    // The templates belong to the project's host organisation, which may differ from the caller's.
    // If no project row is found, the && stops before the row is read and the answer is false.
    auto host = lease->query_one("SELECT organisation_id FROM projects WHERE id = $1", {project});
    const bool org_templates = host && (!organisation_options(*lease, host->text(0), Kind::type).empty() ||
                                        !organisation_options(*lease, host->text(0), Kind::status).empty());
    return ok({{"hasDocumentSettings", has_settings}, {"hasOrgTemplates", org_templates}});
}

Response detail_page(Services& s, Request& r) {
    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    // require() judges the revision by its own project, whatever the path says. The comparison
    // after it stops a revision of one project from being opened under another project's address,
    // with the same 404 as for a missing one.
    auto h = require(*lease, caller_id(r), r.param("documentId"));
    if (h.document.project_id != r.param("projectId")) throw ApiError(404, "Document not found");
    return ok(detail_json(*lease, h.document, h.place.member_organisation_id));
}

// ---- One revision ----

Response show(Services& s, Request& r) {
    auto lease = s.db.acquire();
    return ok({{"data", editable_json(require(*lease, caller_id(r), r.param("id")).document)}});
}

Response remove(Services& s, Request& r) {
    s.db.transaction([&](db::Connection& c) {
        auto h = require(c, caller_id(r), r.param("id"));
        // Removing a registered revision takes the delete ability. One still being uploaded or
        // parked can be removed by those who may upload.
        if (!h.allows(h.document.state == State::registered ? kDelete : kUpload))
            throw ApiError(403, "You don't have permission to do this");
        // This is tested before anything is removed, because mail that has gone out still refers
        // to the revision. The ability check comes earlier, so a caller without it gets 403 and
        // does not learn of the mail.
        if (h.document.has_mail)
            throw ApiError(409, "Document " + h.document.document_number +
                                    " has been issued in mail transmittals and cannot be deleted");
        // A revision and its file share one id, which create() sets up, so the same id serves both
        // calls. Both run on the transaction's connection.
        delete_document(c, h.document.id);
        files::discard(s, c, h.document.id);
    });
    return ok({{"message", "Document deleted successfully"}});
}

// An upload's placeholder number: "DOC-" and the upload's 21-character id.
bool placeholder_number(const std::string& n) {
    // Both conditions fix the shape: 4 characters of prefix plus 21 of id make 25. rfind with
    // position 0 can match at the very start only, so "X-DOC-..." fails. The length test also
    // ensures that skipping 4 characters below stays inside the text.
    if (n.size() != 25 || n.rfind("DOC-", 0) != 0) return false;
    return std::all_of(n.begin() + 4, n.end(),
                       [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_'; });
}

Response create(Services& s, Request& r) {
    const auto& body = body_object(r);
    const auto file_id = member_text(body, "documentId").value_or("");
    // The body is read in full before the transaction opens, so a malformed member is refused
    // without touching the database. Empty values count as values here, since there is no earlier
    // record to keep them from.
    auto ch = read_changes(body, false);
    // The name is used only if the body has no disciplineId at all; a null disciplineId already
    // counts as a decision. Case is ignored in the match, and a name that fits no active
    // discipline leaves the field unset instead of refusing the upload.
    const auto discipline_name = member_text(body, "discipline");
    // Both the number 1 and true mean registered. Anything else, including the text "1" or a
    // missing member, creates a revision still in upload.
    const bool registered = [&] {
        const auto* v = body.if_contains("registered");
        return v && ((v->is_int64() && v->as_int64() == 1) || (v->is_bool() && v->as_bool()));
    }();
    auto answer = s.db.transaction([&](db::Connection& c) {
        // Only the person who uploaded the file, into a project, turns it into a revision.
        auto file = file_id.empty() ? std::nullopt : files::find(c, file_id);
        // A missing file, someone else's file and one outside any project get the same answer, so
        // the caller cannot tell which ids exist.
        if (!file || file->uploaded_by != caller_id(r) || file->project_id.empty())
            throw ApiError(404, "Uploaded file not found");
        // The body names no organisation, so the membership is found through the file's project.
        // The uploader may have left that project since, so being the uploader is not enough.
        auto place = access::find_project_access(c, caller_id(r), {}, file->project_id);
        if (!place) throw ApiError(404, "Uploaded file not found");
        if (!access::allows(access::project_permissions(c, *place), kModule, kUpload))
            throw ApiError(403, "You don't have permission to do this");
        // Either sign is enough to refuse: the file already has an owner, or a revision with its
        // id exists. This is what makes a repeated create answer 409 instead of adding a second
        // record.
        if (file->owner_kind != files::kUnclaimed || find_document(c, file->id))
            throw ApiError(409, "This file is already in the register");

        Document d;
        // The revision takes over the file's id. Other handlers rely on this when they go from a
        // revision to its file without a separate link.
        d.id = file->id;
        d.project_id = file->project_id;
        d.organisation_id = place->member_organisation_id;
        d.state = registered ? State::registered : State::upload;
        d.file_name = file->file_name;
        d.content_type = file->content_type;
        d.size = file->size;
        d.created_by = caller_id(r);
        d.document_number = ch.number.value_or("");
        // Only an upload can be provisional. "DOC-" with a 21-character id is marked and gets a
        // real number at registration; a number such as "A-101" is kept as typed, and a revision
        // created as registered keeps whatever it was given.
        d.number_provisional = !registered && placeholder_number(d.document_number);
        // The file name stands in only when the body has no title. An empty title that was sent
        // stays empty.
        d.title = ch.title.value_or(file->file_name);
        // Number and title are already in `d`, so they are taken out of the changes and apply()
        // handles the remaining fields. It still checks the whole record, so a missing document
        // number is refused there.
        ch.number.reset();
        ch.title.reset();
        // The upload names its discipline ("General") rather than giving an id.
        if (!ch.discipline_id && discipline_name)
            for (const auto& o : active_options(c, d.project_id, Kind::discipline))
                if (lower(o.name) == lower(*discipline_name)) ch.discipline_id = std::optional<std::string>(o.id);
        apply(c, d, ch);
        // The record and the claim on its file share the transaction, so a revision is not stored
        // without owning its file, nor a file claimed for a revision that was never stored.
        insert_document(c, d);
        files::claim(c, d.id, "document", d.id);
        // A caller with no row in that organisation is answered with a null organisationUserId;
        // the creation still succeeds.
        auto member = c.query_one("SELECT id FROM organisation_members WHERE organisation_id = $1 AND user_id = $2",
                                  {d.organisation_id, caller_id(r)});
        return json::object{{"registerId", d.id},
                            {"documentId", d.id},
                            {"organisationUserId", member ? json::value(member->text(0)) : json::value(nullptr)},
                            {"documentNumber", d.document_number}};
    });
    return ok({{"data", answer}, {"message", "Document created successfully"}});
}

Response update(Services& s, Request& r) {
    const auto& body = body_object(r);
    const auto id = member_text(body, "id").value_or("");
    auto ch = read_changes(body, false);
    // The permission check, the edit and the save run in one transaction. The answer is built from
    // the record just saved, so the client sees trimmed values and the provisional flag as they
    // now stand.
    auto record = s.db.transaction([&](db::Connection& c) {
        auto h = for_change(c, r, id);
        apply(c, h.document, ch);
        update_document(c, h.document);
        return editable_json(h.document);
    });
    return ok({{"type", "success"}, {"message", "Document updated successfully"}, {"data", record}});
}

Response update_fields(Services& s, Request& r) {
    const auto& body = body_object(r);
    Changes ch;
    // Only these three members are read, and others in the body are ignored. As in update(), null
    // or empty text clears the field, and a member that is absent leaves it alone.
    for (auto [key, into] : {std::pair{"typeId", &ch.type_id}, std::pair{"statusId", &ch.status_id},
                             std::pair{"disciplineId", &ch.discipline_id}})
        if (body.contains(key)) *into = http::non_empty(member_text(body, key));
    s.db.transaction([&](db::Connection& c) {
        auto h = for_change(c, r, r.param("id"));
        apply(c, h.document, ch);
        update_document(c, h.document);
    });
    return ok({{"message", "Document updated successfully"}});
}

Response bulk_update(Services& s, Request& r) {
    const auto& body = body_object(r);
    const auto ids = id_list(body, "documentIds");
    // Empty form fields mean "no change" here, so a bulk edit can set values but cannot clear
    // them.
    auto ch = read_changes(body, true);
    ch.number.reset();  // a number names one document; a bulk edit never sets it
    // One transaction covers the list: if the fifth of ten revisions is refused, the four already
    // updated are undone. gridview() takes the opposite course.
    s.db.transaction([&](db::Connection& c) {
        for (const auto& id : ids) {
            auto h = for_change(c, r, id);
            apply(c, h.document, ch);
            update_document(c, h.document);
        }
    });
    return ok({{"type", "success"}, {"message", plural(ids.size(), "document") + " updated successfully"}});
}

// Each row is saved on its own: a refused row does not hold back the others.
Response gridview(Services& s, Request& r) {
    const json::array* rows = nullptr;
    // The rows may be the body itself or sit under "documents". The pointer refers into the
    // request's own JSON, so nothing is copied.
    if (r.json.is_array()) rows = &r.json.as_array();
    if (r.json.is_object())
        if (const auto* list = r.json.as_object().if_contains("documents"); list && list->is_array())
            rows = &list->as_array();
    if (!rows || rows->empty()) throw ApiError(400, "Please select at least one document");
    json::array failed_ids;
    std::size_t saved = 0;
    for (const auto& row : *rows) {
        // The id is declared outside the try so that the handler below can report it. A row
        // refused before its id is read, such as one that is not an object, is listed with an
        // empty id.
        std::string id;
        try {
            if (!row.is_object()) throw ApiError(400, "Each document must be an object");
            id = member_text(row.as_object(), "id").value_or("");
            auto ch = read_changes(row.as_object(), true);
            s.db.transaction([&](db::Connection& c) {
                auto h = for_change(c, r, id);
                apply(c, h.document, ch);
                update_document(c, h.document);
            });
            // This is counted after the transaction returns, so a row whose save failed is not
            // included.
            ++saved;
        } catch (const ApiError&) {
            // Only refusals meant for the client are collected. Any other exception, such as a
            // database failure, ends the request, and the rows saved before it stay saved.
            failed_ids.push_back(json::string(id));
        }
    }
    // `failed_ids` is copied into the details, not moved, because it is tested again below to
    // choose the answer.
    json::object details{{"failed", failed_ids.size()}, {"failedIds", failed_ids}};
    if (saved == 0)
        return Response::json(400, json::object{{"success", false},
                                                {"type", "error"},
                                                {"error", "No documents were saved"},
                                                {"message", "No documents were saved"},
                                                {"details", std::move(details)}});
    if (failed_ids.empty())
        return ok({{"type", "success"},
                   {"message", plural(saved, "document") + " saved successfully"},
                   {"details", std::move(details)}});
    // Reached when some rows were saved and some refused. With five rows of which two were
    // refused, the message is "Saved 3 of 5 documents", and the details name the two.
    return ok({{"type", "partial"},
               {"message", "Saved " + std::to_string(saved) + " of " + std::to_string(rows->size()) + " documents"},
               {"details", std::move(details)}});
}

// Registration gives provisional numbers their place in the project's numbering, inside this
// transaction: two registrations at once queue on the numbering row.
Response register_status(Services& s, Request& r) {
    const auto ids = id_list(body_object(r), "documentIds");
    auto numbers = s.db.transaction([&](db::Connection& c) {
        json::array out;
        for (const auto& id : ids) {
            auto h = require(c, caller_id(r), id, kUpload);
            auto& d = h.document;
            // A revision that is already registered is passed over but still listed with its
            // number. Repeating the call therefore uses up no further numbers and gives the client
            // the same answer.
            if (d.state != State::registered) {
                // Numbers are drawn in the order of the ids sent, and only for provisional ones; a
                // number typed by a user goes into the register unchanged.
                if (d.number_provisional) {
                    d.document_number = next_number(c, d.project_id);
                    d.number_provisional = false;
                }
                d.state = State::registered;
                update_document(c, d);
            }
            out.push_back(json::object{{"id", d.id}, {"documentNumber", d.document_number}});
        }
        return out;
    });
    return ok({{"type", "success"},
               {"message", plural(ids.size(), "document") + " registered successfully"},
               {"data", numbers}});
}

Response temp_status(Services& s, Request& r) {
    const auto ids = id_list(body_object(r), "documentIds");
    s.db.transaction([&](db::Connection& c) {
        for (const auto& id : ids) {
            auto h = require(c, caller_id(r), id, kUpload);
            // Parking works from the upload state, and parking a parked revision changes nothing.
            // One registered revision in the list refuses the whole call, since all the ids share
            // the transaction.
            if (h.document.state == State::registered)
                throw ApiError(409, "Document " + h.document.document_number + " is already registered");
            h.document.state = State::temporary;
            update_document(c, h.document);
        }
    });
    return ok({{"type", "success"}, {"message", plural(ids.size(), "document") + " saved in temporary files"}});
}

Response mark_obsolete(Services& s, Request& r) {
    const auto ids = id_list(body_object(r), "documentIds");
    s.db.transaction([&](db::Connection& c) {
        for (const auto& id : ids) {
            // The edit ability is asked for whatever the state, unlike in for_change(). The flag
            // is separate from the state, so an obsolete revision stays registered if it was.
            auto h = require(c, caller_id(r), id, kEdit);
            h.document.obsolete = true;
            update_document(c, h.document);
        }
    });
    return ok({{"message", plural(ids.size(), "document") + " marked as obsolete"}});
}

// ---- Option lists ----

Response project_user_organisations(Services& s, Request& r) {
    // This must be the same query parameter that the route's access check reads. Taking the
    // project from elsewhere would list the organisations of a project the caller was not checked
    // against.
    const auto project = r.query_value("projectId").value_or("");
    auto lease = s.db.acquire();
    json::array out;
    for (const auto& row :
         lease->query("SELECT o.id, o.name FROM organisations o WHERE o.id IN (SELECT organisation_id FROM projects"
                      " WHERE id = $1 UNION SELECT organisation_id FROM project_members WHERE project_id = $1)"
                      " ORDER BY o.name_key, o.id",
                      {project}))
        out.push_back(json::object{{"id", row.text(0)}, {"name", row.text(1)}});
    return ok({{"data", out}});
}

json::object option_lists(db::Connection& c, const std::string& project) {
    // Each list holds active options only, the same set usable_option() accepts, so an option
    // shown to the user can also be saved.
    auto list = [&](Kind kind) {
        json::array out;
        for (const auto& o : active_options(c, project, kind)) out.push_back(option_json(o));
        return out;
    };
    return {{"documentTypes", list(Kind::type)},
            {"documentStatuses", list(Kind::status)},
            {"documentDisciplines", list(Kind::discipline)}};
}

Response load_for_upload(Services& s, Request& r) {
    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    return ok({{"data", option_lists(*lease, r.query_value("projectId").value_or(""))}});
}

// The Bulk Supersede lists: the same lists, also at the top of the answer.
Response supersede_lists(Services& s, Request& r) {
    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    auto lists = option_lists(*lease, r.query_value("projectId").value_or(""));
    // The lists are needed twice, so the answer is built from them first and they are moved into
    // "data" afterwards. The other way round would leave the top level empty.
    auto answer = http::success(lists);
    answer["data"] = std::move(lists);
    return Response::json(200, answer);
}

// For routes without ids in their path: both the project and the organisation that the access
// check needs come from the query string.
Access project_query(const char* ability = nullptr) {
    auto a = Access::project_member(kModule, ability ? ability : "").from(IdSource::query("projectId"));
    a.organisation_from = IdSource::query("organisationId");
    return a;
}

}  // namespace

void register_routes(http::Router& router, Services& s) {
    search::register_provider("documents", "documents", search::documents);
    register_register_routes(router, s);
    register_config_routes(router, s);
}

void register_register_routes(http::Router& router, Services& s) {
    const std::string page = "/api/project/{organisationId}/{projectId}/documents/";
    router.add({Method::get, page + "register", Access::project_member(kModule, kView), bind(s, register_page)});
    router.add({Method::get, page + "temp", Access::project_member(kModule, kUpload), bind(s, temp_page)});
    router.add({Method::get, page + "upload", Access::project_member(kModule, kUpload), bind(s, upload_page)});
    router.add({Method::get, page + "{documentId}", Access::project_member(kModule, kView), bind(s, detail_page)});

    auto project_only = Access::project_member(kModule, kView).from(IdSource::query("projectId"));
    // This call names only a project, so the organisation source is emptied and the check works
    // from the project alone.
    project_only.organisation_from = {};
    router.add({Method::get, "/api/documents/project-user-organisations", std::move(project_only),
                bind(s, project_user_organisations)});
    router.add(
        {Method::get, "/api/documents/templates/load-for-upload", project_query(kView), bind(s, load_for_upload)});
    router.add({Method::get, "/api/documents/templates", project_query(kView), bind(s, supersede_lists)});

    // For the routes from here on, the table ensures only that someone is signed in. A handler
    // added among them has to make its own check, through require(), for_change() or, as create()
    // does, the project permissions.
    router.add({Method::get, "/api/documents/{id}", Access::signed_in(), bind(s, show)});
    router.add({Method::del, "/api/documents/{id}", Access::signed_in(), bind(s, remove)});
    router.add({Method::patch, "/api/documents/{id}/update-fields", Access::signed_in(), bind(s, update_fields),
                BodyKind::json});
    router.add({Method::post, "/api/documents/register/create", Access::signed_in(), bind(s, create), BodyKind::json});
    router.add({Method::post, "/api/documents/register", Access::signed_in(), bind(s, update), BodyKind::json});
    router.add({Method::post, "/api/documents/bulk-update", Access::signed_in(), bind(s, bulk_update), BodyKind::json});
    // A grid save carries many full rows in one body, so it may be eight times the default size.
    router.add({Method::post, "/api/documents/register-gridview", Access::signed_in(), bind(s, gridview),
                BodyKind::json, 8 * http::kDefaultJsonLimit});
    router.add({Method::post, "/api/documents/register-status", Access::signed_in(), bind(s, register_status),
                BodyKind::json});
    router.add({Method::post, "/api/documents/temp-status", Access::signed_in(), bind(s, temp_status), BodyKind::json});
    router.add(
        {Method::post, "/api/documents/mark-obsolete", Access::signed_in(), bind(s, mark_obsolete), BodyKind::json});
}

}  // namespace brenso::documents
