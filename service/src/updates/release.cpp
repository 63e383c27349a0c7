/*
 * Keeps the desktop updates on offer in one folder: the packages and a latest.json manifest that
 * names one package and signature per platform. publish_command turns arguments into a request,
 * and publish checks it, merges it with what load finds and writes the package, then the manifest.
 * load checks the manifest again on every read, and manifest_json turns its result into the form
 * clients get, with URLs in place of file names. The helpers that return a string give the reason
 * for a failure, and an empty string means success.
 */
#include "updates/release.hpp"

#include "core/ids.hpp"
#include "core/time.hpp"

#include <sodium.h>
#include <boost/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace brenso::updates {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr const char* kManifest = "latest.json";
// 1 MiB. Limits what read_file will take into memory.
constexpr std::uintmax_t kMaxManifestBytes = 1 << 20;
// Also used as the limit for the public key file.
constexpr std::uintmax_t kMaxSignatureBytes = 64 * 1024;

bool numeric(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// Refuses leading zeros, so "0" passes and "01" does not. Eighteen digits at most keep the value
// below 10^18, which fits in 64 bits, so strtoull cannot overflow.
std::optional<unsigned long long> number_part(std::string_view s) {
    if (!numeric(s) || (s.size() > 1 && s[0] == '0') || s.size() > 18) return std::nullopt;
    return std::strtoull(std::string(s).c_str(), nullptr, 10);
}

// Always gives at least one piece and keeps empty ones: "a..b" gives "a", "" and "b". Callers rely
// on this to refuse doubled or trailing separators. The pieces are views into `s`, which must
// outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return out;
}

bool identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char ch : s)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-')) return false;
    return true;
}

// Strict: the whole text must be padded standard base64, with no spaces or line breaks inside.
std::optional<std::string> base64_decode(std::string_view text) {
    if (sodium_init() < 0) return std::nullopt;
    // Room for the decoded bytes with some to spare: 56 characters get 45 bytes, of which a public
    // key line fills 42. The string is cut to the real length below.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Because `end` is passed, libsodium stops at the first character it cannot use without
    // reporting an error, so the comparison with the end of the text is what refuses trailing
    // characters.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

std::string base64_encode(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// Trims the end only, which also copes with files that have Windows line endings.
std::string_view trim_line(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Blank lines at the end are dropped but those in between stay, so the line count that
// check_signature_file tests is not upset by a final newline.
std::vector<std::string_view> lines_of(std::string_view text) {
    auto lines = split(text, '\n');
    while (!lines.empty() && trim_line(lines.back()).empty()) lines.pop_back();
    return lines;
}

// Gives nothing for a missing, irregular, oversized or unreadable file alike; callers word the
// error themselves. The size is looked at before any byte is read.
std::optional<std::string> read_file(const fs::path& path, std::uintmax_t max) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    auto size = fs::file_size(path, ec);
    if (ec || size > max) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes to a hidden temporary file beside `target`, flushed to disk, then renames it
// over the target: readers see the old file or the new one, never a part.
std::string write_atomically(const fs::path& target, std::string_view bytes) {
    // For latest.json the name is ".latest.json.", random hex and ".tmp". The leading dot keeps it
    // from ever passing safe_file_name, so a manifest cannot name an unfinished file.
    std::string tmp_name = ".";
    tmp_name.append(target.filename().string()).append(".").append(ids::random_hex(6)).append(".tmp");
    // In the same folder as the target, because a rename is atomic only within one file system.
    auto tmp = target.parent_path() / tmp_name;
    // O_EXCL makes the open fail if the name is already taken, rather than write into someone
    // else's file.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot write " + tmp.string();
    std::size_t done = 0;
    // write may take fewer bytes than asked, so go on from where it stopped.
    while (done < bytes.size()) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return "cannot write " + tmp.string();
        }
        done += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    std::error_code ec;
    // Renaming only after a successful fsync keeps a target whose contents may not have reached
    // the disk from replacing the old one.
    if (synced) fs::rename(tmp, target, ec);
    if (!synced || ec) {
        fs::remove(tmp, ec);
        return "cannot write " + target.string();
    }
    return {};
}

// Lower-case letters, digits, '_' and '-', at most 64 characters, with something on both sides of
// the first dash: "linux-x86_64" passes, while "linux", "-x86_64" and "linux-" do not.
bool valid_platform(std::string_view p) {
    auto dash = p.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == p.size() || p.size() > 64) return false;
    for (char ch : p)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-')) return false;
    return true;
}

// A minisign public key file (untrusted comment, then base64 of "Ed", key id and key), or the
// base64 line alone: key id and key.
std::optional<std::pair<std::string, std::string>> parse_public_key(std::string_view text) {
    // The first line that is neither blank nor a comment decides; later lines are not looked at.
    for (auto line : lines_of(text)) {
        line = trim_line(line);
        if (line.empty() || line.starts_with("untrusted comment:")) continue;
        auto raw = base64_decode(line);
        // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which is how they
        // are cut up below.
        if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return std::nullopt;
        return std::make_pair(raw->substr(2, 8), raw->substr(10, 32));
    }
    return std::nullopt;
}

// The package's signature (prehashed Ed25519 over BLAKE2b-512) and the trusted comment's, with the key.
std::string verify(std::string_view key_text, std::string_view signature_file, const fs::path& package) {
    // The signature file must already have passed check_signature_file: the line indexes and the
    // decoded values below are used without further checks.
    auto key = parse_public_key(key_text);
    if (!key) return "the public key is not a minisign public key";
    auto lines = lines_of(signature_file);
    auto sig = base64_decode(trim_line(lines.at(1)));
    // Bytes 2 to 9 are the key id. Comparing it first gives a clearer message than a failed
    // verification would.
    if (sig->compare(2, 8, key->first) != 0) return "the signature was made with another key";
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::ifstream in(package, std::ios::binary);
    char buf[1 << 16];
    // The package is hashed in 64 KiB pieces, so its size does not matter for memory. The last,
    // short read ends the loop but still has bytes to add, hence the test on gcount.
    while (in) {
        in.read(buf, sizeof buf);
        if (in.gcount() > 0)
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf),
                                      static_cast<unsigned long long>(in.gcount()));
    }
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, hash, sizeof hash);
    const auto* pk = reinterpret_cast<const unsigned char*>(key->second.data());
    // The 64 signature bytes start at offset 10, after the algorithm and key id, and cover the
    // package's hash rather than the package itself.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data() + 10), hash, sizeof hash, pk) !=
        0)
        return "the signature does not match the package";
    auto comment_line = lines.at(2);
    // Only the carriage return goes. trim_line would also cut spaces at the end of the comment,
    // which are part of what was signed.
    if (comment_line.ends_with('\r')) comment_line.remove_suffix(1);
    // The second signature covers the 64 bytes of the first one followed by the comment's text
    // without its prefix, which ties the comment to this package.
    std::string signed_part(sig->data() + 10, crypto_sign_BYTES);
    signed_part.append(comment_line.substr(std::string_view("trusted comment: ").size()));
    auto global = base64_decode(trim_line(lines.at(3)));
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                    pk) != 0)
        return "the trusted comment does not match its signature";
    return {};
}

}  // namespace

// Takes "1.2.3-rc.1+build.5" apart from the right: build, then pre-release, then exactly three
// numbers. Here `pre` becomes "rc" and "1".
std::optional<Version> Version::parse(std::string_view text) {
    if (text.starts_with('v')) return std::nullopt;
    auto plus = text.find('+');
    // The build part goes first because it may hold dashes itself: in "1.2.3+a-b" the dash does
    // not start a pre-release. It is checked but not kept, so versions that differ only in it
    // compare as equal.
    if (plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        for (auto id : split(build, '.'))
            if (!identifier(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    Version v;
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            // Leading zeros are refused in numeric identifiers only: "rc.01" fails, "rc.0a"
            // passes. compare relies on this when it orders numbers by length.
            if (!identifier(id) || (numeric(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto parts = split(text, '.');
    if (parts.size() != 3) return std::nullopt;
    auto a = number_part(parts[0]), b = number_part(parts[1]), c = number_part(parts[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

// Semantic version precedence. With the three numbers equal, a version without a pre-release is
// above one with it: 1.0.0-rc.1 comes before 1.0.0.
std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    if (a.pre.empty()) return std::strong_ordering::greater;
    if (b.pre.empty()) return std::strong_ordering::less;
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        const bool nx = numeric(x), ny = numeric(y);
        if (nx && ny) {
            // Without leading zeros the longer number is the larger, and equal lengths sort as
            // text. So rc.2 comes before rc.10 and no conversion can overflow, however long the
            // identifier.
            if (auto c = x.size() <=> y.size(); c != 0) return c;
            if (auto c = x <=> y; c != 0) return c;
        } else if (nx != ny) {
            // A numeric identifier ranks below one with letters: 1.0.0-1 comes before 1.0.0-alpha.
            return nx ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    // All shared identifiers are equal, so the longer list wins: 1.0.0-rc comes before 1.0.0-rc.1.
    return a.pre.size() <=> b.pre.size();
}

// An empty BRENSO_RELEASE_DIR counts as not set.
fs::path release_dir(const Config& config) {
    if (const char* dir = std::getenv("BRENSO_RELEASE_DIR"); dir && *dir) return dir;
    return config.data_dir / "releases";
}

// A bare name of at most 128 characters that starts with a letter or digit. With no separators
// allowed, `dir / name` stays directly inside the folder. Both publish and load apply it.
bool safe_file_name(std::string_view name) {
    if (name.empty() || name.size() > 128 || !std::isalnum(static_cast<unsigned char>(name[0]))) return false;
    for (char ch : name)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '_' || ch == '-')) return false;
    return name.find("..") == std::string_view::npos;
}

// Looks at the form only, without a key: four lines, with a signature of 74 bytes (2 algorithm, 8
// key id, 64 signature) and a second one of 64. verify depends on these sizes.
std::string check_signature_file(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
        return "it is not a minisign signature file";
    auto sig = base64_decode(trim_line(lines[1]));
    if (!sig || sig->size() != 74) return "its signature line is not a minisign signature";
    // The two algorithms differ only in case: "Ed" signs the file directly, "ED" signs its hash,
    // which is the kind verify computes.
    if (sig->substr(0, 2) == "Ed") return "it is a legacy signature; sign with a current minisign (prehashed)";
    if (sig->substr(0, 2) != "ED") return "its signature algorithm is unknown";
    auto global = base64_decode(trim_line(lines[3]));
    if (!global || global->size() != crypto_sign_BYTES) return "its trusted comment signature is not valid";
    return {};
}

// All or nothing: one bad platform entry makes the whole manifest Malformed, so a Release that
// comes back has a parsable version and at least one platform.
Loaded load(const fs::path& dir) {
    const auto path = dir / kManifest;
    std::error_code ec;
    if (!fs::exists(path, ec)) return NoRelease{};
    auto text = read_file(path, kMaxManifestBytes);
    if (!text) return Malformed{"the manifest cannot be read or is too large"};
    auto value = json::parse(*text, ec);
    if (ec || !value.is_object()) return Malformed{"the manifest is not a JSON object"};
    const auto& o = value.as_object();
    auto str = [&](const json::object& from, std::string_view key) -> std::optional<std::string> {
        auto* v = from.if_contains(key);
        if (!v || !v->is_string()) return std::nullopt;
        return std::string(v->as_string());
    };
    Release r;
    auto version = str(o, "version");
    if (!version || !Version::parse(*version)) return Malformed{"the manifest's version is not a semantic version"};
    r.version = *version;
    // Notes and date are optional; missing or non-string values become empty text.
    r.notes = str(o, "notes").value_or("");
    r.pub_date = str(o, "pub_date").value_or("");
    auto* platforms = o.if_contains("platforms");
    if (!platforms || !platforms->is_object() || platforms->as_object().empty())
        return Malformed{"the manifest names no platform"};
    for (const auto& [key, entry] : platforms->as_object()) {
        if (!valid_platform(key) || !entry.is_object()) return Malformed{"the manifest's platforms are malformed"};
        auto file = str(entry.as_object(), "file");
        auto signature = str(entry.as_object(), "signature");
        // symlink_status does not follow links, so a package that is a symbolic link counts as
        // missing.
        if (!file || !safe_file_name(*file) || !fs::is_regular_file(fs::symlink_status(dir / *file, ec)))
            return Malformed{"the package of " + std::string(key) + " is missing"};
        // The manifest holds the entire signature file encoded once more as base64, so this first
        // decoding gives back its four lines of text.
        auto sig_text = signature ? base64_decode(*signature) : std::nullopt;
        if (!sig_text || !check_signature_file(*sig_text).empty())
            return Malformed{"the signature of " + std::string(key) + " is not a minisign signature"};
        r.platforms[std::string(key)] = {*file, *signature};
    }
    return r;
}

// `base_url` is joined as it is, so it should not end in a slash. The signature is passed on in
// its stored base64 form.
json::object manifest_json(const Release& r, std::string_view base_url) {
    json::object platforms;
    for (const auto& [key, p] : r.platforms)
        platforms[key] = json::object{{"url", std::string(base_url) + "/api/desktop-updates/files/" + p.file},
                                      {"signature", p.signature}};
    return {{"version", r.version}, {"notes", r.notes}, {"pub_date", r.pub_date}, {"platforms", std::move(platforms)}};
}

// The first value is 0 for success, 2 for a request that is refused and 1 when the folder, the
// package copy or the manifest fails.
PublishResult publish(const fs::path& dir, const PublishRequest& q) {
    auto version = Version::parse(q.version);
    if (!version) return {2, "--version must be a semantic version such as 1.2.3, got '" + q.version + "'"};
    if (!valid_platform(q.platform))
        return {2, "--platform must name the system and processor, such as linux-x86_64, got '" + q.platform + "'"};
    std::error_code ec;
    if (!fs::is_regular_file(q.package, ec)) return {2, "the package " + q.package.string() + " is not a file"};
    const auto name = q.package.filename().string();
    if (!safe_file_name(name))
        return {2, "the package's file name may hold only letters, digits, '.', '_' and '-': " + name};
    // Otherwise the manifest written at the end would replace the package.
    if (name == kManifest) return {2, "the package may not be called " + std::string(kManifest)};
    auto signature = read_file(q.signature, kMaxSignatureBytes);
    if (!signature) return {2, "the signature " + q.signature.string() + " cannot be read"};
    // Must come before verify, which indexes the lines that this check has counted.
    if (auto why = check_signature_file(*signature); !why.empty())
        return {2, "the signature " + q.signature.string() + " cannot be used: " + why};
    if (q.public_key) {
        auto key = read_file(*q.public_key, kMaxSignatureBytes);
        if (!key) return {2, "the public key " + q.public_key->string() + " cannot be read"};
        if (auto why = verify(*key, *signature, q.package); !why.empty()) return {2, why};
    }

    fs::create_directories(dir, ec);
    if (ec) return {1, "cannot create the release folder " + dir.string() + ": " + ec.message()};
    Release release;
    std::string note;
    auto current = load(dir);
    if (auto* r = std::get_if<Release>(&current)) {
        // load returns a Release only if its version parses, so the dereference holds.
        auto order = compare(*version, *Version::parse(r->version));
        if (order == std::strong_ordering::less)
            return {2, "version " + q.version + " is older than the published " + r->version};
        // The same version adds to the release: publishing 1.2.0 for a second platform keeps the
        // first one's entry. A newer version starts empty, so 1.3.0 offers only the platforms
        // published for it since.
        if (order == std::strong_ordering::equal) release = *r;
    } else if (auto* m = std::get_if<Malformed>(&current)) {
        // Not an error: there is no version to compare with and no entry is carried over, and the
        // result message says why.
        note = "replaced the unreadable manifest (" + m->reason + ")\n";
    }
    release.version = q.version;
    // Notes and date belong to the whole release, so adding a platform replaces them for the
    // others too.
    release.notes = q.notes;
    release.pub_date = now_text();
    release.platforms[q.platform] = {name, base64_encode(*signature)};

    // The package first, the manifest last: the manifest never names a package not yet there.
    std::ifstream in(q.package, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (!in.eof() && in.fail()) return {1, "cannot read the package " + q.package.string()};
    if (auto e = write_atomically(dir / name, bytes); !e.empty()) return {1, e};
    // Stored under the keys that load reads, with the bare file name; the URL is added only in
    // manifest_json.
    json::object stored{{"version", release.version}, {"notes", release.notes}, {"pub_date", release.pub_date}};
    json::object platforms;
    for (const auto& [key, p] : release.platforms)
        platforms[key] = json::object{{"file", p.file}, {"signature", p.signature}};
    stored["platforms"] = std::move(platforms);
    if (auto e = write_atomically(dir / kManifest, json::serialize(stored) + "\n"); !e.empty()) return {1, e};
    return {0, note + "published " + release.version + " for " + q.platform + " in " + dir.string()};
}

PublishResult publish_command(const std::vector<std::string>& args) {
    PublishRequest q;
    std::optional<fs::path> dir, data_dir;
    bool have_version = false, have_package = false, have_signature = false, have_platform = false;
    const std::string usage =
        "usage: brenso-service publish-update --version X --notes TEXT --package FILE --signature FILE.minisig "
        "--platform OS-ARCH [--public-key FILE] [--release-dir DIR] [--data-dir DIR]\n"
        "Copies the package into the release folder (--release-dir, else BRENSO_RELEASE_DIR, else\n"
        "DATA_DIR/releases) and makes it the offered update; with --public-key the package must verify.";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a == "--help") return {0, usage};
        // Every option but --help takes a value, so this test comes before the name is looked at:
        // an unknown option in last place is reported as needing a value.
        if (i + 1 >= args.size()) return {2, "publish-update: " + a + " needs a value"};
        // The value is taken whatever it looks like, so "--notes --help" sets the notes. A
        // repeated option keeps its last value.
        const auto& v = args[++i];
        if (a == "--version") {
            q.version = v;
            have_version = true;
        } else if (a == "--notes") {
            q.notes = v;
        } else if (a == "--package") {
            q.package = v;
            have_package = true;
        } else if (a == "--signature") {
            q.signature = v;
            have_signature = true;
        } else if (a == "--platform") {
            q.platform = v;
            have_platform = true;
        } else if (a == "--public-key") {
            q.public_key = fs::path(v);
        } else if (a == "--release-dir") {
            dir = fs::path(v);
        } else if (a == "--data-dir") {
            data_dir = fs::path(v);
        } else {
            return {2, "publish-update: unknown option " + a};
        }
    }
    if (!have_version || !have_package || !have_signature || !have_platform) return {2, usage};
    // Without --release-dir, release_dir decides, and it looks at BRENSO_RELEASE_DIR first.
    // --data-dir, then BRENSO_DATA_DIR, then the default in Config matter only if that is not set.
    if (!dir) {
        Config config;
        if (data_dir)
            config.data_dir = *data_dir;
        else if (const char* d = std::getenv("BRENSO_DATA_DIR"); d && *d)
            config.data_dir = d;
        dir = release_dir(config);
    }
    return publish(*dir, q);
}

}  // namespace brenso::updates
