// Who may reach a document revision. A revision belongs to a project; the caller must be in that
// project with the documents module, and a revision not yet issued in mail is seen only by the
// organisation that uploaded it. Everything else answers 404, as if the revision did not exist.
#pragma once

#include "access/membership.hpp"
#include "app/services.hpp"
#include "documents/store.hpp"
#include "files/store.hpp"
#include "http/message.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace brenso::documents {

// The stored file of a document revision the caller may see (project membership, the
// documents module, and the unmailed-revision visibility rule); ApiError 404 otherwise.
files::FileRecord readable(Services&, const http::Request&, const std::string& document_id);
// The same for a list, in the given order; one unreadable id refuses the whole list (404).
std::vector<files::FileRecord> readable_all(Services&, const http::Request&, const std::vector<std::string>&);

// A revision with the caller's place in its project.
struct Held {
    Document document;
    access::ProjectAccess place;
    access::PermissionMap permissions;
    bool allows(std::string_view ability) const;
};

// The revision when the caller may see it: 404 "Document not found" otherwise, 403 when the
// caller sees it but lacks `ability` (empty: only the module).
Held require(db::Connection& c, const std::string& user_id, const std::string& document_id,
             std::string_view ability = {});

}  // namespace brenso::documents
