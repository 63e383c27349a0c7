// Mail configuration routes: types, statuses, responses and text templates of an organisation
// and of a project (the same operations under two bases), custom fields and reply types of a
// type, the default sets, activation per project, the organisation's mail prefix, the tools pages'
// data, and each person's own signatures and text templates.
//
// Organisation rows are changed by members who may configure the organisation's tools, a
// project's own rows by project members who may configure the project's tools. Calls that name a
// type without its scope (custom fields) find the owner from the type and check the caller here.
#include "access/membership.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "http/fields.hpp"
#include "http/name_fields.hpp"
#include "mail/config.hpp"
#include "organisations/store.hpp"
#include "richtext/sanitize.hpp"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace brenso::mail {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::BodyKind;
using http::caller_id;
using http::field;
using http::IdSource;
using http::Method;
using http::ok;
using http::Request;
using http::Response;

namespace {

constexpr const char* kTools = "tools";
// The route table and require_manage both take the module and ability names from these constants,
// so an edit to one reaches the access check of a path route and the check made inside a handler
// alike.
constexpr const char* kOrgManage = "can_manage_organisation_tools";
constexpr const char* kProjectManage = "can_manage_project_tools";
constexpr const char* kInUse = "Cannot delete mail type as it is currently being used by existing mail items";
// checked_content measures the text as it was sent, before sanitising, and counts with
// char_length.
constexpr std::size_t kMaxContent = 200000;  // characters of stored rich text

// Where a request's rows live: an organisation's own, or a project's own (with its host).
struct Scope {
    std::string organisation_id;
    // Whether this is set decides between the two cases everywhere below. organisation_id is
    // filled in both, so testing that one tells nothing about the kind of scope.
    std::optional<std::string> project_id;
};

using Fn = Response (*)(Services&, Request&);

// Failures answer with the text under both `error` and `message`: the pages read either.
Response failure(int status, const std::string& text) {
    return Response::json(status, json::object{{"success", false}, {"error", text}, {"message", text}});
}

// Wraps a handler so that an ApiError thrown at any depth, inside a transaction too, becomes a
// failure() answer with the error's status. Other exceptions pass through. The services are held
// by reference and must outlive the router that keeps the handler.
http::Handler handler(Services& s, Fn fn) {
    return [&s, fn](Request& r) {
        try {
            return fn(s, r);
        } catch (const ApiError& e) {
            return failure(e.status(), e.what());
        }
    };
}

// Gives the organisation that hosts the project, or nothing when no project has this id. Callers
// turn the empty result into a 404 themselves, apart from activate_item, which compares it
// directly.
std::optional<std::string> project_host(db::Connection& c, const std::string& project_id) {
    auto row = c.query_one("SELECT organisation_id FROM projects WHERE id = $1", {project_id});
    return row ? std::optional<std::string>(row->text(0)) : std::nullopt;
}

// The scope named by the path; the route's access check has already admitted the caller to it.
Scope path_scope(db::Connection& c, const Request& r) {
    // The organisation base has no projectId in its path, and an empty value here is what selects
    // organisation scope. For a project, the organisation comes from the project's row and not
    // from the path, so rows created under the project carry its real host.
    auto project = r.param("projectId");
    if (project.empty()) return {r.param("organisationId"), std::nullopt};
    auto host = project_host(c, project);
    if (!host) throw ApiError(404, "Project not found");
    return {*host, project};
}

// A project's rows also carry the host's organisation_id, so the organisation branch must insist
// that project_id is unset. With host A and project P, a row {A, P} matches scope {A, P} but not
// scope {A, none}, and a row {A, none} matches only the latter.
bool in_scope(const Scope& s, const std::string& organisation_id, const std::optional<std::string>& project_id) {
    return s.project_id ? project_id == s.project_id : (!project_id && organisation_id == s.organisation_id);
}

// The caller may change rows of this scope.
void require_manage(db::Connection& c, const Request& r, const std::string& organisation_id,
                    const std::optional<std::string>& project_id) {
    // The project has to be tested first: a project's row names its host organisation as well, and
    // would otherwise be judged by the organisation ability. The access calls report a refusal by
    // throwing, so returning normally means the caller may go on.
    if (project_id)
        access::require_project(c, caller_id(r), {}, *project_id, kTools, kProjectManage);
    else
        access::require_org(c, caller_id(r), organisation_id, kTools, kOrgManage);
}

// A client-made id: the id alphabet only, or a fresh one when none is sent.
std::string client_id(const Request& r) {
    // Only the form of the id is settled here, 1 to 64 characters of the allowed set. Whether it
    // is free is checked later by require_free_id, inside the transaction that inserts the row.
    auto id = http::text_field(r, "id");
    if (id.empty()) return ids::random_id();
    // The cast matters because std::isalnum is undefined for negative values, which a plain char
    // can hold for bytes above 127.
    const bool fine = id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char ch) {
                          return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_';
                      });
    if (!fine) throw ApiError(400, "The id may hold letters, digits, \"-\" and \"_\" only");
    return id;
}

// Gives a null pointer when the body is not an object or has no such member. A member sent as JSON
// null gives a valid pointer to a null value, so callers test for both.
const json::value* member(const Request& r, const char* name) {
    return r.json.is_object() ? r.json.as_object().if_contains(name) : nullptr;
}

// true/false, or 1/0 as the pages send flags; absent is false.
bool flag(const Request& r, const char* name) {
    // Strings such as "true", other numbers and fractional forms such as 1.0 fall through to the
    // 400. Because absent counts as false, an update that leaves a flag out switches it off.
    const auto* v = member(r, name);
    if (!v || v->is_null()) return false;
    if (v->is_bool()) return v->as_bool();
    if (v->is_int64() && (v->as_int64() == 0 || v->as_int64() == 1)) return v->as_int64() == 1;
    // Boost.JSON keeps signed and unsigned integers as separate kinds, so each needs its own test.
    if (v->is_uint64() && v->as_uint64() <= 1) return v->as_uint64() == 1;
    throw ApiError(400, std::string(name) + " must be true or false");
}

// The empty and length tests run on what checked_name returns, so they judge the name that will be
// stored. The message parameter is used for the empty case only.
std::string required_name(const Request& r, const char* key, const char* message) {
    auto name = http::checked_name(http::text_field(r, key), "Name");
    if (name.empty()) throw ApiError(400, message);
    if (char_length(name) > 100) throw ApiError(400, "Name must be 100 characters or fewer");
    return name;
}

// A missing or empty description comes back as none. The update handlers write that result as it
// stands, so leaving the description out of an update clears the stored one.
std::optional<std::string> description(const Request& r) {
    auto d = http::non_empty(field(r, "description"));
    if (d && char_length(*d) > 500) throw ApiError(400, "Description must be 500 characters or fewer");
    return d;
}

// Upper-cased; at most 8 of A-Z, 0-9 and "-". Empty or null is no prefix.
std::optional<std::string> checked_prefix(const std::optional<std::string>& raw, const char* label) {
    auto p = http::non_empty(raw);
    if (!p) return std::nullopt;
    // Upper-casing comes before the character test, which accepts capitals only. "ab-1" is
    // therefore stored as "AB-1", while "ab_1" is refused for its underscore and "abcdefghi" for
    // its nine characters.
    auto up = upper(*p);
    if (up.size() > 8) throw ApiError(400, std::string(label) + " must be 8 characters or fewer");
    if (!std::all_of(up.begin(), up.end(), [](char ch) {
            return (ch >= 'A' && ch <= 'Z') || std::isdigit(static_cast<unsigned char>(ch)) || ch == '-';
        }))
        throw ApiError(400, std::string(label) + " may hold letters, digits and \"-\" only");
    return up;
}

// Rich text as stored: sanitised, and not empty once sanitised.
std::string checked_content(const Request& r) {
    // Content that is missing or not a string is treated as empty text and ends in the "Content is
    // required" answer, not in a type error of its own.
    const auto* v = member(r, "content");
    std::string raw = v && v->is_string() ? std::string(v->as_string()) : std::string();
    // The cap comes before sanitising, so oversized input is refused without being run through the
    // sanitiser.
    if (char_length(raw) > kMaxContent) throw ApiError(400, "Content is too long");
    auto clean = richtext::sanitize(raw);
    // The test looks at the sanitised text, so input that loses everything in sanitising is
    // refused although it was not empty when sent. Trimming serves the test only; the text is
    // returned with its outer spaces.
    if (trim(clean).empty()) throw ApiError(400, "Content is required");
    return clean;
}

// Builds the answer for a saved row: the record goes into http::success, under its own key when
// one is given, and under data. It is copied for the first two and moved into the last, so the
// data assignment has to stay after the others.
Response record(json::object rec, const std::string& message, const char* key = nullptr) {
    auto answer = http::success(rec);
    if (key) answer[key] = rec;
    answer["data"] = std::move(rec);
    answer["message"] = message;
    return Response::json(200, answer);
}

// Keeps the order of the items, so the lists in the answers follow the order in which the store
// returned them.
template <class T, class ToJson>
json::array to_array(const std::vector<T>& items, ToJson to_json) {
    json::array out;
    for (const auto& i : items) out.push_back(to_json(i));
    return out;
}

// ---- Types, statuses and responses -----------------------------------------------------------

bool name_taken(db::Connection& c, const char* table, const Scope& s, const std::string& name,
                const std::string& except_id) {
    // The names are read for the whole scope and compared in lower case, so "Letter" and "letter"
    // clash. Only one owner's rows are read: a project may reuse a name its host organisation has.
    // The table name is joined into the SQL, so it must remain a constant from the code and never
    // come from the request.
    auto rows = s.project_id
                    ? c.query(std::string("SELECT id, name FROM ") + table + " WHERE project_id = $1", {*s.project_id})
                    : c.query(std::string("SELECT id, name FROM ") + table +
                                  " WHERE organisation_id = $1 AND project_id IS NULL",
                              {s.organisation_id});
    // except_id lets a row keep its own name, or change only its letter case, on update. On create
    // it is the new id, which matches no row because require_free_id has already run.
    return std::any_of(rows.begin(), rows.end(), [&](const db::Row& row) {
        return row.text(0) != except_id && lower(row.text(1)) == lower(name);
    });
}

// Looks through the whole table and not just the scope, since the find functions and the updates
// address a row by id alone. The same id may still exist in another table, for example as both a
// type and a status.
void require_free_id(db::Connection& c, const char* table, const std::string& id) {
    if (c.query_one(std::string("SELECT 1 FROM ") + table + " WHERE id = $1", {id}))
        throw ApiError(409, "That id is already in use");
}

// The owner id of the create body must match the path when it is sent.
void check_owner_field(const Request& r, const Scope& s) {
    // An owner left out of the body is accepted, as the path already names it. Under a project
    // path only projectId is compared, against the id in the path; under an organisation path only
    // organisationId is.
    if (s.project_id) {
        auto p = http::non_empty(field(r, "projectId"));
        if (p && *p != *s.project_id) throw ApiError(400, "projectId does not match the address");
    } else {
        auto o = http::non_empty(field(r, "organisationId"));
        if (o && *o != s.organisation_id) throw ApiError(400, "organisationId does not match the address");
    }
}

// The body is checked in full before the transaction opens, so bad input never reaches the
// database. The owner is filled in from the path's scope inside the transaction, and the answer is
// built from the same object that supplied the inserted values.
Response create_type(Services& svc, Request& r) {
    MailType t;
    t.id = client_id(r);
    t.name = required_name(r, "name", "Name is required");
    t.description = description(r);
    t.prefix = checked_prefix(field(r, "mailTypePrefix"), "Prefix");
    svc.db.transaction([&](db::Connection& c) {
        auto s = path_scope(c, r);
        check_owner_field(r, s);
        t.organisation_id = s.organisation_id;
        t.project_id = s.project_id;
        // Has to come before name_taken, which skips the row with this id: an id already in use is
        // thus reported as a conflict before that exception can hide a row.
        require_free_id(c, "mail_types", t.id);
        if (name_taken(c, "mail_types", s, t.name, t.id))
            throw ApiError(409, "A mail type named \"" + t.name + "\" already exists");
        // Both dates use the same parameter, so a new row starts with equal created and modified
        // times.
        c.execute(
            "INSERT INTO mail_types (id, organisation_id, project_id, name, description, prefix, date_created,"
            " date_modified) VALUES ($1, $2, $3, $4, $5, $6, $7, $7)",
            {t.id, t.organisation_id, t.project_id, t.name, t.description, t.prefix, now_text()});
    });
    return record(type_json(t), "Mail type added successfully", "mailType");
}

// Finds a type that the path's scope owns. A type of another scope gives the same 404 as one that
// does not exist, so the answer does not reveal it. An organisation type requested under a project
// path is refused too, which keeps project managers from changing the host's rows.
MailType scoped_type(db::Connection& c, const Request& r, const std::string& id) {
    auto t = find_type(c, id);
    if (!t || !in_scope(path_scope(c, r), t->organisation_id, t->project_id))
        throw ApiError(404, "Mail type not found");
    return *t;
}

// Replaces name, description and prefix together. A description or prefix that is not sent is
// stored as none; it does not keep its old value.
Response update_type(Services& svc, Request& r) {
    auto name = required_name(r, "name", "Name is required");
    auto desc = description(r);
    auto prefix = checked_prefix(field(r, "mailTypePrefix"), "Prefix");
    auto saved = svc.db.transaction([&](db::Connection& c) {
        auto t = scoped_type(c, r, r.param("id"));
        // The scope is rebuilt from the row itself, which scoped_type has just matched to the
        // path.
        if (name_taken(c, "mail_types", {t.organisation_id, t.project_id}, name, t.id))
            throw ApiError(409, "A mail type named \"" + name + "\" already exists");
        t.name = name;
        t.description = desc;
        t.prefix = prefix;
        c.execute("UPDATE mail_types SET name = $1, description = $2, prefix = $3, date_modified = $4 WHERE id = $5",
                  {t.name, t.description, t.prefix, now_text(), t.id});
        return t;
    });
    return record(type_json(saved), "Mail type updated successfully for all future mail items", "mailType");
}

Response delete_type(Services& svc, Request& r) {
    svc.db.transaction([&](db::Connection& c) {
        auto t = scoped_type(c, r, r.param("id"));
        // The use check comes before the first delete, so a refused type keeps its fields, reply
        // types and activations. It asks for items of this type in any project, as an organisation
        // type can be in use in several.
        if (c.query_one("SELECT 1 FROM mail_items WHERE mail_type_id = $1", {t.id})) throw ApiError(409, kInUse);
        // The type's fields, its reply types (either way round) and its activations go with it.
        c.execute("DELETE FROM mail_custom_fields WHERE mail_type_id = $1", {t.id});
        c.execute("DELETE FROM mail_reply_types WHERE mail_type_id = $1 OR allowed_mail_type_id = $1", {t.id});
        c.execute("DELETE FROM mail_option_activations WHERE kind = 'type' AND option_id = $1", {t.id});
        c.execute("DELETE FROM mail_types WHERE id = $1", {t.id});
    });
    return ok({{"message", "Mail type deleted successfully"}});
}

// A missing or empty style becomes "default" before it is validated. An update that leaves the
// style out therefore resets the badge.
std::string checked_style(const Request& r) {
    auto style = http::non_empty(field(r, "mailStatusStyle")).value_or("default");
    if (!valid_status_style(style))
        throw ApiError(400, "Badge style must be one of default, secondary, destructive, warning, success, outline");
    return style;
}

// Follows the steps of create_type: check the body, take the owner from the path, then test the id
// before the name, because name_taken skips the row that has the new id.
Response create_status(Services& svc, Request& r) {
    MailStatus st;
    st.id = client_id(r);
    st.name = required_name(r, "name", "Name is required");
    st.description = description(r);
    st.style = checked_style(r);
    svc.db.transaction([&](db::Connection& c) {
        auto s = path_scope(c, r);
        check_owner_field(r, s);
        st.organisation_id = s.organisation_id;
        st.project_id = s.project_id;
        require_free_id(c, "mail_statuses", st.id);
        if (name_taken(c, "mail_statuses", s, st.name, st.id))
            throw ApiError(409, "A mail status named \"" + st.name + "\" already exists");
        c.execute(
            "INSERT INTO mail_statuses (id, organisation_id, project_id, name, description, style, date_created,"
            " date_modified) VALUES ($1, $2, $3, $4, $5, $6, $7, $7)",
            {st.id, st.organisation_id, st.project_id, st.name, st.description, st.style, now_text()});
    });
    return record(status_json(st), "Mail status added successfully", "mailStatus");
}

// Gives the status only when the path's scope owns it; a status of another owner and an unknown id
// end in the same 404.
MailStatus scoped_status(db::Connection& c, const Request& r) {
    auto st = find_status(c, r.param("id"));
    if (!st || !in_scope(path_scope(c, r), st->organisation_id, st->project_id))
        throw ApiError(404, "Mail status not found");
    return *st;
}

// Sets name, description and style as one, with the defaults of description() and checked_style()
// standing in for whatever was not sent.
Response update_status(Services& svc, Request& r) {
    auto name = required_name(r, "name", "Name is required");
    auto desc = description(r);
    auto style = checked_style(r);
    auto saved = svc.db.transaction([&](db::Connection& c) {
        auto st = scoped_status(c, r);
        if (name_taken(c, "mail_statuses", {st.organisation_id, st.project_id}, name, st.id))
            throw ApiError(409, "A mail status named \"" + name + "\" already exists");
        st.name = name;
        st.description = desc;
        st.style = style;
        c.execute("UPDATE mail_statuses SET name = $1, description = $2, style = $3, date_modified = $4 WHERE id = $5",
                  {st.name, st.description, st.style, now_text(), st.id});
        return st;
    });
    return record(status_json(saved), "Mail status updated successfully", "mailStatus");
}

Response delete_status(Services& svc, Request& r) {
    svc.db.transaction([&](db::Connection& c) {
        auto st = scoped_status(c, r);
        // The kind has to be part of the condition. Ids are unique within one table only, so a
        // type or response with the same id could have activations of its own that must stay.
        c.execute("DELETE FROM mail_option_activations WHERE kind = 'status' AND option_id = $1", {st.id});
        c.execute("DELETE FROM mail_statuses WHERE id = $1", {st.id});
    });
    return ok({{"message", "Mail status deleted successfully"}});
}

// Works like create_type, but a response has neither prefix nor style.
Response create_response(Services& svc, Request& r) {
    MailResponse m;
    m.id = client_id(r);
    m.name = required_name(r, "name", "Name is required");
    m.description = description(r);
    svc.db.transaction([&](db::Connection& c) {
        auto s = path_scope(c, r);
        check_owner_field(r, s);
        m.organisation_id = s.organisation_id;
        m.project_id = s.project_id;
        require_free_id(c, "mail_responses", m.id);
        if (name_taken(c, "mail_responses", s, m.name, m.id))
            throw ApiError(409, "A mail response named \"" + m.name + "\" already exists");
        c.execute(
            "INSERT INTO mail_responses (id, organisation_id, project_id, name, description, date_created,"
            " date_modified) VALUES ($1, $2, $3, $4, $5, $6, $6)",
            {m.id, m.organisation_id, m.project_id, m.name, m.description, now_text()});
    });
    return record(response_json(m), "Mail response added successfully", "mailResponse");
}

// The ownership gate for updating and deleting a response; both call it inside their transaction
// before they write by id alone.
MailResponse scoped_response(db::Connection& c, const Request& r) {
    auto m = find_response(c, r.param("id"));
    if (!m || !in_scope(path_scope(c, r), m->organisation_id, m->project_id))
        throw ApiError(404, "Mail response not found");
    return *m;
}

Response update_response(Services& svc, Request& r) {
    auto name = required_name(r, "name", "Name is required");
    auto desc = description(r);
    auto saved = svc.db.transaction([&](db::Connection& c) {
        auto m = scoped_response(c, r);
        if (name_taken(c, "mail_responses", {m.organisation_id, m.project_id}, name, m.id))
            throw ApiError(409, "A mail response named \"" + name + "\" already exists");
        m.name = name;
        m.description = desc;
        c.execute("UPDATE mail_responses SET name = $1, description = $2, date_modified = $3 WHERE id = $4",
                  {m.name, m.description, now_text(), m.id});
        return m;
    });
    return record(response_json(saved), "Mail response updated successfully", "mailResponse");
}

Response delete_response(Services& svc, Request& r) {
    svc.db.transaction([&](db::Connection& c) {
        auto m = scoped_response(c, r);
        // The activations are removed along with the response in one transaction, so no project
        // keeps a switch for a row that is gone.
        c.execute("DELETE FROM mail_option_activations WHERE kind = 'response' AND option_id = $1", {m.id});
        c.execute("DELETE FROM mail_responses WHERE id = $1", {m.id});
    });
    return ok({{"message", "Mail response deleted successfully"}});
}

// ---- Text templates ------------------------------------------------------------------------

// The mail type ids a template is limited to: a list of ids, or nothing (null or an empty list)
// for every type.
std::optional<std::string> checked_type_ids(const Request& r) {
    // Returns the list as JSON text, ready for the mail_type_ids column. A null, a missing member
    // and an empty list all give none, so "every type" has a single stored form.
    const auto* v = member(r, "mailTypeIds");
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_array()) throw ApiError(400, "mailTypeIds must be a list of mail type ids");
    json::array ids;
    for (const auto& id : v->as_array()) {
        if (!id.is_string() || id.as_string().empty())
            throw ApiError(400, "mailTypeIds must be a list of mail type ids");
        // Drops repeats and keeps the first occurrence: ["a","b","a"] is stored as ["a","b"].
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    if (ids.empty()) return std::nullopt;
    return json::serialize(ids);
}

// The checked body of a text template, shared by the organisation, project and personal handlers.
// It carries no owner and no id; each handler supplies those.
struct TemplateFields {
    std::string name;
    std::optional<std::string> description;
    std::string content;
    std::optional<std::string> type_ids;  // JSON text
};

// Personal templates pass false for with_types: a mailTypeIds member in the body is then neither
// checked nor used, and type_ids stays none.
TemplateFields template_fields(const Request& r, bool with_types) {
    TemplateFields f;
    f.name = required_name(r, "name", "Name is required");
    f.description = description(r);
    f.content = checked_content(r);
    if (with_types) f.type_ids = checked_type_ids(r);
    return f;
}

// The type ids come as a separate parameter because the column takes JSON text, and the list
// inside t is not looked at. The owner is whatever t holds: organisation and perhaps project for
// shared templates, user alone for personal ones.
void insert_template(db::Connection& c, const TextTemplate& t, const std::optional<std::string>& type_ids) {
    require_free_id(c, "mail_text_templates", t.id);
    c.execute(
        "INSERT INTO mail_text_templates (id, organisation_id, project_id, user_id, name, description, content,"
        " mail_type_ids, date_created, date_modified) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $9)",
        {t.id, t.organisation_id, t.project_id, t.user_id, t.name, t.description, t.content, type_ids, now_text()});
}

// Writes by id with no owner condition, so callers must first have passed scoped_template or
// own_template in the same transaction. All four values are replaced, and none in type_ids lifts
// the limit to certain types.
void update_template_row(db::Connection& c, const std::string& id, const TemplateFields& f) {
    c.execute(
        "UPDATE mail_text_templates SET name = $1, description = $2, content = $3, mail_type_ids = $4,"
        " date_modified = $5 WHERE id = $6",
        {f.name, f.description, f.content, f.type_ids, now_text(), id});
}

Response create_text_template(Services& svc, Request& r) {
    auto id = client_id(r);
    auto f = template_fields(r, true);
    auto saved = svc.db.transaction([&](db::Connection& c) {
        auto s = path_scope(c, r);
        // The type list is left empty in this object, as insert_template stores f.type_ids
        // instead. That is why the answer is built from the row read back and not from t.
        TextTemplate t{id, s.organisation_id, s.project_id, std::nullopt, f.name, f.description, f.content, {}};
        insert_template(c, t, f.type_ids);
        // The result can be dereferenced without a test because the row was inserted just above in
        // the same transaction.
        return *find_text_template(c, id);
    });
    return record(text_template_json(saved), "Text template added successfully", "mailTextTemplate");
}

// Personal templates live in the same table, so a row with a user_id is refused here even for its
// own author. The test for organisation_id must stay ahead of in_scope, which dereferences it.
TextTemplate scoped_template(db::Connection& c, const Request& r) {
    auto t = find_text_template(c, r.param("id"));
    if (!t || t->user_id || !t->organisation_id || !in_scope(path_scope(c, r), *t->organisation_id, t->project_id))
        throw ApiError(404, "Text template not found");
    return *t;
}

Response update_text_template(Services& svc, Request& r) {
    auto f = template_fields(r, true);
    auto saved = svc.db.transaction([&](db::Connection& c) {
        auto t = scoped_template(c, r);
        update_template_row(c, t.id, f);
        // Read again so that the answer shows the type ids as stored; update_template_row changes
        // the table and not t.
        return *find_text_template(c, t.id);
    });
    return record(text_template_json(saved), "Text template updated successfully", "mailTextTemplate");
}

Response delete_text_template(Services& svc, Request& r) {
    svc.db.transaction([&](db::Connection& c) {
        auto t = scoped_template(c, r);
        c.execute("DELETE FROM mail_text_templates WHERE id = $1", {t.id});
    });
    return ok({{"message", "Text template deleted successfully"}});
}

// ---- Counts and reply types ----------------------------------------------------------------

// The types a scope's page shows: its own, and at project level also the host's.
std::vector<MailType> page_types(db::Connection& c, const Scope& s) {
    // The organisation's types come first and the project's own are appended. For a project scope,
    // organisation_id is the host, so one call covers both levels.
    auto out = organisation_types(c, s.organisation_id);
    if (s.project_id)
        for (auto& t : project_types(c, *s.project_id)) out.push_back(std::move(t));
    return out;
}

// Runs the given query once for each type the page shows. The query must take the type id as $1
// and return a single number in its first column. A COUNT without GROUP BY gives one row even when
// nothing matches, so the result is dereferenced directly and a type without entries appears with
// 0.
Response counts(Services& svc, Request& r, const char* sql) {
    auto lease = svc.db.acquire();
    // The type list and the counts are read by separate queries; the snapshot keeps a change made
    // between them from mixing two states in one answer.
    db::ReadSnapshot snapshot(*lease);
    auto s = path_scope(*lease, r);
    json::object out;
    for (const auto& t : page_types(*lease, s)) out[t.id] = lease->query_one(sql, {t.id})->int64(0);
    return ok({{"counts", std::move(out)}});
}

Response custom_field_counts(Services& svc, Request& r) {
    return counts(svc, r, "SELECT COUNT(*) FROM mail_custom_fields WHERE mail_type_id = $1");
}

Response reply_type_counts(Services& svc, Request& r) {
    return counts(svc, r, "SELECT COUNT(*) FROM mail_reply_types WHERE mail_type_id = $1");
}

// A type the page of this scope shows.
MailType page_type(db::Connection& c, const Scope& s, const std::string& id) {
    // Wider than scoped_type, as it serves reading: a project page may open its own types and
    // those of its host organisation. Types of another project are refused, even under the same
    // host. The scope comes from path_scope, so its organisation_id is the host.
    auto t = find_type(c, id);
    const bool visible = t && (in_scope(s, t->organisation_id, t->project_id) ||
                               (s.project_id && !t->project_id && t->organisation_id == s.organisation_id));
    if (!visible) throw ApiError(404, "Mail type not found");
    return *t;
}

Response get_reply_types(Services& svc, Request& r) {
    auto lease = svc.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    auto t = page_type(*lease, path_scope(*lease, r), r.param("mailTypeId"));
    json::array allowed;
    for (auto& id : allowed_reply_types(*lease, t.id)) allowed.emplace_back(id);
    return ok({{"allowedTypes", std::move(allowed)}});
}

// Replaces the whole list of types that may answer this one. An empty list is valid and removes
// them all; a missing list is a 400, so it cannot clear anything by accident.
Response set_reply_types(Services& svc, Request& r) {
    const auto* v = member(r, "allowedMailTypeIds");
    if (!v || !v->is_array()) throw ApiError(400, "allowedMailTypeIds must be a list of mail type ids");
    std::vector<std::string> wanted;
    for (const auto& id : v->as_array()) {
        if (!id.is_string()) throw ApiError(400, "allowedMailTypeIds must be a list of mail type ids");
        std::string text(id.as_string());
        // Repeats are dropped here so that the loop of inserts below does not write the same pair
        // twice.
        if (std::find(wanted.begin(), wanted.end(), text) == wanted.end()) wanted.push_back(std::move(text));
    }
    auto allowed = svc.db.transaction([&](db::Connection& c) {
        auto s = path_scope(c, r);
        auto t = find_type(c, r.param("mailTypeId"));
        // Only the type's own scope changes what it offers.
        if (!t || !in_scope(s, t->organisation_id, t->project_id)) throw ApiError(404, "Mail type not found");
        // Offered types are those the same owner can use: an organisation type offers the
        // organisation's types; a project's type also the project's own.
        for (const auto& id : wanted) {
            auto o = find_type(c, id);
            // Suppose organisation A hosts projects P and Q. A type of A may offer only types of A
            // without a project. A type of P may offer those and P's own, but not Q's. A type may
            // also offer itself, since it meets the same test.
            const bool usable = o && o->organisation_id == t->organisation_id &&
                                (!o->project_id || (t->project_id && o->project_id == t->project_id));
            if (!usable) throw ApiError(400, "Unknown mail type: " + id);
        }
        // The old pairs go only after every wanted id has passed, so an unknown id leaves the
        // existing list as it was.
        c.execute("DELETE FROM mail_reply_types WHERE mail_type_id = $1", {t->id});
        for (const auto& id : wanted)
            c.execute("INSERT INTO mail_reply_types (mail_type_id, allowed_mail_type_id) VALUES ($1, $2)", {t->id, id});
        return allowed_reply_types(c, t->id);
    });
    json::array out;
    for (auto& id : allowed) out.emplace_back(id);
    return ok({{"allowedTypes", std::move(out)}, {"message", "Reply types updated"}});
}

// ---- Custom fields -------------------------------------------------------------------------

// The caller may read the type: a member of its organisation, or of a project that uses it.
MailType readable_type(db::Connection& c, const Request& r) {
    // Tries the cheapest ground first: any membership of the owning organisation is enough.
    // Otherwise a project's own type needs access to that project, and an organisation type needs
    // access to at least one project where it is switched on. The route asks only for a signed-in
    // caller, so this is the sole check for reading.
    auto t = find_type(c, r.param("mailTypeId"));
    if (!t) throw ApiError(404, "Mail type not found");
    const auto& user = caller_id(r);
    if (access::org_permissions(c, user, t->organisation_id)) return *t;
    if (t->project_id) {
        if (access::find_project_access(c, user, {}, *t->project_id)) return *t;
    } else {
        // Only active rows count, so switching a type off in a project also ends reading by
        // members whose access came through that project alone.
        for (const auto& row : c.query("SELECT project_id FROM mail_option_activations WHERE kind = 'type'"
                                       " AND option_id = $1 AND is_active = 1",
                                       {t->id}))
            if (access::find_project_access(c, user, {}, row.text(0))) return *t;
    }
    // The same answer as for an unknown id, so a caller without access cannot tell that the type
    // exists.
    throw ApiError(404, "Mail type not found");
}

// The counterpart of readable_type for changes. It works out from the type's own row whether the
// organisation or the project ability is needed. The create, update and delete handlers for custom
// fields must call it before writing, because their routes admit any signed-in caller.
MailType managed_type(db::Connection& c, const Request& r) {
    auto t = find_type(c, r.param("mailTypeId"));
    if (!t) throw ApiError(404, "Mail type not found");
    require_manage(c, r, t->organisation_id, t->project_id);
    return *t;
}

struct FieldInput {
    std::string name;
    std::string type;
    bool required;
};

// Shared by create and update, so the defaults apply to both: an update without fieldType turns
// the field back into text, and one without required makes it optional.
FieldInput field_input(const Request& r) {
    FieldInput f;
    // Trimmed first, so that a name of spaces alone is reported as missing.
    f.name = trim(http::text_field(r, "name"));
    if (f.name.empty()) throw ApiError(400, "Field name is required");
    f.name = http::checked_name(f.name, "Field name");
    if (char_length(f.name) > 100) throw ApiError(400, "Field name must be 100 characters or fewer");
    f.type = http::non_empty(field(r, "fieldType")).value_or("text");
    if (!valid_field_type(f.type)) throw ApiError(400, "Field type must be one of text, number, currency, date");
    f.required = flag(r, "required");
    return f;
}

// Names are unique within one mail type, ignoring letter case; another type may use the same name.
// Create passes an empty except_id, so every existing field is compared.
void check_field_name_free(db::Connection& c, const std::string& type_id, const std::string& name,
                           const std::string& except_id) {
    for (const auto& f : custom_fields(c, type_id))
        if (f.id != except_id && lower(f.name) == lower(name))
            throw ApiError(409, "A custom field named \"" + name + "\" already exists for this mail type");
}

Response list_custom_fields(Services& svc, Request& r) {
    auto lease = svc.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    auto t = readable_type(*lease, r);
    return ok({{"fields", to_array(custom_fields(*lease, t.id), custom_field_json)}});
}

Response create_custom_field(Services& svc, Request& r) {
    auto in = field_input(r);
    auto saved = svc.db.transaction([&](db::Connection& c) {
        auto t = managed_type(c, r);
        check_field_name_free(c, t.id, in.name, {});
        // Places the new field last. With no fields yet, MAX is null, COALESCE makes it -1 and the
        // position is 0; with positions 0, 1 and 3 the next is 4, so gaps left by deletions are
        // not filled. The aggregate returns one row in either case, which is why the result is
        // used without a test.
        auto next =
            c.query_one("SELECT COALESCE(MAX(position), -1) + 1 FROM mail_custom_fields WHERE mail_type_id = $1",
                        {t.id})
                ->int64(0);
        CustomField f{ids::random_id(), t.id, in.name, in.type, in.required, static_cast<int>(next)};
        c.execute(
            "INSERT INTO mail_custom_fields (id, mail_type_id, name, field_type, required, position, date_created)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7)",
            {f.id, f.mail_type_id, f.name, f.field_type, f.required, f.position, now_text()});
        return f;
    });
    return record(custom_field_json(saved), "Custom field created", "field");
}

// Searches only the fields of the type already checked by managed_type. A field id belonging to
// another type is a 404, which stops rights over one type from reaching the fields of another.
CustomField owned_field(db::Connection& c, const MailType& t, const std::string& id) {
    for (auto& f : custom_fields(c, t.id))
        if (f.id == id) return f;
    throw ApiError(404, "Custom field not found");
}

Response update_custom_field(Services& svc, Request& r) {
    auto in = field_input(r);
    auto saved = svc.db.transaction([&](db::Connection& c) {
        auto t = managed_type(c, r);
        auto f = owned_field(c, t, r.param("fieldId"));
        check_field_name_free(c, t.id, in.name, f.id);
        // The position is left alone, so editing a field does not move it in the list.
        f.name = in.name;
        f.field_type = in.type;
        f.required = in.required;
        c.execute("UPDATE mail_custom_fields SET name = $1, field_type = $2, required = $3 WHERE id = $4",
                  {f.name, f.field_type, f.required, f.id});
        return f;
    });
    return record(custom_field_json(saved), "Custom field updated", "field");
}

Response delete_custom_field(Services& svc, Request& r) {
    svc.db.transaction([&](db::Connection& c) {
        auto t = managed_type(c, r);
        auto f = owned_field(c, t, r.param("fieldId"));
        c.execute("DELETE FROM mail_custom_fields WHERE id = $1", {f.id});
    });
    return ok({{"message", "Custom field deleted"}});
}

// ---- Defaults and activation ---------------------------------------------------------------

enum class DefaultKind { types, statuses, responses };

// The words that tell the three default routes apart. One handler serves all kinds and gets the
// matching entry as its bound argument.
struct DefaultWords {
    DefaultKind kind;
    const char* path;    // "mail-types"
    const char* key;     // "mailTypes"
    const char* plural;  // "mail types"
};

// Handlers keep references to these entries for as long as the routes live, so the table must keep
// static storage.
constexpr DefaultWords kDefaults[] = {
    {DefaultKind::types, "mail-types", "mailTypes", "mail types"},
    {DefaultKind::statuses, "mail-statuses", "mailStatuses", "mail statuses"},
    {DefaultKind::responses, "mail-responses", "mailResponses", "mail responses"},
};

// Creates the default rows of one kind and gives them as JSON. Without a project id they are the
// organisation's own; with one they belong to that project, and organisation_id must then be its
// host.
json::array make_defaults(db::Connection& c, DefaultKind kind, const std::string& organisation_id,
                          const std::optional<std::string>& project_id) {
    switch (kind) {
        case DefaultKind::types:
            // type_json is also called with a second argument for the active state, so a lambda
            // fixes the one-argument form that to_array needs.
            return to_array(create_default_types(c, organisation_id, project_id),
                            [](const MailType& t) { return type_json(t); });
        case DefaultKind::statuses:
            return to_array(create_default_statuses(c, organisation_id, project_id),
                            [](const MailStatus& s) { return status_json(s); });
        case DefaultKind::responses:
            return to_array(create_default_responses(c, organisation_id, project_id),
                            [](const MailResponse& m) { return response_json(m); });
    }
    // Every enumerator returns above; this is reached only by a value outside the enumeration.
    return {};
}

// Gives the new rows under data and under the kind's own key, such as mailTypes. The list is
// copied for the first and moved into the second.
Response defaults_answer(const DefaultWords& k, json::array made) {
    json::object answer{{"data", made}, {"message", "Default " + std::string(k.plural) + " created successfully"}};
    answer[k.key] = std::move(made);
    return ok(std::move(answer));
}

Response org_defaults(Services& svc, const DefaultWords& k, Request& r) {
    // Must be the same body field the route's access check reads through IdSource::body, or the
    // rows could go to an organisation other than the one that was checked.
    const auto org = http::text_field(r, "organisationId");
    auto made = svc.db.transaction([&](db::Connection& c) { return make_defaults(c, k.kind, org, std::nullopt); });
    return defaults_answer(k, std::move(made));
}

// Differs from org_defaults in its owner: the project comes from the path and its host is looked
// up in the same transaction, so the rows carry both ids.
Response project_defaults(Services& svc, const DefaultWords& k, Request& r) {
    const auto project = r.param("projectId");
    auto made = svc.db.transaction([&](db::Connection& c) {
        auto host = project_host(c, project);
        if (!host) throw ApiError(404, "Project not found");
        return make_defaults(c, k.kind, *host, project);
    });
    return defaults_answer(k, std::move(made));
}

struct ActivateWords {
    OptionKind kind;
    const char* path;   // "mail-types"
    const char* id;     // "mailTypeId"
    const char* label;  // "Mail type"
};

// Referenced by the registered handlers in the same way as kDefaults, so it needs static storage
// as well.
constexpr ActivateWords kActivations[] = {
    {OptionKind::type, "mail-types", "mailTypeId", "Mail type"},
    {OptionKind::status, "mail-statuses", "mailStatusId", "Mail status"},
    {OptionKind::response, "mail-responses", "mailResponseId", "Mail response"},
};

// Switches one organisation row on or off in one project. The three kinds live in different
// tables, so the row is first reduced to the two facts the decision needs, and the rest of the
// method is common to them.
Response activate_item(Services& svc, const ActivateWords& k, Request& r) {
    const auto project = http::text_field(r, "projectId");
    const auto id = http::text_field(r, k.id);
    const auto* v = member(r, "isActive");
    // Stricter than flag(): 1, 0 and a missing value are refused, so a request that forgets
    // isActive does not switch the row off.
    if (!v || !v->is_bool()) throw ApiError(400, "isActive must be true or false");
    const bool active = v->as_bool();
    svc.db.transaction([&](db::Connection& c) {
        // The row's owner, and whether it is a project's own row (never switched).
        std::optional<std::pair<std::string, bool>> row;
        // With P hosted by A, a type of A gives {A, false} and passes. P's own type gives {A,
        // true} and a type of another organisation B gives {B, false}; both end in the 404. An
        // unknown project has no host, which equals no owner, so it ends there too.
        if (k.kind == OptionKind::type) {
            if (auto t = find_type(c, id)) row.emplace(t->organisation_id, t->project_id.has_value());
        } else if (k.kind == OptionKind::status) {
            if (auto st = find_status(c, id)) row.emplace(st->organisation_id, st->project_id.has_value());
        } else if (auto m = find_response(c, id)) {
            row.emplace(m->organisation_id, m->project_id.has_value());
        }
        // Only the host organisation's own rows are switched in its projects.
        if (!row || row->second || project_host(c, project) != row->first)
            throw ApiError(404, std::string(k.label) + " not found");
        set_active(c, project, k.kind, id, active);
    });
    return ok({{"message", std::string(k.label) + (active ? " activated" : " deactivated") + " for this project"}});
}

Response activate_templates(Services& svc, Request& r) {
    const auto project = r.param("projectId");
    svc.db.transaction([&](db::Connection& c) {
        auto host = project_host(c, project);
        if (!host) throw ApiError(404, "Project not found");
        // A result of 0 means there was nothing to activate, which is reported as an error instead
        // of a success that changed nothing.
        if (activate_organisation_settings(c, *host, project) == 0)
            throw ApiError(400, "Your organisation has no mail settings to activate");
    });
    return ok({{"message", "Mail settings activated for this project"}});
}

// A number, flag, list or object is refused outright. Null or an empty string counts as no prefix
// and clears the stored one, and the answer returns the upper-cased form that was saved.
Response put_mail_prefix(Services& svc, Request& r) {
    const auto* v = member(r, "mailPrefix");
    if (v && !v->is_null() && !v->is_string()) throw ApiError(400, "mailPrefix must be text or null");
    auto prefix = checked_prefix(field(r, "mailPrefix"), "Mail prefix");
    const auto org = r.param("organisationId");
    svc.db.transaction([&](db::Connection& c) { organisations::set_mail_prefix(c, org, prefix); });
    return ok({{"message", "Organisation mail prefix updated successfully"}, {"mailPrefix", http::opt(prefix)}});
}

// ---- Tools pages ---------------------------------------------------------------------------

json::object organisation_json(db::Connection& c, const std::string& organisation_id) {
    // The prefix column may be null, so it is read as optional and sent as JSON null when unset.
    auto row = c.query_one("SELECT id, name, mail_prefix FROM organisations WHERE id = $1", {organisation_id});
    if (!row) throw ApiError(404, "Organisation not found");
    return {{"id", row->text(0)}, {"name", row->text(1)}, {"mailPrefix", http::opt(row->opt_text(2))}};
}

Response organisation_tools(Services& svc, Request& r) {
    const auto org = r.param("organisationId");
    auto lease = svc.db.acquire();
    // One snapshot spans the organisation row and all the lists, so the page does not combine
    // states from before and after someone else's change.
    db::ReadSnapshot snapshot(*lease);
    auto& c = *lease;
    return ok(
        {{"organisation", organisation_json(c, org)},
         {"mailTypes", to_array(organisation_types(c, org), [](const MailType& t) { return type_json(t); })},
         {"mailStatuses", to_array(organisation_statuses(c, org), [](const MailStatus& s) { return status_json(s); })},
         {"mailResponses",
          to_array(organisation_responses(c, org), [](const MailResponse& m) { return response_json(m); })},
         {"mailTextTemplates", to_array(organisation_text_templates(c, org), text_template_json)}});
}

// Collects a project's page in two groups. The project's own types, statuses and responses are
// always marked active, as they cannot be switched; the host organisation's are listed under the
// org keys with their state in this project.
Response project_tools(Services& svc, Request& r) {
    const auto project = r.param("projectId");
    auto lease = svc.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    auto& c = *lease;
    auto host = project_host(c, project);
    if (!host) throw ApiError(404, "Project not found");
    // Reads the active ids of one kind once and returns a test over them, so building the lists
    // needs no query per row. The returned lambda owns its set through the init capture, so it
    // stays valid after the local vector is gone. With ids {a, c} active, a gives true and b gives
    // false.
    auto is_on = [&](OptionKind kind) {
        auto ids = activated_ids(c, project, kind);
        return
            [ids = std::set<std::string>(ids.begin(), ids.end())](const std::string& id) { return ids.count(id) > 0; };
    };
    auto type_on = is_on(OptionKind::type);
    auto status_on = is_on(OptionKind::status);
    auto response_on = is_on(OptionKind::response);
    return ok(
        {{"organisation", organisation_json(c, *host)},
         {"mailTypes", to_array(project_types(c, project), [](const MailType& t) { return type_json(t, true); })},
         {"mailStatuses",
          to_array(project_statuses(c, project), [](const MailStatus& s) { return status_json(s, true); })},
         {"mailResponses",
          to_array(project_responses(c, project), [](const MailResponse& m) { return response_json(m, true); })},
         {"mailTextTemplates", to_array(project_text_templates(c, project), text_template_json)},
         {"orgMailTypes",
          to_array(organisation_types(c, *host), [&](const MailType& t) { return type_json(t, type_on(t.id)); })},
         {"orgMailStatuses", to_array(organisation_statuses(c, *host),
                                      [&](const MailStatus& s) { return status_json(s, status_on(s.id)); })},
         {"orgMailResponses", to_array(organisation_responses(c, *host),
                                       [&](const MailResponse& m) { return response_json(m, response_on(m.id)); })},
         {"organisationId", r.param("organisationId")},
         {"projectId", project}});
}

// ---- Personal settings ---------------------------------------------------------------------

Response personal_page(Services& svc, Request& r) {
    // Every query is keyed on the caller's id, which is why the route needs no more than a
    // signed-in caller.
    auto lease = svc.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    auto signatures = to_array(signatures_for(*lease, caller_id(r)), signature_json);
    // The signatures under both names the pages read them by.
    return ok({{"mailTextTemplates", to_array(user_text_templates(*lease, caller_id(r)), text_template_json)},
               {"mailSignatures", signatures},
               {"signatures", signatures}});
}

Response list_signatures(Services& svc, Request& r) {
    // A single query, so unlike personal_page it takes no snapshot.
    auto lease = svc.db.acquire();
    auto list = to_array(signatures_for(*lease, caller_id(r)), signature_json);
    return ok({{"signatures", list}, {"data", list}});
}

// Leaves id and user_id unset. The callers must fill in both before take_default_flags, which uses
// them to find the caller's other signatures.
Signature signature_input(const Request& r) {
    Signature s;
    s.name = required_name(r, "name", "Name is required");
    s.description = description(r);
    s.content = checked_content(r);
    s.is_default_new = flag(r, "isDefaultNew");
    s.is_default_reply = flag(r, "isDefaultReply");
    s.is_default_forward = flag(r, "isDefaultForward");
    return s;
}

// A person has at most one default signature for new mail, one for replies and one for
// forwards: setting a flag on this signature clears it on their others.
void take_default_flags(db::Connection& c, const Signature& s) {
    // Saving signature 2 with only the new-mail flag set clears that flag on signature 1 and
    // leaves signature 1's reply and forward defaults alone. A flag that is false changes no other
    // row, so a person can also end up with no default. The column names are joined into the SQL
    // and must stay these literals.
    const std::pair<bool, const char*> flags[] = {{s.is_default_new, "is_default_new"},
                                                  {s.is_default_reply, "is_default_reply"},
                                                  {s.is_default_forward, "is_default_forward"}};
    for (const auto& [set, column] : flags)
        if (set)
            c.execute(std::string("UPDATE mail_signatures SET ") + column +
                          " = 0 WHERE user_id = $1 AND id <> $2 AND " + column + " = 1",
                      {s.user_id, s.id});
}

Response create_signature(Services& svc, Request& r) {
    auto s = signature_input(r);
    s.id = client_id(r);
    s.user_id = caller_id(r);
    svc.db.transaction([&](db::Connection& c) {
        // The id is tested against everyone's signatures, since it may come from the client and
        // identifies the row on its own.
        require_free_id(c, "mail_signatures", s.id);
        c.execute(
            "INSERT INTO mail_signatures (id, user_id, name, description, content, is_default_new, is_default_reply,"
            " is_default_forward, date_created, date_modified) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $9)",
            {s.id, s.user_id, s.name, s.description, s.content, s.is_default_new, s.is_default_reply,
             s.is_default_forward, now_text()});
        // Shares the transaction with the insert, so the new default and the clearing of the old
        // one take effect together.
        take_default_flags(c, s);
    });
    return record(signature_json(s), "Signature added successfully", "signature");
}

// The one ownership check for update and delete, whose SQL then filters by id alone, so it has to
// run before them in the same transaction. Someone else's signature gives the same 404 as a
// missing one.
void require_own_signature(db::Connection& c, const Request& r) {
    if (!c.query_one("SELECT 1 FROM mail_signatures WHERE id = $1 AND user_id = $2", {r.param("id"), caller_id(r)}))
        throw ApiError(404, "Signature not found");
}

Response update_signature(Services& svc, Request& r) {
    // The whole signature is replaced: a default flag that is not sent counts as false and is
    // taken off this signature.
    auto s = signature_input(r);
    s.id = r.param("id");
    s.user_id = caller_id(r);
    svc.db.transaction([&](db::Connection& c) {
        require_own_signature(c, r);
        c.execute(
            "UPDATE mail_signatures SET name = $1, description = $2, content = $3, is_default_new = $4,"
            " is_default_reply = $5, is_default_forward = $6, date_modified = $7 WHERE id = $8",
            {s.name, s.description, s.content, s.is_default_new, s.is_default_reply, s.is_default_forward, now_text(),
             s.id});
        take_default_flags(c, s);
    });
    return record(signature_json(s), "Signature updated successfully", "signature");
}

Response delete_signature(Services& svc, Request& r) {
    svc.db.transaction([&](db::Connection& c) {
        require_own_signature(c, r);
        c.execute("DELETE FROM mail_signatures WHERE id = $1", {r.param("id")});
    });
    return ok({{"message", "Signature deleted successfully"}});
}

// Shared templates are stored without a user_id, and an empty optional is unequal to any caller
// id, so they are refused here along with other people's templates.
TextTemplate own_template(db::Connection& c, const Request& r) {
    auto t = find_text_template(c, r.param("id"));
    if (!t || t->user_id != caller_id(r)) throw ApiError(404, "Text template not found");
    return *t;
}

Response create_personal_template(Services& svc, Request& r) {
    auto id = client_id(r);
    auto f = template_fields(r, false);
    auto saved = svc.db.transaction([&](db::Connection& c) {
        // Only the user is set as owner. The missing organisation is what keeps the row out of
        // scoped_template, and so out of the organisation and project routes.
        TextTemplate t{id, std::nullopt, std::nullopt, caller_id(r), f.name, f.description, f.content, {}};
        insert_template(c, t, std::nullopt);
        return *find_text_template(c, id);
    });
    return record(text_template_json(saved), "Text template added successfully", "mailTextTemplate");
}

Response update_personal_template(Services& svc, Request& r) {
    auto f = template_fields(r, false);
    auto saved = svc.db.transaction([&](db::Connection& c) {
        auto t = own_template(c, r);
        // template_fields was told to skip the type ids, so this writes none to mail_type_ids and
        // a personal template stays open to every mail type.
        update_template_row(c, t.id, f);
        return *find_text_template(c, t.id);
    });
    return record(text_template_json(saved), "Text template updated successfully", "mailTextTemplate");
}

Response delete_personal_template(Services& svc, Request& r) {
    svc.db.transaction([&](db::Connection& c) {
        auto t = own_template(c, r);
        c.execute("DELETE FROM mail_text_templates WHERE id = $1", {t.id});
    });
    return ok({{"message", "Text template deleted successfully"}});
}

// The form for handlers that share code and differ by a table entry. The entry is captured by
// reference and not copied, so it must live as long as the router; a temporary or a local copy
// would leave the handler with a dangling reference.
template <class Bound>
http::Handler handler(Services& s, Response (*fn)(Services&, const Bound&, Request&), const Bound& bound) {
    return [&s, fn, &bound](Request& r) {
        try {
            return fn(s, bound, r);
        } catch (const ApiError& e) {
            return failure(e.status(), e.what());
        }
    };
}

// For routes whose path names a project but no organisation. Clearing organisation_from drops the
// source of an organisation id that these addresses do not have.
Access project_path(const char* module, const char* ability) {
    auto a = Access::project_member(module, ability);
    a.organisation_from = {};
    return a;
}

}  // namespace

// Ties each address to its access rule and handler. The handlers lean on that pairing: path_scope
// assumes the ids in the path were already checked, while the routes open to any signed-in caller
// rely on checks or caller-bound queries inside the handler. The services must outlive the router.
void register_config_routes(http::Router& router, Services& s) {
    register_default_set();

    // The same operations on an organisation's rows and on a project's own rows.
    const std::pair<std::string, Access> bases[] = {
        {"/api/{organisationId}/mail-templates", Access::org_member(kTools, kOrgManage)},
        {"/api/{organisationId}/{projectId}/mail-templates", Access::project_member(kTools, kProjectManage)},
    };
    // This table may be local, unlike kDefaults: the handlers copy the function pointers and the
    // paths go into new strings, so nothing refers to it afterwards.
    struct Crud {
        const char* path;
        Fn create, update, remove;
    };
    const Crud cruds[] = {
        {"/types", create_type, update_type, delete_type},
        {"/statuses", create_status, update_status, delete_status},
        {"/responses", create_response, update_response, delete_response},
        {"/text-templates", create_text_template, update_text_template, delete_text_template},
    };
    // Each base gets three routes for each of the four kinds and four more for counts and reply
    // types, 16 in all and 32 over both bases. The handlers are the same; path_scope tells the
    // bases apart by whether projectId is present.
    for (const auto& [base, access] : bases) {
        for (const auto& k : cruds) {
            router.add({Method::post, base + k.path, access, handler(s, k.create), BodyKind::json});
            router.add({Method::put, base + k.path + "/{id}", access, handler(s, k.update), BodyKind::json});
            router.add({Method::del, base + k.path + "/{id}", access, handler(s, k.remove)});
        }
        // These reads ask for the same manage ability as the changes, since they share the base's
        // access rule.
        router.add({Method::get, base + "/custom-fields-counts", access, handler(s, custom_field_counts)});
        router.add({Method::get, base + "/reply-types-counts", access, handler(s, reply_type_counts)});
        router.add({Method::get, base + "/reply-types/{mailTypeId}", access, handler(s, get_reply_types)});
        router.add(
            {Method::post, base + "/reply-types/{mailTypeId}", access, handler(s, set_reply_types), BodyKind::json});
    }

    // The address names a type but not its owner, so the route cannot check more than the sign-in.
    // readable_type and managed_type make the actual decision.
    const std::string fields = "/api/mail/mail-types/{mailTypeId}/custom-fields";
    router.add({Method::get, fields, Access::signed_in(), handler(s, list_custom_fields)});
    router.add({Method::post, fields, Access::signed_in(), handler(s, create_custom_field), BodyKind::json});
    router.add(
        {Method::patch, fields + "/{fieldId}", Access::signed_in(), handler(s, update_custom_field), BodyKind::json});
    router.add({Method::del, fields + "/{fieldId}", Access::signed_in(), handler(s, delete_custom_field)});

    // k must stay a reference: it then names the static table entry that the handler keeps. Taking
    // it by value would bind the handler to a copy that ends with each pass of the loop.
    for (const auto& k : kDefaults) {
        router.add({Method::post, "/api/mail/templates/" + std::string(k.path) + "/defaults",
                    Access::org_member(kTools, kOrgManage).from(IdSource::body("organisationId")),
                    handler(s, org_defaults, k), BodyKind::json});
        // Also offered by the composition page's set-up prompt, so anyone who may send mail there may
        // set the project up.
        router.add({Method::post, "/api/projects/{projectId}/mail/templates/" + std::string(k.path) + "/defaults",
                    project_path("mail", "can_send_mail"), handler(s, project_defaults, k), BodyKind::json});
    }
    for (const auto& k : kActivations) {
        // Both the check and activate_item take projectId from the body, and the two must go on
        // naming the same field. No organisation is sent, so organisation_from is cleared as in
        // project_path.
        auto activate = Access::project_member(kTools, kProjectManage).from(IdSource::body("projectId"));
        activate.organisation_from = {};
        router.add({Method::post, "/api/mail/" + std::string(k.path) + "/activate", std::move(activate),
                    handler(s, activate_item, k), BodyKind::json});
    }
    // Open to those who may send mail in the project, as the project default routes are, and not
    // just to those who configure its tools.
    router.add({Method::post, "/api/projects/{projectId}/activate-templates/mail",
                project_path("mail", "can_send_mail"), handler(s, activate_templates), BodyKind::json});
    router.add({Method::put, "/api/organisations/{organisationId}/mail-prefix", Access::org_member("settings"),
                handler(s, put_mail_prefix), BodyKind::json});

    // The tools pages ask for the module without the manage ability, so members who cannot change
    // these rows can still view them.
    router.add({Method::get, "/api/organisation/{organisationId}/tools/mail-templates", Access::org_member(kTools),
                handler(s, organisation_tools)});
    router.add({Method::get, "/api/project/{organisationId}/{projectId}/tools/mail-templates",
                Access::project_member(kTools), handler(s, project_tools)});

    const std::string personal = "/api/settings/tools/mail";
    // No personal address holds a user id. The handlers take it from the session's caller, so a
    // request has no way to name another person's settings.
    router.add({Method::get, personal, Access::signed_in(), handler(s, personal_page)});
    router.add({Method::get, personal + "/signatures", Access::signed_in(), handler(s, list_signatures)});
    router.add(
        {Method::post, personal + "/signatures", Access::signed_in(), handler(s, create_signature), BodyKind::json});
    router.add({Method::put, personal + "/signatures/{id}", Access::signed_in(), handler(s, update_signature),
                BodyKind::json});
    router.add({Method::del, personal + "/signatures/{id}", Access::signed_in(), handler(s, delete_signature)});
    router.add({Method::post, personal + "/text-templates", Access::signed_in(), handler(s, create_personal_template),
                BodyKind::json});
    router.add({Method::put, personal + "/text-templates/{id}", Access::signed_in(),
                handler(s, update_personal_template), BodyKind::json});
    router.add(
        {Method::del, personal + "/text-templates/{id}", Access::signed_in(), handler(s, delete_personal_template)});
}

}  // namespace brenso::mail
