/*
 * Turns a message into mail text and delivers it in one of two ways: over SMTP through libcurl, or
 * as a file in an outbox folder. Both paths get the same rendered bytes, so headers, line endings
 * and the message id don't depend on the route. Every failure the code detects leaves as a
 * SendError with a general text; for a failed SMTP transfer the detail goes to the log. SMTP sends
 * share only the one-time libcurl start, while outbox writes run one at a time under a mutex.
 */
#include "mail/mailer.hpp"

#include "core/ids.hpp"
#include "core/log.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>

namespace brenso::mail {

namespace fs = std::filesystem;

namespace {

// Formats in UTC, which is why the callers can write a fixed "+0000" or "Z" in their patterns. The
// result must fit 64 bytes with its terminator.
std::string format_time(std::chrono::system_clock::time_point at, const char* pattern) {
    std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, pattern, &tm);
    return buf;
}

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Body lines end in CRLF; a lone LF or CR becomes CRLF.
std::string crlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 40);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // Skips the LF of a CRLF pair, so "a\r\nb" doesn't gain an empty line.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    // The body always ends in a line break: "a" becomes "a\r\n", and an empty text becomes a
    // single CRLF.
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
    return out;
}

// Read position in the rendered message. It only points at the data, so the string must outlive
// the transfer.
struct Upload {
    const std::string* data;
    std::size_t offset = 0;
};

// libcurl calls this until it returns 0, which happens once offset reaches the end of the data.
std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* u = static_cast<Upload*>(user);
    std::size_t n = std::min(size * count, u->data->size() - u->offset);
    std::copy_n(u->data->data() + u->offset, n, buffer);
    u->offset += n;
    return n;
}

void curl_global() {
    // The static runs the start once, even with several threads arriving together. A failure is
    // remembered too: every later call throws without trying again.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) throw SendError("the mail library could not start");
}

}  // namespace

std::string envelope_address(const std::string& from) {
    auto open = from.rfind('<');
    auto close = from.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open)
        return from.substr(open + 1, close - open - 1);
    return from;
}

std::string render(const Message& m, const std::string& from, std::chrono::system_clock::time_point at,
                   const std::string& message_id) {
    // A line break would end the header early and turn the rest of the value into further headers
    // or body.
    if (has_line_break(m.to) || has_line_break(m.subject) || has_line_break(from))
        throw SendError("a mail header holds a line break");
    std::string domain = envelope_address(from);
    // The part after the first '@' becomes the right side of the Message-ID. An address without
    // '@' gives an empty domain, and so "localhost".
    domain = domain.substr(domain.find('@') == std::string::npos ? domain.size() : domain.find('@') + 1);
    if (domain.empty()) domain = "localhost";
    std::string out;
    out += "From: " + from + "\r\n";
    out += "To: " + m.to + "\r\n";
    out += "Subject: " + m.subject + "\r\n";
    out += "Date: " + format_time(at, "%a, %d %b %Y %H:%M:%S +0000") + "\r\n";
    out += "Message-ID: <" + message_id + "@" + domain + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Transfer-Encoding: 8bit\r\n";
    // The empty line separates headers from body.
    out += "\r\n";
    out += crlf(m.text);
    return out;
}

Mailer::Mailer(const Config& config) : config_(config) {}

void Mailer::send(const Message& m) {
    const auto data = render(m, config_.mail_from, std::chrono::system_clock::now(), ids::random_id());
    if (uses_smtp())
        send_smtp(m.to, data);
    else
        write_outbox(m, data);
}

void Mailer::send_smtp(const std::string& to, const std::string& data) {
    curl_global();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw SendError("the mail library could not start");
    const bool implicit_tls = config_.smtp_security == "tls";
    // A configured port wins; 0 picks the default for the security mode: 465 for "tls", 25 for
    // "none", 587 otherwise.
    unsigned port = config_.smtp_port ? config_.smtp_port
                                      : (implicit_tls                      ? 465
                                         : config_.smtp_security == "none" ? 25
                                                                           : 587);
    // An IPv6 address needs brackets, or its colons would run into the port: "::1" with port 25
    // becomes "[::1]:25".
    std::string host =
        config_.smtp_host.find(':') != std::string::npos ? "[" + config_.smtp_host + "]" : config_.smtp_host;
    std::string url = std::string(implicit_tls ? "smtps://" : "smtp://") + host + ":" + std::to_string(port);
    std::string from = envelope_address(config_.mail_from);
    std::string rcpt = "<" + to + ">";
    curl_slist* recipients = curl_slist_append(nullptr, rcpt.c_str());
    // libcurl doesn't copy the recipient list, so the guard holds it until the transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcpt_guard(recipients, curl_slist_free_all);
    Upload upload{&data};
    std::string sender = "<" + from + ">";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // CURLUSESSL_ALL makes the transfer fail when the server offers no STARTTLS, rather than go on
    // in plain text.
    if (config_.smtp_security == "starttls") curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!config_.smtp_user.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, config_.smtp_user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, config_.smtp_password.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, sender.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    // Keeps libcurl from using signals for timeouts, which would disturb a process with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // The buffer starts zeroed, so an empty one means libcurl left no detail and the general
        // text for the code is used.
        std::string why = error[0] ? error : curl_easy_strerror(rc);
        log::error("mail to " + to + " over SMTP failed: " + why);
        throw SendError("the mail server did not accept the message");
    }
    log::info("mail to " + to + " handed to " + config_.smtp_host);
}

void Mailer::write_outbox(const Message& m, const std::string& data) {
    // Also guards sequence_, which is raised below.
    std::lock_guard lock(outbox_mutex_);
    const fs::path dir = outbox();
    // The error isn't checked here: if the folder is missing, the open below fails and throws.
    std::error_code ec;
    fs::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    const auto now = std::chrono::system_clock::now();
    char seq[16];
    // The modulo keeps the number at six digits, so names from the same second sort in writing
    // order until it wraps to 000000.
    std::snprintf(seq, sizeof seq, "%06lu", ++sequence_ % 1000000);
    const std::string name = format_time(now, "%Y%m%dT%H%M%SZ") + "-" + seq + "-" + ids::random_id(8);
    // Written under a hidden name and renamed when complete, so a reader looking for .eml files
    // never meets half a message. Both names lie in one folder, which keeps the rename atomic.
    const fs::path temp = dir / ("." + name + ".tmp");
    const fs::path final_path = dir / (name + ".eml");
    {
        // O_EXCL refuses a name that already exists, and 0600 limits the file to its owner.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) throw SendError("the outbox folder cannot be written");
        std::size_t written = 0;
        // write may take only part of the data, so the loop continues from what was accepted.
        while (written < data.size()) {
            auto n = ::write(fd, data.data() + written, data.size() - written);
            if (n <= 0) {
                ::close(fd);
                ::unlink(temp.c_str());
                throw SendError("the outbox folder cannot be written");
            }
            written += static_cast<std::size_t>(n);
        }
        ::fsync(fd);
        ::close(fd);
    }
    fs::rename(temp, final_path, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw SendError("the outbox folder cannot be written");
    }
    // The local stand-in for a mail server: the recipient and the code, on the console.
    std::cout << "mail to " << m.to << ": " << m.note << std::endl;
}

}  // namespace brenso::mail
