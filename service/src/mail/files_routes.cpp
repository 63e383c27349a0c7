// Bytes of mail items: uploaded attachments, and the ZIPs of uploaded files and of referenced
// documents.
//
// An uploaded attachment is named by the key its uploader gave the file ("mail-attachments/..."),
// which mail_attachments keeps; the file behind it is the one an item holding the key took when it
// was saved (`attachment_file`). Whoever sees an item holding the key (and has the mail module in
// its project) may read it; before it is saved with an item, its uploader may.
#include "access/membership.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "archive/zip.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "documents/access.hpp"
#include "files/store.hpp"
#include "http/fields.hpp"
#include "mail/store.hpp"

#include <boost/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace brenso::mail {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::caller_id;
using http::Method;
using http::Request;
using http::Response;

namespace {

constexpr std::string_view kPrefix = "mail-attachments/";
constexpr const char* kFileNotFound = "File not found";

// Failures carry their text as `error` and `message`: the pages read either.
Response refuse(int status, const std::string& text) {
    return Response::json(status, json::object{{"success", false}, {"error", text}, {"message", text}});
}

using Fn = Response (*)(Services&, Request&);

http::Handler handler(Services& s, Fn fn) {
    return [&s, fn](Request& r) {
        try {
            return fn(s, r);
        } catch (const ApiError& e) {
            return refuse(e.status(), e.what());
        }
    };
}

// True when the caller, in the item's project with the mail module, sees the item.
bool sees(db::Connection& c, const std::string& user, const Item& item) {
    auto place = access::find_project_access(c, user, {}, item.project_id);
    if (!place || !access::allows(access::project_permissions(c, *place), "mail", "can_view_mail")) return false;
    return visible(c, item.id, user, place->member_organisation_id);
}

// The stored file behind a local attachment key, when it was uploaded into the item's project.
std::optional<files::FileRecord> held_file(db::Connection& c, const std::string& key, const std::string& project_id) {
    auto id = attachment_file(c, key);
    if (!id) return std::nullopt;
    auto file = files::find(c, *id);
    if (!file || file->project_id != project_id) return std::nullopt;
    return file;
}

// The file of a key the caller may read: through an item they see, or as its uploader.
files::FileRecord readable_attachment(db::Connection& c, const std::string& user, const std::string& key) {
    for (const auto& id : mails_holding_file(c, key)) {
        auto item = find_item(c, id);
        if (!item || !sees(c, user, *item)) continue;
        if (auto file = held_file(c, key, item->project_id)) return *file;
    }
    // Not in an item the caller sees (yet): their own upload under that key.
    auto own = c.query_one(
        "SELECT storage_key FROM stored_files WHERE uploaded_by = $1 AND client_key = $2"
        " ORDER BY created_at, storage_key LIMIT 1",
        {user, key});
    if (own)
        if (auto file = files::find(c, own->text(0))) return *file;
    throw ApiError(404, kFileNotFound);
}

Response attachment(Services& s, Request& r) {
    const auto key = std::string(kPrefix) + r.param("key");
    files::FileRecord file;
    {
        auto lease = s.db.acquire();
        db::ReadSnapshot snapshot(*lease);
        file = readable_attachment(*lease, caller_id(r), key);
    }
    const bool preview = r.query_value("preview").value_or("") == "true";
    return files::send(s, r, file, preview ? files::Disposition::inline_ : files::Disposition::attachment);
}

// The item of the path when the caller sees it.
Item seen_item(db::Connection& c, const Request& r) {
    auto item = find_item(c, r.param("mailId"));
    if (!item || !sees(c, caller_id(r), *item)) throw ApiError(404, "Mail item not found");
    return *item;
}

// A file made for one answer, removed unless it was handed over.
class Scratch {
public:
    explicit Scratch(const Services& s) {
        const auto dir = s.config.data_dir / "tmp";
        std::filesystem::create_directories(dir);
        path_ = dir / ("mail-" + ids::random_hex(12) + ".zip");
    }
    ~Scratch() {
        std::error_code ec;
        if (!released_) std::filesystem::remove(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path release() {
        released_ = true;
        return path_;
    }

private:
    std::filesystem::path path_;
    bool released_ = false;
};

Response zip_of(Services& s, const std::vector<archive::Entry>& entries, const char* name) {
    Scratch out(s);
    try {
        archive::write_zip(entries, out.path());
    } catch (const std::exception& e) {
        log::error(std::string("zip of mail files: ") + e.what());
        return refuse(500, "The ZIP file could not be made");
    }
    return files::send_temporary(out.release(), "application/zip", name);
}

Response uploaded_zip(Services& s, Request& r) {
    std::vector<archive::Entry> entries;
    {
        auto lease = s.db.acquire();
        db::ReadSnapshot snapshot(*lease);
        auto& c = *lease;
        const auto item = seen_item(c, r);
        for (const auto& a : attachments(c, item.id)) {
            if (a.kind != kLocal || !a.storage_key) continue;
            auto file = held_file(c, *a.storage_key, item.project_id);
            if (!file) continue;  // an upload removed since
            entries.push_back({files::local_path(s, *file), a.name.empty() ? file->file_name : a.name});
        }
    }
    if (entries.empty()) return refuse(404, "This mail item has no uploaded files");
    return zip_of(s, entries, "attachments.zip");
}

Response documents_zip(Services& s, Request& r) {
    std::vector<std::string> references;
    {
        auto lease = s.db.acquire();
        db::ReadSnapshot snapshot(*lease);
        const auto item = seen_item(*lease, r);
        for (const auto& a : attachments(*lease, item.id))
            if (a.kind == kDocumentReference && a.reference_id) references.push_back(*a.reference_id);
    }
    // Each revision by the register's own rule; one the caller may not read (or one deleted
    // since) is left out rather than refusing the rest.
    std::vector<archive::Entry> entries;
    for (const auto& id : references) {
        try {
            auto file = documents::readable(s, r, id);
            entries.push_back({files::local_path(s, file), file.file_name});
        } catch (const ApiError&) {}
    }
    if (entries.empty()) return refuse(404, "None of the referenced documents can be downloaded");
    return zip_of(s, entries, "documents.zip");
}

}  // namespace

void register_file_routes(http::Router& router, Services& s) {
    // Neither path names a project: each handler finds the item's project and checks the caller's
    // place and the mail module there.
    const std::string base = "/api/files/mail-attachments";
    router.add({Method::get, base + "/download-all/{mailId}", Access::signed_in(), handler(s, uploaded_zip)});
    router.add({Method::get, base + "/download-documents/{mailId}", Access::signed_in(), handler(s, documents_zip)});
    router.add({Method::get, base + "/{key...}", Access::signed_in(), handler(s, attachment)});
}

}  // namespace brenso::mail
