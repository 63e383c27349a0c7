/*
 * Reads and writes mail items as one mail_items row plus child rows for recipients, attachments
 * and custom values, all keyed by the mail id. Saving goes through insert_item or update_item,
 * which write the item row and then replace its child rows. Reading is split: find_item returns
 * the row alone, and separate queries load each kind of content. No function here opens or commits
 * a transaction, so a caller needing several statements to take effect together must hold one on
 * the connection it passes. The visibility builders return SQL text for callers to place in their
 * own queries.
 */
#include "mail/store.hpp"

#include "core/ids.hpp"
#include "core/time.hpp"

#include <cstdio>

namespace brenso::mail {

namespace {

// The order here fixes the meaning of $1 to $20 in insert_item, so a new or moved column needs the
// same change there. item_of reads by name and does not depend on the order, but it needs each
// column it names to be in this list.
constexpr const char* kItemColumns =
    "id, project_id, organisation_id, sender_user_id, sender_membership_id, mail_type_id, status_id, response_id,"
    " response_date, subject, body, body_text, mail_number, sequence, is_draft, parent_id, thread_root_id,"
    " date_created, date_sent, date_modified";

Item item_of(const db::Row& r) {
    Item i;
    i.id = r.text("id");
    i.project_id = r.text("project_id");
    i.organisation_id = r.text("organisation_id");
    i.sender_user_id = r.text("sender_user_id");
    i.sender_membership_id = r.text("sender_membership_id");
    i.mail_type_id = r.text("mail_type_id");
    i.status_id = r.opt_text("status_id");
    i.response_id = r.opt_text("response_id");
    i.response_date = r.opt_text("response_date");
    i.subject = r.text("subject");
    i.body = r.text("body");
    i.body_text = r.text("body_text");
    i.mail_number = r.opt_text("mail_number");
    i.sequence = r.opt_int64("sequence");
    i.is_draft = r.boolean("is_draft");
    i.parent_id = r.opt_text("parent_id");
    i.thread_root_id = r.text("thread_root_id");
    i.date_created = r.text("date_created");
    i.date_sent = r.opt_text("date_sent");
    i.date_modified = r.text("date_modified");
    return i;
}

// Replaces the content wholesale instead of comparing it with what is stored: the old rows go
// first, so an entry missing from the new content disappears. A failure midway outside a
// transaction would leave the item with part of its content.
void write_content(db::Connection& c, const std::string& mail_id, const Content& content) {
    c.execute("DELETE FROM mail_recipients WHERE mail_id = $1", {mail_id});
    c.execute("DELETE FROM mail_attachments WHERE mail_id = $1", {mail_id});
    c.execute("DELETE FROM mail_custom_values WHERE mail_id = $1", {mail_id});
    // Records the order of the vector, so three recipients get 0, 1 and 2 and recipients() returns
    // them in that order.
    int position = 0;
    for (const auto& p : content.recipients)
        c.execute(
            "INSERT INTO mail_recipients (mail_id, kind, user_id, membership_id, email, organisation_id, via_group_id,"
            " position) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
            {mail_id, p.kind, p.user_id, p.membership_id, p.email, p.organisation_id, p.via_group_id, position++});
    // Attachments are numbered separately from recipients, again from 0.
    position = 0;
    for (const auto& a : content.attachments)
        c.execute(
            "INSERT INTO mail_attachments (id, mail_id, kind, name, size_bytes, content_type, storage_key, "
            "reference_id,"
            " sha256, position) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
            {a.id, mail_id, a.kind, a.name, a.size, a.content_type, a.storage_key, a.reference_id, a.sha256,
             position++});
    // Custom values have no position, because the map already holds each field once and
    // custom_values() returns them keyed by field id.
    for (const auto& [field, value] : content.custom_values)
        c.execute("INSERT INTO mail_custom_values (mail_id, field_id, value) VALUES ($1, $2, $3)",
                  {mail_id, field, value});
}

}  // namespace

// The alias is pasted into the SQL as text while the ids stay bound parameters, so the alias must
// be a fixed name from code. With "m", 2 and 3 the result starts "((m.is_draft = 1 AND
// m.sender_user_id = $2) OR (m.is_draft = 0 AND". The outer parentheses let callers put AND before
// it without the OR escaping their other conditions.
std::string visible_condition(std::string_view alias, int user_param, int organisation_param) {
    const std::string a(alias);
    std::string u = "$", o = "$";
    u += std::to_string(user_param);
    o += std::to_string(organisation_param);
    std::string sql = "((";
    sql.append(a).append(".is_draft = 1 AND ").append(a).append(".sender_user_id = ").append(u);
    sql.append(") OR (").append(a).append(".is_draft = 0 AND (").append(a).append(".sender_user_id = ").append(u);
    sql.append(" OR ").append(a).append(".organisation_id = ").append(o);
    // EXISTS tests for a matching recipient without joining, so an item with several matching
    // recipients still yields one row.
    sql.append(" OR EXISTS (SELECT 1 FROM mail_recipients vr WHERE vr.mail_id = ").append(a).append(".id");
    sql.append(" AND (vr.user_id = ").append(u).append(" OR vr.organisation_id = ").append(o).append(")))))");
    return sql;
}

// An unknown mail id gives false just as a hidden item does, so the result does not tell the two
// apart.
bool visible(db::Connection& c, const std::string& mail_id, const std::string& user_id,
             const std::string& organisation_id) {
    return c
        .query_one("SELECT 1 FROM mail_items m WHERE m.id = $1 AND " + visible_condition("m", 2, 3),
                   {mail_id, user_id, organisation_id})
        .has_value();
}

std::optional<Item> find_item(db::Connection& c, const std::string& id) {
    auto r = c.query_one(std::string("SELECT ") + kItemColumns + " FROM mail_items WHERE id = $1", {id});
    if (!r) return std::nullopt;
    return item_of(*r);
}

// An item of another project gives the same empty result as an id that does not exist.
std::optional<Item> find_in_project(db::Connection& c, const std::string& project_id, const std::string& id) {
    auto item = find_item(c, id);
    if (!item || item->project_id != project_id) return std::nullopt;
    return item;
}

// Columns are read by index into an aggregate, so the SELECT list, the indexes and the field order
// of Recipient must change together. The same holds for attachments() and status_changes().
std::vector<Recipient> recipients(db::Connection& c, const std::string& mail_id) {
    std::vector<Recipient> out;
    for (const auto& r :
         c.query("SELECT kind, user_id, membership_id, email, organisation_id, via_group_id FROM mail_recipients"
                 " WHERE mail_id = $1 ORDER BY position",
                 {mail_id}))
        out.push_back({r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.opt_text(5)});
    return out;
}

std::vector<Attachment> attachments(db::Connection& c, const std::string& mail_id) {
    std::vector<Attachment> out;
    for (const auto& r : c.query(
             "SELECT id, kind, name, size_bytes, content_type, storage_key, reference_id, sha256 FROM mail_attachments"
             " WHERE mail_id = $1 ORDER BY position",
             {mail_id}))
        out.push_back({r.text(0), r.text(1), r.text(2), r.opt_int64(3), r.opt_text(4), r.opt_text(5), r.opt_text(6),
                       r.opt_text(7)});
    return out;
}

std::map<std::string, std::string> custom_values(db::Connection& c, const std::string& mail_id) {
    std::map<std::string, std::string> out;
    for (const auto& r : c.query("SELECT field_id, value FROM mail_custom_values WHERE mail_id = $1", {mail_id}))
        out[r.text(0)] = r.text(1);
    return out;
}

// Prefixes "ABC" and "RFI" with sequence 7 give "ABC-RFI-007"; without the organisation prefix it
// is "RFI-007", and sequence 1234 stays "1234".
std::string format_number(std::string_view organisation_prefix, std::string_view type_prefix, std::int64_t sequence) {
    // A 64-bit value needs at most 20 characters with its sign, plus the terminator, so 24 is
    // enough.
    char digits[24];
    std::snprintf(digits, sizeof digits, "%03lld", static_cast<long long>(sequence));
    std::string out;
    for (auto part : {organisation_prefix, type_prefix}) {
        // Skipping the whole step also drops the dash, so no number starts with one or has two in
        // a row because of an empty prefix.
        if (part.empty()) continue;
        out += part;
        out += '-';
    }
    return out + digits;
}

Number take_number(db::Connection& c, const std::string& project_id, const std::string& mail_type_id,
                   std::string_view organisation_prefix, std::string_view type_prefix) {
    // Makes sure the counter row exists before the update below. An existing counter keeps its
    // value, since the conflict clause leaves it untouched.
    c.execute(
        "INSERT INTO mail_numbering (project_id, mail_type_id, next_value) VALUES ($1, $2, 1)"
        " ON CONFLICT (project_id, mail_type_id) DO NOTHING",
        {project_id, mail_type_id});
    // Each pass advances the counter, so a taken number is passed over for good. RETURNING sees
    // the row after the update: a new counter goes from 1 to 2 and hands out 1.
    for (;;) {
        // The update locks the counter row until the sending transaction ends.
        auto r = c.query_one(
            "UPDATE mail_numbering SET next_value = next_value + 1 WHERE project_id = $1 AND mail_type_id = $2"
            " RETURNING next_value - 1",
            {project_id, mail_type_id});
        if (!r) throw db::Error("mail numbering row missing");
        Number n{format_number(organisation_prefix, type_prefix, r->int64(0)), r->int64(0)};
        // The check compares the formatted text across the whole project, not per type, because
        // counters are per type and two types with equal prefixes can format the same number.
        if (!c.query_one("SELECT 1 FROM mail_items WHERE project_id = $1 AND mail_number = $2", {project_id, n.text}))
            return n;
    }
}

// The values must follow the order of kItemColumns. The item row is written before the content
// rows that carry its id.
void insert_item(db::Connection& c, const Item& i, const Content& content) {
    c.execute(
        std::string("INSERT INTO mail_items (") + kItemColumns +
            ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20)",
        {i.id,           i.project_id,     i.organisation_id, i.sender_user_id, i.sender_membership_id,
         i.mail_type_id, i.status_id,      i.response_id,     i.response_date,  i.subject,
         i.body,         i.body_text,      i.mail_number,     i.sequence,       i.is_draft,
         i.parent_id,    i.thread_root_id, i.date_created,    i.date_sent,      i.date_modified});
    write_content(c, i.id, content);
}

// The id must name an existing item, since the content is rewritten whether or not the UPDATE
// matched a row. date_modified is taken from the given item, whereas set_status and set_response
// stamp the current time themselves.
void update_item(db::Connection& c, const Item& i, const Content& content) {
    c.execute(
        "UPDATE mail_items SET organisation_id = $2, sender_membership_id = $3, mail_type_id = $4, status_id = $5,"
        " response_id = $6, response_date = $7, subject = $8, body = $9, body_text = $10, mail_number = $11,"
        " sequence = $12, is_draft = $13, parent_id = $14, thread_root_id = $15, date_sent = $16, date_modified = $17"
        " WHERE id = $1",
        {i.id, i.organisation_id, i.sender_membership_id, i.mail_type_id, i.status_id, i.response_id, i.response_date,
         i.subject, i.body, i.body_text, i.mail_number, i.sequence, i.is_draft, i.parent_id, i.thread_root_id,
         i.date_sent, i.date_modified});
    write_content(c, i.id, content);
}

// Rows that carry the mail id are removed before the item itself. The numbering counter is not
// touched, so deleting an item does not hand its sequence out again.
void delete_item(db::Connection& c, const std::string& id) {
    for (const char* table : {"mail_recipients", "mail_attachments", "mail_custom_values", "mail_status_changes"})
        c.execute(std::string("DELETE FROM ") + table + " WHERE mail_id = $1", {id});
    c.execute("DELETE FROM mail_items WHERE id = $1", {id});
}

// Changes only the current status; the history entry is a separate call to record_status_change.
void set_status(db::Connection& c, const std::string& id, const std::optional<std::string>& status_id) {
    c.execute("UPDATE mail_items SET status_id = $2, date_modified = $3 WHERE id = $1", {id, status_id, now_text()});
}

// Both values are overwritten on each call, so a caller changing one must pass the other's current
// value too.
void set_response(db::Connection& c, const std::string& id, const std::optional<std::string>& response_id,
                  const std::optional<std::string>& response_date) {
    c.execute("UPDATE mail_items SET response_id = $2, response_date = $3, date_modified = $4 WHERE id = $1",
              {id, response_id, response_date, now_text()});
}

// The status name is stored beside its id, so status_changes() can show the entry without looking
// the status up.
void record_status_change(db::Connection& c, const std::string& mail_id, const std::optional<std::string>& status_id,
                          const std::optional<std::string>& status_name, const std::string& user_id,
                          const std::string& organisation_id) {
    c.execute(
        "INSERT INTO mail_status_changes (id, mail_id, status_id, status_name, user_id, organisation_id, date_created)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7)",
        {ids::random_id(), mail_id, status_id, status_name, user_id, organisation_id, now_text()});
}

// The id breaks ties between equal dates, which keeps the order stable between reads, but ids are
// random and say nothing about which change came first.
std::vector<StatusChange> status_changes(db::Connection& c, const std::string& mail_id) {
    std::vector<StatusChange> out;
    for (const auto& r :
         c.query("SELECT id, status_id, status_name, user_id, organisation_id, date_created FROM mail_status_changes"
                 " WHERE mail_id = $1 ORDER BY date_created, id",
                 {mail_id}))
        out.push_back({r.text(0), r.opt_text(1), r.opt_text(2), r.text(3), r.text(4), r.text(5)});
    return out;
}

// DISTINCT lists a mail once even if several of its attachments carry the same key.
std::vector<std::string> mails_holding_file(db::Connection& c, const std::string& storage_key) {
    std::vector<std::string> out;
    for (const auto& r : c.query(
             "SELECT DISTINCT mail_id FROM mail_attachments WHERE kind = 'local' AND storage_key = $1", {storage_key}))
        out.push_back(r.text(0));
    return out;
}

// COUNT(*) without grouping returns one row even when nothing matches, so the result is
// dereferenced without a check.
std::int64_t type_usage(db::Connection& c, const std::string& mail_type_id) {
    return c.query_one("SELECT COUNT(*) FROM mail_items WHERE mail_type_id = $1", {mail_type_id})->int64(0);
}

// Sending

std::optional<std::string> attachment_file(db::Connection& c, const std::string& key) {
    // The key is matched twice: as the client key of the stored file and as the storage_key of a
    // local attachment on the owning mail. The value returned is the file's own storage_key, which
    // is a different column from the attachment's. If several files match, the earliest created
    // sorts first.
    auto r = c.query_one(
        "SELECT f.storage_key FROM stored_files f WHERE f.client_key = $1 AND f.owner_kind = $2 AND f.owner_id IN"
        " (SELECT a.mail_id FROM mail_attachments a WHERE a.kind = 'local' AND a.storage_key = $1)"
        " ORDER BY f.created_at, f.storage_key",
        {key, kAttachmentOwner});
    if (!r) return std::nullopt;
    return r->text(0);
}

// Reading

std::string visible_sent_ids(std::string_view alias, int project_param, int user_param, int organisation_param) {
    // UNION drops duplicates, so a person who both sent and received an item gets its id once and
    // a join does not repeat it. The two recipient branches test neither project nor draft state,
    // and the organisation branch does not test draft state, so the joining query must limit
    // mail_items to the project and to sent rows itself.
    std::string p = "$", u = "$", o = "$";
    p += std::to_string(project_param);
    u += std::to_string(user_param);
    o += std::to_string(organisation_param);
    std::string sql = "(SELECT vs.id AS id FROM mail_items vs WHERE vs.sender_user_id = ";
    sql.append(u).append(" AND vs.project_id = ").append(p);
    sql.append(" UNION SELECT vo.id FROM mail_items vo WHERE vo.organisation_id = ").append(o);
    sql.append(" AND vo.project_id = ").append(p);
    sql.append(" UNION SELECT ru.mail_id FROM mail_recipients ru WHERE ru.user_id = ").append(u);
    sql.append(" UNION SELECT ro.mail_id FROM mail_recipients ro WHERE ro.organisation_id = ").append(o);
    sql.append(") ").append(alias);
    return sql;
}

}  // namespace brenso::mail
