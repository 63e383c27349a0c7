/*
 * Writes stored files into a ZIP under cleaned, unique names. write_zip first passes the wanted
 * names through entry_names, which cleans each one with entry_name and numbers the duplicates, and
 * then streams the files through libarchive one at a time. Names and entries are matched by index,
 * so the name list must keep its length and order. A failure that write_zip detects removes the
 * partial archive and throws.
 */
#include "archive/zip.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>

namespace brenso::archive {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 200;

// The length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8_length(std::string_view s, std::size_t i) {
    // The lead byte gives the length and the first bits, and each following byte adds six more.
    // For E2 82 AC, n is 3 and cp goes from 0x2 to 0x82 to 0x20AC, the euro sign. The caller must
    // pass an i inside s.
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t cp = 0;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0)
        n = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
        n = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
        n = 4, cp = c & 0x07;
    else
        return 0;
    // Checked before the loop, which would otherwise read past the end when a sequence is cut
    // short.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are refused; so are C1 controls.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || (cp >= 0x80 && cp <= 0x9F)) return 0;
    return n;
}

// Cuts text to at most `max` bytes without splitting a character.
std::string cut(std::string s, std::size_t max) {
    if (s.size() <= max) return s;
    // s[end] is the first byte to be dropped. If it continues a character, the cut moves back to
    // that character's lead byte, so the whole character goes: 61 C3 A9 cut to 2 bytes leaves just
    // 61.
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
    return s;
}

std::string lower_ascii(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Splits "name.ext" into "name" and ".ext"; a leading dot is not an extension.
std::pair<std::string, std::string> split_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    // An extension counts up to 16 bytes with its dot; a longer tail stays part of the name. This
    // bound keeps the subtraction in entry_name from going below zero.
    if (dot == std::string::npos || dot == 0 || name.size() - dot > 16) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

// write_zip stores these kinds as they are, since deflating them again costs time and saves
// little. The match is on the extension, in either case, and not on the content.
bool already_compressed(const std::string& name) {
    static const std::set<std::string> kinds = {".jpg",  ".jpeg", ".png", ".gif", ".webp", ".heic",  ".zip",
                                                ".7z",   ".rar",  ".gz",  ".bz2", ".xz",   ".docx",  ".xlsx",
                                                ".pptx", ".mp4",  ".mov", ".mp3", ".dwfx", ".ifczip"};
    return kinds.count(lower_ascii(split_extension(name).second)) > 0;
}

struct ArchiveDeleter {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

}  // namespace

// Makes one name fit for use as a single file name in the archive. For example, "../a.pdf" becomes
// ".._a.pdf", then "._a.pdf", and ends as "_a.pdf". A name with nothing left but dots and spaces
// becomes "document".
std::string entry_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        const auto n = utf8_length(name, i);
        // Just one byte is replaced, so reading resumes at the next byte and a valid character
        // after a broken one survives.
        if (n == 0) {
            out += '_';
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            ++i;  // control characters go
        } else if (c == '/' || c == '\\' || c == ':') {
            out += '_';
            ++i;
        } else {
            out.append(name.substr(i, n));
            i += n;
        }
    }
    // No ".." anywhere, and no leading or trailing dots or spaces (hidden files, Windows trimming).
    for (std::size_t p; (p = out.find("..")) != std::string::npos;) out.erase(p, 1);
    const auto first = out.find_first_not_of(". ");
    if (first == std::string::npos) return "document";
    out.erase(0, first);
    // A character other than a dot or space is known to exist here, so the search can't fail.
    out.erase(out.find_last_not_of(". ") + 1);
    if (out.size() > kMaxNameBytes) {
        auto [stem, ext] = split_extension(out);
        // The stem is shortened and the extension kept, so the file still opens with the right
        // program.
        out = cut(stem, kMaxNameBytes - ext.size()) + ext;
    }
    return out;
}

// Names are compared without regard to ASCII case, because some file systems treat "A.pdf" and
// "a.pdf" as the same file. "A.pdf", "a.pdf", "a.pdf" become "A.pdf", "a (2).pdf", "a (3).pdf".
// The result has one name per input, in the same order.
std::vector<std::string> entry_names(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    std::set<std::string> taken;
    for (const auto& raw : names) {
        auto name = entry_name(raw);
        if (!taken.count(lower_ascii(name))) {
            taken.insert(lower_ascii(name));
            out.push_back(std::move(name));
            continue;
        }
        auto [stem, ext] = split_extension(name);
        // Numbered names are checked against the taken ones too, as an earlier input may already
        // be called "a (2).pdf".
        for (int n = 2;; ++n) {
            auto candidate = stem + " (" + std::to_string(n) + ")" + ext;
            if (!taken.count(lower_ascii(candidate))) {
                taken.insert(lower_ascii(candidate));
                out.push_back(std::move(candidate));
                break;
            }
        }
    }
    return out;
}

void write_zip(const std::vector<Entry>& entries, const fs::path& out) {
    std::vector<std::string> raw;
    raw.reserve(entries.size());
    for (const auto& e : entries) raw.push_back(e.name);
    const auto names = entry_names(raw);

    std::unique_ptr<struct archive, ArchiveDeleter> a(archive_write_new());
    // The error text belongs to the archive, so it is copied before the reset. The reset closes
    // the file before it is removed, and a failed removal is ignored so that the first error is
    // the one reported.
    const auto fail = [&](const std::string& what) {
        std::string detail = a && archive_error_string(a.get()) ? archive_error_string(a.get()) : "";
        a.reset();
        std::error_code ec;
        fs::remove(out, ec);
        throw std::runtime_error(what + (detail.empty() ? "" : ": " + detail));
    };
    if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK) fail("zip format");
    archive_write_set_format_option(a.get(), "zip", "hdrcharset", "UTF-8");
    if (archive_write_open_filename(a.get(), out.c_str()) != ARCHIVE_OK) fail("cannot open the archive");

    std::array<char, 256 * 1024> buffer{};
    const auto now = std::time(nullptr);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::ifstream in(entries[i].file, std::ios::binary);
        std::error_code ec;
        // The size goes into the entry header ahead of the data, so it has to be known before
        // reading starts.
        const auto size = fs::file_size(entries[i].file, ec);
        if (!in || ec) fail("cannot read a stored file");
        (already_compressed(names[i]) ? archive_write_zip_set_compression_store
                                      : archive_write_zip_set_compression_deflate)(a.get());
        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), names[i].c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
        archive_entry_set_mtime(entry.get(), now, 0);
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) fail("cannot write an entry");
        std::uint64_t written = 0;
        // The last read usually comes up short and ends the stream, but gcount still gives its
        // bytes: a 300 KiB file arrives as 256 and then 44 KiB.
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto got = static_cast<std::size_t>(in.gcount());
            if (got == 0) break;
            if (archive_write_data(a.get(), buffer.data(), got) != static_cast<la_ssize_t>(got))
                fail("cannot write an entry");
            written += got;
        }
        // The header already promises size bytes, so a file that shrank from 1000 to 900 bytes
        // must fail the whole archive.
        if (written != size) fail("a stored file changed while it was read");
        if (archive_write_finish_entry(a.get()) != ARCHIVE_OK) fail("cannot write an entry");
    }
    // Closing writes the ZIP's central directory and can still fail. It is called explicitly
    // because the deleter ignores the result.
    if (archive_write_close(a.get()) != ARCHIVE_OK) fail("cannot finish the archive");
}

}  // namespace brenso::archive
