// Contracts: the register, the creation page and creation, deletion, the contract header of the
// contract pages, the project's contract settings (activation and defaults), and the people of
// an organisation a contract may name as contacts.
//
// A contract binds the project's host organisation to a contracted organisation. People of the
// host see every contract of the project; people of another organisation only the contracts
// with their organisation. Creating, deleting and setting up contracts is for the host.
#include "access/membership.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "claims/sums.hpp"
#include "contracts/config.hpp"
#include "contracts/store.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "directory/store.hpp"
#include "http/fields.hpp"
#include "money/budget_code.hpp"
#include "money/json.hpp"
#include "organisations/store.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

namespace brenso::contracts {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::BodyKind;
using http::caller_id;
using http::FieldErrors;
using http::IdSource;
using http::Method;
using http::ok;
using http::Request;
using http::Response;
using money::Decimal;
using money::Money;

namespace {

// These names go to the router with each project route. can_create_contracts also guards the
// activation and defaults routes, so whoever may create contracts passes that gate for the
// project's contract settings too.
constexpr const char* kModule = "contracts";
constexpr const char* kView = "can_view_contracts";
constexpr const char* kCreate = "can_create_contracts";
constexpr const char* kDelete = "can_delete_contracts";

// Where the caller stands in the project: the host organisation and the one they represent.
struct Place {
    // Both ids come from the access lookup in place_of, not from the request path. Host rights
    // rest on comparing the two, so they must be filled together from one lookup.
    std::string host_id;
    std::string organisation_id;
    bool is_host() const { return host_id == organisation_id; }
};

// The organisation id may be empty: handlers whose path names only the project pass "". No access
// is answered with the same 404 whether or not the project exists.
Place place_of(db::Connection& c, const Request& r, const std::string& organisation_id, const std::string& project_id) {
    auto found = access::find_project_access(c, caller_id(r), organisation_id, project_id);
    if (!found) throw ApiError(404, "Project not found");
    return {found->host_organisation_id, found->member_organisation_id};
}

// The order of the checks matters to the caller: someone without access to the project gets 404
// from place_of, and only a person already known to the project gets the 403 with the given
// refusal. Writing handlers call this first inside their transaction, so it throws before anything
// is changed.
Place host_place(db::Connection& c, const Request& r, const std::string& organisation_id, const std::string& project_id,
                 const char* refusal) {
    auto place = place_of(c, r, organisation_id, project_id);
    if (!place.is_host()) throw ApiError(403, refusal);
    return place;
}

// The organisations in the project other than the host, by name: {id, name}.
json::array contracted_choices(db::Connection& c, const std::string& project_id, const std::string& host_id) {
    json::array out;
    // project_members holds people, so an organisation with five of them would come back five
    // times without DISTINCT. name_key is selected, though not handed out, because a DISTINCT
    // query can order only by columns it selects.
    for (const auto& r : c.query("SELECT DISTINCT o.id, o.name, o.name_key FROM project_members pm"
                                 " JOIN organisations o ON o.id = pm.organisation_id"
                                 " WHERE pm.project_id = $1 AND pm.organisation_id <> $2 ORDER BY o.name_key, o.id",
                                 {project_id, host_id}))
        out.push_back(json::object{{"id", r.text(0)}, {"name", r.text(1)}});
    return out;
}

// ---- Creation: reading and checking the form

constexpr const char* kRetentionBases[] = {"percentage", "max_value", "bank_guarantee", "tiered"};

// Reads one JSON object field by field and gathers the faults instead of stopping at the first. A
// reader gives nothing both for a missing field and for most refused ones; only errors tells the
// two apart, so callers must look at errors before they use the values.
class Form {
public:
    // Keeps a pointer into the body, not a copy, so the JSON value must outlive the Form. A body
    // that is not an object leaves the pointer null, and each field then reads as missing.
    explicit Form(const json::value& body) : body_(body.is_object() ? &body.as_object() : nullptr) {}

    // Messages by field name; one field can carry several. Being empty is the condition for a
    // contract to be inserted.
    FieldErrors errors;

    const json::value* get(const char* name) const { return body_ ? body_->if_contains(name) : nullptr; }

    // Trimmed text; empty, missing or null is nothing. Numbers are read as their text.
    std::optional<std::string> text(const char* name) const { return text_of(get(name)); }

    // Only strings and integers count as text: 12 becomes "12", while 12.5, true, a list or an
    // object is nothing, just as a string of blanks is. A required field sent in one of those
    // forms is therefore reported as missing.
    static std::optional<std::string> text_of(const json::value* v) {
        if (!v || v->is_null()) return std::nullopt;
        std::string s;
        if (v->is_string())
            s = trim(std::string_view(v->as_string()));
        else if (v->is_int64())
            s = std::to_string(v->as_int64());
        else if (v->is_uint64())
            s = std::to_string(v->as_uint64());
        else
            return std::nullopt;
        if (s.empty()) return std::nullopt;
        return s;
    }

    void fail(const std::string& field, const std::string& message) { errors[field].push_back(message); }

    // Text that is too long is still handed back; the noted error is what keeps it from being
    // stored.
    std::optional<std::string> bounded(const char* name, std::size_t max, const std::string& message) {
        auto v = text(name);
        if (v && char_length(*v) > max) fail(name, message);
        return v;
    }

    // A missing date is accepted and gives nothing. A faulty one gives nothing as well but leaves
    // an error.
    std::optional<std::string> date(const char* name) {
        auto v = text(name);
        if (v && !valid_date(*v)) {
            fail(name, "Please select a valid date.");
            return std::nullopt;
        }
        return v;
    }

    // A decimal sent as a number or as text, within [low, high] when given.
    std::optional<Decimal> decimal(const char* name, std::optional<Decimal> low, std::optional<Decimal> high,
                                   const std::string& message) {
        const auto* v = get(name);
        // A blank string is what an empty input sends, so it counts as missing here rather than
        // failing to parse below.
        if (!v || v->is_null() || (v->is_string() && trim(std::string_view(v->as_string())).empty()))
            return std::nullopt;
        // Stays empty for text that does not parse and for other kinds such as a boolean or a
        // list, and the check below then reports it.
        std::optional<Decimal> d;
        if (v->is_string())
            d = Decimal::try_parse(std::string_view(v->as_string()));
        else if (v->is_number())
            d = money::decimal_from_json(*v);
        // Both bounds are inclusive: with 0 and 100 as limits, 0 and 100 pass and 100.5 is
        // refused. An absent bound is not checked.
        if (!d || (low && *d < *low) || (high && *d > *high)) {
            fail(name, message);
            return std::nullopt;
        }
        return d;
    }

    // A whole number of at least 1, without a fractional part.
    std::optional<std::int64_t> whole(const char* name, const std::string& message) {
        // Without bounds, decimal() reports only what is not a number. Returning here when it
        // gives nothing keeps a faulty field from getting the same message twice.
        auto d = decimal(name, std::nullopt, std::nullopt, message);
        if (!d) return std::nullopt;
        const auto units = d->units();
        // units() counts in steps of 1/scale, so a whole number is an exact multiple of scale. 30
        // leaves no remainder and gives 30; 30.5 leaves half of scale and is refused; 0 is below
        // one scale. The last test keeps the result within 32 bits although the return type is
        // wider.
        if (units % Decimal::scale != 0 || units < Decimal::scale ||
            units / Decimal::scale > std::numeric_limits<std::int32_t>::max()) {
            fail(name, message);
            return std::nullopt;
        }
        return units / Decimal::scale;
    }

    // Nothing sent stays nothing, unlike choice(), which falls back to a default.
    std::optional<std::string> basis(const char* name) {
        auto v = text(name);
        if (!v) return std::nullopt;
        for (const auto* b : kRetentionBases)
            if (*v == b) return v;
        fail(name, "Please select a valid retention basis");
        return std::nullopt;
    }

    // Retention tiers: a list of {threshold, rate}, thresholds at least 0 and distinct, rates from 0
    // to 100; handed back by threshold ascending.
    std::vector<money::Tier> tiers(const char* name) {
        // The list is taken whole or not at all: the first fault notes one message for the field
        // and returns an empty list, so no partial set of tiers gets out.
        const auto* v = get(name);
        std::vector<money::Tier> out;
        if (!v || v->is_null()) return out;
        const std::string message =
            "Each retention tier needs a distinct threshold of at least 0 and a rate between 0 and 100";
        // At most 20 tiers are accepted.
        if (!v->is_array() || v->as_array().size() > 20) {
            fail(name, message);
            return {};
        }
        for (const auto& e : v->as_array()) {
            // An entry that is not an object, or lacks a key, ends up with empty values here and
            // is refused by the single check below, so no separate branches are needed.
            const auto* o = e.if_object();
            const auto* threshold = o ? o->if_contains("threshold") : nullptr;
            const auto* rate = o ? o->if_contains("rate") : nullptr;
            auto t = threshold ? money::money_from_json(*threshold) : std::nullopt;
            auto r = rate ? money::decimal_from_json(*rate) : std::nullopt;
            if (!t || !r || t->is_negative() || r->is_negative() || *r > Decimal::from_int(100)) {
                fail(name, message);
                return {};
            }
            out.push_back({*t, *r});
        }
        // Sorting first puts equal thresholds next to each other, so comparing neighbours is
        // enough to find any repeat. Thresholds 5000, 0, 5000 become 0, 5000, 5000, and the last
        // pair fails the strict comparison.
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.threshold < b.threshold; });
        for (std::size_t i = 1; i < out.size(); ++i)
            if (!(out[i - 1].threshold < out[i].threshold)) {
                fail(name, message);
                return {};
            }
        return out;
    }

    // The first allowed value is the default, so the order of the list matters and the list must
    // not be empty. A wrong value also gives the default back, but with an error noted.
    std::string choice(const char* name, std::initializer_list<const char*> allowed, const std::string& message) {
        auto v = text(name);
        if (!v) return *allowed.begin();
        for (const auto* a : allowed)
            if (*v == a) return *v;
        fail(name, message);
        return *allowed.begin();
    }

    // A list of texts; nothing unless a list of texts was sent.
    std::optional<std::vector<std::string>> texts(const char* name) {
        // Three outcomes: missing or null gives an empty list, a list of texts gives those texts,
        // and anything else gives nothing. One blank or unreadable entry spoils the whole list. No
        // error is noted here; the caller chooses the message.
        const auto* v = get(name);
        std::vector<std::string> out;
        if (!v || v->is_null()) return out;
        if (!v->is_array()) return std::nullopt;
        for (const auto& e : v->as_array()) {
            auto s = text_of(&e);
            if (!s) return std::nullopt;
            out.push_back(*s);
        }
        return out;
    }

    // Accepts exactly YYYY-MM-DD for a day that exists in the calendar.
    static bool valid_date(const std::string& s) {
        if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
        // Checks all positions except the two dashes. The std::stoi calls below rely on it: they
        // would throw on letters and accept a sign or leading blanks.
        for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        const int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
        if (m < 1 || m > 12 || d < 1) return false;
        static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // Years divisible by 100 are leap years only when divisible by 400: 2000 and 2024 are,
        // 1900 is not.
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // The extra day applies to February alone: 2024-02-29 passes as 29 <= 28 + 1, 2023-02-29
        // fails as 29 > 28, and 2024-02-30 fails too.
        return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
    }

private:
    // Not owned; null when the body was not an object.
    const json::object* body_;
};

// The schedule rows of the form, each checked on its own; the tree is checked afterwards.
std::vector<ScheduleRow> read_items(Form& form, db::Connection& c, const std::string& host_id) {
    // A missing or null list gives no rows and no error here; whether an empty schedule is
    // acceptable is left to the tree check in create.
    std::vector<ScheduleRow> rows;
    const auto* list = form.get("items");
    if (!list || list->is_null()) return rows;
    if (!list->is_array()) {
        form.fail("items", "Schedule items must be a list");
        return rows;
    }
    std::size_t index = 0;
    for (const auto& v : list->as_array()) {
        // The index counts all entries, including those skipped below, so an error key such as
        // "items.2" points at the third entry of the list as it was sent.
        const std::string at = "items." + std::to_string(index++);
        if (!v.is_object()) {
            form.fail(at, "A schedule item must be an object");
            continue;
        }
        // Each entry gets its own Form to reuse the readers. Its errors sit under bare field
        // names, so they have to be carried over to the outer form; the fail lambda writes
        // straight to the outer form with the "items.N." prefix.
        Form item(v);
        auto fail = [&](const char* field, const std::string& message) { form.fail(at + "." + field, message); };
        ScheduleRow row;
        // An id sent with the row is kept, which lets the parentId of another row in the same form
        // name it. A row without one gets a random id.
        row.id = item.text("id").value_or("");
        if (row.id.empty()) row.id = ids::random_id();
        auto type = item.text("type").value_or("item");
        if (type != "item" && type != "section") fail("type", "Type must be section or item");
        // An unknown type has been reported above and is read on as an item, so faults in its
        // other fields are still found.
        row.section = type == "section";
        row.parent_id = item.text("parentId");
        row.item_number = item.text("itemNumber").value_or("");
        if (char_length(row.item_number) > 50) fail("itemNumber", "Item number must be 50 characters or fewer.");
        auto description = item.text("description");
        if (!description)
            fail("description", "Description is required");
        else if (char_length(*description) > 1000)
            fail("description", "Description must be 1000 characters or fewer.");
        row.description = description.value_or("");
        // Order may be a number or numeric text. NaN stands for "not readable", so a value of any
        // other kind falls through to the one check below.
        if (const auto* o = item.get("order"); o && !o->is_null()) {
            double order = std::nan("");
            if (o->is_number())
                order = o->to_number<double>();
            else if (o->is_string()) {
                const std::string s(o->as_string());
                char* end = nullptr;
                order = std::strtod(s.c_str(), &end);
                // strtod stops at the first character it cannot use, so the end pointer must reach
                // the end of the text: "3x" is refused, "1e3" gives 1000. Empty text needs its own
                // test, because there the end pointer already equals the start and the result
                // would be 0.
                if (s.empty() || end != s.c_str() + s.size()) order = std::nan("");
            }
            // Beyond NaN this also refuses infinity, which strtod returns for the text "inf" and
            // for numbers too large for a double.
            if (!std::isfinite(order))
                fail("order", "Order must be a number");
            else
                row.order = order;
        } else {
            // The index has already moved on, so subtracting 1 gives the entry's own position from
            // 0: the third entry gets order 2.
            row.order = static_cast<double>(index - 1);
        }
        // For a section, quantity, rate and unit are not read at all, so values sent for them are
        // dropped without an error.
        if (!row.section) {
            // No bounds are given, so negative quantities and rates are accepted.
            row.quantity = item.decimal("quantity", std::nullopt, std::nullopt, "Quantity must be a number");
            row.rate = item.decimal("rate", std::nullopt, std::nullopt, "Rate must be a number");
            // Carries the messages of the two decimal reads into the outer form under the row's
            // prefix. It has to run after both reads; the errors would otherwise stay in the
            // entry's own Form and the row would pass as correct.
            for (const auto& [field, messages] : item.errors)
                for (const auto& m : messages) fail(field.c_str(), m);
            row.unit_of_measure = item.text("unitOfMeasure");
            if (row.unit_of_measure && char_length(*row.unit_of_measure) > 50)
                fail("unitOfMeasure", "Unit must be 50 characters or fewer.");
        }
        if (auto code = item.text("budgetCode")) {
            // Stores the text rebuilt from the parsed code rather than the text as typed.
            if (auto parsed = money::parse_budget_code(*code))
                row.budget_code = money::budget_code_text(*parsed);
            else
                fail("budgetCode", "A budget code is a cost code and a cost type");
        }
        if (auto tax = item.text("taxRateId")) {
            // The rate must belong to the host organisation; the id alone is not enough, since it
            // comes from the request.
            if (c.query_one("SELECT 1 FROM tax_rates WHERE id = $1 AND organisation_id = $2", {*tax, host_id}))
                row.tax_rate_id = tax;
            else
                fail("taxRateId", "Tax rate not found");
        }
        // A row with faults is kept too, so the tree check afterwards still sees it. The errors
        // already noted prevent the insert.
        rows.push_back(std::move(row));
    }
    return rows;
}

// Accepts user ids or organisation membership ids of active members of the organisation;
// answers their user ids, or nothing when one is not such a person.
std::optional<std::vector<std::string>> contact_users(db::Connection& c, const std::vector<std::string>& ids,
                                                      const std::string& organisation_id) {
    // The answer has one user id for each id given, in the same order; a person named twice
    // appears twice.
    std::vector<std::string> out;
    for (const auto& id : ids) {
        // Tries the id as a user id and as a membership id in one query. The organisation and the
        // status apply to both, so a membership id from another organisation finds nothing.
        auto row = c.query_one(
            "SELECT user_id FROM organisation_members WHERE organisation_id = $1 AND status = 'member'"
            " AND (user_id = $2 OR id = $2)",
            {organisation_id, id});
        if (!row) return std::nullopt;
        out.push_back(row->text(0));
    }
    return out;
}

// Works in two stages that share one Form: first the fields that can be judged alone, then, in a
// transaction, those that depend on records. Errors from both stages are answered together, so the
// caller sees all the faults in one go. The contract k is filled across both stages and read again
// for the reply.
Response create(Services& s, Request& r) {
    const auto project_id = r.param("projectId");
    Form form(r.json);
    NewContract k;
    k.project_id = project_id;
    k.created_by = caller_id(r);

    auto title = form.text("title");
    // A missing title is reported with the same message as one that is too short.
    if (!title || char_length(*title) < 2)
        form.fail("title", "Title must be at least 2 characters.");
    else if (char_length(*title) > 200)
        form.fail("title", "Title must be 200 characters or fewer.");
    k.title = title.value_or("");
    k.description = form.bounded("description", 1000, "Description must be 1000 characters or fewer.");
    k.payment_terms = form.bounded("paymentTerms", 500, "Payment terms must be 500 characters or fewer.");
    k.notes = form.bounded("notes", 1000, "Notes must be 1000 characters or fewer.");
    k.start_date = form.date("startDate");
    k.execution_date = form.date("contractExecutionDate");
    k.estimated_completion_date = form.date("estimatedCompletionDate");
    k.actual_completion_date = form.date("actualCompletionDate");
    k.classification =
        form.choice("contractClassification", {"cost", "revenue"}, "Contract classification must be cost or revenue");
    k.progress_claim_frequency = form.choice("progressClaimFrequency", {"monthly", "weekly", "fortnightly"},
                                             "Progress claim frequency must be weekly, fortnightly or monthly");
    // Only the length is checked, so a currency need not be a known code.
    k.currency = form.text("contractCurrency").value_or("AUD");
    if (char_length(k.currency) > 5) form.fail("contractCurrency", "Currency must be 5 characters or fewer.");

    const auto zero = Decimal{};
    const auto hundred = Decimal::from_int(100);
    // A reference into k, so the lines below fill the contract itself.
    auto& rt = k.retention;
    rt.basis = form.basis("retentionBasis");
    rt.max_value = form.decimal("retentionMaxValue", zero, std::nullopt, "Max retention value must be positive");
    rt.initial_rate =
        form.decimal("retentionInitialRate", zero, hundred, "Initial retention rate must be between 0 and 100");
    rt.variation_basis = form.basis("retentionVariationBasis");
    rt.variation_max_value = form.decimal("retentionVariationMaxValue", zero, std::nullopt,
                                          "Variation max retention value must be positive");
    rt.variation_initial_rate = form.decimal("retentionVariationInitialRate", zero, hundred,
                                             "Variation initial rate must be between 0 and 100");
    rt.release_min_approval = form.decimal("retentionReleaseTriggerMinApproval", zero, hundred,
                                           "Min approval percentage must be between 0 and 100");
    rt.release_initial_amount = form.decimal("retentionReleaseTriggerInitialReleaseAmount", zero, hundred,
                                             "Initial release amount must be between 0 and 100");
    k.retention_tiers = form.tiers("retentionTiers");
    // tiers() also returns an empty list when it has refused one, so a faulty list with the tiered
    // basis carries both messages.
    if (rt.basis == "tiered" && k.retention_tiers.empty())
        form.fail("retentionTiers", "Tiered retention needs at least one tier");
    k.payment_terms_days = form.whole("paymentTermsDays", "Payment terms days must be a positive whole number");
    k.warranty_period_months = form.whole("warrantyPeriodMonths", "Warranty period must be a positive whole number");
    k.claim_starting_number =
        form.whole("claimStartingNumber", "Claim starting number must be a positive whole number");

    // Compliance types and workflow templates have no records yet: any id names nothing.
    auto compliance = form.texts("complianceRequirements");
    // Passes only when the field is missing, null or an empty list.
    if (!compliance || !compliance->empty()) form.fail("complianceRequirements", "Compliance type not found");
    for (const char* key : {"claimWorkflowTemplateId", "executionWorkflowTemplateId", "variationWorkflowTemplateId"})
        if (form.text(key)) form.fail(key, "Workflow template not found");

    // Gives nothing when there are errors, in which case nothing was inserted. Refusals by
    // host_place leave as exceptions instead and do not reach the form errors.
    auto created = s.db.transaction([&](db::Connection& c) -> std::optional<Created> {
        const auto place = host_place(c, r, "", project_id, "Only the host organisation can create contracts");
        // The contract belongs to the host organisation found by the access check; the path of
        // this route does not name one.
        k.organisation_id = place.host_id;

        // Keeps a copy of the matching type, since its prefix is needed for the insert. Searching
        // the project's own types means a type id from elsewhere is not accepted.
        std::optional<ContractType> type;
        if (auto id = form.text("contractTypeId"))
            for (auto& t : project_types(c, project_id))
                if (t.id == *id) type = t;
        if (!type)
            form.fail("contractTypeId", "Please select a contract type");
        else
            k.contract_type_id = type->id;

        auto status_id = form.text("contractStatusId");
        bool status_found = false;
        // The project's statuses are read only when an id was sent; a missing and an unknown id
        // get the same message.
        if (status_id)
            for (const auto& st : project_statuses(c, project_id)) status_found = status_found || st.id == *status_id;
        if (!status_found)
            form.fail("contractStatusId", "Please select a contract status");
        else
            k.contract_status_id = *status_id;

        auto organisation = form.text("contractedOrganisationId");
        bool organisation_found = false;
        // Uses the list the creation page offers, so what could be chosen there is what is
        // accepted here. It leaves out the host, which therefore cannot contract with itself.
        if (organisation)
            for (const auto& o : contracted_choices(c, project_id, place.host_id))
                organisation_found = organisation_found || o.at("id").as_string() == *organisation;
        if (!organisation_found)
            form.fail("contractedOrganisationId", "Please select a contracted organisation");
        else
            k.contracted_organisation_id = *organisation;

        auto contacts = form.texts("contactIds");
        if (!contacts || contacts->empty()) {
            // Contacts are checked against the contracted organisation, so this is skipped when
            // that organisation was not accepted; its own error already stops the creation.
            form.fail("contactIds", "Please select at least one contact");
        } else if (organisation_found) {
            auto users = contact_users(c, *contacts, k.contracted_organisation_id);
            if (!users)
                form.fail("contactIds", "Contacts must be people of the contracted organisation");
            else
                k.contact_user_ids = *users;
        }

        k.items = read_items(form, c, place.host_id);
        std::size_t at = 0;
        // complete_tree works on the rows in place and returns its fault as text, empty when there
        // is none, with the position of the row concerned in at. With no rows there is no position
        // to name, so the message goes to "items" itself.
        if (auto fault = complete_tree(k.items, &at); !fault.empty())
            form.fail(k.items.empty() ? "items" : "items." + std::to_string(at), fault);

        // The last gate before writing. The code below relies on it: a missing type has left an
        // error, so type is certain to hold a value past this line.
        if (!form.errors.empty()) return std::nullopt;
        // A type with no prefix, or an empty one, falls back to "C".
        const auto prefix = type->prefix && !type->prefix->empty() ? *type->prefix : std::string("C");
        return insert_contract(c, k, prefix);
    });
    if (!created) return http::form_errors(400, form.errors);
    // The redirect uses k.organisation_id, which the transaction set to the host's id, because the
    // request path holds no organisation.
    return ok(
        {{"message", "Contract created successfully"},
         {"contractId", created->id},
         {"contractNumber", created->contract_number},
         {"totalContractValue", money::to_json(created->total_value)},
         {"redirectTo", "/" + k.organisation_id + "/" + project_id + "/contracts/" + created->id + "/progressclaims"}});
}

// ---- Pages

json::object retention_defaults() {
    // Used twice by the creation page, merged into the form and as a block of its own, so both
    // show the same values. The keys are those create reads; numbers are given as text, which
    // decimal() accepts.
    return {{"retentionBasis", "percentage"},
            {"retentionMaxValue", "5"},
            {"retentionInitialRate", "10"},
            {"retentionVariationBasis", nullptr},
            {"retentionVariationMaxValue", nullptr},
            {"retentionVariationInitialRate", nullptr},
            {"retentionReleaseTriggerMinApproval", "90"},
            {"retentionReleaseTriggerInitialReleaseAmount", "50"}};
}

json::object initial_form() {
    // Apart from the retention fields and the schedule, which are added below, this gives the
    // creation form its starting values. The classification, frequency and currency match the
    // defaults create falls back to when they are not sent; change them together.
    json::object form{{"title", ""},
                      {"description", nullptr},
                      {"contractTypeId", ""},
                      {"contractStatusId", ""},
                      {"contractedOrganisationId", ""},
                      {"contactIds", json::array{}},
                      {"startDate", nullptr},
                      {"contractExecutionDate", nullptr},
                      {"estimatedCompletionDate", nullptr},
                      {"actualCompletionDate", nullptr},
                      {"contractClassification", "cost"},
                      {"progressClaimFrequency", "monthly"},
                      {"paymentTermsDays", nullptr},
                      {"warrantyPeriodMonths", nullptr},
                      {"paymentTerms", nullptr},
                      {"notes", nullptr},
                      {"contractCurrency", "AUD"},
                      {"claimStartingNumber", nullptr},
                      {"complianceRequirements", json::array{}},
                      {"claimWorkflowTemplateId", nullptr},
                      {"executionWorkflowTemplateId", nullptr},
                      {"variationWorkflowTemplateId", nullptr},
                      {"submitWithWorkflow", false}};
    for (auto& [key, value] : retention_defaults()) form[key] = value;
    // The form starts with one line whose figures agree: quantity 1 at rate 0 gives total 0.
    ScheduleRow first;
    first.id = "initial-item";
    first.item_number = "1";
    first.description = "Line item 1";
    first.quantity = Decimal::from_int(1);
    first.unit_of_measure = "item";
    first.rate = Decimal{};
    first.total = Money{};
    form["items"] = json::array{schedule_row_json(first)};
    return form;
}

Response create_page(Services& s, Request& r) {
    const auto org = r.param("organisationId"), project = r.param("projectId");
    // The connection is a reference into the lease, so the lease must live to the end of the
    // handler. The snapshot is declared after it and is therefore destroyed first, while the
    // connection is still held. The other reading handlers follow the same order.
    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    auto& c = *lease;
    const auto place = host_place(c, r, org, project, "Only the host organisation can create contracts");
    json::array types, statuses, tax_rates, cost_codes, cost_types;
    // These lists come from the project's settings, the same source create checks the chosen type
    // and status against.
    for (const auto& t : project_types(c, project)) types.push_back(type_json(t));
    for (const auto& st : project_statuses(c, project)) statuses.push_back(status_json(st));
    for (const auto& t : project_tax_rates(c, project)) tax_rates.push_back(tax_rate_json(t));
    for (const auto& cc : project_cost_codes(c, project)) cost_codes.push_back(cost_code_json(cc));
    for (const auto& t : project_cost_types(c, project)) cost_types.push_back(cost_type_json(t));
    // hasOrgTemplates asks the same question as activate_templates, which refuses with 400 when
    // the answer is no, so the page can tell beforehand whether activation will be accepted.
    return ok({{"form", initial_form()},
               {"contractTypes", std::move(types)},
               {"contractStatuses", std::move(statuses)},
               {"organisations", contracted_choices(c, project, place.host_id)},
               {"costCodes", std::move(cost_codes)},
               {"costTypes", std::move(cost_types)},
               {"taxRates", std::move(tax_rates)},
               {"retentionDefaults", retention_defaults()},
               // Compliance types and workflow templates have no records yet.
               {"complianceTypes", json::array{}},
               {"progressClaimWorkflowTemplates", json::array{}},
               {"executionWorkflowTemplates", json::array{}},
               {"variationWorkflowTemplates", json::array{}},
               {"hasOrgTemplates", organisation_has_contract_settings(c, place.host_id)},
               {"organisationId", org},
               {"projectId", project}});
}

Response register_page(Services& s, Request& r) {
    const auto org = r.param("organisationId"), project = r.param("projectId");
    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    auto& c = *lease;
    const auto place = place_of(c, r, org, project);
    // No organisation means no filter, which is the host's view. Anyone else gets their own
    // organisation as the filter, and the rows, totals and organisations below are all built from
    // this narrowed list.
    const auto contracts = project_contracts(
        c, project, place.is_host() ? std::nullopt : std::optional<std::string>(place.organisation_id));

    // Read once and kept by id, so that the loop over contracts needs no query per row. They cover
    // the whole host organisation, while the status list further down is the project's.
    std::map<std::string, json::object> types, statuses;
    for (const auto& row :
         c.query("SELECT id, name, prefix FROM contract_types WHERE organisation_id = $1", {place.host_id}))
        types[row.text(0)] = {{"id", row.text(0)}, {"name", row.text(1)}, {"prefix", http::opt(row.opt_text(2))}};
    for (const auto& row :
         c.query("SELECT id, name, style FROM contract_statuses WHERE organisation_id = $1", {place.host_id}))
        statuses[row.text(0)] = {{"id", row.text(0)}, {"name", row.text(1)}, {"style", row.text(2)}};

    // Collects the ids so the claim figures of all contracts come from one call.
    std::vector<std::string> ids;
    for (const auto& k : contracts) ids.push_back(k.id);
    const auto sums = claims::claim_sums(c, ids);

    // The organisation panel shows an organisation as the project directory does, with its people
    // in the project; one no longer in the project shows its own record.
    json::object organisations;
    std::set<std::string> named;
    // Limits the organisations sent back to those the visible contracts name, so a caller who is
    // not the host does not receive the rest of the project's directory here.
    for (const auto& k : contracts) named.insert(k.contracted_organisation_id);
    for (const auto& o : directory::project_organisations(c, project)) {
        const auto id = std::string(o.at("id").as_string());
        if (named.contains(id)) organisations[id] = o;
    }
    json::array data;
    // Running totals over the contracts of this reply. A contract's value enters executed only
    // when it has an execution date: of two contracts worth 100 and 50, with only the first
    // executed, total is 150 and executed 100.
    Money total, approved, retention, executed;
    int in_workflow = 0, overdue = 0;
    for (const auto& k : contracts) {
        // Fallback for organisations the directory did not give. The record is stored in the map,
        // so a second contract with the same organisation finds it without another query.
        if (!organisations.contains(k.contracted_organisation_id))
            if (auto o = organisations::find(c, k.contracted_organisation_id))
                organisations[k.contracted_organisation_id] = organisations::organisation_json(*o);
        // Taken after the insertion above on purpose: adding a key can move the object's storage
        // and leave the pointer dangling. It stays null when no record was found, and the reply
        // then gives null for the organisation.
        const auto* o = organisations.if_contains(k.contracted_organisation_id);
        // Gives null both for a contract without a type or status and for an id that is not in the
        // map.
        auto lookup = [](const std::map<std::string, json::object>& m, const std::optional<std::string>& id) {
            auto it = id ? m.find(*id) : m.end();
            return it == m.end() ? json::value(nullptr) : json::value(it->second);
        };
        const auto it = sums.find(k.id);
        // A contract with no entry in the sums is shown with default-made figures instead of being
        // left out.
        const auto claim = it == sums.end() ? claims::ContractClaimSums{} : it->second;
        data.push_back(json::object{
            {"id", k.id},
            {"contractNumber", k.contract_number},
            {"contractName", k.title},
            {"title", k.title},
            {"contractType", lookup(types, k.contract_type_id)},
            {"contractStatus", lookup(statuses, k.contract_status_id)},
            {"contractedOrganisation",
             o ? json::value(json::object{
                     {"id", k.contracted_organisation_id}, {"name", o->at("name")}, {"logoUrl", o->at("logoUrl")}})
               : json::value(nullptr)},
            {"contractClassification", k.classification},
            {"contractCurrency", k.currency},
            {"totalScheduleOfValues", money::to_json(k.total_value)},
            {"approvedAmount", money::to_json(claim.approved)},
            {"progressPercentage", money::to_json(money::percentage(claim.approved, k.total_value))},
            {"claimsCount", claim.count}});
        total += k.total_value;
        approved += claim.approved;
        retention += claim.retention_held;
        in_workflow += claim.in_workflow;
        overdue += claim.overdue;
        if (k.execution_date) executed += k.total_value;
    }
    // Stays null for callers who are not the host, so the project's totals are sent to the host
    // alone.
    json::value metrics = nullptr;
    // The overall percentage is worked out from the summed amounts, not averaged over contracts.
    // With 50 approved of 100 on one contract and 0 of 300 on another, it measures 50 against 400,
    // not the mean of 50% and 0%.
    if (place.is_host()) {
        // The project budget is not kept yet: no revised budget to measure execution against.
        metrics = json::object{{"currency", contracts.empty() ? std::string("AUD") : contracts.front().currency},
                               {"totalContractValue", money::to_json(total)},
                               {"totalApprovedAmount", money::to_json(approved)},
                               {"percentComplete", money::to_json(money::percentage(approved, total))},
                               {"claimsInWorkflow", in_workflow},
                               {"claimsOverdue", overdue},
                               {"totalExecutedValue", money::to_json(executed)},
                               {"totalRevisedBudget", 0},
                               {"percentExecuted", 0},
                               {"retentionHeld", money::to_json(retention)}};
    }
    json::array status_list;
    for (const auto& st : project_statuses(c, project)) status_list.push_back(status_json(st));
    return ok({{"contractsData", json::object{{"data", std::move(data)},
                                              {"contractStatuses", std::move(status_list)},
                                              {"organisations", std::move(organisations)},
                                              {"isHostOrganisation", place.is_host()},
                                              {"metrics", std::move(metrics)}}}});
}

// The contract when the caller's organisation may see it.
ContractRef visible_contract(db::Connection& c, const Place& place, const std::string& project,
                             const std::string& contract_id) {
    // A contract that belongs to another organisation gets the same 404 as one that does not
    // exist, so the reply does not reveal its presence.
    auto k = find_contract(c, project, contract_id);
    if (!k || (!place.is_host() && k->contracted_organisation_id != place.organisation_id))
        throw ApiError(404, "Contract not found");
    return *k;
}

Response header(Services& s, Request& r) {
    const auto org = r.param("organisationId"), project = r.param("projectId");
    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    auto& c = *lease;
    const auto place = place_of(c, r, org, project);
    const auto k = visible_contract(c, place, project, r.param("contractId"));
    // LEFT JOIN keeps the contract's row when it has no type or status; the names are then null.
    // The row is used without a check because the contract was found just before through the same
    // connection and snapshot. The columns are type, status, organisation, in that order.
    auto row = c.query_one(
        "SELECT t.name, st.name, o.name FROM contracts k LEFT JOIN contract_types t ON t.id = k.contract_type_id"
        " LEFT JOIN contract_statuses st ON st.id = k.contract_status_id"
        " LEFT JOIN organisations o ON o.id = k.contracted_organisation_id WHERE k.id = $1",
        {k.id});
    return ok({{"contract", json::object{{"id", k.id},
                                         {"contractNumber", k.contract_number},
                                         {"title", k.title},
                                         {"contractStatus", http::opt(row->opt_text(1))},
                                         {"contractType", http::opt(row->opt_text(0))},
                                         {"contractedOrganisation", http::opt(row->opt_text(2))},
                                         {"contractCurrency", k.currency}}},
               {"isHost", place.is_host()}});
}

Response remove(Services& s, Request& r) {
    const auto org = r.param("organisationId"), project = r.param("projectId");
    // Set inside the transaction and answered after it. The refusal has its own body with details,
    // so it is passed out as a response rather than thrown as an error.
    std::optional<Response> refused;
    s.db.transaction([&](db::Connection& c) {
        const auto place = host_place(c, r, org, project, "Only the host organisation can delete contracts");
        // The caller is known to be the host at this point, so this serves to answer 404 for an
        // unknown contract and to provide its number for the refusal.
        const auto k = visible_contract(c, place, project, r.param("contractId"));
        // Checked in the same transaction as the deletion and before it, so a refusal leaves both
        // the claims and the contract as they were.
        if (claims::has_approved_claims(c, k.id)) {
            refused = Response::json(
                409,
                json::object{{"success", false},
                             {"message", "Contracts with approved progress claims or variations cannot be deleted."},
                             {"error", "Contracts with approved progress claims or variations cannot be deleted."},
                             {"details", "Contract " + k.contract_number +
                                             " has approved progress claims. Keep it, or change its status "
                                             "instead."}});
            return;
        }
        // The claims go first, while the contract they belong to still exists. One transaction
        // covers both steps, so they belong together and should not be split.
        claims::delete_for_contract(s, c, k.id);
        delete_contract(c, k.id);
    });
    if (refused) return *refused;
    return ok({{"message", "Contract deleted successfully"}});
}

// ---- Project contract settings

Response activate_templates(Services& s, Request& r) {
    const auto project = r.param("projectId");
    s.db.transaction([&](db::Connection& c) {
        const auto place = host_place(c, r, "", project, "Only the host organisation can change contract settings");
        // Tested before the two writing calls, so an organisation without settings leaves the
        // project as it was.
        if (!organisation_has_contract_settings(c, place.host_id))
            throw ApiError(400, "Your organisation has no contract settings to activate");
        activate_organisation_settings(c, place.host_id, project);
        ensure_project_budget_settings(c, place.host_id, project);
    });
    return ok({{"message", "Contract settings activated for this project"}});
}

Response type_defaults(Services& s, Request& r) {
    const auto project = r.param("projectId");
    // The host check, the new types and the budget settings share one transaction. The types are
    // returned from it, and the reply is built only after it has ended.
    auto made = s.db.transaction([&](db::Connection& c) {
        const auto place = host_place(c, r, "", project, "Only the host organisation can change contract settings");
        auto types = create_default_types(c, place.host_id, project);
        ensure_project_budget_settings(c, place.host_id, project);
        return types;
    });
    json::array list;
    for (const auto& t : made) list.push_back(type_json(t));
    return ok({{"contractTypes", std::move(list)}, {"message", "Default contract types created successfully"}});
}

Response status_defaults(Services& s, Request& r) {
    const auto project = r.param("projectId");
    // The counterpart of type_defaults for statuses, with the same order of steps; a change to one
    // usually belongs in the other.
    auto made = s.db.transaction([&](db::Connection& c) {
        const auto place = host_place(c, r, "", project, "Only the host organisation can change contract settings");
        auto statuses = create_default_statuses(c, place.host_id, project);
        ensure_project_budget_settings(c, place.host_id, project);
        return statuses;
    });
    json::array list;
    for (const auto& st : made) list.push_back(status_json(st));
    return ok({{"contractStatuses", std::move(list)}, {"message", "Default contract statuses created successfully"}});
}

// ---- People of an organisation, for choosing contacts

Response organisation_users(Services& s, Request& r) {
    // A missing parameter becomes empty text and ends in the same 404 as an unknown organisation.
    const auto org = r.query_value("organisationId").value_or("");
    const auto& user = caller_id(r);
    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    auto& c = *lease;
    // Members of the organisation, and people in a project the organisation hosts or takes part in.
    const bool member = access::org_permissions(c, user, org).has_value();
    // The query runs only when the caller is not a member of the organisation. It looks for a
    // project the caller is in that the organisation either hosts or has people in, so two outside
    // organisations working on the same project can see each other's people.
    const bool shares_project =
        member || c.query_one(
                       "SELECT 1 FROM project_members mine JOIN projects p ON p.id = mine.project_id"
                       " WHERE mine.user_id = $1 AND (p.organisation_id = $2 OR EXISTS (SELECT 1 FROM"
                       " project_members theirs WHERE theirs.project_id = p.id AND theirs.organisation_id = $2))",
                       {user, org})
                      .has_value();
    // Unknown and unrelated organisations get the same answer, so a caller cannot find out which
    // ids exist.
    if (org.empty() || !shares_project) throw ApiError(404, "Organisation not found");
    json::array out;
    // Gives both the user id and the membership id; contact_users accepts either one as a contact.
    // The status filter is the same as there, so the people listed are those it would accept.
    for (const auto& row :
         c.query("SELECT u.id, m.id, u.first_name, u.last_name, u.email FROM organisation_members m"
                 " JOIN users u ON u.id = m.user_id WHERE m.organisation_id = $1 AND m.status = 'member'"
                 " ORDER BY u.first_name, u.last_name, u.email",
                 {org}))
        out.push_back(json::object{{"id", row.text(0)},
                                   {"organisationUserId", row.text(1)},
                                   {"firstName", row.text(2)},
                                   {"lastName", row.text(3)},
                                   {"email", row.text(4)}});
    // The reply is a bare list, unlike the objects the other handlers return.
    return Response::json(200, out);
}

// Project routes whose path names only the project.
Access project_path(const char* ability) {
    // Starts from the ordinary project rule and clears the source of the organisation, because
    // these paths have no {organisationId}. The handlers behind them pass an empty organisation to
    // host_place for the same reason.
    auto a = Access::project_member(kModule, ability);
    a.organisation_from = {};
    return a;
}

}  // namespace

void register_routes(http::Router& router, Services& s) {
    register_default_set();
    const std::string page = "/api/project/{organisationId}/{projectId}/contracts/";
    // The ability named here is only the first gate. Handlers that are for the host check that
    // themselves, since the route rule does not tell the host from other organisations in the
    // project.
    router.add({Method::get, page + "register", Access::project_member(kModule, kView), bind(s, register_page)});
    router.add({Method::get, page + "create", Access::project_member(kModule, kCreate), bind(s, create_page)});
    router.add({Method::get, page + "{contractId}/header", Access::project_member(kModule, kView), bind(s, header)});
    router.add(
        {Method::post, "/api/projects/{projectId}/contracts", project_path(kCreate), bind(s, create), BodyKind::json});
    router.add({Method::del, "/api/contracts/{organisationId}/{projectId}/{contractId}",
                Access::project_member(kModule, kDelete), bind(s, remove)});
    // The three settings routes declare a JSON body, but their handlers take all they need from
    // the path and the caller.
    router.add({Method::post, "/api/projects/{projectId}/activate-templates/contracts", project_path(kCreate),
                bind(s, activate_templates), BodyKind::json});
    router.add({Method::post, "/api/projects/{projectId}/contracts/templates/contract-types/defaults",
                project_path(kCreate), bind(s, type_defaults), BodyKind::json});
    router.add({Method::post, "/api/projects/{projectId}/contracts/templates/contract-statuses/defaults",
                project_path(kCreate), bind(s, status_defaults), BodyKind::json});
    // Being signed in is all the route asks, as the organisation comes from the query and not the
    // path. organisation_users itself decides whether the caller may see the people, so its check
    // must stay in place.
    router.add({Method::get, "/api/organisations/users", Access::signed_in(), bind(s, organisation_users)});
}

}  // namespace brenso::contracts
