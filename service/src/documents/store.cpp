/*
 * Keeps a project's documents, their option lists and their numbering in SQL tables, and turns
 * them into JSON answers. Rows are read by column position, so each column list and the reader
 * below it form a pair that must change together. Single records are built as boost::json trees,
 * while the long lists stream from the database through db::for_each_row straight into a JsonOut
 * buffer. Visibility and newest-first order are shared SQL fragments, so the register, its history
 * and the temporary page agree on what the current revision is. Functions work on the connection
 * they are given and start no transaction themselves.
 */
#include "documents/store.hpp"

#include "auth/users.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/row_stream.hpp"
#include "directory/store.hpp"
#include "http/fields.hpp"
#include "http/message.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <functional>
#include <map>

namespace brenso::documents {

namespace json = boost::json;
using http::opt;

// ---- Types, statuses and disciplines ----

std::string_view kind_name(Kind k) {
    // There is no default label, so a compiler can warn when a new Kind lacks a case. The names
    // returned are stored in the kind column and matched in queries, so changing one would orphan
    // existing rows.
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

// The match is exact and case-sensitive: "success" passes, while "Success" and an empty string
// fail.
bool valid_status_style(std::string_view style) {
    static constexpr std::array<std::string_view, 6> kStyles{"default", "secondary", "destructive",
                                                             "warning", "success",   "outline"};
    return std::find(kStyles.begin(), kStyles.end(), style) != kStyles.end();
}

namespace {

// The o. prefix obliges each query using this list to alias document_options as o. read_option
// picks the columns by index, so a new one belongs at the end or the indexes there must move.
constexpr const char* kOptionColumns =
    "o.id, o.kind, o.organisation_id, o.project_id, o.name, o.description, o.status_style, o.created_at, "
    "o.updated_at";

// Reverses kind_name. Text that is neither "status" nor "discipline" becomes type instead of
// raising an error.
Kind parse_kind(const std::string& s) {
    if (s == "status") return Kind::status;
    if (s == "discipline") return Kind::discipline;
    return Kind::type;
}

struct OptionRow {
    Option option;
    std::string created_at, updated_at;
};

// Index 3 is the project and 5 the description; both may be NULL and so are read as optionals. A
// NULL project marks an option that belongs to the whole organisation.
OptionRow read_option(const db::Row& r) {
    return {{r.text(0), parse_kind(r.text(1)), r.text(2), r.opt_text(3), r.text(4), r.opt_text(5), r.text(6)},
            r.text(7),
            r.text(8)};
}

// Shared by the list functions. The SQL passed in must select kOptionColumns first and in order;
// rows keep the order the query gives them.
std::vector<Option> options(db::Connection& c, const std::string& sql, const db::Params& params) {
    std::vector<Option> out;
    for (const auto& row : c.query(sql, params)) out.push_back(read_option(row).option);
    return out;
}

}  // namespace

// The level is derived from project_id and not stored: set means "project", empty means
// "organisation". The style key appears for statuses only, and isActive only when the caller
// supplies a value, so a missing isActive means not stated, not false.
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

// The project_id IS NULL test keeps out options that projects of the same organisation made for
// themselves. Name and id settle ties between equal creation times, so the order is stable from
// call to call.
std::vector<Option> organisation_options(db::Connection& c, const std::string& organisation_id, Kind kind) {
    return options(c,
                   std::string("SELECT ") + kOptionColumns +
                       " FROM document_options o WHERE o.organisation_id = $1 AND o.project_id IS NULL AND o.kind = $2"
                       " ORDER BY o.created_at, o.name, o.id",
                   {organisation_id, kind_name(kind)});
}

// Returns only what the project made itself; organisation options switched on for it come from
// active_options.
std::vector<Option> project_options(db::Connection& c, const std::string& project_id, Kind kind) {
    return options(c,
                   std::string("SELECT ") + kOptionColumns +
                       " FROM document_options o WHERE o.project_id = $1 AND o.kind = $2"
                       " ORDER BY o.created_at, o.name, o.id",
                   {project_id, kind_name(kind)});
}

// What a project can choose from: the organisation's options activated for it, followed by its
// own, which need no activation row. With organisation options A and B, only B activated, and a
// project option C, the result is B, C.
std::vector<Option> active_options(db::Connection& c, const std::string& project_id, Kind kind) {
    // Limiting the join to options without a project prevents duplicates: a project option that
    // also had an activation row would otherwise appear here and again in the list appended below.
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

// Ids of all three kinds come back together and in no set order, so callers should use the result
// for membership tests only.
std::vector<std::string> activated_ids(db::Connection& c, const std::string& project_id) {
    std::vector<std::string> out;
    for (const auto& row :
         c.query("SELECT option_id FROM document_option_activations WHERE project_id = $1", {project_id}))
        out.push_back(row.text(0));
    return out;
}

// The caller provides the id. Creation and update time share parameter $9, so a fresh option has
// both equal.
void insert_option(db::Connection& c, const Option& o, const std::optional<std::string>& created_by) {
    const auto now = now_text();
    c.execute(
        "INSERT INTO document_options (id, kind, organisation_id, project_id, name, description, status_style,"
        " created_by, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $9)",
        {o.id, kind_name(o.kind), o.organisation_id, o.project_id, o.name, o.description, o.style, created_by, now});
}

// Kind, organisation and project are not written, so changing them in the Option passed has no
// effect on the row. An unknown id changes nothing.
void update_option(db::Connection& c, const Option& o) {
    c.execute(
        "UPDATE document_options SET name = $2, description = $3, status_style = $4, updated_at = $5 WHERE id = $1",
        {o.id, o.name, o.description, o.style, now_text()});
}

// One id is tested against all three reference columns, so the caller needn't know the option's
// kind. Documents in every state count, temporary ones included. COUNT(*) yields a row even with
// no match, which is why the result is dereferenced without a check.
std::int64_t option_usage(db::Connection& c, const std::string& id) {
    return c
        .query_one("SELECT COUNT(*) FROM documents WHERE type_id = $1 OR status_id = $1 OR discipline_id = $1", {id})
        ->int64(0);
}

// Does no usage check of its own; a caller that wants to refuse deleting an option in use has to
// ask option_usage first.
void delete_option(db::Connection& c, const std::string& id) {
    c.execute("DELETE FROM document_options WHERE id = $1", {id});
}

// Can be repeated without harm: activating twice keeps the first row and its created_at, and
// deactivating an option that isn't active deletes nothing.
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

// Covers organisation options only, as a project's own need no activation. The count returned is
// of options visited, including those already active, so a second run gives the same number and
// not zero.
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

// The pointers refer to string literals, which live as long as the program. A null description
// means none and ends up as NULL in the table.
struct DefaultItem {
    const char* name;
    const char* description;
    const char* style;
};

// The lists are built once, on first use, and handed out by reference. Names within a list must
// differ even when lowercased, because create_defaults doesn't compare new items with each other.
// Status styles have to be among those valid_status_style accepts.
const std::vector<DefaultItem>& default_items(Kind kind) {
    static const std::vector<DefaultItem> types{
        {"Drawing", "Plans, sections, elevations and details", "default"},
        {"Technical Requirements", "Written requirements for materials and workmanship", "default"},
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

// Adds the standard options that are still missing and returns only those it added. With a project
// id they become the project's own, otherwise the organisation's. If "drawing" already exists
// among the types, "Drawing" is skipped and the other seven are made; running it again then
// returns an empty list.
std::vector<Option> create_defaults(db::Connection& c, const std::string& organisation_id,
                                    const std::optional<std::string>& project_id, Kind kind,
                                    const std::optional<std::string>& created_by) {
    // Only the same level is compared, so a project gets its own "Drawing" even when its
    // organisation already has one.
    auto existing = project_id ? project_options(c, *project_id, kind) : organisation_options(c, organisation_id, kind);
    std::vector<Option> made;
    for (const auto& item : default_items(kind)) {
        // Lowercasing both sides makes a name that differs only in case count as present.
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
        // Stored before the move on the next line, which leaves o without its contents.
        insert_option(c, o, created_by);
        made.push_back(std::move(o));
    }
    return made;
}

// ---- Revisions ----

std::string_view state_name(State s) {
    // These texts are stored in the state column, and the queries below compare against
    // 'registered' literally, so a renamed state must be changed there too.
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

// read_document reads these by index, 0 to 21. There is no table alias here, so the list suits
// queries on documents alone; the joined register rows use kRowColumns.
constexpr const char* kDocumentColumns =
    "id, project_id, organisation_id, document_number, number_provisional, title, revision, revision_date, type_id,"
    " status_id, discipline_id, author_organisation_id, notes, state, obsolete, has_mail, file_name, content_type,"
    " size_bytes, created_by, created_at, updated_at";

// Unknown text is read as upload, so such a row is never treated as registered.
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

// Answers with HTTP 409. An empty revision is shown as "(none)", for instance "Revision (none) of
// document DOC-0001 already exists", so that the message doesn't have a gap.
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
        // Other kinds of constraint failure pass on unchanged through the bare throw, which keeps
        // the exception's original type.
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

// Project, uploading organisation, file details, creation data and position stay as inserted.
// has_mail is left out as well and changes only through set_has_mail. The new updated_at goes to
// the table alone; d still carries the old one afterwards.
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

// Doesn't wind the project's counter back, so deleting the last document leaves a gap in the
// generated numbers.
void delete_document(db::Connection& c, const std::string& id) {
    c.execute("DELETE FROM documents WHERE id = $1", {id});
}

// The flag decides visibility: once it is set, kVisible admits the revision for every
// organisation, and clearing it restricts the revision to its uploader again.
void set_has_mail(db::Connection& c, const std::string& id, bool has_mail) {
    c.execute("UPDATE documents SET has_mail = $2, updated_at = $3 WHERE id = $1", {id, has_mail, now_text()});
}

namespace {

// A new project's prefix: its code when it has one, else "DOC".
std::string default_prefix(db::Connection& c, const std::string& project_id) {
    auto row = c.query_one("SELECT project_code FROM projects WHERE id = $1", {project_id});
    // Stays empty when the project is missing, has no code, or has a code without usable
    // characters; all three give "DOC-". Otherwise letters are raised and other signs dropped, so
    // " p-12/a " becomes "P-12A-". The cast to unsigned char is needed because std::isalnum is
    // undefined for negative char values.
    std::string code;
    if (row && row->opt_text(0))
        for (char ch : trim(*row->opt_text(0)))
            if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_')
                code += upper(std::string(1, ch));
    return (code.empty() ? std::string("DOC") : code) + "-";
}

}  // namespace

// Hands out the next free number and uses it up, even if no document is then stored. A new project
// without a code gets "DOC-0001", then "DOC-0002".
std::string next_number(db::Connection& c, const std::string& project_id) {
    // Makes sure the counter row exists, so the update below always has a row to return. An
    // existing row wins, which is how a prefix stored by set_numbering_prefix survives; the
    // default prefix is worked out on each call but used only for a new row.
    c.execute(
        "INSERT INTO document_numbering (project_id, prefix, next_number) VALUES ($1, $2, 1)"
        " ON CONFLICT (project_id) DO NOTHING",
        {project_id, default_prefix(c, project_id)});
    // Repeats while the number formed is already taken, for example because it was typed in by
    // hand. If DOC-0003 exists and the counter stands at 3, the first pass discards 3 and the
    // second returns DOC-0004. The counter rises on each pass, so the loop can't test the same
    // number twice.
    for (;;) {
        // The update takes the row's write lock, so concurrent registrations queue here.
        auto row = c.query_one(
            "UPDATE document_numbering SET next_number = next_number + 1 WHERE project_id = $1"
            " RETURNING prefix, next_number - 1",
            {project_id});
        // RETURNING sees the row after the update, so subtracting 1 gives the value just claimed:
        // a counter of 1 becomes 2 and yields 1.
        auto n = std::to_string(row->int64(1));
        // Four digits is a minimum, not a limit: 7 becomes 0007, while 10000 stays as it is. The
        // size test also stops the unsigned subtraction from wrapping round.
        if (n.size() < 4) n.insert(0, 4 - n.size(), '0');
        auto number = row->text(0) + n;
        if (!c.query_one("SELECT 1 FROM documents WHERE project_id = $1 AND document_number = $2",
                         {project_id, number}))
            return number;
    }
}

// The prefix is used exactly as passed, including any dash. An existing counter carries on: after
// ABC-0007, a change to "XY-" makes the next number XY-0008. Numbers already given to documents
// are not rewritten.
void set_numbering_prefix(db::Connection& c, const std::string& project_id, const std::string& prefix) {
    c.execute(
        "INSERT INTO document_numbering (project_id, prefix, next_number) VALUES ($1, $2, 1)"
        " ON CONFLICT (project_id) DO UPDATE SET prefix = $2",
        {project_id, prefix});
}

// ---- Answers ----

namespace {

// JSON text written in one pass into one buffer: the register's lists are too long to build as a
// tree first.
class JsonOut {
public:
    // The size is an estimate that saves regrowth; longer output still fits because the string
    // grows as needed.
    explicit JsonOut(std::size_t reserve) { out_.reserve(reserve); }

    // Appends text unchanged, so it is for JSON syntax and fixed keys. Values from the database go
    // through str, which quotes and escapes them.
    JsonOut& raw(std::string_view s) {
        out_.append(s);
        return *this;
    }
    JsonOut& str(std::string_view s) {
        out_.push_back('"');
        escaped(s);
        out_.push_back('"');
        return *this;
    }
    // Two texts as one string.
    JsonOut& str(std::string_view head, std::string_view tail) {
        out_.push_back('"');
        escaped(head);
        escaped(tail);
        out_.push_back('"');
        return *this;
    }
    // Keeps a missing value (null) apart from an empty one (""), which readers of the JSON can
    // tell apart too.
    JsonOut& str_or_null(std::optional<std::string_view> s) { return s ? str(*s) : raw("null"); }
    JsonOut& number(std::int64_t n) {
        // The longest 64-bit value, -9223372036854775808, takes 20 characters, so 24 are enough
        // and the to_chars error code needn't be checked. No terminator is written, hence the
        // explicit end.
        char buffer[24];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
        out_.append(buffer, end);
        return *this;
    }
    JsonOut& boolean(bool b) { return raw(b ? "true" : "false"); }
    // Ends a list or object, dropping the comma its last element left.
    JsonOut& close(char bracket) {
        // Writers put a comma after each element without knowing whether another follows, and this
        // removes the last: "[1,2," closes as "[1,2]". An empty list ends in its opening bracket
        // and loses nothing. A comma inside a text can't be hit, since a string ends in a quote.
        if (!out_.empty() && out_.back() == ',') out_.pop_back();
        out_.push_back(bracket);
        return *this;
    }

    // Moves the buffer out, so it has to be the last call on the object.
    std::string take() { return std::move(out_); }

private:
    // Copies unescaped stretches in one go and stops only at quotes, backslashes and control
    // characters. For a"b it appends a, then the escaped quote, then b after the loop. Bytes from
    // 0x80 up pass through unchanged, which keeps UTF-8 text intact.
    void escaped(std::string_view s) {
        std::size_t plain = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto ch = static_cast<unsigned char>(s[i]);
            if (ch >= 0x20 && ch != '"' && ch != '\\') continue;
            out_.append(s.substr(plain, i - plain));
            // Marks the start of the next plain stretch just past the character being escaped, so
            // that character isn't copied a second time.
            plain = i + 1;
            switch (ch) {
                case '"':
                    out_.append("\\\"");
                    break;
                case '\\':
                    out_.append("\\\\");
                    break;
                case '\n':
                    out_.append("\\n");
                    break;
                case '\r':
                    out_.append("\\r");
                    break;
                case '\t':
                    out_.append("\\t");
                    break;
                default: {
                    static constexpr char kHex[] = "0123456789abcdef";
                    const char code[] = {'\\', 'u', '0', '0', kHex[ch >> 4], kHex[ch & 15]};
                    out_.append(code, sizeof code);
                }
            }
        }
        out_.append(s.substr(plain));
    }

    std::string out_;
};

// A register row: its columns (`d` is the revision), its joins, and its JSON.
constexpr const char* kRowColumns =
    "d.id, d.document_number, d.title, d.file_name, d.revision, st.name, di.name, ty.name, d.updated_at,"
    " d.revision_date, d.created_at, d.created_by, d.size_bytes, u.first_name, u.last_name, u.email, u.avatar_key,"
    " ao.name, uo.name, d.organisation_id, d.has_mail, d.obsolete, d.content_type, om.id,"
    " CASE WHEN t.file_id IS NULL THEN NULL WHEN t.storage_key IS NULL THEN 0 ELSE 1 END";
constexpr const char* kRowJoins =
    " JOIN organisations uo ON uo.id = d.organisation_id"
    " LEFT JOIN document_options st ON st.id = d.status_id"
    " LEFT JOIN document_options di ON di.id = d.discipline_id"
    " LEFT JOIN document_options ty ON ty.id = d.type_id"
    " LEFT JOIN users u ON u.id = d.created_by"
    " LEFT JOIN organisations ao ON ao.id = d.author_organisation_id"
    " LEFT JOIN organisation_members om ON om.organisation_id = d.organisation_id AND om.user_id = d.created_by"
    // The thumbnail: made (1), tried without success (0), or not tried yet (NULL).
    " LEFT JOIN file_thumbnails t ON t.file_id = d.id";
// Who may see a revision: everyone once it is issued in mail, else its uploading organisation ($2).
constexpr const char* kVisible = "(d.has_mail = 1 OR d.organisation_id = $2)";
// A number's revisions, newest first (the order of the index documents_register).
constexpr const char* kNewestFirst = "d.created_at DESC, d.position DESC, d.id DESC";

// Room for a row's JSON, to size the buffer once.
constexpr std::size_t kRowBytes = 900;

// Reads its cells by their index in kRowColumns, so a column inserted in the middle would shift
// every field after it. The caller decides what counts as older, since a single row can't tell.
// The object ends with a comma that JsonOut::close removes after the last row.
void write_row(JsonOut& o, const db::CellRow& r, std::string_view project_id, bool older) {
    // The user columns come from a left join, so a missing first name is taken to mean that no
    // user was found, and the name becomes "Unknown User".
    const auto first = r.cell(13);
    const auto email = r.cell(15);
    const auto avatar = r.cell(16);
    // The author's organisation, else the uploading one.
    const auto organisation = r.cell(17).value_or(r.text(18));
    o.raw("{\"id\":").str(r.text(0));
    o.raw(",\"documentNumber\":").str(r.text(1));
    o.raw(",\"documentName\":").str(r.text(2));
    o.raw(",\"fileName\":").str(r.text(3));
    o.raw(",\"revision\":").str(r.text(4));
    o.raw(",\"status\":").str(r.text(5));
    o.raw(",\"discipline\":").str(r.text(6));
    o.raw(",\"type\":").str(r.text(7));
    o.raw(",\"dateModified\":").str(r.text(8));
    o.raw(",\"revisionDate\":").str_or_null(r.cell(9));
    o.raw(",\"dateCreated\":").str(r.text(10));
    o.raw(",\"createdBy\":").str(r.text(11));
    o.raw(",\"size\":").number(r.int64(12));
    o.raw(",\"author\":{\"name\":");
    if (first)
        o.str(directory::display_name(std::string(*first), std::string(r.text(14)),
                                      std::string(email.value_or(std::string_view()))));
    else
        o.str("Unknown User");
    o.raw(",\"email\":").str_or_null(email);
    o.raw(",\"avatarUrl\":");
    if (avatar)
        o.str(auth::kAvatarBase, *avatar);
    else
        o.raw("null");
    o.raw(",\"avatarStorageKey\":").str_or_null(avatar);
    o.raw(",\"organisation\":").str(organisation);
    o.raw(",\"organisationUserId\":").str_or_null(r.cell(23));
    o.raw("},\"organisation\":").str(organisation);
    o.raw(",\"organisationId\":").str(r.text(19));
    o.raw(",\"projectId\":").str(project_id);
    o.raw(",\"hasMail\":").boolean(r.boolean(20));
    o.raw(",\"isOlderRevision\":").boolean(older);
    // Goes out as 0 or 1, unlike hasMail and isOlderRevision, which are JSON booleans.
    o.raw(",\"obsolete\":").number(r.int64(21));
    o.raw(",\"contentType\":").str(r.text(22));
    o.raw(",\"hasThumbnail\":");
    // The null test comes first because the column has three states: null means no attempt yet,
    // false means an attempt that made no thumbnail, true means there is one.
    if (r.is_null(24))
        o.raw("null");
    else
        o.boolean(r.boolean(24));
    o.raw("},");
}

// A revision history entry, kept while the rows stream past.
struct HistoryEntry {
    std::string number, id, revision;
    std::optional<std::string> date;
    bool mail = false;
};

// Takes the column indexes as arguments because its two callers select different columns. The
// texts are copied into strings so that the entry can outlive the row it came from.
HistoryEntry history_entry(const db::CellRow& r, std::size_t id, std::size_t number, std::size_t revision,
                           std::size_t date, std::size_t mail) {
    const auto d = r.cell(date);
    return {std::string(r.text(number)), std::string(r.text(id)), std::string(r.text(revision)),
            d ? std::optional<std::string>(*d) : std::nullopt, r.boolean(mail)};
}

// The revision history of entries ordered by number and then newest first:
// {number: [{documentId, revision, revisionDate, hasMail}], ...}.
void write_history(JsonOut& o, const std::vector<HistoryEntry>& entries) {
    o.raw("{");
    // The outer loop has no step of its own; the inner one moves i past the whole group. A-1 rev
    // B, A-1 rev A, A-2 rev A becomes two keys, A-1 with two entries and A-2 with one. Entries of
    // one number must be adjacent, or its key would be written twice.
    for (std::size_t i = 0; i < entries.size();) {
        const auto& number = entries[i].number;
        o.str(number).raw(":[");
        for (; i < entries.size() && entries[i].number == number; ++i) {
            const auto& e = entries[i];
            o.raw("{\"documentId\":").str(e.id);
            o.raw(",\"revision\":").str(e.revision);
            o.raw(",\"revisionDate\":").str_or_null(e.date);
            o.raw(",\"hasMail\":").boolean(e.mail);
            o.raw("},");
        }
        o.close(']').raw(",");
    }
    o.close('}');
}

// Lists the statuses the project can choose now; a document may still show one that was
// deactivated since.
void write_statuses(JsonOut& o, db::Connection& c, const std::string& project_id) {
    o.raw("[");
    for (const auto& s : active_options(c, project_id, Kind::status)) {
        o.raw("{\"id\":").str(s.id);
        o.raw(",\"name\":").str(s.name);
        o.raw(",\"documentStatusStyle\":").str(s.style);
        o.raw("},");
    }
    o.close(']');
}

// Used only to size buffers. It ignores visibility, so it may exceed the number of rows written.
// With registered false it counts upload and temporary rows alike.
std::size_t count_rows(db::Connection& c, const std::string& project_id, bool registered) {
    return static_cast<std::size_t>(
        c.query_one(std::string("SELECT COUNT(*) FROM documents WHERE project_id = $1 AND state ") +
                        (registered ? "= 'registered'" : "<> 'registered'"),
                    {project_id})
            ->int64(0));
}

// Writes every visible revision in the given states as a list, each number's newest first; older
// revisions are those after the first of their number. `seen` gets each row too.
void write_all_rows(JsonOut& o, db::Connection& c, const std::string& project_id, const std::string& organisation_id,
                    bool registered, const std::function<void(const db::CellRow&)>& seen = {}) {
    o.raw("[");
    std::string previous;
    // Needed because previous starts out empty: without it, a first row with an empty document
    // number would be marked as an older revision.
    bool first = true;
    db::for_each_row(c,
                     std::string("SELECT ") + kRowColumns + " FROM documents d" + kRowJoins +
                         " WHERE d.project_id = $1 AND d.state " + (registered ? "= 'registered'" : "<> 'registered'") +
                         " AND " + kVisible + " ORDER BY d.document_number, " + kNewestFirst,
                     {project_id, organisation_id}, [&](const db::CellRow& r) {
                         // Sorted by number, then newest first, DOC-0001 rev B, DOC-0001 rev A,
                         // DOC-0002 rev A gives older as false, true, false. The number is copied
                         // into previous after the row is written, as the comparison needs the one
                         // before.
                         const auto number = r.text(1);
                         write_row(o, r, project_id, !first && number == previous);
                         previous.assign(number);
                         first = false;
                         if (seen) seen(r);
                     });
    o.close(']');
}

}  // namespace

// Shows one current row per number. Visibility is applied before the latest is picked, so an
// organisation that can't see rev C gets rev B as current. The obsolete test comes after the pick:
// when the latest visible revision is obsolete, the number disappears from the list instead of
// falling back to an older revision.
std::string register_page_json(db::Connection& c, const std::string& project_id, const std::string& organisation_id) {
    JsonOut o(count_rows(c, project_id, true) * kRowBytes + 1024);
    o.raw("{\"success\":true,\"documents\":{\"data\":[");
    // Each number once, with its latest visible revision found through the index
    // documents_register; the joins then run for the current rows only.
    db::for_each_row(c,
                     std::string("SELECT ") + kRowColumns +
                         " FROM (SELECT DISTINCT document_number FROM documents"
                         " WHERE project_id = $1 AND state = 'registered') g"
                         " JOIN documents d ON d.id = (SELECT d.id FROM documents d"
                         " WHERE d.project_id = $1 AND d.state = 'registered' AND d.document_number = g.document_number"
                         " AND " +
                         kVisible + " ORDER BY " + kNewestFirst + " LIMIT 1)" + kRowJoins +
                         // In no promised order: the register sorts its rows itself.
                         " WHERE d.obsolete = 0",
                     {project_id, organisation_id}, [&](const db::CellRow& r) { write_row(o, r, project_id, false); });
    // Closing the array here also drops the comma left by the last row; the next key then brings
    // its own.
    o.close(']').raw(",\"documentStatuses\":");
    write_statuses(o, c, project_id);
    o.raw("}}");
    return o.take();
}

// Includes obsolete revisions, which register_page_json leaves out, so a number can appear here
// and be absent there.
std::string register_history_json(db::Connection& c, const std::string& project_id,
                                  const std::string& organisation_id) {
    JsonOut o(count_rows(c, project_id, true) * kRowBytes + 1024);
    o.raw("{\"success\":true,\"documents\":{\"allDocuments\":");
    write_all_rows(o, c, project_id, organisation_id, true);
    o.raw("}}");
    return o.take();
}

// The number is bound as $3 because kVisible expects the organisation in $2.
std::string revision_history_json(db::Connection& c, const std::string& project_id, const std::string& organisation_id,
                                  const std::string& document_number) {
    // Collected before writing, because the empty case needs another shape: the number asked for
    // still appears as a key with an empty list, where write_history would give an empty object.
    std::vector<HistoryEntry> entries;
    db::for_each_row(c,
                     std::string("SELECT d.id, d.document_number, d.revision, d.revision_date, d.has_mail"
                                 " FROM documents d WHERE d.project_id = $1 AND d.state = 'registered'"
                                 " AND d.document_number = $3 AND ") +
                         kVisible + " ORDER BY " + kNewestFirst,
                     {project_id, organisation_id, document_number},
                     [&](const db::CellRow& r) { entries.push_back(history_entry(r, 0, 1, 2, 3, 4)); });
    JsonOut o(entries.size() * 100 + 256);
    o.raw("{\"success\":true,\"documents\":{\"revisionHistory\":");
    if (entries.empty())
        o.raw("{").str(document_number).raw(":[]}");
    else
        write_history(o, entries);
    o.raw("}}");
    return o.take();
}

// Covers all revisions not yet registered. One pass over the rows serves two lists: each row is
// written at once and also noted in entries, from which the history is written afterwards. The
// indexes 0, 1, 4, 9 and 20 refer to kRowColumns and have to follow it.
std::string temporary_page_json(db::Connection& c, const std::string& project_id, const std::string& organisation_id) {
    std::vector<HistoryEntry> entries;
    JsonOut o(count_rows(c, project_id, false) * (kRowBytes + 100) + 1024);
    o.raw("{\"success\":true,\"data\":");
    write_all_rows(o, c, project_id, organisation_id, false,
                   [&](const db::CellRow& r) { entries.push_back(history_entry(r, 0, 1, 4, 9, 20)); });
    o.raw(",\"revisionHistory\":");
    write_history(o, entries);
    o.raw(",\"documentStatuses\":");
    write_statuses(o, c, project_id);
    o.raw("}");
    return o.take();
}

// Gives type, status and discipline as ids for a form to send back, where metadata_json gives
// their names. registered is 1 for the registered state only; upload and temporary both give 0.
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

// Empty both when the document has no such option and when the id no longer matches a row.
std::optional<std::string> option_name(db::Connection& c, const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    auto o = find_option(c, *id);
    return o ? std::optional<std::string>(o->name) : std::nullopt;
}

json::object file_json(const Document& d) {
    return {{"id", d.id}, {"fileName", d.file_name}, {"contentType", d.content_type}, {"contentLength", d.size}};
}

// Runs up to three queries, one per option set, and detail_json calls it for the document and
// again for each revision listed.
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

// organisation_id affects only the revisions list; the document itself is written as passed in.
// The author stays null when no creator is recorded or the user row is gone.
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
    // Falls back to the uploading organisation when no author organisation is set, the same rule
    // write_row follows.
    const auto org_id = d.author_organisation_id.value_or(d.organisation_id);
    if (auto o = c.query_one("SELECT id, name FROM organisations WHERE id = $1", {org_id}))
        author_org = json::object{{"id", o->text(0)}, {"name", o->text(1)}};

    // Every revision of the number the caller may see, newest first; an unregistered document
    // stands alone.
    json::array revisions;
    std::vector<Document> list;
    if (d.state == State::registered) {
        // The order matches kNewestFirst, written out here because this query has no d alias.
        // Visibility is tested per row afterwards through visible_to instead of kVisible, so the
        // two rules must stay in step.
        for (const auto& row : c.query(std::string("SELECT ") + kDocumentColumns +
                                           " FROM documents WHERE project_id = $1 AND document_number = $2"
                                           " AND state = 'registered' ORDER BY created_at DESC, position DESC, id DESC",
                                       {d.project_id, d.document_number})) {
            auto r = read_document(row);
            if (visible_to(r, organisation_id)) list.push_back(std::move(r));
        }
    } else {
        // Other unregistered documents may carry the same number, and they are not looked up.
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
