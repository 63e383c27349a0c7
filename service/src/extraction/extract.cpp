/*
 * Turns the first page of a PDF, together with its file name, into suggested register fields.
 * read_pdf joins the page's words into phrases placed as fractions of the page's width and height,
 * and propose then fills a Proposal from them. Labelled values come first, then looser finds in
 * the title block, and for some fields the PDF's own title or the file name. Reader holds the
 * page, the learned patterns and the number shape compiled from them, so that the searches test
 * candidates by the same rules. A field for which nothing fits stays empty, so the result may be
 * partly or wholly unset.
 */
#include "extraction/extract.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>
#include <regex>

namespace brenso::extraction {

namespace {

// The lower right of the first page, where drawings keep their title block.
constexpr double kBlockLeft = 0.5, kBlockTop = 0.55;

std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes of UTF-8 text can be where char is signed.
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Text made up of junk alone gives an empty string. Past that check a character to keep exists, so
// find_last_not_of cannot return npos.
std::string trim(std::string_view s, std::string_view junk = " \t\r\n") {
    const auto b = s.find_first_not_of(junk);
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(junk) - b + 1));
}

bool has_alpha(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}
bool has_digit(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// A label's text as compared: upper case, punctuation gone, single spaces.
std::string label_key(std::string_view s) {
    // A separator is added only after a letter or digit, so leading punctuation vanishes and runs
    // collapse: ". Dwg. No.:" becomes "DWG NO".
    std::string out;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u))
            out += static_cast<char>(std::toupper(u));
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

enum class Field { number, title, revision, date, discipline, type, status };

struct Label {
    Field field;
    const char* text;
};
// Longer labels first, so "REVISION DATE" is a date and not a revision.
constexpr std::array kLabels = {
    Label{Field::date, "REVISION DATE"},
    Label{Field::date, "REV DATE"},
    Label{Field::date, "DATE OF ISSUE"},
    Label{Field::date, "ISSUE DATE"},
    Label{Field::date, "DATE ISSUED"},
    Label{Field::date, "DATE"},
    Label{Field::number, "DRAWING NUMBER"},
    Label{Field::number, "DRAWING NO"},
    Label{Field::number, "DWG NUMBER"},
    Label{Field::number, "DWG NO"},
    Label{Field::number, "DRG NO"},
    Label{Field::number, "DOCUMENT NUMBER"},
    Label{Field::number, "DOCUMENT NO"},
    Label{Field::number, "DOC NUMBER"},
    Label{Field::number, "DOC NO"},
    Label{Field::number, "SHEET NUMBER"},
    Label{Field::number, "SHEET NO"},
    Label{Field::title, "DRAWING TITLE"},
    Label{Field::title, "DOCUMENT TITLE"},
    Label{Field::title, "SHEET TITLE"},
    Label{Field::title, "TITLE"},
    Label{Field::revision, "REVISION NUMBER"},
    Label{Field::revision, "REVISION NO"},
    Label{Field::revision, "REV NO"},
    Label{Field::revision, "REVISION"},
    Label{Field::revision, "REV"},
    Label{Field::discipline, "DISCIPLINE"},
    Label{Field::type, "DOCUMENT TYPE"},
    Label{Field::type, "DRAWING TYPE"},
    Label{Field::type, "DOC TYPE"},
    Label{Field::status, "PURPOSE OF ISSUE"},
    Label{Field::status, "ISSUE STATUS"},
    Label{Field::status, "STATUS"},
};

// The label a phrase starts with, and the text after it ("DWG NO: A-101" gives "A-101").
struct LabelHit {
    // rest is already trimmed of separators and is empty when the phrase is the label alone, in
    // which case the value has to be looked for in neighbouring phrases.
    Field field;
    std::string rest;
    bool whole = false;  // the phrase is the label alone
};
std::optional<LabelHit> label_of(const std::string& text) {
    const auto key = label_key(text);
    for (const auto& l : kLabels) {
        const std::string_view lt = l.text;
        if (key == lt) return LabelHit{l.field, {}, true};
        // The space after the label's words keeps "DATED 2024" from counting as "DATE".
        if (key.size() > lt.size() && key.compare(0, lt.size(), lt) == 0 && key[lt.size()] == ' ') {
            // The value is what follows the label's words in the original text, after a separator.
            const auto sep = text.find_first_of(":#-=");
            // Without a separator the phrase is taken as ordinary text: "TITLE BLOCK" is no title
            // label.
            if (sep == std::string::npos) continue;
            // The words before the separator must be exactly the label. "Date printed: 3 May"
            // starts with DATE, but its label part is "DATE PRINTED", so it is passed over.
            if (label_key(text.substr(0, sep)) != lt) continue;
            return LabelHit{l.field, trim(text.substr(sep + 1), " \t:.#-="), false};
        }
    }
    return std::nullopt;
}

// Two generic forms: groups joined by separators, such as "A-101" or "12.ST.004", and one to four
// letters with two to six digits and an optional final letter, such as "A101" or "AB1234C".
const std::regex& number_shape() {
    static const std::regex re(R"(^[A-Z0-9]+([-_./][A-Z0-9]+)+$|^[A-Z]{1,4}[0-9]{2,6}[A-Z]?$)", std::regex::icase);
    return re;
}

// The shape of an example number as a pattern: letters stand for letters, digits for digits.
std::optional<std::regex> shape_of(const std::string& example) {
    // No pattern means that number_like falls back to the generic shape; the same happens for an
    // example holding a character not handled below. Lengths are kept exactly: "A-101" gives one
    // letter, a hyphen and three digits, so "A-1001" does not match.
    if (example.empty() || example.size() > 60) return std::nullopt;
    std::string re = "^";
    for (char c : example) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isdigit(u))
            re += "[0-9]";
        else if (std::isalpha(u))
            re += "[A-Za-z]";
        else if (c == '-' || c == '_' || c == '.' || c == '/' || c == ' ')
            re += std::string("\\") + c;
        else
            return std::nullopt;
    }
    return std::regex(re + "$");
}

bool number_like(const std::string& s, const std::optional<std::regex>& shape) {
    if (s.size() < 3 || s.size() > 40 || !has_digit(s)) return false;
    if (shape) return std::regex_match(s, *shape);
    // Asking for a letter keeps dates out: "12.05.2024" has the generic shape but no letter. A
    // learned shape skips this test, so a project may use numbers made of digits alone.
    return std::regex_match(s, number_shape()) && has_alpha(s);
}

// The pattern knows capitals only, so callers pass the text through upper first. "B" counts as
// letter, "3" as number and "P01" as mixed; any other format value accepts all three kinds.
bool revision_like(const std::string& s, const std::string& format) {
    static const std::regex re(R"(^([A-Z]{1,2}|[0-9]{1,3}|[A-Z]{1,2}[0-9]{1,3}|[0-9]{1,3}[A-Z]{1,2})$)");
    if (s.empty() || s.size() > 5 || !std::regex_match(s, re)) return false;
    const bool letters = !has_digit(s), digits = !has_alpha(s);
    if (format == "letter") return letters;
    if (format == "number") return digits;
    if (format == "mixed") return !letters && !digits;
    return true;
}

constexpr std::array<const char*, 15> kDisciplines = {
    "Architectural", "Structural", "Civil",  "Mechanical", "Electrical", "Hydraulic",    "Hydraulics", "Fire",
    "Landscape",     "Plumbing",   "Survey", "Interior",   "Acoustic",   "Geotechnical", "Traffic"};
constexpr std::array<const char*, 9> kTypes = {
    "Drawing",  "Technical Requirements", "Report", "Schedule", "Calculation", "Certificate", "Minutes", "Transmittal",
    "Procedure"};

// The word of the list that the text names as a whole word, spelled as in the list.
std::optional<std::string> named_in(const std::string& text, const auto& words) {
    // The spaces at both ends let a word at the start or end of the text match too, while "CIVIL"
    // is not found inside "CIVILIAN".
    const auto t = " " + label_key(text) + " ";
    // The list's order decides, not the position in the text: a block naming Fire and then
    // Structural gives "Structural".
    for (const char* w : words) {
        const auto key = upper(w);
        if (t.find(" " + key + " ") != std::string::npos) return std::string(w);
    }
    return std::nullopt;
}

struct Located {
    const Phrase* phrase;
    bool in_block;
};

// A phrase is placed by its top left corner, so one that starts left of the middle is outside even
// when it runs into the block.
bool in_block(const Phrase& p) { return p.x0 >= kBlockLeft && p.y0 >= kBlockTop; }

// Candidates for a label's value, nearest first: the phrase to its right on the same line, then
// the phrases just below it.
std::vector<const Phrase*> values_near(const std::vector<Phrase>& phrases, const Phrase& label) {
    // The label's height is the yardstick for the tolerances below; the minimum keeps them usable
    // when the box is almost flat.
    const double h = std::max(label.y1 - label.y0, 0.004);
    const double mid = (label.y0 + label.y1) / 2;
    std::vector<std::pair<double, const Phrase*>> right, below;
    for (const auto& p : phrases) {
        if (&p == &label) continue;
        const double pm = (p.y0 + p.y1) / 2;
        // Same line means centres less than 0.6 of the label's height apart. The value may overlap
        // the label's end slightly and must start within a quarter of the page width.
        if (std::abs(pm - mid) < h * 0.6 && p.x0 >= label.x1 - h * 0.2 && p.x0 - label.x1 < 0.25)
            right.emplace_back(p.x0 - label.x1, &p);
        else if (p.y0 >= label.y1 - h * 0.3 && p.y0 - label.y1 < h * 4 && p.x1 > label.x0 - h * 2 &&
                 p.x0 < label.x1 + 0.15)
            below.emplace_back((p.y0 - label.y1) * 4 + std::abs(p.x0 - label.x0), &p);
    }
    std::sort(right.begin(), right.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::sort(below.begin(), below.end(), [](auto& a, auto& b) { return a.first < b.first; });
    // The pointers lead into the phrases passed in, so they hold only while that vector stays
    // unchanged.
    std::vector<const Phrase*> out;
    for (auto& r : right) out.push_back(r.second);
    for (auto& b : below) out.push_back(b.second);
    return out;
}

class Reader {
public:
    Reader(const PageText& page, const Patterns& patterns)
        : page_(page), patterns_(patterns), shape_(shape_of(patterns.document_number_example)) {}

    // The value of a labelled field: labels inside the title block first, then anywhere on the page.
    std::optional<std::string> labelled(Field field) const {
        for (bool block : {true, false}) {
            for (const auto& p : page_.phrases) {
                // The second pass takes just the phrases outside the block, so no label is tried
                // twice.
                if (in_block(p) != block) continue;
                auto hit = label_of(p.text);
                if (!hit || hit->field != field) continue;
                if (!hit->rest.empty()) {
                    // A value in the label's own phrase that does not fit ends the search for this
                    // label; its neighbours are not tried, and the loop moves on to the next
                    // label.
                    if (auto v = accept(field, hit->rest)) return v;
                    continue;
                }
                for (const auto* v : values_near(page_.phrases, p)) {
                    // Skipping rather than stopping matters in a table of cells: with "DATE" to
                    // the right of "REV" and "B" underneath, the search passes over "DATE" and
                    // reaches "B".
                    if (label_of(v->text)) continue;  // the next cell's label, not a value
                    if (auto ok = accept(field, v->text)) return ok;
                    break;  // the nearest value did not fit: do not reach further
                }
            }
        }
        return std::nullopt;
    }

    // Tests a raw text against the field's rules and returns it in the form to be proposed:
    // trimmed, a revision in capitals, a date as year-month-day.
    std::optional<std::string> accept(Field field, const std::string& raw) const {
        const auto v = trim(raw, " \t:.#=");
        if (v.empty()) return std::nullopt;
        switch (field) {
            case Field::number:
                // The label is evidence in itself, so without a learned shape the test is looser:
                // "101" is accepted here although number_like refuses it for having no letter.
                // With a learned shape, only a match of that shape will do.
                return number_like(v, shape_) || (!shape_ && has_digit(v) && v.find(' ') == std::string::npos &&
                                                  v.size() <= 40 && v.size() >= 2)
                           ? std::optional(v)
                           : std::nullopt;
            case Field::revision:
                return revision_like(upper(v), patterns_.revision_format) ? std::optional(upper(v)) : std::nullopt;
            case Field::date:
                return parse_date(v, patterns_.date_format);
            case Field::title:
            case Field::discipline:
            case Field::type:
            case Field::status:
                return has_alpha(v) && v.size() >= 2 && v.size() <= 200 ? std::optional(v) : std::nullopt;
        }
        return std::nullopt;
    }

    // A number in the title block in the shape of the learned example, or shaped like a number.
    std::optional<std::string> unlabelled_number() const {
        for (const auto& p : page_.phrases) {
            if (!in_block(p)) continue;
            const auto t = trim(p.text);
            // With neither label nor learned shape, a hyphen or underscore is required as well, so
            // that short codes in the block such as "C30" are not taken for the number.
            if (number_like(t, shape_) && (shape_ || t.find_first_of("-_") != std::string::npos)) return t;
        }
        return std::nullopt;
    }

    std::string block_text() const {
        std::string out;
        // The space after each phrase keeps the last word of one and the first of the next apart
        // for the whole-word searches.
        for (const auto& p : page_.phrases)
            if (in_block(p)) out += p.text + " ";
        return out;
    }

    const std::optional<std::regex>& shape() const { return shape_; }

private:
    // Both are references: the page and the patterns must outlive the Reader.
    const PageText& page_;
    const Patterns& patterns_;
    std::optional<std::regex> shape_;
};

// What the file name says: "A-101_Rev B_Ground Floor Plan.pdf".
struct FromName {
    std::optional<std::string> number, revision, title;
};
FromName from_name(std::string_view file_name, const Reader& reader, const Patterns& patterns) {
    FromName out;
    std::string stem(file_name.substr(0, 255));
    // An ending of up to five characters after the last dot is dropped as the extension. A longer
    // one stays, as does a name whose only dot comes first.
    if (const auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0 && stem.size() - dot <= 6)
        stem.resize(dot);
    // "rev" must start the name or follow a separator, so "Prev" does not match. The code must be
    // followed by a separator or the end, which the lookahead leaves in place for the split into
    // words.
    static const std::regex rev(R"((^|[\s_\-.])(rev(?:ision)?)([\s_\-.]*)([A-Za-z0-9]{1,3})(?=$|[\s_\-.\]\)]))",
                                std::regex::icase);
    std::smatch m;
    std::string rest = stem;
    // For "A-101_Rev B_Ground Floor Plan" the match is "_Rev B": the revision becomes "B" and
    // "A-101 _Ground Floor Plan" remains, giving number "A-101" and title "Ground Floor Plan".
    if (std::regex_search(rest, m, rev)) {
        const auto code = m[4].str();
        // "RevB" and "Rev2" count; "Revit" is a word, not a revision.
        const bool joined_word = m[3].length() == 0 && !has_digit(code) && upper(code) != code;
        if (!joined_word && revision_like(upper(code), patterns.revision_format)) {
            out.revision = upper(code);
            // The space put in place of the match stops the text on either side from running
            // together.
            rest = m.prefix().str() + " " + m.suffix().str();
        }
    }
    // Words of the name: separated by spaces or underscores (hyphens may belong to the number).
    std::vector<std::string> words;
    std::string word;
    for (char c : rest) {
        if (c == ' ' || c == '_') {
            if (!word.empty()) words.push_back(word), word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    std::string title;
    for (const auto& w : words) {
        const auto t = trim(w, " -.");
        // The first fitting word becomes the number; later ones that look like numbers stay in the
        // title.
        if (!out.number && number_like(t, reader.shape()) &&
            (reader.shape() || t.find_first_of("-.") != std::string::npos || std::regex_match(t, number_shape()))) {
            out.number = t;
            continue;
        }
        if (t.empty()) continue;
        if (!title.empty()) title += ' ';
        title += t;
    }
    // The rest of the name is a title only when the name held a number or revision beside it.
    if ((out.number || out.revision) && has_alpha(title) && title.size() >= 3) out.title = title;
    return out;
}

// Refuses embedded titles that say nothing about the document: placeholders, ones a writing
// program filled in, and ones ending like a file name, such as "plan.dwg".
bool useful_title(const std::string& t) {
    if (t.size() < 3 || t.size() > 300 || !has_alpha(t)) return false;
    const auto u = upper(t);
    if (u == "UNTITLED" || u.rfind("MICROSOFT ", 0) == 0) return false;
    static const std::regex file_like(R"(\.[A-Za-z0-9]{2,5}$)");
    return !std::regex_search(t, file_like);
}

}  // namespace

// Returns the date as YYYY-MM-DD, or nothing when the whole text is not one real date. date_format
// matters only for numeric dates that can be read both ways.
std::optional<std::string> parse_date(std::string_view raw, std::string_view date_format) {
    const auto text = trim(raw);
    if (text.empty() || text.size() > 40) return std::nullopt;
    int y = 0, m = 0, d = 0;
    std::smatch s;
    static const std::regex iso(R"(^(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})$)");
    static const std::regex numeric(R"(^(\d{1,2})[-/.](\d{1,2})[-/.](\d{2}|\d{4})$)");
    static const std::regex day_month(R"(^(\d{1,2})(?:st|nd|rd|th)?[\s\-.]+([A-Za-z]{3,9})\.?[\s\-.,]+(\d{2}|\d{4})$)");
    static const std::regex month_day(R"(^([A-Za-z]{3,9})\.?\s+(\d{1,2})(?:st|nd|rd|th)?,?\s+(\d{4})$)");
    static const std::array<const char*, 12> months = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const auto month_of = [&](const std::string& name) {
        const auto u = upper(name);
        static const std::array<const char*, 12> full = {"JANUARY",   "FEBRUARY", "MARCH",    "APRIL",
                                                         "MAY",       "JUNE",     "JULY",     "AUGUST",
                                                         "SEPTEMBER", "OCTOBER",  "NOVEMBER", "DECEMBER"};
        // Accepts full names, three-letter forms and "SEPT". Any other word gives 0, which the
        // range check below refuses.
        for (int i = 0; i < 12; ++i)
            if (u == months[i] || u == full[i] || (i == 8 && u == "SEPT")) return i + 1;
        return 0;
    };
    // Two-digit years fall in this century: "24" is 2024. The patterns allow at most four digits,
    // so stoi cannot overflow.
    const auto year_of = [](const std::string& t) { return t.size() == 2 ? 2000 + std::stoi(t) : std::stoi(t); };
    if (std::regex_match(text, s, iso)) {
        y = std::stoi(s[1]), m = std::stoi(s[2]), d = std::stoi(s[3]);
    } else if (std::regex_match(text, s, numeric)) {
        const int a = std::stoi(s[1]), b = std::stoi(s[2]);
        y = year_of(s[3]);
        // "03/25/2024" is read month first whatever the format, because 25 cannot be a month.
        // "03/04/2024" is 3 April unless the format is MM/DD/YYYY, which makes it 4 March.
        const bool month_first = a <= 12 && (b > 12 || date_format == "MM/DD/YYYY");
        m = month_first ? a : b;
        d = month_first ? b : a;
    } else if (std::regex_match(text, s, day_month)) {
        d = std::stoi(s[1]), m = month_of(s[2]), y = year_of(s[3]);
    } else if (std::regex_match(text, s, month_day)) {
        m = month_of(s[1]), d = std::stoi(s[2]), y = std::stoi(s[3]);
    } else {
        return std::nullopt;
    }
    static constexpr std::array<int, 12> days = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes days, so the order of these tests matters. February
    // is let through with 29 days here and checked for leap years next.
    if (y < 1900 || y > 2200 || m < 1 || m > 12 || d < 1 || d > days[m - 1]) return std::nullopt;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (m == 2 && d == 29 && !leap) return std::nullopt;
    const auto two = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
    return std::to_string(y) + "-" + two(m) + "-" + two(d);
}

Proposal propose(const PageText& page, std::string_view file_name, const Patterns& patterns) {
    Reader r(page, patterns);
    Proposal p;
    p.document_number = r.labelled(Field::number);
    p.title = r.labelled(Field::title);
    p.revision = r.labelled(Field::revision);
    p.revision_date = r.labelled(Field::date);
    p.discipline = r.labelled(Field::discipline);
    p.type = r.labelled(Field::type);
    p.status = r.labelled(Field::status);

    // The fallbacks run from stronger to weaker evidence, each filling a field only if it is still
    // empty: the page's content goes before the file name. The date and the status have no
    // fallback beyond their labels.
    if (!p.document_number) p.document_number = r.unlabelled_number();
    const auto name = from_name(file_name, r, patterns);
    if (!p.document_number) p.document_number = name.number;
    if (!p.revision) p.revision = name.revision;
    if (!p.title && useful_title(trim(page.title))) p.title = trim(page.title);
    if (!p.title) p.title = name.title;

    const auto block = r.block_text();
    if (!p.discipline) p.discipline = named_in(block, kDisciplines);
    // The learned discipline is a hint, used only when the title block actually contains it as
    // whole words.
    if (!p.discipline && !patterns.discipline.empty() &&
        (" " + label_key(block) + " ").find(" " + label_key(patterns.discipline) + " ") != std::string::npos)
        p.discipline = patterns.discipline;
    // The learned type goes before the built-in list, unlike the discipline. A label such as
    // "DRAWING NO" already puts the word "Drawing" in the block, so the list would win over a more
    // specific learned type.
    if (!p.type && !patterns.document_type.empty() &&
        (" " + label_key(block) + " ").find(" " + label_key(patterns.document_type) + " ") != std::string::npos)
        p.type = patterns.document_type;
    if (!p.type) p.type = named_in(block, kTypes);
    return p;
}

PageText read_pdf(const std::filesystem::path& file) {
    // poppler reports damaged files on stderr by default; the caller decides what to say.
    static std::once_flag quiet;
    // The handler is set for the whole process, hence once, even when several threads read files.
    std::call_once(quiet, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });

    PageText out;
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(file.string()));
    // A file that cannot be opened, is locked or has no pages returns with readable still unset.
    if (!doc || doc->is_locked() || doc->pages() < 1) return out;
    std::unique_ptr<poppler::page> page(doc->create_page(0));
    if (!page) return out;
    const auto title = doc->get_title().to_utf8();
    out.title.assign(title.begin(), title.end());

    auto rect = page->page_rect();
    double w = rect.width(), h = rect.height();
    // On a page turned a quarter the sides are swapped, so that positions are fractions of the
    // page as displayed.
    if (page->orientation() == poppler::page::landscape || page->orientation() == poppler::page::seascape)
        std::swap(w, h);
    if (w <= 0 || h <= 0) return out;
    auto boxes = page->text_list();
    // Readable does not promise text: a scanned page without a text layer ends up with no phrases.
    out.readable = true;

    // Words into phrases: neighbours on one line with no more than about a space and a half between.
    Phrase cur;
    bool open = false;
    double prev_x1 = 0, prev_h = 0;
    bool prev_space = false;
    const auto flush = [&] {
        if (open && !trim(cur.text).empty()) {
            cur.text = trim(cur.text);
            out.phrases.push_back(cur);
        }
        open = false;
    };
    for (const auto& b : boxes) {
        const auto bb = b.bbox();
        const auto u = b.text().to_utf8();
        const std::string t(u.begin(), u.end());
        const double x0 = bb.left() / w, x1 = bb.right() / w, y0 = bb.top() / h, y1 = bb.bottom() / h;
        // The minimum keeps the tolerances below from becoming zero for a box without height.
        const double bh = std::max(y1 - y0, 1e-4);
        const bool same_line = open && std::abs((y0 + y1) / 2 - (cur.y0 + cur.y1) / 2) < std::max(bh, prev_h) * 0.5;
        // Gaps are turned back into page units, since a fraction of the width and one of the
        // height differ in scale. With text 10 units high, a gap under 15 joins. A small overlap
        // is allowed, but a word further back to the left starts a new phrase.
        const bool close = same_line && (x0 - prev_x1) * w < std::max(bh, prev_h) * h * 1.5 && x0 >= prev_x1 - 0.01;
        if (!close) {
            flush();
            cur = Phrase{t, x0, y0, x1, y1};
            open = true;
        } else {
            // Pieces of one word are joined without a space unless the previous box reports one or
            // the gap exceeds 0.15 of the height: 1.5 units for text 10 high.
            cur.text += (prev_space || (x0 - prev_x1) * w > bh * h * 0.15 ? " " : "") + t;
            cur.x1 = std::max(cur.x1, x1);
            cur.y0 = std::min(cur.y0, y0);
            cur.y1 = std::max(cur.y1, y1);
        }
        // These describe the last box, not the phrase, so a box can join only the phrase of the
        // one just before it in poppler's order.
        prev_x1 = x1;
        prev_h = bh;
        prev_space = b.has_space_after();
    }
    // The loop stores a phrase when the next one begins, so the last is still pending here.
    flush();
    return out;
}

}  // namespace brenso::extraction
