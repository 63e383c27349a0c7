// Writing mail: the composition page data, saving drafts, sending (numbering, issuing documents,
// notifying recipients) and pasted images.
//
// Who may write: project members with the mail module's "can_send_mail". A draft belongs to its
// author alone; once sent an item is never written here again. Recipients are named by keys
// "email|organisationUserId" whose membership must put the person in the project (the e-mail part
// only labels the key: mail goes to the account's address). Local attachments are the caller's
// own uploads to this project (claimed by the item when saved), files the item already holds, or
// files of an item the caller sees (a forward); document references are revisions the caller may
// read, and sending them issues them (hasMail), with the SHA-256 of the file recorded.
#include "access/membership.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "auth/account_settings.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "documents/access.hpp"
#include "documents/store.hpp"
#include "files/store.hpp"
#include "groups/store.hpp"
#include "http/fields.hpp"
#include "mail/config.hpp"
#include "mail/store.hpp"
#include "richtext/sanitize.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>

namespace brenso::mail {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::BodyKind;
using http::caller_id;
using http::IdSource;
using http::Method;
using http::opt;
using http::Request;
using http::Response;

namespace {

constexpr std::size_t kMaxSubject = 200;
constexpr std::size_t kMaxRecipients = 500;
constexpr std::size_t kMaxAttachments = 200;
constexpr std::size_t kMaxDocuments = 200;   // ids in the page's "documents" query
constexpr std::size_t kMaxTrail = 100;       // parents listed under the form
constexpr std::size_t kMaxImage = 5u << 20;  // a pasted image
// Limit for a whole submission, form and rich text together: 4 * 1,048,576 = 4,194,304 bytes. It
// becomes the body limit of the sending route.
constexpr std::size_t kMaxSubmit = 4u << 20;
constexpr std::string_view kImageOwner = "mail-image";
constexpr std::string_view kAttachmentPrefix = "mail-attachments/";
// Must match the path under which serve_image is registered, since the addresses written into mail
// bodies are built from it.
constexpr const char* kImageBase = "/api/mail/images/";

// Failures answer with the text under both `error` and `message`.
Response failure(int status, const std::string& text) {
    return Response::json(status, json::object{{"success", false}, {"error", text}, {"message", text}});
}

using Fn = Response (*)(Services&, Request&);

// Wraps a route function so that an ApiError thrown anywhere below it becomes the JSON failure
// answer. Other exceptions pass through to the caller. The services are captured by reference and
// must outlive the routes.
http::Handler handler(Services& s, Fn fn) {
    return [&s, fn](Request& r) {
        try {
            return fn(s, r);
        } catch (const ApiError& e) {
            return failure(e.status(), e.what());
        }
    };
}

// The caller's place in the project and the organisation membership they write as.
struct Writer {
    access::ProjectAccess place;
    std::string membership_id;
    const std::string& organisation() const { return place.member_organisation_id; }
};

// Both the page and the submission come through here, so they agree on which organisation the
// caller writes for. The submission passes an empty organisation because its address names the
// project alone; the organisation used afterwards is the one in the place found.
Writer writer_of(db::Connection& c, const std::string& user, const std::string& organisation,
                 const std::string& project) {
    auto place = access::find_project_access(c, user, organisation, project);
    if (!place) throw ApiError(404, "Project not found");
    auto membership = access::find_org_membership(c, user, place->member_organisation_id);
    // The membership id is stored as the sender's and later forms the key that a reply is
    // addressed to. Without an organisation membership, the member id of the project place stands
    // in.
    Writer w{*place, membership ? membership->member_id : place->member_id};
    return w;
}

// project_recipient takes these keys apart again, so the separator and the order of the parts must
// stay the same in both.
std::string key_of(const std::string& email, const std::string& membership_id) { return email + "|" + membership_id; }

std::string user_email(db::Connection& c, const std::string& user_id) {
    auto row = c.query_one("SELECT email FROM users WHERE id = $1", {user_id});
    return row ? row->text(0) : std::string();
}

// A sent item of the project the caller sees.
std::optional<Item> readable_item(db::Connection& c, const std::string& project, const std::string& id,
                                  const std::string& user, const std::string& organisation) {
    auto item = find_in_project(c, project, id);
    // A missing item, a draft and an item hidden from the caller give the same empty result, so
    // callers cannot reveal which it was. Drafts are refused even to their author.
    if (!item || item->is_draft || !visible(c, item->id, user, organisation)) return std::nullopt;
    return item;
}

// "YYYY-MM-DD", or an ISO 8601 date-time starting so, on a real calendar day.
bool due_date(const std::string& text) {
    // Static, so the patterns are compiled on the first call and reused; initialisation of local
    // statics is thread-safe.
    static const std::regex date(R"(^(\d{4})-(\d{2})-(\d{2})$)");
    static const std::regex date_time(
        R"(^(\d{4})-(\d{2})-(\d{2})T([01]\d|2[0-3]):[0-5]\d(:[0-5]\d(\.\d+)?)?(Z|[+-]([01]\d|2[0-3]):?[0-5]\d)?$)");
    std::smatch m;
    if (!std::regex_match(text, m, date) && !std::regex_match(text, m, date_time)) return false;
    // The patterns guarantee four and two digits, so stoi cannot throw or overflow here.
    const int year = std::stoi(m[1]), month = std::stoi(m[2]), day = std::stoi(m[3]);
    if (month < 1 || month > 12 || day < 1) return false;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2024-02-29 passes because 28 + 1 = 29. 2023-02-29 fails, and so does 1900-02-29, as 1900
    // divides by 100 but not by 400.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool numeric(const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text must be consumed: "12.5" passes, while "12kg" stops at the k. isfinite turns
    // away "inf" and "nan", which strtod accepts.
    return end == text.c_str() + text.size() && std::isfinite(v);
}

// The subject of an answer: the prefix once, and never past the subject's limit.
std::string prefixed(const std::string& subject, const std::string& prefix,
                     std::initializer_list<std::string_view> already) {
    // "Site plan" becomes "RE: Site plan", while "Re: Site plan" is returned as it is, the
    // comparison being made in lower case. A subject of 198 characters plus the 4 of the prefix
    // makes 202 and is cut to 200.
    const auto low = lower(subject);
    for (auto p : already)
        if (low.starts_with(p)) return subject;
    return first_chars(prefix + subject, kMaxSubject);
}

// Rich text of a signature as the page's signature rule writes it: an empty paragraph, then the
// content between two marker paragraphs named after the signature.
std::string signature_block(const Signature& sig) {
    // Hyphens are dropped from the id, so a1-b2 gives the classes mail-sig-start-a1b2 and
    // mail-sig-end-a1b2.
    std::string id;
    for (char ch : sig.id)
        if (ch != '-') id += ch;
    return "<p></p><p class=\"mail-sig-start-" + id + "\"></p>" + sig.content + "<p class=\"mail-sig-end-" + id +
           "\"></p>";
}

// ---- Page data ---------------------------------------------------------------------------------

json::object attachment_json(const Attachment& a) {
    // The member names for the type, name, key and reference ids are the ones read_attachments
    // reads, so an attachment loaded into the form can be submitted again unchanged. A size that
    // is not known, as with mail references, goes out as null.
    json::object o{{"attachmentType", a.kind}, {"name", a.name}};
    o["size"] = a.size ? json::value(*a.size) : json::value(nullptr);
    if (a.kind == kLocal) {
        o["type"] = a.content_type.value_or("");
        o["key"] = a.storage_key.value_or("");
    } else if (a.kind == kDocumentReference) {
        o["referenceDocumentId"] = a.reference_id.value_or("");
    } else {
        o["referenceMailId"] = a.reference_id.value_or("");
    }
    return o;
}

json::array attachments_json(db::Connection& c, const std::string& mail_id) {
    json::array out;
    for (const auto& a : attachments(c, mail_id)) out.push_back(attachment_json(a));
    return out;
}

// Reads four neighbouring columns from `at`: first name, last name, e-mail, organisation name. A
// query that feeds this must select them in that order.
json::object person_json(const db::Row& row, std::size_t at) {
    return {{"firstName", opt(row.opt_text(at))},
            {"lastName", opt(row.opt_text(at + 1))},
            {"email", opt(row.opt_text(at + 2))},
            {"organisation", opt(row.opt_text(at + 3))}};
}

// One earlier mail of the chain, as listed under the form.
json::object trail_json(db::Connection& c, const Item& item) {
    // dateCreated carries the sending date when there is one, and the creation date otherwise.
    json::object o{{"mailItem",
                    {{"id", item.id},
                     {"mailNumber", opt(item.mail_number)},
                     {"subject", item.subject},
                     {"body", item.body},
                     {"dateCreated", item.date_sent.value_or(item.date_created)}}}};
    auto type = find_type(c, item.mail_type_id);
    o["mailType"] = type ? json::value(json::object{{"name", type->name}}) : json::value(nullptr);
    auto status = item.status_id ? find_status(c, *item.status_id) : std::nullopt;
    o["status"] = status ? json::value(json::object{{"name", status->name}}) : json::value(nullptr);
    // The organisation is the one the item was sent for, and the left join keeps the sender's name
    // when that organisation has no row.
    auto from = c.query_one(
        "SELECT u.first_name, u.last_name, u.email, o.name FROM users u LEFT JOIN organisations o ON o.id = $2"
        " WHERE u.id = $1",
        {item.sender_user_id, item.organisation_id});
    o["fromUser"] = from ? json::value(person_json(*from, 0)) : json::value(nullptr);
    json::array to, cc;
    // Column 1 is the address stored with the recipient and column 4 the account's present one;
    // the entry shows both. The left joins keep a recipient whose account row is missing, with
    // null names.
    for (const auto& row :
         c.query("SELECT r.kind, r.email, u.first_name, u.last_name, u.email, o.name FROM mail_recipients r"
                 " LEFT JOIN users u ON u.id = r.user_id LEFT JOIN organisations o ON o.id = r.organisation_id"
                 " WHERE r.mail_id = $1 ORDER BY r.position",
                 {item.id})) {
        const auto name = trim(row.opt_text(2).value_or("") + " " + row.opt_text(3).value_or(""));
        json::object entry{{"user", person_json(row, 2)}, {"email", row.text(1)}, {"name", name}};
        (row.text(0) == "cc" ? cc : to).push_back(std::move(entry));
    }
    o["toRecipients"] = std::move(to);
    o["ccRecipients"] = std::move(cc);
    o["attachments"] = attachments_json(c, item.id);
    return o;
}

// The chain of parents from `start`, newest first, as far as the caller sees it.
json::array trail(db::Connection& c, const std::string& project, std::optional<std::string> start,
                  const std::string& user, const std::string& organisation) {
    json::array out;
    std::set<std::string> seen;
    // Stops at kMaxTrail entries, at an item without a parent, or at an id already visited, so a
    // loop among parents cannot run on.
    while (start && out.size() < kMaxTrail && seen.insert(*start).second) {
        auto item = readable_item(c, project, *start, user, organisation);
        // An item the caller may not see ends the chain; older parents behind it are not listed
        // even if they would be visible.
        if (!item) break;
        out.push_back(trail_json(c, *item));
        start = item->parent_id;
    }
    return out;
}

// Sent items of the project the caller sees, for mail references; newest first.
json::array item_rows(db::Connection& c, const std::string& project, const std::string& user,
                      const std::string& organisation) {
    json::array out;
    // visible_condition is given parameter numbers, the user's first and then the organisation's.
    // Here the user is $3 and the organisation $2, so changing the order of the parameter list
    // means changing those numbers too.
    for (const auto& row :
         c.query("SELECT mi.id, mi.mail_number, mi.subject, COALESCE(mi.date_sent, mi.date_created), u.first_name,"
                 " u.last_name, u.email, o.name, t.name, st.id, st.name FROM mail_items mi"
                 " LEFT JOIN users u ON u.id = mi.sender_user_id LEFT JOIN organisations o ON o.id = mi.organisation_id"
                 " LEFT JOIN mail_types t ON t.id = mi.mail_type_id LEFT JOIN mail_statuses st ON st.id = mi.status_id"
                 " WHERE mi.project_id = $1 AND mi.is_draft = 0 AND " +
                     visible_condition("mi", 3, 2) + " ORDER BY COALESCE(mi.date_sent, mi.date_created) DESC, mi.id",
                 {project, organisation, user})) {
        auto name = trim(row.opt_text(4).value_or("") + " " + row.opt_text(5).value_or(""));
        if (name.empty()) name = row.opt_text(6).value_or("");
        // Column 9 is the status id from a left join. It is null when the item has no matching
        // status, and the name in column 10 must not be read then.
        out.push_back(json::object{
            {"id", row.text(0)},
            {"mailNumber", row.opt_text(1).value_or("")},
            {"subject", row.text(2)},
            {"dateCreated", row.text(3)},
            {"fromName", name},
            {"fromOrganisation", opt(row.opt_text(7))},
            {"type", opt(row.opt_text(8))},
            {"status", row.is_null(9) ? json::value(nullptr)
                                      : json::value(json::object{{"id", row.text(9)}, {"name", row.text(10)}})}});
    }
    return out;
}

// The register lists as the documents module answers them, with each number's revisions.
void register_lists(db::Connection& c, const std::string& project, const std::string& organisation,
                    json::object& page) {
    auto current = json::parse(documents::register_page_json(c, project, organisation));
    auto history = json::parse(documents::register_history_json(c, project, organisation));
    // at() throws when "documents" itself is missing, while an absent list inside it gives a null
    // pointer and becomes an empty array below.
    const auto* rows = current.as_object().at("documents").as_object().if_contains("data");
    const auto* all = history.as_object().at("documents").as_object().if_contains("allDocuments");
    page["documents"] = rows ? *rows : json::array{};
    page["allDocuments"] = all ? *all : json::array{};
    json::object revisions;
    if (all)
        for (const auto& v : all->as_array()) {
            const auto& row = v.as_object();
            const auto* number = row.if_contains("documentNumber");
            // Rows without a text number have nothing to be grouped under. They stay in
            // allDocuments and are left out of the revision history.
            if (!number || !number->is_string()) continue;
            // operator[] adds a null for a number met the first time, and the next line turns that
            // into an array. The reference is used up before another key is added, which could
            // move the entries.
            auto& list = revisions[number->as_string()];
            if (!list.is_array()) list = json::array{};
            json::object entry{{"documentId", row.at("id")}};
            // A field missing from the row is written as null, so each entry has the same members.
            for (const char* k : {"revision", "revisionDate", "hasMail"})
                entry[k] = row.contains(k) ? row.at(k) : json::value(nullptr);
            list.as_array().push_back(std::move(entry));
        }
    page["revisionHistory"] = std::move(revisions);
}

// Empty pieces and repeats are dropped and the first order is kept: "a, b,,a" gives a and b. The
// limit counts distinct ids, so repeats do not use it up.
std::vector<std::string> split_ids(const std::string& text, std::size_t limit) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i <= text.size()) {
        auto j = text.find(',', i);
        if (j == std::string::npos) j = text.size();
        auto id = trim(std::string_view(text).substr(i, j - i));
        if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
        if (out.size() > limit) throw ApiError(400, "Too many documents");
        i = j + 1;
    }
    return out;
}

// The type an answer to an item of `type_id` starts with: the item's own type when answers may use
// it, else the first type offered for answers that the project uses.
std::string answer_type(db::Connection& c, const std::string& project, const std::string& type_id) {
    const auto allowed = allowed_reply_types(c, type_id);
    // An empty list of reply types is read as no restriction, so the item's own type qualifies,
    // provided the project still has it active.
    const bool own = allowed.empty() || std::find(allowed.begin(), allowed.end(), type_id) != allowed.end();
    if (own && find_active_type(c, project, type_id)) return type_id;
    for (const auto& id : allowed)
        if (find_active_type(c, project, id)) return id;
    // An empty type leaves the choice open in the form; read_form refuses the mail until one is
    // chosen.
    return {};
}

// Decides which default signature the page puts in the body. An opened draft gets none, because
// its saved body is kept.
enum class Opening { fresh, reply, forward, edit };

// trail_from is the item the list of earlier mails starts at: the parent for a saved draft, the
// answered item itself for a reply or forward, nothing for a fresh mail.
struct Prepared {
    json::object form;
    Opening opening = Opening::fresh;
    std::optional<std::string> trail_from;
};

// The keys are alternative spellings of one query parameter. An empty value is passed over, so the
// next spelling still counts.
std::optional<std::string> first_query(const Request& r, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (auto v = http::non_empty(r.query_value(k))) return v;
    return std::nullopt;
}

// Fills the form from the query. When several parameters are given, edit wins, then reply, reply
// to all and forward; type and documents are read only when none of these is present.
Prepared prepare_form(db::Connection& c, const Request& r, const std::string& project, const std::string& user,
                      const std::string& organisation) {
    Prepared p;
    auto& form = p.form;
    if (auto edit = first_query(r, {"edit"})) {
        auto item = find_in_project(c, project, *edit);
        // A missing draft, a mail already sent and another author's draft give the same answer, so
        // nothing is learnt about items of other people.
        if (!item || !item->is_draft || item->sender_user_id != user) throw ApiError(404, "Draft not found");
        // Recipients go to the form as the keys that read_recipients accepts, built with the
        // address and membership saved in the draft.
        json::array to, cc;
        for (const auto& rec : recipients(c, item->id))
            (rec.kind == "cc" ? cc : to).push_back(json::string(key_of(rec.email, rec.membership_id)));
        json::object custom;
        for (const auto& [field, value] : custom_values(c, item->id)) custom[field] = value;
        form = {{"mailType", item->mail_type_id},
                {"to", std::move(to)},
                {"cc", std::move(cc)},
                {"response", opt(item->response_id)},
                {"responseDate", opt(item->response_date)},
                {"status", opt(item->status_id)},
                {"subject", item->subject},
                {"body", item->body},
                {"parentId", opt(item->parent_id)},
                {"isDraft", true},
                {"mailId", item->id},
                {"customFields", std::move(custom)},
                {"attachments", attachments_json(c, item->id)}};
        p.opening = Opening::edit;
        p.trail_from = item->parent_id;
        return p;
    }

    form = {{"mailType", ""},
            {"to", json::array{}},
            {"cc", json::array{}},
            {"subject", ""},
            {"body", ""},
            {"isDraft", false},
            {"customFields", json::object{}},
            {"attachments", json::array{}}};
    const auto reply = first_query(r, {"reply", "replyTo"});
    const auto reply_all = first_query(r, {"replyAll", "replyAllTo"});
    const auto forward = first_query(r, {"forward", "forwardFrom"});
    if (reply || reply_all || forward) {
        const auto& id = reply ? *reply : reply_all ? *reply_all : *forward;
        auto parent = readable_item(c, project, id, user, organisation);
        if (!parent) throw ApiError(404, "Mail item not found");
        form["parentId"] = parent->id;
        form["mailType"] = answer_type(c, project, parent->mail_type_id);
        p.trail_from = parent->id;
        if (forward && !reply && !reply_all) {
            p.opening = Opening::forward;
            form["subject"] = prefixed(parent->subject, "FW: ", {"fw:", "fwd:"});
            // Local attachments keep the keys they have in the forwarded item. local_file accepts
            // them on submission through its last lookup, so no new upload is needed.
            form["attachments"] = attachments_json(c, parent->id);
            return p;
        }
        p.opening = Opening::reply;
        form["subject"] = prefixed(parent->subject, "RE: ", {"re:"});
        std::vector<std::string> to, cc;
        auto add = [](std::vector<std::string>& list, std::string key) {
            if (std::find(list.begin(), list.end(), key) == list.end()) list.push_back(std::move(key));
        };
        const auto all = recipients(c, parent->id);
        // Say A wrote to B and C with a copy to D. B's reply goes to A, and B's reply to all goes
        // to A and C with a copy to D. When A answers this own mail, a plain reply goes to B and
        // C, and a reply to all also copies D.
        if (parent->sender_user_id != user)
            add(to, key_of(user_email(c, parent->sender_user_id), parent->sender_membership_id));
        // Answering one's own mail goes to the people it went to.
        const bool everyone = reply_all.has_value() && !reply;
        for (const auto& rec : all)
            if (rec.kind == "to" && rec.user_id != user && (everyone || parent->sender_user_id == user))
                add(to, key_of(rec.email, rec.membership_id));
        if (everyone)
            for (const auto& rec : all) {
                // Someone already among the main recipients under the same key is not copied as
                // well.
                auto key = key_of(rec.email, rec.membership_id);
                if (rec.kind == "cc" && rec.user_id != user && std::find(to.begin(), to.end(), key) == to.end())
                    add(cc, std::move(key));
            }
        form["to"] = json::value_from(to);
        form["cc"] = json::value_from(cc);
        return p;
    }

    const auto types = active_types(c, project);
    // A type that is unknown or not active in the project is ignored, and the form opens with no
    // type chosen.
    if (auto type = first_query(r, {"type"}))
        if (std::any_of(types.begin(), types.end(), [&](const MailType& t) { return t.id == *type; }))
            form["mailType"] = *type;
    if (auto wanted = first_query(r, {"documents"})) {
        json::array refs;
        for (const auto& id : split_ids(*wanted, kMaxDocuments)) {
            std::optional<documents::Held> held;
            try {
                held = documents::require(c, user, id);
            } catch (const ApiError&) {
                continue;  // not a revision the caller may read: left out
            }
            const auto& d = held->document;
            // The caller may have access to documents of several projects; those of another one
            // are left out without an error, as read_attachments would refuse them.
            if (d.project_id != project) continue;
            // Number A-101, revision C and title Ground floor give "A-101 - Rev C - Ground floor".
            // The file name replaces an empty title, and without a number or revision the label
            // stands alone with no leading dash.
            std::string name = d.document_number;
            if (!d.revision.empty()) name += " - Rev " + d.revision;
            const auto& label = d.title.empty() ? d.file_name : d.title;
            if (!label.empty()) name += (name.empty() ? "" : " - ") + label;
            refs.push_back(json::object{{"attachmentType", kDocumentReference},
                                        {"name", name},
                                        {"size", d.size},
                                        {"referenceDocumentId", d.id}});
        }
        form["attachments"] = std::move(refs);
        // Documents go out as a transmittal when the project has a type for it.
        auto transmittal = std::find_if(types.begin(), types.end(), [](const MailType& t) {
            return lower(trim(t.name)) == "transmittal" || t.prefix.value_or("") == "TRN";
        });
        // This comes after the type parameter was applied, so with documents in the query the
        // transmittal type replaces the one asked for.
        if (transmittal != types.end()) form["mailType"] = transmittal->id;
    }
    return p;
}

Response page(Services& s, Request& r) {
    const auto org = r.param("organisationId"), project = r.param("projectId");
    const auto& user = caller_id(r);
    auto lease = s.db.acquire();
    // The queries below share this one connection and so the snapshot. It is declared after the
    // lease, which makes it end first.
    db::ReadSnapshot snapshot(*lease);
    auto& c = *lease;
    const auto w = writer_of(c, user, org, project);
    const auto& mine = w.organisation();

    auto prepared = prepare_form(c, r, project, user, mine);
    const auto signatures = signatures_for(c, user);
    // The signature replaces the whole body, so it must not run for a draft, whose text would be
    // lost. Without a matching default, the body stays empty.
    if (prepared.opening != Opening::edit) {
        auto chosen = std::find_if(signatures.begin(), signatures.end(), [&](const Signature& sig) {
            switch (prepared.opening) {
                case Opening::reply:
                    return sig.is_default_reply;
                case Opening::forward:
                    return sig.is_default_forward;
                default:
                    return sig.is_default_new;
            }
        });
        if (chosen != signatures.end()) prepared.form["body"] = signature_block(*chosen);
    }

    auto page = http::success();
    page["form"] = std::move(prepared.form);
    json::array types, statuses, responses, templates, sigs;
    for (const auto& t : active_types(c, project)) types.push_back(type_json(t));
    for (const auto& st : active_statuses(c, project)) statuses.push_back(status_json(st));
    for (const auto& re : active_responses(c, project)) responses.push_back(response_json(re));
    for (const auto& t : text_templates_for(c, mine, project, user)) templates.push_back(text_template_json(t));
    for (const auto& sig : signatures) sigs.push_back(signature_json(sig));
    page["mailTypes"] = std::move(types);
    page["mailStatuses"] = std::move(statuses);
    page["mailResponses"] = std::move(responses);
    page["usersByOrg"] = groups::users_by_org(c, project);
    page["distributionGroups"] = groups::list_json(c, project);
    // The register is offered to those who may read documents in the project.
    if (access::allows(access::project_permissions(c, w.place), "documents", "can_view_documents")) {
        register_lists(c, project, mine, page);
    } else {
        // The members are present but empty, so the page finds the same shape with or without the
        // permission.
        page["documents"] = json::array{};
        page["allDocuments"] = json::array{};
        page["revisionHistory"] = json::object{};
    }
    page["items"] = item_rows(c, project, user, mine);
    page["mailTextTemplates"] = std::move(templates);
    page["mailSignatures"] = std::move(sigs);
    page["mailTrail"] = trail(c, project, prepared.trail_from, user, mine);
    // Asks about the organisation hosting the project, which need not be the one the caller writes
    // for.
    page["hasOrgTemplates"] = has_organisation_templates(c, w.place.host_organisation_id);
    return Response::json(200, page);
}

// ---- Submitting --------------------------------------------------------------------------------

const json::object& body_object(const Request& r) {
    // The result refers into the request and is valid as long as the request is.
    if (!r.json.is_object()) throw ApiError(400, "Send the mail as a JSON object");
    return r.json.as_object();
}

// Text of a member: nothing when absent or null; 400 for another kind of value.
std::optional<std::string> text_member(const json::object& o, const char* name) {
    const auto* v = o.if_contains(name);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) throw ApiError(400, std::string(name) + " must be text");
    return std::string(v->as_string());
}

// For members where an empty text means no choice, such as the mail type of a fresh form. Callers
// then need to test for absence alone.
std::optional<std::string> optional_id(const json::object& o, const char* name) {
    return http::non_empty(text_member(o, name));
}

const json::array* list_member(const json::object& o, const char* name) {
    // Absent and null both give a null pointer, which the readers take as an empty list. The
    // pointer refers into the request body.
    const auto* v = o.if_contains(name);
    if (!v || v->is_null()) return nullptr;
    if (!v->is_array()) throw ApiError(400, std::string(name) + " must be a list");
    return &v->as_array();
}

// A recipient named by its key, when the membership puts the person in the project.
std::optional<Recipient> project_recipient(db::Connection& c, const std::string& project, const std::string& key) {
    // Splits at the last bar, so a bar in the e-mail part does no harm: "x|y@z|m1" still yields
    // m1. A key without a bar, or with nothing after it, names nobody.
    const auto bar = key.rfind('|');
    const auto membership = bar == std::string::npos ? std::string() : key.substr(bar + 1);
    if (membership.empty()) return std::nullopt;
    // The join needs the same user and the same organisation in the project, so a membership in
    // another organisation of that person does not count. The address is read from the account,
    // whatever the key says.
    auto row = c.query_one(
        "SELECT m.id, m.user_id, u.email, m.organisation_id FROM organisation_members m"
        " JOIN project_members pm ON pm.user_id = m.user_id AND pm.organisation_id = m.organisation_id"
        " AND pm.project_id = $1 JOIN users u ON u.id = m.user_id WHERE m.id = $2",
        {project, membership});
    if (!row) return std::nullopt;
    Recipient rec;
    rec.membership_id = row->text(0);
    rec.user_id = row->text(1);
    rec.email = row->text(2);
    rec.organisation_id = row->text(3);
    return rec;
}

// What the reading functions need to know about the submission. mail_id must be set before
// read_form runs, because attachments are looked up by it and a new thread takes it as its root.
struct Context {
    std::string project, user;
    Writer writer;
    std::string mail_id;  // the item being written (new or the draft)
    bool send = false;
};

// Result of reading the form. claims and documents are only collected here; submit acts on them
// after the item has been stored.
struct Written {
    Item item;
    Content content;
    std::vector<std::string> claims;     // uploads the item takes
    std::vector<std::string> documents;  // revisions a send issues
    std::string type_name;
};

void read_recipients(db::Connection& c, const Context& ctx, const json::object& body, Content& content) {
    // Holds user ids, not keys, so a person named through two memberships is added once. The "to"
    // list is read first and therefore wins over "cc".
    std::set<std::string> people;
    for (const char* kind : {"to", "cc"}) {
        const auto* list = list_member(body, kind);
        if (!list) continue;
        // Each entry costs a query, so a list that is too long is refused before the lookups. The
        // check after the loop covers both lists together: 300 and 300 different people pass here
        // and fail there.
        if (list->size() > kMaxRecipients) throw ApiError(400, "Too many recipients");
        for (const auto& v : *list) {
            if (!v.is_string()) throw ApiError(400, "Recipients must be given by their keys");
            auto rec = project_recipient(c, ctx.project, std::string(v.as_string()));
            if (!rec) throw ApiError(400, "Every recipient must be a member of the project");
            if (!people.insert(rec->user_id).second) continue;  // once, in the first list naming them
            rec->kind = kind;
            content.recipients.push_back(std::move(*rec));
        }
    }
    if (content.recipients.size() > kMaxRecipients) throw ApiError(400, "Too many recipients");
    // A draft may be saved without recipients. For sending, copies alone are not enough.
    if (ctx.send && std::none_of(content.recipients.begin(), content.recipients.end(),
                                 [](const Recipient& rec) { return rec.kind == "to"; }))
        throw ApiError(400, "At least one recipient is required");
}

void read_custom_values(db::Connection& c, const Context& ctx, const json::object& body, const std::string& type_id,
                        Content& content) {
    // The fields belong to the chosen type. After a change of type, values still sent for fields
    // of the former type are refused as unknown.
    const auto fields = custom_fields(c, type_id);
    if (const auto* v = body.if_contains("customFields"); v && !v->is_null()) {
        if (!v->is_object()) throw ApiError(400, "customFields must be an object");
        for (const auto& [id, raw] : v->as_object()) {
            auto field = std::find_if(fields.begin(), fields.end(), [&](const CustomField& f) { return f.id == id; });
            if (field == fields.end()) throw ApiError(400, "Unknown custom field for this mail type");
            // Text is trimmed, a JSON number becomes its text, and null stays empty. Booleans,
            // lists and objects are refused.
            std::string value;
            if (raw.is_string())
                value = trim(raw.as_string());
            else if (raw.is_number())
                value = json::serialize(raw);
            else if (!raw.is_null())
                throw ApiError(400, field->name + " must be text");
            // A blank value is not stored, so a required field filled with spaces counts as
            // missing when the mail is sent.
            if (value.empty()) continue;
            if (char_length(value) > 1000) throw ApiError(400, field->name + " is too long");
            if ((field->field_type == "number" || field->field_type == "currency") && !numeric(value))
                throw ApiError(400, field->name + " must be a number");
            if (field->field_type == "date" && !due_date(value))
                throw ApiError(400, field->name + " must be a date (YYYY-MM-DD)");
            content.custom_values[field->id] = value;
        }
    }
    // Drafts may lack required fields, but the values they do have were checked above just as for
    // sending.
    if (ctx.send)
        for (const auto& f : fields)
            if (f.required && !content.custom_values.contains(f.id)) throw ApiError(400, f.name + " is required");
}

// The stored upload behind a local attachment key, and whether the item takes it now.
struct LocalFile {
    std::string file_id, name, content_type;
    std::int64_t size = 0;
    bool claim = false;
};

std::optional<LocalFile> local_file(db::Connection& c, const Context& ctx, const std::string& key) {
    // Three lookups run in order, from the caller's fresh upload to files reached through another
    // item, and the first hit decides. The reader below takes the columns by position, so their
    // order here is fixed.
    constexpr const char* columns = "SELECT storage_key, file_name, content_type, size_bytes FROM stored_files ";
    auto read = [](const db::Row& row, bool claim) {
        return LocalFile{row.text(0), row.opt_text(1).value_or(""), row.text(2), row.int64(3), claim};
    };
    // The caller's own upload to this project, not yet saved with any item.
    if (auto row = c.query_one(std::string(columns) +
                                   "WHERE client_key = $1 AND uploaded_by = $2 AND project_id = $3 AND owner_kind = $4"
                                   " ORDER BY created_at DESC, storage_key",
                               {key, ctx.user, ctx.project, files::kUnclaimed}))
        return read(*row, true);
    // One this item already holds.
    if (auto row = c.query_one(std::string(columns) + "WHERE client_key = $1 AND owner_kind = $2 AND owner_id = $3",
                               {key, kAttachmentOwner, ctx.mail_id}))
        return read(*row, false);
    // One of an item of this project the caller sees (a forward carries it over).
    const bool seen = c.query_one(
                           "SELECT 1 FROM mail_attachments a JOIN mail_items mi ON mi.id = a.mail_id"
                           " WHERE a.kind = 'local' AND a.storage_key = $1 AND mi.project_id = $2 AND " +
                               visible_condition("mi", 3, 4),
                           {key, ctx.project, ctx.user, ctx.writer.organisation()})
                          .has_value();
    if (!seen) return std::nullopt;
    // The attachment carries the client key, so the stored file behind it has to be found first.
    // If it is gone, the result is empty and the caller is asked to upload again.
    auto file = attachment_file(c, key);
    if (!file) return std::nullopt;
    auto row = c.query_one(std::string(columns) + "WHERE storage_key = $1", {*file});
    return row ? std::optional<LocalFile>(read(*row, false)) : std::nullopt;
}

void read_attachments(db::Connection& c, const Context& ctx, const json::object& body, Written& out) {
    const auto* list = list_member(body, "attachments");
    if (!list) return;
    if (list->size() > kMaxAttachments) throw ApiError(400, "Too many attachments");
    // The prefixes l:, d: and m: keep the three kinds apart, so equal ids of different kinds do
    // not hide each other. A repeated attachment is skipped without an error.
    std::set<std::string> present;
    for (const auto& v : *list) {
        if (!v.is_object()) throw ApiError(400, "Attachments must be objects");
        const auto& o = v.as_object();
        const auto kind = text_member(o, "attachmentType").value_or("");
        auto name = trim(text_member(o, "name").value_or(""));
        // An overlong name is shortened, not refused.
        if (char_length(name) > 500) name = first_chars(name, 500);
        Attachment a;
        a.id = ids::random_id();
        a.kind = kind;
        if (kind == kLocal) {
            const auto key = text_member(o, "key").value_or("");
            // Keys outside the mail attachment prefix are refused before any query, so uploads
            // made for another purpose cannot be attached through this form.
            if (!key.starts_with(kAttachmentPrefix) || key.size() > 1024)
                throw ApiError(400, "An attachment was not uploaded for mail");
            if (!present.insert("l:" + key).second) continue;
            auto file = local_file(c, ctx, key);
            if (!file) throw ApiError(400, "An attachment could not be found; upload it again");
            a.name = name.empty() ? file->name : name;
            // Size and content type come from the stored file; whatever the form says about them
            // is ignored.
            a.size = file->size;
            a.content_type = file->content_type;
            a.storage_key = key;
            if (file->claim) out.claims.push_back(file->file_id);
        } else if (kind == kDocumentReference) {
            const auto id = optional_id(o, "referenceDocumentId").value_or("");
            if (!present.insert("d:" + id).second) continue;
            std::optional<documents::Held> held;
            try {
                // A refused or unknown document leaves `held` empty, so it gets the same answer
                // below as one from another project or an empty id.
                if (!id.empty()) held = documents::require(c, ctx.user, id);
            } catch (const ApiError&) {}
            if (!held || held->document.project_id != ctx.project)
                throw ApiError(400, "A referenced document is not available to you");
            const auto& d = held->document;
            a.name = name.empty() ? d.document_number : name;
            a.size = d.size;
            a.content_type = d.content_type;
            a.reference_id = d.id;
            // The hash and the issue mark belong to the moment of sending. A draft records
            // neither, and because sending reads the form anew, the hash is the one found then.
            // Without a stored file the hash stays unset.
            if (ctx.send) {
                auto file = files::find(c, d.id);
                if (file) a.sha256 = file->sha256;
                out.documents.push_back(d.id);
            }
        } else if (kind == kMailReference) {
            const auto id = optional_id(o, "referenceMailId").value_or("");
            if (!present.insert("m:" + id).second) continue;
            auto item =
                id.empty() ? std::nullopt : readable_item(c, ctx.project, id, ctx.user, ctx.writer.organisation());
            if (!item) throw ApiError(400, "A referenced mail item is not available to you");
            // Named by its mail number, or by its subject when it has none.
            a.name = name.empty() ? item->mail_number.value_or(item->subject) : name;
            a.reference_id = item->id;
        } else {
            throw ApiError(400, "Unknown attachment type");
        }
        out.content.attachments.push_back(std::move(a));
    }
}

// The form values checked against the project, as the item to write.
Written read_form(db::Connection& c, const Context& ctx, const json::object& body, const std::optional<Item>& draft) {
    // Each refusal is thrown before anything is written for the item, and the number is taken at
    // the very end. A new check belongs above that point, so that a mail that is refused does not
    // ask for a number.
    Written out;
    auto& item = out.item;
    const auto type_id = optional_id(body, "mailType");
    // The type must be active now. A draft whose type was switched off since can be neither saved
    // nor sent until another is chosen.
    auto type = type_id ? find_active_type(c, ctx.project, *type_id) : std::nullopt;
    if (!type) throw ApiError(400, "Please select a mail type");
    out.type_name = type->name;
    item.mail_type_id = type->id;

    item.subject = trim(text_member(body, "subject").value_or(""));
    if (item.subject.empty()) throw ApiError(400, "Subject is required");
    if (char_length(item.subject) > kMaxSubject) throw ApiError(400, "Subject cannot exceed 200 characters");

    if (auto status = optional_id(body, "status")) {
        if (!find_active_status(c, ctx.project, *status)) throw ApiError(400, "Unknown mail status");
        item.status_id = status;
    }
    if (auto response = optional_id(body, "response")) {
        if (!find_active_response(c, ctx.project, *response)) throw ApiError(400, "Unknown mail response");
        item.response_id = response;
    }
    if (auto date = optional_id(body, "responseDate")) {
        if (!due_date(*date)) throw ApiError(400, "Invalid date format. Must be YYYY-MM-DD or ISO8601");
        item.response_date = date;
    }

    item.body = richtext::sanitize(text_member(body, "body").value_or(""));
    // Made from the sanitised body, not from the raw input; this is the text that the e-mail
    // notice quotes.
    item.body_text = richtext::plain_text(item.body);

    if (auto parent_id = optional_id(body, "parentId")) {
        auto parent = readable_item(c, ctx.project, *parent_id, ctx.user, ctx.writer.organisation());
        if (!parent) throw ApiError(400, "The mail item answered is not available to you");
        item.parent_id = parent->id;
        // The root is inherited, so a whole thread shares one id. If B answers A and C answers B,
        // all three have A as their root; a mail without a parent is its own root.
        item.thread_root_id = parent->thread_root_id;
    } else {
        item.thread_root_id = ctx.mail_id;
    }

    read_recipients(c, ctx, body, out.content);
    read_custom_values(c, ctx, body, type->id, out.content);
    read_attachments(c, ctx, body, out);

    const auto now = now_text();
    item.id = ctx.mail_id;
    item.project_id = ctx.project;
    // Sender, membership, organisation and project are taken from the context, so the form cannot
    // write in another name.
    item.organisation_id = ctx.writer.organisation();
    item.sender_user_id = ctx.user;
    item.sender_membership_id = ctx.writer.membership_id;
    // Saving a draft again keeps its first creation date; date_modified moves each time.
    item.date_created = draft ? draft->date_created : now;
    item.date_modified = now;
    item.is_draft = !ctx.send;
    if (ctx.send) {
        item.date_sent = now;
        auto prefix = c.query_one("SELECT mail_prefix FROM organisations WHERE id = $1", {item.organisation_id});
        // Taken inside submit's transaction, together with the writing of the item that carries
        // it. A missing organisation or prefix counts as empty text.
        auto number = take_number(c, ctx.project, type->id, prefix ? prefix->opt_text(0).value_or("") : "",
                                  type->prefix.value_or(""));
        item.mail_number = number.text;
        item.sequence = number.sequence;
    }
    return out;
}

// Files the draft took earlier and no longer holds go.
void drop_released(Services& s, db::Connection& c, const std::string& mail_id) {
    // Must run after the item's attachments were rewritten, as mails_holding_file would otherwise
    // still find the old ones. A file whose key another mail holds, for instance after a forward,
    // is kept; one without a client key is discarded.
    for (const auto& row :
         c.query("SELECT storage_key, client_key FROM stored_files WHERE owner_kind = $1 AND owner_id = $2",
                 {kAttachmentOwner, mail_id}))
        if (row.is_null(1) || mails_holding_file(c, row.text(1)).empty()) files::discard(s, c, row.text(0));
}

// Subjects of e-mail travel as plain ASCII; anything else is replaced.
std::string ascii(std::string_view text) {
    std::string out;
    // The cast matters where char is signed: bytes above 0x7f would otherwise be negative.
    // Replacement is per byte, so an é in UTF-8 becomes two question marks. Line breaks are
    // replaced as well, which keeps the subject on one line.
    for (char ch : text)
        out += (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7e) ? '?' : ch;
    return out;
}

// Tells each recipient who keeps transactional e-mail on; a message that cannot be handed over is
// logged, the item stays sent.
void notify(Services& s, const Written& w) {
    std::string sender, organisation, project;
    std::set<std::string> unsubscribed;
    {
        // The inner block ends the lease before the first message goes out, so slow mail delivery
        // does not hold a database connection.
        auto lease = s.db.acquire();
        for (const auto& rec : w.content.recipients)
            if (!auth::wants(*lease, rec.user_id, auth::Subscription::transactional)) unsubscribed.insert(rec.user_id);
        if (auto row = lease->query_one("SELECT first_name, last_name, email FROM users WHERE id = $1",
                                        {w.item.sender_user_id})) {
            // The account's e-mail address stands in for a sender without a name.
            sender = trim(row->opt_text(0).value_or("") + " " + row->opt_text(1).value_or(""));
            if (sender.empty()) sender = row->text(2);
        }
        if (auto row = lease->query_one("SELECT name FROM organisations WHERE id = $1", {w.item.organisation_id}))
            organisation = row->text(0);
        if (auto row = lease->query_one("SELECT name FROM projects WHERE id = $1", {w.item.project_id}))
            project = row->text(0);
    }
    const auto number = w.item.mail_number.value_or("");
    std::set<std::string> told;
    for (const auto& rec : w.content.recipients) {
        // Addresses are compared in lower case, so two accounts sharing one get a single message,
        // with the link of the first.
        if (unsubscribed.count(rec.user_id) || !valid_email(rec.email) || !told.insert(lower(rec.email)).second)
            continue;
        // The link carries the recipient's own organisation, not the sender's, so people from
        // different organisations get different links to the same item.
        const auto link =
            s.public_base_url() + "/" + rec.organisation_id + "/" + w.item.project_id + "/mail/" + w.item.id;
        std::string text = sender + (organisation.empty() ? "" : " (" + organisation + ")") + " sent you " +
                           w.type_name + " " + number + " in " + project + ".\n\nSubject: " + w.item.subject + "\n";
        // The first ten characters are the date in both accepted forms: 2024-05-31T10:00Z is shown
        // as 2024-05-31.
        if (w.item.response_date) text += "Response due: " + w.item.response_date->substr(0, 10) + "\n";
        text += "\n" + w.item.body_text + "\n\nOpen the mail item: " + link + "\n\nBrenso\n";
        // Caught for each recipient separately, so one failed message does not keep the others
        // from theirs. The log line names the item and leaves out the address.
        try {
            s.mail->send({rec.email, ascii("[" + number + "] " + w.item.subject + " - from " + sender), text, link});
        } catch (const std::exception& e) {
            log::warn("mail item " + w.item.id + ": the notice to a recipient was not sent: " + e.what());
        }
    }
}

// Saves or sends one mail. Reading the form, writing the item, claiming files and marking
// documents share one transaction; the notices follow once it is over.
Response submit(Services& s, Request& r) {
    const auto project = r.param("projectId");
    const auto action = r.query_value("action").value_or("");
    if (action != "send" && action != "draft") throw ApiError(400, "The action must be send or draft");
    const auto& body = body_object(r);
    // A draft may be named in the address or in the body. Two different ids are refused, since it
    // would be unclear which draft to overwrite.
    auto edit = http::non_empty(r.query_value("edit"));
    const auto named = optional_id(body, "mailId");
    if (edit && named && *edit != *named) throw ApiError(400, "The draft named in the address and the form differ");
    if (!edit) edit = named;

    Context ctx;
    ctx.project = project;
    ctx.user = caller_id(r);
    ctx.send = action == "send";
    Written written;
    std::string organisation;
    s.db.transaction([&](db::Connection& c) {
        ctx.writer = writer_of(c, ctx.user, {}, project);
        organisation = ctx.writer.organisation();
        std::optional<Item> draft;
        if (edit) {
            draft = find_in_project(c, project, *edit);
            // The sender is checked before the draft state, so only the author learns that a mail
            // has already been sent.
            if (!draft || draft->sender_user_id != ctx.user) throw ApiError(404, "Draft not found");
            if (!draft->is_draft) throw ApiError(400, "Only draft mail items can be edited");
            // Holds the draft: a second save or send of it waits here and then finds it as it is now.
            if (c.execute("UPDATE mail_items SET date_modified = $2 WHERE id = $1 AND is_draft = 1",
                          {draft->id, now_text()}) != 1)
                throw ApiError(400, "Only draft mail items can be edited");
            // Keeping the draft's id lets the files it already holds be found again; a new mail
            // gets its id here, before the form is read.
            ctx.mail_id = draft->id;
        } else {
            ctx.mail_id = ids::random_id();
        }
        written = read_form(c, ctx, body, draft);
        if (draft)
            update_item(c, written.item, written.content);
        else
            insert_item(c, written.item, written.content);
        // Claiming follows the writing of the item, when its id is in use, and releasing comes
        // last, when both the new attachments and the claims are in place.
        for (const auto& file : written.claims) files::claim(c, file, kAttachmentOwner, ctx.mail_id);
        for (const auto& document : written.documents) documents::set_has_mail(c, document, true);
        if (draft) drop_released(s, c, ctx.mail_id);
    });

    // Built from the organisation found for the writer, because this route has no organisation in
    // its path.
    const auto base = "/" + organisation + "/" + project + "/mail/";
    if (!ctx.send) {
        json::object answer{{"success", true}, {"message", "Draft saved successfully"}, {"mailId", ctx.mail_id}};
        // A first save moves the page to the draft's own address.
        answer["redirectTo"] = edit ? json::value(nullptr) : json::value(base + "create?edit=" + ctx.mail_id);
        return Response::json(200, answer);
    }
    // Runs after the transaction, so nobody is told of a mail that was rolled back, and a notice
    // that cannot be sent does not undo the mail.
    notify(s, written);
    return Response::json(200, json::object{{"success", true},
                                            {"message", "Mail sent successfully"},
                                            {"mailId", ctx.mail_id},
                                            {"mailNumber", opt(written.item.mail_number)},
                                            {"redirectTo", base + ctx.mail_id}});
}

// ---- Pasted images -----------------------------------------------------------------------------

Response upload_image(Services& s, Request& r) {
    // The project becomes the owner of the image. serve_image reads it back from there to decide
    // who may see the image. The route checks access with this same query parameter.
    const auto project = r.query_value("projectId").value_or("");
    auto upload = files::read_image_upload(r, kMaxImage);
    auto key = files::replace(s, upload, kImageOwner, project,
                              [](db::Connection&, const std::string&) { return std::optional<std::string>(); });
    const auto slash = upload.content_type.find('/');
    // image/png gives the name image.png. Without a slash, find returns npos, npos + 1 wraps to 0,
    // and the whole type is used.
    return http::ok({{"url", kImageBase + key}, {"name", "image." + upload.content_type.substr(slash + 1)}});
}

// Members of the project the image was pasted in may read it.
Response serve_image(Services& s, Request& r) {
    const auto key = r.param("key");
    {
        auto lease = s.db.acquire();
        auto row = lease->query_one("SELECT owner_id FROM stored_files WHERE storage_key = $1 AND owner_kind = $2",
                                    {key, kImageOwner});
        // An unknown key and an image of a project the caller is not in give the same answer. The
        // stored owner id serves as the project id here.
        if (!row || !access::find_project_access(*lease, caller_id(r), {}, row->text(0)))
            throw ApiError(404, "Not found");
    }
    auto res = files::serve(s, key, kImageOwner);
    // 31,536,000 seconds are 365 days. Set for status 200 alone, so an error is not kept that
    // long, and private, so shared caches leave the image to the caller's browser.
    if (res.status == 200) res.headers.set("Cache-Control", "private, max-age=31536000, immutable");
    return res;
}

}  // namespace

void register_compose_routes(http::Router& router, Services& s) {
    // A function and not a value: each call makes a fresh rule, so the image route can change its
    // own without touching those of the other two.
    const auto write = [] { return Access::project_member("mail", "can_send_mail"); };
    router.add({Method::get, "/api/project/{organisationId}/{projectId}/mail/create", write(), handler(s, page)});
    http::Route send{Method::post, "/api/projects/{projectId}/mail", write(), handler(s, submit), BodyKind::json};
    send.body_limit = kMaxSubmit;
    router.add(std::move(send));
    // The path of this route has no ids, so the access rule is told to take the project and the
    // organisation from the query.
    auto image_access = write().from(IdSource::query("projectId"));
    image_access.organisation_from = IdSource::query("organisationId");
    // The 64 KiB on top leave room for what surrounds the file in the request: 5,242,880 + 65,536
    // = 5,308,416 bytes. read_image_upload still gets the plain image limit.
    router.add({Method::post, "/api/mail/images", std::move(image_access), handler(s, upload_image), BodyKind::file,
                kMaxImage + 64 * 1024});
    // Being signed in is all that can be asked here, as the key does not tell the project.
    // serve_image checks membership once it has looked up the owner.
    router.add({Method::get, "/api/mail/images/{key}", Access::signed_in(), handler(s, serve_image)});
}

}  // namespace brenso::mail
