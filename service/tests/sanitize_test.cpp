/*
 * Feeds HTML fragments to sanitize and plain_text and checks what comes back. Sanitised text is
 * judged in up to three ways: against an exact expected string, by a second pass that must change
 * nothing, and by audit, which returns an empty string when it has nothing to report. Tables with
 * exact results fix the format, while the long payload lists are held to the last two checks
 * alone. One of those lists is read from a file named by a macro, and its test is skipped if that
 * file is absent.
 */
#include "richtext/sanitize.hpp"
#include "richtext/audit.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using brenso::richtext::audit;
using brenso::richtext::plain_text;
using brenso::richtext::sanitize;

namespace {

// One row of a table test, used for both sanitize and plain_text. The expected text is the
// complete output, not a part to be found in it.
struct Case {
    const char* input;
    const char* expected;
};

// Filter-evasion payloads of the classic kinds, each expected to leave nothing executable.
const std::vector<std::string> evasions = {
    "<script>alert(1)</script>",
    "<SCRIPT SRC=//x.example/x.js></SCRIPT>",
    "<scr<script>ipt>alert(1)</script>",
    "<img src=x onerror=alert(1)>",
    "<img src=\"/api/x\" onerror=\"alert(1)\">",
    "<IMG SRC=JaVaScRiPt:alert(1)>",
    "<img src=`javascript:alert(1)`>",
    "<a href=\"java&#x09;script:alert(1)\">x</a>",
    "<a href=\"java&#x0A;script:alert(1)\">x</a>",
    "<a href=\"&#x20;&#x01;javascript:alert(1)\">x</a>",
    "<a href=\"&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)\">x</a>",
    "<a href=\"&#x6A&#x61&#x76&#x61&#x73&#x63&#x72&#x69&#x70&#x74&#x3A;alert(1)\">x</a>",
    "<a href=\"jav&NewLine;ascript&colon;alert(1)\">x</a>",
    "<a href=\"vbscript:msgbox(1)\">x</a>",
    "<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">x</a>",
    "<img src=\"data:image/svg+xml,<svg onload=alert(1)>\">",
    "<svg><script>alert(1)</script></svg>",
    "<svg onload=alert(1)>",
    "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>",
    "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
    "<math><mi xlink:href=\"javascript:alert(1)\">x</mi></math>",
    "<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>",
    "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">",
    "<iframe src=\"javascript:alert(1)\"></iframe>",
    "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>",
    "<object data=\"javascript:alert(1)\"></object>",
    "<embed src=\"javascript:alert(1)\">",
    "<div style=\"width: expression(alert(1))\">x</div>",
    "<p style=\"background:url(javascript:alert(1))\">x</p>",
    "<p style=\"text-align: center; behavior: url(x.htc)\">x</p>",
    "<p style=\"te\\xt-align: center\">x</p>",
    "<style>@import 'javascript:alert(1)';</style>",
    "<link rel=stylesheet href=\"javascript:alert(1)\">",
    "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
    "<base href=\"javascript:alert(1)//\">",
    "<body onload=alert(1)>",
    "<details open ontoggle=alert(1)>",
    "<input autofocus onfocus=alert(1)>",
    "<button formaction=\"javascript:alert(1)\">x</button>",
    "<a href=\"#\" onclick=\"alert(1)\">x</a>",
    "<p/onmouseover=alert(1)>x</p>",
    "<p onmouseover\n=alert(1)>x</p>",
    "<img \"\"\"><script>alert(1)</script>\">",
    "<!--<img src=\"--><img src=x onerror=alert(1)//\">",
    "<![CDATA[<script>alert(1)</script>]]>",
    "<template><script>alert(1)</script></template>",
    "<xmp><script>alert(1)</script></xmp>",
    "<textarea><script>alert(1)</script></textarea>",
    "<title><script>alert(1)</script></title>",
    "<table><tr><td>x</td></tr><script>alert(1)</script><img src=x onerror=alert(1)></table>",
    "<a href=\"javascript&colon;alert(1)\">x</a>",
    "<a href=\" javascript:alert(1)\">x</a>",
    "<a href=\"\x01javascript:alert(1)\">x</a>",
    "<img src=\"//evil.example/x.png\">",
    "<img src=\"/\\evil.example/x.png\">",
    "<a href=\"x\" target=\"_top\" rel=\"opener\">x</a>",
    "<p class=\"x\" id=\"y\" data-x=\"z\" title=\"t\">x</p>",
    "<isindex action=javascript:alert(1) type=image>",
    "<video><source onerror=\"alert(1)\"></video>",
    "<marquee onstart=alert(1)>x</marquee>",
    "<a href=\"mocha:alert(1)\">x</a><a href=\"livescript:alert(1)\">y</a>",
};

// Re-parses a sanitised text: nothing outside the allowlist and the same text on a second run.
void expect_clean(const std::string& input) {
    // Audit looks at the output, so a payload passes whether it was removed, unwrapped or turned
    // into plain text. The second pass catches output that a parser reads differently from how it
    // was written. Both checks are EXPECTs, so one failing input does not hide the results of the
    // next.
    const auto once = sanitize(input);
    EXPECT_EQ(audit(once), "") << "input: " << input << "\noutput: " << once;
    EXPECT_EQ(sanitize(once), once) << "input: " << input;
}

}  // namespace

TEST(Sanitize, KeepsWhatTheEditorWritesAndCutsTheRest) {
    // Rows are compared byte for byte, so they also fix how the result is written: double quotes,
    // a blank after the colon in a style, and the tbody that HTML parsing adds to a table. A link
    // with a refused address stays, without its href, whereas an image without an accepted address
    // disappears. The pre row has two newlines because a parser drops the first one after the tag;
    // the writer must put it back, or every pass would lose a line.
    const std::vector<Case> cases = {
        {"<p>Hello <strong>there</strong>, <em>you</em></p>", "<p>Hello <strong>there</strong>, <em>you</em></p>"},
        {"<h2>Title</h2><ul><li><p>one</p></li></ul><ol start=\"3\"><li>three</li></ol>",
         "<h2>Title</h2><ul><li><p>one</p></li></ul><ol start=\"3\"><li>three</li></ol>"},
        {"<p>a<br>b</p><hr><blockquote><p>q</p></blockquote>", "<p>a<br>b</p><hr><blockquote><p>q</p></blockquote>"},
        {"<pre><code class=\"language-cpp\">int x = 1 &lt; 2;</code></pre>",
         "<pre><code class=\"language-cpp\">int x = 1 &lt; 2;</code></pre>"},
        {"<pre>\n\nkept</pre>", "<pre>\n\nkept</pre>"},
        // Links: allowed schemes and relative addresses stay, rel is always ours, target only _blank.
        {"<a href=\"https://example.com/a?b=1&amp;c=2\" target=\"_blank\" rel=\"opener\">x</a>",
         "<a href=\"https://example.com/a?b=1&amp;c=2\" target=\"_blank\" rel=\"noopener noreferrer nofollow\">x</a>"},
        {"<a href=\"mailto:ada@example.com\">m</a><a href=\"/o/p/mail/1\">r</a><a href=\"#top\">t</a>",
         "<a href=\"mailto:ada@example.com\" rel=\"noopener noreferrer nofollow\">m</a>"
         "<a href=\"/o/p/mail/1\" rel=\"noopener noreferrer nofollow\">r</a>"
         "<a href=\"#top\" rel=\"noopener noreferrer nofollow\">t</a>"},
        {"<a href=\"java&#x09;script:alert(1)\" target=\"_self\">x</a>",
         "<a rel=\"noopener noreferrer nofollow\">x</a>"},
        {"<a href=\"  https://example.com/\n\">x</a>",
         "<a href=\"https://example.com/\" rel=\"noopener noreferrer nofollow\">x</a>"},
        // Images: http(s) or this service's /api/ files; anything else loses the image.
        {"<img src=\"/api/files/mail-images/k1\" alt=\"plan\" title=\"t\" width=\"120\" height=\"x\" onerror=\"a()\">",
         "<img src=\"/api/files/mail-images/k1\" alt=\"plan\" title=\"t\" width=\"120\">"},
        {"<p><img src=\"data:image/png;base64,AAAA\">x<img src=\"//evil.example/a.png\"><img></p>", "<p>x</p>"},
        // Classes: only the signature markers and the small list; style only alignment and hiding.
        {"<p class=\"mail-sig-start-abc123 hidden evil\" style=\"display:none\"></p>",
         "<p class=\"mail-sig-start-abc123 hidden\" style=\"display: none\"></p>"},
        {"<p style=\"TEXT-ALIGN: Center; color: red; background: url(x)\">c</p>",
         "<p style=\"text-align: center\">c</p>"},
        {"<p style=\"width: expression(alert(1))\" id=\"x\" onclick=\"y\">z</p>", "<p>z</p>"},
        // Dropped with content, unwrapped with content kept.
        {"<p>a<script>alert(1)</script>b<style>p{}</style>c</p>", "<p>abc</p>"},
        {"<p>x<svg><circle onload=\"a()\"></circle>t</svg><math><mi>y</mi></math></p>", "<p>x</p>"},
        {"<font color=\"red\"><p>kept <custom-tag>text</custom-tag></p></font>", "<p>kept text</p>"},
        {"<p>a<!-- note -->b</p><template><p>t</p></template>", "<p>ab</p>"},
        {"<iframe src=\"https://x\">fallback</iframe><noscript>n</noscript>", ""},
        // Tables keep their parts; text stays escaped; quotes in attributes are re-escaped.
        {"<table><tr><th colspan=\"2\">h</th></tr><tr><td rowspan=\"x\">d</td></tr></table>",
         "<table><tbody><tr><th colspan=\"2\">h</th></tr><tr><td>d</td></tr></tbody></table>"},
        {"<p>1 &lt; 2 &amp; &quot;q&quot; &#60;b&#62;</p>", "<p>1 &lt; 2 &amp; \"q\" &lt;b&gt;</p>"},
        {"<img src=\"/api/x\" alt='a\"&gt;<script>'>", "<img src=\"/api/x\" alt=\"a&quot;&gt;&lt;script&gt;\">"},
        {"plain words", "plain words"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto out = sanitize(c.input);
        EXPECT_EQ(out, c.expected) << "input: " << c.input;
        // Every result must be a fixed point: a link that has already been given its rel, for
        // example, must not gain a second one.
        EXPECT_EQ(sanitize(out), out) << "input: " << c.input;
        // Checks the expected strings too: a row that wrongly allowed something would match its
        // own text, but still be reported here.
        EXPECT_EQ(audit(out), "") << "input: " << c.input;
    }
}

// In the first input, foo keeps h2 inside h1. Once foo is unwrapped, a parser meeting h2 directly
// in h1 closes h1 first, so the next reading gives another tree. In the pre input, the newline
// inside foo is ordinary text, but after unwrapping it directly follows the pre tag, where a
// parser drops it. Output written from the first tree alone would therefore change on the second
// run.
TEST(Sanitize, ContentMovedByUnwrappingSettles) {
    // Unwrapped elements can leave a heading inside a heading or text inside a table; the result
    // must still come back unchanged from a second run.
    for (const char* input : {"<h1>a<foo><h2>b</h2></foo>c</h1>", "<p>x<form><p>y</p></form>z</p>",
                              "<a href=\"/a\">1<foo><a href=\"/b\">2</a></foo></a>", "<pre><foo>\nx</foo></pre>",
                              "<li>a<foo><li>b</li></foo></li>", "<table><caption><foo><table><tr><td>x</table>"})
        expect_clean(input);
}

TEST(Sanitize, DeepNestingStaysBounded) {
    std::string deep;
    // The spans are never closed, so the text and the script after them sit 5000 levels down.
    for (int i = 0; i < 5000; ++i) deep += "<span>";
    deep += "bottom<script>x</script>";
    const auto out = sanitize(deep);
    // The exact output is left open, so the number of spans kept may change. What must hold is
    // that the text at the bottom survives, the script does not, and a second run agrees.
    EXPECT_NE(out.find("bottom"), std::string::npos);
    EXPECT_EQ(out.find("script"), std::string::npos);
    EXPECT_EQ(sanitize(out), out);
}

// No expected strings here: the result rests on audit and the second pass, so a rule loosened in
// both sanitize and audit would go unnoticed by this test. The exact table above guards against
// that for the constructs it lists.
TEST(Sanitize, LeavesNoExecutablePayload) {
    for (const auto& payload : evasions) expect_clean(payload);
}

TEST(Sanitize, NaughtyStringsInEveryPosition) {
    // The public Big List of Naughty Strings, as text, as link and image addresses and inside
    // attributes; zero survivors allowed.
    const std::filesystem::path path = BRENSO_BLNS_JSON;
    // A skip ends the test and is reported as such, so a build without the list does not count as
    // a pass.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no naughty-strings list at " << path;
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    // The list is an array of its own, not a reference, because the value returned by parse is a
    // temporary that is gone after this statement.
    const auto list = boost::json::parse(buffer.str()).as_array();
    // Guards against an empty or cut-down file, with which the loop would pass after checking
    // little or nothing.
    ASSERT_GT(list.size(), 100u);
    for (const auto& v : list) {
        const std::string s(v.as_string());
        // The strings are pasted in unescaped. One containing a double quote ends the attribute
        // early and turns its remainder into markup, while the single-quoted variant breaks at
        // other characters, so the same string reaches the parser in different states.
        for (const auto& input : {s, "<a href=\"" + s + "\">x</a>", "<img src=\"" + s + "\">",
                                  "<p title=\"" + s + "\" class=\"" + s + "\" style=\"" + s + "\">" + s + "</p>",
                                  "<a href='" + s + "'>" + s + "</a>"})
            expect_clean(input);
    }
}

TEST(PlainText, ReadsLikeTheMessage) {
    // Blocks, list items, br and table rows each begin a new line, cells are parted by a blank,
    // and no newline is left at the end. Runs of white space shrink to one blank, except inside
    // pre, where the second line keeps its indent; blanks at the very start go even there. A
    // no-break space stays as its two UTF-8 bytes. The literal is split before the 3 because a hex
    // escape takes in every hex digit that follows it.
    const std::vector<Case> cases = {
        {"<p>Dear  Ada,</p><p>the <strong>drawings</strong>\nare attached.</p>",
         "Dear Ada,\nthe drawings are attached."},
        {"<h1>RFI</h1><ul><li>one</li><li>two</li></ul>line<br>break", "RFI\none\ntwo\nline\nbreak"},
        {"<p>1 &lt; 2 &amp;&nbsp;3</p><script>alert(1)</script><style>p{}</style>",
         "1 < 2 &\xC2\xA0"
         "3"},
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
        {"<pre>  keep\n  spaces</pre>", "keep\n  spaces"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_text(c.input), c.expected) << "input: " << c.input;
}
