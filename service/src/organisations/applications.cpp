/*
 * Lists the applications to join an organisation and settles the pending ones. The approve and
 * reject routes build a Review from the request and run the matching function in one transaction.
 * Both functions first read the application, then change the membership where needed, and close
 * the application last. Closing repeats the pending test in its UPDATE, so an application settled
 * in the meantime is reported as a conflict rather than reviewed twice.
 */
#include "organisations/applications.hpp"

#include "access/membership.hpp"
#include "access/templates.hpp"
#include "app/handler.hpp"
#include "auth/users.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "http/fields.hpp"
#include "organisations/store.hpp"

namespace brenso::organisations {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::BodyKind;
using http::Method;
using http::ok;
using http::opt;
using http::Request;
using http::Response;

namespace {

// What a review needs from the stored application: whose membership it concerns, and whether
// rejecting it may have to touch that membership at all.
struct Pending {
    std::string user_id;
    bool raised_by_project_admin = false;
};

// The organisation is part of the lookup, so an application id belonging to another organisation
// gets the same 404 as an unknown one.
Pending pending_application(db::Connection& c, const Review& review) {
    auto row = c.query_one(
        "SELECT user_id, status, initiated_by_user_id, project_id FROM join_applications"
        " WHERE id = $1 AND organisation_id = $2",
        {review.application_id, review.organisation_id});
    if (!row) throw ApiError(404, "Application not found");
    if (row->text(1) != "pending") throw ApiError(409, "Only pending applications can be reviewed");
    // Either column is enough: a row with a project but no initiator counts as raised by a project
    // administrator. Only when both are NULL is the flag false.
    return {row->text(0), !row->is_null(2) || !row->is_null(3)};
}

// Must run in the same transaction as the membership change, so that the two stand or fall
// together. It matches on the application id without the organisation, relying on
// pending_application having checked that pair before.
void close_application(db::Connection& c, const Review& review, std::string_view status) {
    auto changed = c.execute(
        "UPDATE join_applications SET status = $1, admin_response = $2, reviewed_by_user_id = $3, reviewed_at = $4"
        " WHERE id = $5 AND status = 'pending'",
        {status, review.response, review.reviewer_id, now_text(), review.application_id});
    // No changed row means the application stopped being pending after pending_application read
    // it. Throwing here takes the caller out of its transaction before it can finish.
    if (changed == 0) throw ApiError(409, "Only pending applications can be reviewed");
}

}  // namespace

// Checks the template before writing anything. Without a template id the check is skipped and the
// membership is set with no template.
void approve_application(db::Connection& c, const Review& review) {
    auto application = pending_application(c, review);
    if (review.template_id) {
        auto t = access::find_template(c, *review.template_id);
        // The template must exist, be meant for organisations and belong to this one. A project
        // template of the same organisation is refused with the same 400 as an unknown id.
        if (!t || t->scope != access::Scope::organisation || t->organisation_id != review.organisation_id)
            throw ApiError(400, "Permission template not found in this organisation");
    }
    access::set_org_membership(c, review.organisation_id, application.user_id, "member", review.template_id);
    auth::adopt_organisation(c, application.user_id, review.organisation_id, false);
    close_application(c, review, "approved");
}

// An application with neither initiator nor project is simply closed, without looking at
// memberships. For the others a membership changes only if it exists and is still "pending"; the
// application is closed as rejected in either case.
void reject_application(db::Connection& c, const Review& review) {
    auto application = pending_application(c, review);
    // Someone a project administrator brought in keeps the project; only the organisation
    // membership that waited for this review is refused. Active members stay as they are.
    if (application.raised_by_project_admin) {
        auto m = access::find_org_membership(c, application.user_id, review.organisation_id);
        if (m && m->status == "pending")
            access::set_org_membership(c, review.organisation_id, application.user_id, "unaffiliated", std::nullopt);
    }
    close_application(c, review, "rejected");
}

namespace {

// Gathers what the review page needs in one reply: the organisation's name, its applications and
// the organisation templates to choose from on approval. The name is read first because it also
// tells whether the organisation exists.
Response list(Services& s, Request& r) {
    const auto org = r.param("organisationId");
    auto lease = s.db.acquire();
    auto& c = *lease;
    auto name = name_of(c, org);
    if (!name) throw ApiError(404, "Organisation not found");
    json::array applications;
    // Fields are read by position, as first_name and last_name occur twice, at 2 and 3 for the
    // applicant and at 9 and 10 for the initiator. Changing the SELECT means renumbering below.
    // The LEFT JOINs keep applications that have no initiator or project, whose names then come
    // out as null. Pending ones sort first, then newest first, with the id settling ties.
    for (const auto& row :
         c.query("SELECT j.id, j.status, u.first_name, u.last_name, u.email, j.message, j.created_at, j.reviewed_at,"
                 " j.initiated_by_user_id, i.first_name, i.last_name, p.name, j.admin_response, j.project_id"
                 " FROM join_applications j JOIN users u ON u.id = j.user_id"
                 " LEFT JOIN users i ON i.id = j.initiated_by_user_id LEFT JOIN projects p ON p.id = j.project_id"
                 " WHERE j.organisation_id = $1"
                 " ORDER BY CASE WHEN j.status = 'pending' THEN 0 ELSE 1 END, j.created_at DESC, j.id",
                 {org}))
        applications.push_back(json::object{{"id", row.text(0)},
                                            {"status", row.text(1)},
                                            {"userFirstName", opt(row.opt_text(2))},
                                            {"userLastName", opt(row.opt_text(3))},
                                            {"userEmail", opt(row.opt_text(4))},
                                            {"message", opt(row.opt_text(5))},
                                            {"dateCreated", row.text(6)},
                                            {"dateReviewed", opt(row.opt_text(7))},
                                            {"initiatedByUserId", opt(row.opt_text(8))},
                                            {"initiatorFirstName", opt(row.opt_text(9))},
                                            {"initiatorLastName", opt(row.opt_text(10))},
                                            {"projectName", opt(row.opt_text(11))},
                                            {"adminResponse", opt(row.opt_text(12))},
                                            {"projectId", opt(row.opt_text(13))}});
    json::array templates;
    // Counting the enabled permissions takes one further call for each template.
    for (const auto& t : access::list_templates(c, org, access::Scope::organisation))
        templates.push_back(
            json::object{{"id", t.id},
                         {"name", t.name},
                         {"description", opt(t.description)},
                         {"permissionCount", static_cast<std::int64_t>(access::enabled_permissions(c, t.id).size())}});
    return ok({{"organisation", json::object{{"id", org}, {"name", *name}}},
               {"applications", applications},
               {"permissionTemplates", templates}});
}

// The order of the initialisers must follow the fields of Review, since most of them are strings
// and a swap would still compile. The organisation comes from the path and the reviewer is the
// caller, so the body can set neither.
Review review_of(const Request& r) {
    Review review{http::text_field(r, "applicationId"), r.param("organisationId"), http::caller_id(r),
                  http::non_empty(http::field(r, "permissionTemplateId")),
                  http::non_empty(http::field(r, "adminResponse"))};
    if (review.application_id.empty()) throw ApiError(400, "Application id is required");
    // A message of exactly 1000 characters passes and one of 1001 is refused. This happens before
    // the transaction starts.
    if (review.response && char_length(*review.response) > 1000)
        throw ApiError(400, "Response message must be 1000 characters or fewer.");
    return review;
}

Response approve(Services& s, Request& r) {
    auto review = review_of(r);
    s.db.transaction([&](db::Connection& c) { approve_application(c, review); });
    return ok({{"message", "Application approved successfully"}});
}

Response reject(Services& s, Request& r) {
    auto review = review_of(r);
    // Drops a template id sent along with a rejection, as the field has a meaning only for
    // approval.
    review.template_id.reset();
    s.db.transaction([&](db::Connection& c) { reject_application(c, review); });
    return ok({{"message", "Application rejected"}});
}

}  // namespace

// Reading the list takes the "user_applications" permission; the two reviewing routes also name
// "can_review_applications". The list's path says "organisation" where the other two say
// "organisations".
void register_application_routes(http::Router& router, Services& s) {
    router.add({Method::get, "/api/organisation/{organisationId}/user-applications",
                Access::org_member("user_applications"), bind(s, list)});
    router.add({Method::post, "/api/organisations/{organisationId}/user-applications/approve",
                Access::org_member("user_applications", "can_review_applications"), bind(s, approve), BodyKind::json});
    router.add({Method::post, "/api/organisations/{organisationId}/user-applications/reject",
                Access::org_member("user_applications", "can_review_applications"), bind(s, reject), BodyKind::json});
}

}  // namespace brenso::organisations
