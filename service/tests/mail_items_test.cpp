// Reading project mail through the real route table on both engines: who finds an item in the
// inbox and on its page, the drafts list, the thread and the chain of parents, status and response
// changes with their history, deleting, and who may read an item's uploaded files.
#include "service_fixture.hpp"

#include "access/membership.hpp"
#include "files/store.hpp"
#include "mail/store.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace brenso;
namespace json = boost::json;

namespace {

// Throws when the value is not a string, so a field of the wrong kind ends the test with an
// exception instead of comparing as empty.
std::string str(const json::value& v) { return json::value_to<std::string>(v); }

// Keeps the order of the answer, so comparing the result with a vector checks the sorting as well
// as the contents. An element without an "id" throws.
std::vector<std::string> ids_of(const json::value& list) {
    std::vector<std::string> out;
    for (const auto& v : list.as_array()) out.push_back(str(v.at("id")));
    return out;
}

// Ignores position, for checks where only presence matters.
bool has(const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Used both in the multipart body and in its Content-Type header. The two must agree, and the
// uploaded data must not contain it.
constexpr const char* kBoundary = "mailtestboundary";

class MailItemsTest : public test_support::ServiceTest {
protected:
    // One person in the project representing an organisation.
    struct Who {
        // The cookie signs the requests, the id fills sender and recipient rows, and the org goes
        // into each address the person uses.
        std::string cookie, id, org;
    };

    void SetUp() override {
        ServiceTest::SetUp();
        // A skip in the base SetUp returns only from that function. Without this check the lines
        // below would go on without a usable service.
        if (IsSkipped()) return;
        host_.cookie = person("host", &host_.id);
        host_.org = create_org(host_.cookie, "Host Build", "host");
        project_ = str(post("/api/add-project", host_.cookie, {{"name", "Tower"}, {"organisationId", host_.org}})
                           .body.at("projectId"));
        // Each guest organisation is created by a separate "boss" account that is not added to the
        // project, so the people tested below are not the creators of the organisations they
        // represent.
        const auto consult = create_org(person("consultboss"), "Consult Engineers", "guest");
        const auto sparks = create_org(person("sparksboss"), "Sparks Electrical", "guest");
        const auto plumbing = create_org(person("plumbboss"), "Plumbing Co", "guest");
        auto lease = db_->acquire();
        // Everyone added below gets this same template, so differences in what they may see come
        // from their organisation and from the item's recipients, not from different project
        // rights.
        const auto owner_template = access::project_owner_template(*lease, host_.org);
        // Registers the person, then adds them to the project on behalf of the given organisation.
        // They are not made members of that organisation here; only the project membership ties
        // them to it.
        auto member = [&](const char* name, const std::string& org) {
            Who w;
            w.cookie = person(name, &w.id);
            w.org = org;
            access::add_project_member(*lease, project_, w.id, org, owner_template, host_.id);
            return w;
        };
        colleague_ = member("colleague", host_.org);
        to_ = member("to", consult);
        cc_ = member("cc", sparks);
        grouped_ = member("grouped", plumbing);
        // Shares an organisation with to_, as colleague_ does with the host. Neither is ever named
        // as a recipient, so whatever they can read comes through the organisation.
        consult_colleague_ = member("consultmate", consult);
        // A real project member whose organisation is on neither side of most items. This
        // separates "in the project but not involved" from "not in the project at all".
        outsider_ = member("outsider", create_org(person("outsideboss"), "Other Trades", "guest"));

        const auto now = now_text();
        type_ = ids::random_id();
        lease->execute(
            "INSERT INTO mail_types (id, organisation_id, project_id, name, prefix, date_created, date_modified)"
            " VALUES ($1, $2, $3, 'RFI', 'RFI', $4, $4)",
            {type_, host_.org, project_, now});
        // Two fields, while item() stores a value for f-cost only. The item page is expected to
        // list just that one, so f-note shows that fields without a value are left out.
        lease->execute(
            "INSERT INTO mail_custom_fields (id, mail_type_id, name, field_type, position, date_created)"
            " VALUES ('f-cost', $1, 'Cost', 'currency', 0, $2), ('f-note', $1, 'Note', 'text', 1, $2)",
            {type_, now});
        // st-other belongs to the same organisation but to another project. It must not be listed
        // for this project nor accepted as a status here.
        lease->execute(
            "INSERT INTO mail_statuses (id, organisation_id, project_id, name, style, date_created, date_modified)"
            " VALUES ('st-open', $1, $2, 'Open', 'warning', $3, $3), ('st-done', $1, $2, 'Closed', 'success', $3, $3),"
            " ('st-other', $1, 'elsewhere', 'Foreign', 'default', $3, $3)",
            {host_.org, project_, now});
        lease->execute(
            "INSERT INTO mail_responses (id, organisation_id, project_id, name, date_created, date_modified)"
            " VALUES ('rs-reply', $1, $2, 'Reply required', $3, $3)",
            {host_.org, project_, now});
    }

    // A failed request is reported first, with its body; reading the id then throws if the answer
    // carries no data, which ends the test.
    std::string create_org(const std::string& cookie, const std::string& name, const std::string& type) {
        auto a = post("/api/organisations", cookie, {{"name", name}, {"accountType", type}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return str(a.body.at("data").at("id"));
    }

    // The membership id is made up as "om-" plus the user id, the same pattern item() uses for the
    // sender. The address is built from the user id too, and the page test expects exactly that
    // address back. A group value marks someone reached through a group.
    static mail::Recipient rcpt(const Who& w, const char* kind = "to",
                                std::optional<std::string> group = std::nullopt) {
        return {kind, w.id, "om-" + w.id, w.id + "@example.com", w.org, std::move(group)};
    }

    // An item written straight to the store; sent items get a number.
    std::string item(const Who& from, bool draft, std::vector<mail::Recipient> to, const std::string& date,
                     const std::optional<std::string>& parent = std::nullopt,
                     std::vector<mail::Attachment> files = {}) {
        // Goes around the send route, so the caller picks the dates and no numbering, notice or
        // form check takes part. The date drives the subject, the number, the sent time and the
        // created and modified times.
        mail::Item i;
        i.id = ids::random_id();
        i.project_id = project_;
        i.organisation_id = from.org;
        i.sender_user_id = from.id;
        i.sender_membership_id = "om-" + from.id;
        i.mail_type_id = type_;
        i.subject = "Subject " + date;
        i.body = "<p>Body</p>";
        i.body_text = "Body";
        i.is_draft = draft;
        if (!draft) {
            // Takes the day out of the date: characters 8 and 9 of "2026-03-02T09:00:00.000Z" are
            // "02", giving "RFI-02". Two sent items of the same day would get the same number, so
            // tests that look at numbers need different days.
            i.mail_number = "RFI-" + date.substr(8, 2);
            i.date_sent = date;
        }
        i.parent_id = parent;
        // An item without a parent is the root of its own thread. A reply copies the root its
        // parent has, so a chain of any depth shares one root id. The parent must already be
        // stored, because the query result is used without a check.
        i.thread_root_id = i.id;
        if (parent)
            i.thread_root_id =
                db_->acquire()->query_one("SELECT thread_root_id FROM mail_items WHERE id = $1", {*parent})->text(0);
        i.date_created = i.date_modified = date;
        mail::Content content;
        content.recipients = std::move(to);
        content.attachments = std::move(files);
        // Every item gets the same cost, which the item page test reads back.
        content.custom_values = {{"f-cost", "1234.5"}};
        // One transaction covers the item and its recipients, attachments and field values, so a
        // failure leaves no half-written item behind.
        db_->transaction([&](db::Connection& c) { mail::insert_item(c, i, content); });
        return i.id;
    }

    // The host organisation's address. It also serves for the stranger, who has no organisation of
    // their own in the project.
    std::string mail_base() const { return "/api/project/" + host_.org + "/" + project_ + "/mail"; }
    // Each person reaches the project through the organisation they represent.
    std::string base_of(const Who& w) const { return "/api/project/" + w.org + "/" + project_ + "/mail"; }
    // The page address, without the /api prefix. The service takes PATCH here and serves the
    // status history below it, while item data is read through base_of().
    std::string own_page(const Who& w, const std::string& id) const {
        return "/" + w.org + "/" + project_ + "/mail/" + id;
    }

    test_support::Answer patch(const Who& w, const std::string& id, const json::object& body) {
        return call(http::Method::patch, own_page(w, id), w.cookie, json::serialize(body), "application/json");
    }
    // The path decides which of two delete addresses is used: "/" plus the id, or "/drafts/" plus
    // the id. The deletion test covers both.
    test_support::Answer remove(const Who& w, const std::string& path) {
        return call(http::Method::del, "/api/mail/" + w.org + "/" + project_ + path, w.cookie);
    }

    test_support::Answer upload(const Who& w, const std::string& key, const std::string& data) {
        // The multipart text is built by hand, so the line ends matter: the empty line separates
        // the part's headers from the data, and the last boundary needs its closing "--".
        const std::string body = std::string("--") + kBoundary +
                                 "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"notes.txt\"\r\n"
                                 "Content-Type: text/plain\r\n\r\n" +
                                 data + "\r\n--" + kBoundary + "--\r\n";
        // The key goes into the query string unescaped, so callers must use keys made of
        // characters that may stand there.
        return call(http::Method::post,
                    "/api/files/storage?key=" + key + "&contentType=text/plain&projectId=" + project_ +
                        "&organisationId=" + w.org,
                    w.cookie, body, std::string("multipart/form-data; boundary=") + kBoundary);
    }

    // The item takes the person's upload under the key, as saving it does.
    void take(const Who& w, const std::string& key, const std::string& mail_id) {
        // Looks the file up by key and uploader together, because two people can upload under the
        // same key; the key alone could pick the wrong row.
        auto lease = db_->acquire();
        const auto id = lease->query_one(
            "SELECT storage_key FROM stored_files WHERE client_key = $1 AND uploaded_by = $2", {key, w.id});
        // On failure this returns from take() only. The test goes on with the file unclaimed, so
        // later failures may follow from this one.
        ASSERT_TRUE(id);
        files::claim(*lease, id->text(0), mail::kAttachmentOwner, mail_id);
    }

    // Filled by SetUp for each test, since GoogleTest builds a new fixture object every time.
    // Tests compare the addresses of these members to tell who is asking.
    Who host_, colleague_, to_, cc_, grouped_, consult_colleague_, outsider_;
    std::string project_, type_;
};

// Sends one item to a To, a Cc and a group recipient, and keeps one draft, then asks the same four
// questions as each person: the inbox, the item's page, the draft's page and the drafts list.
TEST_P(MailItemsTest, WhoSeesAnItemInTheInboxAndOnItsPage) {
    const auto sent =
        item(host_, false, {rcpt(to_), rcpt(cc_, "cc"), rcpt(grouped_, "to", "group-1")}, "2026-03-02T09:00:00.000Z");
    const auto draft = item(host_, true, {rcpt(to_)}, "2026-03-03T09:00:00.000Z");
    struct Case {
        const char* label;
        // A reference, not a copy: the checks below compare &k.who with &host_ to recognise the
        // author, and a copied Who would never match.
        const Who& who;
        bool sees;
        // The direction is seen from the caller's organisation: outbound for the sender and their
        // colleague, inbound for the recipients' side.
        const char* type;
    } cases[] = {
        {"sender", host_, true, "outbound"},
        {"sender's colleague", colleague_, true, "outbound"},
        {"to", to_, true, "inbound"},
        {"cc", cc_, true, "inbound"},
        {"member of a group", grouped_, true, "inbound"},
        {"colleague of a recipient", consult_colleague_, true, "inbound"},
        {"outsider in the project", outsider_, false, ""},
    };
    for (const auto& k : cases) {
        auto inbox = get(base_of(k.who) + "/inbox", k.who.cookie);
        ASSERT_EQ(inbox.status, 200) << k.label << json::serialize(inbox.body);
        const auto& items = inbox.body.at("inboxData").at("items");
        EXPECT_EQ(has(ids_of(items), sent), k.sees) << k.label;
        EXPECT_FALSE(has(ids_of(items), draft)) << k.label;  // drafts are never in an inbox
        if (k.sees) {
            // Index 0 is enough because only one item has been sent in this test.
            EXPECT_EQ(items.at(0).at("type"), json::value(k.type)) << k.label;
        }
        // Not being allowed to see an item answers 404, the same as an item that does not exist,
        // so the answer does not reveal it.
        EXPECT_EQ(get(base_of(k.who) + "/" + sent, k.who.cookie).status, k.sees ? 200 : 404) << k.label;
        // Only the author opens a draft.
        EXPECT_EQ(get(base_of(k.who) + "/" + draft, k.who.cookie).status, &k.who == &host_ ? 200 : 404) << k.label;
        const auto drafts = get(base_of(k.who) + "/drafts", k.who.cookie);
        ASSERT_EQ(drafts.status, 200) << k.label;
        // to_ is a recipient of the draft and still must get an empty list: being named on a draft
        // gives no access before it is sent.
        EXPECT_EQ(ids_of(drafts.body.at("draftsData")),
                  &k.who == &host_ ? std::vector<std::string>{draft} : std::vector<std::string>{})
            << k.label;
    }
    // Someone outside the project reaches none of it.
    const auto stranger = person("stranger");
    // Unlike the outsider, whose inbox answers 200 without the item, a signed-in person without
    // project membership gets 404 for the inbox itself.
    EXPECT_EQ(get(mail_base() + "/inbox", stranger).status, 404);
    EXPECT_EQ(get(mail_base() + "/" + sent, stranger).status, 404);
}

TEST_P(MailItemsTest, InboxRowsCarryTheirPartsNewestFirst) {
    // Has one attachment of each kind. The local file carries size, type and storage key; the
    // document reference leaves those empty and carries only the referenced id "doc-1".
    const auto older = item(host_, false, {rcpt(to_), rcpt(cc_, "cc")}, "2026-03-01T09:00:00.000Z", std::nullopt,
                            {{"a1", std::string(mail::kLocal), "site.jpg", 2048, "image/jpeg",
                              "mail-attachments/abcdefghijklmnopqrstu.jpg", std::nullopt, std::nullopt},
                             {"a2", std::string(mail::kDocumentReference), "A-100", std::nullopt, std::nullopt,
                              std::nullopt, "doc-1", std::nullopt}});
    const auto newer = item(to_, false, {rcpt(host_)}, "2026-03-04T09:00:00.000Z");
    // Set directly in the table because item() takes no status. The newer item stays without one
    // and covers the null case below.
    db_->acquire()->execute("UPDATE mail_items SET status_id = 'st-open' WHERE id = $1", {older});

    auto a = get(mail_base() + "/inbox", host_.cookie);
    ASSERT_EQ(a.status, 200) << json::serialize(a.body);
    const auto& data = a.body.at("inboxData");
    // Fatal, because the rows are read by position from here on: index 0 is the newer item, index
    // 1 the older.
    ASSERT_EQ(ids_of(data.at("items")), (std::vector<std::string>{newer, older}));
    const auto& row = data.at("items").at(1);
    EXPECT_EQ(row.at("mailNumber"), json::value("RFI-01"));
    EXPECT_EQ(row.at("fromName"), json::value("host Tester"));
    EXPECT_EQ(row.at("fromOrganisation"), json::value("Host Build"));
    EXPECT_EQ(row.at("status"), (json::value{{"id", "st-open"}, {"name", "Open"}, {"style", "warning"}}));
    const auto& recipients = row.at("recipients").as_array();
    ASSERT_EQ(recipients.size(), 2u);
    EXPECT_EQ(recipients[0].at("name"), json::value("to Tester"));
    EXPECT_EQ(recipients[0].at("organisation"), json::value("Consult Engineers"));
    EXPECT_EQ(recipients[1].at("type"), json::value("cc"));
    const auto& files = row.at("attachments").as_array();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].at("attachmentType"), json::value("local"));
    EXPECT_EQ(files[0].at("size"), json::value(2048));
    EXPECT_EQ(files[1].at("attachmentType"), json::value("document-reference"));
    EXPECT_EQ(files[1].at("referenceId"), json::value("doc-1"));
    // An item without a status has the field with a null value; at() would throw if the field were
    // missing.
    EXPECT_EQ(data.at("items").at(0).at("status"), json::value(nullptr));
    // The host is the recipient of the newer item, so here the same person sees it as inbound.
    EXPECT_EQ(data.at("items").at(0).at("type"), json::value("inbound"));
    // The project's types and statuses (not another project's).
    EXPECT_EQ(data.at("mailTypes").at(0).at("name"), json::value("RFI"));
    // The type was inserted with a project id, so it is not one shared by the whole organisation.
    EXPECT_EQ(data.at("mailTypes").at(0).at("isOrgLevel"), json::value(0));
    // Closed comes before Open although Open was inserted first, so the list does not follow
    // insertion order. st-other is missing because it belongs to another project.
    EXPECT_EQ(ids_of(data.at("mailStatuses")), (std::vector<std::string>{"st-done", "st-open"}));
    EXPECT_EQ(data.at("mailStatuses").at(1).at("style"), json::value("warning"));

    auto statuses = get("/api/mail/" + host_.org + "/" + project_ + "/statuses", host_.cookie);
    ASSERT_EQ(statuses.status, 200);
    // This address answers with the bare array, without the wrapping object of the inbox, but must
    // give the same statuses in the same order.
    EXPECT_EQ(ids_of(statuses.body), (std::vector<std::string>{"st-done", "st-open"}));
}

// Builds one chain, root > reply > aside > answer, with a draft also under reply, and reads it as
// two people who each miss a different item. The tree and the parent list must close the gap
// without showing that something was left out.
TEST_P(MailItemsTest, ItemPageWithThreadAndParentsShowsOnlyWhatTheCallerSees) {
    const auto root = item(host_, false, {rcpt(to_)}, "2026-03-01T09:00:00.000Z");
    const auto reply = item(to_, false, {rcpt(host_)}, "2026-03-02T09:00:00.000Z", root);
    const auto their_draft = item(to_, true, {rcpt(host_)}, "2026-03-03T09:00:00.000Z", reply);
    // A reply to the outsider only: the consultant does not see it, nor its place in the tree.
    const auto aside = item(host_, false, {rcpt(outsider_)}, "2026-03-04T09:00:00.000Z", reply);
    // Its parent is the aside, which the consultant cannot see, yet the consultant is in Cc here.
    // This is the case where a visible item hangs below a hidden one.
    const auto answer = item(outsider_, false, {rcpt(host_), rcpt(to_, "cc")}, "2026-03-05T09:00:00.000Z", aside);

    auto a = get(mail_base() + "/" + reply, host_.cookie);
    ASSERT_EQ(a.status, 200) << json::serialize(a.body);
    const auto& page = a.body;
    EXPECT_EQ(page.at("mailItem").at("isDraft"), json::value(0));
    EXPECT_EQ(page.at("mailType").at("name"), json::value("RFI"));
    EXPECT_EQ(page.at("fromUser").at("firstName"), json::value("to"));
    EXPECT_EQ(page.at("fromUser").at("organisation"), json::value("Consult Engineers"));
    EXPECT_EQ(page.at("recipients").at(0).at("user").at("email"), json::value(host_.id + "@example.com"));
    // Only Cost appears; the Note field of the same type has no value on this item.
    EXPECT_EQ(page.at("customFields"),
              (json::value{{{"id", "f-cost"}, {"name", "Cost"}, {"fieldType", "currency"}, {"value", "1234.5"}}}));
    EXPECT_EQ(page.at("project").at("name"), json::value("Tower"));
    EXPECT_EQ(ids_of(page.at("mailResponses")), (std::vector<std::string>{"rs-reply"}));
    // The chain starts at the item's own parent, so for the reply only the root is listed, not the
    // reply itself.
    ASSERT_EQ(page.at("parentMailItems").as_array().size(), 1u);
    EXPECT_EQ(page.at("parentMailItems").at(0).at("mailItem").at("id"), json::value(root));
    EXPECT_EQ(page.at("parentMailItems").at(0).at("toRecipients").at(0).at("email"),
              json::value(to_.id + "@example.com"));

    // The host's tree: root > reply > aside > answer; the consultant's draft is not in it.
    const auto& tree = page.at("mailThread").as_array();
    // One top node means the whole thread hangs under the root; an item whose parent was lost
    // would show up as a second one.
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].at("id"), json::value(root));
    const auto& second = tree[0].at("children").at(0);
    EXPECT_EQ(second.at("id"), json::value(reply));
    EXPECT_EQ(second.at("level"), json::value(1));
    // The draft is a child of the reply too, but it belongs to the consultant, so for the host the
    // aside is the only child.
    ASSERT_EQ(ids_of(second.at("children")), (std::vector<std::string>{aside}));
    EXPECT_EQ(second.at("children").at(0).at("children").at(0).at("id"), json::value(answer));
    // Levels count from 0 at the root: reply 1, aside 2, answer 3.
    EXPECT_EQ(second.at("children").at(0).at("children").at(0).at("level"), json::value(3));

    // The consultant sees their own draft, and the answer (in Cc) under the reply, skipping the
    // item they never saw; its parents skip it too.
    auto b = get(base_of(to_) + "/" + answer, to_.cookie);
    ASSERT_EQ(b.status, 200) << json::serialize(b.body);
    const auto& reply_node = b.body.at("mailThread").at(0).at("children").at(0);
    // Both are now direct children of the reply, the draft of 3 March before the answer of 5
    // March.
    EXPECT_EQ(ids_of(reply_node.at("children")), (std::vector<std::string>{their_draft, answer}));
    EXPECT_EQ(reply_node.at("children").at(0).at("isDraft"), json::value(1));
    // The level follows the tree as shown: the same answer is at 3 for the host and at 2 here,
    // since the hidden aside does not count.
    EXPECT_EQ(reply_node.at("children").at(1).at("level"), json::value(2));
    std::vector<std::string> parents;
    for (const auto& p : b.body.at("parentMailItems").as_array()) parents.push_back(str(p.at("mailItem").at("id")));
    // Nearest parent first, ending at the root.
    EXPECT_EQ(parents, (std::vector<std::string>{reply, root}));
}

// Makes accepted and refused changes in turn, then reads the stored item and the history. The
// order matters: the refusals run once the status has been cleared, so any value found afterwards
// would have come from one of them.
TEST_P(MailItemsTest, StatusAndResponseChangesOnSentItemsOnly) {
    const auto sent = item(host_, false, {rcpt(to_)}, "2026-03-02T09:00:00.000Z");
    const auto draft = item(host_, true, {rcpt(to_)}, "2026-03-03T09:00:00.000Z");

    clock::Manual clock;  // the history is in time order
    // Each accepted change gets a time of its own; with equal times the order of the history would
    // not be settled.
    const auto later = [&] { clock.advance(std::chrono::seconds(1)); };
    // The page address answers the change; a plain GET of it is the client's page.
    EXPECT_EQ(patch(to_, sent, {{"status", "st-open"}}).status, 200);
    const auto page = get(own_page(to_, sent), to_.cookie);
    EXPECT_EQ(page.status, 404);
    EXPECT_EQ(page.body.at("error"), json::value("Not found"));
    later();
    EXPECT_EQ(patch(host_, sent, {{"status", "st-done"}}).status, 200);
    later();
    EXPECT_EQ(patch(host_, sent, {{"status", "st-done"}}).status, 200);  // no change, no record
    later();
    // A null status clears it. The caller is neither sender nor recipient but a colleague of the
    // recipient, so seeing the item is enough to change its status.
    EXPECT_EQ(patch(consult_colleague_, sent, {{"status", nullptr}}).status, 200);

    // Each case differs from an accepted request in one respect, so the status code points at that
    // rule. The outsider gets 404, not 400, since the item must stay unknown to them.
    struct Refused {
        const char* label;
        const Who& who;
        std::string id;
        json::object body;
        int status;
    } refused[] = {
        {"a draft", host_, draft, {{"status", "st-open"}}, 400},
        {"another project's status", host_, sent, {{"status", "st-other"}}, 400},
        {"an unknown response", host_, sent, {{"response", "nope"}, {"responseDate", nullptr}}, 400},
        {"a malformed date", host_, sent, {{"response", "rs-reply"}, {"responseDate", "next week"}}, 400},
        {"nothing to change", host_, sent, {{"other", 1}}, 400},
        {"an outsider", outsider_, sent, {{"status", "st-open"}}, 404},
    };
    for (const auto& k : refused) EXPECT_EQ(patch(k.who, k.id, k.body).status, k.status) << k.label;

    // Read from the store rather than through a page, so a refused request that still wrote
    // something would be noticed.
    auto stored = mail::find_item(*db_->acquire(), sent);
    EXPECT_EQ(stored->status_id, std::nullopt);
    EXPECT_EQ(stored->response_id, std::nullopt);
    EXPECT_FALSE(mail::find_item(*db_->acquire(), draft)->status_id);

    // The response and its date travel in one request, and sending null for both clears them again
    // below.
    EXPECT_EQ(patch(host_, sent, {{"response", "rs-reply"}, {"responseDate", "2026-04-01T00:00:00.000Z"}}).status, 200);
    stored = mail::find_item(*db_->acquire(), sent);
    EXPECT_EQ(stored->response_id, std::optional<std::string>("rs-reply"));
    EXPECT_EQ(stored->response_date, std::optional<std::string>("2026-04-01T00:00:00.000Z"));
    auto item_page = get(mail_base() + "/" + sent, host_.cookie);
    EXPECT_EQ(item_page.body.at("response").at("name"), json::value("Reply required"));
    EXPECT_EQ(patch(host_, sent, {{"response", nullptr}, {"responseDate", nullptr}}).status, 200);
    EXPECT_FALSE(mail::find_item(*db_->acquire(), sent)->response_date);

    auto history = get(own_page(host_, sent) + "/status-history", host_.cookie);
    ASSERT_EQ(history.status, 200) << json::serialize(history.body);
    const auto& changes = history.body.at("statusChanges").as_array();
    // Four status requests were accepted but one repeated "Closed", so three records remain. The
    // response changes are not among them.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].at("statusName"), json::value("Open"));
    EXPECT_EQ(changes[0].at("user").at("firstName"), json::value("to"));
    EXPECT_EQ(changes[0].at("organisation").at("name"), json::value("Consult Engineers"));
    EXPECT_EQ(changes[1].at("statusName"), json::value("Closed"));
    // Clearing the status is recorded as well, under the name "None".
    EXPECT_EQ(changes[2].at("statusName"), json::value("None"));
    EXPECT_EQ(get(own_page(outsider_, sent) + "/status-history", outsider_.cookie).status, 404);
}

// Covers both sides of deletion: who may delete and what state the item must be in, and which
// stored files go with it.
TEST_P(MailItemsTest, OnlyTheAuthorDeletesADraftWithItsOwnUploads) {
    const auto sent = item(host_, false, {rcpt(to_)}, "2026-03-02T09:00:00.000Z");
    auto refused = remove(host_, "/" + sent);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body.at("message"), json::value("Only draft mail items can be deleted"));
    // The drafts address must not be a way round the rule, so it refuses the sent item too.
    EXPECT_EQ(remove(host_, "/drafts/" + sent).status, 400);
    EXPECT_TRUE(mail::find_item(*db_->acquire(), sent));

    // One upload only the draft holds, one a sent item holds too.
    const std::string only = "mail-attachments/onlyinthedraftxxxxxxx.txt", shared = "mail-attachments/sharedfile.txt";
    ASSERT_EQ(upload(host_, only, "draft notes").status, 200);
    ASSERT_EQ(upload(host_, shared, "shared notes").status, 200);
    auto local = [](const std::string& id, const std::string& key) {
        return mail::Attachment{id, std::string(mail::kLocal), "notes.txt", 11, "text/plain", key, {}, {}};
    };
    // The argument item() runs before take(), so the sent item exists by the time it becomes the
    // owner of the shared upload. The draft below only lists that key and never claims it.
    take(host_, shared,
         item(host_, false, {rcpt(to_)}, "2026-03-03T09:00:00.000Z", std::nullopt, {local("s1", shared)}));
    const auto draft = item(host_, true, {rcpt(to_)}, "2026-03-04T09:00:00.000Z", std::nullopt,
                            {local("d1", only), local("d2", shared)});
    take(host_, only, draft);
    // Has no recipients and no files, the smallest item there is to delete.
    const auto second = item(host_, true, {}, "2026-03-05T09:00:00.000Z");

    // Both callers get 404: the recipient and the author's colleague cannot see the draft at all,
    // so they are not told that it exists.
    EXPECT_EQ(remove(to_, "/drafts/" + draft).status, 404);
    EXPECT_EQ(remove(colleague_, "/" + draft).status, 404);
    auto done = remove(host_, "/drafts/" + draft);
    EXPECT_EQ(done.status, 200) << json::serialize(done.body);
    EXPECT_FALSE(mail::find_item(*db_->acquire(), draft));
    EXPECT_EQ(count("SELECT COUNT(*) FROM mail_attachments WHERE mail_id = $1", {draft}), 0);
    // The draft owned this file, so its row goes with the draft.
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files WHERE client_key = $1", {only}), 0);
    // The draft listed this file too, but the sent item owns it, so deleting the draft must leave
    // it in place.
    EXPECT_EQ(count("SELECT COUNT(*) FROM stored_files WHERE client_key = $1", {shared}), 1);
    // The plain address deletes a draft just as the drafts address does.
    EXPECT_EQ(remove(host_, "/" + second).status, 200);
    EXPECT_FALSE(mail::find_item(*db_->acquire(), second));
}

// The same key ends up with two uploads from different people. The test checks that access follows
// the item, and that everyone who may read it gets the bytes it was sent with.
TEST_P(MailItemsTest, UploadedFilesAreReadByThoseWhoSeeTheItem) {
    clock::Manual clock;  // the uploads below are told apart by their time
    const std::string key = "mail-attachments/abcdefghijklmnopqrstu.txt";
    ASSERT_EQ(upload(host_, key, "site notes").status, 200);
    // Makes the second upload under this key later than the first by a known amount.
    clock.advance(std::chrono::seconds(1));
    const auto path = "/api/files/mail-attachments/abcdefghijklmnopqrstu.txt";
    // Before sending, only the uploader reads it.
    EXPECT_EQ(get(path, host_.cookie).status, 200);
    // to_ is a project member, but the file belongs to no item yet, so membership alone does not
    // open it.
    EXPECT_EQ(get(path, to_.cookie).status, 404);

    // Someone who saw the key uploads other bytes under it: the item's readers keep the original.
    const auto sent = item(host_, false, {rcpt(to_)}, "2026-03-02T09:00:00.000Z", std::nullopt,
                           {{"a1", std::string(mail::kLocal), "notes.txt", 10, "text/plain", key, {}, {}}});
    take(host_, key, sent);
    // The upload itself is accepted: a key already used by someone else is not refused, and the
    // two uploads are kept as separate rows told apart by uploader.
    ASSERT_EQ(upload(consult_colleague_, key, "forged").status, 200);
    // The second upload goes to a draft of its own, so it is a claimed file like the first and not
    // merely a leftover upload.
    take(consult_colleague_, key,
         item(consult_colleague_, true, {}, "2026-03-03T09:00:00.000Z", std::nullopt,
              {{"a2", std::string(mail::kLocal), "notes.txt", 6, "text/plain", key, {}, {}}}));

    // consult_colleague_ is the telling case: they uploaded "forged" under this key themselves and
    // can see both items, yet must still receive "site notes".
    for (const Who* w : {&host_, &to_, &consult_colleague_, &colleague_}) {
        auto a = get(path, w->cookie);
        ASSERT_EQ(a.status, 200) << json::serialize(a.body);
        EXPECT_EQ(a.body, json::value("site notes"));
    }
    EXPECT_EQ(get(std::string(path) + "?preview=true", to_.cookie).status, 200);
    EXPECT_EQ(get(path, outsider_.cookie).status, 404);
    EXPECT_EQ(get(path, person("stranger")).status, 404);
    EXPECT_EQ(get("/api/files/mail-attachments/nothing-here.txt", host_.cookie).status, 404);

    // Packs the item's uploads for a recipient. The outsider gets 404 for the same address, as for
    // the single file.
    auto zip = get("/api/files/mail-attachments/download-all/" + sent, to_.cookie);
    EXPECT_EQ(zip.status, 200);
    EXPECT_EQ(zip.content_type, "application/zip");
    EXPECT_EQ(get("/api/files/mail-attachments/download-all/" + sent, outsider_.cookie).status, 404);
    // No document references: nothing to put in that ZIP.
    EXPECT_EQ(get("/api/files/mail-attachments/download-documents/" + sent, to_.cookie).status, 404);
    EXPECT_EQ(get("/api/files/mail-attachments/download-documents/" + sent, outsider_.cookie).status, 404);
}

// GoogleTest appends this to the test names and allows only letters, digits and underscores there,
// so engine names must keep to those.
std::string engine_label(const ::testing::TestParamInfo<db::Engine>& info) {
    return std::string(db::engine_name(info.param));
}

// Runs every test above once per engine, so the SQL written in this fixture has to be valid on
// both.
INSTANTIATE_TEST_SUITE_P(Engines, MailItemsTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         engine_label);

}  // namespace
