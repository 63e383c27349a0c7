// Automatic metadata extraction: proposes a document's number, title, revision, revision date,
// discipline, type and status from the text of its first page (the title block in the lower right
// weighs most) and from its file name. It proposes only what it reads: a field it cannot find is
// left out, never guessed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenso::extraction {

// A run of words on one line, with its box as fractions of the page (0,0 top left; 1,1 bottom right).
struct Phrase {
    std::string text;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct PageText {
    std::vector<Phrase> phrases;  // the first page, in reading order
    std::string title;            // the document's own title (its information dictionary), may be empty
    bool readable = false;        // false when the file is not a PDF or could not be read
};

// What the client learned from an earlier document of the same batch; every member may be empty.
struct Patterns {
    std::string document_number_example;
    std::string revision_format;  // "letter", "number" or "mixed"
    std::string date_format;      // "YYYY-MM-DD", "DD/MM/YYYY", "MM/DD/YYYY" or "text"
    std::string discipline;
    std::string document_type;
};

struct Proposal {
    std::optional<std::string> document_number, title, revision, revision_date, discipline, type, status;
};

// The text of a PDF's first page with positions; unreadable files give readable = false.
PageText read_pdf(const std::filesystem::path& file);

Proposal propose(const PageText& page, std::string_view file_name, const Patterns& patterns);

// A date as written on a drawing, as "YYYY-MM-DD"; nothing when the text is not a real date.
// Day and month order follows `date_format` when the numbers alone do not settle it (day first
// otherwise).
std::optional<std::string> parse_date(std::string_view text, std::string_view date_format = {});

}  // namespace brenso::extraction
