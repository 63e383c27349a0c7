// Extraction from text it has never seen: the input is a file name line, a learned number example
// line, then one phrase a line (each placed lower on the page, alternating left and right). A
// proposal holds only text taken from the input, and dates are real dates.
#include "extraction/extract.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= input.size();) {
        auto nl = input.find('\n', start);
        if (nl == std::string_view::npos) nl = input.size();
        lines.emplace_back(input.substr(start, nl - start));
        start = nl + 1;
    }
    if (lines.size() < 2) return 0;
    brenso::extraction::PageText page;
    page.readable = true;
    for (std::size_t i = 2; i < lines.size() && i < 200; ++i) {
        const double y = static_cast<double>(i) / 200.0 + 0.3, x = i % 2 ? 0.55 : 0.75;
        page.phrases.push_back({lines[i], x, y, x + 0.1, y + 0.01});
    }
    brenso::extraction::Patterns patterns;
    patterns.document_number_example = lines[1];
    patterns.date_format = "MM/DD/YYYY";
    const auto p = brenso::extraction::propose(page, lines[0], patterns);
    if (p.revision_date) {
        const auto& d = *p.revision_date;
        if (d.size() != 10 || d[4] != '-' || d[7] != '-') std::abort();
    }
    for (const auto* v : {&p.document_number, &p.title, &p.revision}) {
        if (!*v) continue;
        if (v->value().empty()) std::abort();
        // Revisions are upper-cased; every word of the rest is taken as written.
        if (v == &p.revision) continue;
        const auto& value = v->value();
        for (std::size_t b = 0, e; b < value.size(); b = e + 1) {
            e = value.find(' ', b);
            if (e == std::string::npos) e = value.size();
            if (e > b && input.find(std::string_view(value).substr(b, e - b)) == std::string_view::npos) std::abort();
        }
    }
    (void)brenso::extraction::parse_date(lines[0], lines[1]);
    return 0;
}
