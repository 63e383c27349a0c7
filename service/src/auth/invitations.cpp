/*
 * Turns an invitation token into a signed-in account. The inviting side calls
 * create_invited_account for a waiting account, issue_invitation for its token and invitation_link
 * for the address to send. The sign-up page then reads the invitation through show and posts the
 * chosen password to accept, which confirms the account, uses up its invitations and opens a
 * session. Both handlers look the token up with find_waiting, so an unknown, expired or already
 * used token gets the same 404.
 */
#include "auth/invitations.hpp"

#include "app/handler.hpp"
#include "auth/crypto.hpp"
#include "auth/rules.hpp"
#include "auth/session.hpp"
#include "auth/store.hpp"
#include "core/ids.hpp"
#include "core/names.hpp"
#include "core/throttle.hpp"
#include "core/time.hpp"
#include "http/fields.hpp"
#include "organisations/store.hpp"

#include <boost/json.hpp>

namespace brenso::auth {

namespace {

namespace json = boost::json;
using http::FieldErrors;
using http::Request;
using http::Response;

constexpr const char* kNotFound = "Invitation not found or expired";
constexpr std::size_t kMaxName = 100;

struct Waiting {
    std::string token_id;
    std::string user_id;
    std::string email;
    std::string first_name;
    std::string last_name;
    std::string lands_on;
};

// The live invitation the token names, while its account still waits to be taken up.
std::optional<Waiting> find_waiting(db::Connection& c, const std::string& token) {
    // 64 is the length of new_token's hex text, so anything else is turned away without a digest
    // or a query.
    if (token.size() != 64) return std::nullopt;
    auto row = c.query_one(
        "SELECT t.id, u.id, u.email, u.first_name, u.last_name, t.return_to FROM one_time_tokens t"
        " JOIN users u ON u.id = t.user_id"
        " WHERE t.kind = $1 AND t.token_hash = $2 AND t.expires_at > $3 AND u.email_verified = 0",
        {kInvitationKind, sha256_hex(token), now_text()});
    if (!row) return std::nullopt;
    return Waiting{row->text(0), row->text(1), row->text(2), row->text(3), row->text(4), row->text(5)};
}

// The organisation the invitation leads into: the first segment of the page it lands on.
std::optional<std::string> organisation_of(db::Connection& c, const std::string& lands_on) {
    // For "/org1/proj2" the next separator is at 5, so substr(1, 4) gives "org1"; without a
    // separator the rest of the path is taken. A bare "/" names no organisation.
    if (lands_on.size() < 2 || lands_on[0] != '/') return std::nullopt;
    auto end = lands_on.find_first_of("/?#", 1);
    return organisations::name_of(c, lands_on.substr(1, end == std::string::npos ? std::string::npos : end - 1));
}

Response show(Services& s, Request& r) {
    auto token = r.query_value("token").value_or("");
    auto c = s.db.acquire();
    auto w = find_waiting(*c, token);
    if (!w) return Response::error(404, kNotFound);
    auto organisation = organisation_of(*c, w->lands_on);
    return http::ok({{"email", w->email},
                     {"firstName", w->first_name},
                     {"lastName", w->last_name},
                     {"organisationName", http::opt(organisation)}});
}

Response accept(Services& s, Guard& g, Request& r) {
    if (!r.json.is_object()) return Response::error(400, "Expected a JSON object");
    const auto token = http::text_field(r, "token");
    const auto password = http::raw_field(r, "password");
    FieldErrors errors;
    if (auto problems = password_problems(password, true); !problems.empty()) errors["password"] = problems;
    // A name that is left out, or empty after check_name, stays null here, and COALESCE in the
    // update then keeps the name the account already has.
    std::optional<std::string> names[2];
    const std::pair<const char*, const char*> name_fields[] = {{"firstName", "First name"}, {"lastName", "Last name"}};
    for (std::size_t i = 0; i < 2; ++i) {
        auto raw = http::field(r, name_fields[i].first);
        if (!raw) continue;
        auto n = check_name(*raw, name_fields[i].second);
        if (n.error)
            errors[name_fields[i].first].push_back(*n.error);
        else if (char_length(n.text) > kMaxName)
            errors[name_fields[i].first].push_back(std::string(name_fields[i].second) +
                                                   " must be less than 100 characters");
        else if (!n.text.empty())
            names[i] = n.text;
    }
    // Problems of all fields are gathered first, so one answer shows them together.
    if (!errors.empty()) return http::form_errors(400, errors);

    const auto client = "client:" + http::client_address(r, s.config.trusted_proxies);
    // This only asks the limiter. The charge comes below and only when the token finds nothing, so
    // a valid invitation uses up none of the client's allowance.
    if (auto wait = g.clients.wait(client); wait.count() > 0)
        return throttled("Too many attempts from your network. Please wait a moment and try again.", wait);
    // A first look, so that dead tokens never reach the costly hash. The connection is a temporary
    // of this condition and is given back before hashing starts.
    if (!find_waiting(*s.db.acquire(), token)) {
        g.clients.charge(client);
        return Response::error(404, kNotFound);
    }
    std::string hash;
    // Hashing runs before the transaction, so no transaction stays open while it waits in the
    // queue. A false result means the pool took no more work and hash is still empty.
    if (!g.hashing.run([&] { hash = hash_password(password); })) {
        auto busy = Response::error(503, "The service is busy. Please try again in a moment.");
        busy.headers.set("Retry-After", "1");
        return busy;
    }
    std::string session, lands_on;
    bool done = s.db.transaction([&](db::Connection& c) {
        // Looked up again because the token may have expired or been used during hashing. Of two
        // simultaneous accepts only one deletes the row; the other gets a count of 0 and changes
        // nothing.
        auto w = find_waiting(c, token);
        if (!w || c.execute("DELETE FROM one_time_tokens WHERE id = $1", {w->token_id}) != 1) return false;
        // The link proves the mailbox: the address counts as confirmed, and the account's other
        // invitations have served their purpose.
        c.execute(
            "UPDATE users SET password_hash = $1, email_verified = 1, first_name = COALESCE($2, first_name),"
            " last_name = COALESCE($3, last_name), updated_at = $4 WHERE id = $5",
            {hash, names[0], names[1], now_text(), w->user_id});
        c.execute("DELETE FROM one_time_tokens WHERE user_id = $1 AND kind = $2", {w->user_id, kInvitationKind});
        lands_on = w->lands_on;
        session = create_session(c, s.config, w->user_id);
        return true;
    });
    if (!done) return Response::error(404, kNotFound);
    auto answer = Response::json(
        200,
        json::object{{"success", true}, {"message", "Welcome to Brenso"}, {"redirectTo", safe_return_to(lands_on)}});
    answer.headers.add("Set-Cookie", session_cookie(session, s.config.session_max));
    return answer;
}

}  // namespace

// email_verified = 0 is what keeps the account open to find_waiting; setting it to 1 ends every
// invitation for it.
std::string create_invited_account(db::Connection& c, const InvitedPerson& p) {
    auto id = ids::random_id();
    c.execute(
        "INSERT INTO users (id, email, email_key, password_hash, first_name, last_name, job_title, email_verified,"
        " created_at, updated_at) VALUES ($1, $2, $3, NULL, $4, $5, $6, 0, $7, $7)",
        {id, p.email, email_key(p.email), p.first_name, p.last_name, p.job_title, now_text()});
    return id;
}

std::string issue_invitation(db::Connection& c, const Config& config, const std::string& user_id,
                             const std::string& lands_on) {
    return issue_token(c, kInvitationKind, user_id, config.invitation_ttl, lands_on);
}

std::string invitation_link(const Services& s, const std::string& token) {
    // The token is appended unescaped, so it must consist of characters that are plain in a query,
    // as hex is.
    return s.public_base_url() + "/auth?invite=" + token;
}

void register_invitation_routes(http::Router& router, Services& s, std::shared_ptr<Guard> guard) {
    using http::Access;
    using http::BodyKind;
    using http::Method;
    router.add({Method::get, "/api/auth/invitation", Access::public_(), bind(s, show)});
    // The handler holds its own shared_ptr, so the guard lives as long as the route; s is held by
    // reference and must outlive the router.
    router.add({Method::post, "/api/auth/invitation/accept", Access::public_(),
                [&s, guard](Request& r) { return accept(s, *guard, r); }, BodyKind::json, 16 * 1024});
}

}  // namespace brenso::auth
