// A private certificate authority and a certificate for localhost, kept in the data folder, so
// HTTPS works on loopback and the desktop host can trust exactly this authority.
#pragma once

#include <filesystem>

namespace brenso::tls {

struct LocalFiles {
    std::filesystem::path ca_certificate;      // what clients are told to trust
    std::filesystem::path server_certificate;  // chain: server certificate, then the authority
    std::filesystem::path server_key;
};

// Creates whatever is missing or about to expire in `dir` (owner-only modes) and returns the paths.
LocalFiles ensure_local_files(const std::filesystem::path& dir);

}  // namespace brenso::tls
