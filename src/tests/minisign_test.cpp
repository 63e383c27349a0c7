// Signatures made by the reference minisign tool at test time.
#include "core/minisign.hpp"
#include "core/files.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace brenso::host;

namespace {

std::string run(const std::string& command) {
    EXPECT_EQ(std::system((command + " >/dev/null 2>&1 </dev/null").c_str()), 0) << command;
    return command;
}

struct Keys {
    TempDir dir;
    std::string pub_text;
    std::filesystem::path sec;
    explicit Keys(const std::string& name) {
        auto pub = dir.path / (name + ".pub");
        sec = dir.path / (name + ".key");
        run(std::string(MINISIGN_EXECUTABLE) + " -G -W -p '" + pub.string() + "' -s '" + sec.string() + "'");
        pub_text = read_file(pub).value_or("");
    }
    std::string sign(const std::filesystem::path& file, const std::string& extra = "") const {
        run(std::string(MINISIGN_EXECUTABLE) + " -S " + extra + " -s '" + sec.string() + "' -m '" + file.string() +
            "' -t 'brenso 0.3.0'");
        return read_file(file.string() + ".minisig").value_or("");
    }
};

}  // namespace

TEST(Minisign, VerifiesReferenceSignaturesAndRefusesEverythingElse) {
    ASSERT_TRUE(std::filesystem::exists(MINISIGN_EXECUTABLE))
        << "the minisign tool is needed (scripts/deps.sh desktop)";
    Keys release("release");
    Keys other("other");
    auto key = MinisignPublicKey::from_config(base64_encode(release.pub_text));
    ASSERT_TRUE(key);
    ASSERT_TRUE(MinisignPublicKey::from_file_text(release.pub_text));

    TempDir dir;
    auto package = dir.path / "brenso.tar.gz";
    const std::string content = "package bytes \x01\x02\x03";
    ASSERT_TRUE(write_file_atomically(package, content, 0644));
    auto signature = release.sign(package);
    ASSERT_FALSE(signature.empty());

    auto ok = minisign_verify_base64(*key, base64_encode(signature), content);
    EXPECT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.trusted_comment, "brenso 0.3.0");

    EXPECT_FALSE(minisign_verify(*key, signature, content + "x").ok);  // tampered package
    EXPECT_EQ(minisign_verify(*key, signature, "other bytes").error, "the signature does not match the file");

    auto from_other = other.sign(package);
    EXPECT_EQ(minisign_verify(*key, from_other, content).error, "the signature was made with another key");

    auto legacy = release.sign(package, "-l");
    EXPECT_EQ(minisign_verify(*key, legacy, content).error, "legacy minisign signatures are not accepted");

    EXPECT_EQ(minisign_verify_base64(*key, "not base64!!", content).error, "the signature is not valid base64");
    EXPECT_FALSE(
        minisign_verify_base64(*key, base64_encode("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"), content)
            .ok);

    auto altered = signature;
    auto at = altered.find("trusted comment: brenso 0.3.0");
    ASSERT_NE(at, std::string::npos);
    altered.replace(at, std::string("trusted comment: brenso 0.3.0").size(), "trusted comment: brenso 9.9.9");
    EXPECT_EQ(minisign_verify(*key, altered, content).error, "the trusted comment does not match its signature");

    EXPECT_FALSE(MinisignPublicKey::from_config("bm90IGEga2V5"));  // "not a key"
    EXPECT_FALSE(MinisignPublicKey::from_config(""));
}

TEST(Minisign, Base64IsStrict) {
    EXPECT_EQ(base64_decode("aGk=").value_or("?"), "hi");
    EXPECT_EQ(base64_encode("hi"), "aGk=");
    for (const char* bad : {"aGk", "aG k=", "aGk=\n", "a-k=", "aGk=aGk"}) EXPECT_FALSE(base64_decode(bad)) << bad;
}
