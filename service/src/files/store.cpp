#include "files/store.hpp"

#include "core/ids.hpp"
#include "core/time.hpp"
#include "http/multipart.hpp"

#include <cctype>
#include <fstream>

namespace brenso::files {

namespace fs = std::filesystem;

std::string sniff_image(std::string_view data) {
    if (data.size() >= 8 && data.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (data.size() >= 3 && data.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3)) return "image/jpeg";
    if (data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WEBP") return "image/webp";
    if (data.size() >= 6 && (data.substr(0, 6) == "GIF87a" || data.substr(0, 6) == "GIF89a")) return "image/gif";
    return {};
}

bool valid_key(std::string_view key) {
    if (key.size() < 21 || key.size() > 64) return false;
    for (char ch : key)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') return false;
    return true;
}

Store::Store(fs::path root, std::string bucket) : dir_(std::move(root) / std::move(bucket)) {}

fs::path Store::path_of(const std::string& key) const { return dir_ / key.substr(0, 2) / key; }

std::string Store::write(std::string_view bytes) const {
    auto key = ids::random_id(32);
    auto path = path_of(key);
    fs::create_directories(path.parent_path());
    auto tmp = path;
    tmp += ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            throw std::runtime_error("cannot write file " + tmp.string());
        }
    }
    fs::rename(tmp, path);
    return key;
}

void Store::remove(const std::optional<std::string>& key) const {
    if (!key || !valid_key(*key)) return;
    std::error_code ec;
    fs::remove(path_of(*key), ec);
}

Store images(const Services& s) { return Store(s.config.data_dir / "files", "images"); }

void record(db::Connection& c, const std::string& key, std::string_view owner_kind, const std::string& owner_id,
            const std::string& content_type, std::size_t size) {
    c.execute(
        "INSERT INTO stored_files (storage_key, owner_kind, owner_id, content_type, size_bytes, created_at)"
        " VALUES ($1, $2, $3, $4, $5, $6)",
        {key, owner_kind, owner_id, content_type, static_cast<long long>(size), now_text()});
}

void forget(db::Connection& c, const std::optional<std::string>& key) {
    if (key) c.execute("DELETE FROM stored_files WHERE storage_key = $1", {*key});
}

Upload read_image_upload(const http::Request& r, std::size_t max_bytes) {
    auto boundary = http::multipart_boundary(r.headers.get("Content-Type").value_or(""));
    if (boundary.empty() || !r.body_file)
        throw http::ApiError(400, "Send the image as multipart form data in the field \"file\"");
    std::string body;
    {
        std::ifstream in(*r.body_file, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto file = http::multipart_file(body, boundary, "file");
    if (!file || file->data.empty()) throw http::ApiError(400, "No image was sent");
    if (file->data.size() > max_bytes)
        throw http::ApiError(413, "The image is larger than " + std::to_string(max_bytes >> 20) + " MB");
    auto type = sniff_image(file->data);
    if (type.empty()) throw http::ApiError(415, "The file is not a PNG, JPEG, WebP or GIF image");
    return {std::move(file->data), std::move(type)};
}

std::string replace(Services& s, const Upload& upload, std::string_view owner_kind, const std::string& owner_id,
                    const std::function<std::optional<std::string>(db::Connection&, const std::string& key)>& attach) {
    const auto store = images(s);
    auto key = store.write(upload.bytes);
    std::optional<std::string> old;
    try {
        s.db.transaction([&](db::Connection& c) {
            old = attach(c, key);
            record(c, key, owner_kind, owner_id, upload.content_type, upload.bytes.size());
            forget(c, old);
        });
    } catch (...) {
        store.remove(key);
        throw;
    }
    store.remove(old);
    return key;
}

http::Response serve(Services& s, const std::string& key, std::string_view owner_kind) {
    if (!valid_key(key)) return http::Response::error(404, "Not found");
    std::optional<db::Row> row;
    {
        auto lease = s.db.acquire();
        row = lease->query_one("SELECT content_type FROM stored_files WHERE storage_key = $1 AND owner_kind = $2",
                               {key, owner_kind});
    }
    if (!row) return http::Response::error(404, "Not found");
    auto path = images(s).path_of(key);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return http::Response::error(404, "Not found");
    http::Response res;
    res.headers.set("Content-Type", row->text(0));
    // A key names one file for ever: a new upload gets a new key.
    res.headers.set("Cache-Control", "public, max-age=31536000, immutable");
    res.headers.set("X-Content-Type-Options", "nosniff");
    res.body = http::FileBody{path, 0, std::nullopt};
    return res;
}

}  // namespace brenso::files
