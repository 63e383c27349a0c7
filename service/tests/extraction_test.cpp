// Automatic extraction on drawings drawn here with cairo (a real PDF writer), so each case shows
// the title block it reads, and on real PDFs without one.
#include "core/ids.hpp"
#include "extraction/extract.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace brenso;
using extraction::Patterns;
using extraction::Proposal;

namespace {

struct Text {
    double x, y;  // points from the top left
    std::string text;
    double size = 9;
};

// An A3 landscape sheet with a plan's notes at the top left and the given texts.
fs::path draw(const fs::path& dir, const std::vector<Text>& texts, const char* title = nullptr) {
    const auto path = dir / (ids::random_hex(4) + ".pdf");
    auto* surface = cairo_pdf_surface_create(path.c_str(), 1191, 842);
    if (title) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title);
    auto* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    cairo_move_to(cr, 40, 60);
    cairo_show_text(cr, "GENERAL NOTES: ALL DIMENSIONS IN MILLIMETRES. DO NOT SCALE. REFER TO SPEC 2024-01.");
    cairo_move_to(cr, 40, 80);
    cairo_show_text(cr, "Issued 01/02/2023 for tender, revision A superseded.");
    for (const auto& t : texts) {
        cairo_set_font_size(cr, t.size);
        cairo_move_to(cr, t.x, t.y);
        cairo_show_text(cr, t.text.c_str());
    }
    cairo_rectangle(cr, 800, 600, 370, 220);
    cairo_stroke(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return path;
}

struct Expect {
    std::optional<std::string> number, title, revision, date, discipline, type, status;
};

void expect(const Proposal& p, const Expect& e) {
    EXPECT_EQ(p.document_number, e.number);
    EXPECT_EQ(p.title, e.title);
    EXPECT_EQ(p.revision, e.revision);
    EXPECT_EQ(p.revision_date, e.date);
    EXPECT_EQ(p.discipline, e.discipline);
    EXPECT_EQ(p.type, e.type);
    EXPECT_EQ(p.status, e.status);
}

class Dir {
public:
    Dir() : path(fs::temp_directory_path() / ("brenso-ext-" + ids::random_hex(6))) { fs::create_directories(path); }
    ~Dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

}  // namespace

TEST(Extraction, ReadsTheTitleBlockAndLeavesTheRestEmpty) {
    Dir dir;
    // Labels above their values, in cells of the title block.
    const std::vector<Text> stacked = {
        {810, 620, "PROJECT NO."},   {810, 635, "P-2024-17", 11},
        {960, 620, "CLIENT"},        {960, 635, "Harbour Trust", 11},
        {810, 680, "DRAWING TITLE"}, {810, 697, "GROUND FLOOR PLAN", 14},
        {810, 740, "DRAWING NO."},   {810, 757, "A-101", 14},
        {960, 740, "REV"},           {960, 757, "C", 14},
        {1020, 740, "DATE"},         {1020, 757, "12/03/2024", 11},
        {810, 800, "ARCHITECTURAL"}, {960, 800, "STATUS: FOR CONSTRUCTION"},
    };
    const auto page = extraction::read_pdf(draw(dir.path, stacked));
    ASSERT_TRUE(page.readable);
    expect(extraction::propose(page, "scan0001.pdf", {}),
           {"A-101", "GROUND FLOOR PLAN", "C", "2024-03-12", "Architectural", "Drawing", "FOR CONSTRUCTION"});

    // Labels and values on one line; the day and month order comes from the learned format.
    const std::vector<Text> inline_labels = {
        {810, 700, "DWG NO: S-201"},
        {810, 720, "TITLE: Level 2 Slab Reinforcement"},
        {810, 740, "REV: P2"},
        {810, 760, "DATE: 03/04/2024"},
    };
    const auto page2 = extraction::read_pdf(draw(dir.path, inline_labels));
    expect(extraction::propose(page2, "x.pdf", {}),
           {"S-201", "Level 2 Slab Reinforcement", "P2", "2024-04-03", {}, {}, {}});
    Patterns us;
    us.date_format = "MM/DD/YYYY";
    us.revision_format = "letter";  // "P2" is not a letter revision: better none than a wrong one
    expect(extraction::propose(page2, "x.pdf", us),
           {"S-201", "Level 2 Slab Reinforcement", {}, "2024-03-04", {}, {}, {}});

    // No title block at all: only what the file name says, and the document's own title.
    const auto bare = extraction::read_pdf(draw(dir.path, {}, "Stormwater Management Report"));
    expect(extraction::propose(bare, "Report.pdf", {}), {{}, "Stormwater Management Report", {}, {}, {}, {}, {}});
    const auto untitled = extraction::read_pdf(draw(dir.path, {}, "drawing1.dwg"));
    expect(extraction::propose(untitled, "Report.pdf", {}), {});
    expect(extraction::propose(untitled, "E-301_Rev B_Lighting Layout.pdf", {}),
           {"E-301", "Lighting Layout", "B", {}, {}, {}, {}});
}

TEST(Extraction, LearnedNumberShapePicksTheNumberAndDiscipline) {
    Dir dir;
    // No number label: the block holds several codes; the learned shape says which is the number.
    const std::vector<Text> block = {
        {810, 640, "JOB 24-117"},
        {810, 700, "HYD-DR-0042", 14},
        {960, 700, "SHEET 3 OF 12"},
        {810, 760, "Hydraulic services"},
    };
    const auto page = extraction::read_pdf(draw(dir.path, block));
    Patterns learned;
    learned.document_number_example = "MEC-DR-0007";
    learned.discipline = "Hydraulic";
    learned.document_type = "Schedule";  // not on this sheet: not proposed
    const auto p = extraction::propose(page, "upload.pdf", learned);
    EXPECT_EQ(p.document_number, "HYD-DR-0042");
    EXPECT_EQ(p.discipline, "Hydraulic");
    EXPECT_EQ(p.type, std::nullopt);
}

TEST(Extraction, RealPdfsWithoutTitleBlocksAndUnreadableFiles) {
    const auto fixtures = fs::path(BRENSO_FIXTURES_DIR) / "pdf";
    const auto manual = extraction::read_pdf(fixtures / "pdftex-3-pages.pdf");
    ASSERT_TRUE(manual.readable);
    EXPECT_FALSE(manual.phrases.empty());
    const auto p = extraction::propose(manual, "shared-mime-info-manual.pdf", {});
    EXPECT_EQ(p.document_number, std::nullopt);
    EXPECT_EQ(p.revision, std::nullopt);
    EXPECT_EQ(p.revision_date, std::nullopt);

    // A password-protected PDF and a file that is no PDF give no text, only the file name.
    for (const char* f : {"encrypted-user-password.pdf", "README.md"}) {
        const auto locked = extraction::read_pdf(fixtures / f);
        EXPECT_FALSE(locked.readable);
        expect(extraction::propose(locked, "C-100 Rev 2 Site Plan.pdf", {}),
               {"C-100", "Site Plan", "2", {}, {}, {}, {}});
    }
}

TEST(Extraction, DatesAreRealDatesOrNothing) {
    const struct {
        const char* text;
        const char* format;
        std::optional<std::string> date;
    } cases[] = {
        {"2024-03-12", "", "2024-03-12"},
        {"12/03/2024", "", "2024-03-12"},
        {"12/03/2024", "MM/DD/YYYY", "2024-12-03"},
        {"13/03/2024", "MM/DD/YYYY", "2024-03-13"},
        {"03/13/2024", "", "2024-03-13"},
        {"12.3.24", "", "2024-03-12"},
        {"12 March 2024", "", "2024-03-12"},
        {"1st Sept 2023", "", "2023-09-01"},
        {"12-MAR-24", "", "2024-03-12"},
        {"March 12, 2024", "", "2024-03-12"},
        {"29/02/2024", "", "2024-02-29"},
        {"29/02/2023", "", std::nullopt},
        {"31/04/2024", "", std::nullopt},
        {"13/13/2024", "", std::nullopt},
        {"12 Smarch 2024", "", std::nullopt},
        {"A-101", "", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extraction::parse_date(c.text, c.format), c.date) << c.text;
}
