// A claim's documents as PDF: the progress claim (any status) and the payment schedule (approved
// claims only), made from the figures the service stored for the claim, never recomputed here.
// Whoever may see the contract may read them: the host organisation, and the contracted
// organisation for its own contracts. Previews are sent inline, downloads as attachments.
#include "access/membership.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "claims/store.hpp"
#include "contracts/config.hpp"
#include "core/ids.hpp"
#include "files/store.hpp"
#include "http/fields.hpp"
#include "organisations/store.hpp"
#include "reports/claims.hpp"
#include "reports/document.hpp"

#include <boost/json.hpp>

#include <map>

namespace brenso::claims {

namespace {

using http::Access;
using http::ApiError;
using http::Method;
using http::Request;
using http::Response;
using money::Decimal;
using money::Money;

reports::Party party(db::Connection& c, const std::string& organisation_id) {
    reports::Party p;
    if (organisation_id.empty()) return p;
    const auto row = organisations::find(c, organisation_id);
    if (!row) return p;
    p.name = row->text("name");
    p.business_number = row->opt_text("business_number").value_or("");
    // The main office as one line: street, then "city state postcode", then the country.
    auto join = [](std::string& out, const std::string& part, const char* sep) {
        if (part.empty()) return;
        if (!out.empty()) out += sep;
        out += part;
    };
    std::string street, town;
    join(street, row->opt_text("street_address1").value_or(""), ", ");
    join(street, row->opt_text("street_address2").value_or(""), ", ");
    join(town, row->opt_text("city").value_or(""), " ");
    join(town, row->opt_text("state").value_or(""), " ");
    join(town, row->opt_text("postal_code").value_or(""), " ");
    join(p.address, street, ", ");
    join(p.address, town, ", ");
    join(p.address, row->opt_text("country").value_or(""), ", ");
    return p;
}

// The default tax rate of the claim page (the project's), else GST at 10 %.
reports::TaxRate tax_rate(db::Connection& c, const Contract& k) {
    if (auto t = contracts::default_tax_rate(c, k.project_id)) return {t->name, t->rate};
    return {};
}

struct Loaded {
    reports::ClaimDocument document;
    std::string status;
};

Loaded load(db::Connection& c, const Request& r) {
    const auto project_id = r.param("projectId");
    const auto place = access::find_project_access(c, r.caller ? r.caller->user_id : std::string(),
                                                   r.param("organisationId"), project_id);
    if (!place) throw ApiError(404, "Project not found");
    const auto contract = find_contract(c, project_id, r.param("contractId"));
    const auto& mine = place->member_organisation_id;
    if (!contract || (mine != contract->organisation_id && mine != contract->contracted_organisation_id))
        throw ApiError(404, "Contract not found");
    const auto claim = find_claim(c, contract->id, r.param("claimId"));
    if (!claim) throw ApiError(404, "Claim not found");

    Loaded out;
    out.status = claim->status;
    auto& d = out.document;
    d.currency = claim->currency;
    d.contract_number = contract->contract_number;
    d.contract_title = contract->title;
    d.host = party(c, contract->organisation_id);
    d.contracted = party(c, contract->contracted_organisation_id);
    d.claim_number = claim->number;
    d.status = claim->status;
    d.period_start = claim->period_start;
    d.period_end = claim->period_end;
    d.due_date = claim->due_date.value_or("");
    d.external_reference = claim->external_reference.value_or("");
    d.submitted_at = claim->submitted_at.value_or("");
    d.reviewed_at = claim->reviewed_at.value_or("");
    d.contract_value = contract->total_value;
    d.tax = tax_rate(c, *contract);
    d.total_this_claim = claim->total_this_claim;
    d.total_to_date = claim->total_to_date;
    d.retention_held = claim->retention_held;
    d.assessed_total = claim->assessed_total;

    // The written justifications of each line, oldest first: the assessor's reasons.
    std::map<std::string, std::vector<std::string>> justifications;
    for (const auto& j : c.query("SELECT j.claim_line_id, j.text FROM claim_line_justifications j"
                                 " JOIN claim_lines l ON l.id = j.claim_line_id WHERE l.claim_id = $1"
                                 " ORDER BY j.date_created, j.id",
                                 {claim->id}))
        justifications[j.text(0)].push_back(j.text(1));

    // The claim's lines by schedule item; the schedule gives their order, numbers and sections.
    std::map<std::string, reports::ClaimDocumentLine> by_item;
    std::vector<reports::ClaimDocumentLine> unplaced;
    for (const auto& l : claim_lines(c, claim->id)) {
        reports::ClaimDocumentLine line;
        line.when_complete = l.when_complete;
        line.previously_approved = l.previously_approved;
        line.this_claim = l.current_claim;
        line.to_date = l.claimed_to_date;
        line.percentage = l.percentage;
        line.retention = l.retention_held;
        line.assessed = l.assessed_amount;
        // The justifications written for the line; else the explanation saved with the assessment.
        if (auto found = justifications.find(l.id); found != justifications.end()) {
            for (const auto& text : found->second) {
                if (!line.assessment_reason.empty()) line.assessment_reason += '\n';
                line.assessment_reason += text;
            }
        } else {
            line.assessment_reason = l.assessment_explanation.value_or("");
        }
        if (l.schedule_item_id && !by_item.contains(*l.schedule_item_id))
            by_item.emplace(*l.schedule_item_id, std::move(line));
        else
            unplaced.push_back(std::move(line));
    }
    for (const auto& row : schedule_in_order(c, contract->id)) {
        reports::ClaimDocumentLine line;
        if (!row.section) {
            auto found = by_item.find(row.id);
            if (found == by_item.end()) continue;  // added to the schedule after this claim was made
            line = std::move(found->second);
            by_item.erase(found);
        }
        line.section = row.section;
        line.level = row.level;
        line.item_number = row.item_number;
        line.description = row.description;
        line.budget_code = row.budget_code.value_or("");
        d.lines.push_back(std::move(line));
    }
    // Lines whose schedule item is gone still count: they close the list, so the totals add up.
    for (auto& [id, line] : by_item) unplaced.push_back(std::move(line));
    for (auto& line : unplaced) d.lines.push_back(std::move(line));
    return out;
}

Response export_claim(Services& s, Request& r) {
    const auto type = r.query_value("type").value_or("claim");
    if (type != "claim" && type != "schedule") throw ApiError(400, "Unknown export type: use claim or schedule");
    const bool preview = r.query_value("preview").value_or("") == "true";

    Loaded loaded;
    {
        auto lease = s.db.acquire();
        db::ReadSnapshot snapshot(*lease);
        loaded = load(*lease, r);
    }
    const bool schedule = type == "schedule";
    if (schedule && loaded.status != "approved") {
        // As the claim routes answer: the text as `message` (what the claim page shows) and `error`.
        const std::string text = "The payment schedule is available once the claim is approved";
        return Response::json(409, boost::json::object{{"success", false}, {"error", text}, {"message", text}});
    }

    const auto dir = s.config.data_dir / "tmp";
    std::filesystem::create_directories(dir);
    const auto path = dir / ("claim-" + ids::random_hex(12) + ".pdf");
    const auto& doc = loaded.document;
    try {
        if (schedule)
            reports::payment_schedule_pdf(doc, path);
        else
            reports::claim_pdf(doc, path);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        throw;
    }
    const auto name = schedule ? reports::payment_schedule_file_name(doc) : reports::claim_file_name(doc);
    auto res = files::send_temporary(path, "application/pdf", name);
    if (preview) res.headers.set("Content-Disposition", files::content_disposition(files::Disposition::inline_, name));
    return res;
}

}  // namespace

void register_export_routes(http::Router& router, Services& s) {
    router.add({Method::get, "/api/contracts/{organisationId}/{projectId}/{contractId}/progressclaims/{claimId}/export",
                Access::project_member("contracts", "can_view_contracts"), bind(s, export_claim)});
}

}  // namespace brenso::claims
