// PDF handling on top of libqpdf: what a stored file is (a PDF or not, how many pages) and
// combining several PDFs into one. Everything here reads files from disk and may take a while:
// call it on the handler pool, never on a network thread.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace brenso::pdf {

// A file that starts like a PDF (its header may follow up to 1 KiB of leading junk, as readers allow).
bool looks_like_pdf(const std::filesystem::path& file);

enum class Problem { not_pdf, password, damaged };

// Why a PDF could not be read; what() is fit to show to the user (it never names a disk path).
class Error : public std::runtime_error {
public:
    Error(Problem problem, const std::string& message) : std::runtime_error(message), problem_(problem) {}
    Problem problem() const { return problem_; }

private:
    Problem problem_;
};

struct Info {
    bool is_pdf = false;
    int page_count = 0;  // 0 for anything that is not a PDF
};

// The page count of a PDF; {false, 0} for other files. A PDF that asks for a password to open or
// cannot be read at all throws Error (an encryption without a user password opens as usual).
Info inspect(const std::filesystem::path& file);

struct Input {
    std::filesystem::path file;
    std::string name;  // the user's name of the file, for messages
};

// Writes the pages of every input, in order, into one new PDF at `out` and returns its page count.
// An input that is not a readable PDF throws Error naming it by its user name; `out` is then absent.
int combine(const std::vector<Input>& inputs, const std::filesystem::path& out);

}  // namespace brenso::pdf
