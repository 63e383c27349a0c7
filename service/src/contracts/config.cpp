/*
 * Reads, creates and activates the settings that contracts choose from, and shapes them as JSON.
 * Records belong to an organisation, and types and statuses may instead belong to one project; a
 * row in contract_option_activations makes an organisation's record usable in a project. The
 * project_ readers join through those rows, so newly created organisation defaults stay out of a
 * project's lists until they are activated. The registered default set follows that order, with
 * one callback that fills the organisation and another that activates its records in a project.
 * State lives in the database, apart from the flag that limits registration to once.
 */
#include "contracts/config.hpp"

#include "app/defaults.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "money/json.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <mutex>

namespace brenso::contracts {

namespace json = boost::json;
using money::Decimal;

namespace {

// A scalar subquery for the organisation that owns the project. It refers to $1, so a statement
// that embeds it must bind the project id as its first parameter.
constexpr const char* kHostOf = "(SELECT organisation_id FROM projects WHERE id = $1)";

// An unset value becomes an explicit JSON null, so the key is present in the object either way.
json::value opt(const std::optional<std::string>& s) { return s ? json::value(*s) : json::value(nullptr); }
const char* source_of(const std::optional<std::string>& project_id) { return project_id ? "Project" : "Organisation"; }

ContractType read_type(const db::Row& r) {
    return {r.text("id"),   r.text("organisation_id"), r.opt_text("project_id"),
            r.text("name"), r.opt_text("description"), r.opt_text("prefix")};
}
ContractStatus read_status(const db::Row& r) {
    return {r.text("id"),          r.text("organisation_id"), r.opt_text("project_id"),
            r.text("name"),        r.opt_text("description"), r.text("style"),
            r.boolean("is_system")};
}
// rate_e6 holds the Decimal's integer units, the same form create_default_budget_settings writes
// with units(), so a rate is stored and read back without passing through floating point.
TaxRate read_tax_rate(const db::Row& r) {
    return {r.text("id"),           r.text("organisation_id"), r.text("code"),
            r.text("name"),         r.opt_text("description"), Decimal::from_units(r.int64("rate_e6")),
            r.boolean("is_default")};
}
CostCode read_cost_code(const db::Row& r) {
    return {r.text("id"),
            r.text("organisation_id"),
            r.opt_text("parent_id"),
            r.text("code"),
            r.text("name"),
            r.opt_text("description"),
            static_cast<int>(r.int64("level")),
            r.real("sort_order")};
}
CostType read_cost_type(const db::Row& r) {
    return {r.text("id"), r.text("organisation_id"), r.text("code"), r.text("name"), r.opt_text("description")};
}

// Organisation records of the table activated in the project.
std::string activated(const char* table, const char* kind) {
    // Table and kind are spliced into the SQL text, so they must be fixed strings from the code
    // and not input. The kind must equal the one activate() stored for that table. The
    // organisation test keeps out a record of another organisation even if an activation row links
    // it to the project. No ORDER BY is included, so callers can add a UNION or their own order,
    // using the alias x where the select stands alone.
    return std::string("SELECT x.* FROM ") + table + " x JOIN contract_option_activations a ON a.item_id = x.id" +
           " AND a.project_id = $1 AND a.kind = '" + kind + "' WHERE x.organisation_id = " + kHostOf;
}

// Ignores case, so an existing "draft" stops a default "Draft" from being added beside it.
bool has_name(const std::vector<std::string>& names, const std::string& name) {
    const auto key = lower(name);
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return lower(n) == key; });
}

// The two scopes are kept apart: with a project id only that project's own names are returned,
// otherwise only the names the organisation holds outside projects. A project can therefore get
// its own "Draft" although its organisation already has one.
std::vector<std::string> names_in_scope(db::Connection& c, const char* table, const std::string& organisation_id,
                                        const std::optional<std::string>& project_id) {
    std::vector<std::string> out;
    auto rows =
        project_id
            ? c.query(std::string("SELECT name FROM ") + table + " WHERE project_id = $1", {*project_id})
            : c.query(std::string("SELECT name FROM ") + table + " WHERE organisation_id = $1 AND project_id IS NULL",
                      {organisation_id});
    for (const auto& r : rows) out.push_back(r.text(0));
    return out;
}

// A new activation starts without being the project's default. On a repeat the existing row is
// left untouched, so a default the project has chosen survives; replacing the row instead would
// reset it. The conflict key is item and project, without the kind.
void activate(db::Connection& c, const std::string& item_id, const std::string& project_id, const char* kind) {
    c.execute(
        "INSERT INTO contract_option_activations (item_id, project_id, kind, is_default, created_at)"
        " VALUES ($1, $2, $3, 0, $4) ON CONFLICT (item_id, project_id) DO NOTHING",
        {item_id, project_id, kind, now_text()});
}

}  // namespace

std::vector<ContractType> project_types(db::Connection& c, const std::string& project_id) {
    std::vector<ContractType> out;
    // UNION removes identical rows, so a project's own type that also has an activation row is
    // listed once. Both halves share $1, and the closing ORDER BY sorts the combined result.
    for (const auto& r : c.query("SELECT * FROM contract_types WHERE project_id = $1 UNION " +
                                     activated("contract_types", "type") + " ORDER BY name, id",
                                 {project_id}))
        out.push_back(read_type(r));
    return out;
}

std::vector<ContractStatus> project_statuses(db::Connection& c, const std::string& project_id) {
    std::vector<ContractStatus> out;
    // The third part brings in the organisation's system statuses without asking for an activation
    // row. One that is activated as well comes out of two parts, and UNION reduces it to a single
    // row.
    for (const auto& r : c.query("SELECT * FROM contract_statuses WHERE project_id = $1 UNION " +
                                     activated("contract_statuses", "status") +
                                     " UNION SELECT * FROM contract_statuses WHERE project_id IS NULL AND is_system = 1"
                                     " AND organisation_id = " +
                                     kHostOf + " ORDER BY name, id",
                                 {project_id}))
        out.push_back(read_status(r));
    return out;
}

// Reads each rate with two flags, the organisation's default on the rate and the project's choice
// on the activation, and decides between them after all rows are in. It has its own statement
// because activated() does not return the activation's flag.
std::vector<TaxRate> project_tax_rates(db::Connection& c, const std::string& project_id) {
    std::vector<TaxRate> out;
    bool project_default = false;
    std::vector<bool> chosen;
    for (const auto& r :
         c.query("SELECT x.*, a.is_default AS chosen FROM tax_rates x JOIN contract_option_activations a"
                 " ON a.item_id = x.id AND a.project_id = $1 AND a.kind = 'tax_rate'"
                 " WHERE x.organisation_id = " +
                     std::string(kHostOf) + " ORDER BY x.code, x.id",
                 {project_id})) {
        out.push_back(read_tax_rate(r));
        // chosen runs parallel to out, index for index, because whether the project made a choice
        // is known only after the last row.
        chosen.push_back(r.boolean("chosen"));
        project_default = project_default || chosen.back();
    }
    // The project's own choice of default replaces the organisation's.
    if (project_default)
        for (std::size_t i = 0; i < out.size(); ++i) out[i].is_default = chosen[i];
    return out;
}

std::optional<TaxRate> default_tax_rate(db::Connection& c, const std::string& project_id) {
    // The list is in code order, so if several rates carry the flag the one with the lowest code
    // wins. The temporary vector lives until the loop ends, which makes moving the element out
    // possible.
    for (auto& t : project_tax_rates(c, project_id))
        if (t.is_default) return std::move(t);
    return std::nullopt;
}

// Sorted by code as text rather than by sort_order, which puts "01" before "01.01" and "01.01"
// before "02". Codes are activated one by one, so a code can be listed while its parent is not;
// callers should not count on finding parent_id in the result.
std::vector<CostCode> project_cost_codes(db::Connection& c, const std::string& project_id) {
    std::vector<CostCode> out;
    for (const auto& r : c.query(activated("cost_codes", "cost_code") + " ORDER BY x.code, x.id", {project_id}))
        out.push_back(read_cost_code(r));
    return out;
}

std::vector<CostType> project_cost_types(db::Connection& c, const std::string& project_id) {
    std::vector<CostType> out;
    for (const auto& r : c.query(activated("cost_types", "cost_type") + " ORDER BY x.code, x.id", {project_id}))
        out.push_back(read_cost_type(r));
    return out;
}

// Looks at organisation-level types and statuses only: records that belong to a project do not
// count, and neither do tax rates, cost codes or cost types.
bool organisation_has_contract_settings(db::Connection& c, const std::string& organisation_id) {
    return c
        .query_one(
            "SELECT 1 FROM contract_types WHERE organisation_id = $1 AND project_id IS NULL UNION ALL"
            " SELECT 1 FROM contract_statuses WHERE organisation_id = $1 AND project_id IS NULL",
            {organisation_id})
        .has_value();
}

// Counts the records it finds, not the activations it adds, so a second run gives the same number.
// An organisation holding just the default sets gives 3 types + 3 statuses + 2 tax rates + 15 cost
// codes + 5 cost types = 28.
std::size_t activate_organisation_settings(db::Connection& c, const std::string& organisation_id,
                                           const std::string& project_id) {
    struct Table {
        const char* table;
        const char* kind;
        bool scoped;  // has a project_id column
    };
    const Table tables[] = {{"contract_types", "type", true},
                            {"contract_statuses", "status", true},
                            {"tax_rates", "tax_rate", false},
                            {"cost_codes", "cost_code", false},
                            {"cost_types", "cost_type", false}};
    std::size_t n = 0;
    for (const auto& t : tables) {
        // Types and statuses tables also hold projects' own records, which must not be activated
        // in another project, hence the filter. The other three tables have no project_id column,
        // so the same condition would make their statement fail.
        auto rows = c.query(std::string("SELECT id FROM ") + t.table + " WHERE organisation_id = $1" +
                                (t.scoped ? " AND project_id IS NULL" : ""),
                            {organisation_id});
        for (const auto& r : rows) {
            activate(c, r.text(0), project_id, t.kind);
            ++n;
        }
    }
    return n;
}

std::vector<ContractType> create_default_types(db::Connection& c, const std::string& organisation_id,
                                               const std::optional<std::string>& project_id) {
    struct Item {
        const char* name;
        const char* description;
        const char* prefix;
    };
    static const Item items[] = {
        {"Subcontract", "Work let to a subcontractor", "SC"},
        {"Supply", "Supply of materials or equipment", "SUP"},
        {"Consultancy", "Professional and consulting services", "CON"},
    };
    // Names are read once before the loop; that is enough because the defaults have distinct
    // names. If "supply" exists, only Subcontract and Consultancy are made and returned.
    const auto existing = names_in_scope(c, "contract_types", organisation_id, project_id);
    std::vector<ContractType> made;
    const auto now = now_text();
    for (const auto& item : items) {
        if (has_name(existing, item.name)) continue;
        ContractType t{ids::random_id(), organisation_id, project_id, item.name, item.description, item.prefix};
        // $7 is used twice, so created_at and updated_at start out equal, and the items made in
        // one call share one timestamp.
        c.execute(
            "INSERT INTO contract_types (id, organisation_id, project_id, name, description, prefix, created_at,"
            " updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $7)",
            {t.id, t.organisation_id, t.project_id, t.name, t.description, t.prefix, now});
        made.push_back(std::move(t));
    }
    return made;
}

// Works like create_default_types, skipping by name within the scope. The statuses are stored with
// is_system 0, so those made for an organisation appear in a project only after activation, while
// those made for a project appear there at once.
std::vector<ContractStatus> create_default_statuses(db::Connection& c, const std::string& organisation_id,
                                                    const std::optional<std::string>& project_id) {
    struct Item {
        const char* name;
        const char* description;
        const char* style;
    };
    static const Item items[] = {
        {"Draft", "Being prepared; not yet in force", "secondary"},
        {"Active", "Executed and in progress", "success"},
        {"Complete", "Work finished and the contract closed", "default"},
    };
    const auto existing = names_in_scope(c, "contract_statuses", organisation_id, project_id);
    std::vector<ContractStatus> made;
    const auto now = now_text();
    for (const auto& item : items) {
        if (has_name(existing, item.name)) continue;
        ContractStatus s{ids::random_id(), organisation_id, project_id, item.name, item.description, item.style, false};
        c.execute(
            "INSERT INTO contract_statuses (id, organisation_id, project_id, name, description, style, is_system,"
            " created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, 0, $7, $7)",
            {s.id, s.organisation_id, s.project_id, s.name, s.description, s.style, now});
        made.push_back(std::move(s));
    }
    return made;
}

void create_default_budget_settings(db::Connection& c, const std::string& organisation_id) {
    // A single row of any kind in the table is enough to skip its whole list. Unlike types and
    // statuses, which are filled in name by name, an organisation that keeps one tax rate of its
    // own gets neither GST nor GST-free.
    auto none = [&](const char* table) {
        return !c.query_one(std::string("SELECT 1 FROM ") + table + " WHERE organisation_id = $1", {organisation_id});
    };
    const auto now = now_text();
    if (none("tax_rates")) {
        struct Rate {
            const char* code;
            const char* name;
            const char* description;
            const char* rate;
            bool is_default;
        };
        static const Rate rates[] = {{"GST", "GST", "Goods and services tax", "10", true},
                                     {"FRE", "GST-free", "Supplies free of GST", "0", false}};
        for (const auto& r : rates)
            c.execute(
                "INSERT INTO tax_rates (id, organisation_id, code, name, description, rate_e6, is_default, created_at,"
                " updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $8)",
                {ids::random_id(), organisation_id, r.code, r.name, r.description,
                 static_cast<long long>(Decimal::parse(r.rate).units()), r.is_default, now});
    }
    if (none("cost_types")) {
        static const std::pair<const char*, const char*> types[] = {
            {"LAB", "Labour"}, {"MAT", "Materials"}, {"EQP", "Equipment"}, {"SUB", "Subcontract"}, {"OTH", "Other"}};
        for (const auto& [code, name] : types)
            c.execute(
                "INSERT INTO cost_types (id, organisation_id, code, name, created_at, updated_at)"
                " VALUES ($1, $2, $3, $4, $5, $5)",
                {ids::random_id(), organisation_id, code, name, now});
    }
    if (none("cost_codes")) {
        struct Code {
            const char* code;
            const char* name;
            int parent;  // index of the parent in this list, -1 at the top
        };
        // A parent must stand before its children, and the numbers are positions in this list:
        // "02.01" has parent 3, which is "02". Inserting an entry shifts the positions after it,
        // so the later parent numbers must be adjusted too.
        static const Code codes[] = {
            {"01", "Preliminaries", -1},     {"01.01", "Site Establishment", 0},
            {"01.02", "Site Management", 0}, {"02", "Substructure", -1},
            {"02.01", "Excavation", 3},      {"02.02", "Footings and Slabs", 3},
            {"03", "Superstructure", -1},    {"03.01", "Framing", 6},
            {"03.02", "Roofing", 6},         {"04", "Services", -1},
            {"04.01", "Electrical", 9},      {"04.02", "Hydraulic", 9},
            {"05", "Finishes", -1},          {"05.01", "Internal Finishes", 12},
            {"05.02", "External Works", 12},
        };
        // made[i] is the id generated for codes[i]. A child looks up its parent's id here, which
        // works because the parent was handled in an earlier pass.
        std::vector<std::string> made;
        int order = 0;
        for (const auto& code : codes) {
            made.push_back(ids::random_id());
            const bool root = code.parent < 0;
            // Level is 1 without a parent and 2 with one, so a third tier in the list would need a
            // different rule. The order runs on through the whole list instead of restarting under
            // each parent: "01" gets 0, "01.02" gets 2 and "02" gets 3.
            c.execute(
                "INSERT INTO cost_codes (id, organisation_id, parent_id, code, name, level, sort_order, created_at,"
                " updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $8)",
                {made.back(), organisation_id,
                 root ? std::optional<std::string>() : std::optional<std::string>(made[code.parent]), code.code,
                 code.name, root ? 1 : 2, static_cast<double>(order++), now});
        }
    }
}

// The defaults come first so that an organisation with empty tables has records to activate. Types
// and statuses are left alone here; activate_organisation_settings covers those as well. Calling
// it again adds no second activation, since activate() skips existing pairs.
void ensure_project_budget_settings(db::Connection& c, const std::string& organisation_id,
                                    const std::string& project_id) {
    create_default_budget_settings(c, organisation_id);
    for (const auto& [table, kind] : {std::pair{"tax_rates", "tax_rate"}, std::pair{"cost_codes", "cost_code"},
                                      std::pair{"cost_types", "cost_type"}})
        for (const auto& r :
             c.query(std::string("SELECT id FROM ") + table + " WHERE organisation_id = $1", {organisation_id}))
            activate(c, r.text(0), project_id, kind);
}

void register_default_set() {
    // call_once makes repeated or simultaneous calls register a single set. If the registration
    // throws, the flag stays unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        // The namespace must be spelled out: inside brenso::contracts the plain name finds the
        // function being defined here, which takes no arguments.
        brenso::register_default_set(
            {"Contract settings",
             [](db::Connection& c, const std::string& organisation_id) {
                 // nullopt puts the records at organisation level, where the second callback can
                 // find them; records created with a project id would be passed over by its
                 // filter.
                 create_default_types(c, organisation_id, std::nullopt);
                 create_default_statuses(c, organisation_id, std::nullopt);
                 create_default_budget_settings(c, organisation_id);
             },
             [](db::Connection& c, const std::string& organisation_id, const std::string& project_id) {
                 activate_organisation_settings(c, organisation_id, project_id);
             }});
    });
}

// The prefix is sent under two keys with the same value, so a change to one has to be made to the
// other. The source is derived from project_id alone.
json::object type_json(const ContractType& t) {
    return {{"id", t.id},
            {"name", t.name},
            {"description", opt(t.description)},
            {"prefix", opt(t.prefix)},
            {"contractTypePrefix", opt(t.prefix)},
            {"source", source_of(t.project_id)},
            {"organisationId", t.organisation_id},
            {"projectId", opt(t.project_id)}};
}

// The style is likewise repeated under a second key, and both must stay equal. A system status has
// no project_id when it comes from the organisation, so its source reads "Organisation".
json::object status_json(const ContractStatus& s) {
    return {{"id", s.id},
            {"name", s.name},
            {"description", opt(s.description)},
            {"style", s.style},
            {"contractStatusStyle", s.style},
            {"isSystemStatus", s.is_system},
            {"source", source_of(s.project_id)},
            {"organisationId", s.organisation_id},
            {"projectId", opt(s.project_id)}};
}

json::object tax_rate_json(const TaxRate& t) {
    return {{"id", t.id},
            {"code", t.code},
            {"name", t.name},
            {"description", opt(t.description)},
            {"rate", money::to_json(t.rate)},
            {"isDefault", t.is_default},
            {"organisationId", t.organisation_id}};
}

// isActive is a constant, as CostCode carries no such flag; project_cost_codes has already left
// out codes that are not activated. parentCostCodeId is null for a top-level code.
json::object cost_code_json(const CostCode& cc) {
    return {{"id", cc.id},
            {"code", cc.code},
            {"name", cc.name},
            {"description", opt(cc.description)},
            {"parentCostCodeId", opt(cc.parent_id)},
            {"level", cc.level},
            {"order", cc.order},
            {"organisationId", cc.organisation_id},
            {"isActive", true}};
}

// isActive is fixed here too, so the value says nothing about a CostType that was not obtained
// through project_cost_types.
json::object cost_type_json(const CostType& t) {
    return {{"id", t.id},
            {"code", t.code},
            {"name", t.name},
            {"description", opt(t.description)},
            {"organisationId", t.organisation_id},
            {"isActive", true}};
}

}  // namespace brenso::contracts
