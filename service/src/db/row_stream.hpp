// Reading a query's rows one at a time, in place, for long lists that are written straight out:
// no row is kept once the next one is read.
#pragma once

#include "db/database.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenso::db {

// One row of a streamed result. Its texts are valid only while the row is handed out.
class CellRow {
public:
    std::size_t size() const { return cells_.size(); }
    bool is_null(std::size_t i) const { return !cells_.at(i); }
    std::optional<std::string_view> cell(std::size_t i) const { return cells_.at(i); }
    // The text, NULL read as empty.
    std::string_view text(std::size_t i) const { return cells_.at(i).value_or(std::string_view()); }
    std::int64_t int64(std::size_t i) const;  // throws Error on NULL or text that is no integer
    bool boolean(std::size_t i) const;        // throws Error on anything but 0/1 (t/f, true/false)

    std::vector<std::optional<std::string_view>> cells_;
};

using EachRow = std::function<void(const CellRow&)>;

namespace detail {
// Streams on a SQLite connection; false for any other kind.
bool sqlite_each_row(Connection& c, std::string_view sql, const Params& params, const EachRow& each);
}  // namespace detail

// Runs a query and hands each row to `each` as it is read. SQLite reads them in place; other
// engines read the result first and hand out its rows.
void for_each_row(Connection& c, std::string_view sql, const Params& params, const EachRow& each);

}  // namespace brenso::db
