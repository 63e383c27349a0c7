/*
 * Turns a sign-in attempt into a checked identity in two steps: authorization_url builds the
 * address the browser is sent to, and complete later trades the returned code for an ID token and
 * reads its claims. Both start from metadata, which fetches and caches the discovery document;
 * complete also needs the signing keys, which keys caches separately. The two caches share mutex_.
 * Requests go through http_call, and unreachable providers or unusable answers surface as
 * ProviderError.
 */
#include "auth/oidc.hpp"

#include "auth/crypto.hpp"
#include "auth/jwt.hpp"
#include "core/log.hpp"
#include "core/time.hpp"

#include <curl/curl.h>
#include <boost/json.hpp>
#include <boost/url.hpp>

#include <memory>

namespace brenso::auth {

namespace json = boost::json;

namespace {

constexpr std::size_t kMaxAnswer = 1 << 20;
constexpr std::chrono::hours kMetadataLifetime{1};
constexpr std::chrono::minutes kKeysMinRefresh{1};

struct Sink {
    std::string body;
    bool too_big = false;
};

// libcurl may call this many times for one answer, so the limit is tested against the running
// total before each append. Returning 0 for a non-empty chunk makes libcurl abort with a write
// error. A body of exactly 1,048,576 bytes still passes.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    if (sink->body.size() + size * count > kMaxAnswer) {
        sink->too_big = true;
        return 0;
    }
    sink->body.append(data, size * count);
    return size * count;
}

std::string text_of(const json::object& o, std::string_view key) {
    auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

json::value parse_json(const std::string& body, const std::string& what) {
    boost::system::error_code ec;
    auto v = json::parse(body, ec);
    if (ec) throw ProviderError(what + " is not JSON");
    return v;
}

// Only unreserved characters stay as they are: "a+b c" becomes "a%2Bb%20c", and no value can split
// the form body with "&" or "=".
std::string form_encode(std::string_view s) { return boost::urls::encode(s, boost::urls::unreserved_chars); }

}  // namespace

bool allowed_provider_url(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return false;
    if (parsed->scheme_id() == boost::urls::scheme::https) return !parsed->host().empty();
    if (parsed->scheme_id() != boost::urls::scheme::http) return false;
    // host() keeps the brackets of an IPv6 literal, so the address is formatted separately:
    // "[::1]" is passed on as "::1".
    std::string host = parsed->host_type() == boost::urls::host_type::ipv6 ? parsed->host_ipv6_address().to_string()
                                                                           : std::string(parsed->host());
    return is_loopback_host(host);
}

HttpAnswer http_call(const std::string& url, const std::string* form, const std::string& authorization) {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) throw ProviderError("the HTTP library could not start");
    if (!allowed_provider_url(url)) throw ProviderError("refused to call " + url + ": only https (or loopback http)");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw ProviderError("the HTTP library could not start");
    CURL* c = curl.get();
    Sink sink;
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    if (!authorization.empty()) headers = curl_slist_append(headers, ("Authorization: " + authorization).c_str());
    // libcurl copies the header strings but not the list, so the guard must keep the list alive
    // until the transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, curl_slist_free_all);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect target would skip the address check above. A 3xx answer comes back as an ordinary
    // status, which the callers here treat as a failure.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    if (form) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, form->c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size()));
    }
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    CURLcode rc = curl_easy_perform(c);
    // Tested before rc, because the aborted transfer sets rc as well and would otherwise be
    // reported as an unreachable provider.
    if (sink.too_big) throw ProviderError("the answer of " + url + " is too large");
    if (rc != CURLE_OK) throw ProviderError("cannot reach " + url + ": " + (error[0] ? error : curl_easy_strerror(rc)));
    HttpAnswer answer;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = std::move(sink.body);
    return answer;
}

OidcClient::Metadata OidcClient::metadata() {
    // The lock is held during the fetch, so callers that find the cache expired wait and then
    // share one successful result. They get a copy, usable without the lock.
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (metadata_ && now - metadata_->fetched < kMetadataLifetime) return *metadata_;
    std::string issuer = config_.issuer;
    while (!issuer.empty() && issuer.back() == '/') issuer.pop_back();
    auto answer = http_call(issuer + "/.well-known/openid-configuration");
    if (answer.status != 200) throw ProviderError("discovery answered " + std::to_string(answer.status));
    auto doc = parse_json(answer.body, "the discovery document");
    if (!doc.is_object()) throw ProviderError("the discovery document is not an object");
    const auto& o = doc.as_object();
    Metadata m;
    m.issuer = text_of(o, "issuer");
    m.authorization_endpoint = text_of(o, "authorization_endpoint");
    m.token_endpoint = text_of(o, "token_endpoint");
    m.jwks_uri = text_of(o, "jwks_uri");
    std::string configured = config_.issuer;
    // The issuer must be the one configured; a multi-tenant issuer names its tenant per token.
    auto trimmed = [](std::string s) {
        while (!s.empty() && s.back() == '/') s.pop_back();
        return s;
    };
    if (trimmed(m.issuer) != trimmed(configured) && m.issuer.find("{tenantid}") == std::string::npos)
        throw ProviderError("the discovery document names another issuer: " + m.issuer);
    // An endpoint missing from the document is an empty string here, which does not parse as a URI
    // and is refused too.
    for (const auto* url : {&m.authorization_endpoint, &m.token_endpoint, &m.jwks_uri})
        if (!allowed_provider_url(*url)) throw ProviderError("the discovery document has an unusable address: " + *url);
    if (auto* methods = o.if_contains("token_endpoint_auth_methods_supported"); methods && methods->is_array()) {
        bool basic = false, post = false;
        for (const auto& v : methods->as_array()) {
            if (v == "client_secret_basic") basic = true;
            if (v == "client_secret_post") post = true;
        }
        // Of these two methods, Basic wins unless only the form method is listed: post alone gives
        // false, both give true, and neither gives true. Without a list the default of true stays.
        m.basic_auth = basic || !post;
    }
    m.fetched = now;
    metadata_ = m;
    return m;
}

json::value OidcClient::keys(bool refresh) {
    // metadata() takes mutex_ itself and the mutex is not recursive, so this call must finish
    // before the lock below is taken; the other order would deadlock.
    auto m = metadata();
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Null means no set has been fetched yet. A requested refresh needs a set over a minute old:
    // after 30 seconds the cached set is returned, after 90 a new one is fetched. This keeps a run
    // of bad tokens from causing a request each.
    bool stale = jwks_.is_null() || now - jwks_fetched_ > kMetadataLifetime ||
                 (refresh && now - jwks_fetched_ > kKeysMinRefresh);
    if (stale) {
        auto answer = http_call(m.jwks_uri);
        if (answer.status != 200) throw ProviderError("the key set answered " + std::to_string(answer.status));
        jwks_ = parse_json(answer.body, "the key set");
        jwks_fetched_ = now;
    }
    return jwks_;
}

std::string OidcClient::authorization_url(const std::string& redirect_uri, const std::string& state,
                                          const std::string& nonce, const std::string& code_challenge,
                                          const std::string& login_hint) {
    auto m = metadata();
    boost::urls::url url(m.authorization_endpoint);
    auto params = url.params();
    params.append({"response_type", "code"});
    params.append({"client_id", config_.client_id});
    params.append({"redirect_uri", redirect_uri});
    params.append({"scope", "openid email profile"});
    params.append({"state", state});
    params.append({"nonce", nonce});
    params.append({"code_challenge", code_challenge});
    params.append({"code_challenge_method", "S256"});
    if (!login_hint.empty()) params.append({"login_hint", login_hint});
    return std::string(url.buffer());
}

// The arguments must match the earlier authorization request: the same redirect_uri and nonce, and
// the verifier whose S256 hash was sent as code_challenge.
ProviderIdentity OidcClient::complete(const std::string& redirect_uri, const std::string& code,
                                      const std::string& verifier, const std::string& nonce) {
    auto m = metadata();
    std::string form = "grant_type=authorization_code&code=" + form_encode(code) +
                       "&redirect_uri=" + form_encode(redirect_uri) + "&code_verifier=" + form_encode(verifier);
    std::string authorization;
    if (m.basic_auth) {
        authorization = "Basic " + [&] {
            // Both halves are encoded first, so a colon inside the client ID cannot be taken for
            // the separator.
            std::string pair = form_encode(config_.client_id) + ":" + form_encode(config_.client_secret);
            // Standard base64 with padding for the Basic scheme.
            std::string b = base64url_encode(pair);
            // A pair of four bytes encodes to six characters, so the loop below adds two "=" to
            // reach eight.
            for (auto& ch : b) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
            while (b.size() % 4) b += '=';
            return b;
        }();
    } else {
        form += "&client_id=" + form_encode(config_.client_id) + "&client_secret=" + form_encode(config_.client_secret);
    }
    auto answer = http_call(m.token_endpoint, &form, authorization);
    if (answer.status != 200) {
        log::warn(name_ + " sign-in: the token endpoint answered " + std::to_string(answer.status) + ": " +
                  answer.body.substr(0, 300));
        throw ProviderError("the provider refused the code");
    }
    auto tokens = parse_json(answer.body, "the token answer");
    if (!tokens.is_object()) throw ProviderError("the token answer is not an object");
    const auto id_token = text_of(tokens.as_object(), "id_token");
    if (id_token.empty()) throw ProviderError("the token answer has no ID token");

    json::object claims;
    try {
        try {
            // A TokenError here leads to one more try with refreshed keys. The claims check stays
            // outside the inner try, so a wrong nonce or an expired token does not trigger a key
            // fetch.
            claims = verify_jwt(id_token, keys(false));
        } catch (const TokenError&) {
            // The provider may have rotated its keys since we fetched them.
            claims = verify_jwt(id_token, keys(true));
        }
        check_id_token(claims, {m.issuer, config_.client_id, nonce, clock::now()});
    } catch (const TokenError& e) {
        throw ProviderError(std::string("the ID token was refused: ") + e.what());
    }
    ProviderIdentity id;
    id.subject = text_of(claims, "sub");
    id.email = text_of(claims, "email");
    // Both the boolean true and the string "true" count; anything else, or no claim, leaves the
    // address unverified.
    if (auto* v = claims.if_contains("email_verified"))
        id.email_verified = (v->is_bool() && v->as_bool()) || (v->is_string() && v->as_string() == "true");
    id.name = text_of(claims, "name");
    id.given_name = text_of(claims, "given_name");
    id.family_name = text_of(claims, "family_name");
    return id;
}

}  // namespace brenso::auth
