// GET /api/search: every registered provider, scoped to the caller's place.
#include "access/membership.hpp"
#include "app/handler.hpp"
#include "app/modules.hpp"
#include "auth/users.hpp"
#include "core/text.hpp"
#include "http/fields.hpp"
#include "organisations/store.hpp"
#include "search/index.hpp"
#include "search/providers.hpp"

namespace brenso::search {

namespace json = boost::json;
using http::Access;
using http::ApiError;
using http::Method;
using http::Request;
using http::Response;

namespace {

constexpr std::size_t kPerProvider = 8;
// Shared by the providers of a group: with 8 results from each, two fill 16 places, a third gets
// the last 4 and a fourth is not asked.
constexpr std::size_t kPerGroup = 20;
constexpr std::size_t kMinQueryChars = 2;

// Every reply carries all of kGroups as keys. The provider loop relies on it too: the group it
// looks up is already an array, since register_provider refuses other group names.
json::object empty_groups() {
    json::object groups;
    for (auto g : kGroups) groups[g] = json::array();
    return groups;
}

// Settles the place, then splits the text into terms, then asks the providers one after another on
// the same connection, in registration order, which is also the order of the results within a
// group.
Response search(Services& s, Request& r) {
    const auto text = trim(r.query_value("q").value_or(""));
    auto organisation = trim(r.query_value("organisationId").value_or(""));
    const auto project = trim(r.query_value("projectId").value_or(""));
    const auto& user = http::caller_id(r);
    auto groups = empty_groups();

    auto lease = s.db.acquire();
    auto& c = *lease;
    db::ReadSnapshot snapshot(c);
    Context ctx;
    ctx.user_id = user;
    ctx.engine = c.engine();
    ctx.limit = kPerProvider;
    // The place is checked before the query is looked at: outsiders learn nothing, not even
    // that a place exists.
    if (!project.empty()) {
        auto place = access::find_project_access(c, user, organisation, project);
        if (!place) throw ApiError(404, "Project not found");
        // With only a project given, the organisation is the one the caller is in the project
        // through. This line and the permission map read the place, so both must come before it is
        // moved into the context.
        if (organisation.empty()) organisation = place->member_organisation_id;
        ctx.project_permissions = access::project_permissions(c, *place);
        ctx.project = std::move(place);
        ctx.project_id = project;
    }
    if (!organisation.empty()) {
        // An absent map is not a refusal by itself: callers with project access, or who represent
        // the organisation in some project, go on without one, so providers must expect it to be
        // missing.
        ctx.organisation_permissions = access::org_permissions(c, user, organisation);
        if (!ctx.project && !ctx.organisation_permissions && !access::represents_in_a_project(c, user, organisation))
            throw ApiError(404, "Organisation not found");
        ctx.organisation_id = organisation;
        // As the layouts say: inside a project, whether the organisation hosts it; elsewhere its account type.
        ctx.host_organisation =
            ctx.project ? organisation == ctx.project->host_organisation_id
                        : organisations::account_type(c, organisation) == std::optional<std::string>("host");
        auto person = auth::find_person(c, user);
        ctx.primary_organisation = person && person->opt_text("primary_organisation_id") == organisation;
    }
    // No place, or a text under 2 characters, is an ordinary reply with empty groups, not an
    // error. A longer text may still yield no terms, which is answered the same way below.
    if (ctx.organisation_id.empty() || char_length(text) < kMinQueryChars)
        return http::ok({{"results", std::move(groups)}});
    ctx.terms = query_terms(text);
    if (ctx.terms.empty()) return http::ok({{"results", std::move(groups)}});
    ctx.match = match_expression(ctx.engine, ctx.terms);

    for (const auto& p : providers()) {
        auto& list = groups[p.group].as_array();
        if (list.size() >= kPerGroup) continue;
        for (auto& found : p.provider(c, ctx)) {
            if (list.size() >= kPerGroup) break;
            list.push_back(json::object{{"title", std::move(found.title)},
                                        {"subtitle", std::move(found.subtitle)},
                                        {"url", std::move(found.url)}});
        }
    }
    return http::ok({{"results", std::move(groups)}});
}

}  // namespace

void register_routes(http::Router& router, Services& s) {
    register_provider("settings", "settings-pages", settings_pages);
    register_provider("tools", "tool-pages", tool_pages);
    router.add({Method::get, "/api/search", Access::signed_in(), bind(s, search)});
}

}  // namespace brenso::search
