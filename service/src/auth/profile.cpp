/*
 * Serves the onboarding screens and the profile picture. The onboarding handlers read and save the
 * caller's own record, taking the person from caller_id and not from the request body. The avatar
 * handlers keep two things in step, the key on the person's record and the stored image, by
 * changing the record through set_avatar inside the work handed to files::replace or to a
 * transaction. register_profile_routes ties each handler to its path, access rule and body kind.
 */
#include "auth/profile.hpp"

#include "app/handler.hpp"
#include "auth/users.hpp"
#include "core/text.hpp"
#include "files/store.hpp"
#include "http/fields.hpp"
#include "http/name_fields.hpp"

namespace brenso::auth {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::BodyKind;
using http::caller_id;
using http::field;
using http::Method;
using http::ok;
using http::opt;
using http::Request;
using http::Response;

namespace {

constexpr std::size_t kMaxAvatar = 5u << 20;

Response onboarding_layout(Services& s, Request& r) {
    auto lease = s.db.acquire();
    auto p = find_person(*lease, caller_id(r));
    // A signed-in caller can still have no person record; that is answered like a missing session.
    if (!p) throw ApiError(401, "Not signed in");
    json::object out =
        http::success({{"user", json::object{{"firstName", p->text("first_name")},
                                             {"lastName", p->text("last_name")},
                                             {"jobTitle", p->text("job_title")},
                                             {"phoneNumber", opt(p->opt_text("phone_number"))},
                                             {"avatarUrl", http::url_or_null(p->opt_text("avatar_key"), kAvatarBase)},
                                             {"organisationId", opt(p->opt_text("primary_organisation_id"))}}},
                       {"organisationName", opt(p->opt_text("primary_name"))}});
    // The member is present only once onboarding is finished, so its absence means the person
    // stays on the onboarding screens.
    if (p->boolean("onboarding_complete")) out["redirectTo"] = "/dashboard";
    return Response::json(200, out);
}

Response onboarding_profile(Services& s, Request& r) {
    Profile p{http::checked_name(http::text_field(r, "firstName"), "First name"),
              http::checked_name(http::text_field(r, "lastName"), "Last name"),
              http::checked_name(field(r, "jobTitle"), "Job title"), http::non_empty(field(r, "phoneNumber")), false};
    const auto* complete = r.json.is_object() ? r.json.as_object().if_contains("complete") : nullptr;
    // Only the JSON value true completes onboarding; the string "true", the number 1 or a missing
    // member gives false.
    p.complete_onboarding = complete && complete->is_bool() && complete->as_bool();
    // Either name can trigger each message: a one-character name is refused here, and lengths 2 to
    // 50 pass both checks. The optional fields below are measured only when present.
    if (char_length(p.first_name) < 2 || char_length(p.last_name) < 2)
        throw ApiError(400, "Must be at least 2 characters");
    if (char_length(p.first_name) > 50 || char_length(p.last_name) > 50)
        throw ApiError(400, "Names must be 50 characters or fewer");
    if (p.job_title && char_length(*p.job_title) > 100)
        throw ApiError(400, "Job title must be 100 characters or fewer");
    if (p.phone_number && char_length(*p.phone_number) > 30)
        throw ApiError(400, "Phone number must be 30 characters or fewer");
    save_profile(*s.db.acquire(), caller_id(r), p);
    return ok({{"message", "Profile saved"}});
}

Response upload_avatar(Services& s, Request& r) {
    const auto& user = caller_id(r);
    auto upload = files::read_image_upload(r, kMaxAvatar);
    // The callback receives the new key and the connection to record it on; the key that replace
    // returns then completes the picture's address in the answer.
    auto key = files::replace(s, upload, "user", user,
                              [&](db::Connection& c, const std::string& k) { return set_avatar(c, user, k); });
    return ok({{"message", "Profile photo updated"}, {"avatarUrl", std::string(kAvatarBase) + key}});
}

Response remove_avatar(Services& s, Request& r) {
    std::optional<std::string> old;
    s.db.transaction([&](db::Connection& c) {
        old = set_avatar(c, caller_id(r), std::nullopt);
        files::forget(c, old);
    });
    // Runs after the transaction call has returned, so an exception from it leaves the image in
    // place while the record may still name it. old is empty when set_avatar gave back no key.
    files::images(s).remove(old);
    return ok({{"message", "Profile photo removed"}});
}

Response serve_avatar(Services& s, Request& r) { return files::serve(s, r.param("key"), "user"); }

}  // namespace

void register_profile_routes(http::Router& router, Services& s) {
    router.add({Method::get, "/api/onboarding/layout", Access::signed_in(), bind(s, onboarding_layout)});
    router.add(
        {Method::post, "/api/onboarding/profile", Access::signed_in(), bind(s, onboarding_profile), BodyKind::json});
    // The body may be 64 KiB larger than the image, 5,242,880 + 65,536 = 5,308,416 bytes, so an
    // image at the full limit still fits with the data around it.
    router.add({Method::post, "/api/settings/account/profile/avatar", Access::signed_in(), bind(s, upload_avatar),
                BodyKind::file, kMaxAvatar + 64 * 1024});
    router.add({Method::del, "/api/settings/account/profile/avatar", Access::signed_in(), bind(s, remove_avatar)});
    router.add({Method::get, "/api/settings/account/profile/avatar/{key}", Access::public_(), bind(s, serve_avatar)});
}

}  // namespace brenso::auth
