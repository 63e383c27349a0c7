/*
 * Lets signed-in people read and change their own account: profile, organisations, preferences,
 * password, e-mail address, linked sign-in providers and deletion. The register function at the
 * end ties paths to handlers, which take the user from the session and answer with JSON. Password
 * and address changes run in two requests: the first stores the digest of a fresh code and mails
 * the code, the second uses the code up and makes the change. Rules that depend on stored data are
 * checked inside the transaction that writes. Mail goes out and image files are removed only after
 * that transaction has ended.
 */
#include "auth/account_settings.hpp"

#include "access/membership.hpp"
#include "app/handler.hpp"
#include "auth/crypto.hpp"
#include "auth/rules.hpp"
#include "auth/session.hpp"
#include "auth/store.hpp"
#include "auth/users.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "files/store.hpp"
#include "http/fields.hpp"

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <chrono>

namespace brenso::auth {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::BodyKind;
using http::caller_id;
using http::IdSource;
using http::Method;
using http::ok;
using http::opt;
using http::Request;
using http::Response;
using namespace std::chrono_literals;

namespace {

// The kind is stored with each code and is part of the key its sending is counted under, so
// password and address codes are limited, replaced and used independently of each other.
constexpr std::string_view kPasswordCodeKind = "change_password";
constexpr std::string_view kEmailCodeKind = "change_email";
constexpr int kMaxCodeAttempts = 5;
constexpr int kMaxCodesSent = 5;
// Serves both as the period over which sent codes are counted and as the wait passed along with
// the refusal. The text of that refusal in codes_throttled says 15 minutes in words, so change the
// two together.
constexpr std::chrono::seconds kCodeWindow = 15min;

// Ties a subscription to its JSON field and its database column. The column text is pasted into
// SQL, so it must stay a constant from this table and never come from a request.
struct SubscriptionColumn {
    Subscription kind;
    const char* field;   // as the client names it
    const char* column;  // in the users table
};
// The preferences page, the communication update and wants() all work from this table. A new row
// also needs its column in the SELECT of preferences_page and in the reset done by delete_account,
// and clients must then send the new field, because set_communication insists on every one.
constexpr std::array<SubscriptionColumn, 5> kSubscriptions{{
    {Subscription::transactional, "transactionalEmails", "transactional_emails"},
    {Subscription::marketing, "marketingEmails", "marketing_emails"},
    {Subscription::newsletter, "newsletterEmails", "newsletter_emails"},
    {Subscription::security, "securityEmails", "security_emails"},
    {Subscription::product_updates, "productUpdates", "product_updates"},
}};

// set_language accepts exactly these strings, compared as they are, so "EN" or "en-GB" is refused.
// delete_account resets the column to "en", which should stay in the list.
constexpr std::array<std::string_view, 9> kLanguages{"en", "fr", "de", "es", "pt", "ru", "ja", "ko", "zh"};

// The key is stored in user_identities.provider and also forms route paths and JSON field names;
// the label appears only in messages to the person.
struct ProviderInfo {
    const char* key;
    const char* label;
};
// The order matters to signing_in_provider, which names the first match. The route handlers keep
// references to these elements, which works because the array lives as long as the program.
constexpr std::array<ProviderInfo, 3> kProviders{
    {{"google", "Google"}, {"microsoft", "Microsoft"}, {"apple", "Apple"}}};

// Called first by handlers that read a JSON body, so that a body such as a list or a bare string
// gets a clear 400 before its fields are looked at.
void need_object(const Request& r) {
    if (!r.json.is_object()) throw ApiError(400, "Expected a JSON object");
}

// The live account behind the session; deleted accounts have no sessions, so this only fails
// when the record went away meanwhile.
db::Row live_account(db::Connection& c, const std::string& user_id) {
    // These columns are what the callers read from the returned row. A handler that needs another
    // one has to add it here.
    auto row = c.query_one(
        "SELECT id, email, email_key, password_hash, security_emails, deleted_at FROM users WHERE id = $1", {user_id});
    // A missing record and one marked as deleted get the same 401. Inside a transaction the throw
    // leaves the block before anything is written, so handlers call this first.
    if (!row || !row->is_null("deleted_at")) throw ApiError(401, "Not signed in");
    return *row;
}

// --- Codes sent by e-mail to confirm a change -----------------------------------------------------

// A code is bound to its account and, for an address change, to the new address: the address
// sent with the code must be the one it was sent to.
std::string bound_to(const std::string& user_id, std::string_view binding) {
    return binding.empty() ? user_id : user_id + "\n" + std::string(binding);
}

// Returns the refusal to send, or nothing when another code may go out. It only counts;
// issue_change_code records the event, so the two belong in one transaction, in this order.
std::optional<Response> codes_throttled(db::Connection& c, std::string_view kind, const std::string& user_id) {
    // With five codes recorded in the last 15 minutes, 5 >= 5 holds and the sixth request is
    // refused. The key looks like "code-sent:change_email:u1", so it counts per kind and per
    // account.
    if (recent_events(c, "code-sent:" + std::string(kind) + ":" + user_id, kCodeWindow) >= kMaxCodesSent)
        return throttled("Too many codes were requested. Please wait 15 minutes and try again.", kCodeWindow);
    return std::nullopt;
}

// A fresh code; an earlier one of the same kind stops working.
std::string issue_change_code(db::Connection& c, const Config& config, std::string_view kind,
                              const std::string& user_id, std::string_view binding) {
    // Recorded before the mail is attempted, so a code whose mail then fails still counts towards
    // the limit.
    record_event(c, "code-sent:" + std::string(kind) + ":" + user_id);
    // Keeps at most one code per account and kind, which use_change_code relies on when it looks
    // up a single row without giving an id. The sending events are separate, so replacing a code
    // does not reset the limit.
    c.execute("DELETE FROM one_time_tokens WHERE user_id = $1 AND kind = $2", {user_id, kind});
    const auto code = new_code();
    // One reading of the clock serves both times, so the code lives for exactly code_ttl.
    const auto now = clock::now();
    // Only the digest is stored. The plain code exists in the return value alone and has to be
    // mailed from there, since it cannot be read back from the table.
    c.execute(
        "INSERT INTO one_time_tokens (id, kind, token_hash, user_id, return_to, attempts, created_at, expires_at) "
        "VALUES ($1, $2, $3, $4, '/', 0, $5, $6)",
        {ids::random_id(), kind, code_digest(bound_to(user_id, binding), code), user_id, iso_time(now),
         iso_time(now + config.code_ttl)});
    return code;
}

// The value expired also covers a code that was never issued, was replaced or has already been
// used: in each case the person needs a new one.
enum class CodeCheck { ok, wrong, expired, too_many };

// Uses the code when it matches. A wrong code counts against the code and the fifth one ends
// it; the caller commits the count either way.
CodeCheck use_change_code(db::Connection& c, std::string_view kind, const std::string& user_id,
                          std::string_view binding, std::string_view code) {
    auto row =
        c.query_one("SELECT id, token_hash, attempts, expires_at FROM one_time_tokens WHERE user_id = $1 AND kind = $2",
                    {user_id, kind});
    // No row is reported as expired and counts no attempt, as there is no code to count it
    // against.
    if (!row) return CodeCheck::expired;
    const auto id = row->text("id");
    // This compares text, so it depends on iso_time and now_text writing the same fixed-width
    // form, in which alphabetical order is time order. A code is already expired at the very
    // moment of expires_at.
    if (row->text("expires_at") <= now_text()) {
        c.execute("DELETE FROM one_time_tokens WHERE id = $1", {id});
        return CodeCheck::expired;
    }
    // The format is checked first, so malformed input never reaches the digest; it still counts as
    // a wrong attempt. The digest is rebuilt from the binding given now, so the right code sent
    // with a different address fails here too.
    if (!valid_code_format(code) ||
        !equal_secrets(row->text("token_hash"), code_digest(bound_to(user_id, binding), code))) {
        // The stored count excludes the current try. With 4 stored, 4 + 1 >= 5 holds and the code
        // is deleted; with 0 to 3 stored, the count goes up by one and the code stays usable.
        if (row->int64("attempts") + 1 >= kMaxCodeAttempts) {
            c.execute("DELETE FROM one_time_tokens WHERE id = $1", {id});
            return CodeCheck::too_many;
        }
        c.execute("UPDATE one_time_tokens SET attempts = attempts + 1 WHERE id = $1", {id});
        return CodeCheck::wrong;
    }
    // The number of deleted rows decides who used the code. If two requests got this far with the
    // same code, only the one that really removed the row may go on; the other sees zero rows and
    // is told the code has expired.
    if (c.execute("DELETE FROM one_time_tokens WHERE id = $1", {id}) != 1) return CodeCheck::expired;
    return CodeCheck::ok;
}

// Turns a failed check into the answer for the client. Callers handle CodeCheck::ok before
// calling, because the default branch would report it as a wrong code.
Response code_refused(CodeCheck check) {
    switch (check) {
        case CodeCheck::expired:
            return Response::error(400, "This code has expired. Please request a new one.");
        case CodeCheck::too_many:
            return throttled("Too many wrong codes. Please request a new code.", 0s);
        default:
            return Response::error(400, "Invalid OTP");
    }
}

// May throw mail::SendError, which both callers turn into mail_failed. They call it after their
// transaction, so the code is already stored when the mail arrives and no transaction stays open
// while the mail is sent. The text of `what` has to fit after "to", as in "change your password".
void send_change_code(Services& s, const std::string& to, const std::string& subject, const std::string& what,
                      const std::string& code) {
    s.mail->send({to, subject,
                  "Hello,\n\nYour verification code to " + what + " is " + code + ".\n\nIt expires in " +
                      describe_duration(s.config.code_ttl) +
                      ". If you did not ask for it, someone may be using your account: change your password.\n\n"
                      "Brenso\n",
                  "verification code " + code});
}

// By now the new code is stored and counted. Trying again replaces it with another one, as long as
// the sending limit allows.
Response mail_failed() { return Response::error(502, "We could not send the e-mail. Please try again in a moment."); }

// --- Profile ---------------------------------------------------------------------------------------

json::value identity_of(db::Connection& c, const std::string& user_id, const char* provider, const char* column) {
    // The column name is joined into the SQL because a placeholder can stand only for a value, so
    // callers must pass a constant. The result is null both when the provider is not linked and
    // when the column itself is null.
    auto row =
        c.query_one(std::string("SELECT ") + column + " FROM user_identities WHERE user_id = $1 AND provider = $2",
                    {user_id, provider});
    return row ? opt(row->opt_text(0)) : json::value(nullptr);
}

// Columns are read by position because two of them are called "id" and two "name". The LEFT JOIN
// keeps members who have no permission template; their role is then shown as "Member".
json::array memberships(db::Connection& c, const std::string& user_id) {
    json::array out;
    for (const auto& row : c.query("SELECT m.id, o.id, o.name, t.name FROM organisation_members m JOIN organisations o "
                                   "ON o.id = m.organisation_id"
                                   " LEFT JOIN permission_templates t ON t.id = m.permission_template_id"
                                   " WHERE m.user_id = $1 AND m.status = 'member' ORDER BY o.name_key, o.id",
                                   {user_id}))
        out.push_back(json::object{{"id", row.text(0)},
                                   {"organisationId", row.text(1)},
                                   {"organisation", json::object{{"id", row.text(1)}, {"name", row.text(2)}}},
                                   {"role", row.opt_text(3).value_or("Member")}});
    return out;
}

// Gathers the account, the form values and the memberships for one page. The connection is
// declared before the snapshot, so the snapshot is released first.
Response profile_page(Services& s, Request& r) {
    const auto& user = caller_id(r);
    auto lease = s.db.acquire();
    // The person, the identities and the memberships come from separate queries; the snapshot
    // makes them describe the same moment.
    db::ReadSnapshot snapshot(*lease);
    auto p = find_person(*lease, user, "u.date_of_birth");
    if (!p) throw ApiError(401, "Not signed in");
    const auto primary = p->opt_text("primary_organisation_id");
    json::value organisation = nullptr;
    // When the id is set but no name was found for it, organisationId is still sent while
    // organisation stays null, so clients have to cope with one without the other.
    if (primary && !p->is_null("primary_name"))
        organisation = json::object{{"id", *primary}, {"name", p->text("primary_name")}};
    return ok({{"user", json::object{{"id", user},
                                     {"email", p->text("email")},
                                     {"organisationId", opt(primary)},
                                     {"organisation", organisation},
                                     {"avatarUrl", http::url_or_null(p->opt_text("avatar_key"), kAvatarBase)},
                                     {"googleId", identity_of(*lease, user, "google", "subject")},
                                     {"microsoftId", identity_of(*lease, user, "microsoft", "subject")}}},
               {"form", json::object{{"firstName", p->text("first_name")},
                                     {"lastName", p->text("last_name")},
                                     {"jobTitle", p->text("job_title")},
                                     {"phoneNumber", opt(p->opt_text("phone_number"))},
                                     {"dateOfBirth", opt(p->opt_text("date_of_birth"))}}},
               {"userOrganisations", memberships(*lease, user)}});
}

// Replaces all five details at once: this is a full save, not a patch, so a phone number or birth
// date that is left out is cleared.
Response save_details(Services& s, Request& r) {
    need_object(r);
    PersonalDetails d{http::text_field(r, "firstName"), http::text_field(r, "lastName"),
                      http::text_field(r, "jobTitle"), http::non_empty(http::field(r, "phoneNumber")),
                      http::non_empty(http::field(r, "dateOfBirth"))};
    // All problems are collected and returned per field, so a form can show them together. Nothing
    // is written if there is even one, and no connection is taken before this point.
    auto problems = personal_details_problems(d);
    if (!problems.empty()) {
        http::FieldErrors errors;
        for (auto& [name, message] : problems) errors[name].push_back(message);
        return http::form_errors(400, errors);
    }
    auto c = s.db.acquire();
    c->execute(
        "UPDATE users SET first_name = $1, last_name = $2, job_title = $3, phone_number = $4, date_of_birth = $5,"
        " updated_at = $6 WHERE id = $7",
        {d.first_name, d.last_name, d.job_title, d.phone_number, d.date_of_birth, now_text(), caller_id(r)});
    return ok({{"message", "Profile updated successfully"}});
}

// --- Organisations ---------------------------------------------------------------------------------

// The organisations the person may make their own: those they are a member of.
Response own_organisations(Services& s, Request& r) {
    auto c = s.db.acquire();
    json::array out;
    for (const auto& row : c->query("SELECT o.id, o.name FROM organisation_members m JOIN organisations o"
                                    " ON o.id = m.organisation_id WHERE m.user_id = $1 AND m.status = 'member'"
                                    " ORDER BY o.name_key, o.id",
                                    {caller_id(r)}))
        out.push_back(json::object{{"id", row.text(0)}, {"name", row.text(1)}});
    return ok({{"organisations", out}});
}

// Gives nothing both for an organisation that does not exist and for one the person is not a
// member of. Callers answer 404 either way, so the reply does not reveal which it was.
std::optional<std::string> member_organisation_name(db::Connection& c, const std::string& user_id,
                                                    const std::string& organisation_id) {
    auto row = c.query_one(
        "SELECT o.name FROM organisation_members m JOIN organisations o ON o.id = m.organisation_id"
        " WHERE m.user_id = $1 AND m.organisation_id = $2 AND m.status = 'member'",
        {user_id, organisation_id});
    return row ? std::optional(row->text(0)) : std::nullopt;
}

// The primary organisation becomes the active one too.
Response set_primary_organisation(Services& s, Request& r) {
    need_object(r);
    // The path carries a user id, but it is only compared with the session's. The update below
    // uses the caller's own id.
    if (r.param("userId") != caller_id(r)) throw ApiError(403, "You can only change your own organisation");
    const auto org = http::text_field(r, "organisationId");
    if (org.empty()) throw ApiError(400, "Organisation is required");
    std::string name;
    // The membership check and the update share a transaction, so the organisation is set on the
    // strength of the membership just read. The name is copied out for the answer.
    s.db.transaction([&](db::Connection& c) {
        auto found = member_organisation_name(c, caller_id(r), org);
        if (!found) throw ApiError(404, "Organisation not found");
        name = *found;
        c.execute(
            "UPDATE users SET primary_organisation_id = $1, active_organisation_id = $1, updated_at = $2 WHERE id = $3",
            {org, now_text(), caller_id(r)});
    });
    return ok({{"message", "Organisation updated successfully"}, {"organisationId", org}, {"organisationName", name}});
}

// Checks membership first, then that this is not the primary organisation, then that an
// administrator remains. Each failed check throws before the membership is removed.
Response leave_organisation(Services& s, Request& r) {
    const auto& user = caller_id(r);
    const auto org = http::text_field(r, "organisationId");
    std::string name;
    s.db.transaction([&](db::Connection& c) {
        auto found = member_organisation_name(c, user, org);
        if (!found) throw ApiError(404, "Organisation not found");
        name = *found;
        // Read before the removal, because both the primary check and the later switch of the
        // active organisation need the values as they were.
        auto me =
            c.query_one("SELECT primary_organisation_id, active_organisation_id FROM users WHERE id = $1", {user});
        // An unset primary organisation compares as different from any id, so somebody without one
        // is not stopped here.
        if (me && me->opt_text(0) == org)
            throw ApiError(
                400, "You cannot leave your primary organisation. Please change your primary organisation first.");
        if (access::is_last_org_administrator(c, org, user))
            throw ApiError(400, "You are the last administrator of " + name +
                                    ". Make someone else an administrator before you leave.");
        access::remove_org_member(c, org, user);
        // Someone who was working in the organisation they leave is moved to their primary one.
        // That cannot be the organisation just left, because the check above has ruled it out; it
        // may be null.
        if (me && me->opt_text(1) == org)
            c.execute(
                "UPDATE users SET active_organisation_id = primary_organisation_id, updated_at = $1 WHERE id = $2",
                {now_text(), user});
    });
    return ok({{"message", "You have left " + name}});
}

// --- Preferences -----------------------------------------------------------------------------------

Response preferences_page(Services& s, Request& r) {
    auto c = s.db.acquire();
    auto row = c->query_one(
        "SELECT language, time_zone, transactional_emails, marketing_emails, newsletter_emails, security_emails,"
        " product_updates FROM users WHERE id = $1",
        {caller_id(r)});
    if (!row) throw ApiError(401, "Not signed in");
    json::object communication;
    // Reads each column by its name in the table and reports it under the client's field name, so
    // the SELECT above must list every column in kSubscriptions.
    for (const auto& sub : kSubscriptions) communication[sub.field] = row->boolean(sub.column);
    return ok({{"languageForm", json::object{{"language", row->text("language")}}},
               {"timezoneForm", json::object{{"timezone", opt(row->opt_text("time_zone"))}}},
               {"communicationForm", communication}});
}

Response set_language(Services& s, Request& r) {
    need_object(r);
    const auto language = http::text_field(r, "language");
    if (std::find(kLanguages.begin(), kLanguages.end(), language) == kLanguages.end())
        throw ApiError(400, "Please select a valid language");
    // The connection is a temporary that goes back at the end of this statement, which is enough
    // for a single update.
    s.db.acquire()->execute("UPDATE users SET language = $1, updated_at = $2 WHERE id = $3",
                            {language, now_text(), caller_id(r)});
    return ok({{"message", "Language preference updated successfully"}});
}

// Saves all subscriptions in one update, built from kSubscriptions. Every field has to be present,
// so a client cannot send only the one that changed.
Response set_communication(Services& s, Request& r) {
    need_object(r);
    const auto& body = r.json.as_object();
    db::Params params;
    std::string sql = "UPDATE users SET ";
    for (const auto& sub : kSubscriptions) {
        const auto* v = body.if_contains(sub.field);
        // Only real JSON booleans pass; 1, "true" and null are refused. The throw comes before the
        // statement is run, so a bad field leaves every setting as it was.
        if (!v || !v->is_bool()) throw ApiError(400, std::string(sub.field) + " must be true or false");
        // The value is added first, so the new size is its placeholder number: the first column
        // gets $1 and the fifth $5. After the loop updated_at becomes $6 and the user id $7. Keep
        // each push ahead of the text that refers to it.
        params.emplace_back(v->as_bool() ? 1 : 0);
        sql += std::string(sub.column) + " = $" + std::to_string(params.size()) + ", ";
    }
    params.emplace_back(now_text());
    sql += "updated_at = $" + std::to_string(params.size());
    params.emplace_back(caller_id(r));
    sql += " WHERE id = $" + std::to_string(params.size());
    s.db.acquire()->execute(sql, params);
    return ok({{"message", "Communication preferences updated successfully"}});
}

// --- Security --------------------------------------------------------------------------------------

Response security_page(Services& s, Request& r) {
    const auto& user = caller_id(r);
    auto c = s.db.acquire();
    db::ReadSnapshot snapshot(*c);
    // Throws 401 if the account has gone, so the row can be used below without another check.
    auto me = live_account(*c, user);
    json::object out{{"id", user}, {"email", me.text("email")}, {"hasPassword", !me.is_null("password_hash")}};
    for (const auto& p : kProviders) {
        auto row = c->query_one("SELECT subject, email FROM user_identities WHERE user_id = $1 AND provider = $2",
                                {user, p.key});
        // Builds the field names from the provider key, such as "googleId" and "googleEmail". They
        // are present even when the provider is not linked, with null as their value. Apple gets
        // an id only.
        out[std::string(p.key) + "Id"] = row ? json::value(row->text(0)) : json::value(nullptr);
        if (std::string_view(p.key) != "apple")
            out[std::string(p.key) + "Email"] = row ? opt(row->opt_text(1)) : json::value(nullptr);
    }
    return ok({{"user", out}});
}

// First step of a password change: mails a code to the account's current address. The new password
// is not part of this request; it comes with the code in finish_password_change.
Response start_password_change(Services& s, Request& r) {
    const auto& user = caller_id(r);
    std::string to, code;
    std::optional<Response> refused;
    s.db.transaction([&](db::Connection& c) {
        to = live_account(c, user).text("email");
        // The assignment is the condition: a refusal is kept and the block ends, leaving `code`
        // empty. That is why `refused` has to be tested before anything is mailed.
        if ((refused = codes_throttled(c, kPasswordCodeKind, user))) return;
        code = issue_change_code(c, s.config, kPasswordCodeKind, user, {});
    });
    if (refused) return *refused;
    try {
        send_change_code(s, to, "Your Brenso password change code", "change your password", code);
    } catch (const mail::SendError&) {
        return mail_failed();
    }
    return ok({{"message", "OTP sent to your email address"}});
}

// Second step: checks the new password, hashes it, then uses the code and stores the hash in one
// transaction. Other sessions end with it.
Response finish_password_change(Services& s, Guard& g, Request& r) {
    need_object(r);
    const auto& user = caller_id(r);
    const auto password = http::raw_field(r, "password");
    const auto code = http::text_field(r, "otp");
    // Checked ahead of the code, so a password that breaks the rules costs no attempt and the same
    // code can be sent again with a better one.
    if (auto problems = password_problems(password, false); !problems.empty()) {
        http::FieldErrors errors;
        errors["password"] = problems;
        return http::form_errors(400, errors, problems.front());
    }
    std::string hash;
    // Hashing is deliberately slow work, so it is done before the transaction opens. If the guard
    // does not run it, the code has not been touched and the person can retry with it.
    if (!g.hashing.run([&] { hash = hash_password(password); }))
        return Response::error(503, "The service is busy. Please try again in a moment.");
    std::string to;
    bool notify = false;
    auto check = s.db.transaction([&](db::Connection& c) {
        auto me = live_account(c, user);
        auto result = use_change_code(c, kPasswordCodeKind, user, {}, code);
        // The result is returned rather than thrown so that the transaction commits; a throw would
        // lose the count of the wrong attempt.
        if (result != CodeCheck::ok) return result;
        c.execute("UPDATE users SET password_hash = $1, updated_at = $2 WHERE id = $3", {hash, now_text(), user});
        // Other devices sign in again with the new password; this one stays signed in.
        c.execute("DELETE FROM sessions WHERE user_id = $1 AND id <> $2", {user, r.caller->session_id});
        // Password reset and device tokens issued under the old password must not outlive it.
        c.execute("DELETE FROM one_time_tokens WHERE user_id = $1 AND kind IN ('reset_password', 'device')", {user});
        // Copied out because the notice is sent after the transaction, when this row is gone.
        to = me.text("email");
        notify = me.boolean("security_emails");
        return CodeCheck::ok;
    });
    if (check != CodeCheck::ok) return code_refused(check);
    if (notify) {
        try {
            s.mail->send({to, "Your Brenso password was changed",
                          "Hello,\n\nThe password of your Brenso account was just changed, and every other device "
                          "was signed out.\n\nIf this was not you, reset your password at once.\n\nBrenso\n",
                          "password changed"});
        } catch (const mail::SendError&) {
            // The password has already been changed, so a failed notice is only logged; an error
            // answer would suggest that the change did not happen.
            log::error("the password change notice could not be sent");
        }
    }
    return ok({{"message", "Password changed successfully"}});
}

// An address change is refused while a provider signs the person in: the provider's address
// would no longer match.
std::optional<std::string> signing_in_provider(db::Connection& c, const std::string& user_id) {
    for (const auto& p : kProviders) {
        // A linked Apple account does not block an address change.
        if (std::string_view(p.key) == "apple") continue;
        // The first match in the order of kProviders is returned, so someone with both Google and
        // Microsoft linked is told about Google.
        if (c.query_one("SELECT 1 FROM user_identities WHERE user_id = $1 AND provider = $2", {user_id, p.key}))
            return p.label;
    }
    return std::nullopt;
}

const char* const kAddressTaken = "An account with this email already exists";

// The person's own record does not count as taken. A deleted account does not hold on to its
// address either, since delete_account replaces its key with "deleted:" and the user id.
bool address_taken(db::Connection& c, const std::string& key, const std::string& user_id) {
    auto row = c.query_one("SELECT id FROM users WHERE email_key = $1", {key});
    return row && row->text(0) != user_id;
}

// First step of an address change: mails a code to the new address, to show that the person can
// read mail there. The account itself is not changed yet.
Response start_email_change(Services& s, Request& r) {
    need_object(r);
    const auto& user = caller_id(r);
    const auto email = http::text_field(r, "email");
    if (!valid_email(email)) throw ApiError(400, "Please enter a valid email address");
    const auto key = email_key(email);
    std::string code;
    std::optional<Response> refused;
    s.db.transaction([&](db::Connection& c) {
        auto me = live_account(c, user);
        // Answered as a full response instead of an ApiError because it also carries redirectTo,
        // the page where the provider can be unlinked.
        if (auto provider = signing_in_provider(c, user)) {
            auto answer = Response::json(400, json::object{{"success", false},
                                                           {"error",
                                                            "You cannot change your email because you are "
                                                            "using " +
                                                                *provider + " to sign in."},
                                                           {"redirectTo", "/settings/account/security"}});
            refused = std::move(answer);
            return;
        }
        // Compared by key rather than by the text typed, as in address_taken, so two spellings
        // that share a key are the same address.
        if (me.text("email_key") == key) {
            refused = Response::error(400, "This is already your email address");
            return;
        }
        if (address_taken(c, key, user)) {
            refused = Response::error(409, kAddressTaken);
            return;
        }
        // Checked last, so the person hears about a problem with the address itself before being
        // told to wait. Requests refused above issue no code and so do not use up the limit.
        if ((refused = codes_throttled(c, kEmailCodeKind, user))) return;
        // Bound to the key of the new address. finish_email_change derives the same key from the
        // address it is sent, and a code for one address cannot confirm another.
        code = issue_change_code(c, s.config, kEmailCodeKind, user, key);
    });
    if (refused) return *refused;
    try {
        send_change_code(s, email, "Your Brenso email change code", "confirm this address for your account", code);
    } catch (const mail::SendError&) {
        return mail_failed();
    }
    return ok({{"message", "OTP sent to your new email address"}});
}

// Second step: the client sends the new address again together with the code. No pending address
// is stored; only the digest links the two requests.
Response finish_email_change(Services& s, Request& r) {
    need_object(r);
    const auto& user = caller_id(r);
    const auto email = http::text_field(r, "email");
    const auto code = http::text_field(r, "otp");
    if (!valid_email(email)) throw ApiError(400, "Please enter a valid email address");
    const auto key = email_key(email);
    std::optional<Response> refused;
    std::string old_address;
    bool notify = false;
    s.db.transaction([&](db::Connection& c) {
        auto me = live_account(c, user);
        // Refusals leave through `refused` and a plain return, so a wrong attempt is still counted
        // when the transaction commits.
        if (auto check = use_change_code(c, kEmailCodeKind, user, key, code); check != CodeCheck::ok) {
            refused = code_refused(check);
            return;
        }
        // Someone may have taken the address since the code was sent.
        if (address_taken(c, key, user)) {
            // The code has been used up by this point and the return keeps it that way, so trying
            // once more takes a new code.
            refused = Response::error(409, kAddressTaken);
            return;
        }
        // The address counts as verified straight away, because the code could only be read in
        // mail sent there.
        c.execute("UPDATE users SET email = $1, email_key = $2, email_verified = 1, updated_at = $3 WHERE id = $4",
                  {email, key, now_text(), user});
        // Links sent to the old address stop working.
        c.execute("DELETE FROM one_time_tokens WHERE user_id = $1 AND kind IN ('reset_password', 'verify_email')",
                  {user});
        // `me` was read before the update, so it still holds the previous address. The notice goes
        // there, to reach the owner if someone else made the change.
        old_address = me.text("email");
        notify = me.boolean("security_emails");
    });
    if (refused) return *refused;
    if (notify) {
        try {
            s.mail->send({old_address, "Your Brenso email address was changed",
                          "Hello,\n\nThe email address of your Brenso account was changed to " + email +
                              ". You will no longer receive mail for the account here.\n\nIf this was not you, "
                              "contact your administrator at once.\n\nBrenso\n",
                          "email changed"});
        } catch (const mail::SendError&) {
            log::error("the address change notice could not be sent");
        }
    }
    return ok({{"message", "Email changed successfully"}});
}

// Removes one provider's link, provided another way to sign in remains. The same function serves
// all providers; the route decides which one is passed.
Response unlink_provider(Services& s, Request& r, const ProviderInfo& p) {
    const auto& user = caller_id(r);
    const std::string label = p.label;
    s.db.transaction([&](db::Connection& c) {
        auto me = live_account(c, user);
        if (!c.query_one("SELECT 1 FROM user_identities WHERE user_id = $1 AND provider = $2", {user, p.key}))
            throw ApiError(400, "No " + label + " account is linked to your account");
        // COUNT returns a row even when nothing matches, so the result is used without a check.
        auto others =
            c.query_one("SELECT COUNT(*) FROM user_identities WHERE user_id = $1 AND provider <> $2", {user, p.key})
                ->int64(0);
        // With no password and only Google linked, others is 0 and unlinking Google is refused.
        // With Microsoft linked as well, others is 1 and it goes through; with a password it
        // always may.
        if (me.is_null("password_hash") && others == 0)
            throw ApiError(400, "You cannot unlink " + label +
                                    " because it is the only way to sign in to your account. Set a password or link "
                                    "another provider first.");
        c.execute("DELETE FROM user_identities WHERE user_id = $1 AND provider = $2", {user, p.key});
    });
    return ok({{"message", label + " account unlinked successfully"}});
}

// --- Deletion --------------------------------------------------------------------------------------

// The account stays as a nameless record, so what the person wrote keeps its author; everything
// that identifies them or lets anyone sign in as them goes.
Response delete_account(Services& s, Request& r) {
    const auto& user = caller_id(r);
    std::optional<std::string> avatar;
    s.db.transaction([&](db::Connection& c) {
        // Called only for its 401; the row is not needed. It also stops a second deletion of the
        // same account.
        live_account(c, user);
        // Both rounds of checks, organisations and then projects, come before the first removal.
        // Otherwise the person's own removal would already have changed who the last administrator
        // is.
        for (const auto& row :
             c.query("SELECT m.organisation_id, o.name FROM organisation_members m JOIN organisations o"
                     " ON o.id = m.organisation_id WHERE m.user_id = $1 AND m.status = 'member' ORDER BY o.name_key",
                     {user}))
            if (access::is_last_org_administrator(c, row.text(0), user))
                throw ApiError(400, "You are the last administrator of " + row.text(1) +
                                        ". Make someone else an administrator before you delete your account.");
        for (const auto& row : c.query("SELECT DISTINCT m.project_id, p.name FROM project_members m JOIN projects p"
                                       " ON p.id = m.project_id WHERE m.user_id = $1 ORDER BY p.name",
                                       {user}))
            if (access::is_last_project_owner(c, row.text(0), user))
                throw ApiError(400, "You are the last administrator of the project " + row.text(1) +
                                        ". Make someone else its administrator before you delete your account.");
        // Unlike the check above, this does not filter on status, so rows that are not yet or no
        // longer full memberships go too.
        for (const auto& row : c.query("SELECT organisation_id FROM organisation_members WHERE user_id = $1", {user}))
            access::remove_org_member(c, row.text(0), user);
        // Runs after the organisations and queries afresh, so it handles the project memberships
        // that are still there at this point.
        for (const auto& row : c.query("SELECT DISTINCT project_id FROM project_members WHERE user_id = $1", {user}))
            access::remove_project_member(c, row.text(0), user);
        c.execute("DELETE FROM sessions WHERE user_id = $1", {user});
        c.execute("DELETE FROM one_time_tokens WHERE user_id = $1", {user});
        c.execute("DELETE FROM oauth_states WHERE link_user_id = $1", {user});
        c.execute("DELETE FROM user_identities WHERE user_id = $1", {user});
        // Clears the avatar on the record and keeps the key that comes back, which is needed below
        // to remove the image itself.
        avatar = set_avatar(c, user, std::nullopt);
        files::forget(c, avatar);
        const auto now = now_text();
        // The key "deleted:" plus the id differs for each account, so many deleted records can
        // exist side by side, and the old address becomes free for a new account. The row itself
        // stays because other records refer to it.
        c.execute(
            "UPDATE users SET email = '', email_key = $1, password_hash = NULL, first_name = $2, last_name = $3,"
            " email_verified = 0, time_zone = NULL, language = 'en', job_title = '', phone_number = NULL,"
            " date_of_birth = NULL, transactional_emails = 0, marketing_emails = 0, newsletter_emails = 0,"
            " security_emails = 0, product_updates = 0, primary_organisation_id = NULL, active_organisation_id = NULL,"
            " onboarding_complete = 1, deleted_at = $4, updated_at = $4 WHERE id = $5",
            {"deleted:" + user, kDeletedFirstName, kDeletedLastName, now, user});
    });
    // A file removal cannot be rolled back, so it waits until the transaction has succeeded. If
    // the deletion is refused, the account keeps its picture.
    files::images(s).remove(avatar);
    auto answer = ok({{"message", "Account deleted successfully"}});
    // The session row is already gone; this makes the browser drop its cookie as well.
    answer.headers.add("Set-Cookie", expired_cookie(kSessionCookie));
    return answer;
}

}  // namespace

// Tells whether a person wants mail of one kind. Unknown and deleted accounts give false, and so
// does a kind that is not in kSubscriptions, so a kind without a row there counts as not wanted.
bool wants(db::Connection& c, const std::string& user_id, Subscription subscription) {
    for (const auto& sub : kSubscriptions) {
        if (sub.kind != subscription) continue;
        auto row = c.query_one(std::string("SELECT ") + sub.column + " FROM users WHERE id = $1 AND deleted_at IS NULL",
                               {user_id});
        return row && row->boolean(0);
    }
    return false;
}

// Accepts exactly YYYY-MM-DD for a day that exists: "2024-02-29" passes, "2023-02-29" and
// "2024-2-9" do not. It does not ask whether the date lies in the past.
bool valid_calendar_date(std::string_view text) {
    // The length is tested first, which makes the fixed positions used from here on valid to read.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (text[i] < '0' || text[i] > '9') return false;
    // Reads n digits starting at `from`: for "2024-05-17", number(5, 2) goes 0, 5 and gives 5. It
    // relies on the digit check above.
    auto number = [&](std::size_t from, std::size_t n) {
        int v = 0;
        for (std::size_t i = from; i < from + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    // The constructor takes impossible values such as month 13 or 31 April without complaint; ok()
    // is what rejects them.
    const std::chrono::year_month_day day{std::chrono::year(number(0, 4)),
                                          std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                          std::chrono::day(static_cast<unsigned>(number(8, 2)))};
    return day.ok();
}

// Maps each faulty field, under its name in the client's form, to one message; an empty map means
// that everything is fine.
std::map<std::string, std::string> personal_details_problems(const PersonalDetails& d) {
    std::map<std::string, std::string> out;
    auto bounded = [&](const char* field, const std::string& value, std::size_t min, std::size_t max,
                       const std::string& label) {
        const auto n = char_length(value);
        // Both limits are inclusive: a first name of 2 or 30 characters passes, while 1 or 31
        // gives a message. A minimum of 0, as for the job title, makes the field optional.
        if (n < min)
            out[field] = label + " must be at least " + std::to_string(min) + " characters.";
        else if (n > max)
            out[field] = label + " must not be longer than " + std::to_string(max) + " characters";
    };
    bounded("firstName", d.first_name, 2, 30, "First name");
    bounded("lastName", d.last_name, 2, 30, "Last name");
    bounded("jobTitle", d.job_title, 0, 100, "Job title");
    // Looks only at the length, and only when a number was given; the characters themselves are
    // not checked here.
    if (d.phone_number) bounded("phoneNumber", *d.phone_number, 10, 15, "Phone number");
    if (d.date_of_birth && !valid_calendar_date(*d.date_of_birth)) out["dateOfBirth"] = "Please select a valid date.";
    return out;
}

// Called at start-up to add the routes. The handlers hold a reference to `s`, so the services must
// outlive the router.
void register_account_settings_routes(http::Router& router, Services& s, std::shared_ptr<Guard> guard) {
    constexpr std::size_t small = 16 * 1024;
    router.add({Method::get, "/api/settings/account/profile", Access::signed_in(), bind(s, profile_page)});
    router.add(
        {Method::post, "/api/settings/profile", Access::signed_in(), bind(s, save_details), BodyKind::json, small});
    router.add({Method::get, "/api/organisations", Access::signed_in(), bind(s, own_organisations)});
    router.add({Method::patch, "/api/users/{userId}/organisation", Access::signed_in(),
                bind(s, set_primary_organisation), BodyKind::json, small});
    // The access rule takes the organisation from the same body field that the handler reads. The
    // handler looks the membership up again inside its transaction, where it also needs the name.
    router.add({Method::post, "/api/settings/profile/organisation/leave",
                Access::org_member().from(IdSource::body("organisationId")), bind(s, leave_organisation),
                BodyKind::json, small});
    router.add({Method::del, "/api/settings/account/delete", Access::signed_in(), bind(s, delete_account)});

    router.add({Method::get, "/api/settings/account/preferences", Access::signed_in(), bind(s, preferences_page)});
    router.add({Method::post, "/api/settings/preferences/language", Access::signed_in(), bind(s, set_language),
                BodyKind::json, small});
    router.add({Method::post, "/api/settings/preferences/communication", Access::signed_in(),
                bind(s, set_communication), BodyKind::json, small});

    router.add({Method::get, "/api/settings/account/security", Access::signed_in(), bind(s, security_page)});
    router.add({Method::post, "/api/auth/change-password", Access::signed_in(), bind(s, start_password_change),
                BodyKind::json, small});
    // Written as a lambda because this handler also needs the guard. The copied shared_ptr keeps
    // the guard alive for as long as the route exists.
    router.add({Method::post, "/api/auth/change-password/verify", Access::signed_in(),
                [&s, guard](Request& r) { return finish_password_change(s, *guard, r); }, BodyKind::json, small});
    router.add({Method::post, "/api/auth/change-email", Access::signed_in(), bind(s, start_email_change),
                BodyKind::json, small});
    router.add({Method::post, "/api/auth/change-email/verify", Access::signed_in(), bind(s, finish_email_change),
                BodyKind::json, small});
    // Adds one route per provider, such as /api/auth/google/unlink. Each lambda refers to its own
    // element of kProviders, not to a loop copy, so the reference stays valid after this function
    // returns.
    for (const auto& p : kProviders)
        router.add({Method::post, "/api/auth/" + std::string(p.key) + "/unlink", Access::signed_in(),
                    [&s, &p](Request& r) { return unlink_provider(s, r, p); }, BodyKind::json, small});
}

}  // namespace brenso::auth
