// The file store through the real route table: single and multipart uploads, the quota, the
// files-out rules (ranges, tags, dispositions, active types) and the sweep.
#include "service_fixture.hpp"

#include "core/time.hpp"
#include "files/blob_store.hpp"
#include "files/store.hpp"
#include "files/uploads.hpp"
#include "thumbnails/store.hpp"

#include <sodium.h>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <regex>
#include <thread>

using namespace brenso;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// Hashes with libsodium directly, so an expected hash is worked out from the test's own bytes and
// not taken from the service. The text is lower-case hex, the form that both the stored sha256 and
// a part's ETag are compared with.
std::string sha256_hex(std::string_view data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // Two digits for a byte plus the terminating zero that sodium_bin2hex writes: 32 bytes need 65
    // characters.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// A path that cannot be opened gives an empty string and no error, so a missing file shows up as a
// failed comparison with the expected bytes.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Bytes that are not all alike, so a misplaced range shows.
std::string pattern(std::size_t n, unsigned seed = 7) {
    std::string out(n, '\0');
    // i * 31 alone would repeat every 256 bytes, so the second term shifts the sequence after each
    // 97 bytes. With seed 7, byte 96 is 2976 & 0xff = 160 and byte 97 is (3007 + 7) & 0xff = 198.
    // The seed has no effect on the first 97 bytes, so shorter patterns with different seeds are
    // equal.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 31 + seed * (i / 97)) & 0xff);
    return out;
}

// The dashes here belong to the boundary itself; a delimiter line in a body puts two more in
// front.
const std::string kBoundary = "----brensoTestBoundary";

// Builds a multipart body with a text field "note" ahead of "file", so the reader has to pass over
// one part to find the data. The data ends at the line break before the closing delimiter, and
// that line break is not part of it. The file name goes in unescaped, so a quote in it would break
// the header.
std::string form(const std::string& data, const std::string& filename = "drawing.pdf",
                 const std::string& type = "application/pdf") {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n--" + kBoundary +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename + "\"\r\nContent-Type: " + type +
           "\r\n\r\n" + data + "\r\n--" + kBoundary + "--\r\n";
}

// An answer together with its body as plain bytes, so tests need not care whether the route
// answered with a string or with a file.
struct Raw {
    http::Response res;
    std::string body;  // the bytes sent, for files the range they name
    // An empty body gives a JSON null, on which at() throws; tests check the status before they
    // reach into the answer.
    json::value json() const { return body.empty() ? json::value() : json::parse(body); }
    // A header that is absent reads as an empty string, which lets tests compare with "" to say
    // that it must not be there.
    std::string header(std::string_view name) const { return std::string(res.headers.get(name).value_or("")); }
};

// Runs requests through the dispatcher against an organisation and a project made afresh for each
// test. Most helpers act as owner_, and the ids they return are the document ids from the answers,
// which also serve as storage keys in the SQL checks.
class FilesTest : public test_support::ServiceTest {
protected:
    // A small part size keeps multipart tests short: 2500 bytes make three parts of 1000, 1000 and
    // 500.
    void configure(Config& c) override { c.upload_part_size = 1000; }

    void SetUp() override {
        ServiceTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so it has to be asked
        // for here before the fixture is used.
        if (IsSkipped()) return;
        owner_ = person("owner", &owner_id_);
        auto a = post("/api/organisations", owner_, {{"name", "Files Co"}, {"accountType", "host"}});
        ASSERT_EQ(a.status, 200) << json::serialize(a.body);
        org_ = json::value_to<std::string>(a.body.at("data").at("id"));
        auto p = post("/api/add-project", owner_, {{"name", "Files Tower"}, {"organisationId", org_}});
        ASSERT_EQ(p.status, 200) << json::serialize(p.body);
        project_ = json::value_to<std::string>(p.body.at("projectId"));
    }

    // A request with headers of its own, answered as the server would hand it over.
    Raw send(http::Method method, const std::string& target, const std::string& cookie, const std::string& body = {},
             std::map<std::string, std::string> headers = {}) {
        // Follows the order of a real request: plan, authorise, open the sink, write the body,
        // handle. The sink has to be filled before handle runs, because handle answers for a body
        // that has already arrived.
        http::Request req;
        req.method = method;
        req.target = target;
        auto url = boost::urls::parse_origin_form(target).value();
        req.path = std::string(url.encoded_path());
        // Segments and parameters are stored decoded, so a %0d%0a in a target reaches the route as
        // a real line break.
        for (auto seg : url.segments()) req.segments.push_back(seg);
        for (auto p : url.params()) req.query.emplace(p.key, p.value);
        if (!cookie.empty()) req.headers.set("Cookie", cookie);
        // The length is filled in unless the caller gave one, also when the caller sets
        // Transfer-Encoding; the chunked case therefore carries both headers. An empty body gets
        // no Content-Length.
        if (!body.empty() && !headers.contains("Content-Length"))
            headers["Content-Length"] = std::to_string(body.size());
        for (auto& [k, v] : headers) req.headers.set(k, v);
        auto plan = dispatcher_->plan(req);
        if (plan.body == http::BodyKind::file && !spool_bodies_) {
            // As the server does: the route takes the body as it arrives, here in pieces of
            // changing sizes so that every split of a delimiter comes by.
            dispatcher_->authorize(plan, req);
            dispatcher_->open_sink(plan, req);
        }
        if (req.body_sink) {
            // The sizes run 1, 2, 3 up to 97 and then start again at 1. The step by the old size
            // comes before the size changes, so no byte is skipped or sent twice, and the last
            // piece is cut to what is left.
            for (std::size_t at = 0, piece = 1; at < body.size(); at += piece, piece = piece % 97 + 1)
                req.body_sink->write(body.data() + at, std::min(piece, body.size() - at));
        } else if (plan.body == http::BodyKind::file) {
            // Reached when bodies are to be spooled and also when no sink was opened for a file
            // body, so handle still gets the body in that case.
            fs::create_directories(dir_ / "spool");
            auto spool = dir_ / "spool" / ("upload-" + ids::random_hex(4));
            std::ofstream(spool, std::ios::binary) << body;
            req.body_file = spool;
        } else {
            req.body = body;
        }
        Raw out{dispatcher_->handle(plan, req), {}};
        if (auto s = std::get_if<std::string>(&out.res.body)) out.body = *s;
        // A file answer names a path, an offset and perhaps a length; without a length it runs to
        // the end of the file. A streamed answer is not read here and leaves the body empty.
        if (auto f = std::get_if<http::FileBody>(&out.res.body)) {
            auto all = read_file(f->path);
            out.body = all.substr(f->offset, f->length.value_or(all.size() - f->offset));
        }
        // Removing a path that no longer exists is no error, so this holds whether or not the
        // route left the spooled file in place.
        if (req.body_file) fs::remove(*req.body_file);
        return out;
    }

    // Key and type go into the query as they are, without escaping. A caller can thus pass text
    // that is already percent-encoded, but must encode reserved characters itself.
    std::string storage_target(const std::string& key, const std::string& type = "application/pdf") {
        return "/api/files/storage?key=" + key + "&contentType=" + type + "&projectId=" + project_ +
               "&organisationId=" + org_;
    }

    // The type is sent twice, in the query and in the part's own header. An empty cookie stands
    // for the owner, so this helper cannot send an upload without a session.
    Raw upload(const std::string& data, const std::string& key = "documents/abcdefghijklmnopqrstu-drawing.pdf",
               const std::string& type = "application/pdf", const std::string& filename = "drawing.pdf",
               const std::string& cookie = {}) {
        return send(http::Method::post, storage_target(key, type), cookie.empty() ? owner_ : cookie,
                    form(data, filename, type), {{"Content-Type", "multipart/form-data; boundary=" + kBoundary}});
    }

    std::string upload_id(const std::string& data, const std::string& filename = "drawing.pdf",
                          const std::string& type = "application/pdf") {
        auto a = upload(data, "documents/abcdefghijklmnopqrstu-" + filename, type, filename);
        // ASSERT_EQ works only in functions that return void, so a refused upload is noted here
        // and the missing documentId then throws on the next line.
        EXPECT_EQ(a.res.status, 200) << a.body;
        return json::value_to<std::string>(a.json().at("documentId"));
    }

    // Asks for part addresses for an upload of the given size. The part count is passed separately
    // so that a test can send one that does not fit the size.
    Raw presign(std::uint64_t size, std::uint64_t parts) {
        json::object body{{"key", "documents/abcdefghijklmnopqrstu-model.ifc"},
                          {"contentType", "application/ifc"},
                          {"fileSize", size},
                          {"partCount", parts},
                          {"projectId", project_},
                          {"organisationId", org_}};
        return send(http::Method::post, "/api/files/presigned-multipart-url", owner_, json::serialize(body),
                    {{"Content-Type", "application/json"}});
    }

    // Uses the same key, project and organisation as presign, so the two calls describe one
    // upload. The size is not sent again.
    Raw complete(const std::string& upload, const json::array& parts) {
        json::object body{{"uploadId", upload},
                          {"key", "documents/abcdefghijklmnopqrstu-model.ifc"},
                          {"parts", parts},
                          {"projectId", project_},
                          {"organisationId", org_},
                          {"fileName", "model.ifc"},
                          {"contentType", "application/ifc"}};
        return send(http::Method::post, "/api/files/complete-multipart-upload", owner_, json::serialize(body),
                    {{"Content-Type", "application/json"}});
    }

    // A missing record fails the test but still returns an empty one, so the comparisons that
    // follow report their own failures instead of reading an empty optional.
    files::FileRecord record(const std::string& id) {
        auto lease = db_->acquire();
        auto f = files::find(*lease, id);
        EXPECT_TRUE(f.has_value()) << id;
        return f.value_or(files::FileRecord{});
    }

    std::size_t files_on_disk(const std::string& folder) {
        std::size_t n = 0;
        std::error_code ec;
        // A folder that does not exist sets ec, which ends the loop at once and gives 0. Tests can
        // therefore expect 0 files in a folder nobody has created yet.
        for (fs::recursive_directory_iterator it(dir_ / "files" / folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) ++n;
        return n;
    }

    std::string owner_, owner_id_, org_, project_;
    bool spool_bodies_ = false;  // hand bodies over as a spooled file instead
};

TEST_P(FilesTest, SingleUploadStoresTheFilePartWithItsHash) {
    // The boundary's text inside the data (without the leading line break) is data.
    const auto data = pattern(5000) + "--" + kBoundary + "x" + pattern(300, 3);
    auto a = upload(data, "documents/abcdefghijklmnopqrstu-Plan-A.pdf", "application/pdf", "Plan A.pdf");
    ASSERT_EQ(a.res.status, 200) << a.body;
    const auto id = json::value_to<std::string>(a.json().at("documentId"));
    auto f = record(id);
    EXPECT_EQ(f.file_name, "Plan A.pdf");
    EXPECT_EQ(f.content_type, "application/pdf");
    EXPECT_EQ(f.sha256, sha256_hex(data));
    EXPECT_EQ(f.size, static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(f.organisation_id, org_);
    EXPECT_EQ(f.project_id, project_);
    EXPECT_EQ(f.uploaded_by, owner_id_);
    EXPECT_EQ(f.owner_kind, "upload");
    EXPECT_EQ(read_file(files::local_path(*services_, f)), data);

    // The same body spooled to a file first gives the same file.
    spool_bodies_ = true;
    // The same bytes under the same key make a second record and a second file; nothing is merged,
    // as the count of 2 shows.
    auto spooled = upload(data, "documents/abcdefghijklmnopqrstu-Plan-A.pdf", "application/pdf", "Plan A.pdf");
    ASSERT_EQ(spooled.res.status, 200) << spooled.body;
    EXPECT_EQ(record(json::value_to<std::string>(spooled.json().at("documentId"))).sha256, f.sha256);
    spool_bodies_ = false;
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files"), 2);

    // A body without the field, or not multipart, stores nothing.
    auto no_file = send(
        http::Method::post, storage_target("k"), owner_,
        "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nx\r\n--" + kBoundary + "--\r\n",
        {{"Content-Type", "multipart/form-data; boundary=" + kBoundary}});
    EXPECT_EQ(no_file.res.status, 400);
    // The cut falls inside the 5000 pattern bytes, so the field is found but its closing delimiter
    // never arrives. What was written up to then must not remain on disk, which the count in the
    // uploads folder checks.
    auto cut_off = send(http::Method::post, storage_target("k"), owner_, form(data).substr(0, 4000),
                        {{"Content-Type", "multipart/form-data; boundary=" + kBoundary}});
    EXPECT_EQ(cut_off.res.status, 400);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files"), 2);
    EXPECT_EQ(files_on_disk("uploads"), 2u);

    // A content type that is not a plain media type is not kept as sent.
    auto odd = upload("x", "k2", "text/html%0d%0aX-Evil:%201");
    ASSERT_EQ(odd.res.status, 200);
    EXPECT_EQ(record(json::value_to<std::string>(odd.json().at("documentId"))).content_type,
              "application/octet-stream");
}

TEST_P(FilesTest, QuotaRefusesWithoutKeepingAnything) {
    config_.storage_quota_bytes = 100;
    // The 150 bytes exceed the quota of 100 by themselves. Both the record and the bytes are
    // checked, since a refusal could still leave a file behind.
    auto over = upload(pattern(150));
    EXPECT_EQ(over.res.status, 403);
    EXPECT_EQ(over.json().at("error"), json::value("Storage limit exceeded"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files"), 0);
    EXPECT_EQ(files_on_disk("uploads"), 0u);

    EXPECT_EQ(upload(pattern(60)).res.status, 200);
    EXPECT_EQ(upload(pattern(60)).res.status, 403);  // 120 in all
    // With 60 bytes stored, 41 more would make 101, one over the quota, while the 40 asked for
    // next make exactly 100.
    EXPECT_EQ(presign(41, 1).res.status, 403);
    auto reserved = presign(40, 1);  // reserved while under way
    ASSERT_EQ(reserved.res.status, 200);
    // Stored and reserved bytes count together: 60 + 40 leaves no room for a single byte, although
    // nothing of the 40 has been sent.
    EXPECT_EQ(upload(pattern(1)).res.status, 403);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files"), 1);
    EXPECT_EQ(files_on_disk("uploads"), 1u);

    // Completing takes over its own reservation: exactly up to the quota.
    const auto answer = reserved.json();
    const auto part = pattern(40);
    // No cookie goes along: the signed address alone admits the part.
    ASSERT_EQ(
        send(http::Method::put, json::value_to<std::string>(answer.at("parts").at(0).at("presignedUrl")), {}, part)
            .res.status,
        200);
    // The reservation must not be counted beside the file it turns into: 60 + 40 fits the quota of
    // 100, but 60 + 40 + 40 would be refused.
    auto done = complete(json::value_to<std::string>(answer.at("uploadId")),
                         json::array{json::object{{"partNumber", 1}, {"etag", sha256_hex(part)}}});
    EXPECT_EQ(done.res.status, 200) << done.body;
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files"), 2);
}

TEST_P(FilesTest, MultipartUploadChecksPartsAndJoinsThem) {
    const auto source = pattern(2500, 11);
    auto p = presign(source.size(), 3);
    ASSERT_EQ(p.res.status, 200) << p.body;
    EXPECT_EQ(presign(source.size(), 2).res.status, 400);  // the part count follows from the size
    const auto answer = p.json();
    const auto upload = json::value_to<std::string>(answer.at("uploadId"));
    const auto& urls = answer.at("parts").as_array();
    ASSERT_EQ(urls.size(), 3u);
    std::vector<std::string> targets, etags;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        EXPECT_EQ(urls[i].at("partNumber"), json::value(i + 1));
        auto url = json::value_to<std::string>(urls[i].at("presignedUrl"));
        // Starting with the path also rules out an absolute address, which would carry a host in
        // front.
        EXPECT_TRUE(url.starts_with("/api/files/multipart/" + upload + "/")) << url;  // this service's origin
        targets.push_back(url);
    }
    auto put = [&](std::size_t i, const std::string& bytes, std::map<std::string, std::string> headers = {}) {
        // emplace leaves a Content-Type alone that the caller has already set.
        headers.emplace("Content-Type", "application/octet-stream");
        return send(http::Method::put, targets[i], {}, bytes, headers);
    };
    // The last slice is shorter, since substr stops at the end: part 3 holds the 500 bytes from
    // 2000 on.
    auto slice = [&](std::size_t i) { return source.substr(i * 1000, 1000); };

    // Parts 1 and 3 arrive; completing without part 2 is refused.
    for (std::size_t i : {0u, 2u}) {
        auto a = put(i, slice(i));
        ASSERT_EQ(a.res.status, 200) << a.body;
        EXPECT_EQ(a.header("ETag"), sha256_hex(slice(i)));
    }
    // Both entries are right in themselves; the list is refused because part 2 is absent from it
    // and from the disk.
    json::array missing{json::object{{"partNumber", 1}, {"etag", sha256_hex(slice(0))}},
                        json::object{{"partNumber", 3}, {"etag", sha256_hex(slice(2))}}};
    EXPECT_EQ(complete(upload, missing).res.status, 400);
    auto two = put(1, slice(1));
    ASSERT_EQ(two.res.status, 200);

    json::array good;
    for (std::size_t i = 0; i < 3; ++i)
        good.push_back(json::object{{"partNumber", i + 1}, {"etag", sha256_hex(slice(i))}});
    struct Case {
        const char* what;
        json::array parts;
    };
    // From here on all three parts are present, so each refusal below comes from the list alone.
    // Every case starts from a copy of the good list and changes one thing.
    auto wrong_tag = good;
    wrong_tag[1].as_object()["etag"] = sha256_hex("other bytes");
    auto swapped = good;
    std::swap(swapped[0], swapped[1]);
    auto short_list = good;
    short_list.pop_back();
    for (const auto& c :
         {Case{"wrong ETag", wrong_tag}, Case{"out of order", swapped}, Case{"last part missing", short_list}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(complete(upload, c.parts).res.status, 400);
    }
    // The refused attempts stored nothing, and they left the upload open: the next call completes
    // the same one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files"), 0);

    auto done = complete(upload, good);
    ASSERT_EQ(done.res.status, 200) << done.body;
    auto f = record(json::value_to<std::string>(done.json().at("documentId")));
    EXPECT_EQ(read_file(files::local_path(*services_, f)), source);
    EXPECT_EQ(f.sha256, sha256_hex(source));
    EXPECT_EQ(f.file_name, "model.ifc");
    // The parts folder is emptied by completing, so the joined file is not kept beside its pieces.
    EXPECT_EQ(files_on_disk("parts"), 0u);
    EXPECT_EQ(complete(upload, good).res.status, 404);  // completed once only

    // Parts out of order still join to the same bytes (the hash is then read from the parts).
    const auto q = presign(source.size(), 3).json();
    const auto& qurls = q.at("parts").as_array();
    for (std::size_t i : {2u, 0u, 1u}) {
        // put reads targets by reference, so replacing an entry points it at the second upload.
        // The good list serves again because an ETag depends only on the bytes of its part.
        targets[i] = json::value_to<std::string>(qurls[i].at("presignedUrl"));
        ASSERT_EQ(put(i, slice(i)).res.status, 200);
    }
    auto again = complete(json::value_to<std::string>(q.at("uploadId")), good);
    ASSERT_EQ(again.res.status, 200) << again.body;
    auto g = record(json::value_to<std::string>(again.json().at("documentId")));
    EXPECT_EQ(g.sha256, sha256_hex(source));
    EXPECT_EQ(read_file(files::local_path(*services_, g)), source);
}

TEST_P(FilesTest, PartAddressesAreBoundAndExpire) {
    // Made before the addresses are signed, so that their expiry can later be passed by moving
    // this clock instead of waiting.
    clock::Manual manual;
    // 1500 bytes split into 1000 and 500, so the second address names part 2, offset 1000 and size
    // 500. The replacements below look for exactly these values; a pattern that did not match
    // would return the address unchanged, and the upload would then succeed.
    auto p = presign(1500, 2);
    ASSERT_EQ(p.res.status, 200);
    const auto url = json::value_to<std::string>(p.json().at("parts").at(1).at("presignedUrl"));
    const auto first = json::value_to<std::string>(p.json().at("parts").at(0).at("presignedUrl"));
    const auto bytes = pattern(500);
    auto put = [&](const std::string& target, const std::string& body, std::map<std::string, std::string> h = {}) {
        return send(http::Method::put, target, {}, body, h).res.status;
    };
    struct Case {
        const char* what;
        std::string target;
        std::string body;
        std::map<std::string, std::string> headers;
        int status;
    };
    // The body sent with this one has 400 bytes to fit the altered size, so the signature is what
    // refuses it and not a length mismatch.
    auto body_size = std::regex_replace(url, std::regex("size=500"), "size=400");
    auto other_part = std::regex_replace(url, std::regex("/2\\?"), "/1?");
    // Accepted, this would lay the bytes of part 2 over the start of part 1.
    auto offset = std::regex_replace(url, std::regex("offset=1000"), "offset=0");
    auto forged = std::regex_replace(url, std::regex("signature=[0-9a-f]{8}"), "signature=00000000");
    for (const auto& c : {
             Case{"altered size", body_size, pattern(400), {}, 403},
             Case{"another part number", other_part, bytes, {}, 403},
             Case{"altered offset", offset, bytes, {}, 403},
             Case{"forged signature", forged, bytes, {}, 403},
             Case{"more bytes than signed", url, pattern(501), {}, 400},
             Case{"fewer bytes than signed", url, pattern(499), {}, 400},
             Case{"chunked", url, bytes, {{"Transfer-Encoding", "chunked"}}, 400},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(put(c.target, c.body, c.headers), c.status);
    }
    // None of the refused requests left a part behind, and the address they were made from still
    // works: the next line uses it unaltered.
    EXPECT_EQ(count("SELECT COUNT(*) FROM multipart_parts"), 0);
    EXPECT_EQ(put(url, bytes), 200);

    // Past its time an address opens nothing.
    manual.advance(std::chrono::duration_cast<std::chrono::milliseconds>(config_.upload_url_ttl) +
                   std::chrono::seconds(1));
    // This address was never used and gets a body of the right size, which leaves its age as the
    // cause of the refusal. The message tells expiry apart from a bad signature, which has the
    // same status.
    auto expired = send(http::Method::put, first, {}, pattern(1000));
    EXPECT_EQ(expired.res.status, 403);
    EXPECT_EQ(expired.json().at("error"), json::value("The upload address has expired"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM multipart_parts"), 1);
}

TEST_P(FilesTest, SendAnswersRangesTagsAndSafeHeaders) {
    const auto data = pattern(1000);
    auto f = record(upload_id(data));
    // Calls files::send directly with a request that holds nothing but headers, so the answer
    // depends on the record and these headers without a route or a session in between.
    auto get = [&](std::map<std::string, std::string> headers) {
        http::Request r;
        for (auto& [k, v] : headers) r.headers.set(k, v);
        Raw out{files::send(*services_, r, f, files::Disposition::inline_), {}};
        if (auto b = std::get_if<http::FileBody>(&out.res.body)) {
            auto all = read_file(b->path);
            out.body = all.substr(b->offset, b->length.value_or(all.size() - b->offset));
        }
        return out;
    };
    const auto tag = "\"" + sha256_hex(data) + "\"";
    // content_range is empty where the header must be absent, since a missing header reads as an
    // empty string.
    struct Case {
        const char* range;
        int status;
        std::string content_range;
        std::string body;
    };
    // Positions count from 0 and the end is included, so 0-9 is ten bytes. A bare -5 means the
    // last five, an end past the file is clipped to 999, and a start at 1000 lies behind the last
    // byte and gets 416. A unit other than bytes is ignored and answered with the whole file.
    for (const auto& c : {
             Case{"bytes=0-9", 206, "bytes 0-9/1000", data.substr(0, 10)},
             Case{"bytes=990-", 206, "bytes 990-999/1000", data.substr(990)},
             Case{"bytes=-5", 206, "bytes 995-999/1000", data.substr(995)},
             Case{"bytes=900-5000", 206, "bytes 900-999/1000", data.substr(900)},
             Case{"bytes=1000-", 416, "bytes */1000", ""},
             Case{"bytes=0-1,5-6", 200, "", data},  // several ranges: the whole file
             Case{"items=0-1", 200, "", data},
         }) {
        SCOPED_TRACE(c.range);
        auto a = get({{"Range", c.range}});
        EXPECT_EQ(a.res.status, c.status);
        EXPECT_EQ(a.header("Content-Range"), c.content_range);
        // The body of a 416 is left open; its status and Content-Range are what is checked.
        if (c.status != 416) {
            EXPECT_EQ(a.body, c.body);
        }
    }
    auto whole = get({});
    EXPECT_EQ(whole.res.status, 200);
    EXPECT_EQ(whole.header("ETag"), tag);
    EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(whole.header("Content-Security-Policy"), "");  // a PDF is shown as one
    EXPECT_EQ(whole.header("Content-Disposition"), "inline; filename=\"drawing.pdf\"");
    EXPECT_EQ(get({{"If-None-Match", tag}}).res.status, 304);
    // The tag is found in a list, and its W/ prefix does not matter for If-None-Match.
    EXPECT_EQ(get({{"If-None-Match", "\"other\", W/" + tag}}).res.status, 304);
    EXPECT_EQ(get({{"If-None-Match", "\"other\""}}).res.status, 200);
    // A range of a file that changed since (If-Range) gets the whole file.
    EXPECT_EQ(get({{"Range", "bytes=0-9"}, {"If-Range", "\"old\""}}).res.status, 200);
    // The tag still matches, so the range is honoured; this is the counterpart to the old tag
    // above.
    EXPECT_EQ(get({{"Range", "bytes=0-9"}, {"If-Range", tag}}).res.status, 206);
}

TEST_P(FilesTest, ActiveContentIsSandboxed) {
    // An SVG opened as a page can run its script with the cookies of the site that served it. The
    // sandbox policy takes both the script and the site's origin away, while the file keeps its
    // real type and can still be shown.
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg"><script>alert(document.cookie)</script></svg>)";
    auto f = record(upload_id(svg, "logo.svg", "image/svg+xml"));
    http::Request r;
    auto res = files::send(*services_, r, f, files::Disposition::inline_);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.get("Content-Security-Policy").value_or(""), "sandbox");
    EXPECT_EQ(res.headers.get("X-Content-Type-Options").value_or(""), "nosniff");
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "image/svg+xml");

    // The check has to see past upper case, parameters such as charset, and any prefix before
    // +xml. An empty type counts as active too, since nothing then says what the bytes are.
    for (const char* type : {"text/html", "application/xhtml+xml", "text/xml", "application/xml",
                             "application/vnd.example+xml", "text/javascript", "TEXT/HTML; charset=utf-8", ""})
        EXPECT_TRUE(files::active_content(type)) << type;
    for (const char* type : {"application/pdf", "image/png", "text/plain", "application/zip", "application/ifc"})
        EXPECT_FALSE(files::active_content(type)) << type;

    auto tmp = dir_ / "made.zip";
    std::ofstream(tmp, std::ios::binary) << "PK-bytes";
    auto t = files::send_temporary(tmp, "application/zip", "Set.zip");
    EXPECT_FALSE(fs::exists(tmp));  // gone from the folder, still readable through the answer
    // std::get throws if the answer has another kind of body, so this line also checks that the
    // file is streamed.
    auto& source = std::get<http::ChunkSource>(t.body);
    EXPECT_EQ(source().value_or(""), "PK-bytes");
    // An empty optional marks the end of the stream; the eight bytes came in one chunk before it.
    EXPECT_FALSE(source().has_value());
    EXPECT_EQ(t.headers.get("Content-Disposition").value_or(""), "attachment; filename=\"Set.zip\"");
}

TEST(FileNames, ContentDispositionIsSafe) {
    using files::Disposition;
    // The expected header is the whole value, so an unwanted filename* would fail a case just as a
    // missing one would.
    struct Case {
        std::string name;
        std::string expected;
    };
    // The plain name gets an underscore for a percent sign or for a character outside ASCII, one
    // per character: Ü is two bytes but gives one. Quotes, control characters and invalid bytes
    // are dropped, and so is everything up to a backslash. The encoded filename* follows only
    // where the plain form lost something of the cleaned name, so a"b.pdf has both and the name
    // with a line break has one. A name with nothing left becomes "download".
    for (const auto& c : std::vector<Case>{
             {"plan.pdf", "attachment; filename=\"plan.pdf\""},
             {"a\"b.pdf", "attachment; filename=\"ab.pdf\"; filename*=UTF-8''a%22b.pdf"},
             {"x\r\nSet-Cookie: a=b.pdf", "attachment; filename=\"xSet-Cookie: a=b.pdf\""},
             {"back\\slash.pdf", "attachment; filename=\"slash.pdf\""},
             {"100%.pdf", "attachment; filename=\"100_.pdf\"; filename*=UTF-8''100%25.pdf"},
             {"Grundriss Ü.pdf", "attachment; filename=\"Grundriss _.pdf\"; filename*=UTF-8''Grundriss%20%C3%9C.pdf"},
             {"図面.pdf", "attachment; filename=\"__.pdf\"; filename*=UTF-8''%E5%9B%B3%E9%9D%A2.pdf"},
             {"bad\xff\xfe.pdf", "attachment; filename=\"bad.pdf\""},
             {"\r\n", "attachment; filename=\"download\""},
         }) {
        SCOPED_TRACE(c.name);
        const auto header = files::content_disposition(Disposition::attachment, c.name);
        EXPECT_EQ(header, c.expected);
        // Stated apart from the table because it must hold for whatever name is added later: a
        // line break would start a new header.
        EXPECT_EQ(header.find_first_of("\r\n"), std::string::npos);
    }
    EXPECT_EQ(files::content_disposition(Disposition::inline_, "a.pdf"), "inline; filename=\"a.pdf\"");
}

TEST_P(FilesTest, DeleteTouchesOnlyTheCallersUnclaimedUploads) {
    auto mine = upload_id("one");
    auto by_record = upload_id("two");
    auto foreign = upload_id("three");
    auto other = person("other");
    {
        // The block ends the lease before the requests below are sent.
        auto lease = db_->acquire();
        files::claim(*lease, by_record, "document", by_record);
        files::claim(*lease, by_record, "document", by_record);  // again: no change
        // A claimed file belongs to one record. Claiming it for a second one is refused, while
        // repeating the first claim is harmless.
        EXPECT_THROW(files::claim(*lease, by_record, "document", "another"), http::ApiError);
        // The uploader is changed in the database, so the file belongs to neither of the two
        // people who try to delete it.
        lease->execute("UPDATE stored_files SET uploaded_by = 'someone-else' WHERE storage_key = $1", {foreign});
    }
    auto del = [&](const std::string& key, const std::string& cookie) {
        // Only the status comes back, and it is 200 whether or not something was deleted; the
        // tests below count records to see what happened.
        return send(http::Method::del, "/api/files/storage?key=" + key, cookie).res.status;
    };
    // Claimed by a document: answered ok, kept.
    EXPECT_EQ(del("documents/" + by_record + "-drawing.pdf", owner_), 200);
    // Another person's upload: kept, whoever asks.
    EXPECT_EQ(del("documents/" + foreign + "-drawing.pdf", other), 200);
    EXPECT_EQ(del("documents/" + foreign + "-drawing.pdf", owner_), 200);
    // Nothing matches: ok, nothing changes.
    EXPECT_EQ(del("documents/nothing-here.pdf", owner_), 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files"), 3);
    // The caller's own, by record id: gone with its bytes.
    const auto path = files::local_path(*services_, record(mine));
    EXPECT_EQ(del("documents/" + mine + "-drawing.pdf", owner_), 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files WHERE storage_key = $1", {mine}), 0);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(del("x", {}), 401);

    // By the client key it was sent with.
    auto keyed = upload("four", "documents/zyxwvutsrqponmlkjihgf-four.pdf");
    ASSERT_EQ(keyed.res.status, 200);
    EXPECT_EQ(del("documents/zyxwvutsrqponmlkjihgf-four.pdf", owner_), 200);
    // Three uploads less "mine", plus and minus the keyed one: the claimed file and the foreign
    // one remain.
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files"), 2);
}

TEST_P(FilesTest, SweepClearsUnfinishedAndUnclaimedUploads) {
    // Moves the age of uploads forward without waiting. It has to exist before the uploads, so
    // that their times and the sweep's come from the same clock.
    clock::Manual manual;
    auto kept = upload_id("claimed");
    auto dropped = upload_id("never claimed");
    {
        auto lease = db_->acquire();
        // The claim is the only difference between the two files that matters to the sweep.
        files::claim(*lease, kept, "document", kept);
    }
    auto p = presign(1500, 2);
    ASSERT_EQ(p.res.status, 200);
    // One of two parts is sent, so the upload has a record, a part and bytes on disk, but can
    // never be completed as it stands.
    ASSERT_EQ(send(http::Method::put, json::value_to<std::string>(p.json().at("parts").at(0).at("presignedUrl")), {},
                   pattern(1000))
                  .res.status,
              200);
    // Parts on disk whose upload is unknown, and a file on disk no record names.
    const auto lost = dir_ / "files" / "parts" / ids::random_id(32);
    fs::create_directories(lost);
    std::ofstream(lost / "1") << "x";
    // The path is taken from the store itself, so the stray file lies exactly where a recorded one
    // would.
    const auto stray = files::uploads(*services_).local_path(ids::random_id(32));
    fs::create_directories(stray.parent_path());
    std::ofstream(stray) << "stray";

    files::sweep(*services_);  // too early: nothing goes but parts without an upload
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM multipart_uploads"), 1);
    // Two files lay here before the sweep, that of the open upload and the lost one. The lost one
    // goes at once because no upload claims it, whatever its age; the stray upload file has to
    // wait, as its record may still be on the way.
    EXPECT_EQ(files_on_disk("parts"), 1u);
    EXPECT_TRUE(fs::exists(stray));

    // The stray file's write time comes from the disk, so moving this clock is also what makes it
    // old enough to go.
    manual.advance(std::chrono::duration_cast<std::chrono::milliseconds>(config_.upload_cleanup_after) +
                   std::chrono::minutes(1));
    files::sweep(*services_);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files"), 1);
    EXPECT_TRUE(fs::exists(files::local_path(*services_, record(kept))));
    EXPECT_EQ(count("SELECT COUNT(*) FROM multipart_uploads"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM multipart_parts"), 0);
    EXPECT_EQ(files_on_disk("parts"), 0u);
    EXPECT_FALSE(fs::exists(stray));
    // The one file left is the claimed one, although it is as old as those removed.
    EXPECT_EQ(files_on_disk("uploads"), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files WHERE storage_key = $1", {dropped}), 0);
}

TEST_P(FilesTest, DiscardRemovesBytesOnlyAfterCommit) {
    auto id = upload_id("bytes");
    const auto path = files::local_path(*services_, record(id));
    // Rolled back: the record stays, and so do its bytes.
    EXPECT_THROW(db_->transaction([&](db::Connection& c) {
        files::discard(*services_, c, id);
        throw std::runtime_error("changed my mind");
    }),
                 std::runtime_error);
    // Flushed on purpose after the rollback: a removal still waiting from the failed transaction
    // would be carried out here and the next check would fail.
    files::flush_removals(*services_);
    EXPECT_TRUE(fs::exists(path));
    db_->transaction([&](db::Connection& c) { files::discard(*services_, c, id); });
    files::flush_removals(*services_);
    EXPECT_FALSE(fs::exists(path));
}

// The server hands a part's body to the route's sink as it arrives; this opens it the same way.
TEST_P(FilesTest, PartsAreWrittenInPlaceAndOnlyWholePartsCount) {
    const auto source = pattern(3000, 5);
    const auto answer = presign(source.size(), 3).json();
    const auto upload = json::value_to<std::string>(answer.at("uploadId"));
    auto target = [&](std::size_t i) {
        return json::value_to<std::string>(answer.at("parts").at(i).at("presignedUrl"));
    };
    auto slice = [&](const std::string& bytes, std::size_t i) { return bytes.substr(i * 1000, 1000); };
    // Builds a request without a body, so that a test can open the sink and decide itself when and
    // how much to write. The length is announced separately from the bytes that follow.
    auto request = [&](std::size_t i, std::size_t length) {
        http::Request req;
        req.method = http::Method::put;
        req.target = target(i);
        auto url = boost::urls::parse_origin_form(req.target).value();
        req.path = std::string(url.encoded_path());
        for (auto seg : url.segments()) req.segments.push_back(seg);
        for (auto p : url.params()) req.query.emplace(p.key, p.value);
        req.headers.set("Content-Length", std::to_string(length));
        return req;
    };
    // Checks that the plan was not refused early, then opens the sink. Whether a sink was really
    // given is left to the caller to check.
    auto open = [&](http::Request& req) {
        auto plan = dispatcher_->plan(req);
        EXPECT_FALSE(plan.early.has_value()) << (plan.early ? std::get<std::string>(plan.early->body) : "");
        dispatcher_->open_sink(plan, req);
        return plan;
    };
    // Takes the bytes of the whole file, so the same helper gives the list for the old and for the
    // changed content.
    auto etags = [&](const std::string& bytes) {
        json::array list;
        for (std::size_t i = 0; i < 3; ++i)
            list.push_back(json::object{{"partNumber", i + 1}, {"etag", sha256_hex(slice(bytes, i))}});
        return list;
    };
    for (std::size_t i = 0; i < 3; ++i) {
        auto req = request(i, 1000);
        auto plan = open(req);
        ASSERT_TRUE(req.body_sink);
        const auto part = slice(source, i);
        // Two writes for one part: the second has to land behind the first, which the ETag over
        // the whole part confirms.
        req.body_sink->write(part.data(), 400);
        req.body_sink->write(part.data() + 400, 600);
        auto res = dispatcher_->handle(plan, req);
        ASSERT_EQ(res.status, 200);
        EXPECT_EQ(res.headers.get("ETag").value_or(""), sha256_hex(part));
    }
    // The upload has no second copy of its bytes: one file of the upload's size.
    EXPECT_EQ(files_on_disk("parts"), 1u);

    {
        // While a part is being written it cannot be sent twice, nor the upload completed.
        auto req = request(1, 1000);
        open(req);
        ASSERT_TRUE(req.body_sink);
        auto again = request(1, 1000);
        auto busy = dispatcher_->plan(again);
        // The second opening is refused through the plan: open_sink puts an early answer into it,
        // where a good request has none.
        dispatcher_->open_sink(busy, again);
        ASSERT_TRUE(busy.early.has_value());
        EXPECT_EQ(busy.early->status, 409);
        // The part stopped counting as sent as soon as it was opened again.
        EXPECT_EQ(complete(upload, etags(source)).res.status, 400);
        try {
            // Called past the route, which has already refused the list with 400. This reaches the
            // check for parts being written, with its own status. EXPECT_THROW would not show that
            // status, hence the try block.
            files::uploads(*services_).complete(upload, source.size());
            ADD_FAILURE() << "completed while a part was being written";
        } catch (const http::ApiError& e) {
            EXPECT_EQ(e.status(), 409);
        }
        // Cut off halfway (the client went away): the part no longer counts as sent.
        req.body_sink->write("xxxx", 4);
    }
    auto refused = complete(upload, etags(source));
    EXPECT_EQ(refused.res.status, 400);
    EXPECT_EQ(refused.json().at("error"), json::value("Part 2 was not uploaded"));
    {
        // More bytes than the part's size are refused as they arrive.
        auto req = request(1, 1000);
        // Opening part 2 again works because the earlier sink is gone; had it kept its hold, this
        // would end in a 409.
        open(req);
        const auto extra = pattern(1001);
        // One byte over, in a single write: the sink counts what it is given and does not rely on
        // the announced length of 1000.
        EXPECT_THROW(req.body_sink->write(extra.data(), extra.size()), http::ApiError);
    }

    // A completion that fails leaves the upload open to parts.
    EXPECT_THROW(files::uploads(*services_).complete(upload, source.size() + 1), http::ApiError);

    // Sent again with other bytes, the part replaces the old one, and the file's hash is right
    // although the running hash had passed that part already.
    auto changed = source;
    // Replaces bytes 1000 to 1999, exactly part 2, so the ETags of parts 1 and 3 stay valid and
    // the old list is wrong in one place.
    changed.replace(1000, 1000, pattern(1000, 9));
    spool_bodies_ = true;  // handed over spooled: written into the part by the route
    auto put = send(http::Method::put, target(1), {}, slice(changed, 1));
    spool_bodies_ = false;
    ASSERT_EQ(put.res.status, 200) << put.body;
    EXPECT_EQ(complete(upload, etags(source)).res.status, 400);  // the old ETag no longer matches
    auto done = complete(upload, etags(changed));
    ASSERT_EQ(done.res.status, 200) << done.body;
    auto f = record(json::value_to<std::string>(done.json().at("documentId")));
    EXPECT_EQ(f.sha256, sha256_hex(changed));
    EXPECT_EQ(read_file(files::local_path(*services_, f)), changed);
    EXPECT_EQ(files_on_disk("parts"), 0u);
    // A part address of the completed upload opens nothing.
    EXPECT_EQ(send(http::Method::put, target(0), {}, slice(source, 0)).res.status, 404);
    EXPECT_EQ(read_file(files::local_path(*services_, f)), changed);
}

TEST_P(FilesTest, SweepRemovesStaleTemporaryFilesAndThumbnailsOfDeletedFiles) {
    // Spooled bodies and generated files left behind by a crash go once they are old.
    const auto old_time = fs::file_time_type::clock::now() - files::kScratchAge - std::chrono::minutes(5);
    std::vector<fs::path> stale, fresh;
    for (const auto* folder : {"spool", "tmp"}) {
        fs::create_directories(dir_ / folder);
        stale.push_back(dir_ / folder / ("upload-" + ids::random_hex(4)));
        fresh.push_back(dir_ / folder / ("upload-" + ids::random_hex(4)));
        std::ofstream(stale.back()) << "left over";
        std::ofstream(fresh.back()) << "in use";
        fs::last_write_time(stale.back(), old_time);
    }
    files::sweep(*services_);
    for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
    // A young file may belong to a request still being served, so age is the only thing that tells
    // the two apart.
    for (const auto& p : fresh) EXPECT_TRUE(fs::exists(p)) << p;

    // Thumbnails go with their file; those of files that stay are kept.
    const files::Store thumbs(dir_ / "files", "thumbnails");
    // Writes the bytes first and the row after them, and returns the storage key so that the file
    // can be looked for later.
    auto thumbnail = [&](const std::string& file_id) {
        auto key = thumbs.write("jpeg bytes");
        auto lease = db_->acquire();
        lease->execute(
            "INSERT INTO file_thumbnails (file_id, storage_key, content_type, width, height, generated_at)"
            " VALUES ($1, $2, 'image/jpeg', 10, 10, $3)",
            {file_id, key, now_text()});
        return key;
    };
    const auto kept = upload_id("kept");
    const auto deleted = upload_id("deleted");
    const auto kept_thumb = thumbnail(kept);
    const auto deleted_thumb = thumbnail(deleted);
    {
        auto lease = db_->acquire();
        lease->execute(
            "INSERT INTO file_thumbnails (file_id, storage_key, content_type, width, height, generated_at)"
            " VALUES ($1, NULL, 'image/jpeg', 0, 0, $2)",
            {ids::random_id(32), now_text()});  // could not be drawn, and its file is gone too
    }
    const auto stray = thumbs.write("never recorded");
    // Neither stray has a row; their age alone decides. The young one is kept because bytes are on
    // disk before their row is written, and a sweep in between must not take them.
    fs::last_write_time(thumbs.path_of(stray), old_time);
    const auto young_stray = thumbs.write("being recorded");
    db_->transaction([&](db::Connection& c) { files::discard(*services_, c, deleted); });

    thumbnails::sweep(*services_);
    // Three rows went in: one for the kept file, one for the deleted file and one without an
    // image. The first is left.
    EXPECT_EQ(count("SELECT COUNT(*) FROM file_thumbnails"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM file_thumbnails WHERE file_id = $1", {kept}), 1);
    EXPECT_TRUE(fs::exists(thumbs.path_of(kept_thumb)));
    EXPECT_FALSE(fs::exists(thumbs.path_of(deleted_thumb)));
    EXPECT_FALSE(fs::exists(thumbs.path_of(stray)));
    EXPECT_TRUE(fs::exists(thumbs.path_of(young_stray)));
}

// Two uploads at once cannot both pass the quota check: the second waits for the first to
// commit and then sees its bytes.
TEST_P(FilesTest, QuotaHoldsForUploadsAtOnce) {
    config_.storage_quota_bytes = 100;
    std::promise<int> second;
    std::thread racer;
    db_->transaction([&](db::Connection& c) {
        // Read before the lock and the insert, this shows that the 80 bytes found at the end come
        // from this transaction alone.
        EXPECT_EQ(files::used_storage(c, org_), 0u);
        // This transaction has checked the quota and is about to keep 80 bytes.
        files::lock_storage_quota(c, org_);
        // Started once the lock is held, so its quota check has to wait. Without the lock it would
        // see 0 bytes used and let its 60 through, and 140 bytes would be stored against a quota
        // of 100.
        racer = std::thread([&] { second.set_value(upload(pattern(60)).res.status); });
        // Gives the other upload time to reach its check while this transaction is still open. If
        // it comes later than that, it finds the 80 bytes committed and is refused all the same,
        // so a slow machine does not fail the test.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        c.execute(
            "INSERT INTO stored_files (storage_key, owner_kind, owner_id, content_type, size_bytes, created_at,"
            " file_name, sha256, organisation_id, project_id, uploaded_by, client_key)"
            " VALUES ($1, 'upload', $2, 'application/pdf', 80, $3, 'a.pdf', '', $4, $5, $2, 'k')",
            {ids::random_id(32), owner_id_, now_text(), org_, project_});
    });
    // Joined only after the commit: waiting for the thread inside the transaction would block for
    // good, since the thread itself waits for the lock held there.
    racer.join();
    EXPECT_EQ(second.get_future().get(), 403);
    {
        auto lease = db_->acquire();
        // Still 80, so the refused upload added nothing to the count.
        EXPECT_EQ(files::used_storage(*lease, org_), 80u);
    }
}

TEST(FormParts, FindsTheFieldInASpooledBody) {
    const auto dir = fs::temp_directory_path() / ("brenso-form-" + ids::random_hex(4));
    fs::create_directories(dir);
    // 3 << 20 is 3145728 bytes. The closing delimiter is then far from the part's header, and the
    // search has to carry on across reads.
    const auto data = pattern(3 << 20);  // longer than one read
    const auto body = dir / "body";
    std::ofstream(body, std::ios::binary) << form(data, "big.bin", "application/octet-stream");
    auto part = files::find_form_file(body, kBoundary, "file");
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(part->filename, "big.bin");
    EXPECT_EQ(part->data.length, data.size());
    // The part is described by offset and length within the body file, not copied out, so both are
    // checked by cutting the data from the body.
    EXPECT_EQ(read_file(body).substr(part->data.offset, part->data.length), data);
    EXPECT_FALSE(files::find_form_file(body, kBoundary, "missing").has_value());
    EXPECT_FALSE(files::find_form_file(body, "otherBoundary", "file").has_value());
    // The field is there with its name, but no delimiter ends it. A part cut short must not pass
    // for a complete file.
    std::ofstream(body, std::ios::binary | std::ios::trunc) << "--" + kBoundary +
                                                                   "\r\nContent-Disposition: form-data; "
                                                                   "name=\"file\"\r\n\r\nno end";
    EXPECT_FALSE(files::find_form_file(body, kBoundary, "file").has_value());
    fs::remove_all(dir);
}

// Runs every TEST_P above once on each of the two database engines; the plain TEST cases need no
// database and run once. The lambda puts the engine's name into the test name, where gtest accepts
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, FilesTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         [](const auto& p) { return std::string(db::engine_name(p.param)); });

}  // namespace
