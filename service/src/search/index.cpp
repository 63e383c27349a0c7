/*
 * Turns text into search words and builds the match expression and SQL subquery for either engine.
 * One splitter serves queries, with limits, and text in memory, without. The words go through
 * match_expression into a string that the caller binds as the parameter matching_ids refers to;
 * only the kind is written into the SQL itself.
 */
#include "search/index.hpp"

#include <stdexcept>

namespace brenso::search {

namespace {

constexpr std::size_t kMaxTerms = 8;
constexpr std::size_t kMaxTermBytes = 64;

// All bytes from 0x80 up count as word bytes, so accented letters do not split a word, but neither
// does non-ASCII punctuation.
bool word_byte(unsigned char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch >= 0x80;
}

// True for well-formed UTF-8 (no stray continuation bytes, overlong forms or surrogates): other
// bytes would be refused by PostgreSQL and could never match.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    auto cont = [&](std::size_t at, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        if (at >= s.size()) return false;
        auto c = static_cast<unsigned char>(s[at]);
        return c >= lo && c <= hi;
    };
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        bool ok = true;
        if (c < 0x80) {
            n = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
            ok = cont(i + 1);
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            // The narrower second byte rules out overlong forms after E0 and the surrogates D800
            // to DFFF after ED.
            ok = cont(i + 1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && cont(i + 2);
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            // F0 needs at least 90 to rule out overlong forms; F4 ends at 8F, the limit U+10FFFF.
            ok = cont(i + 1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && cont(i + 2) && cont(i + 3);
        } else {
            ok = false;
        }
        if (!ok) return false;
        i += n;
    }
    return true;
}

// Cuts at most `max` bytes of well-formed UTF-8 without splitting a sequence.
std::string cut(std::string word, std::size_t max) {
    if (word.size() <= max) return word;
    // word[end] is the first byte cut off. If it continues a sequence, the cut moves back to the
    // start of that sequence: a two-byte letter at 63 and 64 with max 64 leaves 63 bytes.
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) --end;
    word.resize(end);
    return word;
}

}  // namespace

namespace {

std::vector<std::string> split(std::string_view text, std::size_t max_terms, std::size_t max_bytes) {
    std::vector<std::string> terms;
    std::string word;
    auto flush = [&] {
        if (!word.empty() && terms.size() < max_terms && valid_utf8(word))
            terms.push_back(cut(std::move(word), max_bytes));
        // Needed after the move too, which leaves the word in an unspecified state.
        word.clear();
    };
    for (char c : text) {
        auto ch = static_cast<unsigned char>(c);
        if (!word_byte(ch)) {
            flush();
            continue;
        }
        word.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : c);
    }
    flush();
    return terms;
}

}  // namespace

std::vector<std::string> query_terms(std::string_view text) { return split(text, kMaxTerms, kMaxTermBytes); }

std::vector<std::string> text_words(std::string_view text) {
    // -1 converts to the largest size, so neither limit takes effect.
    return split(text, static_cast<std::size_t>(-1), static_cast<std::size_t>(-1));
}

std::string match_expression(db::Engine engine, const std::vector<std::string>& terms) {
    // The words hold only letters, digits and bytes of other scripts, so quoting them is enough
    // to keep them words in either query language.
    std::string out;
    // For "ab" and "cd" this gives "ab"* "cd"* in SQLite, where a space means AND, and 'ab':* &
    // 'cd':* in PostgreSQL.
    for (const auto& t : terms) {
        if (engine == db::Engine::sqlite) {
            if (!out.empty()) out += ' ';
            out.append("\"").append(t).append("\"*");
        } else {
            if (!out.empty()) out += " & ";
            out.append("'").append(t).append("':*");
        }
    }
    return out;
}

std::string matching_ids(db::Engine engine, std::string_view kind, int param) {
    // The kind is pasted into the SQL, so any other character throws.
    for (char ch : kind)
        if (!(ch == '_' || (ch >= 'a' && ch <= 'z'))) throw std::invalid_argument("search kind");
    const std::string k(kind);
    std::string p = "$";
    p += std::to_string(param);
    if (engine == db::Engine::sqlite)
        return "SELECT e.entity_id FROM search_fts JOIN search_entries e ON e.id = search_fts.rowid"
               " WHERE search_fts MATCH " +
               p + " AND e.kind = '" + k + "'";
    return "SELECT e.entity_id FROM search_entries e WHERE e.kind = '" + k + "' AND e.terms @@ to_tsquery('simple', " +
           p + ")";
}

}  // namespace brenso::search
