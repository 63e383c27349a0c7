/*
 * Reads and writes mail types, statuses and responses, plus the templates, signatures and custom
 * fields around them, through a connection the caller passes in. Small builders turn an OptionKind
 * into SQL text, the rows template runs it, and one reader per struct turns a result row into a
 * value that the JSON functions later shape for output. A row with project_id NULL belongs to the
 * organisation and reaches a project through a mail_option_activations entry, while a project's
 * own row counts without one. The default sets are written per scope, skipping names already
 * there, and register_default_set hooks creation and activation into the application's defaults.
 */
#include "mail/config.hpp"

#include "app/defaults.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <mutex>

namespace brenso::mail {

namespace json = boost::json;

namespace {

// Finds the organisation of the project bound as $1, so callers of the active queries pass just a
// project id. For an unknown project the subquery gives NULL, the comparison with it is never
// true, and no organisation row matches.
constexpr const char* kHostOf = "(SELECT organisation_id FROM projects WHERE id = $1)";

// An absent value becomes JSON null, so the key stays in the object; an empty string stays an
// empty string. Both arms are spelled as json::value because the conditional operator needs one
// common type.
json::value opt(const std::optional<std::string>& s) { return s ? json::value(*s) : json::value(nullptr); }

// A table name cannot be bound as a query parameter, so it is joined into the SQL text. The result
// is one of three fixed literals, which keeps caller input out of that text.
const char* table_of(OptionKind k) {
    switch (k) {
        case OptionKind::type:
            return "mail_types";
        case OptionKind::status:
            return "mail_statuses";
        case OptionKind::response:
            return "mail_responses";
    }
    // Reached just when k holds a value outside the enumerators; kind_name falls back to the
    // matching word, so the two stay in step.
    return "mail_types";
}

// Columns are fetched by name, so SELECT * works whatever the column order in the table. The
// braces fill MailType by member order, though: swapping two strings here, or two members in the
// struct, still compiles and mixes up the values.
MailType read_type(const db::Row& r) {
    return {r.text("id"),   r.text("organisation_id"), r.opt_text("project_id"),
            r.text("name"), r.opt_text("description"), r.opt_text("prefix")};
}
// Shares its first five values with read_type; the sixth is style, read as plain text because the
// struct member is not optional.
MailStatus read_status(const db::Row& r) {
    return {r.text("id"),   r.text("organisation_id"), r.opt_text("project_id"),
            r.text("name"), r.opt_text("description"), r.text("style")};
}
MailResponse read_response(const db::Row& r) {
    return {r.text("id"), r.text("organisation_id"), r.opt_text("project_id"), r.text("name"),
            r.opt_text("description")};
}

// Keeps two cases apart: a NULL column gives nullopt, which means no restriction, while a stored
// "[]" gives an empty list. Entries that are not strings are dropped, so ["a", 3, "b"] yields a
// and b.
std::optional<std::vector<std::string>> parse_type_ids(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::vector<std::string> out;
    // With an error code passed in, parse reports malformed text through ec instead of throwing,
    // so one bad row does not stop a whole list from loading.
    boost::system::error_code ec;
    auto v = json::parse(*text, ec);
    if (!ec && v.is_array())
        for (const auto& id : v.as_array())
            if (id.is_string()) out.emplace_back(id.as_string());
    // Malformed text, or JSON that is not an array, also ends here with an empty list rather than
    // nullopt, so it does not read as "every type".
    return out;
}

// The three scope ids are all optional because a template belongs to an organisation, a project or
// a user; the reader passes on what the row holds without checking that combination.
TextTemplate read_template(const db::Row& r) {
    return {r.text("id"),
            r.opt_text("organisation_id"),
            r.opt_text("project_id"),
            r.opt_text("user_id"),
            r.text("name"),
            r.opt_text("description"),
            r.text("content"),
            parse_type_ids(r.opt_text("mail_type_ids"))};
}

Signature read_signature(const db::Row& r) {
    return {r.text("id"),
            r.text("user_id"),
            r.text("name"),
            r.opt_text("description"),
            r.text("content"),
            r.boolean("is_default_new"),
            r.boolean("is_default_reply"),
            r.boolean("is_default_forward")};
}

// A project's own rows of the table and the organisation's rows switched on for it.
std::string active_sql(OptionKind k) {
    // The two halves cannot overlap: the first needs project_id = $1, the second project_id IS
    // NULL. $1 appears several times but is bound once. The kind test matters because the
    // activation table holds ids from three tables, and is_active = 1 is needed because switching
    // an option off leaves its entry in place. The text has no ORDER BY, so callers can append one
    // that sorts the whole union, or wrap it as a subquery.
    const std::string table = table_of(k);
    return "SELECT * FROM " + table + " WHERE project_id = $1 UNION SELECT x.* FROM " + table +
           " x JOIN mail_option_activations a ON a.option_id = x.id AND a.project_id = $1 AND a.kind = '" +
           kind_name(k) + "' AND a.is_active = 1 WHERE x.project_id IS NULL AND x.organisation_id = " + kHostOf;
}

// T appears just in the return type and body, so callers must name it, as in rows<MailType>; Read
// is deduced from the reader passed. No matching row gives an empty vector.
template <class T, class Read>
std::vector<T> rows(db::Connection& c, const std::string& sql, const db::Params& params, Read read) {
    std::vector<T> out;
    for (const auto& r : c.query(sql, params)) out.push_back(read(r));
    return out;
}

// Looks up one option under the same rule as the active lists, so an id that exists but is not
// switched on for the project gives nullopt.
template <class T, class Read>
std::optional<T> active_one(db::Connection& c, OptionKind k, const std::string& project_id, const std::string& id,
                            Read read) {
    // The union is wrapped as q so that the id test applies to both halves; appended directly, it
    // would bind to the second half alone. $1 is the project inside active_sql, $2 the option id,
    // and the parameter order must match.
    auto row = c.query_one("SELECT * FROM (" + active_sql(k) + ") q WHERE q.id = $2", {project_id, id});
    return row ? std::optional<T>(read(*row)) : std::nullopt;
}

// Project rows carry organisation_id too, so project_id IS NULL is what keeps them out. Sorting by
// id after name gives rows of the same name a fixed order.
std::string org_scope_sql(OptionKind k) {
    return std::string("SELECT * FROM ") + table_of(k) +
           " WHERE organisation_id = $1 AND project_id IS NULL ORDER BY name, id";
}
std::string project_scope_sql(OptionKind k) {
    return std::string("SELECT * FROM ") + table_of(k) + " WHERE project_id = $1 ORDER BY name, id";
}

// Both sides go through lower, so an existing "open" counts as the default "Open" and stops a
// second one from being made.
bool has_name(const std::vector<std::string>& names, const std::string& name) {
    const auto key = lower(name);
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return lower(n) == key; });
}

// Checks one scope and not the other: with a project id, the organisation's names are not looked
// at. A project can therefore get its own "Open" while the organisation also has one.
std::vector<std::string> names_in_scope(db::Connection& c, OptionKind k, const std::string& organisation_id,
                                        const std::optional<std::string>& project_id) {
    std::vector<std::string> out;
    auto found = project_id
                     ? c.query(std::string("SELECT name FROM ") + table_of(k) + " WHERE project_id = $1", {*project_id})
                     : c.query(std::string("SELECT name FROM ") + table_of(k) +
                                   " WHERE organisation_id = $1 AND project_id IS NULL",
                               {organisation_id});
    for (const auto& r : found) out.push_back(r.text(0));
    return out;
}

// Without a value the key is left out altogether, rather than sent as null or false, so a reader
// can tell "not asked" from "switched off".
json::object with_active(json::object o, std::optional<bool> is_active) {
    if (is_active) o["isActive"] = *is_active;
    return o;
}

}  // namespace

// These words are stored data as well as labels: set_active writes them, and active_sql and
// activated_ids match on them. Changing one would cut existing activation entries off from their
// options.
const char* kind_name(OptionKind k) {
    switch (k) {
        case OptionKind::type:
            return "type";
        case OptionKind::status:
            return "status";
        case OptionKind::response:
            return "response";
    }
    return "type";
}

// The match is exact and case-sensitive, so "Default" and an empty string fail. Having a
// std::string on one side makes == compare the characters and not the pointers.
bool valid_status_style(const std::string& style) {
    static const char* styles[] = {"default", "secondary", "destructive", "warning", "success", "outline"};
    return std::any_of(std::begin(styles), std::end(styles), [&](const char* s) { return style == s; });
}

// Also an exact match: "Text" is refused.
bool valid_field_type(const std::string& type) {
    return type == "text" || type == "number" || type == "currency" || type == "date";
}

// The appended ORDER BY sorts the union as a whole, mixing project and organisation rows. Equal
// names are not merged: a project's own type and an activated organisation type of the same name
// are both listed, ordered by id.
std::vector<MailType> active_types(db::Connection& c, const std::string& project_id) {
    return rows<MailType>(c, active_sql(OptionKind::type) + " ORDER BY name, id", {project_id}, read_type);
}
std::vector<MailStatus> active_statuses(db::Connection& c, const std::string& project_id) {
    return rows<MailStatus>(c, active_sql(OptionKind::status) + " ORDER BY name, id", {project_id}, read_status);
}
std::vector<MailResponse> active_responses(db::Connection& c, const std::string& project_id) {
    return rows<MailResponse>(c, active_sql(OptionKind::response) + " ORDER BY name, id", {project_id}, read_response);
}

// Use this rather than find_type when the question is whether the project may use the type;
// find_type answers for a row in any scope.
std::optional<MailType> find_active_type(db::Connection& c, const std::string& project_id, const std::string& type_id) {
    return active_one<MailType>(c, OptionKind::type, project_id, type_id, read_type);
}
std::optional<MailStatus> find_active_status(db::Connection& c, const std::string& project_id,
                                             const std::string& status_id) {
    return active_one<MailStatus>(c, OptionKind::status, project_id, status_id, read_status);
}
std::optional<MailResponse> find_active_response(db::Connection& c, const std::string& project_id,
                                                 const std::string& response_id) {
    return active_one<MailResponse>(c, OptionKind::response, project_id, response_id, read_response);
}

std::vector<MailType> organisation_types(db::Connection& c, const std::string& organisation_id) {
    return rows<MailType>(c, org_scope_sql(OptionKind::type), {organisation_id}, read_type);
}
std::vector<MailStatus> organisation_statuses(db::Connection& c, const std::string& organisation_id) {
    return rows<MailStatus>(c, org_scope_sql(OptionKind::status), {organisation_id}, read_status);
}
std::vector<MailResponse> organisation_responses(db::Connection& c, const std::string& organisation_id) {
    return rows<MailResponse>(c, org_scope_sql(OptionKind::response), {organisation_id}, read_response);
}
std::vector<MailType> project_types(db::Connection& c, const std::string& project_id) {
    return rows<MailType>(c, project_scope_sql(OptionKind::type), {project_id}, read_type);
}
std::vector<MailStatus> project_statuses(db::Connection& c, const std::string& project_id) {
    return rows<MailStatus>(c, project_scope_sql(OptionKind::status), {project_id}, read_status);
}
std::vector<MailResponse> project_responses(db::Connection& c, const std::string& project_id) {
    return rows<MailResponse>(c, project_scope_sql(OptionKind::response), {project_id}, read_response);
}

// Looks by id alone, without a scope or activation test. The organisation_id and project_id of the
// result tell the caller whose row it is.
std::optional<MailType> find_type(db::Connection& c, const std::string& id) {
    auto row = c.query_one("SELECT * FROM mail_types WHERE id = $1", {id});
    return row ? std::optional<MailType>(read_type(*row)) : std::nullopt;
}
std::optional<MailStatus> find_status(db::Connection& c, const std::string& id) {
    auto row = c.query_one("SELECT * FROM mail_statuses WHERE id = $1", {id});
    return row ? std::optional<MailStatus>(read_status(*row)) : std::nullopt;
}
std::optional<MailResponse> find_response(db::Connection& c, const std::string& id) {
    auto row = c.query_one("SELECT * FROM mail_responses WHERE id = $1", {id});
    return row ? std::optional<MailResponse>(read_response(*row)) : std::nullopt;
}

// Reads the activation entries without joining the option tables. Entries switched off are still
// stored, so the is_active test is needed to leave them out. The order of the ids is not fixed.
std::vector<std::string> activated_ids(db::Connection& c, const std::string& project_id, OptionKind kind) {
    std::vector<std::string> out;
    for (const auto& r : c.query("SELECT option_id FROM mail_option_activations WHERE project_id = $1 AND kind = $2"
                                 " AND is_active = 1",
                                 {project_id, kind_name(kind)}))
        out.push_back(r.text(0));
    return out;
}

// Values are taken by column position, so the SELECT list, the indexes 0 to 5 and the member order
// of CustomField must change together. Fields sharing a position are ordered by creation date,
// then by id.
std::vector<CustomField> custom_fields(db::Connection& c, const std::string& type_id) {
    std::vector<CustomField> out;
    for (const auto& r : c.query("SELECT id, mail_type_id, name, field_type, required, position FROM mail_custom_fields"
                                 " WHERE mail_type_id = $1 ORDER BY position, date_created, id",
                                 {type_id}))
        out.push_back({r.text(0), r.text(1), r.text(2), r.text(3), r.boolean(4), static_cast<int>(r.int64(5))});
    return out;
}

// The join supplies the name to sort by, and as an inner join it also leaves out an allowed id
// that has no row in mail_types. An empty result means no entries are stored for the type.
std::vector<std::string> allowed_reply_types(db::Connection& c, const std::string& type_id) {
    std::vector<std::string> out;
    for (const auto& r : c.query("SELECT rt.allowed_mail_type_id FROM mail_reply_types rt JOIN mail_types t"
                                 " ON t.id = rt.allowed_mail_type_id WHERE rt.mail_type_id = $1 ORDER BY t.name, t.id",
                                 {type_id}))
        out.push_back(r.text(0));
    return out;
}

// A project's template may carry its organisation's id as well, so both NULL tests are needed to
// keep this to the organisation's own templates.
std::vector<TextTemplate> organisation_text_templates(db::Connection& c, const std::string& organisation_id) {
    return rows<TextTemplate>(c,
                              "SELECT * FROM mail_text_templates WHERE organisation_id = $1 AND project_id IS NULL"
                              " AND user_id IS NULL ORDER BY name, id",
                              {organisation_id}, read_template);
}
std::vector<TextTemplate> project_text_templates(db::Connection& c, const std::string& project_id) {
    return rows<TextTemplate>(c, "SELECT * FROM mail_text_templates WHERE project_id = $1 ORDER BY name, id",
                              {project_id}, read_template);
}
std::vector<TextTemplate> user_text_templates(db::Connection& c, const std::string& user_id) {
    return rows<TextTemplate>(c, "SELECT * FROM mail_text_templates WHERE user_id = $1 ORDER BY name, id", {user_id},
                              read_template);
}
std::optional<TextTemplate> find_text_template(db::Connection& c, const std::string& id) {
    auto row = c.query_one("SELECT * FROM mail_text_templates WHERE id = $1", {id});
    return row ? std::optional<TextTemplate>(read_template(*row)) : std::nullopt;
}

// Joins the three scopes by appending, so each block keeps its own name order and the whole is not
// sorted again. Templates are not filtered by mail_type_ids; a caller that wants those for one
// mail type must test that list itself, with nullopt matching every type.
std::vector<TextTemplate> text_templates_for(db::Connection& c, const std::string& organisation_id,
                                             const std::string& project_id, const std::string& user_id) {
    auto out = organisation_text_templates(c, organisation_id);
    for (auto& t : project_text_templates(c, project_id)) out.push_back(std::move(t));
    for (auto& t : user_text_templates(c, user_id)) out.push_back(std::move(t));
    return out;
}

std::vector<Signature> signatures_for(db::Connection& c, const std::string& user_id) {
    return rows<Signature>(c, "SELECT * FROM mail_signatures WHERE user_id = $1 ORDER BY name, id", {user_id},
                           read_signature);
}

// Asks about types, statuses and responses; mail_text_templates is not consulted. Selecting the
// constant 1 lets tables with different columns be joined by UNION ALL, and one row from any of
// them is enough for true.
bool has_organisation_templates(db::Connection& c, const std::string& organisation_id) {
    return c
        .query_one(
            "SELECT 1 FROM mail_types WHERE organisation_id = $1 AND project_id IS NULL UNION ALL"
            " SELECT 1 FROM mail_statuses WHERE organisation_id = $1 AND project_id IS NULL UNION ALL"
            " SELECT 1 FROM mail_responses WHERE organisation_id = $1 AND project_id IS NULL",
            {organisation_id})
        .has_value();
}

// Inserts the entry or, when the same project, kind and option already have one, overwrites its
// flag, so repeating a call changes nothing. ON CONFLICT needs a unique key over exactly these
// three columns. Switching off stores a false flag instead of deleting. The option id is not
// checked here against the option table or the project's organisation.
void set_active(db::Connection& c, const std::string& project_id, OptionKind kind, const std::string& option_id,
                bool active) {
    c.execute(
        "INSERT INTO mail_option_activations (project_id, kind, option_id, is_active) VALUES ($1, $2, $3, $4)"
        " ON CONFLICT (project_id, kind, option_id) DO UPDATE SET is_active = excluded.is_active",
        {project_id, kind_name(kind), option_id, active});
}

// Also switches back on whatever the project had switched off. The count covers options that were
// already active: an organisation holding just the three default sets, five rows each, gives 15 on
// every run.
std::size_t activate_organisation_settings(db::Connection& c, const std::string& organisation_id,
                                           const std::string& project_id) {
    std::size_t n = 0;
    for (auto kind : {OptionKind::type, OptionKind::status, OptionKind::response})
        for (const auto& r : c.query(
                 std::string("SELECT id FROM ") + table_of(kind) + " WHERE organisation_id = $1 AND project_id IS NULL",
                 {organisation_id})) {
            set_active(c, project_id, kind, r.text(0), true);
            ++n;
        }
    return n;
}

// Rows made for an organisation are not yet usable in its projects, since they need an activation
// entry; rows made for a project are active at once through the first half of active_sql. With a
// project id, organisation_id is still stored on the row, so it must be that project's
// organisation.
std::vector<MailType> create_default_types(db::Connection& c, const std::string& organisation_id,
                                           const std::optional<std::string>& project_id) {
    struct Item {
        const char* name;
        const char* description;
        const char* prefix;
    };
    static const Item items[] = {
        {"Request for Information", "A question to the design team or another party that needs an answer", "RFI"},
        {"Site Instruction", "A direction given on site about the works", "SI"},
        {"Transmittal", "Documents issued to another party", "TRN"},
        {"General Correspondence", "Letters and notes that fit no other type", "GC"},
        {"Notice of Delay", "Notice of an event that delays the works", "NOD"},
    };
    // Read once before the loop, which is enough because the names in items differ from one
    // another. If the scope already has "site instruction", the other four types are made and
    // returned.
    const auto existing = names_in_scope(c, OptionKind::type, organisation_id, project_id);
    std::vector<MailType> made;
    // Taken once so that the whole set carries the same time; $7 then fills both date columns.
    const auto now = now_text();
    for (const auto& item : items) {
        if (has_name(existing, item.name)) continue;
        MailType t{ids::random_id(), organisation_id, project_id, item.name, item.description, item.prefix};
        c.execute(
            "INSERT INTO mail_types (id, organisation_id, project_id, name, description, prefix, date_created,"
            " date_modified) VALUES ($1, $2, $3, $4, $5, $6, $7, $7)",
            {t.id, t.organisation_id, t.project_id, t.name, t.description, t.prefix, now});
        // The move comes after the insert, because the statement still reads the members of t.
        made.push_back(std::move(t));
    }
    return made;
}

// Works like create_default_types. The styles in the list must be ones valid_status_style accepts,
// because nothing checks them on the way into the table.
std::vector<MailStatus> create_default_statuses(db::Connection& c, const std::string& organisation_id,
                                                const std::optional<std::string>& project_id) {
    struct Item {
        const char* name;
        const char* description;
        const char* style;
    };
    static const Item items[] = {
        {"Open", "Sent and waiting to be dealt with", "default"},
        {"Awaiting Response", "A reply is due from the recipient", "warning"},
        {"Responded", "The recipient has replied", "secondary"},
        {"Closed", "Nothing further is needed", "success"},
        {"Rejected", "Not accepted by the recipient", "destructive"},
    };
    const auto existing = names_in_scope(c, OptionKind::status, organisation_id, project_id);
    std::vector<MailStatus> made;
    const auto now = now_text();
    for (const auto& item : items) {
        if (has_name(existing, item.name)) continue;
        MailStatus s{ids::random_id(), organisation_id, project_id, item.name, item.description, item.style};
        c.execute(
            "INSERT INTO mail_statuses (id, organisation_id, project_id, name, description, style, date_created,"
            " date_modified) VALUES ($1, $2, $3, $4, $5, $6, $7, $7)",
            {s.id, s.organisation_id, s.project_id, s.name, s.description, s.style, now});
        made.push_back(std::move(s));
    }
    return made;
}

// Same steps as for types, with one column fewer, so the shared date is $6 here.
std::vector<MailResponse> create_default_responses(db::Connection& c, const std::string& organisation_id,
                                                   const std::optional<std::string>& project_id) {
    static const std::pair<const char*, const char*> items[] = {
        {"For Information", "No reply is needed"},
        {"Response Required", "A written reply is needed by the due date"},
        {"For Approval", "Approve or reject what is attached"},
        {"For Comment", "Comments are wanted by the due date"},
        {"For Action", "Work is to be done as described"},
    };
    const auto existing = names_in_scope(c, OptionKind::response, organisation_id, project_id);
    std::vector<MailResponse> made;
    const auto now = now_text();
    for (const auto& [name, description] : items) {
        if (has_name(existing, name)) continue;
        MailResponse r{ids::random_id(), organisation_id, project_id, name, std::string(description)};
        c.execute(
            "INSERT INTO mail_responses (id, organisation_id, project_id, name, description, date_created,"
            " date_modified) VALUES ($1, $2, $3, $4, $5, $6, $6)",
            {r.id, r.organisation_id, r.project_id, r.name, r.description, now});
        made.push_back(std::move(r));
    }
    return made;
}

// Can be called repeatedly: the once flag lets a single registration through, also when threads
// race. If the registration throws, the flag stays unset and a later call tries again.
void register_default_set() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The namespace must be written out, because an unqualified name would find this function,
        // which takes no arguments, before the one in brenso.
        brenso::register_default_set(
            {"Mail settings",
             [](db::Connection& c, const std::string& organisation_id) {
                 // Passing nullopt puts the rows in the organisation's scope. The returned lists
                 // are not needed and are dropped.
                 create_default_types(c, organisation_id, std::nullopt);
                 create_default_statuses(c, organisation_id, std::nullopt);
                 create_default_responses(c, organisation_id, std::nullopt);
             },
             [](db::Connection& c, const std::string& organisation_id, const std::string& project_id) {
                 // Works on what the organisation holds at that moment, so options it added itself
                 // are switched on along with the defaults.
                 activate_organisation_settings(c, organisation_id, project_id);
             }});
    });
}

// The optional members go through opt, so description, mailTypePrefix and projectId are present
// even when null; isActive is the one key that can be missing.
json::object type_json(const MailType& t, std::optional<bool> is_active) {
    return with_active({{"id", t.id},
                        {"name", t.name},
                        {"description", opt(t.description)},
                        {"mailTypePrefix", opt(t.prefix)},
                        {"organisationId", t.organisation_id},
                        {"projectId", opt(t.project_id)}},
                       is_active);
}

json::object status_json(const MailStatus& s, std::optional<bool> is_active) {
    return with_active({{"id", s.id},
                        {"name", s.name},
                        {"description", opt(s.description)},
                        {"mailStatusStyle", s.style},
                        {"organisationId", s.organisation_id},
                        {"projectId", opt(s.project_id)}},
                       is_active);
}

json::object response_json(const MailResponse& r, std::optional<bool> is_active) {
    return with_active({{"id", r.id},
                        {"name", r.name},
                        {"description", opt(r.description)},
                        {"organisationId", r.organisation_id},
                        {"projectId", opt(r.project_id)}},
                       is_active);
}

json::object custom_field_json(const CustomField& f) {
    return {{"id", f.id},
            {"mailTypeId", f.mail_type_id},
            {"name", f.name},
            {"fieldType", f.field_type},
            {"required", f.required},
            {"position", f.position}};
}

// Keeps the distinction made by parse_type_ids: nullopt goes out as null, an empty list as [].
// Merging the two would turn "no type" into "every type" for the reader.
json::object text_template_json(const TextTemplate& t) {
    json::value type_ids = nullptr;
    if (t.mail_type_ids) {
        json::array ids;
        for (const auto& id : *t.mail_type_ids) ids.emplace_back(id);
        type_ids = std::move(ids);
    }
    return {{"id", t.id},
            {"name", t.name},
            {"description", opt(t.description)},
            {"content", t.content},
            {"mailTypeIds", std::move(type_ids)},
            {"organisationId", opt(t.organisation_id)},
            {"projectId", opt(t.project_id)},
            {"userId", opt(t.user_id)}};
}

// The default flags travel as 1 or 0, as the pages read them.
json::object signature_json(const Signature& s) {
    return {{"id", s.id},
            {"userId", s.user_id},
            {"name", s.name},
            {"description", opt(s.description)},
            {"content", s.content},
            {"isDefaultNew", s.is_default_new ? 1 : 0},
            {"isDefaultReply", s.is_default_reply ? 1 : 0},
            {"isDefaultForward", s.is_default_forward ? 1 : 0}};
}

}  // namespace brenso::mail
