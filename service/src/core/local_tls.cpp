/*
 * Keeps a local certificate authority and a localhost server certificate signed by it in one
 * folder, reusing what is on disk while it loads, matches its key and has enough life left. The
 * authority is settled first, because replacing it forces a new server certificate. Files that
 * cannot be read come back as null pointers and lead to regeneration, while a failed write throws.
 */
#include "core/local_tls.hpp"

#include "core/log.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

namespace brenso::tls {

namespace fs = std::filesystem;

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("local TLS: " + what); }

KeyPtr new_key() {
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key) fail("cannot generate a key");
    return key;
}

// Opens a file for writing with mode 0600 from the start, so a key is never readable by others.
std::FILE* open_private(const fs::path& path) {
    // The mode given here counts only when the file is created; the fchmod narrows one that
    // already existed with wider permissions.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot write " + path.string());
    ::fchmod(fd, 0600);
    // From here the stream owns the descriptor and fclose releases both; only a failed fdopen
    // leaves it to be closed by hand.
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        fail("cannot write " + path.string());
    }
    return f;
}

void write_key(const fs::path& path, EVP_PKEY* key) {
    std::FILE* f = open_private(path);
    // No cipher is given, so the key is stored unencrypted and relies on the file and folder
    // permissions.
    bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose stands first so that it runs even after a failed write; its result also reveals
    // buffered data that could not be flushed.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) fail("cannot write " + path.string());
}

void write_certs(const fs::path& path, std::initializer_list<X509*> certs) {
    std::FILE* f = open_private(path);
    bool ok = true;
    for (X509* c : certs) ok = ok && PEM_write_X509(f, c) == 1;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) fail("cannot write " + path.string());
}

KeyPtr read_key(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return KeyPtr(nullptr, EVP_PKEY_free);
    KeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::fclose(f);
    return key;
}

// Reads just the first certificate in the file, which in the server's file is its own, ahead of
// the authority's.
CertPtr read_cert(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return CertPtr(nullptr, X509_free);
    CertPtr cert(PEM_read_X509(f, nullptr, nullptr, nullptr), X509_free);
    std::fclose(f);
    return cert;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) fail("cannot build certificate extension");
    // X509_add_ext stores a copy, so the extension is still freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// With a null issuer and issuer key the certificate is self-signed, as the authority's is.
CertPtr make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long days, bool ca) {
    CertPtr cert(X509_new(), X509_free);
    if (!cert) fail("out of memory");
    // The field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial positive and within 16 bytes when encoded.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starting an hour in the past tolerates clients whose clocks run slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Brenso local"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    X509* iss = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(iss));
    // The order matters when self-signed: the authority key identifier is taken from the issuer's
    // subject key identifier, which must already be present.
    add_ext(cert.get(), iss, NID_subject_key_identifier, "hash");
    add_ext(cert.get(), iss, NID_authority_key_identifier, "keyid:always");
    if (ca) {
        // A path length of 0 lets the authority sign server certificates but no further
        // authorities.
        add_ext(cert.get(), iss, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        add_ext(cert.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(cert.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert.get(), iss, NID_key_usage, "critical,digitalSignature");
        add_ext(cert.get(), iss, NID_ext_key_usage, "serverAuth");
        add_ext(cert.get(), iss, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:0:0:0:0:0:0:0:1");
    }
    // Signing comes last because the signature covers every field set above.
    if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) fail("cannot sign certificate");
    return cert;
}

// True when the certificate is still valid for at least `days` more days.
bool fresh_for(X509* cert, int days) {
    // With days = 30, a certificate ending in 29 days is not fresh; an unreadable end date
    // compares as 0 and also counts as not fresh.
    time_t limit = std::time(nullptr) + static_cast<time_t>(days) * 24 * 3600;
    return X509_cmp_time(X509_get0_notAfter(cert), &limit) > 0;
}

}  // namespace

LocalFiles ensure_local_files(const fs::path& dir) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    LocalFiles out{dir / "ca.crt", dir / "localhost.crt", dir / "localhost.key"};
    const auto ca_key_path = dir / "ca.key";

    auto ca_key = read_key(ca_key_path);
    auto ca_cert = read_cert(out.ca_certificate);
    bool new_ca = false;
    // The null checks come first, as the later calls dereference both pointers.
    if (!ca_key || !ca_cert || !fresh_for(ca_cert.get(), 60) ||
        X509_check_private_key(ca_cert.get(), ca_key.get()) != 1) {
        ca_key = new_key();
        ca_cert = make_cert(ca_key.get(), "Brenso local authority", nullptr, nullptr, 3650, true);
        // If the run stops between these two writes, the new key no longer matches the old
        // certificate, and the next call creates both again.
        write_key(ca_key_path, ca_key.get());
        write_certs(out.ca_certificate, {ca_cert.get()});
        new_ca = true;
        log::info("created a local certificate authority in " + dir.string());
    }

    auto key = read_key(out.server_key);
    auto cert = read_cert(out.server_certificate);
    // X509_verify checks the signature against the current authority's key, which catches a server
    // certificate left from an earlier one. A 397-day certificate is thus normally replaced after
    // about 367 days.
    bool renew = new_ca || !key || !cert || !fresh_for(cert.get(), 30) ||
                 X509_check_private_key(cert.get(), key.get()) != 1 ||
                 X509_verify(cert.get(), X509_get0_pubkey(ca_cert.get())) != 1;
    if (renew) {
        key = new_key();
        cert = make_cert(key.get(), "localhost", ca_cert.get(), ca_key.get(), 397, false);
        write_key(out.server_key, key.get());
        // The server's own certificate goes first and its issuer after it, the order TLS expects
        // in a chain file.
        write_certs(out.server_certificate, {cert.get(), ca_cert.get()});
        log::info("created a certificate for localhost in " + dir.string());
    }
    return out;
}

}  // namespace brenso::tls
