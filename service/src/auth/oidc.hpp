// A client of one OpenID Connect provider: discovery, the authorization request with PKCE,
// the code exchange and the ID token check. Outgoing calls use libcurl with certificate
// verification; plain http is allowed only for loopback addresses (local test providers).
#pragma once

#include "core/config.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace brenso::auth {

// The provider could not be reached or answered something unusable.
class ProviderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// https, or http to a loopback address.
bool allowed_provider_url(const std::string& url);

struct HttpAnswer {
    long status = 0;
    std::string body;
};
// GET, or POST of a form body when `form` is given. Throws ProviderError when no answer came.
HttpAnswer http_call(const std::string& url, const std::string* form = nullptr, const std::string& authorization = {});

struct ProviderIdentity {
    std::string subject;
    std::string email;
    bool email_verified = false;
    std::string name;
    std::string given_name;
    std::string family_name;
};

class OidcClient {
public:
    OidcClient(std::string name, OidcProviderConfig config) : name_(std::move(name)), config_(std::move(config)) {}

    const std::string& name() const { return name_; }
    bool configured() const { return config_.configured(); }

    std::string authorization_url(const std::string& redirect_uri, const std::string& state, const std::string& nonce,
                                  const std::string& code_challenge, const std::string& login_hint);

    // Exchanges the code and checks the ID token. Throws ProviderError.
    ProviderIdentity complete(const std::string& redirect_uri, const std::string& code, const std::string& verifier,
                              const std::string& nonce);

private:
    struct Metadata {
        std::string issuer;
        std::string authorization_endpoint;
        std::string token_endpoint;
        std::string jwks_uri;
        bool basic_auth = true;
        std::chrono::steady_clock::time_point fetched;
    };
    Metadata metadata();
    boost::json::value keys(bool refresh);

    std::string name_;
    OidcProviderConfig config_;
    std::mutex mutex_;
    std::optional<Metadata> metadata_;
    boost::json::value jwks_;
    std::chrono::steady_clock::time_point jwks_fetched_;
};

}  // namespace brenso::auth
