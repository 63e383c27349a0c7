// Favourites: each person keeps their own list of named in-client addresses.
#include "favorites/routes.hpp"

#include "app/handler.hpp"
#include "app/modules.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "http/fields.hpp"

namespace brenso::favorites {

using http::Access;
using http::ApiError;
using http::BodyKind;
using http::Method;
using http::Request;
using http::Response;

namespace json = boost::json;

namespace {

// The refusal text in add spells this number out, so the two must change together.
constexpr std::size_t kMaxFavorites = 200;

// Turns one row into the JSON that list and add both answer with. The row must carry all four
// columns; only description is read as one that may be null.
json::object shape(const db::Row& row) {
    return {{"id", row.text("id")},
            {"name", row.text("name")},
            {"url", row.text("url")},
            {"description", http::opt(row.opt_text("description"))}};
}

// The id in the ordering settles ties, so favourites with the same creation time keep a steady
// order between calls.
Response list(Services& s, Request& r) {
    auto rows = s.db.acquire()->query(
        "SELECT id, name, url, description FROM favorites WHERE user_id = $1 ORDER BY created_at, id",
        {http::caller_id(r)});
    json::array data;
    for (const auto& row : rows) data.push_back(shape(row));
    return http::ok({{"data", std::move(data)}});
}

// Checks every field before taking a database connection, so a refused request costs no query.
Response add(Services& s, Request& r) {
    auto name = trim(http::text_field(r, "name"));
    auto url = http::text_field(r, "url");
    auto description = http::non_empty(http::field(r, "description"));
    if (name.empty() || url.empty()) throw ApiError(400, "Name and URL are required");
    if (char_length(name) > 200) throw ApiError(400, "The name must be 200 characters or fewer");
    if (description && char_length(*description) > 1000)
        throw ApiError(400, "The description must be 1000 characters or fewer");
    if (!in_client_path(url)) throw ApiError(400, "Only pages of Brenso can be favourites");

    auto id = ids::random_id();
    auto lease = s.db.acquire();
    auto& c = *lease;
    {
        // Count and insert share one transaction, and the throw at the limit leaves before commit,
        // so nothing is stored then. The inner block ends the transaction before the row is read
        // back.
        db::Transaction tx(c);
        auto count = c.query("SELECT COUNT(*) AS n FROM favorites WHERE user_id = $1", {http::caller_id(r)});
        // With 199 stored the insert goes ahead and makes 200; with 200 stored it is refused.
        if (static_cast<std::size_t>(count.at(0).int64("n")) >= kMaxFavorites)
            throw ApiError(409, "You have reached the limit of 200 favourites. Delete one to add another.");
        c.execute(
            "INSERT INTO favorites (id, user_id, name, url, description, created_at) VALUES ($1, $2, $3, $4, $5, $6)",
            {id, http::caller_id(r), name, url, description, now_text()});
        tx.commit();
    }
    auto row = c.query("SELECT id, name, url, description FROM favorites WHERE id = $1", {id});
    return http::ok({{"data", shape(row.at(0))}});
}

// The owner is part of the condition, so another person's id changes no row and gives the same 404
// as an unknown one.
Response remove(Services& s, Request& r) {
    auto id = r.query_value("id").value_or("");
    if (id.empty()) throw ApiError(400, "Say which favourite to delete");
    auto changed =
        s.db.acquire()->execute("DELETE FROM favorites WHERE id = $1 AND user_id = $2", {id, http::caller_id(r)});
    if (changed == 0) throw ApiError(404, "Favourite not found");
    return http::ok();
}

}  // namespace

// "/" and "/a?b=1" pass; "a", "//host" and "/a b" do not. The size counts bytes, not characters.
bool in_client_path(std::string_view url) {
    if (url.empty() || url.size() > 2000 || url[0] != '/') return false;
    // Browsers read "//host" as an address on another host, and treat a backslash like a slash.
    if (url.size() > 1 && (url[1] == '/' || url[1] == '\\')) return false;
    // The unsigned type matters: as negative values, the bytes of UTF-8 letters would fall below
    // 0x20 and be refused.
    for (unsigned char ch : url)
        if (ch <= 0x20 || ch == 0x7f || ch == '\\') return false;
    return true;
}

// All three routes need a signed-in caller, because the handlers use the caller's id to pick or
// mark the rows.
void register_routes(http::Router& router, Services& s) {
    router.add({Method::get, "/api/favorites", Access::signed_in(), bind(s, list)});
    router.add({Method::post, "/api/favorites", Access::signed_in(), bind(s, add), BodyKind::json});
    router.add({Method::del, "/api/favorites", Access::signed_in(), bind(s, remove)});
}

}  // namespace brenso::favorites
