// Recomputing a claim of many lines: the service's update of every line (read the lines and what
// earlier claims approved, apply each entry, walk the retention, store what changed, in one
// SQLite transaction) against the bare arithmetic over the same lines with the same money
// functions and no database. recompute.sh runs it; prints the median of each and their ratio.
#include "claims/store.hpp"
#include "core/ids.hpp"
#include "core/time.hpp"
#include "db/migrations.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace brenso;
using money::Decimal;
using money::Money;

namespace {

// Takes its own copy, so sorting leaves the caller's samples in run order. 15 samples give index
// 7, the eighth smallest; an even count gives the upper of the two middle values. The vector must
// hold at least one sample.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs f once and returns wall time, so waits on the disk count as well as processor work. The
// steady clock doesn't jump when the system time is adjusted.
template <class F>
double millis(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 15;
    // The random suffix gives each process its own folder, so two benches started together don't
    // share a database and either can delete its folder at the end.
    const auto dir = std::filesystem::temp_directory_path() / ("brenso-recompute-" + ids::random_hex(6));
    std::filesystem::create_directories(dir);
    try {
        auto database = db::Database::open("", dir, 2);
        db::migrate(*database, db::builtin_migrations());
        const std::string org = ids::random_id(), project = ids::random_id(), contract = ids::random_id();
        {
            // This block ends before the measuring starts, so the setup transaction and its
            // connection are gone by the time the next one is acquired.
            auto c = database->acquire();
            db::Transaction tx(*c);
            const auto now = now_text();
            c->execute(
                "INSERT INTO organisations (id, name, name_key, account_type, created_at, updated_at)"
                " VALUES ($1, 'Bench', 'bench', 'host', $2, $2)",
                {org, now});
            c->execute(
                "INSERT INTO projects (id, organisation_id, name, created_at, updated_at) VALUES ($1, $2, 'P', $3, $3)",
                {project, org, now});
            // A max-value retention: each line's retention depends on the lines before it.
            c->execute(
                "INSERT INTO contracts (id, organisation_id, project_id, contract_number, title,"
                " contracted_organisation_id, retention_basis, retention_initial_rate_e6, retention_max_value_e6,"
                " total_value_cents, date_created, date_modified)"
                " VALUES ($1, $2, $3, 'B-1', 'Bench', $2, 'max_value', 5000000, 3000000, $4, $5, $5)",
                {contract, org, project, static_cast<std::int64_t>(lines) * 1'234'56, now});
            // Each line's total_cents is the same 123456 that the contract total was multiplied
            // from, so 5000 lines add up to its 617,280,000 cents. Change one figure and the other
            // must follow.
            for (int i = 0; i < lines; ++i)
                c->execute(
                    "INSERT INTO schedule_items (id, contract_id, type, item_number, description, sort_order,"
                    " quantity_e6, rate_e6, total_cents) VALUES ($1, $2, 'item', $3, $3, $4, 1000000, 123456000,"
                    " 123456)",
                    {contract + "-" + std::to_string(i), contract, std::to_string(i + 1), static_cast<double>(i)});
            tx.commit();
        }
        // Held for all the runs, so acquiring a connection is in neither timing.
        auto c = database->acquire();
        const auto k = claims::find_contract(*c, project, contract);
        const auto claim = claims::create_claim(*database, *k, "2026-01-01", "2026-01-31", std::nullopt, "bench");
        // Read once, before any run changes the claim. The bare side starts from these lines every
        // time, and entries are matched to them by index.
        const auto stored = claims::claim_lines(*c, claim.id);

        std::vector<double> service, bare;
        for (int run = 0; run < runs; ++run) {
            // Every run claims a different amount on every line, so every line is stored again.
            std::vector<claims::LineEntry> entries;
            entries.reserve(stored.size());
            for (std::size_t i = 0; i < stored.size(); ++i)
                entries.push_back({stored[i].id, std::nullopt,
                                   Money::from_cents(static_cast<std::int64_t>((i * 37 + run * 101) % 123456)),
                                   std::nullopt});
            // Reading the claim and committing are inside the timing, while building the entries
            // is outside both timings.
            service.push_back(millis([&] {
                db::Transaction tx(*c);
                const auto current = claims::find_claim(*c, contract, claim.id);
                claims::update_lines(*c, *k, *current, entries, "bench");
                tx.commit();
            }));
            bare.push_back(millis([&] {
                std::vector<money::ClaimLine> work;
                work.reserve(stored.size());
                for (std::size_t i = 0; i < stored.size(); ++i) {
                    auto line =
                        money::fresh_line(stored[i].when_complete, stored[i].previously_approved, stored[i].rate);
                    money::enter_amount(line, money::Mode::total, *entries[i].claimed_to_date);
                    work.push_back(line);
                }
                std::vector<money::RetentionLine> walk;
                std::vector<money::TotalsLine> sums;
                // Lines go in by their stored order, because under a max-value retention what one
                // line holds back depends on those before it.
                for (const auto& l : work) {
                    walk.push_back({l.previously_approved, l.current_claim, false});
                    sums.push_back({l.when_complete, l.previously_approved, l.current_claim, std::nullopt});
                }
                const auto retention = money::claim_retention(walk, k->retention, k->total_value, Money());
                const auto totals = money::claim_totals(sums);
                // Reading both results keeps the optimiser from dropping the arithmetic being
                // timed, and checks that the walk gave one retention per line.
                if (retention.size() != work.size() || totals.current_claim.is_negative()) std::abort();
            }));
        }
        const double s = median(service), b = median(bare);
        std::printf("lines: %d, runs: %d\n", lines, runs);
        std::printf("service recompute (SQLite): p50 %8.2f ms\n", s);
        std::printf("bare arithmetic:            p50 %8.2f ms\n", b);
        std::printf("ratio service/bare: %.1f\n", b > 0 ? s / b : 0.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "recompute_bench: %s\n", e.what());
        std::filesystem::remove_all(dir);
        return 1;
    }
    // The database was closed when the try block ended, so its files are no longer in use when the
    // folder goes.
    std::filesystem::remove_all(dir);
    return 0;
}
