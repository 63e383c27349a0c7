// Progress claims over HTTP: the claims page and the claim page, the claim actions and the
// line-level actions the claim page sends to its own path.
//
// Who may do what. Only the host organisation and the contracted organisation see a contract's
// claims (anyone else in the project gets 404). The claimant's side ("submit permission"):
// members of the contracted organisation with can_view_contracts, and host members with
// can_edit_contracts; they create, edit and submit claims and may delete a draft they created.
// The approvers: host members with can_approve_progress_claims; they assess, approve, return to
// draft and delete claims that are not approved. Notes, line notes and the external reference
// may be written by either side in any state; the figures of an approved claim never change.
#include "access/membership.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "claims/store.hpp"
#include "claims/sums.hpp"
#include "contracts/config.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "files/store.hpp"
#include "http/fields.hpp"
#include "money/json.hpp"
#include "organisations/store.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <map>

namespace brenso::claims {

using http::Access;
using http::ApiError;
using http::BodyKind;
using http::Method;
using http::Request;
using http::Response;
using money::Decimal;
using money::Money;

namespace json = boost::json;

namespace {

constexpr const char* kModule = "contracts";
// Counted with char_length, and applied to claim notes, line notes, justifications and assessment
// explanations.
constexpr std::size_t kMaxText = 5000;

// The caller's place on the contract.
struct Place {
    access::ProjectAccess access;
    Contract contract;
    // True when the caller acts for the organisation that holds the contract, false when for the
    // contracted one.
    bool host = false;
    // Filled by place with what holds for the whole contract. The creator flag depends on a single
    // claim, so require sets it on a copy.
    Rights rights;
};

// Finds the contract named in the path and works out what the caller may do on it. The handlers
// below all go through here before they touch a claim, so the visibility rule lives in one place.
// A contract that does not exist and one the caller's organisation has no part in give the same
// 404, so the answer does not reveal which it was.
Place place(db::Connection& c, const Request& r) {
    const auto& org = r.params.at("organisationId");
    const auto& project = r.params.at("projectId");
    Place p;
    p.access = access::require_project(c, http::caller_id(r), org, project, kModule, "can_view_contracts");
    auto contract = find_contract(c, project, r.params.at("contractId"));
    const auto& mine = p.access.member_organisation_id;
    if (!contract || (mine != contract->organisation_id && mine != contract->contracted_organisation_id))
        throw ApiError(404, "Contract not found");
    // From here on p.contract must be read, since the local contract has been moved from. The
    // reference mine stays valid because it points into p.access.
    p.contract = std::move(*contract);
    p.host = mine == p.contract.organisation_id;
    const auto perms = access::project_permissions(c, p.access);
    // The contracted organisation's members need nothing beyond the view permission that
    // require_project has already asked for. A host member needs the edit permission as well.
    p.rights.submit = mine == p.contract.contracted_organisation_id ||
                      (p.host && access::allows(perms, kModule, "can_edit_contracts"));
    p.rights.approve = p.host && access::allows(perms, kModule, "can_approve_progress_claims");
    return p;
}

// The lookup is limited to the contract in p, so the id of a claim under another contract ends in
// 404 even if that claim exists.
Claim claim_of(db::Connection& c, const Place& p, const std::string& claim_id) {
    auto k = find_claim(c, p.contract.id, claim_id);
    if (!k) throw ApiError(404, "Claim not found");
    return *k;
}

// The claim for a change: its row is locked first (on PostgreSQL a concurrent change waits; SQLite
// holds the write lock already), so the state read is the one the change applies to.
Claim locked_claim(db::Connection& c, const Place& p, const std::string& claim_id) {
    // Setting date_modified to itself changes no data, but it takes the row lock, and the
    // affected-row count tells whether the claim exists under this contract. Call this inside a
    // transaction: without one the lock would end with the statement and the claim could change
    // before the caller acts on it.
    if (c.execute("UPDATE progress_claims SET date_modified = date_modified WHERE id = $1 AND contract_id = $2",
                  {claim_id, p.contract.id}) == 0)
        throw ApiError(404, "Claim not found");
    return claim_of(c, p, claim_id);
}

// Refuses what the verdict refuses.
void require(const Place& p, const Claim* claim, Action action, const std::string& user_id) {
    // Works on a copy so that the creator flag of one claim does not stick to the Place. A null
    // claim stands for an action with no claim yet, as in create; decide then gets an empty status
    // and no creator. Any verdict other than 200 becomes an ApiError with the verdict's own status
    // and text.
    auto rights = p.rights;
    rights.creator = claim && claim->created_by == user_id;
    auto v = decide(claim ? claim->status : "", action, rights);
    if (v.status != 200) throw ApiError(v.status, v.message);
}

// Failures carry the text as `message` (what the claim pages show) and as `error`.
Response failure(int status, const std::string& message) {
    return Response::json(status, json::object{{"success", false}, {"error", message}, {"message", message}});
}

using Fn = Response (*)(Services&, Request&);
// Wraps a handler so that it can report a refusal by throwing. The catch sits outside the handler,
// so an error raised in a transaction callback passes through the transaction call as an exception
// before it becomes a response. Other exception types go on to the caller. The closure keeps a
// reference to the services, which must outlive the router's handlers.
http::Handler guarded(Services& s, Fn fn) {
    return [&s, fn](Request& r) {
        try {
            return fn(s, r);
        } catch (const ApiError& e) {
            return failure(e.status(), e.what());
        } catch (const money::Error&) {
            return failure(400, "A figure is out of range");
        }
    };
}

// Wraps a stored time in an object, or gives null for a step the claim has not reached.
json::value timestamp(const std::optional<std::string>& at) {
    if (!at) return nullptr;
    return json::object{{"timestamp", *at}};
}

json::value opt_money(const std::optional<Money>& m) { return m ? money::to_json(*m) : json::value(nullptr); }
json::value opt_decimal(const std::optional<Decimal>& d) { return d ? money::to_json(*d) : json::value(nullptr); }

// Both the list and the claim page build on this object, and the page then adds its lines and
// timeline. The contract value is passed in because it comes from the contract and not from the
// claim. assessedTotal stays null when there is no assessment, which keeps it distinct from an
// assessed total of zero. The workflow and accounting members are constants here.
json::object claim_json(const Claim& k, Money contract_value) {
    return {{"id", k.id},
            {"claimNumber", k.number},
            {"status", k.status},
            {"periodStart", k.period_start},
            {"periodEnd", k.period_end},
            {"dueDate", http::opt(k.due_date)},
            {"externalReference", http::opt(k.external_reference)},
            {"notes", http::opt(k.notes)},
            {"currency", k.currency},
            {"lineCount", k.line_count},
            {"totalThisClaim", money::to_json(k.total_this_claim)},
            {"totalToDate", money::to_json(k.total_to_date)},
            {"retentionHeld", money::to_json(k.retention_held)},
            {"assessedTotal", opt_money(k.assessed_total)},
            {"contractTotalValue", money::to_json(contract_value)},
            {"workflowStatus", nullptr},
            {"workflowParticipants", json::array()},
            {"accountingExportedAt", nullptr},
            {"accountingPaymentStatus", nullptr},
            {"submitted", timestamp(k.submitted_at)},
            {"reviewed", timestamp(k.reviewed_at)},
            {"locked", timestamp(k.locked_at)},
            {"createdBy", http::opt(k.created_by)},
            {"dateCreated", k.date_created},
            {"dateModified", k.date_modified}};
}

// Gives null both when no user is recorded and when the user's row is gone, so old claims and
// events still display.
json::value person(db::Connection& c, const std::optional<std::string>& user_id) {
    if (!user_id) return nullptr;
    auto u = c.query_one("SELECT id, first_name, last_name, email FROM users WHERE id = $1", {*user_id});
    if (!u) return nullptr;
    // Trimming removes the joining space when one name is missing: no first name with last name
    // "Lee" gives " Lee", then "Lee".
    const auto name = trim(u->opt_text("first_name").value_or("") + " " + u->opt_text("last_name").value_or(""));
    return json::object{{"id", u->text("id")},
                        {"name", name},
                        {"firstName", http::opt(u->opt_text("first_name"))},
                        {"lastName", http::opt(u->opt_text("last_name"))},
                        {"email", http::opt(u->opt_text("email"))}};
}

// Stored text that does not parse yields the fallback, so one bad value does not fail the whole
// page.
json::value parsed(const std::string& text, json::value fallback) {
    boost::system::error_code ec;
    auto v = json::parse(text, ec);
    return ec ? fallback : v;
}

// What the contract's approved claims approved on its works, and the retention they hold.
json::object status_summary(db::Connection& c, const Contract& k) {
    // An assessed amount takes precedence over the claimed one, line by line. Approved lines of
    // 100.00 assessed at 80.00 and 50.00 with no assessment add up to 130.00. Lines tied to a
    // variation are left out, and the outer COALESCE turns the NULL sum of a contract without
    // approved lines into zero.
    auto r = c.query_one(
        "SELECT COALESCE(SUM(COALESCE(l.assessed_amount_cents, l.current_claim_cents)), 0) AS approved"
        " FROM claim_lines l JOIN progress_claims p ON p.id = l.claim_id"
        " WHERE p.contract_id = $1 AND p.status = 'approved' AND l.variation_id IS NULL",
        {k.id});
    // The at call relies on claim_sums returning an entry for each contract asked for, including
    // one without claims; a missing entry would throw.
    const auto sums = claim_sums(c, {k.id}).at(k.id);
    const auto zero = money::to_json(Money());
    return {{"contractWorksApproved", money::to_json(Money::from_cents(r ? r->int64("approved") : 0))},
            {"contractWorksComplete", money::to_json(k.total_value)},
            {"approvedVariationsApproved", zero},
            {"approvedVariationsComplete", zero},
            {"unapprovedVariationsApproved", zero},
            {"unapprovedVariationsComplete", zero},
            {"rejectedVariationsComplete", zero},
            {"retentionHeld", money::to_json(sums.retention_held)}};
}

json::value contracted_organisation(db::Connection& c, const Contract& k) {
    if (k.contracted_organisation_id.empty()) return nullptr;
    auto row = organisations::find(c, k.contracted_organisation_id);
    if (!row) return nullptr;
    const auto o = organisations::organisation_json(*row);
    auto street = row->opt_text("street_address1");
    // Joins the two street lines only where both exist: "1 High St" and "Unit 2" become "1 High
    // St, Unit 2". A second line on its own is used as it is, and an empty one adds nothing.
    if (auto second = row->opt_text("street_address2"); second && !second->empty())
        street = street ? *street + ", " + *second : *second;
    return json::object{{"id", o.at("id")},
                        {"name", o.at("name")},
                        {"logoUrl", o.at("logoUrl")},
                        {"discipline", o.at("discipline")},
                        {"businessNumber", o.at("businessNumber")},
                        {"address", json::object{{"streetAddress", http::opt(street)},
                                                 {"city", http::opt(row->opt_text("city"))},
                                                 {"state", http::opt(row->opt_text("state"))},
                                                 {"postalCode", http::opt(row->opt_text("postal_code"))},
                                                 {"country", http::opt(row->opt_text("country"))}}}};
}

Response claims_page(Services& s, Request& r) {
    auto lease = s.db.acquire();
    auto& c = *lease;
    // Opened before the first query and held to the end, so the permissions, the claim list and
    // the summary are all read under the same snapshot.
    db::ReadSnapshot snapshot(c);
    const auto p = place(c, r);
    json::array claims;
    for (const auto& k : list_claims(c, p.contract.id)) claims.push_back(claim_json(k, p.contract.total_value));
    json::object data{
        {"organisationId", r.params.at("organisationId")},
        {"projectId", p.contract.project_id},
        {"contractId", p.contract.id},
        {"claims", std::move(claims)},
        {"permissions", json::object{{"canSubmit", p.rights.submit}, {"canApprove", p.rights.approve}}},
        {"contract", json::object{{"contractNumber", p.contract.contract_number},
                                  {"title", p.contract.title},
                                  {"contractCurrency", p.contract.currency},
                                  {"progressClaimFrequency", p.contract.progress_claim_frequency}}},
        {"contractStatusSummary", status_summary(c, p.contract)},
        {"contractedOrganisation", contracted_organisation(c, p.contract)},
        {"isHost", p.host},
    };
    return http::ok({{"claimsData", std::move(data)}});
}

constexpr std::size_t kMaxFiles = 20;

// The ids of the files a note or justification request lists ({documentId, ...} each), in order
// and without repeats.
std::vector<std::string> listed_files(const Request& r) {
    // A body that is not an object, or whose files member is absent or null, means no attachments.
    // Once files is present it must be a list with a usable documentId in each entry, and a single
    // bad entry refuses the request.
    if (!r.json.is_object()) return {};
    const auto* files = r.json.as_object().if_contains("files");
    if (!files || files->is_null()) return {};
    if (!files->is_array()) throw ApiError(400, "files must be a list");
    std::vector<std::string> ids;
    for (const auto& f : files->as_array()) {
        const auto* id = f.is_object() ? f.as_object().if_contains("documentId") : nullptr;
        if (!id || !id->is_string() || id->as_string().empty())
            throw ApiError(400, "Each file must name its documentId");
        std::string text(id->as_string());
        // Keeps the first mention, so a, b, a becomes a, b. A repeat left in would reach
        // take_files after its first pass had claimed the file, and be refused as already
        // attached.
        if (std::find(ids.begin(), ids.end(), text) == ids.end()) ids.push_back(std::move(text));
    }
    // Counted after repeats are dropped, so 21 entries naming 20 different files are accepted.
    if (ids.size() > kMaxFiles) throw ApiError(400, "Too many files (at most " + std::to_string(kMaxFiles) + ")");
    return ids;
}

// The key prefix under which the claim page uploads the files of a note ("notes") or a
// justification ("justifications") of this claim.
std::string file_prefix(const Contract& contract, const Claim& claim, bool note) {
    // For contract C1 and claim P7 a note gives "contracts/C1/progress-claims/P7/notes/". The
    // closing slash matters, since take_files compares by prefix: without a separator after the
    // id, P7 would also match keys of P70.
    return "contracts/" + contract.id + "/progress-claims/" + claim.id + (note ? "/notes/" : "/justifications/");
}

// Takes the listed uploads for a new note or justification in the caller's transaction: each must
// be the caller's own unclaimed upload into this project under this claim's key prefix. What is
// stored comes from the file records, not from what the client said about them.
json::array take_files(db::Connection& c, const Request& r, const Place& p, const Claim& claim, bool note,
                       const std::string& owner_id, const std::string& user) {
    // The files are handled one at a time, with checks and claiming interleaved. A bad third file
    // is therefore found after the first two were claimed, and the exception has to undo those
    // claims by ending the caller's transaction.
    json::array out;
    const auto prefix = file_prefix(p.contract, claim, note);
    for (const auto& id : listed_files(r)) {
        auto file = files::find(c, id);
        if (!file) throw ApiError(400, "Uploaded file not found");
        if (file->uploaded_by != user) throw ApiError(400, "Only your own uploads can be attached");
        const auto key = files::client_key(c, id);
        // The project comes from the file record and the place within it from the key, so both
        // have to agree. An upload made for a note does not pass as a justification, because the
        // two prefixes differ.
        if (file->project_id != p.contract.project_id || !key.starts_with(prefix))
            throw ApiError(400, "The file " + file->file_name + " was not uploaded for this claim");
        if (file->owner_kind != files::kUnclaimed)
            throw ApiError(400, "The file " + file->file_name + " is already attached");
        // The owner row does not exist yet: the caller made owner_id beforehand and inserts the
        // note or justification after this returns. Sharing one transaction keeps a claimed file
        // from being left without its owner.
        files::claim(c, id, note ? kNoteFile : kJustificationFile, owner_id);
        // These details are stored with the entry as they stand now, and the claim page later
        // shows this copy without reading the file records again.
        out.push_back(json::object{{"documentId", file->id},
                                   {"fileName", file->file_name},
                                   {"fileSize", file->size},
                                   {"filePath", key},
                                   {"contentType", file->content_type}});
    }
    return out;
}

// The files of one note or justification.
void discard_entry_files(Services& s, db::Connection& c, std::string_view kind, const std::string& owner_id) {
    // Finds the files by their owner in stored_files, the link that take_files set, and not
    // through the JSON list kept in the entry.
    for (const auto& row :
         c.query("SELECT storage_key FROM stored_files WHERE owner_kind = $1 AND owner_id = $2", {kind, owner_id}))
        files::discard(s, c, row.text(0));
}

std::string bounded_text(const Request& r, const char* key, const char* what) {
    auto text = http::text_field(r, key);
    if (text.empty()) throw ApiError(400, std::string(what) + " is required");
    if (char_length(text) > kMaxText) throw ApiError(400, std::string(what) + " is too long");
    return text;
}

// Absent and empty input both give no value. The callers that update a column bind the result
// directly, so sending an empty note or reference clears the stored one.
std::optional<std::string> optional_text(const Request& r, const char* key, std::size_t limit) {
    auto text = http::non_empty(http::field(r, key));
    if (text && char_length(*text) > limit) throw ApiError(400, std::string(key) + " is too long");
    return text;
}

// Notes and justifications of the claim's lines, by line.
std::map<std::string, json::array> line_entries(db::Connection& c, const std::string& table,
                                                const std::string& claim_id) {
    // The table name becomes part of the SQL text, so it must be a constant of the caller and
    // never request input. Notes get the fixed kind 'note', while justifications carry a kind in
    // their own column.
    const bool notes = table == "claim_line_notes";
    const std::string kind = notes ? "'note'" : "e.kind";
    std::map<std::string, json::array> out;
    // The join on claim_lines limits the entries to this claim, and the left join on users keeps
    // those whose author no longer exists; they get an empty createdByName. Ordering by id after
    // the date gives entries with equal times a steady order.
    for (const auto& row :
         c.query("SELECT e.id, e.claim_line_id, e.text, e.files, e.created_by, e.date_created, u.first_name,"
                 " u.last_name, " +
                     kind + " AS kind FROM " + table +
                     " e JOIN claim_lines l ON l.id = e.claim_line_id LEFT JOIN users u ON u.id = e.created_by"
                     " WHERE l.claim_id = $1 ORDER BY e.date_created, e.id",
                 {claim_id})) {
        const auto name = trim(row.opt_text("first_name").value_or("") + " " + row.opt_text("last_name").value_or(""));
        out[row.text("claim_line_id")].push_back(
            json::object{{"id", row.text("id")},
                         {"kind", row.text("kind")},
                         {"text", row.text("text")},
                         {notes ? "noteText" : "justificationText", row.text("text")},
                         {"files", parsed(row.text("files"), json::array())},
                         {"createdBy", http::opt(row.opt_text("created_by"))},
                         {"createdByName", name},
                         {"dateCreated", row.text("date_created")}});
    }
    return out;
}

json::value default_tax_rate(db::Connection& c, const Contract& k) {
    if (auto t = contracts::default_tax_rate(c, k.project_id))
        return json::object{{"rate", money::to_json(t->rate)}, {"name", t->name}};
    return nullptr;
}

Response claim_page(Services& s, Request& r) {
    auto lease = s.db.acquire();
    auto& c = *lease;
    // The page is put together from many queries, so one snapshot covers them all. Otherwise a
    // save in between could show new line amounts beside old claim totals.
    db::ReadSnapshot snapshot(c);
    const auto p = place(c, r);
    const auto claim = claim_of(c, p, r.params.at("claimId"));
    const auto lines = claim_lines(c, claim.id);
    auto notes = line_entries(c, "claim_line_notes", claim.id);
    auto justifications = line_entries(c, "claim_line_justifications", claim.id);

    json::array line_list;
    // Holds pointers into lines, which is constant and outlives the map, so they stay valid. If
    // two lines name the same schedule item the later one is shown against it, while line_list
    // still has both.
    std::map<std::string, const Line*> by_item;
    for (const auto& l : lines) {
        if (l.schedule_item_id) by_item[*l.schedule_item_id] = &l;
        // Testing with count first avoids the empty entry that operator[] would add to the map for
        // a line without notes.
        const auto n = notes.count(l.id) ? notes[l.id].size() : 0;
        line_list.push_back(json::object{{"id", l.id},
                                         {"scheduleItemId", http::opt(l.schedule_item_id)},
                                         {"variationId", http::opt(l.variation_id)},
                                         {"position", l.position},
                                         {"rate", opt_decimal(l.rate)},
                                         {"whenComplete", money::to_json(l.when_complete)},
                                         {"previouslyApproved", money::to_json(l.previously_approved)},
                                         {"currentClaim", money::to_json(l.current_claim)},
                                         {"claimedToDate", money::to_json(l.claimed_to_date)},
                                         {"percentageComplete", money::to_json(l.percentage)},
                                         {"retentionHeld", money::to_json(l.retention_held)},
                                         {"assessedAmountThisClaim", opt_money(l.assessed_amount)},
                                         {"assessedQuantity", opt_decimal(l.assessed_quantity)},
                                         {"assessedRate", opt_decimal(l.assessed_rate)},
                                         {"assessmentExplanation", http::opt(l.assessment_explanation)},
                                         {"attachmentCount", n}});
    }

    json::array schedule;
    for (const auto& row : schedule_in_order(c, p.contract.id)) {
        json::object o{{"id", row.id},
                       {"type", row.section ? "section" : "item"},
                       {"itemNumber", row.item_number},
                       {"description", row.description},
                       {"parentId", http::opt(row.parent_id)},
                       {"level", row.level},
                       {"order", row.order},
                       {"quantity", opt_decimal(row.quantity)},
                       {"unitOfMeasure", http::opt(row.unit_of_measure)},
                       {"rate", opt_decimal(row.rate)},
                       {"totalValue", opt_money(row.total)},
                       {"budgetCode", http::opt(row.budget_code)},
                       {"taxRateId", http::opt(row.tax_rate_id)},
                       {"lineId", nullptr}};
        // Sections, and items with no line in this claim, keep a null lineId and get no claim
        // figures. They are still listed, so the page shows the full schedule even where items
        // were added after the claim was made.
        if (auto it = by_item.find(row.id); !row.section && it != by_item.end()) {
            const auto& l = *it->second;
            o["lineId"] = l.id;
            o["whenComplete"] = money::to_json(l.when_complete);
            o["previouslyApproved"] = money::to_json(l.previously_approved);
            o["currentClaim"] = money::to_json(l.current_claim);
            o["claimedToDate"] = money::to_json(l.claimed_to_date);
            o["percentageComplete"] = money::to_json(l.percentage);
            o["retentionHeld"] = money::to_json(l.retention_held);
            o["assessedAmountThisClaim"] = opt_money(l.assessed_amount);
            o["assessedQuantity"] = opt_decimal(l.assessed_quantity);
            o["justifications"] = justifications.count(l.id) ? justifications[l.id] : json::array();
            o["notes"] = notes.count(l.id) ? notes[l.id] : json::array();
        }
        schedule.push_back(std::move(o));
    }

    json::array timeline;
    // Events are sorted by time and then id, which fixes the order of several written at the same
    // moment. A payload that cannot be parsed shows as an empty object.
    for (const auto& e : c.query("SELECT id, event_type, payload, performed_by, date_created FROM claim_events"
                                 " WHERE claim_id = $1 ORDER BY date_created, id",
                                 {claim.id}))
        timeline.push_back(json::object{{"id", e.text("id")},
                                        {"eventType", e.text("event_type")},
                                        {"payload", parsed(e.text("payload"), json::object())},
                                        {"dateCreated", e.text("date_created")},
                                        {"performedBy", person(c, e.opt_text("performed_by"))}});

    auto claim_object = claim_json(claim, p.contract.total_value);
    claim_object["lines"] = std::move(line_list);
    claim_object["documents"] = json::array();
    claim_object["comments"] = json::array();
    claim_object["timeline"] = std::move(timeline);

    const auto& rc = p.contract.retention;
    json::array tiers;
    for (const auto& t : rc.tiers)
        tiers.push_back(json::object{{"threshold", money::to_json(t.threshold)}, {"rate", money::to_json(t.rate)}});
    // Basis::none becomes null. Leaving out a default case lets the compiler warn when a new basis
    // has no name here.
    auto basis_name = [](money::Basis b) -> json::value {
        switch (b) {
            case money::Basis::percentage:
                return "percentage";
            case money::Basis::max_value:
                return "max_value";
            case money::Basis::bank_guarantee:
                return "bank_guarantee";
            case money::Basis::tiered:
                return "tiered";
            case money::Basis::none:
                break;
        }
        return nullptr;
    };
    // Looks up the caller in the organisation they act for, which may be the host or the
    // contracted one. The result may be empty, and the id is then sent as null.
    auto membership = access::find_org_membership(c, http::caller_id(r), p.access.member_organisation_id);

    // canEditClaimed joins the submit right with draft status, so a claim that has been submitted
    // shows its claimed figures as read-only. totalRetentionHeld is worked out separately from the
    // claim's own retentionHeld and gets the claim's id for that purpose. The variation and
    // compliance members are fixed at zero or empty.
    return http::ok({
        {"claim", std::move(claim_object)},
        {"contract", json::object{{"id", p.contract.id},
                                  {"contractNumber", p.contract.contract_number},
                                  {"title", p.contract.title},
                                  {"contractCurrency", p.contract.currency}}},
        {"scheduleItems", std::move(schedule)},
        {"variationItems", json::array()},
        {"retentionConfig", json::object{{"basis", basis_name(rc.basis)},
                                         {"initialRate", money::to_json(rc.initial_rate)},
                                         {"maxValue", opt_decimal(rc.max_value)},
                                         {"variationBasis", basis_name(rc.variation_basis)},
                                         {"variationInitialRate", money::to_json(rc.variation_initial_rate)},
                                         {"variationMaxValue", opt_decimal(rc.variation_max_value)},
                                         {"tiers", std::move(tiers)}}},
        {"permissions", json::object{{"canSubmit", p.rights.submit},
                                     {"canApprove", p.rights.approve},
                                     {"canManageAttachments", p.rights.submit || p.rights.approve},
                                     {"canEditClaimed", p.rights.submit && claim.status == "draft"}}},
        {"membershipRole", p.host ? "host" : "contracted"},
        {"workflowStatus", nullptr},
        {"totalContractValue", money::to_json(p.contract.total_value)},
        {"contractWorksValue", money::to_json(p.contract.total_value)},
        {"approvedVariationsValue", money::to_json(Money())},
        {"totalRetentionHeld", money::to_json(retention_held_elsewhere(c, p.contract.id, claim.id))},
        {"defaultTaxRate", default_tax_rate(c, p.contract)},
        {"userOrganisationUserId", membership ? json::value(membership->member_id) : json::value(nullptr)},
        {"currentUser", person(c, http::caller_id(r))},
        {"complianceRequirements", json::array()},
        {"complianceDocuments", json::array()},
    });
}

// POST {claims}: create, submit, approve, reopen, update-notes.
Response claims_action(Services& s, Request& r) {
    const auto action = http::text_field(r, "action");
    const auto& user = http::caller_id(r);
    if (action == "create") {
        // The lease ends with the inner block, before create_claim runs. That function takes the
        // database and not a connection, so it has to get its own, and keeping this lease would
        // tie up a second one meanwhile.
        Place p;
        {
            auto lease = s.db.acquire();
            p = place(*lease, r);
        }
        require(p, nullptr, Action::create, user);
        auto notes = optional_text(r, "notes", kMaxText);
        auto claim = create_claim(s.db, p.contract, http::text_field(r, "periodStart"),
                                  http::text_field(r, "periodEnd"), notes, user);
        return http::ok({{"claim", claim_json(claim, p.contract.total_value)},
                         {"message", "Claim #" + std::to_string(claim.number) + " created"}});
    }

    // Only these names reach the transaction; anything else is refused before the database is
    // touched. Create is handled above because it has no claim to lock.
    static const std::map<std::string, Action, std::less<>> actions{{"submit", Action::submit},
                                                                    {"approve", Action::approve},
                                                                    {"reopen", Action::reopen},
                                                                    {"update-notes", Action::annotate}};
    auto found = actions.find(action);
    if (found == actions.end()) throw ApiError(400, "Unknown action");
    // This route's path stops at the list of claims, so the claim has to be named in the body.
    const auto claim_id = http::text_field(r, "claimId");
    if (claim_id.empty()) throw ApiError(400, "claimId is required");
    // Place, lock, permission check and change share one transaction. The order matters: require
    // judges the status read under the lock, so of two simultaneous approvals the second is judged
    // on what the first left behind.
    return s.db.transaction([&](db::Connection& c) {
        const auto p = place(c, r);
        const auto claim = locked_claim(c, p, claim_id);
        require(p, &claim, found->second, user);
        // Writing notes leaves the status alone, so it returns here without going through
        // transition.
        if (found->second == Action::annotate) {
            auto notes = optional_text(r, "notes", kMaxText);
            c.execute("UPDATE progress_claims SET notes = $2, date_modified = $3 WHERE id = $1",
                      {claim.id, notes, now_text()});
            record_event(c, claim.id, "contract.claim.notes.updated", "{}", user);
            return http::ok({{"message", "Notes updated"}});
        }
        transition(c, p.contract, claim, found->second, user);
        // The earlier claim is a copy from before the transition. Reading it again puts the new
        // status and times into the answer.
        const auto after = claim_of(c, p, claim_id);
        const auto n = std::to_string(after.number);
        // The last branch can only be reopen, because annotate has already returned.
        const char* done = found->second == Action::submit    ? " submitted for review"
                           : found->second == Action::approve ? " approved"
                                                              : " returned to draft";
        return http::ok({{"claim", claim_json(after, p.contract.total_value)}, {"message", "Claim #" + n + done}});
    });
}

Response delete_claim_route(Services& s, Request& r) {
    return s.db.transaction([&](db::Connection& c) {
        const auto p = place(c, r);
        const auto claim = locked_claim(c, p, r.params.at("claimId"));
        require(p, &claim, Action::remove, http::caller_id(r));
        // This finds the attached files by way of the claim's lines, so it has to run while those
        // rows still exist, before delete_claim.
        discard_line_files(s, c, "SELECT id FROM claim_lines WHERE claim_id = $1", claim.id);
        delete_claim(c, claim.id);
        return http::ok({{"message", "Claim #" + std::to_string(claim.number) + " deleted"}});
    });
}

Response patch_claim(Services& s, Request& r) {
    if (http::text_field(r, "action") != "update-external-reference") throw ApiError(400, "Unknown action");
    return s.db.transaction([&](db::Connection& c) {
        const auto p = place(c, r);
        const auto claim = locked_claim(c, p, r.params.at("claimId"));
        require(p, &claim, Action::annotate, http::caller_id(r));
        // An empty reference is stored as NULL and removes the earlier one. The event below
        // records the new value, so the timeline keeps what was set each time.
        auto reference = optional_text(r, "externalReference", 200);
        c.execute("UPDATE progress_claims SET external_reference = $2, date_modified = $3 WHERE id = $1",
                  {claim.id, reference, now_text()});
        record_event(c, claim.id, "contract.claim.external_reference.updated",
                     json::serialize(json::object{{"externalReference", http::opt(reference)}}), http::caller_id(r));
        return http::ok({{"externalReference", http::opt(reference)}, {"message", "External reference updated"}});
    });
}

// A missing member, null and a blank string all mean that no amount was given, which keeps an
// emptied input from being taken for zero. A value that is present but cannot be read as money is
// refused, with the member's name in the message.
std::optional<Money> money_member(const json::object& o, const char* key) {
    const auto* v = o.if_contains(key);
    if (!v || v->is_null()) return std::nullopt;
    if (v->is_string() && trim(std::string(v->as_string())).empty()) return std::nullopt;
    auto m = money::money_from_json(*v);
    if (!m) throw ApiError(400, std::string(key) + " is not an amount");
    return m;
}
// Follows the same rules as money_member, for quantities, rates and percentages.
std::optional<Decimal> decimal_member(const json::object& o, const char* key) {
    const auto* v = o.if_contains(key);
    if (!v || v->is_null()) return std::nullopt;
    if (v->is_string() && trim(std::string(v->as_string())).empty()) return std::nullopt;
    auto d = money::decimal_from_json(*v);
    if (!d) throw ApiError(400, std::string(key) + " is not a number");
    return d;
}
// A missing member or one of another type reads as empty text and raises no error here, so an
// absent lineId is passed on as an empty string.
std::string text_member(const json::object& o, const char* key) {
    const auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}
// Returns a reference either to the shared empty list or into the request's own JSON, so it is
// valid only while the request is unchanged. A body that is not an object counts as an empty list,
// but an object without the key is refused.
const json::array& list_member(const Request& r, const char* key) {
    static const json::array empty;
    if (!r.json.is_object()) return empty;
    const auto* v = r.json.as_object().if_contains(key);
    if (!v || !v->is_array()) throw ApiError(400, std::string(key) + " must be a list");
    return v->as_array();
}

// The line of this claim a note or justification is written against.
std::string line_of(db::Connection& c, const Claim& claim, const std::string& line_id) {
    // The rights and the lock apply to one claim only. A line id from another claim must therefore
    // fail here, or it could be written to under this claim's permissions.
    if (line_id.empty() ||
        !c.query_one("SELECT id FROM claim_lines WHERE id = $1 AND claim_id = $2", {line_id, claim.id}))
        throw ApiError(404, "Claim line not found");
    return line_id;
}

// POST {claimPage}: update-lines, create-note, delete-note, create-justification,
// delete-justification.
Response claim_page_action(Services& s, Request& r) {
    const auto action = http::text_field(r, "action");
    const auto& user = http::caller_id(r);
    return s.db.transaction([&](db::Connection& c) -> Response {
        // Access and the lock come before the action name is looked at, so a caller without access
        // gets the 404 whatever action was sent.
        const auto p = place(c, r);
        const auto claim = locked_claim(c, p, r.params.at("claimId"));
        if (action == "update-lines") {
            require(p, &claim, Action::update_lines, user);
            std::vector<LineEntry> entries;
            for (const auto& u : list_member(r, "updates")) {
                if (!u.is_object()) throw ApiError(400, "Each update must be an object");
                const auto& o = u.as_object();
                // Up to three figures can describe the same progress, and each may be absent. They
                // are passed on as given, leaving update_lines to settle which one counts.
                entries.push_back({text_member(o, "lineId"), decimal_member(o, "percentageComplete"),
                                   money_member(o, "claimedToDate"), money_member(o, "currentClaim")});
            }
            update_lines(c, p.contract, claim, entries, user);
            return http::ok({{"message", "Changes saved successfully"}});
        }
        if (action == "create-note" || action == "create-justification") {
            const bool note = action == "create-note";
            // Notes and justifications share this code but not the rule: each asks for its own
            // action, so the verdict can differ for the same person and status.
            require(p, &claim, note ? Action::annotate : Action::justify, user);
            const auto line = line_of(c, claim, http::text_field(r, "claimLineId"));
            const auto text = bounded_text(r, note ? "noteText" : "justificationText", note ? "Note" : "Justification");
            // Made before the insert because take_files needs it as the owner of the attached
            // files.
            const auto id = ids::random_id();
            // Stored as JSON text, which line_entries parses again for the page. With no files
            // this is an empty list.
            const auto files = json::serialize(take_files(c, r, p, claim, note, id, user));
            if (note)
                c.execute(
                    "INSERT INTO claim_line_notes (id, claim_line_id, text, files, created_by, date_created)"
                    " VALUES ($1, $2, $3, $4, $5, $6)",
                    {id, line, text, files, user, now_text()});
            else
                c.execute(
                    "INSERT INTO claim_line_justifications (id, claim_line_id, kind, text, files, created_by,"
                    " date_created) VALUES ($1, $2, 'assessment', $3, $4, $5, $6)",
                    {id, line, text, files, user, now_text()});
            // The event names the line but leaves out the text, so deleting the entry later leaves
            // no copy of it in the timeline.
            record_event(c, claim.id, note ? "contract.claim.note.created" : "contract.claim.justification.created",
                         json::serialize(json::object{{"lineId", line}}), user);
            return http::ok({{note ? "noteId" : "justificationId", id}});
        }
        if (action == "delete-note" || action == "delete-justification") {
            const bool note = action == "delete-note";
            require(p, &claim, note ? Action::annotate : Action::justify, user);
            // One of two fixed names, so the SQL built from it below contains nothing from the
            // request.
            const std::string table = note ? "claim_line_notes" : "claim_line_justifications";
            const auto id = http::text_field(r, note ? "noteId" : "justificationId");
            // Going through claim_lines ties the entry to the locked claim. An id that belongs to
            // another claim is reported as not found.
            auto row = c.query_one("SELECT e.created_by FROM " + table +
                                       " e JOIN claim_lines l ON l.id = e.claim_line_id"
                                       " WHERE e.id = $1 AND l.claim_id = $2",
                                   {id, claim.id});
            if (!row) throw ApiError(404, note ? "Note not found" : "Justification not found");
            // A note is its author's to delete, or an approver's.
            if (note && row->opt_text("created_by") != user && !p.rights.approve)
                throw ApiError(403, "Only the author or an approver can delete this note");
            // Clears the attachments along with the entry. Deleting only the row would leave files
            // owned by an id that no longer exists, which claim_file would then refuse to send.
            discard_entry_files(s, c, note ? kNoteFile : kJustificationFile, id);
            c.execute("DELETE FROM " + table + " WHERE id = $1", {id});
            record_event(c, claim.id, note ? "contract.claim.note.deleted" : "contract.claim.justification.deleted",
                         "{}", user);
            return http::ok();
        }
        throw ApiError(400, "Unknown action");
    });
}

// Reads the whole list before anything is written, so a malformed entry is refused before assess
// runs. The quantity, rate and amount of a line may each be absent and are handed over that way.
Response assess_route(Services& s, Request& r) {
    const auto& user = http::caller_id(r);
    return s.db.transaction([&](db::Connection& c) {
        const auto p = place(c, r);
        const auto claim = locked_claim(c, p, r.params.at("claimId"));
        require(p, &claim, Action::assess, user);
        std::vector<LineAssessment> list;
        for (const auto& a : list_member(r, "lineAssessments")) {
            if (!a.is_object()) throw ApiError(400, "Each line assessment must be an object");
            const auto& o = a.as_object();
            LineAssessment e{text_member(o, "lineId"), decimal_member(o, "assessedQuantity"),
                             decimal_member(o, "assessedRate"), money_member(o, "assessedAmountThisClaim"),
                             std::nullopt};
            // An explanation of spaces alone is treated as not given, and the length limit applies
            // to the trimmed text.
            auto explanation = trim(text_member(o, "assessmentExplanation"));
            if (!explanation.empty()) {
                if (char_length(explanation) > kMaxText) throw ApiError(400, "assessmentExplanation is too long");
                e.explanation = explanation;
            }
            list.push_back(std::move(e));
        }
        assess(c, p.contract, claim, list, optional_text(r, "generalExplanation", kMaxText), user);
        // Runs after assess in the same transaction, so it sees the amounts just saved. Lines that
        // still need a justification do not block the save; their ids go back with the success
        // answer so that the page can ask for the reasons.
        const auto missing = unjustified_lines(c, claim.id);
        json::array ids;
        for (const auto& id : missing) ids.push_back(json::value(id));
        return http::ok({{"message", "Assessment saved successfully"}, {"linesRequiringJustification", ids}});
    });
}

// GET {claims}/{claimId}/files/{fileId}: a file of one of the claim's line notes or
// justifications, for whoever sees the claim; ?preview=true shows it inline.
Response claim_file(Services& s, Request& r) {
    // Declared outside the block so that the record survives it. The lease and snapshot end there
    // and are not held while the file is being sent.
    std::optional<files::FileRecord> file;
    {
        auto lease = s.db.acquire();
        auto& c = *lease;
        db::ReadSnapshot snapshot(c);
        const auto p = place(c, r);
        const auto claim = claim_of(c, p, r.params.at("claimId"));
        file = files::find(c, r.params.at("fileId"));
        // Both branches of the ownership test use this subquery, and both refer to the same $2. A
        // file passes only if its owner is a note or justification on one of this claim's lines,
        // so knowing a file id is not enough to fetch it through a claim.
        const std::string lines = "(SELECT id FROM claim_lines WHERE claim_id = $2)";
        if (!file ||
            !c.query_one("SELECT 1 FROM stored_files WHERE storage_key = $1 AND ((owner_kind = $3 AND owner_id IN"
                         " (SELECT id FROM claim_line_notes WHERE claim_line_id IN " +
                             lines +
                             ")) OR (owner_kind = $4 AND owner_id IN"
                             " (SELECT id FROM claim_line_justifications WHERE claim_line_id IN " +
                             lines + ")))",
                         {file ? file->id : std::string(), claim.id, kNoteFile, kJustificationFile}))
            throw ApiError(404, "File not found");
    }
    // Only the exact text "true" shows the file inline; any other value, or none, sends it as an
    // attachment.
    const bool preview = r.query_value("preview").value_or("") == "true";
    return files::send(s, r, *file, preview ? files::Disposition::inline_ : files::Disposition::attachment);
}

}  // namespace

void register_routes(http::Router& router, Services& s) {
    // Both pages are read under the page address. Changes to a whole claim, assessments and file
    // downloads use this one.
    const std::string claims = "/api/contracts/{organisationId}/{projectId}/{contractId}/progressclaims";
    const std::string page = "/api/project/{organisationId}/{projectId}/contracts/{contractId}/progressclaims";
    // The routes ask only for the view permission, even those that change data. Whether a change
    // is allowed also depends on the caller's side of the contract and the claim's status, which
    // the handlers check through place and require.
    auto view = [] { return Access::project_member(kModule, "can_view_contracts"); };
    // 16 << 20 is 16,777,216 bytes. The two routes whose body can carry an entry for each line
    // pass it as their limit.
    constexpr std::size_t kLinesLimit = 16 << 20;  // a claim of many thousand lines

    router.add({Method::get, page, view(), guarded(s, claims_page)});
    router.add({Method::get, page + "/{claimId}", view(), guarded(s, claim_page)});
    router.add({Method::post, claims, view(), guarded(s, claims_action), BodyKind::json});
    router.add({Method::del, claims + "/{claimId}", view(), guarded(s, delete_claim_route)});
    router.add({Method::patch, claims + "/{claimId}", view(), guarded(s, patch_claim), BodyKind::json});
    router.add({Method::get, claims + "/{claimId}/files/{fileId}", view(), guarded(s, claim_file)});
    router.add(
        {Method::post, claims + "/{claimId}/assess", view(), guarded(s, assess_route), BodyKind::json, kLinesLimit});
    // The claim page's own address answers its line-level actions.
    router.add({Method::post, "/{organisationId}/{projectId}/contracts/{contractId}/progressclaims/{claimId}", view(),
                guarded(s, claim_page_action), BodyKind::json, kLinesLimit});
}

}  // namespace brenso::claims
