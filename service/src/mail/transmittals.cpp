// The transmittals register: per recipient organisation, which revision of each document went out
// in which sent mail item of the project.
//
// Only mail the caller's organisation can see counts: items it sent or received, or that the
// caller sent or received in person. The organisations to choose from are those that received
// such items holding document references; the matrix for one of them has a column per item sent
// to it (in order of sending) and a row per document number.
#include "access/membership.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "core/text.hpp"
#include "http/fields.hpp"
#include "mail/config.hpp"
#include "mail/store.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace brenso::mail {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::caller_id;
using http::Method;
using http::ok;
using http::Request;
using http::Response;

namespace {

// Most mail types a filter may name; more is not a request the page makes.
constexpr std::size_t kMaxTypeFilter = 100;

// Sent items of the project that the caller sees ($1 project, $2 the caller's organisation, $3 the
// caller), by the mail register's own rule.
std::string visible_sent() { return "mi.project_id = $1 AND mi.is_draft = 0 AND " + visible_condition("mi", 3, 2); }

std::vector<std::string> split_ids(const std::optional<std::string>& text) {
    std::vector<std::string> out;
    if (!text) return out;
    std::size_t i = 0;
    while (i <= text->size()) {
        auto j = text->find(',', i);
        if (j == std::string::npos) j = text->size();
        auto id = trim(std::string_view(*text).substr(i, j - i));
        if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
        i = j + 1;
    }
    if (out.size() > kMaxTypeFilter) throw ApiError(400, "Too many mail types");
    return out;
}

json::array project_mail_types(db::Connection& c, const std::string& project_id) {
    json::array out;
    for (const auto& t : active_types(c, project_id)) out.push_back(json::object{{"id", t.id}, {"name", t.name}});
    return out;
}

Response transmittals_page(Services& s, Request& r) {
    const auto org = r.param("organisationId"), project = r.param("projectId");
    const auto user = caller_id(r);
    const auto wanted = r.query_value("organisation");
    const auto type_filter = split_ids(r.query_value("mailTypes"));

    auto lease = s.db.acquire();
    db::ReadSnapshot snapshot(*lease);
    auto& c = *lease;
    const auto place = access::find_project_access(c, user, org, project);
    if (!place) throw ApiError(404, "Project not found");
    const auto& mine = place->member_organisation_id;

    json::array available;
    std::optional<std::string> selected_name;
    for (const auto& row : c.query(std::string("SELECT o.id, o.name FROM organisations o WHERE o.id IN"
                                               " (SELECT r.organisation_id FROM mail_items mi"
                                               " JOIN mail_recipients r ON r.mail_id = mi.id WHERE ") +
                                       visible_sent() +
                                       " AND EXISTS (SELECT 1 FROM mail_attachments a WHERE a.mail_id = mi.id"
                                       " AND a.kind = 'document-reference')) ORDER BY o.name, o.id",
                                   {project, mine, user})) {
        if (wanted && row.text(0) == *wanted) selected_name = row.text(1);
        available.push_back(json::object{{"id", row.text(0)}, {"name", row.text(1)}});
    }

    json::object page{{"availableOrganisations", std::move(available)},
                      {"mailTypes", project_mail_types(c, project)},
                      {"selectedMailTypes", json::value_from(type_filter)}};
    json::array numbers, infos, rows;
    if (selected_name) {
        page["selectedOrganisationId"] = *wanted;
        page["organisationName"] = *selected_name;

        // The whole matrix in one statement: every document reference of the visible sent items
        // that reached the organisation, in sending order.
        std::string sql =
            "SELECT mi.id, mi.mail_number, COALESCE(mi.date_sent, mi.date_created), a.reference_id, a.name,"
            " d.id, d.document_number, d.title, d.revision"
            " FROM mail_items mi"
            " JOIN mail_attachments a ON a.mail_id = mi.id AND a.kind = 'document-reference'"
            " LEFT JOIN documents d ON d.id = a.reference_id AND d.project_id = mi.project_id WHERE ";
        sql += visible_sent();
        sql += " AND EXISTS (SELECT 1 FROM mail_recipients x WHERE x.mail_id = mi.id AND x.organisation_id = $4)";
        db::Params params{project, mine, user, *wanted};
        if (!type_filter.empty()) {
            sql += " AND mi.mail_type_id IN (";
            for (std::size_t i = 0; i < type_filter.size(); ++i) {
                sql += (i ? ", $" : "$") + std::to_string(params.size() + 1);
                params.emplace_back(type_filter[i]);
            }
            sql += ")";
        }
        sql += " ORDER BY COALESCE(mi.date_sent, mi.date_created), mi.mail_number, a.position";

        struct Row {
            std::string title;
            json::object revisions;
        };
        std::map<std::string, Row> by_number;  // rows in document-number order
        std::set<std::string> columns;
        for (const auto& row : c.query(sql, params)) {
            const auto mail_id = row.text(0);
            const auto number = row.opt_text(1).value_or(mail_id);
            if (columns.insert(number).second) {
                numbers.push_back(json::string(number));
                infos.push_back(
                    json::object{{"mailNumber", number}, {"mailId", mail_id}, {"dateCreated", row.text(2)}});
            }
            // A reference whose revision has gone since keeps its attachment name and no link.
            const auto document_id = row.opt_text(5);
            const auto doc_number = document_id ? row.text(6) : row.opt_text(4).value_or("");
            auto& entry = by_number[doc_number];
            if (document_id) entry.title = row.text(7);
            entry.revisions[number] = json::object{{"revision", document_id ? row.text(8) : std::string()},
                                                   {"documentId", http::opt(document_id)}};
        }
        for (auto& [doc_number, row] : by_number)
            rows.push_back(json::object{
                {"documentNumber", doc_number}, {"title", row.title}, {"revisions", std::move(row.revisions)}});
    }
    page["mailNumbers"] = std::move(numbers);
    page["mailNumbersInfo"] = std::move(infos);
    page["transmittals"] = std::move(rows);
    return ok(std::move(page));
}

}  // namespace

void register_transmittal_routes(http::Router& router, Services& s) {
    // Reading the register is reading documents: the matrix names only revisions the caller's
    // organisation already sent or received.
    router.add({Method::get, "/api/project/{organisationId}/{projectId}/documents/transmittals",
                Access::project_member("documents", "can_view_documents"), bind(s, transmittals_page)});
}

}  // namespace brenso::mail
