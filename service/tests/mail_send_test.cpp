// Writing project mail through the real route table on both engines: the composition page's
// prepared form, saving drafts, sending (numbering under concurrent senders, refusals that change
// nothing), issuing documents by sending them, the recipients' notices, uploads as attachments
// and pasted images.
#include "service_fixture.hpp"

#include "access/membership.hpp"
#include "documents/access.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using namespace brenso;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// Throws when the value is not a string, so an answer of the wrong shape stops the test at that
// point.
std::string str(const json::value& v) { return json::value_to<std::string>(v); }

class MailSendTest : public test_support::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // The base may skip the test, but its skip returns only from the base function, so SetUp
        // has to stop here itself.
        if (IsSkipped()) return;
        host_ = person("host", &host_id_);
        host_org_ = create_org(host_, "Host Build", "host");
        project_ = str(
            post("/api/add-project", host_, {{"name", "Tower"}, {"organisationId", host_org_}}).body.at("projectId"));
        // The consultant and the outsider each create their own organisation and so are members of
        // it, which the recipient keys below rely on. Only the consultant is added to the project.
        consultant_ = person("consultant", &consultant_id_);
        consultant_org_ = create_org(consultant_, "Consult Engineers", "guest");
        outsider_ = person("outsider", &outsider_id_);
        outsider_org_ = create_org(outsider_, "Other Trades", "guest");
        auto lease = db_->acquire();
        auto& c = *lease;
        access::add_project_member(c, project_, consultant_id_, consultant_org_,
                                   access::project_owner_template(c, host_org_), host_id_);
        // A recipient is written in the form as the e-mail address, a bar and the id of the
        // organisation membership. The membership is used without a check, which holds because
        // each person created the organisation looked up here.
        host_key_ = "host@example.com|" + access::find_org_membership(c, host_id_, host_org_)->member_id;
        consultant_key_ =
            "consultant@example.com|" + access::find_org_membership(c, consultant_id_, consultant_org_)->member_id;
        // A well-formed key of a real person who is not in the project, so a refusal is about
        // membership and not about the key's shape.
        outsider_key_ =
            "outsider@example.com|" + access::find_org_membership(c, outsider_id_, outsider_org_)->member_id;
        const auto now = now_text();
        transmittal_ = ids::random_id();
        rfi_ = ids::random_id();
        // Two types with different prefixes. The transmittal has no fields and serves as the
        // default of form(); the RFI has a required one and serves the field checks.
        c.execute(
            "INSERT INTO mail_types (id, organisation_id, project_id, name, prefix, date_created, date_modified)"
            " VALUES ($1, $3, $4, 'Transmittal', 'TRN', $5, $5), ($2, $3, $4, 'RFI', 'RFI', $5, $5)",
            {transmittal_, rfi_, host_org_, project_, now});
        // The id is kept because forms name the field by it under customFields.
        cost_ = ids::random_id();
        c.execute(
            "INSERT INTO mail_custom_fields (id, mail_type_id, name, field_type, required, position, date_created)"
            " VALUES ($1, $2, 'Cost', 'currency', 1, 0, $3)",
            {cost_, rfi_, now});
    }

    std::string create_org(const std::string& cookie, const std::string& name, const std::string& type) {
        auto a = post("/api/organisations", cookie, {{"name", name}, {"accountType", type}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return str(a.body.at("data").at("id"));
    }

    // A registered revision uploaded by the host, not yet issued, with its stored file.
    std::string document(const std::string& number) {
        // One id serves as the document's id and as both the storage key and the owner id of its
        // file, which is how the two rows are tied together.
        const auto id = ids::random_id(32);
        auto lease = db_->acquire();
        lease->execute(
            "INSERT INTO documents (id, project_id, organisation_id, document_number, title, revision, state, has_mail,"
            " file_name, content_type, size_bytes, created_at, updated_at) VALUES ($1, $2, $3, $4, 'Plan', 'A',"
            " 'registered', 0, 'plan.pdf', 'application/pdf', 10, $5, $5)",
            {id, project_, host_org_, number, now_text()});
        // Writes only the row, not the file's bytes, so tests using this document can check access
        // and references but cannot download it. The checksum is 2 + 62 = 64 characters, the
        // length of a SHA-256 in hex, and is expected again on the attachment.
        lease->execute(
            "INSERT INTO stored_files (storage_key, owner_kind, owner_id, content_type, size_bytes, created_at,"
            " file_name, sha256, organisation_id, project_id, uploaded_by) VALUES ($1, 'document', $1,"
            " 'application/pdf', 10, $2, 'plan.pdf', $3, $4, $5, $6)",
            {id, now_text(), "ab" + std::string(62, '0'), host_org_, project_, host_id_});
        return id;
    }

    json::object form(const std::string& subject, json::array to = {}) {
        // An empty list is replaced by the consultant, so a form without recipients cannot be made
        // through the argument. Tests that need one must empty "to" afterwards.
        if (to.empty()) to.push_back(json::string(consultant_key_));
        return {{"mailType", transmittal_},    {"to", std::move(to)},    {"cc", json::array{}},
                {"subject", subject},          {"body", "<p>Hello</p>"}, {"customFields", json::object{}},
                {"attachments", json::array{}}};
    }

    // The action is "draft" or "send". A draft is named again either by edit in the address or by
    // "mailId" in the values; tests use both ways.
    test_support::Answer submit(const std::string& cookie, const std::string& action, const json::object& values,
                                const std::string& edit = "") {
        return post("/api/projects/" + project_ + "/mail?action=" + action + (edit.empty() ? "" : "&edit=" + edit),
                    cookie, values);
    }

    // Returns an empty id on failure instead of throwing, after reporting the answer. Callers that
    // need the item will fail on their next check.
    std::string sent(const json::object& values) {
        auto a = submit(host_, "send", values);
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return a.status == 200 ? str(a.body.at("mailId")) : std::string();
    }

    // Opens the composition page with a query such as "?reply=" plus an id, and returns an empty
    // object on failure, so reading a field from it then throws.
    json::object page(const std::string& cookie, const std::string& org, const std::string& query) {
        auto a = get("/api/project/" + org + "/" + project_ + "/mail/create" + query, cookie);
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return a.status == 200 ? a.body.as_object() : json::object{};
    }

    // Turns the access check into a yes or no. Any ApiError counts as no, while other exceptions
    // pass through and fail the test, so a database error is not mistaken for a refusal.
    bool readable(const std::string& user, const std::string& document_id) {
        auto lease = db_->acquire();
        try {
            documents::require(*lease, user, document_id);
            return true;
        } catch (const http::ApiError&) {
            return false;
        }
    }

    // Finds the notices by reading every file in the outbox. The order is that of the directory
    // and so not fixed; tests rely on the number of results.
    std::vector<std::string> outbox_to(const std::string& to) {
        std::vector<std::string> out;
        // The directory may not exist when nothing has been written; iterating over it would
        // throw, so this counts as no mail.
        if (!fs::exists(dir_ / "outbox")) return out;
        for (const auto& f : fs::directory_iterator(dir_ / "outbox")) {
            std::ifstream in(f.path());
            std::string text((std::istreambuf_iterator<char>(in)), {});
            // Matching the whole header line, up to its CRLF, avoids finding addresses that only
            // begin alike or that are mentioned in the body.
            if (text.find("To: " + to + "\r\n") != std::string::npos) out.push_back(text);
        }
        return out;
    }

    // The plain names hold session cookies, not user ids; the ids have the _id_ suffix.
    std::string host_, host_id_, host_org_, project_, consultant_, consultant_id_, consultant_org_, outsider_,
        outsider_id_, outsider_org_, host_key_, consultant_key_, outsider_key_, transmittal_, rfi_, cost_;
};

// Four threads each send five good and five refused items, 40 requests in all, for 20 numbers. The
// refused ones are mixed in so that a number taken before the recipient check would show up as a
// gap.
TEST_P(MailSendTest, ConcurrentSendsShareNoNumberAndFailuresLeaveNoGap) {
    constexpr int kThreads = 4, kEach = 5;
    // Guards only the list of statuses. It is taken after both requests, so the sends themselves
    // really overlap.
    std::mutex m;
    std::vector<int> statuses;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto good = submit(host_, "send", form("Issue " + std::to_string(t) + "-" + std::to_string(i)));
                // A send refused for its recipient in between takes no number.
                auto bad = submit(host_, "send", form("Refused", json::array{json::string(outsider_key_)}));
                std::lock_guard lock(m);
                statuses.push_back(good.status);
                // The expected refusal is stored as 0 and any other status as itself, so one list
                // can count both outcomes and an unexpected code matches neither count.
                statuses.push_back(bad.status == 400 ? 0 : bad.status);
            }
        });
    // The list is read without the lock below, which is sound only once every thread has ended.
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), kThreads * kEach);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), kThreads * kEach);

    // Sets drop duplicates, so 20 entries mean that 20 different values were given out.
    std::set<std::string> numbers;
    std::set<std::int64_t> sequences;
    for (const auto& row :
         db_->acquire()->query("SELECT mail_number, sequence FROM mail_items WHERE is_draft = 0", {})) {
        numbers.insert(row.text(0));
        sequences.insert(row.int64(1));
    }
    // Fatal, because the lines below read the first and last sequence, which must not be done on
    // an empty set.
    ASSERT_EQ(numbers.size(), std::size_t{kThreads * kEach});
    EXPECT_EQ(*sequences.begin(), 1);
    // Lowest 1, highest 20 and 20 distinct values together leave room for neither a gap nor a
    // repeat.
    EXPECT_EQ(*sequences.rbegin(), kThreads * kEach);
    EXPECT_EQ(sequences.size(), std::size_t{kThreads * kEach});
    EXPECT_TRUE(numbers.contains("TRN-001"));
    // The number is padded to three digits: sequence 20 gives "TRN-020".
    EXPECT_TRUE(numbers.contains("TRN-020"));
}

// Submits forms that each break one rule and checks the message, then that nothing was stored and
// no number used. At the end corrected forms go through, which shows that the broken rule was the
// only obstacle.
TEST_P(MailSendTest, RefusedFormsChangeNothing) {
    // One character over the limit of 200.
    auto subject201 = std::string(201, 'x');
    // Switched to the RFI type without filling in Cost. This fails when sent but is accepted as a
    // draft, which is why the same form is used again below.
    auto custom = form("Question");
    custom["mailType"] = rfi_;
    auto bad_cost = custom;
    // A value of the wrong kind is refused even in a draft, unlike a missing one.
    bad_cost["customFields"] = json::object{{cost_, "twelve"}};
    auto slashes = form("Due");
    slashes["responseDate"] = "18/12/2026";
    auto unknown_type = form("Type");
    unknown_type["mailType"] = "nope";
    auto foreign_upload = form("Upload");
    // The key matches a stored upload, but one made by the consultant, so the refusal depends on
    // who uploaded it and not on whether it exists.
    foreign_upload["attachments"] =
        json::array{json::object{{"attachmentType", "local"}, {"name", "a.pdf"}, {"key", "mail-attachments/abc.pdf"}}};
    {
        // The consultant's upload: not the host's to attach.
        db_->acquire()->execute(
            "INSERT INTO stored_files (storage_key, owner_kind, owner_id, content_type, size_bytes, created_at,"
            " file_name, sha256, organisation_id, project_id, uploaded_by, client_key) VALUES ('f1', 'upload', $1,"
            " 'application/pdf', 3, $2, 'a.pdf', 'x', $3, $4, $1, 'mail-attachments/abc.pdf')",
            {consultant_id_, now_text(), consultant_org_, project_});
    }
    auto nobody = form("No one");
    // Emptied here because form() would have put the consultant in.
    nobody["to"] = json::array{};
    struct Case {
        const char* what;
        std::string action;
        json::object values;
        std::string error;
    } cases[] = {
        {"no To", "send", nobody, "At least one recipient is required"},
        {"bad key", "send", form("Bad key", json::array{json::string("nobody@example.com|")}), "member of the project"},
        {"outsider", "send", form("Outsider", json::array{json::string(outsider_key_)}), "member of the project"},
        {"long subject", "draft", form(subject201), "Subject cannot exceed 200 characters"},
        {"blank subject", "draft", form("   "), "Subject is required"},
        {"date with slashes", "send", slashes, "Invalid date format. Must be YYYY-MM-DD or ISO8601"},
        {"type not in use", "draft", unknown_type, "Please select a mail type"},
        {"required field", "send", custom, "Cost is required"},
        {"field type", "draft", bad_cost, "Cost must be a number"},
        {"foreign upload", "draft", foreign_upload, "upload it again"},
    };
    for (const auto& k : cases) {
        auto a = submit(host_, k.action, k.values);
        EXPECT_EQ(a.status, 400) << k.what << ": " << json::serialize(a.body);
        // Searches the whole answer, so the check does not depend on which field carries the
        // message, and a part of the message is enough.
        EXPECT_NE(json::serialize(a.body).find(k.error), std::string::npos)
            << k.what << ": " << json::serialize(a.body);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM mail_items"), 0);
    // A numbering row may already exist after a refusal, but its next value must still be 1;
    // anything higher means a number was used up.
    EXPECT_EQ(count("SELECT COUNT(*) FROM mail_numbering WHERE next_value > 1"), 0);

    // What the refusals stood in the way of goes through: an ISO date-time, a draft without its
    // required field, the uploader's own file.
    auto iso = form("Due");
    iso["responseDate"] = "2026-12-18T09:30:00Z";
    EXPECT_EQ(submit(host_, "send", iso).status, 200);
    EXPECT_EQ(submit(host_, "draft", custom).status, 200);
    // The consultant is the sender here, so the default recipient, the consultant, is replaced by
    // the host.
    foreign_upload["to"] = json::array{json::string(host_key_)};
    EXPECT_EQ(submit(consultant_, "draft", foreign_upload).status, 200);
    // Saving the draft moved the upload's row from owner kind 'upload' to 'mail'. Had it been
    // refused or only copied, the row f1 would still belong to the uploader.
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files WHERE storage_key = 'f1' AND owner_kind = 'mail'"), 1);
}

// Follows one item from first save to sending under a single id, and checks at each stage who may
// change it.
TEST_P(MailSendTest, DraftSavedEditedThenSentAndNeverEditedAgain) {
    auto first = submit(host_, "draft", form("Draft one"));
    ASSERT_EQ(first.status, 200) << json::serialize(first.body);
    const auto id = str(first.body.at("mailId"));
    EXPECT_EQ(str(first.body.at("message")), "Draft saved successfully");
    EXPECT_EQ(str(first.body.at("redirectTo")), "/" + host_org_ + "/" + project_ + "/mail/create?edit=" + id);

    // Someone else cannot open or overwrite it.
    EXPECT_EQ(get("/api/project/" + consultant_org_ + "/" + project_ + "/mail/create?edit=" + id, consultant_).status,
              404);
    // The consultant is the draft's recipient and a project member, but only the author may save
    // over it.
    EXPECT_EQ(submit(consultant_, "draft", form("Mine now"), id).status, 404);

    auto values = form("Draft two");
    // The draft's id goes both into the values and into the address for this save; the later send
    // carries it in the values only.
    values["mailId"] = id;
    auto second = submit(host_, "draft", values, id);
    ASSERT_EQ(second.status, 200) << json::serialize(second.body);
    auto opened = page(host_, host_org_, "?edit=" + id);
    EXPECT_EQ(str(opened.at("form").at("subject")), "Draft two");
    EXPECT_EQ(opened.at("form").at("to"), json::value(json::array{json::string(consultant_key_)}));
    // One row after two saves shows that the second replaced the first, and that saving gives no
    // number.
    EXPECT_EQ(count("SELECT COUNT(*) FROM mail_items WHERE mail_number IS NULL AND is_draft = 1"), 1);

    auto send = submit(host_, "send", values);
    ASSERT_EQ(send.status, 200) << json::serialize(send.body);
    // Sending turns the draft itself into the sent item, so links to the id stay valid and no
    // second row appears.
    EXPECT_EQ(str(send.body.at("mailId")), id);
    EXPECT_EQ(str(send.body.at("redirectTo")), "/" + host_org_ + "/" + project_ + "/mail/" + id);

    // A sent item refuses being saved or sent again, and stays as sent.
    auto again = form("Changed after sending");
    again["mailId"] = id;
    // The author gets 400 here and not 404: they may see the item, but its state forbids the
    // change.
    EXPECT_EQ(submit(host_, "draft", again, id).status, 400);
    EXPECT_EQ(submit(host_, "send", again).status, 400);
    auto row = db_->acquire()->query_one("SELECT subject, mail_number, is_draft FROM mail_items WHERE id = $1", {id});
    EXPECT_EQ(row->text(0), "Draft two");
    // The first number of the project, since neither saving the draft twice nor the refused
    // attempts took one.
    EXPECT_EQ(row->text(1), "TRN-001");
    EXPECT_FALSE(row->boolean(2));
    EXPECT_EQ(count("SELECT COUNT(*) FROM mail_items"), 1);
}

// Follows the ownership of stored files: from the uploader to the draft, removed when dropped from
// the draft, and unchanged when a recipient forwards them.
TEST_P(MailSendTest, UploadsGoWithTheDraftAndForwardsShareThem) {
    // These are the storage keys, which identify the rows. The form names files by their client
    // keys instead, so the test can check that the right row is meant.
    const auto f1 = ids::random_id(), f2 = ids::random_id();
    db_->acquire()->execute(
        "INSERT INTO stored_files (storage_key, owner_kind, owner_id, content_type, size_bytes, created_at, file_name,"
        " sha256, organisation_id, project_id, uploaded_by, client_key) VALUES ($5, 'upload', $1, 'text/plain', 3,"
        " $2, 'a.txt', 'x', $3, $4, $1, 'mail-attachments/a.txt'), ($6, 'upload', $1, 'text/plain', 3, $2,"
        " 'b.txt', 'x', $3, $4, $1, 'mail-attachments/b.txt')",
        {host_id_, now_text(), host_org_, project_, f1, f2});
    // The name is left empty on purpose: the sent attachment is expected to be called "b.txt" with
    // size 3, which comes from the stored file and not from the form.
    auto local = [](const char* key) { return json::object{{"attachmentType", "local"}, {"name", ""}, {"key", key}}; };
    auto values = form("With files");
    values["attachments"] = json::array{local("mail-attachments/a.txt"), local("mail-attachments/b.txt")};
    auto first = submit(host_, "draft", values);
    ASSERT_EQ(first.status, 200) << json::serialize(first.body);
    const auto id = str(first.body.at("mailId"));
    // Both uploads now belong to the draft.
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files WHERE owner_kind = 'mail' AND owner_id = $1", {id}), 2);

    // Saved again without one of them: that file goes, the other stays with the draft and is sent.
    values["mailId"] = id;
    values["attachments"] = json::array{local("mail-attachments/b.txt")};
    ASSERT_EQ(submit(host_, "draft", values, id).status, 200);
    // The row itself is gone, not handed back to the uploader, so the file cannot be attached
    // again without a new upload.
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files WHERE storage_key = $1", {f1}), 0);
    ASSERT_EQ(submit(host_, "send", values).status, 200);
    auto name = db_->acquire()->query_one("SELECT name, size_bytes FROM mail_attachments WHERE mail_id = $1", {id});
    EXPECT_EQ(name->text(0), "b.txt");
    EXPECT_EQ(name->int64(1), 3);

    // The recipient forwards the file they received; it stays the sender's item's file.
    auto forward = page(consultant_, consultant_org_, "?forward=" + id);
    auto values2 = form("FW: With files", json::array{json::string(host_key_)});
    // Takes the attachments exactly as the page prepared them, as a client would, so the test also
    // covers that the prepared form can be sent.
    values2["attachments"] = forward.at("form").at("attachments");
    auto sent2 = submit(consultant_, "send", values2);
    ASSERT_EQ(sent2.status, 200) << json::serialize(sent2.body);
    // Two items list the file, but the next check finds a single row still owned by the first
    // item: forwarding shares the file and does not copy or move it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM mail_attachments WHERE storage_key = 'mail-attachments/b.txt'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files WHERE storage_key = $1 AND owner_id = $2", {f2, id}), 1);
    // Someone who never saw the item cannot attach its file.
    auto outsider_try = form("Taken", json::array{json::string(host_key_)});
    outsider_try["attachments"] = json::array{local("mail-attachments/b.txt")};
    // The outsider joins the project first. Otherwise the refusal below could be due to missing
    // membership instead of the file.
    db_->transaction([&](db::Connection& c) {
        access::add_project_member(c, project_, outsider_id_, outsider_org_,
                                   access::project_owner_template(c, host_org_), host_id_);
    });
    EXPECT_EQ(submit(outsider_, "draft", outsider_try).status, 400);
}

// Being in the project does not let the consultant read a registered document. Only sending a mail
// that refers to it does; saving the same mail as a draft must not.
TEST_P(MailSendTest, SendingIssuesReferencedRevisionsAndADraftDoesNot) {
    const auto plan = document("A-100");
    EXPECT_FALSE(readable(consultant_id_, plan));

    // Opened from the register: the reference and the transmittal type are prepared.
    auto opened = page(host_, host_org_, "?documents=" + plan + ",unknown&type=" + rfi_);
    const auto& prepared = opened.at("form").as_object();
    // The address asked for the RFI type, but with documents attached the transmittal type is
    // chosen.
    EXPECT_EQ(str(prepared.at("mailType")), transmittal_);
    // The list named two documents and one id is unknown; it is dropped without failing the page.
    ASSERT_EQ(prepared.at("attachments").as_array().size(), 1u);
    EXPECT_EQ(str(prepared.at("attachments").at(0).at("referenceDocumentId")), plan);

    auto values = form("Issue of plans");
    values["attachments"] = prepared.at("attachments");
    ASSERT_EQ(submit(host_, "draft", values).status, 200);
    EXPECT_FALSE(readable(consultant_id_, plan));
    // The draft must not mark the document as mailed either, so both signs of an issue are still
    // absent.
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE has_mail = 1"), 0);

    // The consultant cannot issue a revision they cannot read.
    auto theirs = values;
    // At this point the consultant still cannot read the plan, so this has to run before the host
    // sends it; afterwards the refusal would no longer be expected.
    theirs["to"] = json::array{json::string(host_key_)};
    EXPECT_EQ(submit(consultant_, "send", theirs).status, 400);

    const auto id = sent(values);
    // The same check that answered no twice above now answers yes, and only the send lies between.
    EXPECT_TRUE(readable(consultant_id_, plan));
    auto attachment = db_->acquire()->query_one(
        "SELECT sha256, reference_id FROM mail_attachments WHERE mail_id = $1 AND kind = 'document-reference'", {id});
    ASSERT_TRUE(attachment);
    // The checksum of the document's file is copied to the attachment, so the item records which
    // content was issued.
    EXPECT_EQ(attachment->text(0), "ab" + std::string(62, '0'));
    EXPECT_EQ(attachment->text(1), plan);
}

// Sends a body full of markup and reads the notice from the outbox. The text must survive while
// the tags and the script's content do not.
TEST_P(MailSendTest, RecipientsAreToldInPlainTextWithALink) {
    auto values = form("Site <visit> notes");
    values["body"] = "<p>Meet at <b>gate 2</b></p><script>alert(1)</script><img src=x onerror=alert(2)>";
    values["responseDate"] = "2026-12-24";
    const auto id = sent(values);
    auto mails = outbox_to("consultant@example.com");
    ASSERT_EQ(mails.size(), 1u);
    const auto& text = mails[0];
    EXPECT_NE(text.find("TRN-001"), std::string::npos);
    // The bold tags go without leaving a gap or a line break inside the sentence.
    EXPECT_NE(text.find("Meet at gate 2"), std::string::npos);
    EXPECT_NE(text.find("2026-12-24"), std::string::npos);
    // The link goes through the consultant's organisation, not the sender's, because each person
    // reaches the project through their own.
    EXPECT_NE(text.find("/" + consultant_org_ + "/" + project_ + "/mail/" + id), std::string::npos);
    // "alert" stands inside the script element and an attribute, so its absence shows that their
    // content is dropped too, not just the angle brackets.
    for (const char* raw : {"<b>", "<script", "alert", "<img", "<p>"})
        EXPECT_EQ(text.find(raw), std::string::npos) << raw;
    // The sender is not a recipient and gets no notice of their own item.
    EXPECT_TRUE(outbox_to("host@example.com").empty());

    // Someone who turned transactional e-mail off gets the item but no notice.
    db_->acquire()->execute("UPDATE users SET transactional_emails = 0 WHERE email = $1", {"consultant@example.com"});
    sent(form("Second visit"));
    // Still only the notice of the first item; the second send was accepted, as sent() checks, but
    // added none.
    EXPECT_EQ(outbox_to("consultant@example.com").size(), 1u);
}

// Opens the composition page as a reply, a reply to all and a forward, and checks what is filled
// in: subject, recipients, parent, signature and the trail of earlier items.
TEST_P(MailSendTest, AnswersArePreparedFromTheItem) {
    // The signature is the default for replies only, so finding it in the prepared body shows that
    // the kind of answer picks the signature.
    db_->acquire()->execute(
        "INSERT INTO mail_signatures (id, user_id, name, content, is_default_new, is_default_reply,"
        " is_default_forward, date_created, date_modified) VALUES ('sig-1', $1, 'Reply', '<p>Regards</p>', 0, 1, 0,"
        " $2, $2)",
        {consultant_id_, now_text()});
    auto values = form("Level 3 slab");
    values["attachments"] = json::array{};
    const auto id = sent(values);

    auto reply = page(consultant_, consultant_org_, "?reply=" + id);
    const auto& f = reply.at("form");
    EXPECT_EQ(str(f.at("subject")), "RE: Level 3 slab");
    EXPECT_EQ(str(f.at("parentId")), id);
    EXPECT_EQ(str(f.at("mailType")), transmittal_);
    // The reply goes to the sender, given as the same kind of key that the form takes, so it can
    // be submitted unchanged.
    EXPECT_EQ(f.at("to"), json::value(json::array{json::string(host_key_)}));
    // An empty paragraph leaves room for the answer. The signature stands between two marker
    // paragraphs whose class holds its id without the dash: "sig-1" becomes "sig1".
    EXPECT_EQ(str(f.at("body")),
              "<p></p><p class=\"mail-sig-start-sig1\"></p><p>Regards</p><p class=\"mail-sig-end-sig1\"></p>");
    ASSERT_EQ(reply.at("mailTrail").as_array().size(), 1u);
    EXPECT_EQ(str(reply.at("mailTrail").at(0).at("mailItem").at("id")), id);
    EXPECT_EQ(reply.at("items").as_array().size(), 1u);

    // The answer goes out and is answered again: the subject keeps one prefix, the trail grows.
    auto answer = form("RE: Level 3 slab", json::array{json::string(host_key_)});
    // The parent is what links the answer to the item; the "RE:" in the subject alone would not
    // make the trail grow.
    answer["parentId"] = id;
    auto a = submit(consultant_, "send", answer);
    ASSERT_EQ(a.status, 200) << json::serialize(a.body);
    const auto answer_id = str(a.body.at("mailId"));
    auto all = page(host_, host_org_, "?replyAllTo=" + answer_id);
    // The subject already begins with "RE:", so no second one is added.
    EXPECT_EQ(str(all.at("form").at("subject")), "RE: Level 3 slab");
    // The host is the one answering and was also the recipient, so their own key is left out and
    // only the consultant remains.
    EXPECT_EQ(all.at("form").at("to"), json::value(json::array{json::string(consultant_key_)}));
    // The trail holds the answer and the item it answered.
    EXPECT_EQ(all.at("mailTrail").as_array().size(), 2u);

    auto forward = page(host_, host_org_, "?forward=" + id);
    EXPECT_EQ(str(forward.at("form").at("subject")), "FW: Level 3 slab");
    // A forward starts without recipients, since the new readers are for the author to choose.
    EXPECT_TRUE(forward.at("form").at("to").as_array().empty());

    // Someone outside the project cannot open the page, nor answer an item.
    const auto outside =
        get("/api/project/" + outsider_org_ + "/" + project_ + "/mail/create?reply=" + id, outsider_).status;
    // Either code is accepted: what matters is that the page stays closed, not at which check the
    // request stops.
    EXPECT_TRUE(outside == 403 || outside == 404) << outside;
    EXPECT_EQ(get("/api/project/" + host_org_ + "/" + project_ + "/mail/create?reply=nope", host_).status, 404);
}

// Uploads images the way the editor pastes them, then checks who may fetch them and which content
// is refused.
TEST_P(MailSendTest, PastedImagesAreImagesAndStayInTheProject) {
    // The length 33 is passed because the data contains zero bytes; without it the string would
    // end at the first of them.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);
    // Always declares image/png and a .png name, so the refusal of other content below can only
    // come from looking at the bytes.
    auto upload = [&](const std::string& bytes) {
        const std::string boundary = "XyZ";
        std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
                           "Content-Type: image/png\r\n\r\n" +
                           bytes + "\r\n--" + boundary + "--\r\n";
        return call(http::Method::post, "/api/mail/images?projectId=" + project_ + "&organisationId=" + host_org_,
                    host_, body, "multipart/form-data; boundary=" + boundary);
    };
    auto a = upload(png);
    ASSERT_EQ(a.status, 200) << json::serialize(a.body);
    const auto url = str(a.body.at("url"));
    ASSERT_TRUE(url.starts_with("/api/mail/images/"));
    // The consultant did not upload the image and no item refers to it; project membership is
    // enough here. The outsider gets 404.
    EXPECT_EQ(get(url, consultant_).status, 200);
    EXPECT_EQ(get(url, outsider_).status, 404);
    EXPECT_EQ(upload("<svg onload=alert(1)></svg>").status, 415);
    // The start is a valid image, so the size alone is at fault: 5 x 1,048,576 bytes of filling
    // plus 33 makes 5,242,913.
    EXPECT_EQ(upload(png + std::string(5u << 20, 'x')).status, 413);
}

// The mail server refuses every connection.
class MailSendWithoutServerTest : public MailSendTest {
protected:
    // With a mail host set, notices go to that server instead of the outbox directory, and nothing
    // is expected to listen on port 1 of the local machine.
    void configure(Config& c) override {
        c.smtp_host = "127.0.0.1";
        c.smtp_port = 1;
        c.smtp_security = "none";
    }
};

// The notice is a side effect of sending: when it fails, the sender still gets the success
// message, and the item keeps its number and stays sent.
TEST_P(MailSendWithoutServerTest, ANoticeThatFailsLeavesTheItemSent) {
    auto a = submit(host_, "send", form("Pour sequence"));
    ASSERT_EQ(a.status, 200) << json::serialize(a.body);
    EXPECT_EQ(str(a.body.at("message")), "Mail sent successfully");
    auto row = db_->acquire()->query_one("SELECT is_draft, mail_number FROM mail_items WHERE id = $1",
                                         {str(a.body.at("mailId"))});
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->boolean(0));
    EXPECT_EQ(row->text(1), "TRN-001");
    // The notice is not put into the outbox as a substitute either, which also shows that the
    // server setting was in effect.
    EXPECT_TRUE(outbox_to("consultant@example.com").empty());
}

// Gives the tests readable names per engine; GoogleTest accepts only letters, digits and
// underscores in them.
std::string engine_label(const ::testing::TestParamInfo<db::Engine>& info) {
    return std::string(db::engine_name(info.param));
}

INSTANTIATE_TEST_SUITE_P(Engines, MailSendTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         engine_label);
// A derived fixture is a suite of its own and needs its own instantiation. It runs only its own
// test; those of MailSendTest are not repeated without a server.
INSTANTIATE_TEST_SUITE_P(Engines, MailSendWithoutServerTest,
                         ::testing::Values(db::Engine::sqlite, db::Engine::postgres), engine_label);

}  // namespace
