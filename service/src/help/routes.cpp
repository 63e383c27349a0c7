// Support requests, feedback and referrals from the help menu: kept, then mailed to the team.
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "auth/users.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "http/fields.hpp"
#include "mail/mailer.hpp"

namespace brenso::help {

using http::Access;
using http::ApiError;
using http::BodyKind;
using http::Method;
using http::Request;
using http::Response;

namespace {

// One form of the help menu: the address it posts to, the kind stored with the request and named
// in the log, the title that opens the mail's subject and text, and the answer shown to the
// sender.
struct Kind {
    const char* path;
    const char* kind;
    const char* title;
    const char* answer;
};

const Kind kKinds[] = {
    {"/api/support", "support", "Support request", "We'll get back to you shortly!"},
    {"/api/feedback", "feedback", "Feedback", "Thank you for your feedback!"},
    {"/api/referandearn", "referral", "Referral", "Thank you for your help!"},
};

// Serves all the forms, told apart by the bound Kind. Once the row is stored the sender gets the
// thank-you answer, whether or not the mail goes out.
Response submit(Services& s, const Kind* const& kind, Request& r) {
    const auto& k = *kind;
    auto email = http::text_field(r, "email");
    auto subject = http::text_field(r, "subject");
    auto message = http::text_field(r, "message");
    if (email.empty() || subject.empty() || message.empty())
        throw ApiError(400, "Please fill in the e-mail address, the subject and the message");
    if (!valid_email(email)) throw ApiError(400, "Please enter a valid e-mail address");
    if (char_length(subject) > 200) throw ApiError(400, "The subject must be 200 characters or fewer");
    if (char_length(message) > 5000) throw ApiError(400, "The message must be 5000 characters or fewer");

    auto id = ids::random_id();
    {
        // The block ends the lease before the mail is sent, so a slow mail server does not keep a
        // database connection busy.
        auto lease = s.db.acquire();
        // delivered starts at 0 and turns to 1 only after the mailer has taken the message.
        lease->execute(
            "INSERT INTO support_requests (id, kind, user_id, email, subject, message, delivered, created_at)"
            " VALUES ($1, $2, $3, $4, $5, $6, 0, $7)",
            {id, k.kind, http::caller_id(r), email, subject, message, now_text()});
    }
    // Without a support address nothing is mailed, and the request stays in the table as
    // undelivered.
    if (!s.config.support_email.empty()) {
        try {
            // The sender is the signed-in account; the form's address is only where they ask to
            // be answered, and says so, since anyone can type any address there.
            std::string sender, name;
            if (auto person = auth::find_person(*s.db.acquire(), http::caller_id(r))) {
                sender = person->text("email");
                // trim removes the joining space when one of the names is missing, so a lone last
                // name does not begin with a blank.
                name = trim(person->opt_text("first_name").value_or("") + " " +
                            person->opt_text("last_name").value_or(""));
            }
            std::string text = std::string(k.title) + " from " + (name.empty() ? "" : name + " ") + "<" + sender +
                               ">, signed in (reference " + id + ")\n";
            // Addresses that differ only in upper and lower case count as the same, and the extra
            // line is left out.
            if (lower(email) != lower(sender)) text += "Contact address given by the sender: " + email + "\n";
            text += "\n" + message;
            // Subjects travel as plain ASCII; anything else is replaced.
            std::string safe_subject;
            // Works byte by byte, so an é in UTF-8 becomes two question marks. Line breaks are
            // replaced too, which keeps the subject on a single header line.
            for (char ch : subject)
                safe_subject +=
                    (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7e) ? '?' : ch;
            s.mail->send({s.config.support_email, std::string(k.title) + ": " + safe_subject, text, id});
            // Reached only when send did not throw; otherwise the row keeps delivered at 0.
            s.db.acquire()->execute("UPDATE support_requests SET delivered = 1 WHERE id = $1", {id});
        } catch (const std::exception& e) {
            // Kept in the database; the team reads undelivered ones there.
            log::warn(std::string(k.kind) + " " + id + " was not mailed: " + e.what());
        }
    }
    return http::ok({{"message", k.answer}});
}

}  // namespace

void register_routes(http::Router& router, Services& s) {
    // The handler keeps a pointer to the Kind, so k has to be a reference into kKinds, which lives
    // as long as the program. A copy made by the loop would be gone by the first request.
    for (const auto& k : kKinds)
        router.add({Method::post, k.path, Access::signed_in(), bind(s, submit, &k), BodyKind::json});
}

}  // namespace brenso::help
