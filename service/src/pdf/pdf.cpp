/*
 * Recognises, counts and combines PDF files with qpdf. A look at the first bytes comes before qpdf
 * opens anything, and qpdf's failures are turned into Error with a text for the user. combine()
 * opens each input alone before it runs the joining job, so the count it returns is the sum of
 * those separate counts.
 */
#include "pdf/pdf.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFJob.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <fstream>
#include <memory>

namespace brenso::pdf {

namespace fs = std::filesystem;

namespace {

// qpdf reports through a logger that writes to the console by default; the service keeps its
// own log and turns failures into messages for the user.
std::shared_ptr<QPDFLogger> quiet_logger() {
    auto logger = QPDFLogger::create();
    auto discard = logger->discard();
    logger->setInfo(discard);
    logger->setWarn(discard);
    logger->setError(discard);
    logger->setSave(discard, false);
    return logger;
}

[[noreturn]] void refuse(const QPDFExc& e, const std::string& name) {
    const auto who = name.empty() ? std::string("The file") : "\"" + name + "\"";
    // The password case is the one told apart; any other qpdf error counts as damage.
    if (e.getErrorCode() == qpdf_e_password)
        throw Error(Problem::password, who + " is protected by a password and cannot be opened");
    throw Error(Problem::damaged, who + " is damaged and cannot be read as a PDF");
}

int count_pages(const fs::path& file, const std::string& name) {
    // Tested first so that a file of another kind is reported as not_pdf and not as damaged.
    if (!looks_like_pdf(file))
        throw Error(Problem::not_pdf, (name.empty() ? std::string("The file") : "\"" + name + "\"") + " is not a PDF");
    try {
        QPDF q;
        q.setLogger(quiet_logger());
        q.setSuppressWarnings(true);
        q.processFile(file.c_str());
        return static_cast<int>(QPDFPageDocumentHelper(q).getAllPages().size());
    } catch (const QPDFExc& e) {
        // QPDFExc derives from std::exception, so its handler must stand first.
        refuse(e, name);
    } catch (const std::exception&) {
        throw Error(Problem::damaged,
                    (name.empty() ? std::string("The file") : "\"" + name + "\"") + " cannot be read as a PDF");
    }
}

}  // namespace

bool looks_like_pdf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    // The five extra bytes let a "%PDF-" that starts at offset 1024 still be found.
    std::string head(1024 + 5, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A short file fails the full read, but gcount() still tells how many bytes arrived.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head.find("%PDF-") != std::string::npos;
}

Info inspect(const fs::path& file) {
    if (!looks_like_pdf(file)) return {};
    return {true, count_pages(file, {})};
}

int combine(const std::vector<Input>& inputs, const fs::path& out) {
    if (inputs.empty()) throw Error(Problem::not_pdf, "No PDF to combine");
    // Each input is opened once on its own first, so a failure names the user's file.
    int expected = 0;
    for (const auto& in : inputs) expected += count_pages(in.file, in.name);

    std::error_code ec;
    try {
        QPDFJob job;
        job.setLogger(quiet_logger());
        auto config = job.config();
        config->emptyInput()->outputFile(out.string());
        auto pages = config->pages();
        // In qpdf's page ranges "z" is the last page, so "1-z" takes them all.
        for (const auto& in : inputs) pages->pageSpec(in.file.string(), "1-z");
        pages->endPages();
        config->checkConfiguration();
        job.run();
        // Warnings are accepted, as qpdf still writes the output then.
        if (job.getExitCode() != 0 && job.getExitCode() != QPDFJob::EXIT_WARNING)
            throw Error(Problem::damaged, "The PDFs could not be combined");
    } catch (const QPDFExc& e) {
        // The error_code form does not throw, so a failed removal cannot replace the real error.
        fs::remove(out, ec);
        refuse(e, {});
    } catch (const Error&) {
        // Without this handler the next one would catch Error and lose its problem and message.
        fs::remove(out, ec);
        throw;
    } catch (const std::exception&) {
        fs::remove(out, ec);
        throw Error(Problem::damaged, "The PDFs could not be combined");
    }
    return expected;
}

}  // namespace brenso::pdf
