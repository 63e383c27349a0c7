// Global search through the real route table on both engines: results keep to what the caller
// may open (organisation, project, module and the unmailed-revision rule), short queries find
// nothing, words match as prefixes, and the index follows renames.
#include "service_fixture.hpp"

#include "access/membership.hpp"
#include "access/permissions.hpp"
#include "search/index.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>

using namespace brenso;
namespace json = boost::json;

namespace {

// value_to throws when the value is not a string, so an answer of the wrong shape ends the test
// instead of being compared.
std::string str(const json::value& v) { return json::value_to<std::string>(v); }

TEST(SearchTerms, WordsArePrefixesAndNeverSyntax) {
    struct Case {
        const char* q;
        std::vector<std::string> terms;
        const char* sqlite;
        const char* postgres;
    } cases[] = {
        {"Ab", {"ab"}, "\"ab\"*", "'ab':*"},
        {"  jo@Example.com ",
         {"jo", "example", "com"},
         "\"jo\"* \"example\"* \"com\"*",
         "'jo':* & 'example':* & 'com':*"},
        {"ab\" OR \"x' | !y*",
         {"ab", "or", "x", "y"},
         "\"ab\"* \"or\"* \"x\"* \"y\"*",
         "'ab':* & 'or':* & 'x':* & 'y':*"},
        {"Zoë", {"zo\xc3\xab"}, "\"zo\xc3\xab\"*", "'zo\xc3\xab':*"},
        {"--", {}, "", ""},
        {"\xb6\xb6 ab \xed\xa0\x80x \xff", {"ab"}, "\"ab\"*", "'ab':*"},
    };
    // In the last row the x is glued to bytes that are not valid UTF-8 and the whole word goes,
    // while the x standing alone in the third row is kept. A query without words, such as "--",
    // gives an empty list and an empty expression.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.q);
        auto terms = search::query_terms(c.q);
        EXPECT_EQ(terms, c.terms);
        // Quoting each term is what keeps typed operators harmless: the OR of the third row
        // arrives as the quoted word "or". Both forms demand all the terms, SQLite by setting them
        // side by side and PostgreSQL by joining them with &.
        EXPECT_EQ(search::match_expression(db::Engine::sqlite, terms), c.sqlite);
        EXPECT_EQ(search::match_expression(db::Engine::postgres, terms), c.postgres);
    }
    // Ten words go in and eight come out, so the length of an expression is bounded. One-letter
    // words count here.
    EXPECT_EQ(search::query_terms("a b c d e f g h i j").size(), 8u);
}

// Sets up three people around one project: its owner, a guest who represents a second
// organisation, and a reader whose template opens the directory only. The tests then ask the same
// questions as each of them and compare the titles.
class SearchTest : public test_support::ServiceTest {
protected:
    void configure(Config& c) override { c.public_url = "https://brenso.example"; }

    void SetUp() override {
        ServiceTest::SetUp();
        // A skip raised in the base SetUp returns from that function only. Without this check the
        // lines below would go on without a usable service.
        if (IsSkipped()) return;
        // person() returns the cookie that later requests send and stores the id, which the direct
        // membership calls below need.
        owner_ = person("owner", &owner_id_);
        host_ = create_org(owner_, "Host Build", "host");
        project_ = create_project(owner_, host_, "Tower");
        // A consultant representing another organisation (a host account of its own), with the
        // project owner template.
        guest_ = person("guest", &guest_id_);
        guest_org_ = create_org(guest_, "Consult Co", "host");
        // A host member in the project whose template opens the directory only.
        reader_ = person("dana", &reader_id_);
        auto lease = db_->acquire();
        // The guest joins the project on behalf of guest_org_, not host_. The unmailed-revision
        // and administration checks depend on that difference.
        access::add_project_member(*lease, project_, guest_id_, guest_org_,
                                   access::project_owner_template(*lease, host_), owner_id_);
        // The template row has to exist before permissions are attached to it and before the
        // reader's project membership names it.
        auto directory_only = ids::random_id();
        lease->execute(
            "INSERT INTO permission_templates (id, organisation_id, project_id, scope, name, created_at, updated_at)"
            " VALUES ($1, $2, $3, 'project', 'Directory', $4, $4)",
            {directory_only, host_, project_, now_text()});
        access::set_template_permissions(*lease, directory_only, access::Scope::project,
                                         {"project.directory.can_view_directory"});
        access::add_org_member(*lease, host_, reader_id_, "member", std::nullopt);
        access::add_project_member(*lease, project_, reader_id_, host_, directory_only, owner_id_);
    }

    // A failed EXPECT does not stop the helper. If the answer carries no id, the at() calls throw
    // and the test ends there.
    std::string create_org(const std::string& cookie, const std::string& name, const std::string& type) {
        auto a = post("/api/organisations", cookie, {{"name", name}, {"accountType", type}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return str(a.body.at("data").at("id"));
    }
    // Unlike an organisation, a project returns its id at the top level of the answer, as
    // projectId.
    std::string create_project(const std::string& cookie, const std::string& org, const std::string& name) {
        auto a = post("/api/add-project", cookie, {{"name", name}, {"organisationId", org}});
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        return str(a.body.at("projectId"));
    }
    // Writes the row directly, with revision A and a file name built from the number, for example
    // DRW-001.pdf. No indexing call follows, so the searches succeed only if the index picks up
    // plain inserts.
    void add_document(const std::string& org, const std::string& number, const std::string& title,
                      const std::string& state, bool mailed) {
        db_->acquire()->execute(
            "INSERT INTO documents (id, project_id, organisation_id, document_number, title, revision, state,"
            " has_mail, file_name, content_type, created_at, updated_at)"
            " VALUES ($1, $2, $3, $4, $5, 'A', $6, $7, $8, 'application/pdf', $9, $9)",
            {ids::random_id(), project_, org, number, title, state, mailed, number + ".pdf", now_text()});
    }

    // Only spaces are escaped, so "floor gro" is sent as floor%20gro. Everything else goes out
    // untouched, which lets a test pass ready-made escapes such as %22, but also means that a
    // literal & or % must be escaped by the caller. An empty project leaves the parameter out and
    // searches across the organisation.
    test_support::Answer search(const std::string& cookie, const std::string& q, const std::string& org,
                                const std::string& project = {}) {
        std::string target = "/api/search?q=";
        for (char ch : q) target += ch == ' ' ? std::string("%20") : std::string(1, ch);
        target += "&organisationId=" + org;
        if (!project.empty()) target += "&projectId=" + project;
        return get(target, cookie);
    }
    // The titles of one group, sorted; fails the test when the answer is not a full result set.
    std::vector<std::string> titles(const test_support::Answer& a, const char* group) {
        EXPECT_EQ(a.status, 200) << json::serialize(a.body);
        std::vector<std::string> out;
        if (a.status != 200) return out;
        const auto& results = a.body.at("results").as_object();
        // The eight groups are present even when they are empty, so an empty list means nothing
        // was found, not that the group is missing.
        EXPECT_EQ(results.size(), 8u);
        for (const auto& r : results.at(group).as_array()) out.push_back(str(r.at("title")));
        // Sorting makes the comparison independent of ranking, so expected lists with several
        // titles must be written in sorted order.
        std::sort(out.begin(), out.end());
        return out;
    }

    // owner_, guest_ and reader_ hold cookies, while the names ending in _id_ hold user ids.
    // host_, project_ and guest_org_ are ids as well.
    std::string owner_, owner_id_, host_, project_, guest_, guest_id_, guest_org_, reader_, reader_id_;
};

TEST_P(SearchTest, FindsOnlyWhatTheCallerMayOpen) {
    auto outsider = person("abbot");
    auto other_org = create_org(outsider, "Other Org", "host");
    // This name also contains Tower, so "tow" matches projects in both organisations and a leak
    // would show up as an extra title.
    create_project(outsider, other_org, "Secret Tower");

    // Directory: projects by prefix, people, organisations in the project.
    EXPECT_EQ(titles(search(owner_, "tow", host_), "directory"), std::vector<std::string>{"Tower"});
    auto found = search(owner_, "tow", host_);
    EXPECT_EQ(str(found.body.at("results").at("directory").at(0).at("url")), "/" + project_ + "/dashboard");
    EXPECT_EQ(titles(search(owner_, "dan", host_, project_), "directory"), std::vector<std::string>{"dana Tester"});
    EXPECT_EQ(titles(search(owner_, "consult", host_, project_), "directory"), std::vector<std::string>{"Consult Co"});

    // The outsider: another organisation's places answer 404; in their own, only their own.
    EXPECT_EQ(search(outsider, "tow", host_).status, 404);
    EXPECT_EQ(search(outsider, "tow", host_, project_).status, 404);
    // Being a member of the organisation named is not enough: the foreign project is refused even
    // when it is paired with the caller's own organisation.
    EXPECT_EQ(search(outsider, "tow", other_org, project_).status, 404);
    EXPECT_EQ(titles(search(outsider, "tow", other_org), "directory"), std::vector<std::string>{"Secret Tower"});
    EXPECT_EQ(titles(search(outsider, "owner", other_org), "directory"), std::vector<std::string>{});
    EXPECT_EQ(search("", "tow", host_).status, 401);

    // Documents: registered revisions only, unmailed ones only for the organisation that made them,
    // and nothing without the documents module.
    add_document(host_, "DRW-001", "Ground floor plan", "registered", false);
    // Its state is upload, not registered, so it stays hidden even from the organisation that made
    // it.
    add_document(host_, "DRW-002", "Roof plan draft", "upload", false);
    add_document(guest_org_, "SK-001", "Consultant plan sketch", "registered", false);
    add_document(guest_org_, "SK-002", "Issued plan sketch", "registered", true);
    // Each side sees its own unmailed revision plus SK-002, which was mailed. DRW-001 is missing
    // for the guest and SK-001 for the host, because neither has been mailed.
    const std::vector<std::string> host_sees{"Ground floor plan", "Issued plan sketch"};
    const std::vector<std::string> guest_sees{"Consultant plan sketch", "Issued plan sketch"};
    EXPECT_EQ(titles(search(owner_, "plan", host_, project_), "documents"), host_sees);
    EXPECT_EQ(titles(search(guest_, "plan", guest_org_, project_), "documents"), guest_sees);
    // The terms may come in another order than in the title, and "gro" is enough to reach Ground.
    EXPECT_EQ(titles(search(owner_, "floor gro", host_, project_), "documents"),
              std::vector<std::string>{"Ground floor plan"});
    // Here the match is on the document number. DRW-002 has the same prefix and is kept out by its
    // state.
    EXPECT_EQ(titles(search(owner_, "drw", host_, project_), "documents"),
              std::vector<std::string>{"Ground floor plan"});
    // A missing module gives an empty group with status 200, not an error. The directory search
    // that follows shows that the same reader can still search this project.
    EXPECT_EQ(titles(search(reader_, "plan", host_, project_), "documents"), std::vector<std::string>{});
    EXPECT_EQ(titles(search(reader_, "own", host_, project_), "directory"), std::vector<std::string>{"owner Tester"});
    // Outside the project, the same through the organisation, with the project in the address.
    auto outside = search(owner_, "ground", host_);
    ASSERT_EQ(titles(outside, "documents"), std::vector<std::string>{"Ground floor plan"});
    EXPECT_TRUE(
        str(outside.body.at("results").at("documents").at(0).at("url")).starts_with("/" + project_ + "/documents/"));
    EXPECT_EQ(titles(search(owner_, "plan", host_), "documents"), host_sees);
    EXPECT_EQ(titles(search(guest_, "plan", guest_org_), "documents"), guest_sees);
    EXPECT_EQ(titles(search(reader_, "plan", host_), "documents"), std::vector<std::string>{});
    EXPECT_EQ(titles(search(outsider, "plan", other_org), "documents"), std::vector<std::string>{});

    // Settings and tools pages by permission: the owner has them, the directory-only member not.
    EXPECT_EQ(titles(search(owner_, "perm", host_), "settings"), std::vector<std::string>{"Permissions"});
    EXPECT_EQ(titles(search(owner_, "document set", host_, project_), "tools"),
              std::vector<std::string>{"Document Settings"});
    EXPECT_EQ(titles(search(owner_, "mail set", host_), "tools"), std::vector<std::string>{"Mail Settings"});
    EXPECT_EQ(titles(search(reader_, "perm", host_, project_), "settings"), std::vector<std::string>{});
    // The guest holds the owner template but represents an organisation that does not host the
    // project: its administration belongs to the host.
    EXPECT_EQ(titles(search(guest_, "document set", guest_org_, project_), "tools"), std::vector<std::string>{});
    EXPECT_EQ(titles(search(guest_, "perm", guest_org_, project_), "settings"), std::vector<std::string>{});
    EXPECT_EQ(titles(search(reader_, "document set", host_, project_), "tools"), std::vector<std::string>{});
}

TEST_P(SearchTest, ShortQueriesFindNothingAndRenamesAreFound) {
    // The strings are already escaped. The fifth asks for ab, or and x together, so the OR widens
    // nothing. In the last, owner is attached to malformed bytes and is dropped with them;
    // otherwise it would find the owner.
    for (const char* q : {"t", "%20t%20", "", "%22", "ab%22%20OR%20%22x", "%B6%B6owner%20%FF"}) {
        SCOPED_TRACE(q);
        auto a = search(owner_, q, host_);
        ASSERT_EQ(a.status, 200) << json::serialize(a.body);
        for (const auto& [group, list] : a.body.at("results").as_object())
            EXPECT_TRUE(list.as_array().empty()) << group;
    }

    // The rows are changed with plain SQL and nothing asks for a new index, so both the new name
    // appearing and the old one vanishing depend on the index following the tables.
    db_->acquire()->execute("UPDATE projects SET name = 'Harbour Bridge' WHERE id = $1", {project_});
    // The address changes together with the first name, so the search for the old name below
    // cannot be answered from the email.
    db_->acquire()->execute(
        "UPDATE users SET first_name = 'Zelda', email = 'zelda@example.com', email_key = 'zelda@example.com'"
        " WHERE id = $1",
        {reader_id_});
    EXPECT_EQ(titles(search(owner_, "harb", host_), "directory"), std::vector<std::string>{"Harbour Bridge"});
    EXPECT_EQ(titles(search(owner_, "tower", host_), "directory"), std::vector<std::string>{});
    EXPECT_EQ(titles(search(owner_, "zel", host_, project_), "directory"), std::vector<std::string>{"Zelda Tester"});
    EXPECT_EQ(titles(search(owner_, "dana", host_, project_), "directory"), std::vector<std::string>{});

    // A removed project leaves nothing behind in the index.
    db_->acquire()->execute("DELETE FROM projects WHERE id = $1", {project_});
    EXPECT_EQ(count("SELECT COUNT(*) FROM search_entries WHERE entity_id = $1", {project_}), 0);
}

// Runs each TEST_P once per engine and ends its name with the engine's name instead of a number.
INSTANTIATE_TEST_SUITE_P(Engines, SearchTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         [](const auto& p) { return std::string(db::engine_name(p.param)); });

}  // namespace
