/*
 * Answers a global search with one function per kind of result. Each decides from the context
 * whether the caller may search here, in the current project or the organisation, and returns an
 * empty list if not. The database searches then join the matching ids to the tables that say who
 * belongs where, because the index alone knows nothing of visibility. The number given to
 * matching_ids must be the position of ctx.match among the parameters. Settings and tools are
 * fixed lists matched in memory.
 */
#include "search/providers.hpp"

#include "search/index.hpp"

#include <algorithm>

namespace brenso::search {

namespace {

// Uses whichever name parts are present, and the e-mail address if both are empty, so the query
// has to select all three columns.
std::string full_name(const db::Row& row) {
    auto first = row.text("first_name"), last = row.text("last_name");
    std::string name = first.empty() ? last : (last.empty() ? first : first + " " + last);
    return name.empty() ? row.text("email") : name;
}

// Outside a project, documents are searched in at most this many of the caller's projects.
constexpr std::size_t kDocumentProjects = 50;

bool in_project(const Context& ctx) { return ctx.project.has_value(); }

// The caller's map where the search runs: the project's inside one, else the organisation's.
const access::PermissionMap* place_permissions(const Context& ctx) {
    if (in_project(ctx)) return &ctx.project_permissions;
    // The pointer leads into ctx and must not outlive it. Null means there is no organisation map,
    // which may_use treats as a refusal.
    return ctx.organisation_permissions ? &*ctx.organisation_permissions : nullptr;
}

// With no ability given, only the module is asked about.
bool may_use(const Context& ctx, std::string_view module, std::string_view ability = {}) {
    const auto* map = place_permissions(ctx);
    return map && access::allows(*map, module, ability);
}

// A page of the settings or tools index: shown when the caller holds the module where the
// search runs; `host_only` pages only in host organisations.
struct Page {
    const char* module;
    const char* title;
    const char* subtitle;
    // Matched along with the title and subtitle, but not part of the result.
    const char* keywords;
    const char* url;
    bool host_only;
};

// Results follow the order of the list, and the limit counts only pages that passed the checks.
std::vector<Result> matching_pages(const Context& ctx, const std::vector<Page>& pages) {
    std::vector<Result> out;
    for (const auto& p : pages) {
        if (out.size() >= ctx.limit) break;
        if (p.host_only && !ctx.host_organisation) continue;
        if (!may_use(ctx, p.module)) continue;
        // Joined with spaces so that the last word of one field does not run into the first of the
        // next.
        if (!words_match(std::string(p.title) + " " + p.subtitle + " " + p.keywords, ctx.terms)) continue;
        out.push_back({p.title, p.subtitle, p.url});
    }
    return out;
}

}  // namespace

std::vector<Result> people(db::Connection& c, const Context& ctx) {
    std::vector<Result> out;
    if (!may_use(ctx, "directory")) return out;
    // Inside a project the people may come from several organisations, so the subtitle names
    // theirs; outside one, all are members of the same organisation.
    if (in_project(ctx)) {
        for (const auto& row :
             c.query("SELECT u.first_name, u.last_name, u.email, o.name AS organisation"
                     " FROM project_members m JOIN users u ON u.id = m.user_id"
                     " JOIN organisations o ON o.id = m.organisation_id"
                     " WHERE m.project_id = $1 AND u.id IN (" +
                         matching_ids(ctx.engine, "person", 2) +
                         ") ORDER BY u.first_name, u.last_name, u.email LIMIT " + std::to_string(ctx.limit),
                     {ctx.project_id, ctx.match}))
            out.push_back({full_name(row), row.text("email") + " · " + row.text("organisation"), "/directory/people"});
        return out;
    }
    for (const auto& row :
         c.query("SELECT u.first_name, u.last_name, u.email FROM organisation_members m"
                 " JOIN users u ON u.id = m.user_id WHERE m.organisation_id = $1 AND u.id IN (" +
                     matching_ids(ctx.engine, "person", 2) + ") ORDER BY u.first_name, u.last_name, u.email LIMIT " +
                     std::to_string(ctx.limit),
                 {ctx.organisation_id, ctx.match}))
        out.push_back({full_name(row), row.text("email"), "/directory"});
    return out;
}

std::vector<Result> organisations(db::Connection& c, const Context& ctx) {
    std::vector<Result> out;
    // Offered only inside a project. The test also guards ctx.project, which is dereferenced
    // below.
    if (!in_project(ctx) || !may_use(ctx, "directory")) return out;
    // The host is matched by its own id, so it is found even if none of its people is a project
    // member.
    for (const auto& row : c.query(
             "SELECT o.name FROM organisations o WHERE (o.id = $1 OR o.id IN"
             " (SELECT m.organisation_id FROM project_members m WHERE m.project_id = $2)) AND o.id IN (" +
                 matching_ids(ctx.engine, "organisation", 3) + ") ORDER BY o.name LIMIT " + std::to_string(ctx.limit),
             {ctx.project->host_organisation_id, ctx.project_id, ctx.match}))
        out.push_back({row.text("name"), "Organisation", "/directory/organisations"});
    return out;
}

std::vector<Result> projects(db::Connection& c, const Context& ctx) {
    std::vector<Result> out;
    // Inside a project there is nothing to list, and without an organisation there is no
    // membership to go by.
    if (in_project(ctx) || ctx.organisation_id.empty()) return out;
    // The projects the caller is in through this organisation: hosted by it, or representing it.
    for (const auto& row :
         c.query("SELECT p.id, p.name, p.project_code FROM projects p"
                 " JOIN project_members m ON m.project_id = p.id AND m.user_id = $2"
                 " WHERE (p.organisation_id = $1 OR m.organisation_id = $1) AND p.id IN (" +
                     matching_ids(ctx.engine, "project", 3) + ") ORDER BY p.name LIMIT " + std::to_string(ctx.limit),
                 {ctx.organisation_id, ctx.user_id, ctx.match})) {
        // A null code and an empty one are treated alike: the subtitle is then just "Project".
        auto code = row.opt_text("project_code").value_or("");
        out.push_back({row.text("name"), code.empty() ? std::string("Project") : std::string("Project ").append(code),
                       std::string("/").append(row.text("id")).append("/dashboard")});
    }
    return out;
}

// First collects the places whose register the caller may read, then searches them all with one
// query, so order and limit apply across projects.
std::vector<Result> documents(db::Connection& c, const Context& ctx) {
    // Where the caller may read the register: the current project, or outside one each project
    // they are in through the organisation (at most kDocumentProjects of them), each with the
    // organisation they represent there, which sees its own revisions before they are issued.
    struct Place {
        std::string project_id;
        std::string member_organisation_id;
        std::string project_name;
    };
    std::vector<Place> places;
    if (in_project(ctx)) {
        // The project name stays empty, as the subtitle shows it only outside a project.
        if (may_use(ctx, "documents", "can_view_documents"))
            places.push_back({ctx.project_id, ctx.project->member_organisation_id, {}});
    } else if (!ctx.organisation_id.empty()) {
        // The limit applies before the permission check, so a refused project still uses up one of
        // the fifty. Ordering by id after name keeps the choice the same when names are equal.
        for (const auto& row : c.query("SELECT p.id, p.name FROM projects p"
                                       " JOIN project_members m ON m.project_id = p.id AND m.user_id = $2"
                                       " WHERE p.organisation_id = $1 OR m.organisation_id = $1 ORDER BY p.name, p.id"
                                       " LIMIT " +
                                           std::to_string(kDocumentProjects),
                                       {ctx.organisation_id, ctx.user_id})) {
            // Rights can differ from project to project, so they are looked up for each one and
            // the organisation's map in ctx is not consulted.
            auto place = access::find_project_access(c, ctx.user_id, ctx.organisation_id, row.text("id"));
            if (!place || !access::allows(access::project_permissions(c, *place), "documents", "can_view_documents"))
                continue;
            places.push_back({place->project_id, place->member_organisation_id, row.text("name")});
        }
    }
    std::vector<Result> out;
    // Without places the condition below would be an empty pair of parentheses, which is not valid
    // SQL.
    if (places.empty()) return out;

    // The match expression goes first, so it is $1 however many places follow.
    db::Params params{ctx.match};
    std::string where;
    // Each place adds two parameters: the first uses $2 and $3, the second $4 and $5. The numbers
    // are taken from the size before the values are appended, so the two steps must stay in this
    // order. Pairing each project with its own member organisation keeps the organisation
    // represented in one project from opening unissued revisions in another.
    for (const auto& p : places) {
        if (!where.empty()) where += " OR ";
        where += "(d.project_id = $" + std::to_string(params.size() + 1) +
                 " AND (d.has_mail = 1 OR d.organisation_id = $" + std::to_string(params.size() + 2) + "))";
        params.emplace_back(p.project_id);
        params.emplace_back(p.member_organisation_id);
    }
    for (const auto& row :
         c.query("SELECT d.id, d.project_id, d.document_number, d.title, d.revision, d.file_name FROM documents d"
                 " WHERE d.state = 'registered' AND (" +
                     where + ") AND d.id IN (" + matching_ids(ctx.engine, "document", 1) +
                     ") ORDER BY d.document_number, d.position DESC LIMIT " + std::to_string(ctx.limit),
                 params)) {
        auto title = row.text("title");
        auto subtitle = row.text("document_number");
        // With number A-101, revision C and project Bridge the subtitle ends up as "A-101 · Rev C
        // · Bridge"; an empty revision is left out.
        if (auto rev = row.text("revision"); !rev.empty()) subtitle.append(" · Rev ").append(rev);
        std::string url;
        // Outside a project the hits may come from several, so each link starts with its project
        // id and the subtitle names the project.
        if (!in_project(ctx)) {
            const auto project = row.text("project_id");
            auto it =
                std::find_if(places.begin(), places.end(), [&](const Place& p) { return p.project_id == project; });
            if (it != places.end()) subtitle.append(" · ").append(it->project_name);
            url.append("/").append(project);
        }
        url.append("/documents/").append(row.text("id"));
        // A document without a title is shown under its file name.
        out.push_back({title.empty() ? row.text("file_name") : title, subtitle, url});
    }
    return out;
}

std::vector<Result> settings_pages(db::Connection&, const Context& ctx) {
    // These pages are all for host organisations, so a caller from another organisation in the
    // project gets none, whatever the permissions say.
    static const std::vector<Page> project_pages = {
        {"settings", "Project Settings", "Details, address and dates of the project", "preferences", "/settings", true},
        {"permissions", "Project Permissions", "Permission templates of the project", "access roles", "/permissions",
         true},
    };
    static const std::vector<Page> organisation_pages = {
        {"settings", "Organisation Settings", "Name, addresses and logo of the organisation", "preferences details",
         "/settings", false},
        {"permissions", "Permissions", "Permission templates of the organisation", "access roles", "/permissions",
         false},
        {"user_applications", "User Applications", "Requests to join the organisation", "join requests",
         "/user-applications", false},
    };
    if (in_project(ctx)) return matching_pages(ctx, project_pages);
    // The organisation's own administration is reached from the caller's own organisation only.
    if (!ctx.primary_organisation) return {};
    return matching_pages(ctx, organisation_pages);
}

std::vector<Result> tool_pages(db::Connection&, const Context& ctx) {
    static const std::vector<Page> pages = {
        {"tools", "Tools", "The lists each tool offers", "settings tool", "/tools", true},
        {"tools", "Document Settings", "Document types, statuses and disciplines", "tool templates",
         "/tools/document-templates", true},
        {"tools", "Mail Settings", "Mail types, statuses, responses and text templates",
         "tool templates correspondence", "/tools/mail-templates", true},
    };
    // Inside a project the primary organisation is not asked about; there, matching_pages decides
    // by module and host organisation.
    if (!in_project(ctx) && !ctx.primary_organisation) return {};
    return matching_pages(ctx, pages);
}

}  // namespace brenso::search
