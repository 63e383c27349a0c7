// Signed JSON Web Tokens as used for OpenID Connect ID tokens: RS256 and ES256 signatures
// checked against a JSON Web Key Set.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brenso::auth {

class TokenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks the signature with the key of the set that the header names (or the only key that
// fits) and returns the claims. Throws TokenError.
boost::json::object verify_jwt(std::string_view token, const boost::json::value& jwks);

// The "kid" of the token's header, empty when absent or unreadable.
std::string jwt_key_id(std::string_view token);

struct IdTokenExpectations {
    std::string issuer;  // may contain "{tenantid}", filled from the "tid" claim
    std::string client_id;
    std::string nonce;
    std::chrono::system_clock::time_point now;
    std::chrono::seconds leeway{60};
};

// Issuer, audience, authorised party, expiry, issue time and nonce. Throws TokenError.
void check_id_token(const boost::json::object& claims, const IdTokenExpectations& expect);

}  // namespace brenso::auth
