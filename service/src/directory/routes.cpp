// The directory's calls: the people of organisations and projects, looking an address up,
// adding people (inviting those without an account), creating a subcontractor organisation with
// its administrator, and removing people.
#include "access/membership.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "auth/store.hpp"
#include "auth/users.hpp"
#include "core/log.hpp"
#include "core/names.hpp"
#include "core/text.hpp"
#include "directory/store.hpp"
#include "http/fields.hpp"
#include "organisations/store.hpp"
#include "projects/store.hpp"
#include "search/providers.hpp"

#include <boost/json.hpp>

namespace brenso::directory {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::BodyKind;
using http::caller_id;
using http::FieldErrors;
using http::IdSource;
using http::Method;
using http::ok;
using http::Request;
using http::Response;

namespace {

// Text limits are compared with char_length(), not with the size in bytes. The batch limit is also
// written out as 500 in the messages of both bulk routes, so the two must change together.
constexpr std::size_t kMaxEmail = 255;
constexpr std::size_t kMaxName = 100;
constexpr std::size_t kMaxBatch = 500;

// A failed command in the shape the directory screens read: the text as `message` too.
Response refused(int status, const std::string& text, json::object extra = {}) {
    json::object body{{"success", false}, {"error", text}, {"message", text}};
    // An extra key that is already in the body replaces it. The bulk routes use this argument to
    // add a type of error.
    for (auto& [k, v] : extra) body[k] = std::move(v);
    return Response::json(status, body);
}

// Runs a command, answering its refusals in the directory's shape. Two people adding the same
// person at the same moment meet at a unique index; the one who comes second may simply retry.
template <Response (*Command)(Services&, Request&)>
Response answered(Services& s, Request& r) {
    // The command is a template argument, so answered<add_or_create> is itself a plain function
    // with a handler's signature and can be given to bind() like an unwrapped one. Exceptions
    // other than the two caught here pass through.
    try {
        return Command(s, r);
    } catch (const ApiError& e) {
        return refused(e.status(), e.what());
    } catch (const db::ConstraintError& e) {
        // Other violations, such as a missing foreign key, would not go away on a retry, so they
        // are not answered as a conflict.
        if (e.kind() != db::ConstraintError::Kind::unique) throw;
        return refused(409, "Someone else changed these people at the same moment. Please try again.");
    }
}

// Reads a name-like field through the shared name check, with its length limit.
std::string name_field(const Request& r, const char* key, std::string_view label, FieldErrors& errors,
                       std::size_t max = kMaxName) {
    auto raw = http::field(r, key);
    // An absent field is empty and not an error. Callers that require it test for an empty result
    // themselves.
    if (!raw) return {};
    auto n = check_name(*raw, label);
    if (n.error) {
        // An invalid name also comes back empty, with its message already recorded. This is why
        // callers check errors.contains() before they add a "required" message.
        errors[key].push_back(*n.error);
        return {};
    }
    if (char_length(n.text) > max)
        errors[key].push_back(std::string(label) + " must be less than " + std::to_string(max) + " characters");
    // A name that is too long is returned together with its error, so the result may be used only
    // once the caller has found errors empty.
    return n.text;
}

// Records at most one message, testing for a missing address, then its length, then its form. The
// text is returned even when it is refused, so callers must stop on errors before they use it.
std::string email_field(const Request& r, const char* key, const char* required, FieldErrors& errors) {
    auto email = http::text_field(r, key);
    if (email.empty())
        errors[key].push_back(required);
    else if (char_length(email) > kMaxEmail)
        errors[key].push_back("Email must be less than 255 characters");
    else if (!valid_email(email))
        errors[key].push_back("Please enter a valid email address");
    return email;
}

// Gives the name that the notices show as the inviter. The routes call it inside their
// transaction, because send_notices() has no connection to look it up with.
std::string caller_name(db::Connection& c, const std::string& user_id) {
    auto p = auth::find_person(c, user_id);
    if (!p) return "Someone";
    return display_name(p->text("first_name"), p->text("last_name"), p->text("email"));
}

// Sends the notices after the records are committed; false when a message could not be handed
// over (the records stay: the person can be invited again or reset their password).
bool send_notices(Services& s, const std::string& inviter, const std::vector<Notice>& notices) {
    bool all = true;
    // Each notice has its own try block, so one failed message does not keep the others from going
    // out. An exception other than SendError ends the loop.
    for (const auto& n : notices) {
        const std::string hello = "Hello" + (n.first_name.empty() ? std::string() : " " + n.first_name) + ",\n\n";
        try {
            // Whoever has an invitation gets a link for choosing a password; the others already
            // have an account and are pointed to the sign-in page.
            if (n.invitation) {
                const auto link = auth::invitation_link(s, *n.invitation);
                s.mail->send({n.to, "You have been invited to Brenso",
                              hello + inviter + " has added you to " + n.place +
                                  " on Brenso. To set up your account, open this link and choose a password:\n\n" +
                                  link + "\n\nThe link works once and expires in " +
                                  auth::describe_duration(s.config.invitation_ttl) + ".\n\nBrenso\n",
                              "invitation link " + link});
            } else {
                s.mail->send({n.to, "You have been added on Brenso",
                              hello + inviter + " has added you to " + n.place + " on Brenso. Sign in at " +
                                  s.public_base_url() + "/auth to open it.\n\nBrenso\n",
                              "added to " + n.place});
            }
        } catch (const mail::SendError&) {
            // The log line carries neither the address nor the link.
            log::error("a directory notice could not be sent");
            all = false;
        }
    }
    return all;
}

std::string with_mail_note(std::string message, bool sent) {
    // A failed message does not turn the answer into a failure, because the records are already
    // committed by then.
    return sent ? message : message + " The email could not be sent.";
}

// Assigning an owner template hands over every right; only someone who manages the scope's
// permission templates may do it.
void check_owner_grant(db::Connection& c, const std::string& template_id, const access::PermissionMap& caller_map,
                       const char* ability) {
    // An id that is not found and a template that is not the owner one both pass; this function
    // decides nothing else about them. The ability differs by scope, so the caller supplies it
    // along with the matching permission map. The routes call it inside the transaction before
    // they write, so a refusal leaves nothing changed.
    auto t = access::find_template(c, template_id);
    if (t && t->is_owner && !access::allows(caller_map, "permissions", ability))
        throw ApiError(403, "Only people who manage permission templates can assign the owner template");
}

// Reads leniently: a body that is no object, a missing key or a value that is no array gives an
// empty list, and items that are not non-empty strings are skipped. ["a", "", 5] gives just "a".
// Repeated ids are kept.
std::vector<std::string> id_list(const Request& r, const char* key) {
    std::vector<std::string> out;
    if (!r.json.is_object()) return out;
    const auto* v = r.json.as_object().if_contains(key);
    if (!v || !v->is_array()) return out;
    for (const auto& item : v->as_array())
        if (item.is_string() && !item.as_string().empty()) out.emplace_back(item.as_string());
    return out;
}

Response bulk_answer(const BulkOutcome& b, bool sent, const char* one, const char* many, const char* none) {
    // When nobody was added, the answer is informational and the mail result is not mentioned.
    if (b.added == 0) return ok({{"type", "info"}, {"message", none}});
    std::string message = b.added == 1 ? one : many;
    // One person added and two already there gives the singular text followed by "(2 already
    // added)". The mail note, if there is one, comes after that.
    if (b.already > 0) message += " (" + std::to_string(b.already) + " already added)";
    return ok({{"type", "success"}, {"message", with_mail_note(message, sent)}});
}

// ---- Organisation side

Response organisation_directory(Services& s, Request& r) {
    // Does no permission check of its own and relies on the access rule given with the route in
    // register_routes().
    const auto org = r.param("organisationId");
    auto c = s.db.acquire();
    return ok(
        {{"directory", json::object{{"users", organisation_people(*c, org)},
                                    {"organisationPermissionTemplates",
                                     templates_json(access::list_templates(*c, org, access::Scope::organisation))}}}});
}

// The lookup serves both add dialogs: with a project it needs the right to add people to the
// project, without one the right to add people to the organisation.
Response lookup_user(Services& s, Request& r) {
    const auto email = trim(r.query_value("email").value_or(""));
    const auto org = r.query_value("organisationId").value_or("");
    const auto project = r.query_value("projectId").value_or("");
    auto c = s.db.acquire();
    // The route itself asks only for a signed-in caller, because the right needed depends on the
    // query. These two calls are therefore its permission check and must stay ahead of the lookup.
    if (project.empty())
        access::require_org(*c, caller_id(r), org, "directory", "can_add_people");
    else
        access::require_project(*c, caller_id(r), org, project, "directory", "can_add_people");
    // Checked after the rights, so a caller who lacks them gets the same refusal whatever address
    // was typed.
    if (!valid_email(email) || char_length(email) > kMaxEmail)
        return refused(400, "Please enter a valid email address");
    return Response::json(200, lookup(*c, email, org, project));
}

Response add_or_create(Services& s, Request& r) {
    const auto org = r.param("organisationId");
    FieldErrors errors;
    Person p;
    p.email = email_field(r, "email", "Email is required", errors);
    // The names and the job title are optional here, while create_and_add() insists on a first
    // name.
    p.first_name = name_field(r, "firstName", "First name", errors);
    p.last_name = name_field(r, "lastName", "Last name", errors);
    p.job_title = name_field(r, "jobTitle", "Job title", errors);
    // May be absent. The owner check is then skipped, and the absence is passed on to
    // add_or_create_in_organisation().
    auto template_id = http::non_empty(http::field(r, "permissionTemplateId"));
    if (!errors.empty()) return http::form_errors(400, errors);

    std::string inviter;
    // The owner check, the inviter's name and the change share one transaction. The lambda fills
    // inviter by reference, because the notice is written after the commit.
    auto outcome = s.db.transaction([&](db::Connection& c) {
        if (template_id)
            check_owner_grant(c, *template_id, *access::org_permissions(c, caller_id(r), org),
                              "can_manage_organisation_permissions");
        inviter = caller_name(c, caller_id(r));
        return add_or_create_in_organisation(c, s.config, org, p, template_id);
    });
    // Finding the person already there is not treated as a failed request: the answer goes through
    // ok(), with success false and info true. The same holds for a pending membership request
    // below.
    if (outcome.result == Result::already_there)
        return ok({{"success", false},
                   {"info", true},
                   {"message", outcome.display_name + " is already a member of this organisation"}});
    if (outcome.result == Result::pending_elsewhere)
        return ok({{"success", false},
                   {"info", true},
                   {"message", outcome.display_name +
                                   " already has a membership request with this organisation; review it under user "
                                   "applications"}});
    // The notice is dereferenced without a test, so a result that gets past the two returns above
    // must carry one. It is sent after the transaction because a rollback could not call a message
    // back.
    const bool sent = send_notices(s, inviter, {*outcome.notice});
    return ok({{"info", false},
               {"message", with_mail_note(outcome.created ? "Invitation sent to " + p.email
                                                          : outcome.display_name + " added to the organisation",
                                          sent)}});
}

Response organisation_add_candidates(Services& s, Request& r) {
    // The lease is a temporary that lives until the end of the whole return expression, so the
    // connection is still held while the candidates are read.
    return ok({{"data", organisation_candidates(*s.db.acquire(), r.param("organisationId"))}});
}

Response add_to_organisation_route(Services& s, Request& r) {
    const auto org = r.param("organisationId");
    auto ids = id_list(r, "userIds");
    // A single userId is accepted beside the list and joins it: userIds ["a"] with userId "b" adds
    // two people. The limits below apply to the combined list.
    if (auto one = http::non_empty(http::field(r, "userId"))) ids.push_back(*one);
    if (ids.empty()) return refused(400, "Please select at least one user to add", {{"type", "error"}});
    if (ids.size() > kMaxBatch) return refused(400, "Please add at most 500 people at once", {{"type", "error"}});
    std::string inviter;
    // This request names no permission template, so there is no owner check as in the routes that
    // take one.
    auto outcome = s.db.transaction([&](db::Connection& c) {
        inviter = caller_name(c, caller_id(r));
        return add_to_organisation(c, s.config, org, ids);
    });
    const bool sent = send_notices(s, inviter, outcome.notices);
    return bulk_answer(outcome, sent, "User added to organisation successfully",
                       "Users added to organisation successfully",
                       "The selected people are already in this organisation");
}

Response remove_organisation_person(Services& s, Request& r) {
    try {
        // The removal returns the person's name, so the message can be written after the commit
        // without another lookup.
        auto name = s.db.transaction(
            [&](db::Connection& c) { return remove_from_organisation(c, r.param("organisationId"), r.param("id")); });
        return ok({{"message", "User " + name + " removed from organisation"}});
    } catch (const ApiError& e) {
        return refused(e.status(), e.what());
    }
}

// ---- Project side

Response project_directory(Services& s, Request& r) {
    const auto project = r.param("projectId");
    auto c = s.db.acquire();
    // A project without a known host continues with an empty organisation id instead of stopping
    // here. The host is the organisation whose project templates are listed.
    const auto host = projects::host_of(*c, project).value_or("");
    return ok({{"directory",
                json::object{{"users", project_people(*c, project)},
                             {"projectPermissionTemplates",
                              templates_json(access::list_templates(*c, host, access::Scope::project, project))},
                             {"organisations", project_organisation_choices(*c, project, host, caller_id(r))}}}});
}

Response project_add_candidates(Services& s, Request& r) {
    const auto project = r.param("projectId");
    // The candidates depend on the caller as well as on the project, so two people may be offered
    // different lists. The templates come from the host organisation, as in project_directory().
    auto c = s.db.acquire();
    const auto host = projects::host_of(*c, project).value_or("");
    return ok({{"data", project_candidates(*c, project, host, caller_id(r))},
               {"templates", templates_json(access::list_templates(*c, host, access::Scope::project, project))}});
}

// The caller's map in the project, for the owner-template rule.
access::PermissionMap project_map(db::Connection& c, const std::string& user, const std::string& project) {
    // The organisation is left empty because the project's own add routes have none in their path.
    // A caller without access gets an empty map and no error, and check_owner_grant() then decides
    // on that map.
    auto a = access::find_project_access(c, user, {}, project);
    return a ? access::project_permissions(c, *a) : access::PermissionMap{};
}

Response create_and_add(Services& s, Request& r) {
    const auto project = r.param("projectId");
    FieldErrors errors;
    Person p;
    p.email = email_field(r, "email", "Email is required", errors);
    p.first_name = name_field(r, "firstName", "First name", errors);
    // Adds the message only when name_field() has recorded none. An invalid first name also comes
    // back empty and would otherwise be reported twice, once as invalid and once as missing.
    if (p.first_name.empty() && !errors.contains("firstName")) errors["firstName"].push_back("First name is required");
    p.last_name = name_field(r, "lastName", "Last name", errors);
    p.job_title = name_field(r, "jobTitle", "Job title", errors);
    const auto org = http::text_field(r, "organisationId");
    // The organisation and the template are required here, unlike the template in add_or_create().
    // Missing fields are collected rather than answered one by one, so the form can show them
    // together.
    if (org.empty()) errors["organisationId"].push_back("Organisation is required");
    const auto template_id = http::text_field(r, "projectPermissionTemplateId");
    if (template_id.empty()) errors["projectPermissionTemplateId"].push_back("Permission template is required");
    if (!errors.empty()) return http::form_errors(400, errors);

    std::string inviter, org_name;
    auto outcome = s.db.transaction([&](db::Connection& c) {
        // Runs first in the transaction, so that someone who may not hand out the owner template
        // is refused before an account is created.
        check_owner_grant(c, template_id, project_map(c, caller_id(r), project), "can_manage_project_permissions");
        inviter = caller_name(c, caller_id(r));
        // Read for the message about a pending membership below; an organisation that is not found
        // leaves the name empty.
        org_name = organisations::name_of(c, org).value_or("");
        return create_and_add_to_project(c, s.config, project, org, p, template_id, caller_id(r));
    });
    // Any result other than added is answered as already in the project. A new value of Result
    // would get this text too, unless it is handled before this point.
    if (outcome.result != Result::added)
        return ok(
            {{"success", false}, {"info", true}, {"message", outcome.display_name + " is already in this project"}});
    // As in add_or_create(), an added person must come with a notice, since it is dereferenced
    // here.
    const bool sent = send_notices(s, inviter, {*outcome.notice});
    std::string message = outcome.created ? "Account created for " + p.email + " and added to the project"
                                          : outcome.display_name + " added to the project";
    // The person is in the project although the membership is still undecided. The sentence starts
    // with a full stop and has none at its end, because the return below adds the last one: "...
    // added to the project. Their membership of ... awaits the organisation's approval."
    if (outcome.pending) message += ". Their membership of " + org_name + " awaits the organisation's approval";
    return ok({{"info", false}, {"message", with_mail_note(message + ".", sent)}});
}

Response add_to_project_route(Services& s, Request& r) {
    const auto project = r.param("projectId");
    auto ids = id_list(r, "userOrgUserIds");
    const auto template_id = http::text_field(r, "projectPermissionTemplateId");
    // These refusals come before the transaction, so a request without people, with too many or
    // without a template opens none.
    if (ids.empty()) return refused(400, "Please select at least one user to add", {{"type", "error"}});
    if (ids.size() > kMaxBatch) return refused(400, "Please add at most 500 people at once", {{"type", "error"}});
    if (template_id.empty()) return refused(400, "Permission template is required", {{"type", "error"}});
    std::string inviter;
    // Declared outside the try block because the notices and the answer need it after the commit.
    BulkOutcome outcome;
    try {
        outcome = s.db.transaction([&](db::Connection& c) {
            // The one template goes to the whole batch, so a single check covers everybody in it.
            check_owner_grant(c, template_id, project_map(c, caller_id(r), project), "can_manage_project_permissions");
            inviter = caller_name(c, caller_id(r));
            return add_to_project(c, s.config, project, caller_id(r), ids, template_id);
        });
    } catch (const ApiError& e) {
        // Caught here and not left to answered(), so that this refusal carries the same type as
        // the ones above. A unique violation is not caught here; it reaches answered() and becomes
        // the 409 that suggests a retry.
        return refused(e.status(), e.what(), {{"type", "error"}});
    }
    const bool sent = send_notices(s, inviter, outcome.notices);
    // The counts come from the outcome and not from the request, so people who were already in the
    // project are reported separately.
    return bulk_answer(outcome, sent, "User added to project successfully", "Users added to project successfully",
                       "The selected people are already in this project");
}

Response create_with_director_route(Services& s, Request& r) {
    FieldErrors errors;
    DirectorSetup setup;
    setup.organisation_name = name_field(r, "organisationName", "Organisation name", errors);
    // The same guard as in create_and_add(): no "required" message on top of one that name_field()
    // has already recorded. It is repeated for the director's first name below.
    if (setup.organisation_name.empty() && !errors.contains("organisationName"))
        errors["organisationName"].push_back("Organisation name is required");
    if (auto d = http::non_empty(http::field(r, "organisationDescription"))) {
        if (char_length(*d) > 500)
            errors["organisationDescription"].push_back("Description must be less than 500 characters");
        setup.description = d;
    }
    // The limits apply to the normalised number, not to what was typed. An empty one is allowed
    // and skips the lower limit; one of two characters is refused.
    setup.business_number = organisations::normalise_business_number(http::text_field(r, "businessNumber"));
    if (!setup.business_number.empty() && char_length(setup.business_number) < 3)
        errors["businessNumber"].push_back("Business number must be at least 3 characters");
    if (char_length(setup.business_number) > 50)
        errors["businessNumber"].push_back("Business number must be less than 50 characters");
    // Left unset when the field is empty, so a missing discipline is not passed on as an empty
    // text. An invalid one is empty too, but its error stops the request below.
    if (auto d = name_field(r, "discipline", "Discipline", errors); !d.empty()) setup.discipline = d;
    setup.director.email = email_field(r, "directorEmail", "Director email is required", errors);
    setup.director.first_name = name_field(r, "directorFirstName", "First name", errors);
    if (setup.director.first_name.empty() && !errors.contains("directorFirstName"))
        errors["directorFirstName"].push_back("Director first name is required");
    setup.director.last_name = name_field(r, "directorLastName", "Last name", errors);
    setup.director.job_title = name_field(r, "directorJobTitle", "Job title", errors);
    // Not validated here. The route's access rule reads the same body field to decide which
    // project the caller needs rights in.
    setup.project_id = http::text_field(r, "projectId");
    setup.template_id = http::text_field(r, "projectPermissionTemplateId");
    if (setup.template_id.empty())
        errors["projectPermissionTemplateId"].push_back("Project permission template is required");
    if (!errors.empty()) return http::form_errors(400, errors);
    // Taken from the session's caller and not from the body, so a request cannot name somebody
    // else as the creator.
    setup.created_by = caller_id(r);

    std::string inviter;
    DirectorOutcome outcome;
    try {
        // The organisation and its director are created in one transaction, so a failure does not
        // leave an organisation without its administrator.
        outcome = s.db.transaction([&](db::Connection& c) {
            check_owner_grant(c, setup.template_id, project_map(c, caller_id(r), setup.project_id),
                              "can_manage_project_permissions");
            inviter = caller_name(c, caller_id(r));
            return create_with_director(c, s.config, setup);
        });
    } catch (const db::ConstraintError& e) {
        // Handled here because answered() would explain a unique violation as two people acting at
        // the same moment. In this route it is answered as a duplicate organisation, which a retry
        // would not cure.
        if (e.kind() != db::ConstraintError::Kind::unique) throw;
        return refused(409, "An organisation with identical details already exists.");
    } catch (const ApiError& e) {
        return refused(e.status(), e.what());
    }
    // The director's notice is dereferenced untested, so create_with_director() must always supply
    // one when it returns.
    const bool sent = send_notices(s, inviter, {*outcome.director.notice});
    return ok(
        {{"organisationId", outcome.organisation_id},
         {"message", with_mail_note("Organisation \"" + setup.organisation_name + "\" created successfully", sent)}});
}

Response remove_project_person(Services& s, Request& r) {
    // Has no try block of its own: a refusal thrown by the removal is turned into an answer by
    // answered(), which wraps this route when it is registered.
    auto name = s.db.transaction(
        [&](db::Connection& c) { return remove_from_project(c, r.param("projectId"), r.param("id")); });
    return ok({{"message", "User " + name + " removed from project"}});
}

Response project_organisations_route(Services& s, Request& r) {
    // The connection is held by a temporary until the answer has been built.
    return ok({{"organisations", project_organisations(*s.db.acquire(), r.param("projectId"))}});
}

}  // namespace

void register_routes(http::Router& router, Services& s) {
    // Makes the directory's people available to the search under the name "directory".
    search::register_provider("directory", "people", search::people);
    // Short forms for the two kinds of access rule. Called without an argument, as for the plain
    // lists, they name no ability; the routes that add or remove people name the one they need.
    const auto org = [](const char* ability = "") { return Access::org_member("directory", ability); };
    const auto project = [](const char* ability = "") { return Access::project_member("directory", ability); };
    router.add({Method::get, "/api/organisation/{organisationId}/directory", org(), bind(s, organisation_directory)});
    router.add({Method::get, "/api/organisation/{organisationId}/directory/add", org("can_add_people"),
                bind(s, organisation_add_candidates)});
    // The path has no organisation or project, so the rule can ask only for a signed-in caller.
    // lookup_user() has to check the rights itself.
    router.add({Method::get, "/api/directory/lookup-user", Access::signed_in(), bind(s, lookup_user)});
    // The routes that change data are wrapped in answered(), so their refusals have the shape the
    // screens read. The reading routes are bound directly, and their exceptions are left to the
    // code that called the handler.
    router.add({Method::post, "/api/directory/organisations/{organisationId}/users/add-or-create",
                org("can_add_people"), bind(s, answered<add_or_create>), BodyKind::json});
    router.add({Method::post, "/api/directory/organisations/{organisationId}/users/add", org("can_add_people"),
                bind(s, answered<add_to_organisation_route>), BodyKind::json});
    router.add({Method::del, "/api/directory/organisations/{organisationId}/users/{id}", org("can_remove_people"),
                bind(s, answered<remove_organisation_person>)});

    router.add({Method::get, "/api/project/{organisationId}/{projectId}/directory/people", project(),
                bind(s, project_directory)});
    router.add({Method::get, "/api/project/{organisationId}/{projectId}/directory/people/add",
                project("can_add_people"), bind(s, project_add_candidates)});
    router.add({Method::get, "/api/project/{organisationId}/{projectId}/directory/organisations", project(),
                bind(s, project_organisations_route)});
    // The path names the project but no organisation, which is why project_map() looks up the
    // caller's access by project alone.
    router.add({Method::post, "/api/directory/{projectId}/users/create-and-add", project("can_add_people"),
                bind(s, answered<create_and_add>), BodyKind::json});
    router.add({Method::post, "/api/directory/{projectId}/users/add", project("can_add_people"),
                bind(s, answered<add_to_project_route>), BodyKind::json});
    router.add({Method::del, "/api/directory/{projectId}/users/{id}", project("can_remove_people"),
                bind(s, answered<remove_project_person>)});
    // No project appears in this path, so the rule is told to take its id from projectId in the
    // body. The handler reads the same field, so the project that is checked is the one that is
    // used. Renaming the field means changing both places.
    router.add({Method::post, "/api/directory/organisations/create-with-director",
                project("can_add_people").from(IdSource::body("projectId")),
                bind(s, answered<create_with_director_route>), BodyKind::json});
}

}  // namespace brenso::directory
