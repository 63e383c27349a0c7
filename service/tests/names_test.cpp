// The shared name check: what it refuses (with the exact texts people see) and what it cleans.
#include "core/names.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

using namespace brenso;

TEST(CheckName, RefusesHiddenAndControlCharacters) {
    const std::string control = "Organisation name must not contain control characters or line breaks";
    const std::string direction = "Organisation name must not contain characters that change the text direction";
    struct Case {
        const char* label;
        std::string raw;
        std::string error;
    };
    // The NUL case passes the length, 4 + 1 + 4 = 9 bytes, because building the string from a
    // plain literal would stop at the NUL and test only "Acme". Several literals are split in two
    // because a hex escape takes in every hex digit that follows: the "C" of "Corp" would
    // otherwise become part of \x85.
    const Case cases[] = {
        {"NUL", std::string("Acme\0Corp", 9), control},
        {"line feed", "Acme\nCorp", control},
        {"carriage return", "Acme\r\nCorp", control},
        {"tab inside", "Acme\tCorp", control},
        {"escape", "Acme\x1b[31mCorp", control},
        {"C1 control",
         "Acme\xc2\x85"
         "Corp",
         control},
        {"DEL", "Acme\x7f", control},
        {"line separator",
         "Acme\xe2\x80\xa8"
         "Corp",
         control},
        {"right-to-left override",
         "Invoice\xe2\x80\xae"
         "fdp.exe",
         direction},
        {"left-to-right embedding",
         "\xe2\x80\xaa"
         "Acme",
         direction},
        {"right-to-left isolate",
         "Acme\xe2\x81\xa7"
         "x",
         direction},
        {"right-to-left mark", "Acme\xe2\x80\x8f", direction},
        {"broken UTF-8", "Acme\xff", "Organisation name is not valid text"},
        {"overlong UTF-8", "Acme\xc0\xaf", "Organisation name is not valid text"},
    };
    for (const auto& c : cases) {
        auto n = check_name(c.raw, "Organisation name");
        // Stops the test here when there is no error, since the next line dereferences the
        // optional.
        ASSERT_TRUE(n.error) << c.label;
        EXPECT_EQ(*n.error, c.error) << c.label;
    }
}

TEST(CheckName, TrimsInvisiblePaddingAndComposes) {
    struct Case {
        const char* label;
        std::string raw;
        std::string text;
    };
    // Invisible characters go only from the ends: the joiner between the two emoji stays. Input
    // made of nothing else becomes an empty text without an error, so a minimum length is a
    // separate check. Composing turns "e" plus U+0301 (cc 81) into the single character c3 a9.
    const Case cases[] = {
        {"plain", "Acme Pty Ltd", "Acme Pty Ltd"},
        {"zero-width spaces only", "\xe2\x80\x8b\xe2\x80\x8b\xe2\x80\x8b", ""},
        {"fillers and no-break spaces only", "\xe3\x85\xa4\xc2\xa0\xe2\x80\x83\xef\xbb\xbf", ""},
        {"padded name",
         "\xe2\x80\x8b\xc2\xa0"
         "Acme\xe2\x80\x8c\xe3\x80\x80",
         "Acme"},
        {"decomposed accent", "Cafe\xcc\x81 Bu\xcc\x88ro", "Caf\xc3\xa9 B\xc3\xbcro"},
        {"joiner inside an emoji stays", "Team \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x94\xa7",
         "Team \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x94\xa7"},
        {"right-to-left script", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
    };
    for (const auto& c : cases) {
        auto n = check_name(c.raw, "Name");
        EXPECT_FALSE(n.error) << c.label << ": " << n.error.value_or("");
        EXPECT_EQ(n.text, c.text) << c.label;
    }
}

// Names from outside (a sign-in provider's claims) are cut to a length in characters; a cut by
// bytes could split a character and store broken UTF-8.
TEST(Text, FirstCharsNeverSplitsACharacter) {
    const std::string accented = "Zoë Ñúñez";  // ë, Ñ and ú take two bytes each
    // Three characters but four bytes, so a cut at three bytes would end in the middle of "ë".
    EXPECT_EQ(first_chars(accented, 3), "Zoë");
    EXPECT_EQ(first_chars(accented, 5), "Zoë Ñ");
    EXPECT_EQ(first_chars("建設会社", 2), "建設");
    // The emoji is followed by a variation selector, a code point of its own. A count of 1 drops
    // it, so the length is in code points and not in visible symbols.
    EXPECT_EQ(first_chars("🏗️ Site", 1), "🏗");
    EXPECT_EQ(first_chars("short", 100), "short");
    EXPECT_EQ(first_chars("", 3), "");
    const std::string long_name(150, 'a');
    // The input has 151 characters; the cut at 120 falls among the one-byte letters.
    EXPECT_EQ(char_length(first_chars(long_name + "é", 120)), 120u);
}
