// Mail items as their readers see them: the inbox, the drafts, one item with its thread, status and
// response changes with their history, and deleting.
//
// Who may do what (every route also needs the mail module, "can_view_mail", in the project):
// - read an item, its thread, parents and status history: whoever sees it by the store's rule
//   (`visible`); the thread and the parents show only the items the caller sees, so another
//   person's draft never appears;
// - change the status or the response of a sent item: anyone who sees it; drafts have neither;
//   the status and response must be ones the project uses, and every status change is recorded;
// - delete: only drafts, and only by their author; a sent item is never deleted.
#include "access/membership.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "auth/users.hpp"
#include "core/time.hpp"
#include "files/store.hpp"
#include "http/fields.hpp"
#include "mail/config.hpp"
#include "mail/store.hpp"
#include "organisations/store.hpp"
#include "projects/store.hpp"

#include <boost/json.hpp>

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace brenso::mail {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::BodyKind;
using http::caller_id;
using http::Method;
using http::ok;
using http::opt;
using http::Request;
using http::Response;

namespace {

// The routes registered at the end pass this module name and permission to Access::project_member,
// so both must match what the access check knows.
constexpr const char* kModule = "mail";
constexpr const char* kView = "can_view_mail";
constexpr const char* kNotFound = "Mail item not found";
// Both delete routes answer with this text when the item is a sent one the caller can see.
constexpr const char* kOnlyDrafts = "Only draft mail items can be deleted";
// Longest chain of earlier items the item page shows.
constexpr std::size_t kMaxParents = 200;

using Fn = Response (*)(Services&, Request&);

// Failures carry their text as `error` and `message`: the pages read either.
http::Handler handler(Services& s, Fn fn) {
    // The services are held by reference and the function pointer by value, so Services must
    // outlive the router that stores this handler. Only ApiError becomes a JSON answer here;
    // another exception passes on to whoever called the handler.
    return [&s, fn](Request& r) {
        try {
            return fn(s, r);
        } catch (const ApiError& e) {
            return Response::json(e.status(),
                                  json::object{{"success", false}, {"error", e.what()}, {"message", e.what()}});
        }
    };
}

// The caller's place in the project named by the path (the access check admitted them).
access::ProjectAccess place_of(db::Connection& c, const Request& r) {
    // Looked up again on the route's own connection, so the membership is read together with the
    // data it guards. An empty result becomes a 404 before the optional is dereferenced.
    auto place = access::find_project_access(c, caller_id(r), r.param("organisationId"), r.param("projectId"));
    if (!place) throw ApiError(404, "Project not found");
    return *place;
}

// The item of the path's project when the caller sees it; 404 otherwise, as if it did not exist.
Item visible_item(db::Connection& c, const Request& r, const access::ProjectAccess& place, const std::string& id) {
    // The lookup is limited to the project in the path, so an id from another project gives the
    // same 404 as an unknown one. The test for a missing item must come first, because `visible`
    // needs item->id.
    auto item = find_in_project(c, place.project_id, id);
    if (!item || !visible(c, item->id, caller_id(r), place.member_organisation_id)) throw ApiError(404, kNotFound);
    return *item;
}

// The space is added only when both names have text: "Ann" and "Lee" give "Ann Lee", no first name
// and "Lee" give "Lee", and two missing or empty names fall back to the email.
std::string person_name(const std::optional<std::string>& first, const std::optional<std::string>& last,
                        const std::string& email) {
    std::string name = first.value_or("");
    if (!name.empty() && last && !last->empty()) name += ' ';
    name += last.value_or("");
    return name.empty() ? email : name;
}

json::value avatar_url(const std::optional<std::string>& key) { return http::url_or_null(key, auth::kAvatarBase); }

// Used by the lists and by the item page, so a change here alters both answers. The size is tested
// for presence, not for its value: an empty file reports 0, while an unknown size reports null.
json::object attachment_json(const Attachment& a) {
    return {{"id", a.id},
            {"attachmentType", a.kind},
            {"name", a.name},
            {"size", a.size ? json::value(*a.size) : json::value(nullptr)},
            {"contentType", opt(a.content_type)},
            {"storageKey", opt(a.storage_key)},
            {"referenceId", opt(a.reference_id)}};
}

json::array attachments_json(db::Connection& c, const std::string& mail_id) {
    json::array out;
    for (const auto& a : attachments(c, mail_id)) out.push_back(attachment_json(a));
    return out;
}

// ---- The lists ------------------------------------------------------------------------------

// One list in three statements whatever its length: the items, then all their recipients, then
// all their attachments. `source` names the mail_items row "m" (possibly joined to a table of ids)
// and `where` limits it, with the given parameters.
json::array list_rows(db::Connection& c, const std::string& source, const std::string& where, const db::Params& params,
                      const std::string& caller_organisation) {
    // `source` and `where` are pasted into the SQL as text, so callers must build them from fixed
    // fragments and pass values through `params`. The rows are read by column number below, so a
    // new column belongs at the end of the list. The LEFT JOINs keep an item whose sender,
    // organisation, status or type row is gone. A draft has no sent date and sorts by its creation
    // date, and the id settles equal dates.
    const std::string items_sql =
        "SELECT m.id, m.mail_number, m.subject, m.body, COALESCE(m.date_sent, m.date_created), m.organisation_id,"
        " m.sender_membership_id, m.status_id, m.is_draft, m.mail_type_id, m.date_sent, m.response_date,"
        " m.parent_id, u.first_name, u.last_name, u.email, u.avatar_key, o.name, st.name, st.style, t.name,"
        " m.sender_user_id"
        " FROM " +
        source +
        " LEFT JOIN users u ON u.id = m.sender_user_id LEFT JOIN organisations o ON o.id = m.organisation_id"
        " LEFT JOIN mail_statuses st ON st.id = m.status_id LEFT JOIN mail_types t ON t.id = m.mail_type_id"
        " WHERE " +
        where + " ORDER BY COALESCE(m.date_sent, m.date_created) DESC, m.id DESC";
    json::array rows;
    // Maps an item id to its position in `rows`. The two later statements return their rows by
    // mail id, not by date, and this lets them fill in items without disturbing the newest-first
    // order.
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& r : c.query(items_sql, params)) {
        const auto id = r.text(0);
        const auto email = r.opt_text(15).value_or("");
        const auto avatar = r.opt_text(16);
        json::value status = nullptr;
        // Both the stored id and the joined name are needed, so an item whose status row no longer
        // exists reports a null status instead of one without a name.
        if (r.opt_text(7) && r.opt_text(18))
            status = json::object{{"id", r.text(7)}, {"name", r.text(18)}, {"style", opt(r.opt_text(19))}};
        json::value type = nullptr;
        if (auto name = r.opt_text(20)) type = json::object{{"id", r.text(9)}, {"name", *name}};
        // Taken before the push, when the size equals the position the new row is about to get: 0
        // for the first item, 1 for the second.
        index.emplace(id, rows.size());
        // The recipients and attachments must start as arrays, because the loops below append
        // through as_array(), which does not accept a null. The direction depends on the
        // organisation alone: an item sent by a colleague in the caller's organisation is outbound
        // too.
        rows.push_back(json::object{
            {"id", id},
            {"mailNumber", r.opt_text(1).value_or("")},
            {"subject", r.text(2)},
            {"body", r.text(3)},
            {"dateCreated", r.text(4)},
            {"dateSent", opt(r.opt_text(10))},
            {"fromName", person_name(r.opt_text(13), r.opt_text(14), email)},
            {"fromEmail", email},
            {"fromOrganisation", r.opt_text(17).value_or("")},
            {"fromUserId", r.text(21)},
            {"organisationUserId", r.text(6)},
            {"fromUser", json::object{{"avatarUrl", avatar_url(avatar)}, {"avatarStorageKey", opt(avatar)}}},
            {"recipients", json::array()},
            {"type", r.text(5) == caller_organisation ? "outbound" : "inbound"},
            {"status", std::move(status)},
            {"attachments", json::array()},
            {"isDraft", r.boolean(8) ? 1 : 0},
            {"mailTypeId", r.text(9)},
            {"mailType", std::move(type)},
            {"responseDate", opt(r.opt_text(11))},
            {"parentId", opt(r.opt_text(12))},
        });
    }
    // With no items there is nothing to attach, so the other two statements are skipped.
    if (rows.empty()) return rows;

    // Repeats the same source, condition and parameters, so it covers the same items without
    // sending a list of ids. The fragments must therefore keep their meaning when more tables are
    // joined, which is why they name their columns through an alias. Sorting by position within a
    // mail keeps the recipients in their stored order as they are appended.
    for (const auto& r :
         c.query("SELECT p.mail_id, p.kind, p.email, u.first_name, u.last_name, u.avatar_key, o.name, om.created_at"
                 " FROM " +
                     source +
                     " JOIN mail_recipients p ON p.mail_id = m.id LEFT JOIN users u ON u.id = p.user_id"
                     " LEFT JOIN organisations o ON o.id = p.organisation_id"
                     " LEFT JOIN organisation_members om ON om.id = p.membership_id WHERE " +
                     where + " ORDER BY p.mail_id, p.position",
                 params)) {
        auto at = index.find(r.text(0));
        // A row whose item the first statement did not return has no place to go and is dropped.
        if (at == index.end()) continue;
        const auto email = r.text(2);
        const auto avatar = r.opt_text(5);
        rows[at->second].as_object()["recipients"].as_array().push_back(
            json::object{{"email", email},
                         {"name", person_name(r.opt_text(3), r.opt_text(4), email)},
                         {"organisation", r.opt_text(6).value_or("")},
                         {"type", r.text(1)},
                         {"dateJoined", opt(r.opt_text(7))},
                         {"avatarUrl", avatar_url(avatar)},
                         {"avatarStorageKey", opt(avatar)}});
    }
    for (const auto& r :
         c.query("SELECT a.mail_id, a.id, a.kind, a.name, a.size_bytes, a.content_type, a.storage_key, a.reference_id,"
                 " a.sha256 FROM " +
                     source + " JOIN mail_attachments a ON a.mail_id = m.id WHERE " + where +
                     " ORDER BY a.mail_id, a.position",
                 params)) {
        auto at = index.find(r.text(0));
        if (at == index.end()) continue;
        // The braces fill Attachment in the order of its members, so they must change along with
        // that struct. The last value stays empty because attachment_json does not output it.
        rows[at->second].as_object()["attachments"].as_array().push_back(attachment_json(
            {r.text(1), r.text(2), r.text(3), r.opt_int64(4), r.opt_text(5), r.opt_text(6), r.opt_text(7), {}}));
    }
    return rows;
}

// Adds the style to the object from status_json. The inbox, the item page and the statuses route
// all get their options through this function, so they share one layout.
json::object status_option(const MailStatus& s) {
    auto o = status_json(s);
    o["style"] = s.style;
    return o;
}

json::array project_statuses_json(db::Connection& c, const std::string& project_id) {
    json::array out;
    for (const auto& s : active_statuses(c, project_id)) out.push_back(status_option(s));
    return out;
}

Response inbox(Services& s, Request& r) {
    auto lease = s.db.acquire();
    // Opened before the first query, so that the access check, the items and their recipients are
    // read from one state of the database. It is declared after the lease and so is destroyed
    // before the connection is given back.
    db::ReadSnapshot snapshot(*lease);
    auto& c = *lease;
    const auto place = place_of(c, r);
    const auto& org = place.member_organisation_id;
    // The numbers 1, 2 and 3 are the placeholders for project, caller and organisation, and must
    // agree with the order of the parameter list. The condition reuses $1 for the project. The
    // organisation is passed a second time to decide between inbound and outbound.
    auto items = list_rows(c, visible_sent_ids("v", 1, 2, 3) + " JOIN mail_items m ON m.id = v.id",
                           "m.project_id = $1 AND m.is_draft = 0", {place.project_id, caller_id(r), org}, org);
    json::array types;
    // A type without a project id belongs to no single project and gets isOrgLevel 1; one tied to
    // a project gets 0.
    for (const auto& t : active_types(c, place.project_id))
        types.push_back(json::object{
            {"id", t.id}, {"name", t.name}, {"description", opt(t.description)}, {"isOrgLevel", t.project_id ? 0 : 1}});
    return ok({{"inboxData", json::object{{"items", std::move(items)},
                                          {"mailTypes", std::move(types)},
                                          {"mailStatuses", project_statuses_json(c, place.project_id)}}}});
}

Response drafts(Services& s, Request& r) {
    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    auto& c = *lease;
    const auto place = place_of(c, r);
    // Being in the project is not enough here: the sender must be the caller, so a colleague's
    // drafts stay out even within the same organisation.
    auto rows = list_rows(c, "mail_items m", "m.project_id = $1 AND m.is_draft = 1 AND m.sender_user_id = $2",
                          {place.project_id, caller_id(r)}, place.member_organisation_id);
    return ok({{"draftsData", std::move(rows)}});
}

Response statuses(Services& s, Request& r) {
    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    const auto place = place_of(*lease, r);
    // The body is a bare array, whereas the inbox and the item page carry the same list under the
    // key mailStatuses.
    return Response::json(200, project_statuses_json(*lease, place.project_id));
}

// ---- One item -------------------------------------------------------------------------------

// The sender as the item page shows them, with their organisation's logo.
json::object sender_json(db::Connection& c, const Item& item) {
    // The one-row subquery gives the joins something to hang on, so a row comes back even when the
    // user or the organisation is gone, and the one that remains still shows. The ids in the
    // answer come from the item itself and do not depend on these joins.
    auto row = c.query_one(
        "SELECT u.first_name, u.last_name, u.email, u.avatar_key, o.name, o.logo_key"
        " FROM (SELECT 1 AS one) x LEFT JOIN users u ON u.id = $1 LEFT JOIN organisations o ON o.id = $2",
        {item.sender_user_id, item.organisation_id});
    const auto avatar = row ? row->opt_text(3) : std::nullopt;
    return {
        {"id", item.sender_user_id},
        {"firstName", row ? opt(row->opt_text(0)) : json::value(nullptr)},
        {"lastName", row ? opt(row->opt_text(1)) : json::value(nullptr)},
        {"email", row ? opt(row->opt_text(2)) : json::value(nullptr)},
        {"avatarUrl", avatar_url(avatar)},
        {"avatarStorageKey", opt(avatar)},
        {"organisation", row ? opt(row->opt_text(4)) : json::value(nullptr)},
        {"organisationId", item.organisation_id},
        {"organisationLogoUrl", http::url_or_null(row ? row->opt_text(5) : std::nullopt, organisations::kImageBase)},
        {"organisationUserId", item.sender_membership_id}};
}

// The kind stays beside the person, not inside it, because the callers use it differently:
// item_page writes it out as the type, and parent_json uses it to split the people into two lists.
struct PersonEntry {
    std::string kind;  // "to" or "cc"
    json::object person;
};

std::vector<PersonEntry> recipient_people(db::Connection& c, const std::string& mail_id) {
    std::vector<PersonEntry> out;
    // The email is the one stored with the recipient, so it remains when the user row is gone,
    // while names and avatar come from the join and may be null. The dateCreated value is when the
    // membership began; the lists call the same value dateJoined.
    for (const auto& r :
         c.query("SELECT p.kind, p.email, u.first_name, u.last_name, u.avatar_key, o.name, om.created_at,"
                 " p.membership_id, p.user_id, p.organisation_id FROM mail_recipients p"
                 " LEFT JOIN users u ON u.id = p.user_id LEFT JOIN organisations o ON o.id = p.organisation_id"
                 " LEFT JOIN organisation_members om ON om.id = p.membership_id"
                 " WHERE p.mail_id = $1 ORDER BY p.position",
                 {mail_id})) {
        const auto avatar = r.opt_text(4);
        out.push_back({r.text(0), json::object{{"id", r.text(8)},
                                               {"firstName", opt(r.opt_text(2))},
                                               {"lastName", opt(r.opt_text(3))},
                                               {"email", r.text(1)},
                                               {"dateCreated", opt(r.opt_text(6))},
                                               {"avatarUrl", avatar_url(avatar)},
                                               {"avatarStorageKey", opt(avatar)},
                                               {"organisation", opt(r.opt_text(5))},
                                               {"organisationId", r.text(9)},
                                               {"organisationUserId", r.text(7)}}});
    }
    return out;
}

// The dateCreated value is the sent date when there is one, as in the lists, so the two views
// agree. A draft shows its creation date there and null in dateSent.
json::object item_core(const Item& i) {
    return {{"id", i.id},
            {"mailNumber", i.mail_number.value_or("")},
            {"subject", i.subject},
            {"body", i.body},
            {"dateCreated", i.date_sent.value_or(i.date_created)},
            {"dateSent", opt(i.date_sent)},
            {"isDraft", i.is_draft ? 1 : 0},
            {"responseDate", opt(i.response_date)},
            {"mailTypeId", i.mail_type_id},
            {"statusId", opt(i.status_id)},
            {"responseId", opt(i.response_id)},
            {"parentId", opt(i.parent_id)},
            {"threadRootId", i.thread_root_id}};
}

json::value type_ref(db::Connection& c, const Item& i) {
    auto t = find_type(c, i.mail_type_id);
    if (!t) return nullptr;
    return json::object{{"id", t->id}, {"name", t->name}};
}

// Null both when the item has no status and when its id finds no row. The lookup takes the id
// alone, unlike find_active_status in update_item, which also takes the project.
json::value status_ref(db::Connection& c, const Item& i) {
    if (!i.status_id) return nullptr;
    auto st = find_status(c, *i.status_id);
    if (!st) return nullptr;
    return json::object{{"id", st->id}, {"name", st->name}, {"style", st->style}};
}

json::value response_ref(db::Connection& c, const Item& i) {
    if (!i.response_id) return nullptr;
    auto m = find_response(c, *i.response_id);
    if (!m) return nullptr;
    return json::object{{"id", m->id}, {"name", m->name}, {"description", opt(m->description)}};
}

// An earlier item of the chain, in the layout of the item itself.
json::object parent_json(db::Connection& c, const Item& i) {
    json::array to, cc;
    // Only "cc" goes to the second list; another kind falls into the first. The people can be
    // moved out because the vector is a temporary that lives until the loop ends.
    for (auto& e : recipient_people(c, i.id)) (e.kind == "cc" ? cc : to).push_back(std::move(e.person));
    return {{"mailItem", item_core(i)},      {"mailType", type_ref(c, i)},
            {"status", status_ref(c, i)},    {"response", response_ref(c, i)},
            {"fromUser", sender_json(c, i)}, {"toRecipients", std::move(to)},
            {"ccRecipients", std::move(cc)}, {"attachments", attachments_json(c, i.id)}};
}

// The conversation as a tree of the items the caller sees. An item whose parent the caller does
// not see hangs under the nearest ancestor they do see, or becomes a root.
json::array thread_json(db::Connection& c, const Item& item, const std::string& user, const std::string& org) {
    // Holds the links of the whole thread in this project, including items the caller does not
    // see. They are needed to climb past a hidden item; only ids are read, and they serve to place
    // the visible items.
    std::unordered_map<std::string, std::optional<std::string>> parent_of;
    for (const auto& r : c.query("SELECT id, parent_id FROM mail_items WHERE thread_root_id = $1 AND project_id = $2",
                                 {item.thread_root_id, item.project_id}))
        parent_of.emplace(r.text(0), r.opt_text(1));

    struct Node {
        json::object data;
        std::vector<std::size_t> children;
    };
    std::vector<Node> nodes;
    // `at` turns an id into an index and `order` turns an index into an id. Both are filled in
    // step with `nodes`, so one index means the same item in all three.
    std::unordered_map<std::string, std::size_t> at;
    std::vector<std::string> order;
    for (const auto& r :
         c.query("SELECT m.id, m.subject, COALESCE(m.date_sent, m.date_created), m.is_draft, m.sender_user_id,"
                 " m.sender_membership_id, u.first_name, u.last_name, u.email, u.avatar_key, o.name, t.name, st.name"
                 " FROM mail_items m LEFT JOIN users u ON u.id = m.sender_user_id"
                 " LEFT JOIN organisations o ON o.id = m.organisation_id"
                 " LEFT JOIN mail_types t ON t.id = m.mail_type_id LEFT JOIN mail_statuses st ON st.id = m.status_id"
                 " WHERE m.thread_root_id = $1 AND m.project_id = $4 AND " +
                     visible_condition("m", 2, 3) + " ORDER BY COALESCE(m.date_sent, m.date_created), m.id",
                 {item.thread_root_id, user, org, item.project_id})) {
        const auto avatar = r.opt_text(9);
        at.emplace(r.text(0), nodes.size());
        order.push_back(r.text(0));
        nodes.push_back({json::object{{"id", r.text(0)},
                                      {"subject", r.text(1)},
                                      {"dateCreated", r.text(2)},
                                      {"fromUser", json::object{{"id", r.text(4)},
                                                                {"firstName", opt(r.opt_text(6))},
                                                                {"lastName", opt(r.opt_text(7))},
                                                                {"email", opt(r.opt_text(8))},
                                                                {"avatarUrl", avatar_url(avatar)},
                                                                {"avatarStorageKey", opt(avatar)},
                                                                {"organisation", opt(r.opt_text(10))},
                                                                {"organisationUserId", r.text(5)}}},
                                      {"mailType", r.opt_text(11).value_or("")},
                                      {"status", r.opt_text(12).value_or("")},
                                      {"isDraft", r.boolean(3) ? 1 : 0}},
                         {}});
    }
    std::vector<std::size_t> roots;
    for (std::size_t n = 0; n < order.size(); ++n) {
        std::optional<std::size_t> parent;
        // The count() test keeps operator[] from inserting an entry for an unknown id, which would
        // also raise the step limit taken from the size of the map. An item without an entry is
        // treated as having no parent.
        auto p = parent_of.count(order[n]) ? parent_of[order[n]] : std::nullopt;
        // Every step climbs one item; more steps than items means a loop in the stored links.
        for (std::size_t steps = 0; p && steps <= parent_of.size(); ++steps) {
            // Suppose C answers B, B answers A, and the caller does not see B. For C the climb
            // starts at B, finds no node, moves up to A and stops, so C hangs under A. If A is
            // hidden too, the links run out and C becomes a root.
            if (auto seen = at.find(*p); seen != at.end()) {
                parent = seen->second;
                break;
            }
            auto up = parent_of.find(*p);
            p = up == parent_of.end() ? std::nullopt : up->second;
        }
        // An item stored as its own parent would become its own child and never be reached from a
        // root, so it is made a root instead.
        if (parent && *parent != n)
            nodes[*parent].children.push_back(n);
        else
            roots.push_back(n);
    }
    // Built bottom-up with an explicit stack, so a long conversation cannot exhaust the call stack.
    std::vector<json::object> built(nodes.size());
    std::vector<int> level(nodes.size(), 0);
    std::vector<std::size_t> visit;
    // The roots are pushed in reverse, so the oldest is popped first. The order of visits does not
    // shape the answer, which follows `roots` and each node's child list; what matters is that a
    // parent is visited before its children.
    std::vector<std::size_t> stack(roots.rbegin(), roots.rend());
    std::vector<bool> done(nodes.size(), false);
    while (!stack.empty()) {
        auto n = stack.back();
        stack.pop_back();
        if (done[n]) continue;
        done[n] = true;
        visit.push_back(n);
        for (auto child : nodes[n].children) {
            // A child's level is one more than its parent's, which is already final because the
            // parent has just been popped. Roots keep the 0 they started with.
            level[child] = level[n] + 1;
            stack.push_back(child);
        }
    }
    // Walking the visits backwards reaches children before their parent. For a chain 0, 1, 2 the
    // visit order is 0, 1, 2 with those same numbers as levels, and building runs 2, 1, 0, so each
    // object is complete when it is moved into the one above.
    for (auto it = visit.rbegin(); it != visit.rend(); ++it) {
        auto& node = nodes[*it];
        json::array children;
        // An entry not built yet is still an empty object and is left out.
        for (auto child : node.children)
            if (!built[child].empty()) children.push_back(std::move(built[child]));
        node.data["level"] = level[*it];
        node.data["children"] = std::move(children);
        built[*it] = std::move(node.data);
    }
    json::array out;
    for (auto n : roots)
        if (!built[n].empty()) out.push_back(std::move(built[n]));
    return out;
}

// Joins the parts that have text and skips a missing key, a null or an empty string, so no stray
// commas appear: "1 High St", an empty second line and "Leeds" give "1 High St, Leeds".
std::string address_line(const json::object& project) {
    std::string out;
    for (const char* key : {"streetAddress1", "streetAddress2", "city", "state", "postalCode", "country"}) {
        const auto* v = project.if_contains(key);
        if (!v || !v->is_string() || v->as_string().empty()) continue;
        if (!out.empty()) out += ", ";
        out += std::string(v->as_string());
    }
    return out;
}

Response item_page(Services& s, Request& r) {
    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    auto& c = *lease;
    const auto place = place_of(c, r);
    const auto& user = caller_id(r);
    const auto& org = place.member_organisation_id;
    // Must come before the rest of the page is read: the recipients, attachments and custom values
    // below are fetched by item id with no check of their own.
    const auto item = visible_item(c, r, place, r.param("mailId"));

    json::array recipients;
    for (auto& e : recipient_people(c, item.id))
        recipients.push_back(json::object{{"type", e.kind}, {"user", std::move(e.person)}});

    json::array fields;
    const auto values = custom_values(c, item.id);
    // The type's field list sets the order and the names, and the values are matched to it by
    // field id. A field without a stored value is left out, and so is a value whose field is not
    // in the type's list.
    for (const auto& f : custom_fields(c, item.mail_type_id)) {
        auto v = values.find(f.id);
        if (v == values.end()) continue;
        fields.push_back(
            json::object{{"id", f.id}, {"name", f.name}, {"fieldType", f.field_type}, {"value", v->second}});
    }

    json::array responses;
    for (const auto& m : active_responses(c, place.project_id))
        responses.push_back(json::object{{"id", m.id}, {"name", m.name}, {"description", opt(m.description)}});

    json::value project = nullptr;
    // The project stays null when nothing is found. at() throws on a missing key, so project_json
    // has to supply both name and logo.
    if (auto p = projects::project_json(c, place.project_id))
        project = json::object{
            {"id", place.project_id}, {"name", p->at("name")}, {"address", address_line(*p)}, {"logo", p->at("logo")}};

    // The chain of earlier items, newest first, as far as the caller sees them.
    json::array parents;
    // Starts with the item itself, so a chain that leads back to it stops at once. That also
    // explains the + 1 in the limit: after the 200th ancestor the set holds 201 ids and the walk
    // goes on, and the 201st ancestor makes it 202 and ends it. Hidden ancestors count towards the
    // limit.
    std::set<std::string> walked{item.id};
    auto next = item.parent_id;
    while (next && walked.insert(*next).second && walked.size() <= kMaxParents + 1) {
        auto parent = find_in_project(c, place.project_id, *next);
        // An ancestor missing from this project ends the walk, whereas one the caller may not see
        // is only left out and the climb continues above it.
        if (!parent) break;
        if (visible(c, parent->id, user, org)) parents.push_back(parent_json(c, *parent));
        next = parent->parent_id;
    }

    auto answer = http::success({{"mailItem", item_core(item)},
                                 {"mailType", type_ref(c, item)},
                                 {"status", status_ref(c, item)},
                                 {"response", response_ref(c, item)},
                                 {"fromUser", sender_json(c, item)},
                                 {"recipients", std::move(recipients)},
                                 {"attachments", attachments_json(c, item.id)},
                                 {"customFields", std::move(fields)},
                                 {"mailStatuses", project_statuses_json(c, place.project_id)},
                                 {"mailResponses", std::move(responses)},
                                 {"project", std::move(project)},
                                 {"mailThread", thread_json(c, item, user, org)},
                                 {"parentMailItems", std::move(parents)}});
    return Response::json(200, answer);
}

// ---- Changes --------------------------------------------------------------------------------

const json::value* member(const Request& r, const char* name) {
    // A null pointer means the key was not sent; a pointer to a JSON null means it was sent to
    // clear the value. update_item depends on this difference. The pointer refers into the request
    // body and is good only while that body is unchanged.
    return r.json.is_object() ? r.json.as_object().if_contains(name) : nullptr;
}

// An option id or null (clears it).
std::optional<std::string> id_or_null(const json::value& v, const char* what) {
    if (v.is_null()) return std::nullopt;
    // Checks the form only: 1 to 64 characters. Whether the project uses the id is checked later,
    // inside the transaction.
    if (!v.is_string() || v.as_string().empty() || v.as_string().size() > 64)
        throw ApiError(400, std::string(what) + " must be an id or null");
    return std::string(v.as_string());
}

// A due date: a date-time ("2026-03-05T00:00:00.000Z", stored in that form) or a date
// ("2026-03-05", stored as its midnight UTC); null clears it.
std::optional<std::string> due_date(const json::value& v) {
    if (v.is_null()) return std::nullopt;
    if (v.is_string()) {
        std::string text(v.as_string());
        // Ten characters are taken for a plain date, so "2026-03-05" becomes
        // "2026-03-05T00:00:00.000Z". Other text of that length gets the same ending and is left
        // for the parser to refuse.
        if (text.size() == 10) text += "T00:00:00.000Z";
        // The parsed time is written out again with iso_time, so what gets stored has one form
        // whichever input form was used. "2026-03-05T09:30:00Z" has 20 characters and takes the
        // branch below, which swaps its Z for ".000Z".
        if (auto at = parse_iso_time(text)) return iso_time(*at);
        // Other precisions of the same form: seconds without milliseconds, or none at all.
        if (text.size() == 20 && text.back() == 'Z')
            if (auto at = parse_iso_time(text.substr(0, 19) + ".000Z")) return iso_time(*at);
    }
    throw ApiError(400, "responseDate must be a date-time such as 2026-03-05T00:00:00.000Z, or null");
}

Response update_item(Services& s, Request& r) {
    if (!r.json.is_object()) throw ApiError(400, "Send status, or response and responseDate");
    const auto* status_v = member(r, "status");
    const auto* response_v = member(r, "response");
    const auto* date_v = member(r, "responseDate");
    if (!status_v && !response_v && !date_v) throw ApiError(400, "Send status, or response and responseDate");
    // An empty optional here can mean "clear it" or "not sent", so the code below must test the
    // pointers to tell which. Parsing before the transaction refuses a malformed body without
    // touching the database.
    std::optional<std::string> status, response, date;
    if (status_v) status = id_or_null(*status_v, "status");
    if (response_v) response = id_or_null(*response_v, "response");
    if (date_v) date = due_date(*date_v);

    const auto& user = caller_id(r);
    s.db.transaction([&](db::Connection& c) {
        // Access, visibility and the draft state are checked inside the transaction that writes.
        // The status may already be set when the response is refused further down, so answering
        // with an error and no change relies on the transaction undoing its work when this
        // function throws.
        const auto place = place_of(c, r);
        const auto item = visible_item(c, r, place, r.param("mailId"));
        if (item.is_draft) throw ApiError(400, "A draft has no status or response; send it first");
        if (status_v) {
            // Stays empty when the status is cleared; status_history shows a change without a name
            // as "None".
            std::optional<std::string> name;
            if (status) {
                auto st = find_active_status(c, place.project_id, *status);
                if (!st) throw ApiError(400, "That mail status is not used in this project");
                name = st->name;
            }
            // Sending the current status again writes nothing and adds no history entry. The check
            // above still applies, so repeating a status the project no longer uses is refused.
            if (status != item.status_id) {
                set_status(c, item.id, status);
                record_status_change(c, item.id, status, name, user, place.member_organisation_id);
            }
        }
        if (response_v || date_v) {
            // set_response takes both values together, so a key that was not sent must be filled
            // from the stored item. A body with only responseDate set to null clears the date and
            // keeps the response.
            const auto new_response = response_v ? response : item.response_id;
            const auto new_date = date_v ? date : item.response_date;
            // Only a newly sent response is checked. One already stored is carried over as it is,
            // so the due date can still be changed after the project stops using that response.
            if (response_v && response && !find_active_response(c, place.project_id, *response))
                throw ApiError(400, "That mail response is not used in this project");
            set_response(c, item.id, new_response, new_date);
        }
    });
    return ok({{"message", "Mail item updated successfully"}});
}

Response status_history(Services& s, Request& r) {
    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    auto& c = *lease;
    const auto place = place_of(c, r);
    const auto item = visible_item(c, r, place, r.param("mailId"));
    json::array changes;
    // The status name is read from the change record and not from the statuses table, so the
    // history does not depend on the status row still existing. Changes run oldest first, with the
    // id settling equal times.
    for (const auto& row :
         c.query("SELECT sc.status_name, sc.status_id, sc.date_created, u.first_name, u.last_name, u.email, o.name,"
                 " sc.user_id, sc.organisation_id FROM mail_status_changes sc"
                 " LEFT JOIN users u ON u.id = sc.user_id LEFT JOIN organisations o ON o.id = sc.organisation_id"
                 " WHERE sc.mail_id = $1 ORDER BY sc.date_created, sc.id",
                 {item.id}))
        changes.push_back(
            json::object{{"statusName", row.opt_text(0).value_or("None")},
                         {"statusId", opt(row.opt_text(1))},
                         {"dateCreated", row.text(2)},
                         {"user", json::object{{"id", row.text(7)},
                                               {"firstName", opt(row.opt_text(3))},
                                               {"lastName", opt(row.opt_text(4))},
                                               {"email", opt(row.opt_text(5))}}},
                         {"organisation", json::object{{"id", row.text(8)}, {"name", opt(row.opt_text(6))}}}});
    return ok({{"statusChanges", std::move(changes)}});
}

// Deletes the caller's draft with its content, and the files uploaded for it that no other item
// holds (a forwarded file stays with the item it came from).
void delete_draft(Services& s, db::Connection& c, const Item& draft) {
    // Collected before the item is deleted, because its attachments are the only list of the files
    // to consider. The set makes a file attached twice count once.
    std::set<std::string> keys;
    for (const auto& a : attachments(c, draft.id))
        if (a.kind == kLocal && a.storage_key) keys.insert(*a.storage_key);
    // Must run before the search for other holders, or the draft would itself count as one and its
    // files would never be discarded.
    delete_item(c, draft.id);
    for (const auto& key : keys) {
        if (!mails_holding_file(c, key).empty()) continue;
        // An attachment's storage key is matched against client_key here, while files::discard
        // takes the storage_key of the row found. Limiting the rows to the author and the project
        // leaves alone a file that someone else uploaded or that belongs to another project.
        for (const auto& row : c.query("SELECT storage_key FROM stored_files WHERE client_key = $1 AND uploaded_by = $2"
                                       " AND project_id = $3",
                                       {key, draft.sender_user_id, draft.project_id}))
            files::discard(s, c, row.text(0));
    }
}

Response remove_draft(Services& s, Request& r) {
    s.db.transaction([&](db::Connection& c) {
        const auto place = place_of(c, r);
        auto item = find_in_project(c, place.project_id, r.param("draftId"));
        // Only the author's own draft gets past this test. A sent item the caller can see gets a
        // 400 that explains the rule; an unknown id, a hidden item and another person's draft all
        // get the same 404, so the answer does not reveal that such a draft exists.
        if (!item || !item->is_draft || item->sender_user_id != caller_id(r)) {
            if (item && !item->is_draft && visible(c, item->id, caller_id(r), place.member_organisation_id))
                throw ApiError(400, kOnlyDrafts);
            throw ApiError(404, "Draft not found");
        }
        delete_draft(s, c, *item);
    });
    return ok({{"message", "Draft deleted successfully"}});
}

Response remove_item(Services& s, Request& r) {
    s.db.transaction([&](db::Connection& c) {
        const auto place = place_of(c, r);
        // Unlike remove_draft, this route takes the id of a sent item or a draft, so visibility is
        // settled first and the 400 for sent items reaches only callers who can already see them.
        const auto item = visible_item(c, r, place, r.param("mailId"));
        if (!item.is_draft) throw ApiError(400, kOnlyDrafts);
        delete_draft(s, c, item);  // a draft is visible to its author only
    });
    return ok({{"message", "Draft deleted successfully"}});
}

}  // namespace

void register_item_routes(http::Router& router, Services& s) {
    // Builds a fresh Access value for each route, so all of them ask for the same module and
    // permission. A route added here should use it too, since the handlers rely on that check
    // having admitted the caller.
    auto view = [] { return Access::project_member(kModule, kView); };
    const std::string page = "/api/project/{organisationId}/{projectId}/mail";
    router.add({Method::get, page + "/inbox", view(), handler(s, inbox)});
    router.add({Method::get, page + "/drafts", view(), handler(s, drafts)});
    router.add({Method::get, page + "/{mailId}", view(), handler(s, item_page)});
    router.add({Method::get, "/api/mail/{organisationId}/{projectId}/statuses", view(), handler(s, statuses)});
    router.add(
        {Method::del, "/api/mail/{organisationId}/{projectId}/drafts/{draftId}", view(), handler(s, remove_draft)});
    router.add({Method::del, "/api/mail/{organisationId}/{projectId}/{mailId}", view(), handler(s, remove_item)});
    // The item page's own address answers its status and response changes and the status history;
    // a plain GET of the page itself still goes to the client.
    const std::string own = "/{organisationId}/{projectId}/mail/{mailId}";
    // The only route registered with a JSON body, as update_item is the only handler here that
    // reads r.json.
    router.add({Method::patch, own, view(), handler(s, update_item), BodyKind::json});
    router.add({Method::get, own + "/status-history", view(), handler(s, status_history)});
}

}  // namespace brenso::mail
