/*
 * Parses an HTML fragment with gumbo and writes it out again, either as HTML cut to an allowlist
 * or as readable text. Both public functions build a Fragment and hand its top nodes to a writer,
 * which walks the tree and appends to its own string; kind_of decides for both what is left out.
 * No markup is copied from the input: tags come from gumbo's names, attributes pass a list per
 * element, and text is escaped anew. The HTML path feeds its result back in until it stops
 * changing. The Fragment owns the tree, so it must outlive the walk.
 */
#include "richtext/sanitize.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace brenso::richtext {

namespace {

// One parse of a fragment as the content of <body>, freed on scope exit.
class Fragment {
public:
    explicit Fragment(std::string_view html) : text_(html) {
        options_ = kGumboDefaultOptions;
        // The context decides how loose tags are read: inside a body, a <td> without a table
        // around it is ignored by the parser and only its content stays.
        options_.fragment_context = GUMBO_TAG_BODY;
        options_.fragment_namespace = GUMBO_NAMESPACE_HTML;
        // No parse errors are collected, as nothing here reads them; broken markup still gives a
        // tree.
        options_.max_errors = 0;
        output_ = gumbo_parse_with_options(&options_, text_.data(), text_.size());
    }
    ~Fragment() {
        if (output_) gumbo_destroy_output(&options_, output_);
    }
    // A copy would free the same tree twice, and its nodes would point into the other object's
    // buffer.
    Fragment(const Fragment&) = delete;
    Fragment& operator=(const Fragment&) = delete;

    // The parsed nodes: in a fragment parse, the children of the synthetic <html> root.
    const GumboVector* nodes() const { return output_ ? &output_->root->v.element.children : nullptr; }

private:
    std::string text_;  // gumbo points into its buffer while the tree lives
    // Kept as a member because gumbo_destroy_output needs the options the tree was built with:
    // they name the functions that free it.
    GumboOptions options_{};
    GumboOutput* output_ = nullptr;
};

// Element depth beyond which a subtree keeps only its text (recursion stays bounded).
constexpr int max_depth = 256;

// What becomes of an element: unwrap loses the tag but keeps the children, keep writes both, drop
// loses the whole subtree, even allowed elements inside it.
enum class Kind { unwrap, keep, drop };

Kind kind_of(const GumboElement& el) {
    // Tested before the tag, because a foreign element can share its tag with an HTML one, such as
    // <a> or <title> inside svg.
    if (el.tag_namespace != GUMBO_NAMESPACE_HTML) return Kind::drop;  // svg, math and their content
    switch (el.tag) {
        case GUMBO_TAG_P:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_STRONG:
        case GUMBO_TAG_B:
        case GUMBO_TAG_EM:
        case GUMBO_TAG_I:
        case GUMBO_TAG_U:
        case GUMBO_TAG_S:
        case GUMBO_TAG_SUB:
        case GUMBO_TAG_SUP:
        case GUMBO_TAG_MARK:
        case GUMBO_TAG_CODE:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_A:
        case GUMBO_TAG_IMG:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_SPAN:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_COLGROUP:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_TD:
            return Kind::keep;
        // Elements whose content is code, raw text, a nested document or form state: gone whole.
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_APPLET:
        case GUMBO_TAG_PARAM:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_NOEMBED:
        case GUMBO_TAG_NOFRAMES:
        case GUMBO_TAG_FRAMESET:
        case GUMBO_TAG_FRAME:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_TEXTAREA:
        case GUMBO_TAG_SELECT:
        case GUMBO_TAG_OPTION:
        case GUMBO_TAG_OPTGROUP:
        case GUMBO_TAG_DATALIST:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_BUTTON:
        case GUMBO_TAG_KEYGEN:
        case GUMBO_TAG_TITLE:
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_META:
        case GUMBO_TAG_LINK:
        case GUMBO_TAG_BASE:
        case GUMBO_TAG_XMP:
        case GUMBO_TAG_PLAINTEXT:
        case GUMBO_TAG_LISTING:
        case GUMBO_TAG_AUDIO:
        case GUMBO_TAG_VIDEO:
        case GUMBO_TAG_SOURCE:
        case GUMBO_TAG_TRACK:
        case GUMBO_TAG_CANVAS:
        case GUMBO_TAG_MAP:
        case GUMBO_TAG_AREA:
        case GUMBO_TAG_SVG:
        case GUMBO_TAG_MATH:
            return Kind::drop;
        // Unlisted elements, and tags gumbo does not know, lose only their tag: <font>text</font>
        // becomes text.
        default:
            return Kind::unwrap;
    }
}

// Elements whose direct children may only be other table elements. Cells and captions are not
// among them, as they hold ordinary content.
bool is_table_part(GumboTag tag) {
    return tag == GUMBO_TAG_TABLE || tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT ||
           tag == GUMBO_TAG_TR || tag == GUMBO_TAG_COLGROUP;
}

// Children a table part may hold; anything else would be moved out of the table on the next parse.
bool allowed_in_table_part(GumboTag parent, GumboTag child) {
    switch (parent) {
        case GUMBO_TAG_TABLE:
            return child == GUMBO_TAG_CAPTION || child == GUMBO_TAG_COLGROUP || child == GUMBO_TAG_THEAD ||
                   child == GUMBO_TAG_TBODY || child == GUMBO_TAG_TFOOT || child == GUMBO_TAG_TR;
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TFOOT:
            return child == GUMBO_TAG_TR;
        case GUMBO_TAG_TR:
            return child == GUMBO_TAG_TD || child == GUMBO_TAG_TH;
        case GUMBO_TAG_COLGROUP:
            return child == GUMBO_TAG_COL;
        // Not reached from node(), which asks only about parents that is_table_part accepts, and
        // each of those has a case above.
        default:
            return true;
    }
}

// Must cover each void element that kind_of keeps. An end tag for one would do harm: the parser
// reads </br> as a second line break.
bool is_void(GumboTag tag) {
    return tag == GUMBO_TAG_BR || tag == GUMBO_TAG_IMG || tag == GUMBO_TAG_HR || tag == GUMBO_TAG_COL;
}

// Changes ASCII letters only and ignores the locale, so the bytes of UTF-8 sequences pass through
// untouched.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

// A non-breaking space is not in this set, so it is neither trimmed nor collapsed.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The length limit bounds the number: five digits reach 99999 at most. Empty input is refused
// first, since all_of is true for an empty range.
bool all_digits(std::string_view s, std::size_t max_len) {
    if (s.empty() || s.size() > max_len) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An address as a browser reads it: C0 controls and spaces around it cut, tabs and line breaks
// inside it removed.
std::string url_as_read(std::string_view value) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, and
    // non-ASCII characters at the ends would be cut off as controls.
    auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!value.empty() && c0_or_space(value.front())) value.remove_prefix(1);
    while (!value.empty() && c0_or_space(value.back())) value.remove_suffix(1);
    std::string out;
    for (char c : value)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

enum class UrlUse { link, image };

// Whether an (entity-decoded) address may stay. The scheme is judged with every control
// character and space taken out, so "java\tscript:" and " javascript:" count as javascript.
bool url_allowed(std::string_view value, UrlUse use) {
    std::string compact;
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up stay in, so a scheme with a foreign letter in it does not compare
        // equal to an allowed one.
        if (u > 0x20 && u != 0x7f) compact += ascii_lower(c);
    }
    // An empty link points at the current page and may stay; an empty image address has nothing to
    // show.
    if (compact.empty()) return use == UrlUse::link;
    // A colon ends a scheme only if none of the other characters comes first. "mailto:x" has the
    // scheme mailto, while "/list?at=10:30" stops at the slash and counts as having no scheme.
    const auto end = compact.find_first_of(":/?#\\");
    if (end != std::string::npos && compact[end] == ':') {
        const auto scheme = std::string_view(compact).substr(0, end);
        if (scheme == "http" || scheme == "https") return true;
        // Reached with any scheme other than http and https, so data:, file: and javascript: are
        // refused without being listed.
        return use == UrlUse::link && scheme == "mailto";
    }
    if (use == UrlUse::link) return true;
    // Images without a scheme: only this service's own files, never another host through "//".
    return compact.starts_with("/api/");
}

// Accepts signature markers, code language classes and "hidden". "language-c++" passes because its
// rest may hold signs, while "mail-sig-start-a-b" fails on the hyphen after the prefix. A matching
// marker prefix settles the answer at once.
bool class_token_allowed(std::string_view token) {
    auto name_chars = [](std::string_view rest, bool extra) {
        return std::all_of(rest.begin(), rest.end(), [extra](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   (extra && (c == '-' || c == '+' || c == '#' || c == '.'));
        });
    };
    for (std::string_view prefix : {"mail-sig-start-", "mail-sig-end-"})
        if (token.starts_with(prefix)) return name_chars(token.substr(prefix.size()), false);
    // 9 is the length of "language-"; the size test refuses the bare prefix, which name_chars
    // alone would accept.
    if (token.starts_with("language-") && token.size() > 9) return name_chars(token.substr(9), true);
    return token == "hidden";
}

// Keeps the allowed tokens in their order, joined by single spaces: "big  hidden language-js"
// becomes "hidden language-js". An empty result makes open() leave the attribute out.
std::string filter_class(std::string_view value) {
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && is_space(value[i])) ++i;
        // The token ends at the next white space or the end of the value. Trailing white space
        // gives an empty token, which is skipped, and the loop ends.
        std::size_t j = i;
        while (j < value.size() && !is_space(value[j])) ++j;
        const auto token = value.substr(i, j - i);
        if (!token.empty() && class_token_allowed(token)) {
            if (!out.empty()) out += ' ';
            out += token;
        }
        i = j;
    }
    return out;
}

// Inline style cut to the alignment the editor sets and the hidden marker paragraphs; any other
// property (and so every url(), expression() or escape) goes.
std::string filter_style(std::string_view value) {
    std::string out;
    std::size_t i = 0;
    // The loop may run once with i at the end, which handles the empty piece after a final
    // semicolon; i then becomes size + 1 and the loop stops.
    while (i <= value.size()) {
        auto j = value.find(';', i);
        if (j == std::string_view::npos) j = value.size();
        const auto decl = value.substr(i, j - i);
        const auto colon = decl.find(':');
        if (colon != std::string_view::npos) {
            const auto prop = lowered(trimmed(decl.substr(0, colon)));
            const auto val = lowered(trimmed(decl.substr(colon + 1)));
            // The value is compared as a whole, so "left !important" is refused. What is written
            // is the normalised pair: "TEXT-ALIGN:Center" comes out as "text-align: center".
            const bool keep =
                (prop == "text-align" && (val == "left" || val == "right" || val == "center" || val == "justify")) ||
                (prop == "display" && val == "none");
            if (keep) {
                if (!out.empty()) out += "; ";
                out += prop;
                out += ": ";
                out += val;
            }
        }
        i = j + 1;
    }
    return out;
}

// Works character by character, so an & it has written is not escaped again. A double quote needs
// escaping only in attributes, which append_attribute puts in double quotes.
void append_escaped(std::string& out, std::string_view text, bool attribute) {
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                if (attribute)
                    out += "&quot;";
                else
                    out += c;
                break;
            // HTML cannot express this character: even the reference &#0; is read as the
            // replacement character.
            case '\0':
                break;
            default:
                out += c;
        }
    }
}

// The value must come in decoded, or "&amp;" would end up as "&amp;amp;". The name is written as
// it is, so callers pass only names they have compared with a literal or fixed themselves.
void append_attribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    append_escaped(out, value, true);
    out += '"';
}

// Writes the kept part of a tree as HTML into `out`. nodes() and node() call each other down the
// tree, and open() writes the start tag or refuses the element.
class Writer {
public:
    std::string out;

    // `parent` is the nearest ancestor whose tag was written, null at the top. An unwrapped
    // element passes on its own parent, so the table rules judge the structure the output will
    // have.
    void nodes(const GumboVector& children, const GumboElement* parent, int depth) {
        for (unsigned i = 0; i < children.length; ++i)
            node(*static_cast<const GumboNode*>(children.data[i]), parent, depth);
    }

private:
    // Length of `out` just after the latest <pre> tag; it equals the current length only while
    // nothing has followed. The parser turns "<pre>\n\nx" into the text "\nx", and text() writes
    // both breaks again. npos matches no length before the first <pre>.
    std::size_t pre_content_start_ = std::string::npos;

    void text(std::string_view t) {
        // A line break right after <pre> is dropped by the parser; write it twice so it survives.
        if (out.size() == pre_content_start_ && !t.empty() && t.front() == '\n') out += '\n';
        append_escaped(out, t, false);
    }

    void node(const GumboNode& n, const GumboElement* parent, int depth) {
        const bool in_table_part = parent && is_table_part(parent->tag);
        switch (n.type) {
            case GUMBO_NODE_TEXT:
                // Text directly in a table part would be moved in front of the table on the next
                // parse, so the output would not settle. White space may stay there.
                if (!in_table_part) text(n.v.text.text);
                return;
            case GUMBO_NODE_WHITESPACE:
                text(n.v.text.text);
                return;
            case GUMBO_NODE_ELEMENT:
                break;
            default:  // comments, CDATA, templates, documents
                return;
        }
        const auto& el = n.v.element;
        const auto kind = kind_of(el);
        if (kind == Kind::drop) return;
        // Elements that would be unwrapped elsewhere go whole here, since their content would land
        // directly in the table part.
        if (in_table_part && (kind != Kind::keep || !allowed_in_table_part(parent->tag, el.tag))) return;
        if (kind == Kind::unwrap) {
            nodes(el.children, parent, depth);
            return;
        }
        // Depths 0 to 255 get tags; from 256 on only the text is written.
        if (depth >= max_depth) {
            flat_text(n);
            return;
        }
        // A refused image has written nothing, so there is no end tag to add either.
        if (!open(el)) return;
        if (is_void(el.tag)) return;
        nodes(el.children, &el, depth + 1);
        out += "</";
        // The name comes from the tag number, so <STRONG> is closed and opened in lower case.
        out += gumbo_normalized_tagname(el.tag);
        out += '>';
    }

    // Writes the start tag with its allowed attributes; false when the element must go (an image
    // without an allowed address).
    bool open(const GumboElement& el) {
        const std::string_view tag = gumbo_normalized_tagname(el.tag);
        // Collected apart from `out`, so that returning false halfway through the attributes
        // leaves no broken tag behind.
        std::string attrs;
        for (unsigned i = 0; i < el.attributes.length; ++i) {
            const auto& a = *static_cast<const GumboAttribute*>(el.attributes.data[i]);
            // The parser stores a namespaced attribute without its prefix, xlink:href as href, so
            // the name alone could be taken for the plain attribute.
            if (a.attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
            // The parser has already lower-cased the name, decoded entities in the value and kept
            // the first of any repeated attributes. A name that no branch below accepts, such as
            // onclick or id, is dropped.
            const std::string_view name = a.name;
            const std::string_view value = a.value;
            if (name == "class") {
                const auto kept = filter_class(value);
                if (!kept.empty()) append_attribute(attrs, name, kept);
            } else if (name == "style") {
                const auto kept = filter_style(value);
                if (!kept.empty()) append_attribute(attrs, name, kept);
            } else if (el.tag == GUMBO_TAG_A && name == "href") {
                // A refused address costs the link only its href; the element and its text stay.
                if (url_allowed(value, UrlUse::link)) append_attribute(attrs, name, url_as_read(value));
            } else if (el.tag == GUMBO_TAG_A && name == "target") {
                if (lowered(trimmed(value)) == "_blank") append_attribute(attrs, name, "_blank");
            } else if ((el.tag == GUMBO_TAG_A || el.tag == GUMBO_TAG_IMG) && name == "title") {
                append_attribute(attrs, name, value);
            } else if (el.tag == GUMBO_TAG_IMG && name == "src") {
                // Unlike a link, an image with a refused address goes entirely, alt text included.
                if (!url_allowed(value, UrlUse::image)) return false;
                append_attribute(attrs, name, url_as_read(value));
            } else if (el.tag == GUMBO_TAG_IMG && name == "alt") {
                append_attribute(attrs, name, value);
            } else if (el.tag == GUMBO_TAG_IMG && (name == "width" || name == "height")) {
                // Plain numbers only: " 640 " becomes "640", while "50%" and "100px" are dropped.
                if (all_digits(trimmed(value), 5)) append_attribute(attrs, name, trimmed(value));
            } else if (el.tag == GUMBO_TAG_OL && name == "start") {
                // Nine digits fit a 32-bit integer. A negative start fails on its sign.
                if (all_digits(trimmed(value), 9)) append_attribute(attrs, name, trimmed(value));
            } else if ((el.tag == GUMBO_TAG_TD || el.tag == GUMBO_TAG_TH) && (name == "colspan" || name == "rowspan")) {
                if (all_digits(trimmed(value), 4)) append_attribute(attrs, name, trimmed(value));
            } else if ((el.tag == GUMBO_TAG_UL || el.tag == GUMBO_TAG_LI) && name == "data-type") {
                // Compared exactly, including case; either value passes on both ul and li.
                if (value == "taskList" || value == "taskItem") append_attribute(attrs, name, value);
            } else if (el.tag == GUMBO_TAG_LI && name == "data-checked") {
                if (value == "true" || value == "false") append_attribute(attrs, name, value);
            }
        }
        // Catches images that had no src at all. Quotes inside other values are written as &quot;,
        // so this text can only be the attribute itself.
        if (el.tag == GUMBO_TAG_IMG && attrs.find(" src=\"") == std::string::npos) return false;
        // Added to links without an address too. A rel from the input matches no branch above, so
        // the tag does not get two.
        if (el.tag == GUMBO_TAG_A) append_attribute(attrs, "rel", "noopener noreferrer nofollow");
        out += '<';
        out += tag;
        out += attrs;
        out += '>';
        if (el.tag == GUMBO_TAG_PRE) pre_content_start_ = out.size();
        return true;
    }

    // The text of a subtree too deep to keep, without recursion and without dropped content.
    void flat_text(const GumboNode& root) {
        // Kept and unwrapped elements are treated alike here: both give only their text.
        std::vector<const GumboNode*> stack{&root};
        while (!stack.empty()) {
            const auto* n = stack.back();
            stack.pop_back();
            if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE) {
                append_escaped(out, n->v.text.text, false);
            } else if (n->type == GUMBO_NODE_ELEMENT && kind_of(n->v.element) != Kind::drop) {
                const auto& c = n->v.element.children;
                // Pushed from last to first, so the first child is popped first and the text keeps
                // its order.
                for (unsigned i = c.length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(c.data[i - 1]));
            }
        }
    }
};

// One parse and one write. If there is no tree, the result is empty.
std::string sanitize_once(std::string_view html) {
    Fragment fragment(html);
    Writer w;
    if (const auto* nodes = fragment.nodes()) w.nodes(*nodes, nullptr, 0);
    return w.out;
}

// Elements that start and end a line in plain text. The list includes tags kind_of unwraps, such
// as section and article, because plain_text walks the tree of its input directly. Table cells are
// absent so that a row stays on one line.
bool is_block(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_P:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_MAIN:
            return true;
        default:
            return false;
    }
}

// Builds plain text in `out`. Call walk() first, then finish(), which trims `out` and returns the
// text.
class TextWriter {
public:
    std::string out;

    // An element is visited twice: first it breaks the line and pushes itself back under its
    // children, then it comes up again as closing once they are written. "<p>a</p><p>b</p>" gives
    // "a\nb\n", and finish() cuts the last break.
    void walk(const GumboVector& roots) {
        // Explicit stack: (node, closing) so that deep nesting costs heap, not call stack.
        std::vector<std::pair<const GumboNode*, bool>> stack;
        for (unsigned i = roots.length; i > 0; --i)
            stack.emplace_back(static_cast<const GumboNode*>(roots.data[i - 1]), false);
        while (!stack.empty()) {
            const auto [n, closing] = stack.back();
            stack.pop_back();
            if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE) {
                text(n->v.text.text, pre_depth_ > 0);
                continue;
            }
            if (n->type != GUMBO_NODE_ELEMENT) continue;
            const auto& el = n->v.element;
            // Checked before anything is pushed, so a dropped element has no closing visit and its
            // children are not seen.
            if (kind_of(el) == Kind::drop) continue;
            if (closing) {
                if (el.tag == GUMBO_TAG_PRE) --pre_depth_;
                if (is_block(el.tag)) line_break();
                continue;
            }
            if (el.tag == GUMBO_TAG_BR) {
                // Written unconditionally, unlike line_break(), so two <br> in a row leave an
                // empty line.
                out += '\n';
                pending_space_ = false;
                continue;
            }
            if (is_block(el.tag)) line_break();
            // Separates cells: <td>a</td><td>b</td> reads "a b". The first cell of a row follows a
            // line break and gets no space.
            if ((el.tag == GUMBO_TAG_TD || el.tag == GUMBO_TAG_TH) && !out.empty() && out.back() != '\n')
                pending_space_ = true;
            if (el.tag == GUMBO_TAG_PRE) ++pre_depth_;
            stack.emplace_back(n, true);
            for (unsigned i = el.children.length; i > 0; --i)
                stack.emplace_back(static_cast<const GumboNode*>(el.children.data[i - 1]), false);
        }
    }

    // Also removes spaces that indent the first line, even those from a <pre>.
    std::string finish() {
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        std::size_t start = 0;
        while (start < out.size() && (out[start] == '\n' || out[start] == ' ')) ++start;
        return out.substr(start);
    }

private:
    // A count rather than a flag, so leaving an inner <pre> does not end the outer one.
    int pre_depth_ = 0;
    // White space seen but not yet written. It becomes one space before the next visible character
    // and is forgotten at a line break, so "<p> a \n b </p>" gives "a b".
    bool pending_space_ = false;

    // Adds a break only if the line has content, so </li></ul> ends one line, not two.
    void line_break() {
        if (!out.empty() && out.back() != '\n') out += '\n';
        pending_space_ = false;
    }

    void text(std::string_view t, bool preformatted) {
        if (preformatted) {
            for (char c : t)
                if (c != '\0') out += c;
            pending_space_ = false;
            return;
        }
        for (char c : t) {
            if (is_space(c)) {
                pending_space_ = true;
                continue;
            }
            if (c == '\0') continue;
            if (pending_space_ && !out.empty() && out.back() != '\n') out += ' ';
            pending_space_ = false;
            out += c;
        }
    }
};

}  // namespace

std::string sanitize(std::string_view html) {
    // The written tree parses back to itself except where unwrapping put content somewhere the
    // parser rearranges (a heading inside a heading, say); a few more rounds settle it.
    auto result = sanitize_once(html);
    // At most five passes in all. Each result comes from a full pass, so the allowlist holds
    // whichever round ends the loop.
    for (int round = 0; round < 4; ++round) {
        auto again = sanitize_once(result);
        if (again == result) break;
        result = std::move(again);
    }
    return result;
}

// Entities come out decoded: "&lt;b&gt;" in the input is "<b>" in the result.
std::string plain_text(std::string_view html) {
    Fragment fragment(html);
    TextWriter w;
    if (const auto* nodes = fragment.nodes()) w.walk(*nodes);
    return w.finish();
}

}  // namespace brenso::richtext
