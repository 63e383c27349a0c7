// Desktop updates: publishing a signed package into the release folder and what the updater's
// endpoint answers (nothing newer, a newer release, an unreadable manifest), and that package
// names never leave the folder.
#include "service_fixture.hpp"

#include "updates/release.hpp"

#include <sodium.h>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

using namespace brenso;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// Publishes packages with updates::publish_command and reads them back through the service's
// update routes. Signer makes a fresh key pair and writes key and signature files in minisign's
// layout; make_package lays a signed package in a scratch folder, publish passes it to the
// command, and fetch asks as the updater would. The command and the service meet on disk: both
// work on dir_, where the releases folder holds the packages and latest.json. A test therefore
// makes a package, publishes it and only then expects a release in the answer. Version order is
// tested apart, without a service.
std::string b64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The length libsodium computes includes a closing zero byte, which would otherwise stay
    // inside the string and spoil the files and comparisons.
    out.pop_back();
    return out;
}

// A minisign key pair: the public key file and signature files made with the secret key.
struct Signer {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // Every Signer carries the same eight-byte id. A stranger's key therefore matches a signature
    // by its id, and only checking the signature itself can tell the two apart.
    std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";
    Signer() {
        // Must run before the key pair is made. It returns 1 when the library is already
        // initialised, as for a second Signer, so only a negative value is a failure.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
    }
    // The encoded part is "Ed", the eight-byte id and the 32-byte key: 42 bytes, which become 56
    // base64 characters.
    std::string public_key_file() const {
        return "untrusted comment: minisign public key\n" +
               b64("Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n";
    }
    // Signs a hash of the data and not the data itself, the form minisign marks with "ED". The
    // algorithm argument changes only the label: with "Ed" the signature is made the same way but
    // claims to be of the older kind.
    std::string sign(std::string_view data, const char* algorithm = "ED") const {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                           0);
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
        const std::string sig_bytes(reinterpret_cast<const char*>(sig), sizeof sig);
        const std::string comment = "timestamp:1700000000\tfile:package";
        // The second signature covers the raw bytes of the first followed by the comment's text,
        // without its "trusted comment: " prefix. This ties the comment to this one signature.
        const std::string signed_part = sig_bytes + comment;
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_part.data()),
                             signed_part.size(), sk);
        return "untrusted comment: signature from minisign secret key\n" + b64(algorithm + key_id + sig_bytes) +
               "\ntrusted comment: " + comment + "\n" +
               b64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
    }
};

class UpdatesTest : public test_support::ServiceTest {
protected:
    // The base SetUp calls this before it makes the service. The download URLs in the update
    // answer begin with this address.
    void configure(Config& c) override { c.public_url = "https://brenso.example"; }

    fs::path releases() const { return dir_ / "releases"; }

    // A package and its signature in a scratch folder; answers the package's path.
    fs::path make_package(const std::string& name, const std::string& bytes, const Signer& signer) {
        // Kept apart from the releases folder, so a package can be downloaded only after
        // publishing has put it there.
        auto in = dir_ / "incoming";
        fs::create_directories(in);
        std::ofstream(in / name, std::ios::binary) << bytes;
        std::ofstream(in / (name + ".minisig"), std::ios::binary) << signer.sign(bytes);
        return in / name;
    }
    updates::PublishResult publish(const std::string& version, const fs::path& package,
                                   std::vector<std::string> more = {}) {
        std::vector<std::string> args{"--version",  version,          "--notes",     "Fixes " + version,
                                      "--package",  package.string(), "--signature", package.string() + ".minisig",
                                      "--platform", "linux-x86_64",   "--data-dir",  dir_.string()};
        // Extra options go last, and a repeated one takes the place of the default: passing
        // --platform darwin-aarch64 publishes for that platform and not for linux-x86_64.
        args.insert(args.end(), more.begin(), more.end());
        return updates::publish_command(args);
    }

    // GET with the updater's User-Agent, when one is given.
    test_support::Answer fetch(const std::string& target, const std::string& agent = {}) {
        // The fixture's call cannot set a User-Agent, so the request is built here. Query
        // parameters and the body are left empty.
        http::Request req;
        req.method = http::Method::get;
        req.target = target;
        auto url = boost::urls::parse_origin_form(target).value();
        req.path = std::string(url.encoded_path());
        for (auto seg : url.segments()) req.segments.push_back(seg);
        if (!agent.empty()) req.headers.set("User-Agent", agent);
        auto res = dispatcher_->handle(dispatcher_->plan(req), req);
        test_support::Answer a;
        a.status = res.status;
        if (auto s = std::get_if<std::string>(&res.body); s && !s->empty()) a.body = json::parse(*s);
        if (auto f = std::get_if<http::FileBody>(&res.body)) {
            std::ifstream in(f->path, std::ios::binary);
            a.body = json::string(std::string(std::istreambuf_iterator<char>(in), {}));
        }
        return a;
    }
};

TEST(SemanticVersions, OrderAndShape) {
    // Numbers compare by value, so 0.2.2 comes before 0.2.10. A pre-release comes before its
    // release, a shorter one before the same one with more parts, and a numeric part before a
    // word, as in alpha.1 and alpha.beta.
    const char* ascending[] = {"0.2.2",        "0.2.10",        "0.3.0-alpha", "0.3.0-alpha.1", "0.3.0-alpha.beta",
                               "0.3.0-beta.2", "0.3.0-beta.11", "0.3.0-rc.1",  "0.3.0",         "1.0.0"};
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        SCOPED_TRACE(ascending[i]);
        EXPECT_EQ(updates::compare(*updates::Version::parse(ascending[i - 1]), *updates::Version::parse(ascending[i])),
                  std::strong_ordering::less);
    }
    // Build metadata after the plus sign is accepted but does not count in the order.
    EXPECT_EQ(updates::compare(*updates::Version::parse("1.0.0+build.5"), *updates::Version::parse("1.0.0")),
              std::strong_ordering::equal);
    // Leading zeros are refused in the main numbers and in numeric pre-release parts alike, and so
    // are an empty part, a leading v and a trailing space.
    for (const char* bad : {"1.0", "v1.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1..0", "1.0.0 ", ""})
        EXPECT_FALSE(updates::Version::parse(bad)) << bad;
}

TEST_P(UpdatesTest, ServesOnlyANewerPublishedRelease) {
    // Nothing published yet.
    EXPECT_EQ(fetch("/api/desktop-updates/latest.json").status, 204);

    Signer signer;
    const std::string bytes = "package bytes of 0.3.0";
    auto package = make_package("brenso-0.3.0-linux-x86_64.tar.gz", bytes, signer);
    auto published = publish("0.3.0", package);
    ASSERT_EQ(published.status, 0) << published.message;

    auto a = fetch("/api/desktop-updates/latest.json");
    ASSERT_EQ(a.status, 200) << json::serialize(a.body);
    EXPECT_EQ(a.body.at("version"), "0.3.0");
    EXPECT_EQ(a.body.at("notes"), "Fixes 0.3.0");
    EXPECT_TRUE(a.body.at("pub_date").is_string());
    const auto& entry = a.body.at("platforms").at("linux-x86_64");
    EXPECT_EQ(entry.at("url"), "https://brenso.example/api/desktop-updates/files/brenso-0.3.0-linux-x86_64.tar.gz");
    // Signing again gives the same bytes, because Ed25519 signatures are deterministic and the
    // comment is fixed. The entry holds the whole signature file, encoded once more in base64.
    EXPECT_EQ(entry.at("signature"), json::value(b64(signer.sign(bytes))));

    // The caller's own version, when it names one: only something newer is offered.
    EXPECT_EQ(fetch("/api/desktop-updates/latest.json", "Brenso/0.2.2 (linux)").status, 200);
    EXPECT_EQ(fetch("/api/desktop-updates/latest.json", "Brenso/0.3.0").status, 204);
    // A caller on a pre-release ahead of 0.3.0 is not offered a step back. The 204 also shows that
    // the lower-case product name is read, since a request without a version gets the release.
    EXPECT_EQ(fetch("/api/desktop-updates/latest.json", "brenso/0.4.0-beta.1").status, 204);

    auto file = fetch("/api/desktop-updates/files/brenso-0.3.0-linux-x86_64.tar.gz");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, json::value(bytes));

    // A second platform of the same version joins it; an older version is refused.
    auto mac = make_package("brenso-0.3.0-darwin-aarch64.tar.gz", "mac bytes", signer);
    auto joined = publish("0.3.0", mac, {"--platform", "darwin-aarch64"});
    ASSERT_EQ(joined.status, 0) << joined.message;
    // Two entries mean that publishing the second platform kept the first one's.
    EXPECT_EQ(fetch("/api/desktop-updates/latest.json").body.at("platforms").as_object().size(), 2u);
    EXPECT_EQ(publish("0.2.9", package).status, 2);
    EXPECT_EQ(fetch("/api/desktop-updates/latest.json").body.at("version"), "0.3.0");
}

TEST_P(UpdatesTest, RefusesBadPublicationsAndUnsafeNames) {
    Signer signer, stranger;
    auto package = make_package("brenso-1.0.0.tar.gz", "one", signer);
    // Checked against the key when one is given: the wrong key is refused, the right one passes.
    std::ofstream(dir_ / "wrong.pub") << stranger.public_key_file();
    std::ofstream(dir_ / "right.pub") << signer.public_key_file();
    EXPECT_EQ(publish("1.0.0", package, {"--public-key", (dir_ / "wrong.pub").string()}).status, 2);
    // A genuine signature from the right key, but over other bytes, so only checking it against
    // the package's content can reveal the mismatch.
    std::ofstream(package.string() + ".minisig") << signer.sign("other bytes");
    EXPECT_EQ(publish("1.0.0", package, {"--public-key", (dir_ / "right.pub").string()}).status, 2);
    // Signature files that are not current minisign signatures, and malformed options.
    std::ofstream(package.string() + ".minisig") << signer.sign("one", "Ed");
    EXPECT_EQ(publish("1.0.0", package).status, 2);
    std::ofstream(package.string() + ".minisig") << "not a signature\n";
    EXPECT_EQ(publish("1.0.0", package).status, 2);
    // Puts a matching signature back, so that the next refusals come from the version, the
    // platform and the file name.
    std::ofstream(package.string() + ".minisig") << signer.sign("one");
    EXPECT_EQ(publish("1.0", package).status, 2);
    EXPECT_EQ(publish("1.0.0", package, {"--platform", "../linux"}).status, 2);
    auto spaced = make_package("brenso 1.0.0.tar.gz", "one", signer);
    EXPECT_EQ(publish("1.0.0", spaced).status, 2);
    // No refused attempt may leave a manifest behind. This has to be checked before the successful
    // publication below, which writes one.
    EXPECT_FALSE(fs::exists(releases() / "latest.json"));

    auto ok = publish("1.0.0", package, {"--public-key", (dir_ / "right.pub").string()});
    ASSERT_EQ(ok.status, 0) << ok.message;
    // The file really exists one level above the releases folder, so a 404 for it cannot be put
    // down to a missing file.
    std::ofstream(dir_ / "secret.txt") << "outside the folder";
    // An encoded slash is decoded only after the path is split, so "..%2Fsecret.txt" arrives as
    // the single segment "../secret.txt". latest.json does lie in the folder but is not served as
    // a package.
    for (const char* name : {"..%2Fsecret.txt", "..", ".hidden", "latest.json", "missing.tar.gz", "%2Fetc%2Fpasswd"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fetch(std::string("/api/desktop-updates/files/") + name).status, 404);
    }
    // Here the name is ordinary and lies inside the folder; only the link's target is outside, so
    // checking the name alone would not catch it.
    fs::create_symlink(dir_ / "secret.txt", releases() / "link.txt");
    EXPECT_EQ(fetch("/api/desktop-updates/files/link.txt").status, 404);
}

TEST_P(UpdatesTest, AnUnreadableManifestIsAnErrorNotSilence) {
    Signer signer;
    auto package = make_package("brenso-2.0.0.tar.gz", "two", signer);
    ASSERT_EQ(publish("2.0.0", package).status, 0);
    const auto manifest = releases() / "latest.json";
    // The faults go deeper one by one: text that is not JSON, a version with two numbers, an entry
    // whose file is missing, and an entry whose file exists but whose signature is unusable.
    const std::string broken[] = {
        "{not json",
        R"({"version":"2.0","platforms":{}})",
        R"({"version":"2.0.0","platforms":{"linux-x86_64":{"file":"gone.tar.gz","signature":"x"}}})",
        R"({"version":"2.0.0","platforms":{"linux-x86_64":{"file":"brenso-2.0.0.tar.gz","signature":"bm90"}}})",
    };
    for (const auto& text : broken) {
        SCOPED_TRACE(text);
        std::ofstream(manifest, std::ios::trunc) << text;
        auto a = fetch("/api/desktop-updates/latest.json");
        // A 204 here would tell each updater that it is up to date and hide the broken release.
        EXPECT_EQ(a.status, 500);
        EXPECT_EQ(a.body.at("error"), "The published release cannot be read");
    }
    // Publishing again replaces the unreadable manifest.
    auto again = publish("2.0.1", make_package("brenso-2.0.1.tar.gz", "two again", signer));
    // The old manifest yields no version to compare with, and that must not block the new
    // publication.
    ASSERT_EQ(again.status, 0) << again.message;
    EXPECT_EQ(fetch("/api/desktop-updates/latest.json").body.at("version"), "2.0.1");
}

// SQLite alone is enough here: these tests work on release files and add no database rows of their
// own.
INSTANTIATE_TEST_SUITE_P(Engines, UpdatesTest, ::testing::Values(db::Engine::sqlite),
                         [](const auto& p) { return std::string(db::engine_name(p.param)); });

}  // namespace
