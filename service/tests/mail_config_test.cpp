// Mail configuration: the default sets, activation per project and what a project may use.
#include "service_fixture.hpp"

#include "access/membership.hpp"
#include "mail/config.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>

using namespace brenso;
namespace json = boost::json;

namespace {

std::string str(const json::value& v) { return json::value_to<std::string>(v); }

class MailConfigTest : public test_support::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped()) return;
        owner_ = person("owner", &owner_id_);
        auto a = post("/api/organisations", owner_, {{"name", "Host Build"}, {"accountType", "host"}});
        ASSERT_EQ(a.status, 200) << json::serialize(a.body);
        host_ = str(a.body.at("data").at("id"));
        auto p = post("/api/add-project", owner_, {{"name", "Tower"}, {"organisationId", host_}});
        ASSERT_EQ(p.status, 200) << json::serialize(p.body);
        project_ = str(p.body.at("projectId"));
    }

    template <class T>
    static std::vector<std::string> names(const std::vector<T>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.name);
        return out;
    }

    std::string owner_, owner_id_, host_, project_;
};

TEST_P(MailConfigTest, DefaultsAreMadeOnceAndActivationDecidesWhatAProjectUses) {
    auto lease = db_->acquire();
    auto& c = *lease;
    EXPECT_FALSE(mail::has_organisation_templates(c, host_));
    auto types = mail::create_default_types(c, host_, std::nullopt);
    ASSERT_EQ(types.size(), 5u);
    EXPECT_EQ(mail::create_default_statuses(c, host_, std::nullopt).size(), 5u);
    EXPECT_EQ(mail::create_default_responses(c, host_, std::nullopt).size(), 5u);
    EXPECT_TRUE(mail::has_organisation_templates(c, host_));
    // A second run makes nothing; one removed default comes back alone.
    EXPECT_TRUE(mail::create_default_types(c, host_, std::nullopt).empty());
    EXPECT_TRUE(mail::create_default_statuses(c, host_, std::nullopt).empty());
    EXPECT_TRUE(mail::create_default_responses(c, host_, std::nullopt).empty());
    c.execute("DELETE FROM mail_types WHERE id = $1", {types[0].id});
    EXPECT_EQ(names(mail::create_default_types(c, host_, std::nullopt)), std::vector<std::string>{types[0].name});
    EXPECT_EQ(mail::organisation_types(c, host_).size(), 5u);

    // Nothing is active in the project until it is switched on.
    EXPECT_TRUE(mail::active_types(c, project_).empty());
    EXPECT_EQ(mail::activate_organisation_settings(c, host_, project_), 15u);
    EXPECT_EQ(mail::activate_organisation_settings(c, host_, project_), 15u);  // repeatable
    EXPECT_EQ(mail::active_types(c, project_).size(), 5u);
    EXPECT_EQ(mail::active_statuses(c, project_).size(), 5u);
    EXPECT_EQ(mail::active_responses(c, project_).size(), 5u);

    // Switching one off hides it; the project's own rows are always active.
    const auto rfi = mail::organisation_types(c, host_);
    auto rfi_it = std::find_if(rfi.begin(), rfi.end(), [](const auto& t) { return t.prefix == "RFI"; });
    ASSERT_NE(rfi_it, rfi.end());
    mail::set_active(c, project_, mail::OptionKind::type, rfi_it->id, false);
    EXPECT_FALSE(mail::find_active_type(c, project_, rfi_it->id));
    EXPECT_EQ(mail::active_types(c, project_).size(), 4u);
    auto own = mail::create_default_types(c, host_, project_);
    ASSERT_EQ(own.size(), 5u);  // the project's scope has none of those names yet
    EXPECT_EQ(mail::active_types(c, project_).size(), 9u);
    EXPECT_TRUE(mail::find_active_type(c, project_, own[0].id));
    EXPECT_EQ(mail::project_types(c, project_).size(), 5u);
    EXPECT_EQ(mail::organisation_types(c, host_).size(), 5u);
    mail::set_active(c, project_, mail::OptionKind::type, rfi_it->id, true);
    EXPECT_TRUE(mail::find_active_type(c, project_, rfi_it->id));

    // Another organisation's rows never reach the project, even with an activation row.
    auto other = mail::create_default_types(c, "other-org", std::nullopt);
    mail::set_active(c, project_, mail::OptionKind::type, other[0].id, true);
    EXPECT_FALSE(mail::find_active_type(c, project_, other[0].id));
}

std::string engine_label(const ::testing::TestParamInfo<db::Engine>& info) {
    return std::string(db::engine_name(info.param));
}

INSTANTIATE_TEST_SUITE_P(Engines, MailConfigTest, ::testing::Values(db::Engine::sqlite, db::Engine::postgres),
                         engine_label);

}  // namespace
