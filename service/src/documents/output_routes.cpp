// Files out of the register: preview and download of one revision, its page count, one PDF of
// several revisions, a ZIP of several, thumbnails, and automatic extraction. Every revision is
// reached through the visibility rule (documents::readable); the libraries' work runs on the
// handler pool, and what they make for one answer goes to a temporary file that is streamed once.
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "archive/zip.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "documents/access.hpp"
#include "extraction/extract.hpp"
#include "files/store.hpp"
#include "http/fields.hpp"
#include "pdf/pdf.hpp"
#include "thumbnails/store.hpp"

#include <boost/json.hpp>

namespace brenso::documents {

namespace {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::BodyKind;
using http::Method;
using http::Request;
using http::Response;

constexpr const char* kModule = "documents";
constexpr const char* kView = "can_view_documents";
// One combined PDF or ZIP holds at most this many revisions.
constexpr std::size_t kMaxSet = 1000;

// Failures of the set downloads carry the text as `message` too, which is where the client looks.
Response refuse(int status, const std::string& text) {
    return Response::json(status, json::object{{"success", false}, {"error", text}, {"message", text}});
}

std::vector<std::string> document_ids(const Request& r) {
    const auto* list = r.json.is_object() ? r.json.as_object().if_contains("documentIds") : nullptr;
    if (!list || !list->is_array() || list->as_array().empty()) throw ApiError(400, "Select at least one document");
    if (list->as_array().size() > kMaxSet)
        throw ApiError(400, "Select at most " + std::to_string(kMaxSet) + " documents at once");
    std::vector<std::string> ids;
    for (const auto& v : list->as_array()) {
        if (!v.is_string() || v.as_string().empty() || v.as_string().size() > 64)
            throw ApiError(400, "Document ids must be text");
        ids.emplace_back(v.as_string());
    }
    return ids;
}

// A file made for one answer, removed unless it was handed over.
class Scratch {
public:
    explicit Scratch(const Services& s, const char* extension) {
        const auto dir = s.config.data_dir / "tmp";
        std::filesystem::create_directories(dir);
        path_ = dir / ("out-" + ids::random_hex(12) + extension);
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

bool is_pdf(const Services& s, const files::FileRecord& f) {
    return f.content_type == "application/pdf" || pdf::looks_like_pdf(files::local_path(s, f));
}

Response preview(Services& s, Request& r) {
    return files::send(s, r, readable(s, r, r.param("id")), files::Disposition::inline_);
}

Response download(Services& s, Request& r) {
    return files::send(s, r, readable(s, r, r.param("id")), files::Disposition::attachment);
}

Response page_count(Services& s, Request& r) {
    const auto file = readable(s, r, r.param("id"));
    json::object data{{"isPDF", false}, {"pageCount", nullptr}};
    const auto path = files::local_path(s, file);
    if (pdf::looks_like_pdf(path)) {
        data["isPDF"] = true;
        try {
            data["pageCount"] = pdf::inspect(path).page_count;
        } catch (const pdf::Error&) {
            // Locked or damaged: a PDF whose pages nobody can count here.
        }
    }
    return http::ok({{"data", data}});
}

Response combine_pdfs(Services& s, Request& r) {
    const auto files = readable_all(s, r, document_ids(r));
    std::vector<pdf::Input> inputs;
    int others = 0;
    for (const auto& f : files) {
        if (!is_pdf(s, f)) ++others;
        inputs.push_back({files::local_path(s, f), f.file_name});
    }
    if (others > 0)
        return refuse(400, "Cannot combine files: " + std::to_string(others) + " file" + (others == 1 ? "" : "s") +
                               (others == 1 ? " is" : " are") + " not a PDF");
    Scratch out(s, ".pdf");
    try {
        pdf::combine(inputs, out.path());
    } catch (const pdf::Error& e) {
        return refuse(422, e.what());
    }
    return files::send_temporary(out.release(), "application/pdf", "combined-documents.pdf");
}

Response download_zip(Services& s, Request& r) {
    const auto files = readable_all(s, r, document_ids(r));
    std::vector<archive::Entry> entries;
    for (const auto& f : files) entries.push_back({files::local_path(s, f), f.file_name});
    Scratch out(s, ".zip");
    try {
        archive::write_zip(entries, out.path());
    } catch (const std::exception& e) {
        log::error(std::string("zip of documents: ") + e.what());
        return refuse(500, "The ZIP file could not be made");
    }
    return files::send_temporary(out.release(), "application/zip", "documents.zip");
}

Response thumbnail(Services& s, Request& r) {
    const auto file = readable(s, r, r.param("id"));
    // The path names the project: a revision of another project is not found here.
    if (file.project_id != r.param("projectId")) throw ApiError(404, "Document not found");
    const auto t = thumbnails::ensure(s, file);
    if (!t || !t->storage_key) throw ApiError(404, "This document has no thumbnail");
    Response res;
    res.headers.set("Content-Type", t->content_type);
    res.headers.set("X-Content-Type-Options", "nosniff");
    // Thumbnails follow their revision's visibility: kept by the browser only, never by proxies.
    res.headers.set("Cache-Control", "private, max-age=86400");
    res.body = http::FileBody{thumbnails::path_of(s, *t->storage_key), 0, std::nullopt};
    return res;
}

std::string pattern(const json::object& o, const char* key) {
    const auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()).substr(0, 200) : std::string();
}

Response process(Services& s, Request& r) {
    const auto file = readable(s, r, r.param("id"));
    extraction::Patterns patterns;
    if (r.json.is_object()) {
        if (const auto* p = r.json.as_object().if_contains("patterns"); p && p->is_object()) {
            const auto& o = p->as_object();
            patterns.document_number_example = pattern(o, "documentNumberExample");
            patterns.revision_format = pattern(o, "revisionFormat");
            patterns.date_format = pattern(o, "dateFormat");
            patterns.discipline = pattern(o, "discipline");
            patterns.document_type = pattern(o, "documentType");
        }
    }
    const auto path = files::local_path(s, file);
    const auto page = pdf::looks_like_pdf(path) ? extraction::read_pdf(path) : extraction::PageText{};
    const auto found = extraction::propose(page, file.file_name, patterns);

    json::object data;
    const auto put = [&](const char* key, const std::optional<std::string>& v) {
        if (v && !v->empty()) data[key] = *v;
    };
    put("documentNumber", found.document_number);
    put("title", found.title);
    put("revision", found.revision);
    put("revisionDate", found.revision_date);
    put("discipline", found.discipline);
    put("type", found.type);
    put("status", found.status);
    return http::ok({{"data", data}});
}

}  // namespace

void register_output_routes(http::Router& router, Services& s) {
    // Routes addressed by a revision id find its project through the revision: readable() checks
    // the membership, the documents module and the visibility rule, and answers 404 otherwise.
    router.add({Method::get, "/api/documents/{id}/preview", Access::signed_in(), bind(s, preview)});
    router.add({Method::get, "/api/documents/{id}/download", Access::signed_in(), bind(s, download)});
    router.add({Method::get, "/api/documents/{id}/pagecount", Access::signed_in(), bind(s, page_count)});
    router.add(
        {Method::post, "/api/documents/combinepdfs", Access::signed_in(), bind(s, combine_pdfs), BodyKind::json});
    router.add(
        {Method::post, "/api/documents/downloadzip", Access::signed_in(), bind(s, download_zip), BodyKind::json});
    router.add({Method::post, "/api/documents/{id}/process", Access::signed_in(), bind(s, process), BodyKind::json});
    router.add({Method::get, "/api/{organisationId}/{projectId}/documents/{id}/thumbnail",
                Access::project_member(kModule, kView), bind(s, thumbnail)});
}

}  // namespace brenso::documents
