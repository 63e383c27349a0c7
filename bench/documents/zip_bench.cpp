// Writes a ZIP of every file in a folder with the service's own ZIP writer, the way
// /api/documents/downloadzip does; zip.sh times it against the zip tool.
#include "archive/zip.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: zip_bench FOLDER OUT.zip\n";
        return 2;
    }
    std::vector<brenso::archive::Entry> entries;
    for (const auto& e : std::filesystem::directory_iterator(argv[1]))
        if (e.is_regular_file()) entries.push_back({e.path(), e.path().filename().string()});
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    try {
        brenso::archive::write_zip(entries, argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "zip_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
