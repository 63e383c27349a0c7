#include "core/updater.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

using namespace brenso::host;

namespace {

std::string manifest(const std::string& version, const std::string& entry) {
    return R"({"version":")" + version +
           R"(","notes":"Fixes","pub_date":"2025-01-02T03:04:05Z","platforms":{"linux-x86_64":)" + entry + "}}";
}

const std::string kEntry = R"({"url":"https://brenso.example/u.tar.gz","signature":"c2ln"})";

}  // namespace

TEST(Updater, ManifestDecisions) {
    auto offer = evaluate_manifest(200, manifest("0.3.0", kEntry), "0.2.2", "linux-x86_64");
    ASSERT_TRUE(std::holds_alternative<UpdateOffer>(offer));
    const auto& o = std::get<UpdateOffer>(offer);
    EXPECT_EQ(o.version, "0.3.0");
    EXPECT_EQ(o.current_version, "0.2.2");
    EXPECT_EQ(o.body, "Fixes");
    EXPECT_EQ(o.date, "2025-01-02T03:04:05Z");
    EXPECT_EQ(o.url, "https://brenso.example/u.tar.gz");
    EXPECT_EQ(o.signature, "c2ln");

    for (const char* same_or_older : {"0.2.2", "0.2.1", "0.2.2-rc.1", "0.1.9"})
        EXPECT_TRUE(std::holds_alternative<NoUpdate>(
            evaluate_manifest(200, manifest(same_or_older, kEntry), "0.2.2", "linux-x86_64")))
            << same_or_older;
    EXPECT_TRUE(std::holds_alternative<NoUpdate>(evaluate_manifest(204, "", "0.2.2", "linux-x86_64")));

    struct Case {
        int status;
        std::string body;
        std::string message;
    } errors[] = {
        {200, manifest("0.3.0", R"({"signature":"c2ln"})"), "the `url` field was not set on the updater response"},
        {200, manifest("0.3.0", R"({"url":"https://brenso.example/u"})"),
         "the `signature` field was not set on the updater response"},
        {500, "{}", "the update server answered with status 500"},
        {404, "", "the update server answered with status 404"},
        {200, "not json", "the update manifest is not valid JSON"},
        {200, manifest("soon", kEntry), "the update manifest's version is not a semantic version"},
    };
    for (const auto& c : errors) {
        auto r = evaluate_manifest(c.status, c.body, "0.2.2", "linux-x86_64");
        ASSERT_TRUE(std::holds_alternative<UpdateError>(r)) << c.body;
        EXPECT_EQ(std::get<UpdateError>(r).message, c.message);
    }
    auto other = evaluate_manifest(200, manifest("0.3.0", kEntry), "0.2.2", "darwin-aarch64");
    ASSERT_TRUE(std::holds_alternative<UpdateError>(other));
}

TEST(Updater, ExtractsTheProgramFromATarGzAndReplacesTheTargetAtomically) {
    TempDir dir;
    auto pkg_dir = dir.path / "pkg" / "brenso-0.3.0";
    std::filesystem::create_directories(pkg_dir);
    std::ofstream(pkg_dir / "brenso") << "#!/bin/sh\necho new\n";
    std::ofstream(pkg_dir / "README") << "notes";
    auto tarball = dir.path / "update.tar.gz";
    auto cmd = "tar -C '" + (dir.path / "pkg").string() + "' -czf '" + tarball.string() + "' brenso-0.3.0";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(tarball, std::ios::binary);
    std::string package((std::istreambuf_iterator<char>(in)), {});

    auto program = extract_program(package, "brenso");
    ASSERT_TRUE(program);
    EXPECT_EQ(*program, "#!/bin/sh\necho new\n");
    EXPECT_FALSE(extract_program(package, "other"));
    EXPECT_FALSE(extract_program("", "brenso"));

    auto target = dir.path / "bin" / "brenso";
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target) << "old";
    EXPECT_EQ(install_program(target, *program), "");
    std::ifstream installed(target);
    std::string content((std::istreambuf_iterator<char>(installed)), {});
    EXPECT_EQ(content, *program);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_NE(install_program("/proc/no/such/brenso", *program), "");
}
