// A small document renderer for the PDFs the service makes: A4 pages drawn with Cairo and laid
// out with Pango in the system sans-serif (the family the client's font stack resolves to), a
// header and a footer with page numbers on every page, blocks of text, label/value grids and
// tables that break across pages and repeat their header row. It takes plain values and knows
// nothing of the database: the callers (reports/claims.*) turn records into blocks.
//
// Text is always set as plain text, never as Pango markup, so whatever a user typed is printed
// as typed.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brenso::reports {

// Cairo could not write the file.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Align { left, right };

struct Column {
    std::string heading;
    double weight = 1;  // share of the table's width, relative to the other columns
    Align align = Align::left;
};

enum class RowStyle {
    normal,
    group,  // a section: bold on a shaded band
    total,  // bold, under a rule
};

struct Row {
    std::vector<std::string> cells;  // one per column; missing cells are empty
    RowStyle style = RowStyle::normal;
    int indent = 0;  // levels of indentation of the first left-aligned column
};

struct Table {
    std::vector<Column> columns;
    std::vector<Row> rows;
};

// Label and value pairs set in two columns (e.g. "Contract", "C-001 Main works").
using Fields = std::vector<std::pair<std::string, std::string>>;

class Document {
public:
    // `title` heads every page and is the PDF's title; `footer` is printed at the foot of every
    // page beside "Page n of N".
    Document(std::string title, std::string footer);

    void heading(std::string text);  // a section heading
    void paragraph(std::string text);
    void fields(Fields fields);
    // Two label/value grids side by side, each under its own caption (e.g. the two parties).
    void fields_pair(std::string left_caption, Fields left, std::string right_caption, Fields right);
    void table(Table table);
    // A right-aligned summary of figures (label, value), the last one bold when `emphasise_last`.
    void summary(Fields lines, bool emphasise_last = true);

    // Lays the blocks out, draws every page and writes the PDF. Throws Error when it cannot.
    // Returns the number of pages.
    int write_pdf(const std::filesystem::path& path) const;

    struct Block {
        enum class Kind { heading, paragraph, fields, fields_pair, table, summary } kind = Kind::paragraph;
        std::string text, caption;  // caption: the right grid's caption of fields_pair
        Fields fields, more;        // more: the right grid of fields_pair
        Table table;
        bool emphasise = false;
    };

private:
    std::vector<Block> blocks_;
    std::string title_, footer_;
};

}  // namespace brenso::reports
