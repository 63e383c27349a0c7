// Registration with the desktop and where downloads are saved.
#include "core/desktop_entry.hpp"
#include "core/downloads.hpp"
#include "core/files.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace brenso::host;
namespace fs = std::filesystem;

TEST(DesktopEntry, ExecArgumentsAreQuotedAndEscaped) {
    // Two layers of escaping apply, one for the quoted argument and one for the desktop entry
    // string. A single backslash becomes two in the first and four in the second, and a dollar
    // sign ends up behind two. A percent sign is doubled because it would otherwise start a field
    // code like %u, and it needs no quotes.
    struct Case {
        const char* argument;
        const char* written;
    } cases[] = {
        {"/opt/brenso/brenso", "/opt/brenso/brenso"},
        {"/home/a b/brenso", R"("/home/a b/brenso")"},
        {"/opt/100%/brenso", "/opt/100%%/brenso"},
        {"/opt/$HOME/brenso", R"("/opt/\\$HOME/brenso")"},
        {R"(/opt/say"hi"/b)", R"("/opt/say\\"hi\\"/b")"},
        {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
        {"", R"("")"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.argument), c.written) << c.argument;
    auto entry = desktop_entry_text("/home/a b/brenso");
    // The %u stands outside the quotes, where it is replaced by the link being opened. The line
    // break at the front of the pattern makes sure the key starts its own line.
    EXPECT_NE(entry.find("\nExec=\"/home/a b/brenso\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/brenso;\n"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=com.brenso.app\n"), std::string::npos);
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\n"));
}

TEST(DesktopEntry, DefaultHandlerIsAddedOnlyWhereNoneIsSet) {
    const std::string mime = "x-scheme-handler/brenso";
    const std::string file = "com.brenso.app.desktop";
    // The result is the whole new text of the file, or nullopt when nothing has to be written.
    EXPECT_EQ(with_default_application("", mime, file),
              "[Default Applications]\nx-scheme-handler/brenso=com.brenso.app.desktop;\n");
    // Other sections and entries stay as they are; ours goes under the existing section.
    EXPECT_EQ(with_default_application("[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
                                       "text/html=firefox.desktop;\n",
                                       mime, file),
              "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
              "x-scheme-handler/brenso=com.brenso.app.desktop;\ntext/html=firefox.desktop;\n");
    // An entry under Added Associations is not a default, so it does not count as a choice already
    // made. The missing section is added at the end after a blank line.
    EXPECT_EQ(with_default_application("[Added Associations]\nx-scheme-handler/brenso=other.desktop;\n", mime, file),
              "[Added Associations]\nx-scheme-handler/brenso=other.desktop;\n\n[Default Applications]\n"
              "x-scheme-handler/brenso=com.brenso.app.desktop;\n");
    // The user's own choice wins.
    EXPECT_EQ(with_default_application("[Default Applications]\nx-scheme-handler/brenso=mine.desktop;\n", mime, file),
              std::nullopt);
}

TEST(DesktopEntry, RegistersEntryIconsAndHandlerOnceForTheUser) {
    TempDir dir;
    auto data = dir.path / "data", config = dir.path / "config";
    // The number chooses the folder, so 32 is written below icons/hicolor/32x32, and the text
    // becomes the file's content unchanged.
    const IconImage icons[] = {{32, "png-32"}, {128, "png-128"}};
    auto first = register_for_user(data, config, "/opt/brenso/brenso", icons);
    EXPECT_EQ(first.error, "");
    // Four files: the desktop entry, two icons and mimeapps.list.
    EXPECT_EQ(first.written.size(), 4u);
    EXPECT_EQ(read_file(data / "applications/com.brenso.app.desktop"), desktop_entry_text("/opt/brenso/brenso"));
    EXPECT_EQ(read_file(data / "icons/hicolor/32x32/apps/com.brenso.app.png"), "png-32");
    EXPECT_EQ(read_file(data / "icons/hicolor/128x128/apps/com.brenso.app.png"), "png-128");
    EXPECT_EQ(read_file(config / "mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/brenso=com.brenso.app.desktop;\n");

    // Later starts leave everything alone, also what the user changed.
    ASSERT_TRUE(write_file_atomically(data / "applications/com.brenso.app.desktop", "edited", 0644));
    // The program path differs this time, and even so the existing entry is not rewritten.
    auto again = register_for_user(data, config, "/elsewhere/brenso", icons);
    EXPECT_EQ(again.error, "");
    EXPECT_TRUE(again.written.empty());
    EXPECT_EQ(read_file(data / "applications/com.brenso.app.desktop"), "edited");

    // A folder that cannot be written is reported, and the rest is still done.
    TempDir other;
    // With a plain file in the place of the data folder, no folder can be made below it. This
    // fails for root too, unlike a folder without write permission.
    ASSERT_TRUE(write_file_atomically(other.path / "data", "a file, not a folder", 0644));
    auto blocked = register_for_user(other.path / "data", other.path / "config", "/opt/brenso/brenso", icons);
    EXPECT_NE(blocked.error, "");
    EXPECT_TRUE(fs::exists(other.path / "config/mimeapps.list"));
}

TEST(Downloads, SuggestedNamesStayInTheirFolderAndNeverReplaceAFile) {
    // Slashes and backslashes both separate folders, and only the part after the last one counts.
    // Leading dots are dropped, so ../../.bashrc gives bashrc, and control characters disappear.
    // When nothing is left the name is download.
    struct Case {
        const char* suggested;
        const char* name;
    } cases[] = {
        {"Drawing register.csv", "Drawing register.csv"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"C:\\Users\\x\\report.pdf", "report.pdf"},
        {"a\nb\x7f.txt", "ab.txt"},
        {"", "download"},
        {"..", "download"},
        {"folder/", "download"},
        {" . ", "download"},
    };
    for (const auto& c : cases) EXPECT_EQ(download_file_name(c.suggested), c.name) << c.suggested;
    // 304 characters go in and 255 come out, the usual limit for a file name on Linux file
    // systems.
    EXPECT_EQ(download_file_name(std::string(300, 'x') + ".pdf").size(), 255u);

    TempDir dir;
    EXPECT_EQ(free_download_path(dir.path, "plan.pdf"), dir.path / "plan.pdf");
    for (const char* taken : {"plan.pdf", "plan (2).pdf", "README"})
        ASSERT_TRUE(write_file_atomically(dir.path / taken, "x", 0644));
    // The number goes before the extension and starts at 2. With plan.pdf and plan (2).pdf taken,
    // 3 is the first free one; README has no extension, so its number goes at the end.
    EXPECT_EQ(free_download_path(dir.path, "plan.pdf"), dir.path / "plan (3).pdf");
    EXPECT_EQ(free_download_path(dir.path, "README"), dir.path / "README (2)");
}
