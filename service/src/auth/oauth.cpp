/*
 * Signs people in through Google or Microsoft, with two routes for each. start makes the secrets
 * of one attempt, stores the server's half in oauth_states and the browser's half in a cookie, and
 * redirects to the provider. callback needs both halves, uses up the stored row, lets the
 * OidcClient complete the exchange and has resolve_account find, link or create the account. The
 * flow then ends with a session cookie, a one-time token for a native client or, when linking,
 * just a redirect. A callback works only after a start in the same browser within the flow's
 * lifetime.
 */
#include "auth/oauth.hpp"

#include "app/handler.hpp"
#include "auth/crypto.hpp"
#include "auth/oidc.hpp"
#include "auth/rules.hpp"
#include "auth/session.hpp"
#include "auth/store.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/names.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "http/fields.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace brenso::auth {

namespace {

// A name from the provider's claims through the shared name check; refused names are left out.
std::string provider_name(const std::string& claim) {
    auto n = check_name(claim, "Name");
    if (n.error) return {};
    // A long name is cut to 100 characters rather than refused, since no form is at hand to
    // correct it.
    return first_chars(n.text, 100);
}

using http::Request;
using http::Response;
using namespace std::chrono_literals;

constexpr std::string_view kFlowCookie = "brenso_oauth";
// Sets both the row's expires_at and the cookie's Max-Age (600 seconds), so the two halves of a
// flow run out together.
constexpr std::chrono::seconds kFlowLifetime = 10min;

// The key is part of the routes and of the provider column in user_identities and oauth_states, so
// changing it would cut stored identities off from their accounts. The label appears only in
// messages. Copies of a Provider share one client.
struct Provider {
    std::string key;    // "google"
    std::string label;  // "Google"
    std::shared_ptr<OidcClient> client;
};

// Each input character is handled once, so an ampersand added by one replacement is not escaped
// again. Callers pass plain text, not text that is already escaped.
std::string html_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The page a person sees in the browser when a provider sign-in cannot go on.
Response error_page(int status, const std::string& title, const std::string& message) {
    std::string body =
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width, initial-scale=1\"><title>" +
        html_escape(title) +
        " | Brenso</title><style>body{font-family:system-ui,sans-serif;max-width:32rem;margin:4rem auto;padding:0 "
        "1rem;color:#1f2937}a{color:#2563eb}</style></head><body><h1>" +
        html_escape(title) + "</h1><p>" + html_escape(message) +
        "</p><p><a href=\"/auth\">Back to sign-in</a></p></body></html>\n";
    auto r = Response::text(status, std::move(body), "text/html; charset=utf-8");
    r.headers.set("Cache-Control", "no-store");
    // The page carries its own style element, which needs 'unsafe-inline'; everything else is
    // blocked from loading.
    r.headers.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    // Every error page ends the browser's flow, also when start shows it. The path must equal the
    // one the cookie was set with, or the browser would keep it.
    r.headers.add("Set-Cookie", expired_cookie(kFlowCookie, "/auth"));
    return r;
}

// The location is used as given, so callers encode its parts. It can carry a state or a one-time
// token, which is why the answer must not be stored.
Response redirect(const std::string& location) {
    Response r;
    r.status = 302;
    r.headers.set("Location", location);
    r.headers.set("Cache-Control", "no-store");
    r.body = std::string();
    return r;
}

// Escapes all but letters, digits and "-._~", so a path fits inside one query value: "/a?b=1"
// becomes "%2Fa%3Fb%3D1".
std::string encode(std::string_view s) { return boost::urls::encode(s, boost::urls::unreserved_chars); }

// start and callback must send the provider the same address, because OAuth compares the two; both
// therefore build it here. It must also match the callback route registered below.
std::string redirect_uri(const Services& s, const Provider& p) {
    return s.public_base_url() + "/auth/" + p.key + "/callback";
}

// Appends fromOAuth=1 to a checked path, before any fragment.
std::string with_from_oauth(const std::string& path) {
    // "/a?b=1#top" splits at 6 into "/a?b=1" and "#top" and becomes "/a?b=1&fromOAuth=1#top".
    // Without a "#", npos makes the base the whole path.
    auto hash = path.find('#');
    std::string base = path.substr(0, hash);
    std::string fragment = hash == std::string::npos ? "" : path.substr(hash);
    return base + (base.find('?') == std::string::npos ? "?" : "&") + "fromOAuth=1" + fragment;
}

Response start(Services& s, const Provider& p, Request& req) {
    if (!p.client->configured())
        return error_page(404, "Sign-in with " + p.label + " is not available",
                          "Sign-in with " + p.label +
                              " is not set up on this server. Please sign in with your email "
                              "and password instead.");
    // Checked before it is stored, so callback uses the path from the row without checking it
    // again.
    const auto return_to = safe_return_to(req.query_value("returnTo").value_or("/"));
    const bool native = req.query_value("native").value_or("") == "1";
    auto platform = req.query_value("platform").value_or("");
    // An unknown platform falls back to "mobile" for native clients and to nothing otherwise. The
    // platform only labels the client; native alone decides how callback ends.
    if (platform != "desktop" && platform != "mobile") platform = native ? "mobile" : "";
    const auto link_value = req.query_value("link").value_or("");
    const bool link = link_value == "true" || link_value == "1";
    auto login_hint = trim(req.query_value("loginHint").value_or(""));
    // The hint is a convenience, so an invalid one is dropped and the sign-in goes on.
    if (!valid_email(login_hint)) login_hint.clear();

    std::optional<std::string> link_user;
    if (link) {
        auto session = find_session(s, req);
        if (!session)
            return error_page(401, "Please sign in first",
                              "Sign in to Brenso before linking a " + p.label + " account.");
        // The account to link is fixed now, from the session, and travels in the stored row;
        // callback takes it from there.
        link_user = session->user_id;
    }

    const auto state = new_token();
    const auto nonce = new_token();
    // 64 hex characters encode to 86, within PKCE's range of 43 to 128. Neither the state nor the
    // verifier can contain a dot, which is what lets the cookie join them with one.
    const auto verifier = base64url_encode(ids::random_hex(32));
    std::string location;
    try {
        // Only the challenge, a digest of the verifier, goes to the provider. This comes before
        // the insert, so a provider that cannot be reached leaves no row behind.
        location = p.client->authorization_url(redirect_uri(s, p), state, nonce, pkce_challenge(verifier), login_hint);
    } catch (const ProviderError& e) {
        log::warn(p.key + " sign-in: " + e.what());
        return error_page(502, p.label + " cannot be reached",
                          "We could not reach " + p.label + " to sign you in. Please try again in a moment.");
    }
    s.db.transaction([&](db::Connection& c) {
        const auto now = clock::now();
        // Each new flow also sweeps out expired ones, so abandoned sign-ins do not pile up.
        c.execute("DELETE FROM oauth_states WHERE expires_at <= $1", {iso_time(now)});
        c.execute(
            "INSERT INTO oauth_states (state_hash, provider, nonce, return_to, native, platform, link_user_id, "
            "created_at, "
            "expires_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
            {sha256_hex(state), p.key, nonce, return_to, native, platform, link_user, iso_time(now),
             iso_time(now + kFlowLifetime)});
    });
    // The cookie must be SameSite=Lax, since Strict would withhold it when the provider sends the
    // browser back. Path=/auth covers the callback addresses of both providers.
    auto r = redirect(location);
    // Binds the flow to this browser, and keeps the PKCE verifier out of the database.
    r.headers.add("Set-Cookie", std::string(kFlowCookie) + "=" + state + "." + verifier +
                                    "; Max-Age=" + std::to_string(kFlowLifetime.count()) +
                                    "; Path=/auth; Secure; HttpOnly; SameSite=Lax");
    return r;
}

// What callback takes over from the oauth_states row once provider and expiry have been checked.
// When link_user is set the flow only links an account, and native no longer matters.
struct Flow {
    std::string nonce, return_to, platform;
    bool native = false;
    std::optional<std::string> link_user;
};

// Finds the account for a provider identity, linking or creating as needed. Returns the
// account id, or throws http::ApiError with a message for the person.
std::string resolve_account(db::Connection& c, const Provider& p, const ProviderIdentity& id, const Flow& flow) {
    const auto now = now_text();
    // The provider's subject identifies the person, not the address, so a changed address still
    // finds the same account. This comes first and settles the matter for any identity already
    // linked.
    auto linked =
        c.query_one("SELECT user_id FROM user_identities WHERE provider = $1 AND subject = $2", {p.key, id.subject});
    std::string display = id.name.empty() ? trim(id.given_name + " " + id.family_name) : id.name;
    if (linked) {
        const auto user_id = linked->text("user_id");
        if (flow.link_user && *flow.link_user != user_id)
            throw http::ApiError(409, "This " + p.label + " account is already linked to another Brenso account.");
        // Refreshes the copy kept with the identity; the address and names in users stay as they
        // are.
        c.execute("UPDATE user_identities SET email = $1, name = $2 WHERE provider = $3 AND subject = $4",
                  {id.email, display, p.key, id.subject});
        return user_id;
    }
    auto link_identity = [&](const std::string& user_id) {
        // An account holds at most one identity per provider. A second one is refused rather than
        // replacing the first.
        if (c.query_one("SELECT 1 FROM user_identities WHERE user_id = $1 AND provider = $2", {user_id, p.key}))
            throw http::ApiError(409, "Your Brenso account is already linked to a different " + p.label + " account.");
        c.execute(
            "INSERT INTO user_identities (provider, subject, user_id, email, name, created_at) VALUES ($1, $2, $3, $4, "
            "$5, $6)",
            {p.key, id.subject, user_id, id.email, display, now});
    };
    // Linking skips the address checks below: the account is already known from the session, so
    // the provider's address may differ from it or be unverified.
    if (flow.link_user) {
        link_identity(*flow.link_user);
        return *flow.link_user;
    }
    if (id.email.empty() || !valid_email(id.email))
        throw http::ApiError(400, p.label + " did not share a usable email address with Brenso.");
    // From here on the address alone selects the account, so it counts only when the provider
    // vouches for it. Otherwise, entering someone's address at the provider would be enough to
    // open their account.
    if (!id.email_verified)
        throw http::ApiError(400, "Your " + p.label + " account's email address is not verified. Verify it with " +
                                      p.label + ", or sign up with your email and password.");
    const auto key = email_key(id.email);
    if (auto account = find_account(c, key)) {
        if (!account->verified) {
            // An address nobody had confirmed yet: the provider confirms it now, and the unconfirmed
            // password (which may have been set by someone else) no longer opens the account.
            c.execute("UPDATE users SET email_verified = 1, password_hash = NULL, updated_at = $1 WHERE id = $2",
                      {now, account->id});
            // Sessions and tokens from before the confirmation go as well, or they would still
            // open the account after its password is gone. Unlike accept for invitations, this
            // removes tokens of every kind.
            c.execute("DELETE FROM sessions WHERE user_id = $1", {account->id});
            c.execute("DELETE FROM one_time_tokens WHERE user_id = $1", {account->id});
        }
        link_identity(account->id);
        return account->id;
    }
    // Reached only with a verified address that has no account, so the new one starts as confirmed
    // and without a password.
    const auto user_id = ids::random_id();
    c.execute(
        "INSERT INTO users (id, email, email_key, password_hash, first_name, last_name, email_verified, created_at, "
        "updated_at) "
        "VALUES ($1, $2, $3, NULL, $4, $5, 1, $6, $6)",
        {user_id, id.email, key, provider_name(id.given_name), provider_name(id.family_name), now});
    link_identity(user_id);
    return user_id;
}

Response callback(Services& s, const Provider& p, Request& req) {
    if (!p.client->configured())
        return error_page(404, "Sign-in with " + p.label + " is not available",
                          "Sign-in with " + p.label + " is not set up on this server.");
    // Nothing is looked up in this case; the stored row is left to expire.
    if (req.query_value("error"))
        return error_page(400, "Sign-in was cancelled", p.label + " did not sign you in. Please start again.");
    const auto state = req.query_value("state").value_or("");
    const auto code = req.query_value("code").value_or("");
    const auto cookie = cookie_value(req, kFlowCookie).value_or("");
    // "abc.def" gives the state "abc" and the verifier "def". Without a dot the verifier is empty
    // and the check below ends the flow.
    const auto dot = cookie.find('.');
    const std::string cookie_state = cookie.substr(0, dot);
    const std::string verifier = dot == std::string::npos ? "" : cookie.substr(dot + 1);
    const auto stale = [&] {
        return error_page(400, "This sign-in has expired",
                          "This sign-in link is no longer valid. Please start the sign-in again.");
    };
    // The state from the address must equal the one in the cookie, which shows that this browser
    // began the flow. Only then is the database asked.
    if (state.empty() || code.empty() || verifier.empty() || !equal_secrets(state, cookie_state)) return stale();

    std::optional<Flow> flow = s.db.transaction([&](db::Connection& c) -> std::optional<Flow> {
        auto row = c.query_one(
            "SELECT provider, nonce, return_to, native, platform, link_user_id, expires_at FROM oauth_states WHERE "
            "state_hash = $1",
            {sha256_hex(state)});
        if (!row) return std::nullopt;
        // Each state works once, whatever comes of it.
        if (c.execute("DELETE FROM oauth_states WHERE state_hash = $1", {sha256_hex(state)}) != 1) return std::nullopt;
        // A state brought to the other provider's callback is used up too. The times are compared
        // as text, so iso_time and now_text must write the same sortable form.
        if (row->text("provider") != p.key || row->text("expires_at") <= now_text()) return std::nullopt;
        return Flow{row->text("nonce"), row->text("return_to"), row->text("platform"), row->boolean("native"),
                    row->opt_text("link_user_id")};
    });
    if (!flow) return stale();

    ProviderIdentity identity;
    try {
        // The provider is called between the two transactions, so neither is held open while
        // waiting for its answer. The state is already used up, so a failure here means starting
        // again.
        identity = p.client->complete(redirect_uri(s, p), code, verifier, flow->nonce);
    } catch (const ProviderError& e) {
        log::warn(p.key + " sign-in refused: " + e.what());
        return error_page(400, "Sign-in failed",
                          "We could not complete the sign-in with " + p.label + ". Please start the sign-in again.");
    }

    std::string user_id, token;
    try {
        // The account and its session or token are made in one transaction. A refusal in
        // resolve_account leaves it as an exception and becomes an error page below.
        s.db.transaction([&](db::Connection& c) {
            user_id = resolve_account(c, p, identity, *flow);
            // Linking creates no session; the browser keeps the one it has, and token stays empty.
            if (flow->link_user) return;
            // A native client gets a one-time token in the redirect address instead of a session
            // cookie, which would stay in the browser.
            token = flow->native ? issue_token(c, "exchange", user_id, s.config.exchange_ttl, flow->return_to)
                                 : create_session(c, s.config, user_id);
        });
    } catch (const http::ApiError& e) {
        return error_page(e.status(), "Sign-in failed", e.what());
    } catch (const db::ConstraintError&) {
        return error_page(409, "Sign-in failed",
                          "Another sign-in for this account happened at the same time. Please try again.");
    }

    Response r;
    if (flow->link_user) {
        r = redirect(with_from_oauth(flow->return_to));
    } else if (flow->native) {
        r = redirect("/auth/native-callback?token=" + token + "&returnTo=" + encode(flow->return_to) +
                     "&platform=" + encode(flow->platform.empty() ? "mobile" : flow->platform));
    } else {
        r = redirect(with_from_oauth(flow->return_to));
        r.headers.add("Set-Cookie", session_cookie(token, s.config.session_max));
    }
    // Added rather than set, so that it does not replace the session cookie's Set-Cookie header.
    r.headers.add("Set-Cookie", expired_cookie(kFlowCookie, "/auth"));
    return r;
}

}  // namespace

// Routes exist for both providers even when one is not configured; start and callback then answer
// with a 404 page.
void register_oauth_routes(http::Router& router, Services& s) {
    const std::vector<Provider> providers = {
        {"google", "Google", std::make_shared<OidcClient>("google", s.config.google)},
        {"microsoft", "Microsoft", std::make_shared<OidcClient>("microsoft", s.config.microsoft)},
    };
    for (const auto& p : providers) {
        // Fixed paths: a placeholder here would also claim the client's own /auth pages.
        router.add({http::Method::get, "/auth/" + p.key, http::Access::public_(), bind(s, start, p)});
        router.add({http::Method::get, "/auth/" + p.key + "/callback", http::Access::public_(), bind(s, callback, p)});
    }
}

}  // namespace brenso::auth
