/*
 * Checks an HTML fragment against a fixed list of elements, attributes and values, and returns a
 * description of a problem, or an empty string when none is found. audit parses the text with
 * Gumbo and walks the tree with its own stack, testing node types and elements itself and passing
 * each attribute to check_attribute. The walk stops at the first problem met. Nothing is changed
 * or removed.
 */
#include "richtext/audit.hpp"

#include <gumbo.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace brenso::richtext {

namespace {

// Maps a lower-case element name to the attributes it may carry. An empty set does not rule out
// class and style, which check_attribute handles before it looks here.
const std::map<std::string, std::set<std::string>>& allowed() {
    static const std::map<std::string, std::set<std::string>> table = {
        {"p", {}},
        {"br", {}},
        {"h1", {}},
        {"h2", {}},
        {"h3", {}},
        {"h4", {}},
        {"h5", {}},
        {"h6", {}},
        {"strong", {}},
        {"b", {}},
        {"em", {}},
        {"i", {}},
        {"u", {}},
        {"s", {}},
        {"sub", {}},
        {"sup", {}},
        {"mark", {}},
        {"code", {}},
        {"pre", {}},
        {"blockquote", {}},
        {"hr", {}},
        {"span", {}},
        {"div", {}},
        {"table", {}},
        {"caption", {}},
        {"colgroup", {}},
        {"col", {}},
        {"thead", {}},
        {"tbody", {}},
        {"tfoot", {}},
        {"tr", {}},
        {"ul", {"data-type"}},
        {"li", {"data-type", "data-checked"}},
        {"ol", {"start"}},
        {"td", {"colspan", "rowspan"}},
        {"th", {"colspan", "rowspan"}},
        {"a", {"href", "target", "rel", "title"}},
        {"img", {"src", "alt", "title", "width", "height"}},
    };
    return table;
}

// Drops spaces, control bytes and DEL and lowers A to Z, so "Java Script:x" compares as
// "javascript:x". The unsigned cast keeps bytes above 0x7f, which could be negative as plain char.
std::string compact_lower(std::string_view v) {
    std::string out;
    for (char c : v) {
        const auto u = static_cast<unsigned char>(c);
        if (u > 0x20 && u != 0x7f) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return out;
}

// True when a colon comes before any slash, question mark, hash or backslash: "mailto:a" has a
// scheme, "docs/a:b" does not.
bool has_scheme(const std::string& url) {
    const auto end = url.find_first_of(":/?#\\");
    return end != std::string::npos && url[end] == ':';
}

// Returns an empty string when the attribute passes.
std::string check_attribute(const std::string& tag, const GumboAttribute& a) {
    const std::string name = a.name;
    const std::string value = a.value;
    const auto where = "attribute " + name + " on " + tag;
    if (a.attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) return where + " (namespaced)";
    if (name == "class") {
        // Tokens are split at single spaces, so a double or leading space gives an empty token,
        // which is refused. An empty value passes.
        std::size_t i = 0;
        while (i < value.size()) {
            auto j = value.find(' ', i);
            if (j == std::string::npos) j = value.size();
            const auto token = value.substr(i, j - i);
            if (!(token.starts_with("mail-sig-start-") || token.starts_with("mail-sig-end-") ||
                  token.starts_with("language-") || token == "hidden"))
                return where + " with class " + token;
            // The prefixes leave the rest of a token open, so "language-a(b" gets this far and is
            // refused here.
            if (token.find_first_of("\"'<>()") != std::string::npos) return where + " with class " + token;
            i = j + 1;
        }
        return {};
    }
    if (name == "style") {
        static const std::set<std::string> ok = {"text-align: left", "text-align: right", "text-align: center",
                                                 "text-align: justify", "display: none"};
        // Declarations must match letter for letter and be parted by "; ". "text-align: left;
        // display: none" passes, while "text-align: left;" fails on its closing semicolon.
        std::size_t i = 0;
        while (i < value.size()) {
            auto j = value.find("; ", i);
            if (j == std::string::npos) j = value.size();
            if (!ok.contains(value.substr(i, j - i))) return where + " with style " + value;
            i = j + 2;
        }
        return {};
    }
    const auto it = allowed().find(tag);
    if (it == allowed().end() || !it->second.contains(name)) return where;
    const auto url = compact_lower(value);
    if (name == "href") {
        // An address without a scheme passes here, but src below refuses relative ones such as
        // "a.png" unless they start with /api/.
        if (has_scheme(url) && !url.starts_with("http:") && !url.starts_with("https:") && !url.starts_with("mailto:"))
            return where + " with address " + value;
    } else if (name == "src") {
        if (!url.starts_with("http:") && !url.starts_with("https:") && !url.starts_with("/api/"))
            return where + " with address " + value;
    } else if (name == "rel") {
        // The whole value is compared, so the same words in another order are refused.
        if (value != "noopener noreferrer nofollow") return where + " " + value;
    } else if (name == "target") {
        if (value != "_blank") return where + " " + value;
    }
    return {};
}

}  // namespace

std::string audit(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    // Parses the text as the content of a body, so the root's children are the fragment's own
    // top-level nodes.
    options.fragment_context = GUMBO_TAG_BODY;
    options.max_errors = 0;
    // Gumbo's tree points into this buffer, so it must live until the output is destroyed.
    const std::string text(html);
    GumboOutput* output = gumbo_parse_with_options(&options, text.data(), text.size());
    std::string problem;
    std::vector<const GumboNode*> stack;
    const auto& roots = output->root->v.element.children;
    for (unsigned i = 0; i < roots.length; ++i) stack.push_back(static_cast<const GumboNode*>(roots.data[i]));
    while (!stack.empty() && problem.empty()) {
        // Taken from the end, so of two offending siblings the later one is reported.
        const auto* n = stack.back();
        stack.pop_back();
        if (n->type == GUMBO_NODE_COMMENT || n->type == GUMBO_NODE_CDATA || n->type == GUMBO_NODE_TEMPLATE) {
            problem = "comment, CDATA or template";
        } else if (n->type == GUMBO_NODE_ELEMENT) {
            const auto& el = n->v.element;
            // "unknown" is not in the table, so elements Gumbo has no name for are refused.
            const std::string tag = el.tag == GUMBO_TAG_UNKNOWN ? "unknown" : gumbo_normalized_tagname(el.tag);
            // Tested before the name, since an "a" inside SVG would otherwise match the table.
            if (el.tag_namespace != GUMBO_NAMESPACE_HTML) {
                problem = "foreign element " + tag;
            } else if (!allowed().contains(tag)) {
                problem = "element " + tag;
            } else {
                for (unsigned i = 0; i < el.attributes.length && problem.empty(); ++i)
                    problem = check_attribute(tag, *static_cast<const GumboAttribute*>(el.attributes.data[i]));
                if (tag == "a" && problem.empty()) {
                    // The attribute loop judges only what is present, so a missing rel needs its
                    // own test, even on a link without href.
                    const auto* rel = gumbo_get_attribute(&el.attributes, "rel");
                    if (!rel) problem = "link without rel";
                }
            }
            for (unsigned i = 0; i < el.children.length; ++i)
                stack.push_back(static_cast<const GumboNode*>(el.children.data[i]));
        }
    }
    gumbo_destroy_output(&options, output);
    return problem;
}

}  // namespace brenso::richtext
