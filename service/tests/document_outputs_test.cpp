// The routes that send documents out, through the real route table: page counts, previews,
// combined PDFs and ZIPs of several revisions, thumbnails (on request and by the worker) and
// extraction, each behind the visibility rule of unmailed revisions.
#include "service_fixture.hpp"

#include "access/membership.hpp"
#include "thumbnails/store.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

using namespace brenso;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

const fs::path kPdfs = fs::path(BRENSO_FIXTURES_DIR) / "pdf";

std::string str(const json::value& v) { return json::value_to<std::string>(v); }

// Opened in binary mode so that the bytes compare exactly with what a route sends. A path that
// cannot be opened gives an empty string and no error.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs a shell command and puts its verdict in front of its output, so one string carries both. A
// `qpdf --show-npages` that counts eight pages gives "ok\n8\n", and a command that exits with
// another code gives "failed\n" and its messages. Error output is merged in, so a failed
// expectation shows what the tool complained about.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    std::array<char, 4096> buf{};
    while (auto n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    // The pipe has been read to its end by now, so the command cannot be stuck on a full pipe
    // while this waits for it. A command killed by a signal has no exit code and counts as failed.
    const int status = pclose(p);
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok\n" : "failed\n") + out;
}

// An answer with its headers and its whole body, whatever kind of body the handler gave.
struct Raw {
    int status = 0;
    http::Headers headers;
    std::string body;
    // Parses the body anew on each call and throws when it is not JSON, so it suits error answers
    // and plain data, not files.
    json::value json() const { return json::parse(body); }
    // A header that was not sent reads as an empty string, so a check on it fails as an ordinary
    // mismatch.
    std::string header(std::string_view name) const { return std::string(headers.get(name).value_or("")); }
};

// Sets up one project of a host organisation with a guest from a second organisation as a member,
// and gives the tests helpers to upload, register and fetch documents as either person.
class DocumentOutputsTest : public test_support::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked for here
        // before the members it prepares are used.
        if (IsSkipped()) return;
        owner_ = person("owner", &owner_id_);
        host_ = create_org(owner_, "Host Build", "host");
        project_ =
            str(post("/api/add-project", owner_, {{"name", "Tower"}, {"organisationId", host_}}).body.at("projectId"));
        guest_ = person("guest", &guest_id_);
        guest_org_ = create_org(guest_, "Consult Co", "guest");
        auto lease = db_->acquire();
        // The membership is written straight to the database, with no request. The guest gets the
        // host's project owner template, so a refusal in the tests below is about the document and
        // not about a missing place in the project.
        access::add_project_member(*lease, project_, guest_id_, guest_org_,
                                   access::project_owner_template(*lease, host_), owner_id_);
    }

    std::string create_org(const std::string& cookie, const std::string& name, const std::string& type) {
        auto a = post("/api/organisations", cookie, {{"name", name}, {"accountType", type}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return str(a.body.at("data").at("id"));
    }

    // Sends one request through the dispatcher without a socket and collects the answer as plain
    // bytes. The request is filled in by hand, and its target must be a valid origin form such as
    // "/api/x?y=z", or value() throws.
    Raw raw(http::Method method, const std::string& target, const std::string& cookie, const std::string& body = {},
            const std::string& content_type = {}) {
        http::Request req;
        req.method = method;
        req.target = target;
        auto url = boost::urls::parse_origin_form(target).value();
        req.path = std::string(url.encoded_path());
        // Segments and parameters come out percent-decoded while the path above stays encoded, so
        // the "documents%2F" in an upload key reaches the handler as "documents/".
        for (auto seg : url.segments()) req.segments.push_back(seg);
        for (auto p : url.params()) req.query.emplace(p.key, p.value);
        req.headers.set("Cookie", cookie);
        if (!content_type.empty()) req.headers.set("Content-Type", content_type);
        // The plan is made before the body is attached because it says which form the route wants:
        // a file on disk or a string in memory.
        auto plan = dispatcher_->plan(req);
        if (plan.body == http::BodyKind::file) {
            // The random suffix keeps apart the spool files of several uploads within one test.
            auto spool = dir_ / ("spool-" + ids::random_hex(4));
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before the handler opens the file.
            std::ofstream(spool, std::ios::binary) << body;
            req.body_file = spool;
        } else {
            req.body = body;
        }
        auto res = dispatcher_->handle(plan, req);
        Raw out{res.status, res.headers, {}};
        if (auto s = std::get_if<std::string>(&res.body)) out.body = *s;
        // A file body may start part way into its file, so the bytes before its offset are
        // dropped.
        if (auto f = std::get_if<http::FileBody>(&res.body)) out.body = read_all(f->path).substr(f->offset);
        // A chunk source makes its content while it is being read. It is called until it returns
        // nothing, which also lets it finish its work before the answer is destroyed.
        if (auto c = std::get_if<http::ChunkSource>(&res.body))
            while (auto chunk = (*c)()) out.body += *chunk;
        return out;
    }

    // Uploads the bytes and registers them as a revision of the host organisation's project.
    std::string add(const std::string& cookie, const std::string& org, const std::string& name,
                    const std::string& bytes, const std::string& type = "application/pdf") {
        const std::string boundary = "soboundary42";
        // The name goes into the quoted filename as it is, so a test can send one like
        // "../Notes.txt", but a quote in it would break the header. The boundary must not occur in
        // the bytes.
        const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                                 name + "\"\r\nContent-Type: " + type + "\r\n\r\n" + bytes + "\r\n--" + boundary +
                                 "--\r\n";
        // The key holds a fresh random id, so two files of the same name are stored separately.
        // The upload answers with the document id that the registration below then needs.
        auto up = raw(http::Method::post,
                      "/api/files/storage?key=documents%2F" + ids::random_id() + "-x&contentType=" + type +
                          "&projectId=" + project_ + "&organisationId=" + org,
                      cookie, body, "multipart/form-data; boundary=" + boundary);
        EXPECT_EQ(up.status, 200) << up.body;
        const auto id = str(up.json().at("documentId"));
        // The document number is random as well, so only the title repeats when a name is used
        // twice. Nothing here mails the revision, which is what the visibility test relies on.
        auto made = post("/api/documents/register/create", cookie,
                         {{"documentId", id},
                          {"documentNumber", "DOC-" + ids::random_hex(4)},
                          {"title", name},
                          {"revision", "1"},
                          {"organisationId", org},
                          {"registered", 1}});
        EXPECT_EQ(made.status, 200) << json::serialize(made.body);
        return id;
    }
    std::string add_pdf(const std::string& name, const char* fixture) {
        return add(owner_, host_, name, read_all(kPdfs / fixture));
    }

    // An empty list still sends a body, {"documentIds":[]}, so the handler sees an empty selection
    // and not a missing field.
    Raw post_ids(const std::string& target, const std::string& cookie, const std::vector<std::string>& ids) {
        json::array list;
        for (const auto& id : ids) list.emplace_back(id);
        return raw(http::Method::post, target, cookie, json::serialize(json::object{{"documentIds", list}}));
    }

    // The path names the host organisation and its project whoever asks, so the guest's request
    // differs from the owner's only in the cookie.
    std::string thumb_path(const std::string& id) {
        return "/api/" + host_ + "/" + project_ + "/documents/" + id + "/thumbnail";
    }

    std::string owner_, owner_id_, host_, project_, guest_, guest_id_, guest_org_;
};

}  // namespace

TEST_P(DocumentOutputsTest, PageCountsPreviewAndDownload) {
    const auto three = add_pdf("Sections.pdf", "pdftex-3-pages.pdf");
    const auto locked = add_pdf("Locked.pdf", "encrypted-user-password.pdf");
    const auto note = add(owner_, host_, "Note.txt", "plain words\n", "text/plain");
    const struct {
        std::string id;
        json::value data;
    } cases[] = {
        {three, {{"isPDF", true}, {"pageCount", 3}}},
        {locked, {{"isPDF", true}, {"pageCount", nullptr}}},  // a PDF whose pages nobody can count here
        {note, {{"isPDF", false}, {"pageCount", nullptr}}},
    };
    for (const auto& c : cases) {
        auto a = get("/api/documents/" + c.id + "/pagecount", owner_);
        EXPECT_EQ(a.status, 200);
        // The whole object is compared, so an unknown page count must be present as null; leaving
        // the key out would fail.
        EXPECT_EQ(a.body.at("data"), c.data) << json::serialize(a.body);
    }
    auto preview = raw(http::Method::get, "/api/documents/" + three + "/preview", owner_);
    EXPECT_EQ(preview.status, 200);
    EXPECT_EQ(preview.body, read_all(kPdfs / "pdftex-3-pages.pdf"));
    // Only the start of the header is checked, since a file name may follow the disposition.
    EXPECT_EQ(preview.header("Content-Disposition").rfind("inline", 0), 0u);
    auto download = raw(http::Method::get, "/api/documents/" + three + "/download", owner_);
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.header("Content-Disposition").rfind("attachment", 0), 0u);
}

TEST_P(DocumentOutputsTest, CombinedPdfAndZipOfSeveralRevisions) {
    const auto three = add_pdf("Plan.pdf", "pdftex-3-pages.pdf");
    const auto two = add_pdf("Plan.pdf", "cairo-2-pages.pdf");  // the same name twice
    const auto note = add(owner_, host_, "../Notes.txt", "plain words\n", "text/plain");

    // One id is given twice on purpose: repeats are kept, so the result has 3 + 2 + 3 = 8 pages.
    auto pdf = post_ids("/api/documents/combinepdfs", owner_, {three, two, three});
    ASSERT_EQ(pdf.status, 200) << pdf.body;
    EXPECT_EQ(pdf.header("Content-Type"), "application/pdf");
    EXPECT_NE(pdf.header("Content-Disposition").find("combined-documents.pdf"), std::string::npos);
    const auto combined = dir_ / "combined.pdf";
    std::ofstream(combined, std::ios::binary) << pdf.body;
    // Only the verdict is compared, because qpdf prints a report after it. The page count below is
    // compared whole, so even a warning would fail it.
    EXPECT_EQ(run("qpdf --check '" + combined.string() + "'").substr(0, 3), "ok\n");
    EXPECT_EQ(run("qpdf --show-npages '" + combined.string() + "'"), "ok\n8\n");

    auto mixed = post_ids("/api/documents/combinepdfs", owner_, {three, note});
    EXPECT_EQ(mixed.status, 400);
    EXPECT_EQ(mixed.json().at("message"), "Cannot combine files: 1 file is not a PDF");
    // A locked file is a PDF by type, so it passes the check that refused the note and fails only
    // when it is opened, with 422 instead of 400. The message names the file, so the user knows
    // which one to leave out.
    auto locked =
        post_ids("/api/documents/combinepdfs", owner_, {three, add_pdf("Locked.pdf", "encrypted-user-password.pdf")});
    EXPECT_EQ(locked.status, 422);
    EXPECT_EQ(locked.json().at("message"), "\"Locked.pdf\" is protected by a password and cannot be opened");

    auto zip = post_ids("/api/documents/downloadzip", owner_, {three, two, note});
    ASSERT_EQ(zip.status, 200) << zip.body;
    EXPECT_NE(zip.header("Content-Disposition").find("documents.zip"), std::string::npos);
    const auto file = dir_ / "documents.zip";
    std::ofstream(file, std::ios::binary) << zip.body;
    EXPECT_EQ(run("unzip -tq '" + file.string() + "'").substr(0, 3), "ok\n");
    const auto names = run("unzip -Z1 '" + file.string() + "'");
    // Entries keep the order of the request, and the second "Plan.pdf" becomes "Plan (2).pdf", so
    // unpacking does not overwrite the first.
    EXPECT_EQ(names.rfind("ok\nPlan.pdf\nPlan (2).pdf\n", 0), 0u) << names;
    // The note was uploaded as "../Notes.txt". With no slash in any entry name, unpacking cannot
    // write outside the chosen folder.
    EXPECT_EQ(names.find('/'), std::string::npos) << names;

    for (const auto* target : {"/api/documents/combinepdfs", "/api/documents/downloadzip"}) {
        auto none = post_ids(target, owner_, {});
        EXPECT_EQ(none.status, 400);
        EXPECT_EQ(none.json().at("error"), "Select at least one document");
    }
    // Nothing made for an answer stays behind.
    std::error_code ec;
    // The folder may never have been created, which is as good as empty. The check comes after
    // both successful and refused requests, so it covers what either kind leaves.
    EXPECT_TRUE(!fs::exists(dir_ / "tmp") || fs::is_empty(dir_ / "tmp", ec));
}

TEST_P(DocumentOutputsTest, AnUnmailedRevisionStaysWithItsOrganisation) {
    const auto plan = add_pdf("Plan.pdf", "cairo-2-pages.pdf");
    const auto own = add(guest_, guest_org_, "Mine.pdf", read_all(kPdfs / "pdftex-3-pages.pdf"));
    const std::vector<std::pair<http::Method, std::string>> reads = {
        {http::Method::get, "/api/documents/" + plan + "/pagecount"},
        {http::Method::get, "/api/documents/" + plan + "/preview"},
        {http::Method::get, "/api/documents/" + plan + "/download"},
        {http::Method::post, "/api/documents/" + plan + "/process"},
        {http::Method::get, thumb_path(plan)},
    };
    for (const auto& [method, target] : reads) {
        SCOPED_TRACE(target);
        // The guest is a member of the project, yet gets 404 and not 403, so the answer does not
        // reveal that the revision exists. The owner's 200 for the same request shows that the
        // target itself is right.
        EXPECT_EQ(raw(method, target, guest_).status, 404);
        EXPECT_EQ(raw(method, target, owner_).status, 200);
    }
    // One revision the caller may not see refuses the whole set.
    for (const auto* target : {"/api/documents/combinepdfs", "/api/documents/downloadzip"}) {
        EXPECT_EQ(post_ids(target, guest_, {own, plan}).status, 404);
        // The guest's own revision alone goes through, so the 404 above comes from the other id in
        // the set.
        EXPECT_EQ(post_ids(target, guest_, {own}).status, 200);
    }
}

TEST_P(DocumentOutputsTest, ThumbnailsAreMadeOnceAndOnlyForImagesAndPdfs) {
    const auto plan = add_pdf("Plan.pdf", "pdftex-3-pages.pdf");
    auto first = raw(http::Method::get, thumb_path(plan), owner_);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.header("Content-Type"), "image/jpeg");
    // JPEG data begins with these three bytes, so the body is checked as well as the declared
    // type.
    EXPECT_EQ(first.body.compare(0, 3, "\xFF\xD8\xFF"), 0);
    EXPECT_EQ(first.header("Cache-Control"), "private, max-age=86400");
    // The second request must give the same bytes, and the table must still hold one row. The
    // count is taken before any other document's thumbnail is asked for, as those could add rows.
    EXPECT_EQ(raw(http::Method::get, thumb_path(plan), owner_).body, first.body);
    EXPECT_EQ(count("SELECT COUNT(*) FROM file_thumbnails"), 1);

    // A file of another type, or one that is not what its type says, has none.
    const auto note = add(owner_, host_, "Note.txt", "plain words\n", "text/plain");
    // The declared type is an image but the bytes are a PDF, so this gets past a check of the type
    // and has to be refused on its content.
    const auto fake = add(owner_, host_, "Fake.png", read_all(kPdfs / "cairo-2-pages.pdf"), "image/png");
    for (const auto& id : {note, fake}) EXPECT_EQ(raw(http::Method::get, thumb_path(id), owner_).status, 404);
    // The path's project must be the revision's.
    auto other =
        str(post("/api/add-project", owner_, {{"name", "Annex"}, {"organisationId", host_}}).body.at("projectId"));
    EXPECT_EQ(
        raw(http::Method::get, "/api/" + host_ + "/" + other + "/documents/" + plan + "/thumbnail", owner_).status,
        404);

    // The worker makes the thumbnail of each new upload without being asked.
    {
        // The worker exists before the upload and is drained before the lookup; without the drain
        // the thumbnail might not be there yet. No thumbnail route is called for this document.
        thumbnails::Worker worker(*services_);
        const auto later = add_pdf("Later.pdf", "cairo-2-pages.pdf");
        worker.drain();
        auto t = thumbnails::find(*db_->acquire(), later);
        ASSERT_TRUE(t.has_value());
        // A record alone is not enough: it can exist without a storage key, and only the key shows
        // that an image was stored.
        EXPECT_TRUE(t->storage_key.has_value());
    }
}

TEST_P(DocumentOutputsTest, ExtractionProposesOnlyWhatItFinds) {
    const auto plan = add_pdf("A-101_Rev B_Ground Floor Plan.pdf", "pdftex-3-pages.pdf");
    auto a = post("/api/documents/" + plan + "/process", owner_, {});
    ASSERT_EQ(a.status, 200) << json::serialize(a.body);
    // All three values can be read from the uploaded file name, whose parts are split by
    // underscores: "A-101", "Rev B" without its prefix, and the title without the extension.
    EXPECT_EQ(a.body.at("data"),
              (json::value{{"documentNumber", "A-101"}, {"revision", "B"}, {"title", "Ground Floor Plan"}}));
    // Learned patterns: the revision must be a number now, so "B" is not proposed.
    auto b = post("/api/documents/" + plan + "/process", owner_, {{"patterns", {{"revisionFormat", "number"}}}});
    ASSERT_EQ(b.status, 200);
    // A value that does not fit is left out altogether, not sent as null or empty.
    EXPECT_FALSE(b.body.at("data").as_object().contains("revision"));
}

// Runs each test above once per database engine, and the engine's name ends the test name, so a
// failure shows which one it belongs to.
INSTANTIATE_TEST_SUITE_P(Engines, DocumentOutputsTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         [](const auto& p) { return std::string(db::engine_name(p.param)); });
