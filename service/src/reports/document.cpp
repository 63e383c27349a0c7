/*
 * Turns queued content blocks into an A4 PDF in two passes. The Document methods append Block
 * values in call order; write_pdf replays them through a Paginator, which measures text with the
 * Typesetter, moves a cursor down the page and records text, rectangle and line operations without
 * drawing them. Once the blocks are placed the page count is known, and draw_page paints each Page
 * with its header and footer. Both passes build text through the same Typesetter::layout, so a
 * reserved height holds only if font, width and line limit are the same when measuring and when
 * recording.
 */
#include "reports/document.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <numeric>

namespace brenso::reports {

namespace {

// A4 in PostScript points, which are Cairo's user units on a PDF surface.
constexpr double kPageWidth = 595.276;
constexpr double kPageHeight = 841.890;
constexpr double kMargin = 40;
// This is 70: the title starts at 40 and its rule is drawn at 57, so the first block stays 13
// units clear of the rule.
constexpr double kContentTop = kMargin + 30;         // below the page header
// About 789.9, ten units above the footer's rule at about 799.9. draw_page works out the footer's
// position on its own, so change the two together.
constexpr double kContentBottom = kPageHeight - 52;  // above the footer
constexpr double kContentWidth = kPageWidth - 2 * kMargin;
constexpr double kCellPadX = 3;
constexpr double kCellPadY = 2.5;
constexpr double kIndentStep = 8;
// Pango lays text out at this resolution so that a 9 pt font is 9 user units high.
constexpr double kResolution = 72;
// Text in a table cell or a field stops (with an ellipsis) after this many lines, so that one
// long entry cannot make a row taller than a page.
constexpr int kMaxCellLines = 40;
constexpr int kMaxParagraphLines = 60;

struct Font {
    double size = 9;
    bool bold = false;
};
constexpr Font kBody{9, false};
constexpr Font kBodyBold{9, true};
constexpr Font kLabel{8, false};
constexpr Font kCell{7.5, false};
constexpr Font kCellBold{7.5, true};
constexpr Font kHeading{11, true};
constexpr Font kPageTitle{10, true};
constexpr Font kFooter{7.5, false};

// Greys run from 0 (black) to 1 (white) and are used alike for red, green and blue.
constexpr double kText = 0.1;   // grey level of text
constexpr double kMuted = 0.4;  // labels, footers
constexpr double kBand = 0.93;  // table header and section rows
constexpr double kRule = 0.55;

// A piece of text placed by the first pass, holding its own copy of the string. x and y are the
// top left corner of its box, not the baseline.
struct TextOp {
    double x, y, width;
    std::string text;
    Font font;
    Align align;
    double grey;
    int max_lines;
};
struct RectOp {
    double x, y, width, height, grey;
};
struct LineOp {
    double x1, y1, x2, y2, width, grey;
};
// What the first pass recorded for one page. Each list keeps its own order, but the order between
// texts, rects and lines is not kept; draw_page fixes that by kind.
struct Page {
    std::vector<TextOp> texts;
    std::vector<RectOp> rects;
    std::vector<LineOp> lines;
};

struct LayoutDeleter {
    void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

// Text as Pango needs it: valid UTF-8 (anything else is replaced, never passed through).
std::string valid_utf8(const std::string& text) {
    // The explicit length makes the whole string count, so a zero byte inside it is treated as
    // invalid too.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

// Owns its Pango context but only borrows the cairo_t, which must outlive it. Copying is barred
// because two copies would both release the same context.
class Typesetter {
public:
    explicit Typesetter(cairo_t* cr) : cr_(cr), context_(pango_cairo_create_context(cr)) {
        pango_cairo_context_set_resolution(context_, kResolution);
    }
    ~Typesetter() { g_object_unref(context_); }
    Typesetter(const Typesetter&) = delete;
    Typesetter& operator=(const Typesetter&) = delete;

    // A width of 0 or less gives unwrapped text, and max_lines is then ignored.
    LayoutPtr layout(const std::string& text, Font font, double width, Align align, int max_lines) const {
        LayoutPtr l(pango_layout_new(context_));
        PangoFontDescription* desc = pango_font_description_new();
        pango_font_description_set_family(desc, "sans-serif");
        // Pango takes whole numbers of 1/1024 point, so 7.5 becomes 7680 and the half point
        // survives the cast.
        pango_font_description_set_size(desc, static_cast<gint>(font.size * PANGO_SCALE));
        pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_layout_set_font_description(l.get(), desc);
        pango_font_description_free(desc);
        const auto valid = valid_utf8(text);
        pango_layout_set_text(l.get(), valid.data(), static_cast<int>(valid.size()));
        if (width > 0) {
            pango_layout_set_width(l.get(), pango_units_from_double(width));
            // Breaks between words where it can and inside a word that is wider than the line, so
            // a long unbroken reference stays in its column.
            pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
            if (max_lines > 0) {
                // A negative height is a number of lines per paragraph, not a size, and it needs
                // the ellipsize mode on the next line to take effect.
                pango_layout_set_height(l.get(), -max_lines);
                pango_layout_set_ellipsize(l.get(), PANGO_ELLIPSIZE_END);
            }
        }
        pango_layout_set_alignment(l.get(), align == Align::right ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
        return l;
    }

    // Height in user units of the text as draw would set it. Width and max_lines must match what
    // is later given to text_at, or the space reserved will be wrong. Empty text counts as one
    // line, so a blank value still takes up a row.
    double height(const std::string& text, Font font, double width, int max_lines = kMaxCellLines) const {
        if (text.empty()) return pango_units_to_double(line_height(font));
        auto l = layout(text, font, width, Align::left, max_lines);
        int w = 0, h = 0;
        pango_layout_get_size(l.get(), &w, &h);
        return pango_units_to_double(h);
    }

    void draw(const TextOp& op) const {
        if (op.text.empty()) return;
        auto l = layout(op.text, op.font, op.width, op.align, op.max_lines);
        cairo_set_source_rgb(cr_, op.grey, op.grey, op.grey);
        cairo_move_to(cr_, op.x, op.y);
        pango_cairo_show_layout(cr_, l.get());
    }

private:
    // The result is in Pango units; height converts it.
    int line_height(Font font) const {
        auto l = layout("X", font, 0, Align::left, 0);
        int w = 0, h = 0;
        pango_layout_get_size(l.get(), &w, &h);
        return h;
    }

    cairo_t* cr_;
    PangoContext* context_;
};

// Pass one: places every block on pages. Pass two (write_pdf) draws them, now that the number of
// pages is known for the footers.
class Paginator {
public:
    // The first page exists from the start, so pages_.back() is valid for the recording helpers
    // and a document without blocks still has a page.
    explicit Paginator(const Typesetter& ts) : ts_(ts) { pages_.emplace_back(); }

    // Moves the pages out, so it must come after the last block has been placed.
    std::vector<Page> take() { return std::move(pages_); }

    void heading(const std::string& text) {
        const double h = ts_.height(text, kHeading, kContentWidth, 3);
        // Keep a heading with at least a few lines of what follows it.
        ensure(h + 40);
        // Tested after ensure, so a heading that has just moved to a new page gets no gap above
        // it.
        if (y_ > kContentTop) y_ += 6;
        text_at(kMargin, y_, kContentWidth, text, kHeading, Align::left, kText, 3);
        y_ += h + 2;
        line(kMargin, y_, kMargin + kContentWidth, y_, 0.6, kRule);
        y_ += 6;
    }

    // A paragraph is not split: when it does not fit below the cursor it moves whole to the next
    // page.
    void paragraph(const std::string& text) {
        const double h = ts_.height(text, kBody, kContentWidth, kMaxParagraphLines);
        ensure(h);
        text_at(kMargin, y_, kContentWidth, text, kBody, Align::left, kText, kMaxParagraphLines);
        y_ += h + 6;
    }

    void fields(const Fields& fields) { y_ = fields_at(kMargin, kContentWidth, y_, fields, true) + 6; }

    // Reserves the height of the taller grid at once and then places both with breaking off. A
    // page break inside the left grid would part the right one from its caption.
    void fields_pair(const Document::Block& b) {
        const double gap = 16;
        // (515.276 - 16) / 2 gives each grid 249.638.
        const double half = (kContentWidth - gap) / 2;
        const double caption_h = ts_.height(b.text, kBodyBold, half, 2);
        const double h = caption_h + 3 + std::max(fields_height(half, b.fields), fields_height(half, b.more));
        ensure(h);
        // Read after ensure, which may have moved the cursor to a new page; both sides start from
        // this value.
        const double top = y_;
        text_at(kMargin, top, half, b.text, kBodyBold, Align::left, kText, 2);
        text_at(kMargin + half + gap, top, half, b.caption, kBodyBold, Align::left, kText, 2);
        const double rows_top = top + caption_h + 3;
        const double left_end = fields_at(kMargin, half, rows_top, b.fields, false);
        const double right_end = fields_at(kMargin + half + gap, half, rows_top, b.more, false);
        y_ = std::max(left_end, right_end) + 8;
    }

    // Sizes the columns once, then measures, places and records row by row. A row is never split,
    // and the header is recorded again on each page the table reaches.
    void table(const Table& t) {
        if (t.columns.empty()) return;
        const double total_weight = std::accumulate(t.columns.begin(), t.columns.end(), 0.0,
                                                    [](double sum, const Column& c) { return sum + c.weight; });
        std::vector<double> xs, widths;
        double x = kMargin;
        for (const auto& c : t.columns) {
            // Weights of 1 and 3 give widths of about 128.8 and 386.5.
            const double w = kContentWidth * c.weight / total_weight;
            xs.push_back(x);
            widths.push_back(w);
            x += w;
        }
        // The first left-aligned column carries the indentation of nested rows.
        std::size_t indent_column = 0;
        while (indent_column < t.columns.size() && t.columns[indent_column].align != Align::left) ++indent_column;

        double header_h = 0;
        for (std::size_t i = 0; i < t.columns.size(); ++i)
            header_h = std::max(header_h, ts_.height(t.columns[i].heading, kCellBold, widths[i] - 2 * kCellPadX, 3));
        header_h += 2 * kCellPadY;

        // Moves y_ past the header, so it can be called again right after a page break.
        auto draw_header = [&] {
            rect(kMargin, y_, kContentWidth, header_h, kBand);
            for (std::size_t i = 0; i < t.columns.size(); ++i)
                text_at(xs[i] + kCellPadX, y_ + kCellPadY, widths[i] - 2 * kCellPadX, t.columns[i].heading, kCellBold,
                        t.columns[i].align, kText, 3);
            y_ += header_h;
            line(kMargin, y_, kMargin + kContentWidth, y_, 0.6, kRule);
        };

        auto cell_width = [&](std::size_t i, const Row& row) {
            double w = widths[i] - 2 * kCellPadX;
            // Without a left-aligned column, indent_column equals the column count and matches no
            // cell. An indent of 3 takes 24 units off the width here and adds 24 to x when the
            // cell is recorded, so the right edge stays put; levels above 8 are set like level 8.
            if (i == indent_column) w -= kIndentStep * std::clamp(row.indent, 0, 8);
            // Keeps the width above zero, which layout would take to mean no wrapping.
            return std::max(w, 10.0);
        };
        // Must pick the font and cell width just as the recording loop below does, since bold text
        // can wrap to more lines. Cells beyond the last column are ignored in both places.
        auto row_height = [&](const Row& row) {
            const Font font = row.style == RowStyle::normal ? kCell : kCellBold;
            double h = 0;
            for (std::size_t i = 0; i < t.columns.size() && i < row.cells.size(); ++i)
                h = std::max(h, ts_.height(row.cells[i], font, cell_width(i, row)));
            // Still 0 only when the row has no cells; it then gets the height of one line.
            if (h == 0) h = ts_.height("", font, 0);
            return h + 2 * kCellPadY;
        };

        const double first_h = t.rows.empty() ? 0 : row_height(t.rows.front());
        // Reserves the header and the first row together, so that a header is not left alone at
        // the foot of a page.
        ensure(header_h + first_h);
        draw_header();
        for (const auto& row : t.rows) {
            const double h = row_height(row);
            // Checked before anything of the row is recorded, because its band, rule and text must
            // land on the same page.
            if (y_ + h > kContentBottom) {
                new_page();
                draw_header();
            }
            const Font font = row.style == RowStyle::normal ? kCell : kCellBold;
            if (row.style == RowStyle::group) rect(kMargin, y_, kContentWidth, h, kBand);
            // The rule lies on the row's top edge, so it is recorded before y_ moves; the hairline
            // of normal rows lies on the bottom edge and follows the move.
            if (row.style == RowStyle::total) line(kMargin, y_, kMargin + kContentWidth, y_, 0.8, kText);
            for (std::size_t i = 0; i < t.columns.size() && i < row.cells.size(); ++i) {
                const double indent = i == indent_column ? kIndentStep * std::clamp(row.indent, 0, 8) : 0;
                text_at(xs[i] + kCellPadX + indent, y_ + kCellPadY, cell_width(i, row), row.cells[i], font,
                        t.columns[i].align, kText, kMaxCellLines);
            }
            y_ += h;
            if (row.style == RowStyle::normal) line(kMargin, y_, kMargin + kContentWidth, y_, 0.25, 0.8);
        }
        y_ += 8;
    }

    // Sets both columns against the right margin and reserves the height once, with no break
    // between lines, so that a total stays with the figures above it.
    void summary(const Fields& lines, bool emphasise_last) {
        const double value_w = 110;
        const double label_w = 190;
        // The values start at 445.276 and the labels at 247.276, which leaves 8 units between the
        // columns.
        const double x_value = kMargin + kContentWidth - value_w;
        const double x_label = x_value - label_w - 8;
        double total_h = 0;
        for (const auto& [label, value] : lines)
            total_h += std::max(ts_.height(label, kBodyBold, label_w, 3), ts_.height(value, kBodyBold, value_w, 3)) + 4;
        ensure(total_h);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const bool strong = emphasise_last && i + 1 == lines.size();
            const Font font = strong ? kBodyBold : kBody;
            const auto& [label, value] = lines[i];
            const double h = std::max(ts_.height(label, font, label_w, 3), ts_.height(value, font, value_w, 3));
            if (strong) {
                line(x_label, y_, kMargin + kContentWidth, y_, 0.8, kText);
                // Lowers the text a little, away from the rule just recorded.
                y_ += 2;
            }
            text_at(x_label, y_, label_w, label, font, Align::right, strong ? kText : kMuted, 3);
            text_at(x_value, y_, value_w, value, font, Align::right, kText, 3);
            y_ += h + 4;
        }
        y_ += 6;
    }

private:
    // Foretells how far fields_at will move down, without recording anything. Label width,
    // measurements and the 3 units of spacing must stay the same in both. A half-width grid gives
    // labels 40 percent, about 99.9; at full width the cap of 110 applies.
    double fields_height(double width, const Fields& fields) const {
        const double label_w = std::min(110.0, width * 0.4);
        double h = 0;
        for (const auto& [label, value] : fields)
            h += std::max(ts_.height(label, kLabel, label_w - 4), ts_.height(value, kBody, width - label_w)) + 3;
        return h;
    }

    // Label/value rows from `top`; with `may_break`, a row that does not fit starts a new page.
    double fields_at(double x, double width, double top, const Fields& fields, bool may_break) {
        const double label_w = std::min(110.0, width * 0.4);
        double y = top;
        for (const auto& [label, value] : fields) {
            const double h =
                std::max(ts_.height(label, kLabel, label_w - 4), ts_.height(value, kBody, width - label_w)) + 3;
            if (may_break) {
                // ensure and new_page know only y_, so the local position is handed over and read
                // back, as a new page resets it to kContentTop.
                y_ = y;
                ensure(h);
                y = y_;
            }
            text_at(x, y + 0.5, label_w - 4, label, kLabel, Align::left, kMuted, kMaxCellLines);
            text_at(x + label_w, y, width - label_w, value, kBody, Align::left, kText, kMaxCellLines);
            y += h;
        }
        return y;
    }

    // Starts a new page unless `height` still fits (or the page is empty: then it is drawn there).
    void ensure(double height) {
        // With y_ at 780, a block 12 high would end at 792, past 789.89, so it goes to a new page
        // at 70. The second test keeps a block taller than a page from leaving a blank page before
        // it.
        if (y_ + height > kContentBottom && y_ > kContentTop) new_page();
    }
    // Appending changes what pages_.back() means: operations recorded so far stay on their page
    // and later ones go to the new one. The cursor must be reset in the same step.
    void new_page() {
        pages_.emplace_back();
        y_ = kContentTop;
    }
    void text_at(double x, double y, double width, const std::string& text, Font font, Align align, double grey,
                 int max_lines) {
        pages_.back().texts.push_back({x, y, width, text, font, align, grey, max_lines});
    }
    void rect(double x, double y, double w, double h, double grey) {
        pages_.back().rects.push_back({x, y, w, h, grey});
    }
    void line(double x1, double y1, double x2, double y2, double width, double grey) {
        pages_.back().lines.push_back({x1, y1, x2, y2, width, grey});
    }

    const Typesetter& ts_;
    std::vector<Page> pages_;
    // Where the next block starts on the last page, growing downwards.
    double y_ = kContentTop;
};

// Paints one recorded page. `number` counts from 1, and the caller ends the page with
// cairo_show_page.
void draw_page(cairo_t* cr, const Typesetter& ts, const Page& page, const std::string& title, const std::string& footer,
               int number, int count) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Header: the document's title over a rule.
    ts.draw({kMargin, kMargin, kContentWidth, title, kPageTitle, Align::left, kText, 1});
    cairo_set_source_rgb(cr, kText, kText, kText);
    cairo_set_line_width(cr, 0.8);
    cairo_move_to(cr, kMargin, kMargin + 17);
    cairo_line_to(cr, kMargin + kContentWidth, kMargin + 17);
    cairo_stroke(cr);

    // Shaded bands go first, then rules, then text, because later paint covers earlier: a band
    // drawn last would hide the words of its row.
    for (const auto& r : page.rects) {
        cairo_set_source_rgb(cr, r.grey, r.grey, r.grey);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        cairo_fill(cr);
    }
    for (const auto& l : page.lines) {
        cairo_set_source_rgb(cr, l.grey, l.grey, l.grey);
        cairo_set_line_width(cr, l.width);
        cairo_move_to(cr, l.x1, l.y1);
        cairo_line_to(cr, l.x2, l.y2);
        cairo_stroke(cr);
    }
    for (const auto& t : page.texts) ts.draw(t);

    // Footer: a rule, the document's footer text and the page number.
    const double y = kPageHeight - kMargin + 4;
    cairo_set_source_rgb(cr, kRule, kRule, kRule);
    cairo_set_line_width(cr, 0.5);
    cairo_move_to(cr, kMargin, y - 6);
    cairo_line_to(cr, kMargin + kContentWidth, y - 6);
    cairo_stroke(cr);
    // The footer text has the left three quarters and the page number the rest, so a long footer
    // wraps and is cut with an ellipsis before it reaches the number.
    ts.draw({kMargin, y, kContentWidth * 0.75, footer, kFooter, Align::left, kMuted, 2});
    const auto page_text = "Page " + std::to_string(number) + " of " + std::to_string(count);
    ts.draw({kMargin + kContentWidth * 0.75, y, kContentWidth * 0.25, page_text, kFooter, Align::right, kMuted, 1});
}

}  // namespace

Document::Document(std::string title, std::string footer) : title_(std::move(title)), footer_(std::move(footer)) {}

void Document::heading(std::string text) {
    // The braces fill Block by position: kind, text, caption, fields, more, table, emphasise. A
    // new or moved member means changing each of these calls.
    blocks_.push_back({Block::Kind::heading, std::move(text), {}, {}, {}, {}, false});
}

void Document::paragraph(std::string text) {
    blocks_.push_back({Block::Kind::paragraph, std::move(text), {}, {}, {}, {}, false});
}

void Document::fields(Fields fields) {
    blocks_.push_back({Block::Kind::fields, {}, {}, std::move(fields), {}, {}, false});
}

// The left caption travels in `text` and the right one in `caption`, which is how
// Paginator::fields_pair reads them.
void Document::fields_pair(std::string left_caption, Fields left, std::string right_caption, Fields right) {
    blocks_.push_back({Block::Kind::fields_pair,
                       std::move(left_caption),
                       std::move(right_caption),
                       std::move(left),
                       std::move(right),
                       {},
                       false});
}

void Document::table(Table table) { blocks_.push_back({Block::Kind::table, {}, {}, {}, {}, std::move(table), false}); }

void Document::summary(Fields lines, bool emphasise_last) {
    // The figures travel in `fields`, the member that label/value grids also use; the kind tells
    // them apart.
    blocks_.push_back({Block::Kind::summary, {}, {}, std::move(lines), {}, {}, emphasise_last});
}

// Surface and context are held by owners declared in that order, so an exception releases the
// context before the surface. A document without blocks gives one page and returns 1.
int Document::write_pdf(const std::filesystem::path& path) const {
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_pdf_surface_create(path.c_str(), kPageWidth, kPageHeight), cairo_surface_destroy);
    // Cairo reports failure through an error surface rather than null, so the status is what has
    // to be tested.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw Error(std::string("cannot make the PDF: ") + cairo_status_to_string(cairo_surface_status(surface.get())));
    // The metadata call does not go through Typesetter::layout, which repairs text for the pages,
    // so the title is repaired here.
    const auto title = valid_utf8(title_);
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Brenso");
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);

    std::vector<Page> pages;
    {
        // This scope destroys the Typesetter before cr.reset() below drops the context it borrows.
        Typesetter ts(cr.get());
        Paginator p(ts);
        for (const auto& b : blocks_) {
            switch (b.kind) {
                case Block::Kind::heading:
                    p.heading(b.text);
                    break;
                case Block::Kind::paragraph:
                    p.paragraph(b.text);
                    break;
                case Block::Kind::fields:
                    p.fields(b.fields);
                    break;
                case Block::Kind::fields_pair:
                    p.fields_pair(b);
                    break;
                case Block::Kind::table:
                    p.table(b.table);
                    break;
                case Block::Kind::summary:
                    p.summary(b.fields, b.emphasise);
                    break;
            }
        }
        pages = p.take();
        const int count = static_cast<int>(pages.size());
        // Placing has ended, so the count is final and can be printed on the first page already.
        for (int i = 0; i < count; ++i) {
            draw_page(cr.get(), ts, pages[static_cast<std::size_t>(i)], title_, footer_, i + 1, count);
            cairo_show_page(cr.get());
        }
    }
    cr.reset();
    // Finishing writes out the rest of the file, so a failed write may show up only now; hence the
    // second status check.
    cairo_surface_finish(surface.get());
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw Error(std::string("cannot write the PDF: ") +
                    cairo_status_to_string(cairo_surface_status(surface.get())));
    return static_cast<int>(pages.size());
}

}  // namespace brenso::reports
