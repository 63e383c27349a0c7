// Organisation logos and cover photos, and project images: checked by content, kept in the file
// store under random keys, served by key.
#include "auth/session.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "org/access.hpp"
#include "org/common.hpp"
#include "org/multipart.hpp"
#include "org/organisations.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace brenso::org {

namespace json = boost::json;
namespace fs = std::filesystem;
using http::Access;
using http::ApiError;
using http::BodyKind;
using http::Method;
using http::Request;
using http::Response;

namespace {

// 5 x 1,048,576 = 5,242,880 bytes, tested against the image part alone and not the whole request
// body.
constexpr std::size_t kMaxImage = 5u << 20;

// The image type by its first bytes; empty for anything that is not a PNG, JPEG, WebP or GIF.
std::string sniff_image(std::string_view data) {
    if (data.size() >= 8 && data.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (data.size() >= 3 && data.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3)) return "image/jpeg";
    // Bytes 4 to 7 hold the RIFF size, which differs from file to file, so they are left out of
    // the comparison.
    if (data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WEBP") return "image/webp";
    if (data.size() >= 6 && (data.substr(0, 6) == "GIF87a" || data.substr(0, 6) == "GIF89a")) return "image/gif";
    return {};
}

// Keys from a URL become file paths, so only letters, digits, "-" and "_" pass: no slash or dot
// can lead out of the image directory. The minimum length also guarantees the two characters
// image_path takes as directory name.
bool valid_key(std::string_view key) {
    if (key.size() < 21 || key.size() > 64) return false;
    for (char ch : key)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') return false;
    return true;
}

// A key starting "ab" lies in files/images/ab/ under its full name, which spreads the images over
// subdirectories. Keys from outside must pass valid_key first.
fs::path image_path(const Services& s, const std::string& key) {
    return s.config.data_dir / "files" / "images" / key.substr(0, 2) / key;
}

// Writes the bytes under a new key: to a temporary name first, then renamed into place.
std::string store_image(Services& s, const std::string& data) {
    auto key = ids::random_id(32);
    auto path = image_path(s, key);
    fs::create_directories(path.parent_path());
    // The temporary file sits in the target directory, so the rename stays within one file system
    // and a reader never finds a half-written image under the final name.
    auto tmp = path;
    tmp += ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        // Flushing before the test brings out write errors still held in the buffer; the block
        // then closes the stream before the rename.
        out.flush();
        if (!out) throw std::runtime_error("cannot write image " + tmp.string());
    }
    fs::rename(tmp, path);
    return key;
}

// Uses the error_code overload, so a file that is already gone or cannot be deleted does not fail
// the request. No key means there is nothing to do.
void remove_image(Services& s, const std::optional<std::string>& key) {
    if (!key || !valid_key(*key)) return;
    std::error_code ec;
    fs::remove(image_path(s, *key), ec);
}

// The result is spliced into SQL text, where a column name cannot be a parameter, so it must come
// from these fixed names and never from the request itself. Null means an unknown type; an empty
// type counts as the logo.
const char* image_column(const std::string& type) {
    if (type == "logo" || type.empty()) return "logo_key";
    if (type == "photo") return "cover_key";
    return nullptr;
}

Response upload(Services& s, Request& r) {
    auto org = r.query_value("organisationId").value_or("");
    auto type = r.query_value("type").value_or("logo");
    const char* column = image_column(type);
    if (!column) throw ApiError(400, "Unknown image type");
    auto boundary = multipart_boundary(r.headers.get("Content-Type").value_or(""));
    if (boundary.empty() || !r.body_file)
        throw ApiError(400, "Send the image as multipart form data in the field \"file\"");
    // The whole upload is read into memory, which the body limit set on the route keeps bounded.
    std::string body;
    {
        std::ifstream in(*r.body_file, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto file = multipart_file(body, boundary, "file");
    if (!file || file->data.empty()) throw ApiError(400, "No image was sent");
    if (file->data.size() > kMaxImage) throw ApiError(413, "The image is larger than 5 MB");
    // The type comes from the bytes, not from what the client declares, because it is stored and
    // later sent by serve as the Content-Type.
    auto content_type = sniff_image(file->data);
    if (content_type.empty()) throw ApiError(415, "The file is not a PNG, JPEG, WebP or GIF image");

    // The file is written before the transaction, so a committed row never names an image that was
    // not yet stored. If the transaction fails, the catch block deletes the new file and passes
    // the error on.
    auto key = store_image(s, file->data);
    std::optional<std::string> old;
    try {
        s.db.transaction([&](db::Connection& c) {
            auto row = c.query_one(std::string("SELECT ") + column + " FROM organisations WHERE id = $1", {org});
            old = row->opt_text(0);
            c.execute(std::string("UPDATE organisations SET ") + column + " = $1, updated_at = $2 WHERE id = $3",
                      {key, auth::now_text(), org});
            c.execute(
                "INSERT INTO stored_images (storage_key, owner_kind, owner_id, content_type, size_bytes, created_at)"
                " VALUES ($1, 'organisation', $2, $3, $4, $5)",
                {key, org, content_type, static_cast<long long>(file->data.size()), auth::now_text()});
            // Dropping the old record in the same transaction means serve stops finding the old
            // key just as the new one takes effect.
            if (old) c.execute("DELETE FROM stored_images WHERE storage_key = $1", {*old});
        });
    } catch (...) {
        remove_image(s, key);
        throw;
    }
    // The old file goes only after the commit; deleted earlier, a rollback would leave the
    // organisation pointing at a missing image.
    remove_image(s, old);
    return Response::json(200, success({{"message", type == "photo" ? "Cover photo uploaded" : "Logo uploaded"},
                                        {"imageUrl", "/api/organisations/image/" + key}}));
}

// Removing an image that is not set also succeeds: old stays empty, and both the record and file
// deletions are skipped.
Response remove(Services& s, Request& r) {
    auto org = r.query_value("organisationId").value_or("");
    auto type = r.query_value("type").value_or("logo");
    const char* column = image_column(type);
    if (!column) throw ApiError(400, "Unknown image type");
    std::optional<std::string> old;
    s.db.transaction([&](db::Connection& c) {
        old = c.query_one(std::string("SELECT ") + column + " FROM organisations WHERE id = $1", {org})->opt_text(0);
        c.execute(std::string("UPDATE organisations SET ") + column + " = NULL, updated_at = $1 WHERE id = $2",
                  {auth::now_text(), org});
        if (old) c.execute("DELETE FROM stored_images WHERE storage_key = $1", {*old});
    });
    remove_image(s, old);
    return Response::json(200, success({{"message", type == "photo" ? "Cover photo removed" : "Logo removed"}}));
}

// The owner kind is part of the lookup, so a project image's key asked for under the organisation
// path gives 404. A malformed key is refused before it reaches the database or a path.
Response serve(Services& s, Request& r, const char* owner_kind) {
    auto key = r.param("key");
    if (!valid_key(key)) return Response::error(404, "Not found");
    auto lease = s.db.acquire();
    auto row = lease->query_one("SELECT content_type FROM stored_images WHERE storage_key = $1 AND owner_kind = $2",
                                {key, owner_kind});
    if (!row) return Response::error(404, "Not found");
    auto path = image_path(s, key);
    std::error_code ec;
    // A record whose file is missing answers 404 too, and the error_code overload keeps a file
    // system error from throwing.
    if (!fs::is_regular_file(path, ec)) return Response::error(404, "Not found");
    Response res;
    res.headers.set("Content-Type", row->text(0));
    // A key names one image for ever: a new upload gets a new key.
    res.headers.set("Cache-Control", "public, max-age=31536000, immutable");
    // Tells browsers to keep to the stored type and not guess another from the content.
    res.headers.set("X-Content-Type-Options", "nosniff");
    res.body = http::FileBody{path, 0, std::nullopt};
    return res;
}

}  // namespace

void register_image_routes(http::Router& router, Services& s) {
    // The access check reads the same query parameter, organisationId, as upload and remove do, so
    // the organisation checked is the one changed; the two must stay in step.
    const auto settings = [] { return Access::org_member("settings").from(http::IdSource::query("organisationId")); };
    // The body limit adds 65,536 bytes to the image limit, so a file of exactly 5 MB still fits
    // with its multipart boundaries and headers.
    router.add({Method::post, "/api/organisations/image", settings(), [&s](Request& r) { return upload(s, r); },
                BodyKind::file, kMaxImage + 64 * 1024});
    router.add({Method::del, "/api/organisations/image", settings(), [&s](Request& r) { return remove(s, r); }});
    // serve looks at no caller: whoever has the key gets the image.
    router.add({Method::get, "/api/organisations/image/{key}", Access::public_(),
                [&s](Request& r) { return serve(s, r, "organisation"); }});
    router.add({Method::get, "/api/projects/image/{key}", Access::public_(),
                [&s](Request& r) { return serve(s, r, "project"); }});
}

}  // namespace brenso::org
