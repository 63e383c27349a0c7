/*
 * Turns a caller and a document id into either the stored file or a refusal. Both file readers go
 * through require, which finds the revision, then the caller's place in its project, then that
 * place's permissions, each step relying on the one before.
 */
#include "documents/access.hpp"

#include "http/fields.hpp"

namespace brenso::documents {

namespace {
constexpr const char* kModule = "documents";
constexpr const char* kView = "can_view_documents";
}  // namespace

bool Held::allows(std::string_view ability) const { return access::allows(permissions, kModule, ability); }

Held require(db::Connection& c, const std::string& user_id, const std::string& document_id, std::string_view ability) {
    auto d = find_document(c, document_id);
    auto place = d ? access::find_project_access(c, user_id, {}, d->project_id) : std::nullopt;
    // A missing revision leaves place empty, so the dereference of d is never reached without one.
    if (!place || !visible_to(*d, place->member_organisation_id)) throw http::ApiError(404, "Document not found");
    Held h{std::move(*d), std::move(*place), {}};
    h.permissions = access::project_permissions(c, h.place);
    // The view ability is needed even when another one is named.
    if (!h.allows(kView) || (!ability.empty() && !h.allows(ability)))
        throw http::ApiError(403, "You don't have permission to do this");
    return h;
}

files::FileRecord readable(Services& s, const http::Request& r, const std::string& document_id) {
    return readable_all(s, r, {document_id}).front();
}

std::vector<files::FileRecord> readable_all(Services& s, const http::Request& r, const std::vector<std::string>& ids) {
    if (ids.empty()) throw http::ApiError(400, "No documents were named");
    auto lease = s.db.acquire();
    // One snapshot covers the checks and file lookups of the whole list.
    db::ReadSnapshot snapshot(*lease);
    std::vector<files::FileRecord> out;
    out.reserve(ids.size());
    for (const auto& id : ids) {
        require(*lease, http::caller_id(r), id);
        auto file = files::find(*lease, id);
        if (!file) throw http::ApiError(404, "Document not found");
        out.push_back(std::move(*file));
    }
    return out;
}

}  // namespace brenso::documents
