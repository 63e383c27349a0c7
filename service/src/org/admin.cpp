/*
 * Runs administrator commands given as command-line arguments. run_admin collects the options into
 * a map and picks the command; add_project_member checks them and makes all its changes in one
 * transaction. Results pair a status with a text: 0 for done, 1 when the data does not allow it, 2
 * for wrong usage.
 */
#include "org/admin.hpp"

#include "auth/session.hpp"
#include "core/ids.hpp"
#include "org/common.hpp"

#include <map>

namespace brenso::org {

std::string admin_help() {
    return "Administrator commands: brenso-service admin COMMAND [options] [--data-dir DIR] [--database URL]\n\n"
           "  add-project-member --email ADDRESS --project PROJECT_ID --organisation ORGANISATION_ID\n"
           "                     [--template TEMPLATE_NAME_OR_ID]\n"
           "      Puts an existing account into a project for one of the project's organisations.\n";
}

namespace {

AdminResult add_project_member(db::Database& db, const std::map<std::string, std::string>& o) {
    // An option left out and one given as empty text both come back empty, so the check below
    // treats them alike.
    auto need = [&](const char* k) -> std::string {
        auto it = o.find(k);
        return it == o.end() ? std::string() : it->second;
    };
    auto email = need("--email"), project = need("--project"), organisation = need("--organisation");
    auto tmpl = need("--template");
    if (email.empty() || project.empty() || organisation.empty())
        return {2, "add-project-member needs --email, --project and --organisation"};
    try {
        return db.transaction([&](db::Connection& c) -> AdminResult {
            // The address is trimmed and lowered to match email_key, while the messages repeat it
            // as typed. The refusals below all come before the first write, so returning early
            // changes nothing.
            auto user = c.query_one("SELECT id FROM users WHERE email_key = $1", {lower(trim(email))});
            if (!user) return {1, "no account with the address " + email};
            auto p = c.query_one("SELECT organisation_id FROM projects WHERE id = $1", {project});
            if (!p) return {1, "no project " + project};
            if (!c.query_one("SELECT id FROM organisations WHERE id = $1", {organisation}))
                return {1, "no organisation " + organisation};
            const auto host = p->text(0);
            std::optional<std::string> template_id;
            if (!tmpl.empty()) {
                // Templates belong to the host organisation, not to the one the person represents,
                // and may be tied to this project or to none.
                auto t = c.query_one(
                    "SELECT id FROM permission_templates WHERE scope = 'project' AND organisation_id = $1"
                    " AND (project_id = $2 OR project_id IS NULL) AND (id = $3 OR name = $3)",
                    {host, project, tmpl});
                if (!t) return {1, "no project template " + tmpl + " in this project"};
                template_id = t->text(0);
            }
            auto now = auth::now_text();
            // A person already in the organisation keeps the existing row, status included; this
            // lets them join a second project for it.
            c.execute(
                "INSERT INTO organisation_members (id, organisation_id, user_id, status, created_at, updated_at)"
                " VALUES ($1, $2, $3, 'member', $4, $4) ON CONFLICT (organisation_id, user_id) DO NOTHING",
                {ids::random_id(), organisation, user->text(0), now});
            // COALESCE fills only empty columns: someone whose primary organisation is A keeps A.
            c.execute(
                "UPDATE users SET primary_organisation_id = COALESCE(primary_organisation_id, $1),"
                " active_organisation_id = COALESCE(active_organisation_id, $1) WHERE id = $2",
                {organisation, user->text(0)});
            // No conflict clause here: a repeated membership raises ConstraintError, which leaves
            // the transaction and becomes the "already in project" answer.
            c.execute(
                "INSERT INTO project_members (id, project_id, user_id, organisation_id, permission_template_id,"
                " created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $6)",
                {ids::random_id(), project, user->text(0), organisation, template_id, now});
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
    // Options come in pairs: for "--project p1" the name is at i = 1 and the value at 2, and the
    // extra step moves on to 3. A name without a value is refused, and a repeated option keeps its
    // last value.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (!args[i].starts_with("--") || i + 1 >= args.size()) return {2, "unexpected argument " + args[i]};
        options[args[i]] = args[i + 1];
        ++i;
    }
    if (args[0] == "add-project-member") return add_project_member(db, options);
    return {2, "unknown administrator command " + args[0] + "\n" + admin_help()};
}

}  // namespace brenso::org
