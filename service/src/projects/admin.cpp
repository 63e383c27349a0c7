/*
 * Runs administrator commands from the command line directly against the database. run_admin()
 * collects the options as name and value pairs and hands them to the command, which does its
 * checks and writes in one transaction. The outcome is an AdminResult: status 2 for wrong usage, 1
 * for a refused command and 0 for success.
 */
#include "projects/admin.hpp"

#include "access/membership.hpp"
#include "auth/users.hpp"
#include "core/text.hpp"
#include "organisations/store.hpp"
#include "projects/store.hpp"

#include <map>

namespace brenso::projects {

std::string admin_help() {
    return "Administrator commands: brenso-service admin COMMAND [options] [--data-dir DIR] [--database URL]\n\n"
           "  add-project-member --email ADDRESS --project PROJECT_ID --organisation ORGANISATION_ID\n"
           "                     [--template TEMPLATE_NAME_OR_ID]\n"
           "      Puts an existing account into a project for one of the project's organisations.\n"
           "  restore-organisation ORGANISATION_ID\n"
           "      Brings back a deleted organisation with its projects and people, within the retention period\n"
           "      (--deletion-retention, default 30 days).\n"
           "  restore-project PROJECT_ID\n"
           "      Brings back a deleted project and its people, within the retention period.\n";
}

namespace {

AdminResult add_project_member(db::Database& db, const std::map<std::string, std::string>& o) {
    // A missing option reads as an empty string, so leaving it out and giving it an empty value
    // are treated alike.
    auto need = [&](const char* k) -> std::string {
        auto it = o.find(k);
        return it == o.end() ? std::string() : it->second;
    };
    auto email = need("--email"), project = need("--project"), organisation = need("--organisation");
    auto tmpl = need("--template");
    if (email.empty() || project.empty() || organisation.empty())
        return {2, "add-project-member needs --email, --project and --organisation"};
    try {
        // Each refusal returns before the first write, so ending the transaction with a result of
        // status 1 leaves no partial membership behind.
        return db.transaction([&](db::Connection& c) -> AdminResult {
            auto user = c.query_one("SELECT id FROM users WHERE email_key = $1", {lower(trim(email))});
            if (!user) return {1, "no account with the address " + email};
            auto host = host_of(c, project);
            if (!host) return {1, "no project " + project};
            if (!organisations::name_of(c, organisation)) return {1, "no organisation " + organisation};
            // A deleted project or organisation takes nobody in until it is restored.
            if (c.query_one("SELECT p.id FROM projects p, organisations o WHERE p.id = $1 AND o.id = $2"
                            " AND (p.deleted_at IS NOT NULL OR o.deleted_at IS NOT NULL)",
                            {project, organisation}))
                return {1, "project " + project + " or organisation " + organisation + " is deleted"};
            std::optional<std::string> template_id;
            if (!tmpl.empty()) {
                // The search is given the host organisation, not the one the person will
                // represent. Without --template the id stays empty and the member is added with no
                // template.
                template_id = access::find_project_template(c, *host, project, tmpl);
                if (!template_id) return {1, "no project template " + tmpl + " in this project"};
            }
            const auto user_id = user->text(0);
            // The person joins the organisation before the project, because the project membership
            // names that organisation.
            access::add_org_member(c, organisation, user_id, "member", std::nullopt);
            auth::adopt_organisation(c, user_id, organisation, false);
            access::add_project_member(c, project, user_id, organisation, template_id, std::nullopt);
            return {0, email + " added to project " + project};
        });
    } catch (const db::ConstraintError&) {
        return {1, email + " is already in project " + project};
    }
}

}  // namespace

AdminResult run_admin(db::Database& db, const std::vector<std::string>& args) {
    if (args.empty() || args[0] == "--help") return {args.empty() ? 2 : 0, admin_help()};
    std::map<std::string, std::string> options;
    // Options are read two words at a time, and the second ++i steps over the value. In "--email A
    // --project" the last name has no value and is refused. A repeated option keeps its last
    // value. Names are not checked against a list here.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (!args[i].starts_with("--") || i + 1 >= args.size()) return {2, "unexpected argument " + args[i]};
        options[args[i]] = args[i + 1];
        ++i;
    }
    if (args[0] == "add-project-member") return add_project_member(db, options);
    return {2, "unknown administrator command " + args[0] + "\n" + admin_help()};
}

}  // namespace brenso::projects
