// The transmittals register through the real route table, on a seeded project: which
// organisations can be chosen, the matrix's columns, rows and cells, the mail-type filter, and
// that people only see transmittals their organisation sent or received.
#include "service_fixture.hpp"

#include "access/membership.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <vector>

using namespace brenso;
namespace json = boost::json;

namespace {

// Asks the transmittals route for its JSON on a project whose mail and documents are written
// straight into the database. SetUp makes four people with an organisation each, creates the
// host's project, adds the other three as members and then calls seed, which needs all those ids
// to exist. The tests fetch through page and reduce the lists with strings, so one comparison
// checks both content and order. The ids kept in the fixture tie the seeded rows to the expected
// answers.
std::string str(const json::value& v) { return json::value_to<std::string>(v); }

// With a key, takes that member of each object; without one, the elements must be strings
// themselves. A missing key or a value of another type throws, which fails the test.
std::vector<std::string> strings(const json::value& list, const char* key = nullptr) {
    std::vector<std::string> out;
    for (const auto& v : list.as_array()) out.push_back(key ? str(v.at(key)) : str(v));
    return out;
}

class TransmittalsTest : public test_support::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // GTEST_SKIP in the base SetUp returns from that function only. Without this check the
        // setup would go on with no database and no dispatcher.
        if (IsSkipped()) return;
        host_ = person("host", &host_id_);
        host_org_ = create_org(host_, "Host Build", "host");
        project_ = str(
            post("/api/add-project", host_, {{"name", "Tower"}, {"organisationId", host_org_}}).body.at("projectId"));
        consultant_ = person("consultant", &consultant_id_);
        consultant_org_ = create_org(consultant_, "Consult Engineers", "guest");
        architect_ = person("architect", &architect_id_);
        architect_org_ = create_org(architect_, "Arch Studio", "guest");
        outsider_ = person("outsider", &outsider_id_);
        outsider_org_ = create_org(outsider_, "Other Trades", "guest");
        auto lease = db_->acquire();
        // The three guests all join with the same owner template, so differences in what they see
        // come from their organisations' mail and not from their permissions.
        const auto owner_template = access::project_owner_template(*lease, host_org_);
        for (const auto& [user, org] : {std::pair{consultant_id_, consultant_org_},
                                        {architect_id_, architect_org_},
                                        {outsider_id_, outsider_org_}})
            access::add_project_member(*lease, project_, user, org, owner_template, host_id_);
        seed(*lease);
    }

    std::string create_org(const std::string& cookie, const std::string& name, const std::string& type) {
        auto a = post("/api/organisations", cookie, {{"name", name}, {"accountType", type}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return str(a.body.at("data").at("id"));
    }

    // Each revision is a document row with its own id, so A-100 exists twice below, as revision A
    // and as revision B. The rows belong to the host's organisation, whoever receives them later.
    std::string document(db::Connection& c, const std::string& number, const std::string& revision,
                         const std::string& title) {
        const auto id = ids::random_id();
        c.execute(
            "INSERT INTO documents (id, project_id, organisation_id, document_number, title, revision, state, has_mail,"
            " file_name, content_type, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, 'registered', 1,"
            " 'f.pdf', 'application/pdf', $7, $7)",
            {id, project_, host_org_, number, title, revision, now_text()});
        return id;
    }

    // One mail item of the host to the given organisations' people, with document references.
    std::string mail(db::Connection& c, const std::string& type_id, const std::optional<std::string>& number,
                     const std::string& sent, const std::vector<std::pair<std::string, std::string>>& to,
                     const std::vector<std::pair<std::string, std::string>>& references) {
        const auto id = ids::random_id();
        // Without a number the item is a draft: mail_number and date_sent are null and is_draft is
        // 1, while sent still fills the creation and modification dates. $1 serves as both id and
        // thread_root_id, so each item starts a thread of its own.
        c.execute(
            "INSERT INTO mail_items (id, project_id, organisation_id, sender_user_id, sender_membership_id,"
            " mail_type_id, subject, body, body_text, mail_number, is_draft, thread_root_id, date_created, date_sent,"
            " date_modified) VALUES ($1, $2, $3, $4, 'm', $5, 'Issue', '', '', $6, $7, $1, $8, $9, $8)",
            {id, project_, host_org_, host_id_, type_id, number ? db::Value(*number) : db::Value(), number ? 0 : 1,
             sent, number ? db::Value(sent) : db::Value()});
        // The counter runs on from recipients to attachments. TR-0001 has two recipients at 0 and
        // 1, so its references get 2 and 3; the given order holds within each list.
        int position = 0;
        for (const auto& [user, org] : to)
            c.execute(
                "INSERT INTO mail_recipients (mail_id, kind, user_id, membership_id, email, organisation_id, position)"
                " VALUES ($1, 'to', $2, 'm', 'x@example.com', $3, $4)",
                {id, user, org, position++});
        // Each pair holds the document id first and the attachment name second. The id need not
        // belong to an existing document, which is how seed refers to a deleted revision.
        for (const auto& [document_id, name] : references)
            c.execute(
                "INSERT INTO mail_attachments (id, mail_id, kind, name, reference_id, position)"
                " VALUES ($1, $2, 'document-reference', $3, $4, $5)",
                {ids::random_id(), id, name, document_id, position++});
        return id;
    }

    void seed(db::Connection& c) {
        const auto now = now_text();
        transmittal_ = ids::random_id();
        rfi_ = ids::random_id();
        const auto hidden = ids::random_id();
        // Three ways a type can stand to the project: Transmittal belongs to it directly and has
        // no activation row, RFI belongs to the organisation and is switched on, and the third
        // belongs to the organisation but is switched off. The last must not show up among the
        // page's mail types.
        c.execute(
            "INSERT INTO mail_types (id, organisation_id, project_id, name, prefix, date_created, date_modified)"
            " VALUES ($1, $4, $5, 'Transmittal', 'TR', $6, $6), ($2, $4, NULL, 'RFI', 'RFI', $6, $6),"
            " ($3, $4, NULL, 'Not switched on', 'NO', $6, $6)",
            {transmittal_, rfi_, hidden, host_org_, project_, now});
        c.execute(
            "INSERT INTO mail_option_activations (project_id, kind, option_id, is_active) VALUES ($1, 'type', $2, 1),"
            " ($1, 'type', $3, 0)",
            {project_, rfi_, hidden});

        plan_a_ = document(c, "A-100", "A", "Ground floor plan");
        plan_b_ = document(c, "A-100", "B", "Ground floor plan rev B");
        section_ = document(c, "A-200", "1", "Section");
        const auto gone = ids::random_id();  // a revision deleted after it was sent
        const std::pair consultant{consultant_id_, consultant_org_}, architect{architect_id_, architect_org_};
        // Sent out of number order: columns follow the sending date.
        tr2_ = mail(c, transmittal_, "TR-0002", "2026-03-05T09:00:00.000Z", {consultant},
                    {{plan_b_, "A-100"}, {gone, "A-050 old sketch.pdf"}});
        // The one item that both guests received; the visibility test relies on it.
        tr1_ = mail(c, transmittal_, "TR-0001", "2026-03-01T09:00:00.000Z", {consultant, architect},
                    {{plan_a_, "A-100"}, {section_, "A-200"}});
        rfi1_ = mail(c, rfi_, "RFI-0001", "2026-03-03T09:00:00.000Z", {consultant}, {{section_, "A-200"}});
        // The ids of this item and the next are not kept, because both are there to be left out of
        // the consultant's matrix: one for its recipient, the other for being a draft.
        mail(c, transmittal_, "TR-0003", "2026-03-04T09:00:00.000Z", {architect}, {{plan_b_, "A-100"}});
        mail(c, transmittal_, std::nullopt, "2026-03-06T09:00:00.000Z", {consultant}, {{plan_a_, "A-100"}});  // draft
    }

    // org is the caller's own organisation and goes into the path; the organisation whose matrix
    // is wanted goes into the query. A failed request gives an empty object, so a later at()
    // throws instead of reading an error body as a page.
    json::object page(const std::string& cookie, const std::string& org, const std::string& query = "") {
        auto a = get("/api/project/" + org + "/" + project_ + "/documents/transmittals" + query, cookie);
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return a.status == 200 ? a.body.as_object() : json::object{};
    }

    // The plain names host_, consultant_, architect_ and outsider_ hold session cookies; their
    // user and organisation ids stand beside them.
    std::string host_, host_id_, host_org_, project_, consultant_, consultant_id_, consultant_org_, architect_,
        architect_id_, architect_org_, outsider_, outsider_id_, outsider_org_;
    std::string transmittal_, rfi_, plan_a_, plan_b_, section_, tr1_, tr2_, rfi1_;
};

TEST_P(TransmittalsTest, MatrixOfOneOrganisation) {
    auto p = page(host_, host_org_, "?organisation=" + consultant_org_);
    EXPECT_EQ(p.at("success"), json::value(true));
    // Only organisations that received mail are offered. Other Trades is a member of the project
    // but got nothing, and Host Build only sent.
    EXPECT_EQ(strings(p.at("availableOrganisations"), "name"),
              (std::vector<std::string>{"Arch Studio", "Consult Engineers"}));
    EXPECT_EQ(strings(p.at("mailTypes"), "name"), (std::vector<std::string>{"RFI", "Transmittal"}));
    EXPECT_EQ(str(p.at("selectedOrganisationId")), consultant_org_);
    EXPECT_EQ(str(p.at("organisationName")), "Consult Engineers");
    // The draft and the item sent only to the architect are not columns.
    EXPECT_EQ(strings(p.at("mailNumbers")), (std::vector<std::string>{"TR-0001", "RFI-0001", "TR-0002"}));
    const auto& info = p.at("mailNumbersInfo").as_array();
    ASSERT_EQ(info.size(), 3u);
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(info[0], (json::value(json::object{
                           {"mailNumber", "TR-0001"}, {"mailId", tr1_}, {"dateCreated", "2026-03-01T09:00:00.000Z"}})));

    const auto& rows = p.at("transmittals").as_array();
    // Rows are grouped by document number: the five references in the three mails make three rows.
    // The assertion guards the fixed indexes used below.
    ASSERT_EQ(strings(rows, "documentNumber"), (std::vector<std::string>{"A-050 old sketch.pdf", "A-100", "A-200"}));
    // A document sent twice has a revision under each mail number; its title is the latest sent.
    EXPECT_EQ(rows[1].at("title"), json::value("Ground floor plan rev B"));
    EXPECT_EQ(rows[1].at("revisions"),
              (json::value(json::object{{"TR-0001", {{"revision", "A"}, {"documentId", plan_a_}}},
                                        {"TR-0002", {{"revision", "B"}, {"documentId", plan_b_}}}})));
    // The same revision of A-200 went out under TR-0001 and RFI-0001, and each sending fills its
    // own cell.
    EXPECT_EQ(rows[2].at("revisions").as_object().size(), 2u);
    // A revision deleted since keeps its attachment name, without a link.
    EXPECT_EQ(rows[0].at("revisions").at("TR-0002").at("documentId"), json::value(nullptr));
}

TEST_P(TransmittalsTest, FilterByMailTypes) {
    auto only_rfi = page(host_, host_org_, "?organisation=" + consultant_org_ + "&mailTypes=" + rfi_);
    EXPECT_EQ(strings(only_rfi.at("selectedMailTypes")), (std::vector<std::string>{rfi_}));
    EXPECT_EQ(strings(only_rfi.at("mailNumbers")), (std::vector<std::string>{"RFI-0001"}));
    // The filter narrows rows as well as columns: RFI-0001 refers to A-200 alone, so the other two
    // documents disappear.
    EXPECT_EQ(strings(only_rfi.at("transmittals"), "documentNumber"), (std::vector<std::string>{"A-200"}));

    // Several types go into one parameter, separated by a comma. Naming both brings back all three
    // columns.
    auto both = page(host_, host_org_, "?organisation=" + consultant_org_ + "&mailTypes=" + rfi_ + "," + transmittal_);
    EXPECT_EQ(both.at("mailNumbers").as_array().size(), 3u);
    // An unknown type id has to match nothing. If it were ignored, the answer would be the whole
    // unfiltered matrix.
    auto unknown = page(host_, host_org_, "?organisation=" + consultant_org_ + "&mailTypes=nope");
    EXPECT_TRUE(unknown.at("mailNumbers").as_array().empty());
    EXPECT_TRUE(unknown.at("transmittals").as_array().empty());
}

TEST_P(TransmittalsTest, EachOrganisationSeesOnlyWhatItSentOrReceived) {
    // No organisation chosen: the choices, no matrix.
    auto start = page(host_, host_org_);
    EXPECT_FALSE(start.contains("selectedOrganisationId"));
    EXPECT_TRUE(start.at("transmittals").as_array().empty());

    // The architect received TR-0001 (with the consultant) and TR-0003: both organisations are
    // recipients of mail it can see, but the consultant's matrix shows only the shared item.
    auto architect = page(architect_, architect_org_, "?organisation=" + consultant_org_);
    EXPECT_EQ(strings(architect.at("availableOrganisations"), "name"),
              (std::vector<std::string>{"Arch Studio", "Consult Engineers"}));
    // TR-0002 and RFI-0001 went to the consultant alone and TR-0003 to the architect alone, which
    // leaves one column.
    EXPECT_EQ(strings(architect.at("mailNumbers")), (std::vector<std::string>{"TR-0001"}));

    // Someone whose organisation neither sent nor received anything sees nothing, even when naming
    // an organisation in the query.
    auto outsider = page(outsider_, outsider_org_, "?organisation=" + consultant_org_);
    EXPECT_TRUE(outsider.at("availableOrganisations").as_array().empty());
    // The outsider is a project member, so page expects status 200 here; the organisation named in
    // the query is not echoed back as selected.
    EXPECT_FALSE(outsider.contains("selectedOrganisationId"));
    EXPECT_TRUE(outsider.at("mailNumbers").as_array().empty());
    EXPECT_TRUE(outsider.at("transmittals").as_array().empty());

    const auto stranger =
        get("/api/project/" + host_org_ + "/" + project_ + "/documents/transmittals", person("stranger")).status;
    // This person has a valid session but no membership. Either refusal will do, because a 404
    // also keeps the project out of reach.
    EXPECT_TRUE(stranger == 403 || stranger == 404) << stranger;
}

// The engine's name becomes the suffix of each test's name, where GoogleTest accepts only letters,
// digits and underscores.
std::string engine_label(const ::testing::TestParamInfo<db::Engine>& info) {
    return std::string(db::engine_name(info.param));
}

// Both engines run the same cases, as the seeding SQL and the page's queries have to work on each.
INSTANTIATE_TEST_SUITE_P(Engines, TransmittalsTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         engine_label);

}  // namespace
