// Password sign-in, sign-up with an e-mailed code, password reset, sign-out, app tokens and
// the account's time zone.
#include "auth/accounts.hpp"

#include "app/handler.hpp"
#include "auth/crypto.hpp"
#include "auth/guard.hpp"
#include "auth/rules.hpp"
#include "auth/session.hpp"
#include "auth/store.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/throttle.hpp"
#include "core/time.hpp"
#include "http/fields.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace brenso::auth {

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using http::ApiError;
using http::FieldErrors;
using http::form_errors;
using http::Request;
using http::Response;

// Failed sign-ins to one account: the first few are free, then each further one waits twice as
// long after the last as the one before (1 s, 2 s, 4 s ... up to a minute). The right password
// passes as soon as the wait is over, so others cannot keep the owner out for long.
constexpr int kFreeLoginFailures = 3;
// The ceiling is first reached with nine failures on record: the doubling gives 64 s there, cut to
// 60 s.
constexpr std::chrono::seconds kMaxLoginDelay = 60s;
constexpr std::chrono::seconds kLoginWindow = 15min;
// One count per address covers login, sign-up and send-otp alike, because all three record under
// "code-sent:" plus the e-mail key. Five sendings in the window pass, the sixth is refused.
constexpr int kMaxCodesSent = 5;
constexpr std::chrono::seconds kCodeWindow = 15min;
constexpr int kMaxResetsSent = 5;
constexpr std::chrono::seconds kResetWindow = 1h;
// The fifth wrong guess deletes the code, so a six-digit code can never be tried at length.
// issue_code starts each new code at zero again.
constexpr int kMaxCodeAttempts = 5;

constexpr std::string_view kVerifyKind = "verify_email";
// reset_confirm spells this value out in its DELETE statement, so the two must change together.
constexpr std::string_view kResetKind = "reset_password";

// Given for a wrong password, an unknown address and an account without a password alike, so the
// text does not tell which it was.
const char* const kBadCredentials = "Invalid email or password";
const char* const kBadCode = "Invalid or expired verification code";

// Key of one network address in g.clients. Handlers must look, take and charge under this same
// key, or failures would count against something that is never checked.
std::string client_of(const Services& s, const Request& r) {
    return "client:" + http::client_address(r, s.config.trusted_proxies);
}

// Raised to at least a second: after a failed take the wait is asked for separately and may have
// run down to zero by then.
Response client_throttled(std::chrono::seconds wait) {
    return throttled("Too many attempts from your network. Please wait a moment and try again.",
                     std::max(wait, std::chrono::seconds(1)));
}

// Answer for a password check that was not accepted because the hashing queue is full. Nothing was
// checked, so callers charge no failure for it.
Response busy() {
    auto r = Response::error(503, "The service is busy. Please try again in a moment.");
    r.headers.set("Retry-After", "1");
    return r;
}

// How long the account still has to wait before its password is checked again.
std::chrono::seconds login_delay(db::Connection& c, const std::string& failures) {
    const auto n = recent_events(c, failures, kLoginWindow);
    if (n < kFreeLoginFailures) return 0s;
    // The cap keeps the shift below within 64 bits however many failures are on record. It does
    // not alter the result, since 2^16 seconds is already far above the one-minute ceiling.
    const auto doublings = std::min<std::int64_t>(n - kFreeLoginFailures, 16);
    const auto delay = std::min(std::chrono::seconds(std::int64_t{1} << doublings), kMaxLoginDelay);
    const auto last = last_event(c, failures);
    if (!last) return 0s;
    // Counted from the last failure, not from now. With five failures on record the delay is 2^2 =
    // 4 s; if the last was 1.5 s ago, 2.5 s are left, which the rounding below turns into 3.
    const auto left = *last + delay - clock::now();
    if (left <= clock::time_point::duration::zero()) return 0s;
    // Rounded up, so a client that waits exactly as long as it was told does not come back too
    // early.
    return std::chrono::ceil<std::chrono::seconds>(left);
}

// Handlers call this before they read any field. The exception leaves the handler, as none of the
// callers catches it.
void need_object(const Request& r) {
    if (!r.json.is_object()) throw ApiError(400, "Expected a JSON object");
}

// Escapes everything except unreserved characters. An address may hold "+" or "&", which would
// otherwise change meaning inside a query string: "a+b" becomes "a%2Bb".
std::string url_encode(std::string_view s) { return boost::urls::encode(s, boost::urls::unreserved_chars); }

std::string verify_page(const std::string& email) { return "/auth/verify-email?email=" + url_encode(email); }

// Common end of every successful sign-in: adds the success flag to the caller's own fields and
// sets the session cookie. The token must come from a session that is already committed, or the
// cookie would name one that does not exist.
Response signed_in(const Services& s, const std::string& token, json::object body) {
    body["success"] = true;
    auto r = Response::json(200, body);
    r.headers.add("Set-Cookie", session_cookie(token, s.config.session_max));
    return r;
}

// Makes a fresh six-digit code for the account; earlier codes stop working. A new code without
// a return path of its own keeps the one the earlier code would have led to.
std::string issue_code(db::Connection& c, const Config& config, const std::string& user_id, std::string return_to) {
    // "/" stands for "no path of its own". The old row has to be read before the DELETE below
    // removes it; whether it has expired does not matter, as only its path is reused.
    if (return_to == "/") {
        if (auto previous = c.query_one("SELECT return_to FROM one_time_tokens WHERE user_id = $1 AND kind = $2",
                                        {user_id, kVerifyKind}))
            return_to = previous->text("return_to");
    }
    // Leaves at most one code per account, which verify_email relies on when it reads a single
    // row. Callers run this inside a transaction, so a failed INSERT does not cost the person the
    // old code.
    c.execute("DELETE FROM one_time_tokens WHERE user_id = $1 AND kind = $2", {user_id, kVerifyKind});
    const auto code = new_code();
    const auto now = clock::now();
    // Only a digest made from the account id and the code is stored, so verify_email has to build
    // it from the same two values. The attempts counter starts at 0 with each new code.
    c.execute(
        "INSERT INTO one_time_tokens (id, kind, token_hash, user_id, return_to, attempts, created_at, expires_at) "
        "VALUES ($1, $2, $3, $4, $5, 0, $6, $7)",
        {ids::random_id(), kVerifyKind, code_digest(user_id, code), user_id, return_to, iso_time(now),
         iso_time(now + config.code_ttl)});
    // The plain code exists only in this return value; it cannot be read back later to send it
    // again.
    return code;
}

// Throws mail::SendError when the hand-over fails. Callers catch it themselves, because by then
// the code is already stored.
void send_code(Services& s, const std::string& email, const std::string& code) {
    s.mail->send({email, "Your Brenso verification code",
                  "Hello,\n\nYour verification code is " + code + ".\n\nIt expires in " +
                      describe_duration(s.config.code_ttl) +
                      ". If you did not ask for it, you can ignore this message.\n\nBrenso\n",
                  "verification code " + code});
}

// Mail is sent after the records are committed; a failed hand-over is reported to the caller,
// who can ask for a new code.
Response mail_failed() { return Response::error(502, "We could not send the e-mail. Please try again in a moment."); }

// Only checks the limit and returns the refusal, or nothing if a code may be sent. Whoever goes on
// to send must record the "code-sent:" event, or the count never grows.
std::optional<Response> code_throttle(db::Connection& c, const std::string& key) {
    if (recent_events(c, "code-sent:" + key, kCodeWindow) >= kMaxCodesSent)
        return throttled("Too many codes were requested for this address. Please wait 15 minutes and try again.",
                         kCodeWindow);
    return std::nullopt;
}

// Checks run from cheap to expensive: field format, the client's allowance, room in the hashing
// queue, the account's delay, and only then the password. A correct password opens a session only
// for a confirmed address; otherwise the answer leads to the code page without a cookie.
Response login(Services& s, Guard& g, Request& req) {
    need_object(req);
    const auto email = http::text_field(req, "email");
    const auto password = http::raw_field(req, "password");
    const auto return_to = safe_return_to(http::raw_field(req, "returnTo"));
    FieldErrors errors;
    if (!valid_email(email)) errors["email"].push_back("Invalid email address");
    if (password.empty()) errors["password"].push_back("Password is required");
    if (!errors.empty()) return form_errors(400, errors);

    // Failed attempts cost the client a token; without one left, no password is checked.
    const auto client = client_of(s, req);
    // Only looks at the allowance. The charge follows further down and only for a wrong password,
    // so people who sign in correctly use up nothing.
    if (auto wait = g.clients.wait(client); wait.count() > 0) return client_throttled(wait);
    // With the password checks queued full, the database is not read for one more.
    if (g.hashing.full()) return busy();
    // Failures are counted by address rather than by account id, so unknown addresses are slowed
    // down just like existing ones and the delay gives nothing away.
    const auto key = email_key(email);
    const auto failures = "login-failure:" + key;
    std::optional<Account> account;
    {
        // The connection is confined to this block so that none is held during the slow password
        // check. Later steps acquire their own.
        auto c = s.db.acquire();
        if (auto delay = login_delay(*c, failures); delay.count() > 0)
            return throttled(
                "Too many failed sign-in attempts. Please wait " + describe_duration(delay) + " and try again.", delay);
        account = find_account(*c, key);
    }
    // Becomes true only when an account with a password hash exists and the password matches. The
    // code after the failure branch depends on this when it uses account without testing it.
    bool ok = false;
    // An unknown address, or an account without a password, still costs a password check, so the
    // response time does not reveal it. A false return means the check never ran, which must not
    // be counted as a failure.
    if (!g.hashing.run([&] {
            if (account && account->password_hash)
                ok = verify_password(*account->password_hash, password);
            else
                waste_password_check(password);
        }))
        return busy();
    // A failure counts twice: against the client's network, which slows guessing over many
    // addresses, and against this address, which slows guessing from many networks.
    if (!ok) {
        g.clients.charge(client);
        auto c = s.db.acquire();
        record_event(*c, failures);
        return Response::error(400, kBadCredentials);
    }
    if (!account->verified) {
        // The right password for an address not yet confirmed: a fresh code, and on to the code page.
        std::optional<std::string> code;
        // The password was right, so the failures are cleared even if the code limit then stops a
        // new code. In that case code stays empty, no mail goes out, and the person is still sent
        // to the code page.
        s.db.transaction([&](db::Connection& c) {
            clear_events(c, failures);
            if (code_throttle(c, key)) return;  // codes were sent recently; one of them will do
            record_event(c, "code-sent:" + key);
            code = issue_code(c, s.config, account->id, return_to);
        });
        if (code) {
            try {
                send_code(s, account->email, *code);
            } catch (const mail::SendError&) {
                return mail_failed();
            }
        }
        return http::ok({{"verified", false},
                         {"message", "Please verify your email address to continue."},
                         {"redirectTo", verify_page(account->email)}});
    }
    auto token = s.db.transaction([&](db::Connection& c) {
        clear_events(c, failures);
        return create_session(c, s.config, account->id);
    });
    return signed_in(s, token, {{"redirectTo", return_to}});
}

// Creates an unconfirmed account, or takes over one that was never confirmed, and mails a code. No
// session is opened here; that happens in verify_email once the code is entered.
Response signup(Services& s, Guard& g, Request& req) {
    need_object(req);
    const auto email = http::text_field(req, "email");
    const auto password = http::raw_field(req, "password");
    const auto return_to = safe_return_to(http::raw_field(req, "returnTo"));
    FieldErrors errors;
    if (!valid_email(email)) errors["email"].push_back("Invalid email address");
    if (auto problems = password_problems(password, true); !problems.empty()) errors["password"] = problems;
    if (!errors.empty()) return form_errors(400, errors);

    const auto client = client_of(s, req);
    // Unlike login, each well-formed request costs allowance whatever its outcome, since even a
    // successful one may hash a password and send mail.
    if (!g.clients.take(client)) return client_throttled(g.clients.wait(client));
    const auto key = email_key(email);
    const FieldErrors taken = {{"email", {"An account with this email already exists"}}};
    {
        // An early look that spares the hashing when the address is taken or the code limit is
        // reached. It is not final, because the account can change while the password is hashed.
        auto c = s.db.acquire();
        if (auto existing = find_account(*c, key); existing && existing->verified) return form_errors(409, taken);
        if (auto r = code_throttle(*c, key)) return *r;
    }
    std::string hash;
    // Hashed before the transaction opens, so the slow work does not keep it open.
    if (!g.hashing.run([&] { hash = hash_password(password); })) return busy();
    std::string code;
    try {
        code = s.db.transaction([&](db::Connection& c) {
            const auto now = now_text();
            // Looked up again inside the transaction: the address may have been confirmed since
            // the first look.
            auto existing = find_account(c, key);
            std::string user_id;
            if (existing) {
                // Thrown to abandon the transaction. The empty text is never shown, as the catch
                // below answers with the field error instead.
                if (existing->verified) throw ApiError(409, "");
                // Whoever controls the mailbox decides: the newest sign-up's password replaces an
                // unconfirmed one, so nobody can claim an address in advance.
                user_id = existing->id;
                // Reached only for an unconfirmed account. The address is stored as typed this
                // time; its key stays the same, since the account was found by it.
                c.execute("UPDATE users SET email = $1, password_hash = $2, updated_at = $3 WHERE id = $4",
                          {email, hash, now, user_id});
                // Whoever holds a session from before the password was replaced must not stay
                // signed in to what is now another person's account.
                c.execute("DELETE FROM sessions WHERE user_id = $1", {user_id});
            } else {
                user_id = ids::random_id();
                c.execute(
                    "INSERT INTO users (id, email, email_key, password_hash, email_verified, created_at, updated_at) "
                    "VALUES ($1, $2, $3, $4, 0, $5, $5)",
                    {user_id, email, key, hash, now});
            }
            record_event(c, "code-sent:" + key);
            return issue_code(c, s.config, user_id, return_to);
        });
    } catch (const ApiError&) {
        return form_errors(409, taken);
    } catch (const db::ConstraintError& e) {
        // Only a uniqueness violation means the address was taken in the meantime. Other
        // constraint errors are passed on rather than reported as a duplicate address.
        if (e.kind() != db::ConstraintError::Kind::unique) throw;
        return form_errors(409, taken);  // a sign-up for the same address won the race
    }
    try {
        send_code(s, email, code);
    } catch (const mail::SendError&) {
        return mail_failed();
    }
    return http::ok({{"message", "We sent a verification code to your email."}, {"redirectTo", verify_page(email)}});
}

// Exchanges address and code for a confirmed account and a first session. The transaction reports
// an Outcome, and the charge and the answer are settled after it.
Response verify_email(Services& s, Guard& g, Request& req) {
    need_object(req);
    const auto email = http::text_field(req, "email");
    const auto code = http::text_field(req, "token");
    FieldErrors errors;
    if (!valid_email(email)) errors["email"].push_back("Invalid email address");
    // A malformed code is turned away before the lookup, so a typing slip such as five digits
    // costs neither allowance nor one of the code's attempts.
    if (!valid_code_format(code)) errors["token"].push_back("Verification code must be 6 digits");
    if (!errors.empty()) return form_errors(400, errors);

    const auto client = client_of(s, req);
    if (auto wait = g.clients.wait(client); wait.count() > 0) return client_throttled(wait);
    enum class Outcome { bad, too_many, ok };
    std::string token, return_to;
    // Wrong codes are returned as an outcome, not thrown: an exception would undo the raised
    // attempt counter or the deletion of the code, and guesses would go uncounted.
    auto outcome = s.db.transaction([&](db::Connection& c) {
        auto account = find_account(c, email_key(email));
        // An unknown or already confirmed address gets the same answer as a wrong code.
        if (!account || account->verified) return Outcome::bad;
        auto row = c.query_one(
            "SELECT id, token_hash, attempts, expires_at, return_to FROM one_time_tokens "
            "WHERE user_id = $1 AND kind = $2",
            {account->id, kVerifyKind});
        // Times are compared as text, which works only while iso_time and now_text write the same
        // sortable form. A code whose expiry equals the present moment is already expired.
        if (!row || row->text("expires_at") <= now_text()) return Outcome::bad;
        const auto id = row->text("id");
        if (!equal_secrets(row->text("token_hash"), code_digest(account->id, code))) {
            // The stored count excludes this guess. With 4 on record this is the fifth wrong one,
            // 4 + 1 >= 5, and the code is deleted; with 3 the counter merely goes up to 4.
            if (row->int64("attempts") + 1 >= kMaxCodeAttempts) {
                c.execute("DELETE FROM one_time_tokens WHERE id = $1", {id});
                return Outcome::too_many;
            }
            c.execute("UPDATE one_time_tokens SET attempts = attempts + 1 WHERE id = $1", {id});
            return Outcome::bad;
        }
        // Deleting the row is what claims the code. If another request removed it first, no row is
        // affected and this one gets no session.
        if (c.execute("DELETE FROM one_time_tokens WHERE id = $1", {id}) != 1) return Outcome::bad;
        c.execute("UPDATE users SET email_verified = 1, updated_at = $1 WHERE id = $2", {now_text(), account->id});
        return_to = row->text("return_to");
        token = create_session(c, s.config, account->id);
        return Outcome::ok;
    });
    if (outcome != Outcome::ok) g.clients.charge(client);
    // Zero seconds, because waiting does not help: the code is gone and only a new one will work.
    if (outcome == Outcome::too_many)
        return throttled("Too many wrong codes. Please request a new code.", std::chrono::seconds(0));
    if (outcome == Outcome::bad) return Response::error(400, kBadCode);
    return signed_in(s, token, {{"message", "Email verified"}, {"redirectTo", safe_return_to(return_to)}});
}

// Sends a new code to an unconfirmed account. For an unknown or already confirmed address nothing
// is sent, yet the same success message is returned.
Response send_otp(Services& s, Guard& g, Request& req) {
    need_object(req);
    const auto email = http::text_field(req, "email");
    if (!valid_email(email)) return Response::error(400, "Invalid email address");
    if (const auto client = client_of(s, req); !g.clients.take(client)) return client_throttled(g.clients.wait(client));
    const auto key = email_key(email);
    std::optional<std::string> code;
    std::string to;
    std::optional<Response> refused;
    s.db.transaction([&](db::Connection& c) {
        // The assignment is intended: it keeps the refusal for use after the transaction and tests
        // whether there is one. A refused request is not recorded, so repeated tries do not
        // prolong the block.
        if ((refused = code_throttle(c, key))) return;
        // Counted for every address alike, so the answers do not tell which addresses have accounts.
        record_event(c, "code-sent:" + key);
        auto account = find_account(c, key);
        if (!account || account->verified) return;
        to = account->email;
        // "/" makes issue_code carry over the return path of the earlier code, so asking again
        // does not lose where the person was heading.
        code = issue_code(c, s.config, account->id, "/");
    });
    if (refused) return *refused;
    if (code) {
        try {
            send_code(s, to, *code);
        } catch (const mail::SendError&) {
            return mail_failed();
        }
    }
    return http::ok({{"message", "A new verification code has been sent."}});
}

// Mails a single-use link that reset_confirm redeems. Unconfirmed accounts may ask as well, since
// opening the link proves the mailbox just as a code does.
Response reset_password(Services& s, Guard& g, Request& req) {
    need_object(req);
    const auto email = http::text_field(req, "email");
    if (!valid_email(email)) return Response::error(400, "Invalid email address");
    if (const auto client = client_of(s, req); !g.clients.take(client)) return client_throttled(g.clients.wait(client));
    const auto key = email_key(email);
    std::optional<std::string> token;
    std::string to;
    bool refused = false;
    s.db.transaction([&](db::Connection& c) {
        // Counted before the account is looked up, so the limit applies equally to addresses
        // without an account. The sixth request within the hour is refused.
        if (recent_events(c, "reset-sent:" + key, kResetWindow) >= kMaxResetsSent) {
            refused = true;
            return;
        }
        record_event(c, "reset-sent:" + key);
        auto account = find_account(c, key);
        if (!account) return;
        // Only the newest link works; asking again invalidates the one mailed before.
        c.execute("DELETE FROM one_time_tokens WHERE user_id = $1 AND kind = $2", {account->id, kResetKind});
        to = account->email;
        token = issue_token(c, kResetKind, account->id, s.config.reset_ttl);
    });
    if (refused)
        return throttled("Too many reset requests for this address. Please wait an hour and try again.", kResetWindow);
    if (token) {
        const auto link = s.public_base_url() + "/auth/reset-password?token=" + *token;
        try {
            s.mail->send({to, "Reset your Brenso password",
                          "Hello,\n\nSomeone asked to reset the password of your Brenso account. To choose a new "
                          "password, open this link:\n\n" +
                              link + "\n\nThe link works once and expires in " + describe_duration(s.config.reset_ttl) +
                              ". If you did not ask for it, you can ignore this message; your password stays as it "
                              "is.\n\nBrenso\n",
                          "reset link " + link});
        } catch (const mail::SendError&) {
            // Answering differently here would tell that the account exists.
            log::error("the reset mail could not be sent");
        }
    }
    return http::ok({{"message", "If an account exists for this address, we have sent a link to reset its password."}});
}

// Redeems the mailed link and sets the new password. It signs nobody in; the person is sent to the
// sign-in page.
Response reset_confirm(Services& s, Guard& g, Request& req) {
    need_object(req);
    const auto token = http::text_field(req, "token");
    const auto password = http::raw_field(req, "password");
    const auto confirm = http::raw_field(req, "confirmPassword");
    FieldErrors errors;
    if (auto problems = password_problems(password, false); !problems.empty()) errors["password"] = problems;
    if (confirm != password) errors["confirmPassword"].push_back("Passwords don't match");
    if (!errors.empty()) return form_errors(400, errors);

    const auto client = client_of(s, req);
    if (auto wait = g.clients.wait(client); wait.count() > 0) return client_throttled(wait);
    std::string hash;
    // Hashing comes before the token is consumed: a busy answer then leaves the link usable, and
    // the transaction stays short.
    if (!g.hashing.run([&] { hash = hash_password(password); })) return busy();
    bool done = s.db.transaction([&](db::Connection& c) {
        auto used = consume_token(c, kResetKind, token);
        if (!used) return false;
        // The link proves the mailbox, so the address counts as confirmed; every old session ends.
        c.execute("UPDATE users SET password_hash = $1, email_verified = 1, updated_at = $2 WHERE id = $3",
                  {hash, now_text(), used->user_id});
        c.execute("DELETE FROM sessions WHERE user_id = $1", {used->user_id});
        // Device tokens must go too, as restore_session would turn one into a new session despite
        // the changed password. Other reset links for the account end here as well.
        c.execute("DELETE FROM one_time_tokens WHERE user_id = $1 AND kind IN ('reset_password', 'device')",
                  {used->user_id});
        return true;
    });
    if (!done) {
        g.clients.charge(client);
        return Response::error(400, "This reset link is invalid or has expired");
    }
    return http::ok({{"message", "Your password has been reset. Please log in."}, {"redirectTo", "/auth"}});
}

// Trades a single-use "exchange" token for a session cookie. Both steps share a transaction, so
// the token is not used up if creating the session fails.
Response exchange_token(Services& s, Request& req) {
    need_object(req);
    const auto token = http::text_field(req, "token");
    std::optional<UsedToken> used;
    std::string session;
    s.db.transaction([&](db::Connection& c) {
        used = consume_token(c, "exchange", token);
        if (used) session = create_session(c, s.config, used->user_id);
    });
    if (!used) return Response::error(400, "Invalid or expired sign-in token");
    return signed_in(s, session, {{"returnTo", safe_return_to(used->return_to)}});
}

// Open to everyone, so a browser whose session has already ended can still get rid of its cookie.
Response signout(Services& s, Request& req) {
    end_session(s, req);
    auto r = http::ok({{"message", "Signed out"}});
    r.headers.add("Set-Cookie", expired_cookie(kSessionCookie));
    return r;
}

Response oauth_info(Services& s, Request& req) {
    // Both providers start as null, so the client finds both keys and reads null as "not linked".
    json::object out{{"success", true}, {"google", nullptr}, {"microsoft", nullptr}};
    auto c = s.db.acquire();
    for (const auto& row :
         c->query("SELECT provider, email, name FROM user_identities WHERE user_id = $1", {req.caller->user_id})) {
        const auto provider = row.text("provider");
        // Identities of other providers are left out, which keeps the answer to the two fixed
        // keys.
        if (provider != "google" && provider != "microsoft") continue;
        out[provider] =
            json::object{{"email", row.opt_text("email").value_or("")}, {"name", row.opt_text("name").value_or("")}};
    }
    return Response::json(200, out);
}

// Uses req.caller without testing it, so the route must stay registered as signed_in; the same
// goes for oauth_info and device_token.
Response set_time_zone(Services& s, Request& req) {
    need_object(req);
    const auto zone = http::text_field(req, "timezone");
    if (!valid_time_zone(zone)) return Response::error(400, "Invalid time zone");
    auto c = s.db.acquire();
    c->execute("UPDATE users SET time_zone = $1, updated_at = $2 WHERE id = $3",
               {zone, now_text(), req.caller->user_id});
    return http::ok({{"message", "Time zone updated"}});
}

// Issues a token that restore_session can later turn into a session. Earlier device tokens are not
// deleted here, unlike earlier reset links in reset_password.
Response device_token(Services& s, Request& req) {
    auto token = s.db.transaction(
        [&](db::Connection& c) { return issue_token(c, "device", req.caller->user_id, s.config.device_token_ttl); });
    return http::ok({{"deviceToken", token}});
}

Response restore_session(Services& s, Request& req) {
    need_object(req);
    const auto token = http::text_field(req, "deviceToken");
    std::string session, next;
    // Using up the old token, issuing the next and opening the session succeed or fail together;
    // otherwise an error midway could leave the device with no valid token.
    bool ok = s.db.transaction([&](db::Connection& c) {
        auto used = consume_token(c, "device", token);
        if (!used) return false;
        // Each device token works once; the answer carries its successor.
        next = issue_token(c, "device", used->user_id, s.config.device_token_ttl);
        session = create_session(c, s.config, used->user_id);
        return true;
    });
    if (!ok) return Response::error(401, "Invalid or expired device token");
    return signed_in(s, session, {{"newDeviceToken", next}});
}

}  // namespace

// The handlers keep a reference to the services, which must therefore outlive the router. The
// guard is shared: each wrapped handler holds its own shared_ptr to the same object, so allowances
// and the hashing queue apply across all of these routes.
void register_account_routes(http::Router& router, Services& s, std::shared_ptr<Guard> guard) {
    using http::Access;
    using http::BodyKind;
    using http::Method;
    // Upper limit for the request body, 16 KiB, ample for a few short form fields.
    constexpr std::size_t small = 16 * 1024;
    auto guarded = [&s, guard](Response (*fn)(Services&, Guard&, Request&)) -> http::Handler {
        return [&s, guard, fn](Request& r) { return fn(s, *guard, r); };
    };
    router.add({Method::post, "/api/auth/login", Access::public_(), guarded(login), BodyKind::json, small});
    router.add({Method::post, "/api/auth/signup", Access::public_(), guarded(signup), BodyKind::json, small});
    router.add(
        {Method::post, "/api/auth/verify-email", Access::public_(), guarded(verify_email), BodyKind::json, small});
    router.add({Method::post, "/api/auth/send-otp", Access::public_(), guarded(send_otp), BodyKind::json, small});
    router.add(
        {Method::post, "/api/auth/reset-password", Access::public_(), guarded(reset_password), BodyKind::json, small});
    router.add({Method::post, "/api/auth/reset-password/confirm", Access::public_(), guarded(reset_confirm),
                BodyKind::json, small});
    router.add(
        {Method::post, "/api/auth/exchange-token", Access::public_(), bind(s, exchange_token), BodyKind::json, small});
    router.add({Method::post, "/api/auth/signout", Access::public_(), bind(s, signout), BodyKind::none, 0});
    router.add({Method::get, "/api/auth/oauth-info", Access::signed_in(), bind(s, oauth_info), BodyKind::none, 0});
    router.add(
        {Method::post, "/api/settings/timezone", Access::signed_in(), bind(s, set_time_zone), BodyKind::json, small});
    router.add(
        {Method::post, "/api/auth/device-token", Access::signed_in(), bind(s, device_token), BodyKind::json, small});
    router.add({Method::post, "/api/auth/restore-session", Access::public_(), bind(s, restore_session), BodyKind::json,
                small});
}

}  // namespace brenso::auth
