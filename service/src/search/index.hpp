// The full-text index behind global search, one interface over both engines: SQLite's FTS5 and
// PostgreSQL's text search. The index holds the searchable words of people, organisations,
// projects and document revisions (kept current by triggers, see migration 0018); it answers
// which ids of a kind match, and the caller joins them to the owning tables, where the rules of
// who may see what live.
#pragma once

#include "db/database.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace brenso::search {

// The words of a query: split at every character that is not an ASCII letter or digit (bytes of
// other scripts stay inside words), lower-cased, at most 8 words of at most 64 bytes each. Words
// that are not well-formed UTF-8 are left out.
std::vector<std::string> query_terms(std::string_view text);
// The same split without limits, for matching text held in memory.
std::vector<std::string> text_words(std::string_view text);

// The engine's match expression for the words, each matched as a word prefix ("ab" finds
// "Abbot"), all of them required. Empty without words.
std::string match_expression(db::Engine engine, const std::vector<std::string>& terms);

// A subquery selecting the entity ids of `kind` whose words match the expression given as
// parameter $`param`. `kind` is one of the fixed kinds (letters and underscores only).
std::string matching_ids(db::Engine engine, std::string_view kind, int param);

}  // namespace brenso::search
