#include "documents/store.hpp"

#include "auth/users.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "directory/store.hpp"
#include "http/fields.hpp"
#include "http/message.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

namespace brenso::documents {

namespace json = boost::json;
using http::opt;

// ---- Types, statuses and disciplines ----

std::string_view kind_name(Kind k) {
    switch (k) {
        case Kind::type:
            return "type";
        case Kind::status:
            return "status";
        case Kind::discipline:
            return "discipline";
    }
    return "type";
}

bool valid_status_style(std::string_view style) {
    static constexpr std::array<std::string_view, 6> kStyles{"default", "secondary", "destructive",
                                                             "warning", "success",   "outline"};
    return std::find(kStyles.begin(), kStyles.end(), style) != kStyles.end();
}

namespace {

constexpr const char* kOptionColumns =
    "o.id, o.kind, o.organisation_id, o.project_id, o.name, o.description, o.status_style, o.created_at, "
    "o.updated_at";

Kind parse_kind(const std::string& s) {
    if (s == "status") return Kind::status;
    if (s == "discipline") return Kind::discipline;
    return Kind::type;
}

struct OptionRow {
    Option option;
    std::string created_at, updated_at;
};

OptionRow read_option(const db::Row& r) {
    return {{r.text(0), parse_kind(r.text(1)), r.text(2), r.opt_text(3), r.text(4), r.opt_text(5), r.text(6)},
            r.text(7),
            r.text(8)};
}

std::vector<Option> options(db::Connection& c, const std::string& sql, const db::Params& params) {
    std::vector<Option> out;
    for (const auto& row : c.query(sql, params)) out.push_back(read_option(row).option);
    return out;
}

}  // namespace

json::object option_json(const Option& o, std::optional<bool> is_active) {
    json::object j{{"id", o.id},
                   {"name", o.name},
                   {"description", opt(o.description)},
                   {"organisationId", o.organisation_id},
                   {"projectId", opt(o.project_id)},
                   {"level", o.project_id ? "project" : "organisation"}};
    if (o.kind == Kind::status) j["documentStatusStyle"] = o.style;
    if (is_active) j["isActive"] = *is_active;
    return j;
}

std::optional<Option> find_option(db::Connection& c, const std::string& id) {
    auto row = c.query_one(std::string("SELECT ") + kOptionColumns + " FROM document_options o WHERE o.id = $1", {id});
    if (!row) return std::nullopt;
    return read_option(*row).option;
}

std::vector<Option> organisation_options(db::Connection& c, const std::string& organisation_id, Kind kind) {
    return options(c,
                   std::string("SELECT ") + kOptionColumns +
                       " FROM document_options o WHERE o.organisation_id = $1 AND o.project_id IS NULL AND o.kind = $2"
                       " ORDER BY o.created_at, o.name, o.id",
                   {organisation_id, kind_name(kind)});
}

std::vector<Option> project_options(db::Connection& c, const std::string& project_id, Kind kind) {
    return options(c,
                   std::string("SELECT ") + kOptionColumns +
                       " FROM document_options o WHERE o.project_id = $1 AND o.kind = $2"
                       " ORDER BY o.created_at, o.name, o.id",
                   {project_id, kind_name(kind)});
}

std::vector<Option> active_options(db::Connection& c, const std::string& project_id, Kind kind) {
    auto out = options(c,
                       std::string("SELECT ") + kOptionColumns +
                           " FROM document_options o JOIN document_option_activations a ON a.option_id = o.id"
                           " WHERE a.project_id = $1 AND o.kind = $2 AND o.project_id IS NULL"
                           " ORDER BY o.created_at, o.name, o.id",
                       {project_id, kind_name(kind)});
    auto own = project_options(c, project_id, kind);
    out.insert(out.end(), own.begin(), own.end());
    return out;
}

std::vector<std::string> activated_ids(db::Connection& c, const std::string& project_id) {
    std::vector<std::string> out;
    for (const auto& row :
         c.query("SELECT option_id FROM document_option_activations WHERE project_id = $1", {project_id}))
        out.push_back(row.text(0));
    return out;
}

void insert_option(db::Connection& c, const Option& o, const std::optional<std::string>& created_by) {
    const auto now = now_text();
    c.execute(
        "INSERT INTO document_options (id, kind, organisation_id, project_id, name, description, status_style,"
        " created_by, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $9)",
        {o.id, kind_name(o.kind), o.organisation_id, o.project_id, o.name, o.description, o.style, created_by, now});
}

void update_option(db::Connection& c, const Option& o) {
    c.execute(
        "UPDATE document_options SET name = $2, description = $3, status_style = $4, updated_at = $5 WHERE id = $1",
        {o.id, o.name, o.description, o.style, now_text()});
}

std::int64_t option_usage(db::Connection& c, const std::string& id) {
    return c
        .query_one("SELECT COUNT(*) FROM documents WHERE type_id = $1 OR status_id = $1 OR discipline_id = $1", {id})
        ->int64(0);
}

void delete_option(db::Connection& c, const std::string& id) {
    c.execute("DELETE FROM document_options WHERE id = $1", {id});
}

void set_active(db::Connection& c, const std::string& option_id, const std::string& project_id, bool active) {
    if (active)
        c.execute(
            "INSERT INTO document_option_activations (option_id, project_id, created_at) VALUES ($1, $2, $3)"
            " ON CONFLICT (option_id, project_id) DO NOTHING",
            {option_id, project_id, now_text()});
    else
        c.execute("DELETE FROM document_option_activations WHERE option_id = $1 AND project_id = $2",
                  {option_id, project_id});
}

std::size_t activate_all(db::Connection& c, const std::string& organisation_id, const std::string& project_id) {
    std::size_t n = 0;
    for (auto kind : {Kind::type, Kind::status, Kind::discipline})
        for (const auto& o : organisation_options(c, organisation_id, kind)) {
            set_active(c, o.id, project_id, true);
            ++n;
        }
    return n;
}

namespace {

struct DefaultItem {
    const char* name;
    const char* description;
    const char* style;
};

const std::vector<DefaultItem>& default_items(Kind kind) {
    static const std::vector<DefaultItem> types{
        {"Drawing", "Plans, sections, elevations and details", "default"},
        {"Specification", "Written requirements for materials and workmanship", "default"},
        {"Report", "Reports, assessments and studies", "default"},
        {"Schedule", "Schedules of finishes, doors, equipment and the like", "default"},
        {"Model", "BIM and 3D models", "default"},
        {"Calculation", "Design calculations", "default"},
        {"Certificate", "Certificates and compliance records", "default"},
        {"Correspondence", "Letters and memos filed with the register", "default"},
    };
    static const std::vector<DefaultItem> statuses{
        {"Work in Progress", "Still being prepared", "secondary"},
        {"For Review", "Issued for review and comment", "warning"},
        {"For Information", "Issued for information only", "default"},
        {"For Construction", "Issued for construction", "success"},
        {"Approved", "Reviewed and approved", "success"},
        {"Superseded", "Replaced by a later document", "outline"},
        {"Void", "Withdrawn and no longer valid", "destructive"},
    };
    static const std::vector<DefaultItem> disciplines{
        {"Architectural", nullptr, "default"}, {"Structural", nullptr, "default"}, {"Civil", nullptr, "default"},
        {"Mechanical", nullptr, "default"},    {"Electrical", nullptr, "default"}, {"Hydraulic", nullptr, "default"},
        {"Fire", nullptr, "default"},          {"Landscape", nullptr, "default"},  {"General", nullptr, "default"},
    };
    return kind == Kind::type ? types : kind == Kind::status ? statuses : disciplines;
}

}  // namespace

std::vector<Option> create_defaults(db::Connection& c, const std::string& organisation_id,
                                    const std::optional<std::string>& project_id, Kind kind,
                                    const std::optional<std::string>& created_by) {
    auto existing = project_id ? project_options(c, *project_id, kind) : organisation_options(c, organisation_id, kind);
    std::vector<Option> made;
    for (const auto& item : default_items(kind)) {
        const auto key = lower(item.name);
        if (std::any_of(existing.begin(), existing.end(), [&](const Option& o) { return lower(o.name) == key; }))
            continue;
        Option o{ids::random_id(),
                 kind,
                 organisation_id,
                 project_id,
                 item.name,
                 item.description ? std::optional<std::string>(item.description) : std::nullopt,
                 kind == Kind::status ? item.style : "default"};
        insert_option(c, o, created_by);
        made.push_back(std::move(o));
    }
    return made;
}

// ---- Revisions ----

std::string_view state_name(State s) {
    switch (s) {
        case State::upload:
            return "upload";
        case State::temporary:
            return "temporary";
        case State::registered:
            return "registered";
    }
    return "upload";
}

namespace {

constexpr const char* kDocumentColumns =
    "id, project_id, organisation_id, document_number, number_provisional, title, revision, revision_date, type_id,"
    " status_id, discipline_id, author_organisation_id, notes, state, obsolete, has_mail, file_name, content_type,"
    " size_bytes, created_by, created_at, updated_at";

State parse_state(const std::string& s) {
    if (s == "temporary") return State::temporary;
    if (s == "registered") return State::registered;
    return State::upload;
}

Document read_document(const db::Row& r) {
    Document d;
    d.id = r.text(0);
    d.project_id = r.text(1);
    d.organisation_id = r.text(2);
    d.document_number = r.text(3);
    d.number_provisional = r.boolean(4);
    d.title = r.text(5);
    d.revision = r.text(6);
    d.revision_date = r.opt_text(7);
    d.type_id = r.opt_text(8);
    d.status_id = r.opt_text(9);
    d.discipline_id = r.opt_text(10);
    d.author_organisation_id = r.opt_text(11);
    d.notes = r.text(12);
    d.state = parse_state(r.text(13));
    d.obsolete = r.boolean(14);
    d.has_mail = r.boolean(15);
    d.file_name = r.text(16);
    d.content_type = r.text(17);
    d.size = r.int64(18);
    d.created_by = r.opt_text(19);
    d.created_at = r.text(20);
    d.updated_at = r.text(21);
    return d;
}

[[noreturn]] void duplicate_revision(const Document& d) {
    throw http::ApiError(409, "Revision " + (d.revision.empty() ? std::string("(none)") : d.revision) +
                                  " of document " + d.document_number + " already exists");
}

// A unique-index refusal on the number and revision is the one conflict these writes can meet.
template <class F>
void guarded_write(const Document& d, F&& write) {
    try {
        write();
    } catch (const db::ConstraintError& e) {
        if (e.kind() == db::ConstraintError::Kind::unique) duplicate_revision(d);
        throw;
    }
}

}  // namespace

std::optional<Document> find_document(db::Connection& c, const std::string& id) {
    auto row = c.query_one(std::string("SELECT ") + kDocumentColumns + " FROM documents WHERE id = $1", {id});
    if (!row) return std::nullopt;
    return read_document(*row);
}

void insert_document(db::Connection& c, const Document& d) {
    guarded_write(d, [&] {
        c.execute(
            "INSERT INTO documents (id, project_id, organisation_id, document_number, number_provisional, title,"
            " revision, revision_date, type_id, status_id, discipline_id, author_organisation_id, notes, state,"
            " obsolete, has_mail, file_name, content_type, size_bytes, created_by, created_at, updated_at, position)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21,"
            " $21, (SELECT COALESCE(MAX(position), 0) + 1 FROM documents WHERE project_id = $2))",
            {d.id,
             d.project_id,
             d.organisation_id,
             d.document_number,
             d.number_provisional,
             d.title,
             d.revision,
             d.revision_date,
             d.type_id,
             d.status_id,
             d.discipline_id,
             d.author_organisation_id,
             d.notes,
             state_name(d.state),
             d.obsolete,
             d.has_mail,
             d.file_name,
             d.content_type,
             d.size,
             d.created_by,
             d.created_at.empty() ? now_text() : d.created_at});
    });
}

void update_document(db::Connection& c, const Document& d) {
    guarded_write(d, [&] {
        c.execute(
            "UPDATE documents SET document_number = $2, number_provisional = $3, title = $4, revision = $5,"
            " revision_date = $6, type_id = $7, status_id = $8, discipline_id = $9, author_organisation_id = $10,"
            " notes = $11, state = $12, obsolete = $13, updated_at = $14 WHERE id = $1",
            {d.id, d.document_number, d.number_provisional, d.title, d.revision, d.revision_date, d.type_id,
             d.status_id, d.discipline_id, d.author_organisation_id, d.notes, state_name(d.state), d.obsolete,
             now_text()});
    });
}

void delete_document(db::Connection& c, const std::string& id) {
    c.execute("DELETE FROM documents WHERE id = $1", {id});
}

void set_has_mail(db::Connection& c, const std::string& id, bool has_mail) {
    c.execute("UPDATE documents SET has_mail = $2, updated_at = $3 WHERE id = $1", {id, has_mail, now_text()});
}

namespace {

// A new project's prefix: its code when it has one, else "DOC".
std::string default_prefix(db::Connection& c, const std::string& project_id) {
    auto row = c.query_one("SELECT project_code FROM projects WHERE id = $1", {project_id});
    std::string code;
    if (row && row->opt_text(0))
        for (char ch : trim(*row->opt_text(0)))
            if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_')
                code += upper(std::string(1, ch));
    return (code.empty() ? std::string("DOC") : code) + "-";
}

}  // namespace

std::string next_number(db::Connection& c, const std::string& project_id) {
    c.execute(
        "INSERT INTO document_numbering (project_id, prefix, next_number) VALUES ($1, $2, 1)"
        " ON CONFLICT (project_id) DO NOTHING",
        {project_id, default_prefix(c, project_id)});
    for (;;) {
        // The update takes the row's write lock, so concurrent registrations queue here.
        auto row = c.query_one(
            "UPDATE document_numbering SET next_number = next_number + 1 WHERE project_id = $1"
            " RETURNING prefix, next_number - 1",
            {project_id});
        auto n = std::to_string(row->int64(1));
        if (n.size() < 4) n.insert(0, 4 - n.size(), '0');
        auto number = row->text(0) + n;
        if (!c.query_one("SELECT 1 FROM documents WHERE project_id = $1 AND document_number = $2",
                         {project_id, number}))
            return number;
    }
}

void set_numbering_prefix(db::Connection& c, const std::string& project_id, const std::string& prefix) {
    c.execute(
        "INSERT INTO document_numbering (project_id, prefix, next_number) VALUES ($1, $2, 1)"
        " ON CONFLICT (project_id) DO UPDATE SET prefix = $2",
        {project_id, prefix});
}

// ---- Answers ----

json::array status_styles(db::Connection& c, const std::string& project_id) {
    json::array out;
    for (const auto& o : active_options(c, project_id, Kind::status))
        out.push_back(json::object{{"id", o.id}, {"name", o.name}, {"documentStatusStyle", o.style}});
    return out;
}

json::object register_data(db::Connection& c, const std::string& project_id, const std::string& organisation_id,
                           bool registered) {
    // Ordered by number, then oldest revision first: the last row of a number is its latest.
    auto rows = c.query(
        std::string(
            "SELECT d.id, d.document_number, d.title, d.file_name, d.revision, st.name, di.name, ty.name, d.updated_at,"
            " d.revision_date, d.created_at, d.created_by, d.size_bytes, u.first_name, u.last_name, u.email,"
            " u.avatar_key, ao.name, uo.name, d.organisation_id, d.has_mail, d.obsolete, d.content_type, om.id"
            " FROM documents d"
            " JOIN organisations uo ON uo.id = d.organisation_id"
            " LEFT JOIN document_options st ON st.id = d.status_id"
            " LEFT JOIN document_options di ON di.id = d.discipline_id"
            " LEFT JOIN document_options ty ON ty.id = d.type_id"
            " LEFT JOIN users u ON u.id = d.created_by"
            " LEFT JOIN organisations ao ON ao.id = d.author_organisation_id"
            " LEFT JOIN organisation_members om ON om.organisation_id = d.organisation_id AND om.user_id = d.created_by"
            " WHERE d.project_id = $1 AND (d.has_mail = 1 OR d.organisation_id = $2) AND d.state ") +
            (registered ? "= 'registered'" : "<> 'registered'") +
            " ORDER BY d.document_number, d.created_at, d.position, d.id",
        {project_id, organisation_id});

    json::array data, all;
    all.reserve(rows.size());
    json::object history;
    std::vector<std::string> numbers;
    numbers.reserve(rows.size());
    for (const auto& r : rows) numbers.push_back(r.text(1));
    std::size_t i = 0;
    while (i < rows.size()) {
        std::size_t end = i;
        const auto& number = numbers[i];
        while (end < rows.size() && numbers[end] == number) ++end;
        json::array revisions;
        for (std::size_t k = end; k-- > i;) {
            const auto& r = rows[k];
            const bool latest = k + 1 == end;
            const auto first = r.opt_text(13).value_or(""), last = r.opt_text(14).value_or("");
            const auto email = r.opt_text(15);
            const auto organisation = r.opt_text(17).value_or(r.text(18));
            json::object author{{"name", r.opt_text(13) ? json::value(directory::display_name(first, last, *email))
                                                        : json::value("Unknown User")},
                                {"email", opt(email)},
                                {"avatarUrl", http::url_or_null(r.opt_text(16), auth::kAvatarBase)},
                                {"avatarStorageKey", opt(r.opt_text(16))},
                                {"organisation", organisation},
                                {"organisationUserId", opt(r.opt_text(23))}};
            json::object row{{"id", r.text(0)},
                             {"documentNumber", number},
                             {"documentName", r.text(2)},
                             {"fileName", r.text(3)},
                             {"revision", r.text(4)},
                             {"status", r.opt_text(5).value_or("")},
                             {"discipline", r.opt_text(6).value_or("")},
                             {"type", r.opt_text(7).value_or("")},
                             {"dateModified", r.text(8)},
                             {"revisionDate", opt(r.opt_text(9))},
                             {"dateCreated", r.text(10)},
                             {"createdBy", r.opt_text(11).value_or("")},
                             {"size", r.int64(12)},
                             {"author", std::move(author)},
                             {"organisation", organisation},
                             {"organisationId", r.text(19)},
                             {"projectId", project_id},
                             {"hasMail", r.boolean(20)},
                             {"isOlderRevision", !latest},
                             {"obsolete", r.int64(21)},
                             {"contentType", r.text(22)}};
            revisions.push_back(json::object{{"documentId", r.text(0)},
                                             {"revision", r.text(4)},
                                             {"revisionDate", opt(r.opt_text(9))},
                                             {"hasMail", r.boolean(20)}});
            if (latest && !r.boolean(21)) data.push_back(row);
            all.push_back(std::move(row));
        }
        history[number] = std::move(revisions);
        i = end;
    }
    return {{"data", std::move(data)},
            {"allDocuments", std::move(all)},
            {"revisionHistory", std::move(history)},
            {"documentStatuses", status_styles(c, project_id)}};
}

json::object editable_json(const Document& d) {
    return {{"id", d.id},
            {"documentId", d.id},
            {"fileName", d.file_name},
            {"documentNumber", d.document_number},
            {"title", d.title},
            {"typeId", opt(d.type_id)},
            {"revision", d.revision},
            {"revisionDate", opt(d.revision_date)},
            {"statusId", opt(d.status_id)},
            {"disciplineId", opt(d.discipline_id)},
            {"notes", d.notes},
            {"authorOrganisationId", opt(d.author_organisation_id)},
            {"registered", d.state == State::registered ? 1 : 0},
            {"hasMail", d.has_mail}};
}

namespace {

std::optional<std::string> option_name(db::Connection& c, const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    auto o = find_option(c, *id);
    return o ? std::optional<std::string>(o->name) : std::nullopt;
}

json::object file_json(const Document& d) {
    return {{"id", d.id}, {"fileName", d.file_name}, {"contentType", d.content_type}, {"contentLength", d.size}};
}

json::object metadata_json(db::Connection& c, const Document& d) {
    return {{"documentNumber", d.document_number},
            {"title", d.title},
            {"revision", d.revision},
            {"revisionDate", opt(d.revision_date)},
            {"status", opt(option_name(c, d.status_id))},
            {"type", opt(option_name(c, d.type_id))},
            {"discipline", opt(option_name(c, d.discipline_id))},
            {"notes", d.notes},
            {"registered", d.state == State::registered ? 1 : 0},
            {"dateCreated", d.created_at},
            {"dateModified", d.updated_at},
            {"size", d.size}};
}

}  // namespace

json::object detail_json(db::Connection& c, const Document& d, const std::string& organisation_id) {
    json::value author = nullptr;
    if (d.created_by)
        if (auto u = c.query_one("SELECT first_name, last_name, email, avatar_key FROM users WHERE id = $1",
                                 {*d.created_by}))
            author = json::object{{"firstName", u->text(0)},
                                  {"lastName", u->text(1)},
                                  {"email", u->text(2)},
                                  {"avatarUrl", http::url_or_null(u->opt_text(3), auth::kAvatarBase)},
                                  {"avatarStorageKey", opt(u->opt_text(3))}};
    json::value author_org = nullptr;
    const auto org_id = d.author_organisation_id.value_or(d.organisation_id);
    if (auto o = c.query_one("SELECT id, name FROM organisations WHERE id = $1", {org_id}))
        author_org = json::object{{"id", o->text(0)}, {"name", o->text(1)}};

    // Every revision of the number the caller may see, newest first; an unregistered document
    // stands alone.
    json::array revisions;
    std::vector<Document> list;
    if (d.state == State::registered) {
        for (const auto& row : c.query(std::string("SELECT ") + kDocumentColumns +
                                           " FROM documents WHERE project_id = $1 AND document_number = $2"
                                           " AND state = 'registered' ORDER BY created_at DESC, position DESC, id DESC",
                                       {d.project_id, d.document_number})) {
            auto r = read_document(row);
            if (visible_to(r, organisation_id)) list.push_back(std::move(r));
        }
    } else {
        list.push_back(d);
    }
    for (const auto& r : list)
        revisions.push_back(
            json::object{{"document", file_json(r)}, {"metadata", metadata_json(c, r)}, {"hasMail", r.has_mail}});

    return {{"document", json::object{{"document", file_json(d)},
                                      {"metadata", metadata_json(c, d)},
                                      {"author", std::move(author)},
                                      {"authorOrganisation", std::move(author_org)},
                                      {"hasMail", d.has_mail}}},
            {"revisions", std::move(revisions)},
            // Mail references arrive with project mail.
            {"mailReferences", json::array{}}};
}

}  // namespace brenso::documents
