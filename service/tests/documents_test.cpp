// The document register's rules through the real route table, in process: revisions of a number,
// duplicate revisions, obsolescence, who sees a revision before and after it is issued in mail,
// deletion, registration numbers under concurrent registrations, and the configuration's items
// with their client-made ids.
#include "service_fixture.hpp"

#include "access/membership.hpp"
#include "documents/store.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

using namespace brenso;
namespace json = boost::json;

namespace {

using test_support::Answer;

// Throws when the value is not a JSON string, so an answer of the wrong shape fails the test at
// once instead of comparing as empty text.
std::string str(const json::value& v) { return json::value_to<std::string>(v); }

// One project seen from two organisations. SetUp leaves the owner's and the guest's session
// cookies, their user ids and both organisation ids in the members, and the helpers below combine
// a cookie with an organisation to choose whose view a request takes.
class DocumentsTest : public test_support::ServiceTest {
protected:
    // The base SetUp may skip the test. A skip only returns from that function, so without the
    // IsSkipped check the requests below would still run.
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped()) return;
        owner_ = person("owner", &owner_id_);
        host_ = create_org(owner_, "Host Build", "host");
        project_ =
            str(post("/api/add-project", owner_, {{"name", "Tower"}, {"organisationId", host_}}).body.at("projectId"));
        // A consultant from another organisation, in the project with the project owner template.
        guest_ = person("guest", &guest_id_);
        guest_org_ = create_org(guest_, "Consult Co", "guest");
        // The membership is written straight to the database. The role template is looked up in
        // the host organisation while the member belongs to the guest's, which is what gives the
        // project two organisations.
        auto lease = db_->acquire();
        access::add_project_member(*lease, project_, guest_id_, guest_org_,
                                   access::project_owner_template(*lease, host_), owner_id_);
    }

    // The EXPECT prints the answer's body but does not stop the test; when the answer has no data,
    // the at() calls after it throw and end the test there.
    std::string create_org(const std::string& cookie, const std::string& name, const std::string& type) {
        auto a = post("/api/organisations", cookie, {{"name", name}, {"accountType", type}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return str(a.body.at("data").at("id"));
    }
    Answer del(const std::string& target, const std::string& cookie) { return call(http::Method::del, target, cookie); }
    Answer put(const std::string& target, const std::string& cookie, const json::object& body) {
        return call(http::Method::put, target, cookie, json::serialize(body));
    }

    // Stores a file as the upload page does; answers its id.
    std::string upload(const std::string& cookie, const std::string& name, const std::string& org) {
        // The boundary must be the same in the body and in the content type header below, or the
        // parts cannot be told apart.
        const std::string boundary = "sdboundary42";
        // One part named file, closed by the boundary with two trailing dashes. The name goes into
        // both the header and the contents unescaped, so callers must pass plain names without
        // quotes or line breaks; different names also give different bytes.
        const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                                 name + "\"\r\nContent-Type: application/pdf\r\n\r\n%PDF-1.4 " + name + "\r\n--" +
                                 boundary + "--\r\n";
        // The random id in the key keeps repeated uploads apart: the revisions test uploads
        // A-101-B.pdf three times. The slashes inside query values are written as %2F.
        auto a = call(http::Method::post,
                      "/api/files/storage?key=documents%2F" + ids::random_id() + "-" + name +
                          "&contentType=application%2Fpdf&projectId=" + project_ + "&organisationId=" + org,
                      cookie, body, "multipart/form-data; boundary=" + boundary);
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return str(a.body.at("documentId"));
    }
    // Uploads and creates the register record: registered directly (as a new revision is) or as
    // an upload with a placeholder number.
    Answer add(const std::string& cookie, const std::string& org, const std::string& number,
               const std::string& revision, bool registered = true) {
        // Each call uploads a new file first, so two calls with the same number and revision
        // differ in documentId. A 409 then comes from the number and revision, not from reusing a
        // file.
        auto id = upload(cookie, number + "-" + revision + ".pdf", org);
        return post("/api/documents/register/create", cookie,
                    {{"documentId", id},
                     {"documentNumber", number},
                     {"title", "Plan " + number},
                     {"revision", revision},
                     {"organisationId", org},
                     {"registered", registered ? 1 : 0}});
    }
    // For set-up steps that must succeed. Tests that expect a refusal call add() and look at the
    // status themselves.
    std::string added(const std::string& cookie, const std::string& org, const std::string& number,
                      const std::string& revision, bool registered = true) {
        auto a = add(cookie, org, number, revision, registered);
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return str(a.body.at("data").at("registerId"));
    }

    // The register's page data, or with a query its history (?history=true) or one number's
    // revisions (?revisions=N).
    json::object register_page(const std::string& cookie, const std::string& org, const std::string& query = "") {
        // The organisation in the path says whose view is asked for, so it has to be one the
        // cookie's person belongs to. The returned object is a copy, because the answer it comes
        // from ends with this function.
        auto a = get("/api/project/" + org + "/" + project_ + "/documents/register" + query, cookie);
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return a.body.at("documents").as_object();
    }
    // "number/revision" of each row, with "*" for older revisions and "!" for obsolete ones.
    static std::vector<std::string> rows(const json::value& list) {
        // An older revision A of A-101 becomes "A-101/A*", and "A-101/A*!" if it is obsolete too.
        // Sorting makes comparisons independent of the order the server lists rows in. The flags
        // have different JSON types, a bool and an integer, and as_bool and as_int64 throw on any
        // other kind.
        std::vector<std::string> out;
        for (const auto& r : list.as_array())
            out.push_back(str(r.at("documentNumber")) + "/" + str(r.at("revision")) +
                          (r.at("isOlderRevision").as_bool() ? "*" : "") + (r.at("obsolete").as_int64() ? "!" : ""));
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string owner_, owner_id_, host_, project_, guest_, guest_id_, guest_org_;
};

// One continuous story: each block relies on the documents, the mail flag and the obsolete mark
// left by the blocks before it, so the order of the steps matters.
TEST_P(DocumentsTest, RevisionsVisibilityObsoleteAndDeletion) {
    struct Step {
        bool by_owner;
        const char* number;
        const char* revision;
        int status;
    };
    // The steps run in this order, since a duplicate is only refused once the first one is stored.
    // The guest's A-101/B is refused although the guest cannot see the owner's, so uniqueness
    // covers the whole project and not one organisation's view.
    const Step steps[] = {
        {true, "A-101", "A", 200},  {true, "A-101", "B", 200},
        {true, "A-101", "B", 409},   // the same revision of a number is refused, never written over
        {false, "A-101", "B", 409},  // whoever asks
        {false, "A-101", "C", 200}, {true, "A-102", "0", 200},
        {true, "A-103", "B", 200},
    };
    std::map<std::string, std::string> ids;
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.number) + "/" + s.revision);
        auto a = add(s.by_owner ? owner_ : guest_, s.by_owner ? host_ : guest_org_, s.number, s.revision);
        EXPECT_EQ(a.status, s.status) << json::serialize(a.body);
        // Only successes are recorded, so "A-101/B" keeps the id of the owner's first registration
        // when the two later attempts are refused.
        if (a.status == 200) ids[std::string(s.number) + "/" + s.revision] = str(a.body.at("data").at("registerId"));
    }
    // Seven steps less the two refused ones leave five rows.
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 5);

    // What one person should see: data is the current register, all is the history with older and
    // obsolete revisions, both in the sorted form that rows() gives.
    struct View {
        const char* who;
        std::vector<std::string> data, all;
    };
    // Compares both pages for each view. Any name other than "owner" is taken as the guest, and
    // SCOPED_TRACE puts the name in a failure's message.
    auto check = [&](const std::vector<View>& views) {
        for (const auto& v : views) {
            SCOPED_TRACE(v.who);
            const bool owner = std::string(v.who) == "owner";
            const auto& cookie = owner ? owner_ : guest_;
            const auto& org = owner ? host_ : guest_org_;
            auto page = register_page(cookie, org);
            EXPECT_EQ(rows(page.at("data")), v.data);
            // The history comes on its own, and the page data leaves it out.
            EXPECT_FALSE(page.contains("allDocuments"));
            EXPECT_FALSE(page.contains("revisionHistory"));
            EXPECT_EQ(rows(register_page(cookie, org, "?history=true").at("allDocuments")), v.all);
        }
    };
    // Nothing issued yet: each organisation sees its own revisions only.
    check({{"owner", {"A-101/B", "A-102/0", "A-103/B"}, {"A-101/A*", "A-101/B", "A-102/0", "A-103/B"}},
           {"guest", {"A-101/C"}, {"A-101/C"}}});
    // A revision the caller may not see answers as not found, in both directions, and deleting it
    // gets the same 404 as reading it.
    EXPECT_EQ(get("/api/documents/" + ids["A-101/B"], guest_).status, 404);
    EXPECT_EQ(get("/api/documents/" + ids["A-101/C"], owner_).status, 404);
    EXPECT_EQ(del("/api/documents/" + ids["A-101/B"], guest_).status, 404);

    // Issued in mail, revision B is everyone's; C stays the guest's until it is issued too.
    documents::set_has_mail(*db_->acquire(), ids["A-101/B"], true);
    // The owner's view stays as it was. For the guest, B appears in the history marked older,
    // because the guest's own C is the later revision, and the current view keeps showing C alone.
    check({{"owner", {"A-101/B", "A-102/0", "A-103/B"}, {"A-101/A*", "A-101/B", "A-102/0", "A-103/B"}},
           {"guest", {"A-101/C"}, {"A-101/B*", "A-101/C"}}});
    // The answer is keyed by document number. Declaring the variable with plain auto takes the
    // array out of the temporary page before that page is destroyed.
    auto history = register_page(guest_, guest_org_, "?revisions=A-101").at("revisionHistory").at("A-101").as_array();
    ASSERT_EQ(history.size(), 2u);
    // The latest revision comes first, so C is at 0 and the issued B at 1. The owner's revision A
    // was not issued and is missing from the guest's history, which is why the size is two.
    EXPECT_EQ(history.at(0).at("revision"), json::value("C"));
    EXPECT_EQ(history.at(0).at("documentId"), json::value(ids["A-101/C"]));
    EXPECT_EQ(history.at(1).at("hasMail"), json::value(true));
    // A number the caller sees nothing of has no history.
    EXPECT_EQ(register_page(guest_, guest_org_, "?revisions=A-102").at("revisionHistory").at("A-102"), json::array{});

    // Obsolete documents leave the current view and stay in the history.
    auto obsolete = post("/api/documents/mark-obsolete", owner_, {{"documentIds", json::array{ids["A-102/0"]}}});
    EXPECT_EQ(obsolete.status, 200);
    // The message counts the documents that were marked and uses the singular for one.
    EXPECT_EQ(obsolete.body.at("message"), json::value("1 document marked as obsolete"));
    // A-102/0 carries "!" but no "*": being obsolete is separate from being replaced by a later
    // revision.
    check({{"owner", {"A-101/B", "A-103/B"}, {"A-101/A*", "A-101/B", "A-102/0!", "A-103/B"}}});

    // A revision issued in mail is never deleted; the others go with their stored file.
    auto refused = del("/api/documents/" + ids["A-101/B"], owner_);
    // The owner can see this revision, so the refusal is a 409 with a reason, unlike the guest's
    // earlier 404.
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body.at("error"),
              json::value("Document A-101 has been issued in mail transmittals and cannot be deleted"));
    // Revision A was never issued itself, so it can go even though B of the same number has been.
    EXPECT_EQ(del("/api/documents/" + ids["A-101/A"], owner_).status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE id = $1", {ids["A-101/A"]}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files WHERE storage_key = $1", {ids["A-101/A"]}), 0);
    // Five rows less revision A. The refused deletion kept B, and the obsolete A-102 is still a
    // row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 4);

    // Renaming a revision onto one that exists is refused too.
    auto clash = post("/api/documents/register", owner_, {{"id", ids["A-103/B"]}, {"documentNumber", "A-101"}});
    // Only the number is sent, so the record keeps its revision B and would become a second
    // A-101/B. The check must therefore use the new number together with the stored revision.
    EXPECT_EQ(clash.status, 409);
    EXPECT_EQ(clash.body.at("error"), json::value("Revision B of document A-101 already exists"));
}

// Titles must survive JSON in both directions on the current page and in the history. The title
// literal is split after \xaf because a hex escape takes every hex digit that follows, and the c
// of "code" is one.
TEST_P(DocumentsTest, RegisterRowsKeepTheirTextAndTellWhichThumbnailsExist) {
    // Quotes, a backslash, control characters and non-ASCII text ("Ün" "ïcode" and a tick).
    const std::string title =
        "Level \"2\" \\ east\nwing\t\x01 \xc3\x9c"
        "n\xc3\xaf"
        "code \xe2\x9c\x93";
    // One document for each thumbnail state: made, tried without a result, and not tried yet.
    const auto drawn = added(owner_, host_, "T-1", "A"), failed = added(owner_, host_, "T-2", "A"),
               pending = added(owner_, host_, "T-3", "A");
    // The title is set through the register's update route, so the text passes through request
    // parsing, storage and the page's output.
    ASSERT_EQ(post("/api/documents/register", owner_, {{"id", drawn}, {"title", title}}).status, 200);
    {
        // The braces end the lease before the page requests below are made.
        auto lease = db_->acquire();
        // The failed document gets a row whose storage key is an empty optional. ON CONFLICT
        // replaces the key if the file already has a row, so the result does not depend on what
        // was there.
        for (const auto& [id, key] : {std::pair{drawn, std::optional<std::string>("thumbs/t1.webp")},
                                      std::pair{failed, std::optional<std::string>()}})
            lease->execute(
                "INSERT INTO file_thumbnails (file_id, storage_key, content_type, generated_at)"
                " VALUES ($1, $2, 'image/webp', '2026-01-01T00:00:00.000Z')"
                " ON CONFLICT (file_id) DO UPDATE SET storage_key = excluded.storage_key",
                {id, key});
        // The pending state is the absence of a row, so any existing one is removed.
        lease->execute("DELETE FROM file_thumbnails WHERE file_id = $1", {pending});
    }
    for (const char* query : {"", "?history=true"}) {
        SCOPED_TRACE(query);
        auto page = register_page(owner_, host_, query);
        // This local map hides the rows() helper inside the loop. Keying by id lets the checks
        // below ignore the order of the list.
        std::map<std::string, json::object> rows;
        // Without a query the rows are under "data"; with ?history=true they are under
        // "allDocuments".
        for (const auto& r : page.at(*query ? "allDocuments" : "data").as_array())
            rows[str(r.at("id"))] = r.as_object();
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows.at(drawn).at("documentName"), json::value(title));
        EXPECT_EQ(rows.at(drawn).at("hasThumbnail"), json::value(true));
        EXPECT_EQ(rows.at(failed).at("hasThumbnail"), json::value(false));
        // Null is distinct from false: false says there is a row without a thumbnail, null says
        // there is no row yet.
        EXPECT_TRUE(rows.at(pending).at("hasThumbnail").is_null());
        EXPECT_EQ(rows.at(drawn).at("author").at("organisation"), json::value("Host Build"));
        EXPECT_EQ(rows.at(drawn).at("projectId"), json::value(project_));
    }
}

// A stored upload turns into a register record once, by its uploader, and then stays on the
// temporary page until it is registered.
TEST_P(DocumentsTest, UploadsBecomeRecordsOnlyForTheirUploader) {
    auto file = upload(owner_, "plan.pdf", host_);
    // Someone else cannot take the owner's upload, in the project or not.
    auto outsider = person("outsider");
    // The guest is a member of the project and the outsider is not; both get the same 404.
    for (const auto& cookie : {guest_, outsider}) {
        auto a = post("/api/documents/register/create", cookie,
                      {{"documentId", file}, {"documentNumber", "X-1"}, {"revision", "1"}});
        EXPECT_EQ(a.status, 404) << json::serialize(a.body);
    }
    // The number only has to be unique until registration.
    auto placeholder = "DOC-" + ids::random_id();
    auto made = post("/api/documents/register/create", owner_,
                     {{"documentId", file},
                      {"documentNumber", placeholder},
                      {"title", "plan.pdf"},
                      {"revision", "1"},
                      {"discipline", "General"},
                      {"organisationId", host_}});
    ASSERT_EQ(made.status, 200) << json::serialize(made.body);
    // The record takes the upload's id, so one id serves for the file and the register entry; the
    // later requests here rely on that.
    EXPECT_EQ(made.body.at("data").at("registerId"), json::value(file));
    EXPECT_TRUE(made.body.at("data").at("organisationUserId").is_string());
    auto again = post("/api/documents/register/create", owner_,
                      {{"documentId", file}, {"documentNumber", "X-2"}, {"revision", "1"}});
    // The number X-2 is new, so the conflict is about the file, which already has a record.
    EXPECT_EQ(again.status, 409);

    auto record = get("/api/documents/" + file, owner_);
    ASSERT_EQ(record.status, 200);
    EXPECT_EQ(record.body.at("data").at("documentId"), json::value(file));
    EXPECT_EQ(record.body.at("data").at("documentNumber"), json::value(placeholder));
    EXPECT_EQ(record.body.at("data").at("fileName"), json::value("plan.pdf"));
    // Not in the register yet: on the temporary-documents page of its organisation only.
    EXPECT_EQ(register_page(owner_, host_, "?history=true").at("allDocuments").as_array().size(), 0u);
    auto temp = get("/api/project/" + host_ + "/" + project_ + "/documents/temp", owner_);
    EXPECT_EQ(temp.body.at("data").as_array().size(), 1u);
    // The guest asks for the page of their own organisation, where the host's upload does not
    // appear.
    auto guest_temp = get("/api/project/" + guest_org_ + "/" + project_ + "/documents/temp", guest_);
    EXPECT_EQ(guest_temp.body.at("data").as_array().size(), 0u);

    // Describing it with ids the project does not have is refused.
    const std::pair<const char*, const char*> bad[] = {
        {"typeId", "no-such-type"}, {"statusId", "x"}, {"authorOrganisationId", "elsewhere"}, {"revisionDate", "soon"}};
    // Each field is sent alone with the record's id, so one valid field cannot hide another's
    // refusal. The last pair is a date that cannot be read, not an id.
    for (const auto& [key, value] : bad) {
        SCOPED_TRACE(key);
        EXPECT_EQ(post("/api/documents/register", owner_, {{"id", file}, {key, value}}).status, 400);
    }
}

// Several requests register different documents at the same time; together they must hand out
// consecutive numbers with none repeated or left out.
TEST_P(DocumentsTest, ConcurrentRegistrationsGetDistinctNumbers) {
    // Four threads with three documents each make twelve registrations, so the numbers should run
    // from DOC-0001 to DOC-0012.
    constexpr int kThreads = 4, kEach = 3;
    // The documents are created before any thread starts, so that only the registrations compete,
    // and the threads only read these lists.
    std::vector<std::vector<std::string>> batches(kThreads);
    for (auto& batch : batches)
        for (int i = 0; i < kEach; ++i) batch.push_back(added(owner_, host_, "DOC-" + ids::random_id(), "1", false));
    // One document keeps the number its uploader gave it.
    auto named = added(owner_, host_, "DOC-KEEP", "1", false);
    // DOC-KEEP starts like a placeholder but is kept. It is registered first, and the numbers
    // expected below still start at 1, so it uses none up.
    EXPECT_EQ(post("/api/documents/register-status", owner_, {{"documentIds", json::array{named.c_str()}}}).status,
              200);

    // Sized in advance so that each thread writes its own element, with no lock and no
    // reallocation. The checks wait until after the joins.
    std::vector<int> statuses(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The thread's lambda holds t by value, because the loop goes on changing the variable
            // while the threads run.
            json::array ids_json;
            for (const auto& id : batches[t]) ids_json.push_back(json::string(id));
            statuses[t] = post("/api/documents/register-status", owner_, {{"documentIds", ids_json}}).status;
        });
    // Joining must come before the statuses are read and before the rows are counted.
    for (auto& th : threads) th.join();
    for (int s : statuses) EXPECT_EQ(s, 200);

    // A set drops repeats, so a number given twice would leave fewer than twelve entries and fail
    // the comparison, as a gap would.
    std::set<std::string> numbers;
    auto lease = db_->acquire();
    for (const auto& row : lease->query("SELECT document_number, state FROM documents WHERE id <> $1", {named})) {
        EXPECT_EQ(row.text(1), "registered");
        numbers.insert(row.text(0));
    }
    std::set<std::string> expected;
    for (int i = 1; i <= kThreads * kEach; ++i) {
        auto n = std::to_string(i);
        // Pads to four digits: 7 gets three zeros and becomes DOC-0007, 12 gets two and becomes
        // DOC-0012. The subtraction is unsigned, so this holds only up to 9999 documents.
        expected.insert("DOC-" + std::string(4 - n.size(), '0') + n);
    }
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(documents::find_document(*lease, named)->document_number, "DOC-KEEP");
}

// Types and statuses belong to an organisation or to one project. Ids come from the client, so an
// id may already be in use in a scope the caller has no access to.
TEST_P(DocumentsTest, ConfigurationItemsKeepToTheirScope) {
    const std::string t = "/api/documents/templates/";
    auto other_owner = person("other");
    auto other_org = create_org(other_owner, "Other Build", "host");
    auto theirs =
        post(t + "types", other_owner, {{"id", "their-type"}, {"name", "Drawing"}, {"organisationId", other_org}});
    // The 409 case and the 404 checks below need this item to exist, so the test stops here
    // without it.
    ASSERT_EQ(theirs.status, 200) << json::serialize(theirs.body);

    struct Case {
        json::object body;
        int status;
    };
    // Run in order against the same database. fine-1 is refused twice before it succeeds, so a
    // refused request does not use up its id. "report" clashes with "Report", so names are
    // compared without regard to case.
    const Case cases[] = {
        {{{"id", "bad id!"}, {"name", "Report"}, {"organisationId", host_}}, 400},
        {{{"id", std::string(65, 'a')}, {"name", "Report"}, {"organisationId", host_}}, 400},
        {{{"id", "their-type"}, {"name", "Mine now"}, {"organisationId", host_}}, 409},  // never written over
        {{{"id", "fine-1"}, {"name", ""}, {"organisationId", host_}}, 400},
        {{{"id", "fine-1"}, {"name", "Report"}, {"organisationId", other_org}}, 404},  // not the caller's
        {{{"id", "fine-1"}, {"name", "Report"}, {"organisationId", host_}}, 200},
        {{{"id", "fine-2"}, {"name", "report"}, {"organisationId", host_}}, 409},  // same name in the scope
        {{{"id", "fine-3"}, {"name", "Sketch"}, {"organisationId", host_}, {"projectId", project_}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::serialize(c.body));
        EXPECT_EQ(post(t + "types", owner_, c.body).status, c.status);
    }
    auto lease = db_->acquire();
    // Reads the stored item directly: the refused "Mine now" request changed neither its name nor
    // its organisation.
    EXPECT_EQ(documents::find_option(*lease, "their-type")->name, "Drawing");
    EXPECT_EQ(documents::find_option(*lease, "their-type")->organisation_id, other_org);
    EXPECT_EQ(documents::find_option(*lease, "fine-3")->project_id, project_);

    // Items by id: another organisation's item is not found; the path's kind must match.
    EXPECT_EQ(put(t + "types/their-type", owner_, {{"name", "Taken"}}).status, 404);
    // fine-1 exists and is the caller's, but it is a type, so the statuses path does not find it.
    EXPECT_EQ(put(t + "statuses/fine-1", owner_, {{"name", "Taken"}}).status, 404);
    // The new name is what the upload lists below must show.
    EXPECT_EQ(put(t + "types/fine-1", owner_, {{"name", "Reports"}}).status, 200);
    auto status = post(t + "statuses", owner_, {{"id", "st-1"}, {"name", "Issued"}, {"organisationId", host_}});
    // A status sent without a style is given "default"; a style that is not known is refused with
    // 400.
    EXPECT_EQ(status.body.at("data").at("documentStatusStyle"), json::value("default"));
    EXPECT_EQ(
        post(t + "statuses", owner_, {{"name", "Odd"}, {"organisationId", host_}, {"documentStatusStyle", "pink"}})
            .status,
        400);

    // Organisation items reach a project once activated; the project's own are there already.
    auto lists = [&] {
        // Gives "name:level" in the order of the answer, unsorted, so the comparisons below also
        // check the order.
        auto a =
            get("/api/documents/templates/load-for-upload?organisationId=" + host_ + "&projectId=" + project_, owner_);
        std::vector<std::string> out;
        for (const auto& o : a.body.at("data").at("documentTypes").as_array())
            out.push_back(str(o.at("name")) + ":" + str(o.at("level")));
        return out;
    };
    // Only the project's own item is offered: the organisation's fine-1 exists but has not been
    // activated.
    EXPECT_EQ(lists(), (std::vector<std::string>{"Sketch:project"}));
    EXPECT_EQ(post("/api/documents/document-types/activate", owner_,
                   {{"documentTypeId", "their-type"}, {"projectId", project_}, {"isActive", true}})
                  .status,
              404);
    EXPECT_EQ(post("/api/documents/document-types/activate", owner_,
                   {{"documentTypeId", "fine-1"}, {"projectId", project_}, {"isActive", true}})
                  .status,
              200);
    EXPECT_EQ(lists(), (std::vector<std::string>{"Reports:organisation", "Sketch:project"}));

    // An item in use is not deleted.
    auto doc = added(owner_, host_, "S-1", "A");
    // Giving the document this type is what makes the deletion below a conflict.
    EXPECT_EQ(post("/api/documents/register", owner_, {{"id", doc}, {"typeId", "fine-1"}}).status, 200);
    auto refused = del(t + "types/fine-1", owner_);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body.at("error"),
              json::value("This document type is used by 1 document and cannot be deleted. Change those documents "
                          "first."));
    // fine-3 is used by no document, so it can go.
    EXPECT_EQ(del(t + "types/fine-3", owner_).status, 200);
}

TEST_P(DocumentsTest, DefaultSetsAndActivation) {
    // Fetches the page anew on each call, so every check sees the state after the step before it.
    auto upload_page = [&] { return get("/api/project/" + host_ + "/" + project_ + "/documents/upload", owner_).body; };
    EXPECT_EQ(upload_page().at("hasDocumentSettings"), json::value(false));
    EXPECT_EQ(upload_page().at("hasOrgTemplates"), json::value(false));
    // With no organisation templates there is nothing to activate, which is a 400 and not an empty
    // success.
    EXPECT_EQ(
        post("/api/projects/" + project_ + "/activate-templates/documents", owner_, {{"organisationId", host_}}).status,
        400);

    // The organisation's "create defaults" makes every registered default set, documents included.
    ASSERT_EQ(post("/api/tool-defaults", owner_, {{"organisationId", host_}}).status, 200);
    // Repeated on purpose: the count of 8 below shows that a second run adds nothing.
    ASSERT_EQ(post("/api/tool-defaults", owner_, {{"organisationId", host_}}).status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM document_options WHERE organisation_id = $1 AND kind = 'type'", {host_}), 8);
    EXPECT_EQ(upload_page().at("hasOrgTemplates"), json::value(true));
    // Having a set in the organisation does not give the project one; that takes the activation
    // that follows.
    EXPECT_EQ(upload_page().at("hasDocumentSettings"), json::value(false));
    ASSERT_EQ(
        post("/api/projects/" + project_ + "/activate-templates/documents", owner_, {{"organisationId", host_}}).status,
        200);
    EXPECT_EQ(upload_page().at("hasDocumentSettings"), json::value(true));

    auto tools = get("/api/project/" + host_ + "/" + project_ + "/tools", owner_);
    ASSERT_EQ(tools.status, 200);
    for (const auto& item : tools.body.at("orgDocumentStatuses").as_array())
        EXPECT_EQ(item.at("isActive"), json::value(true));
    // Activation switches the organisation's items on for the project and makes no copies, so the
    // project's own list is still empty.
    EXPECT_EQ(tools.body.at("documentStatuses").as_array().size(), 0u);

    // Project defaults: the project's own set, made once.
    auto made = post("/api/projects/" + project_ + "/documents/templates/document-statuses/defaults", owner_,
                     {{"organisationId", host_}});
    ASSERT_EQ(made.status, 200);
    EXPECT_EQ(made.body.at("data").as_array().size(), 7u);
    EXPECT_EQ(made.body.at("data").at(0).at("level"), json::value("project"));
    // The answer lists only what this call made, so the second call gives an empty array.
    EXPECT_EQ(post("/api/projects/" + project_ + "/documents/templates/document-statuses/defaults", owner_,
                   {{"organisationId", host_}})
                  .body.at("data")
                  .as_array()
                  .size(),
              0u);
    auto page = register_page(owner_, host_);
    // The project's own 7 and the 7 activated from the organisation are offered together.
    EXPECT_EQ(page.at("documentStatuses").as_array().size(), 14u);
}

// Runs every test above once on each database engine. The engine's name becomes the test name's
// suffix, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, DocumentsTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         [](const auto& p) { return std::string(db::engine_name(p.param)); });

}  // namespace
