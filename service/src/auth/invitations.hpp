// Invitations: an account made for someone who was added by e-mail before they had one. It has
// no password and an unconfirmed address until the person follows the e-mailed link, chooses a
// password and is signed in.
#pragma once

#include "app/services.hpp"
#include "auth/guard.hpp"
#include "db/database.hpp"
#include "http/router.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace brenso::auth {

inline constexpr std::string_view kInvitationKind = "invitation";

struct InvitedPerson {
    std::string email;  // valid, as typed
    std::string first_name;
    std::string last_name;
    std::string job_title;
};
// Creates the waiting account and returns its id; throws db::ConstraintError when the address
// already has an account.
std::string create_invited_account(db::Connection& c, const InvitedPerson& p);

// A one-time invitation for the account, leading to `lands_on` (a path of the client, such as
// "/{organisationId}/{projectId}") after sign-up. Returns the token, which only the e-mail sees.
std::string issue_invitation(db::Connection& c, const Config& config, const std::string& user_id,
                             const std::string& lands_on);

// The address of the sign-up page for the token.
std::string invitation_link(const Services& s, const std::string& token);

// GET /api/auth/invitation and POST /api/auth/invitation/accept.
void register_invitation_routes(http::Router& router, Services& s, std::shared_ptr<Guard> guard);

}  // namespace brenso::auth
