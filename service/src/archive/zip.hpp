// ZIP archives of stored files, written with libarchive as the entries stream in from disk
// (no file is held in memory), with ZIP64 records where sizes or counts need them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brenso::archive {

// A name that is safe as one ZIP entry on every system: no path separators, no "..", no
// control characters, valid UTF-8, at most 200 bytes (the extension kept); "document" when
// nothing is left.
std::string entry_name(std::string_view name);

// The entry names for a list of file names, in order: each made safe, and a repeated name
// (ignoring ASCII case, as Windows and macOS compare) numbered before its extension:
// "a.pdf", "a (2).pdf", "a (3).pdf".
std::vector<std::string> entry_names(const std::vector<std::string>& names);

struct Entry {
    std::filesystem::path file;
    std::string name;  // the user's file name; made safe and unique by write_zip
};

// Writes the files into a new ZIP at `out`. Files that are already compressed (images, PDFs,
// office files, archives) are stored, the rest deflated. Throws std::runtime_error on failure,
// after removing `out`.
void write_zip(const std::vector<Entry>& entries, const std::filesystem::path& out);

}  // namespace brenso::archive
