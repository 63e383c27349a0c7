// PDFs and ZIPs of stored files, on real PDFs made by other programs (tests/fixtures/pdf), checked
// with the qpdf and unzip tools.
#include "pdf/pdf.hpp"
#include "archive/zip.hpp"
#include "core/ids.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace brenso;

namespace {

// BRENSO_FIXTURES_DIR is a macro that has to come from the build, so the tests find the fixtures
// whatever directory they run in.
const fs::path kPdfs = fs::path(BRENSO_FIXTURES_DIR) / "pdf";

// A status of -1 means that the command could not be started or did not exit by itself, so a
// comparison with an expected exit code fails instead of passing by accident.
struct Run {
    int status = -1;
    std::string output;
};

// The command goes through the shell, so paths in it need quoted(). Standard error is merged into
// the output, which puts a tool's complaint into the failure message and makes a stray warning
// break an exact comparison.
Run run(const std::string& command) {
    Run r;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    // The pipe is read to its end before pclose, so long output is not cut short. Appending by
    // length keeps zero bytes, which the comparison of a PDF taken out of an archive needs.
    std::array<char, 4096> buf{};
    while (auto n = fread(buf.data(), 1, buf.size(), p)) r.output.append(buf.data(), n);
    // pclose returns a wait status, not an exit code. A tool ended by a signal has no exit code
    // and is reported as -1.
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Single quotes stop the shell from splitting or expanding the path. The path itself must not
// contain a single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Owns a directory with a random name, so tests running side by side do not share files. Paths
// made from it are good only while the object lives.
class TempDir {
public:
    TempDir() : path(fs::temp_directory_path() / ("brenso-pdf-" + ids::random_hex(6))) { fs::create_directories(path); }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path file(const std::string& name, const std::string& bytes) const {
        auto p = path / name;
        // The stream is a temporary that is closed at the end of this statement, so the bytes are
        // on disk before the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    fs::path path;
};

// A file that cannot be opened reads as an empty string, with no error.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(Pdf, PageCountsOfRealFilesAndRefusals) {
    const struct {
        const char* file;
        int pages;
    } cases[] = {
        {"pdftex-3-pages.pdf", 3},
        {"cairo-2-pages.pdf", 2},
        {"qpdf-linearized-1-page.pdf", 1},
        {"encrypted-owner-only.pdf", 1},  // restrictions only: it opens without a password
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto info = pdf::inspect(kPdfs / c.file);
        EXPECT_TRUE(info.is_pdf);
        EXPECT_EQ(info.page_count, c.pages);
        // The tool agrees.
        EXPECT_EQ(run("qpdf --show-npages " + quoted(kPdfs / c.file)).output, std::to_string(c.pages) + "\n");
    }

    TempDir dir;
    // Type is judged by content: the .pdf ending must not make this text a PDF. Being no PDF is an
    // ordinary answer with zero pages, while a password is reported by throwing.
    const auto text = dir.file("notes.pdf", "just some text that claims to be a PDF by its name\n");
    const auto png = dir.file("a.png", "\x89PNG\r\n\x1a\n....");
    for (const auto& p : {text, png}) {
        const auto info = pdf::inspect(p);
        EXPECT_FALSE(info.is_pdf);
        EXPECT_EQ(info.page_count, 0);
    }

    // A try block is used because both the problem code and the exact message are checked;
    // returning normally counts as a failure.
    try {
        pdf::inspect(kPdfs / "encrypted-user-password.pdf");
        ADD_FAILURE() << "a PDF behind a password has no page count";
    } catch (const pdf::Error& e) {
        EXPECT_EQ(e.problem(), pdf::Problem::password);
        EXPECT_STREQ(e.what(), "The file is protected by a password and cannot be opened");
    }

    // Half a file: qpdf recovers what it can or refuses; it never crashes or hangs.
    const auto whole = read_all(kPdfs / "cairo-2-pages.pdf");
    // The cut removes the end of the file, where a PDF normally keeps its cross-reference table
    // and trailer. Either outcome is accepted, but a returned result must still say PDF and an
    // error must say damaged.
    const auto half = dir.file("half.pdf", whole.substr(0, whole.size() / 2));
    try {
        const auto info = pdf::inspect(half);
        EXPECT_TRUE(info.is_pdf);
    } catch (const pdf::Error& e) {
        EXPECT_EQ(e.problem(), pdf::Problem::damaged);
    }
}

TEST(Pdf, CombinedFilePassesTheCheckWithTheSummedPageCount) {
    TempDir dir;
    const auto out = dir.path / "combined.pdf";
    // The pages add up to 3 + 2 + 1 + 3 = 9, the number expected from combine, from qpdf and from
    // inspect.
    const std::vector<pdf::Input> inputs = {
        {kPdfs / "pdftex-3-pages.pdf", "Sections.pdf"},
        {kPdfs / "cairo-2-pages.pdf", "Manual.pdf"},
        {kPdfs / "encrypted-owner-only.pdf", "Locked.pdf"},
        {kPdfs / "pdftex-3-pages.pdf", "Sections again.pdf"},  // the same file twice is fine
    };
    EXPECT_EQ(pdf::combine(inputs, out), 9);
    // qpdf exits with 0 only when it has neither errors nor warnings, so a file that merely needs
    // repair fails here too.
    const auto check = run("qpdf --check " + quoted(out));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(run("qpdf --show-npages " + quoted(out)).output, "9\n");
    // Exit status 2 is how qpdf says "not encrypted". One input carries owner restrictions, and
    // these must not pass into the result.
    EXPECT_EQ(run("qpdf --is-encrypted " + quoted(out)).status, 2);  // the result opens for everyone
    EXPECT_EQ(pdf::inspect(out).page_count, 9);
}

TEST(Pdf, CombiningRefusesNamingTheUsersFile) {
    TempDir dir;
    const auto out = dir.path / "combined.pdf";
    // The stored name "x" differs from the user's "Notes.docx", so the message can match only if
    // it is built from the user's name.
    const auto text = dir.file("x", "plain text\n");
    const struct {
        pdf::Input bad;
        pdf::Problem problem;
        const char* message;
    } cases[] = {
        {{kPdfs / "encrypted-user-password.pdf", "Secret \"plan\".pdf"},
         pdf::Problem::password,
         "\"Secret \"plan\".pdf\" is protected by a password and cannot be opened"},
        {{text, "Notes.docx"}, pdf::Problem::not_pdf, "\"Notes.docx\" is not a PDF"},
    };
    for (const auto& c : cases) {
        try {
            // The good file comes first, so the refusal concerns the second input, and even then
            // no output may remain.
            pdf::combine({{kPdfs / "cairo-2-pages.pdf", "Fine.pdf"}, c.bad}, out);
            ADD_FAILURE() << c.message;
        } catch (const pdf::Error& e) {
            EXPECT_EQ(e.problem(), c.problem);
            EXPECT_EQ(std::string(e.what()), c.message);
            // The message goes to the user, so it must not give away where the file is stored.
            EXPECT_EQ(std::string(e.what()).find(dir.path.string()), std::string::npos);
        }
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(Zip, EntryNamesAreSafeAndUnique) {
    // The expected values fit separators becoming "_", runs of dots shrinking to one, and leading
    // dots and spaces being dropped: "../../etc/passwd" gives ".._.._etc_passwd",
    // "._._etc_passwd", then "_._etc_passwd". Control characters vanish, each invalid UTF-8 byte
    // becomes "_", and a long name is cut to 200 bytes with its extension kept: 196 + 4.
    const struct {
        std::string in, out;
    } safe[] = {
        {"Plan.pdf", "Plan.pdf"},
        {"../../etc/passwd", "_._etc_passwd"},
        {"..\\..\\boot.ini", "_._boot.ini"},
        {"C:\\Windows\\x.dll", "C__Windows_x.dll"},
        {"a..pdf", "a.pdf"},
        {"line\r\nbreak\t.pdf", "linebreak.pdf"},
        {"..", "document"},
        {"", "document"},
        {" .hidden ", "hidden"},
        {"Straße – Grundriss.pdf", "Straße – Grundriss.pdf"},
        {std::string("bad\xff\xfe.pdf"), "bad__.pdf"},
        {std::string("over\xc0\xaflong.pdf"), "over__long.pdf"},  // an overlong "/"
        {std::string(300, 'x') + ".pdf", std::string(196, 'x') + ".pdf"},
    };
    for (const auto& c : safe) EXPECT_EQ(archive::entry_name(c.in), c.out) << c.in;

    // Names are compared without regard to case. "A.PDF" clashes with "a.pdf" and becomes "A
    // (2).PDF"; the next "a.pdf" finds (2) taken and gets (3); the literal "a (2).pdf" then
    // clashes with "A (2).PDF" and gets a suffix of its own.
    EXPECT_EQ(archive::entry_names({"a.pdf", "A.PDF", "a.pdf", "a (2).pdf", "b", "b", "../a.pdf"}),
              (std::vector<std::string>{"a.pdf", "A (2).PDF", "a (3).pdf", "a (2) (2).pdf", "b", "b (2)", "_a.pdf"}));
}

TEST(Zip, ArchivePassesUnzipWithEveryFileIntact) {
    TempDir dir;
    const auto out = dir.path / "documents.zip";
    std::string text;
    // This makes 118,890 bytes, so reading it back takes many rounds of the 4096-byte buffer in
    // run.
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + " of a schedule\n";
    const auto notes = dir.file("n", text);
    const auto empty = dir.file("e", "");
    // The list mixes names that differ only in case, a path that climbs upwards, an empty file, a
    // non-ASCII name and one source file used twice.
    std::vector<archive::Entry> entries = {
        {kPdfs / "pdftex-3-pages.pdf", "Plan.pdf"},
        {kPdfs / "cairo-2-pages.pdf", "plan.pdf"},
        {notes, "../Schedule.txt"},
        {empty, "Empty.txt"},
        {notes, "Grundriss Straße.txt"},
    };
    archive::write_zip(entries, out);
    // unzip -t unpacks each entry in memory and compares its checksum, so damaged data shows up
    // here as well as a broken directory.
    const auto test = run("unzip -t " + quoted(out));
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_NE(test.output.find("No errors detected"), std::string::npos) << test.output;
    // -Z1 prints bare names, one per line, in the archive's order, so this also fixes that entries
    // keep the order they were given in.
    EXPECT_EQ(run("unzip -Z1 " + quoted(out)).output,
              "Plan.pdf\nplan (2).pdf\n_Schedule.txt\nEmpty.txt\nGrundriss Straße.txt\n");
    // Each entry's bytes are the file's bytes.
    EXPECT_EQ(run("unzip -p " + quoted(out) + " 'plan (2).pdf'").output, read_all(kPdfs / "cairo-2-pages.pdf"));
    EXPECT_EQ(run("unzip -p " + quoted(out) + " _Schedule.txt").output, text);

    // A file that vanished before it was read: no archive is left behind.
    entries.push_back({dir.path / "gone", "Gone.pdf"});
    // The archive from the successful call still lies at this path, so the failing call must leave
    // not even that one behind.
    EXPECT_THROW(archive::write_zip(entries, out), std::runtime_error);
    EXPECT_FALSE(fs::exists(out));
}
