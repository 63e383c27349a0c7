/*
 * Checks how a message becomes e-mail text and how the outbox keeps it. The render tests call
 * mail::render directly with their own time and id, so the text can be predicted. The outbox test
 * lets a Mailer write into a data directory of its own, then inspects the files.
 */
#include "mail/mailer.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

using namespace brenso;

TEST(MailRender, WritesHeadersAndCrlfBody) {
    mail::Message m{"ada@example.com", "Your code", "Line one\nLine two\r\nend", "code 1"};
    // Second 0 of the system clock is the Unix epoch, hence the 1970 date below.
    auto text = mail::render(m, "Brenso <robot@brenso.test>",
                             std::chrono::system_clock::time_point(std::chrono::seconds(0)), "id1");
    EXPECT_NE(text.find("From: Brenso <robot@brenso.test>\r\nTo: ada@example.com\r\nSubject: Your code\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n"), std::string::npos);
    EXPECT_NE(text.find("Message-ID: <id1@brenso.test>\r\n"), std::string::npos);
    // A bare line feed becomes CRLF, an existing CRLF is not doubled, and the missing final line
    // end is added.
    EXPECT_TRUE(text.ends_with("\r\n\r\nLine one\r\nLine two\r\nend\r\n"));
    EXPECT_EQ(mail::envelope_address("Brenso <robot@brenso.test>"), "robot@brenso.test");
    EXPECT_EQ(mail::envelope_address("robot@brenso.test"), "robot@brenso.test");
}

TEST(MailRender, RefusesLineBreaksInHeaders) {
    const auto at = std::chrono::system_clock::now();
    // A line break in the address would begin a new header, here a Bcc.
    EXPECT_THROW(mail::render({"a@b.co\r\nBcc: x@y.z", "s", "t", ""}, "f@b.co", at, "i"), mail::SendError);
    EXPECT_THROW(mail::render({"a@b.co", "s\nBcc: x@y.z", "t", ""}, "f@b.co", at, "i"), mail::SendError);
}

TEST(MailOutbox, WritesOneWholeFilePerMessage) {
    Config config;
    // The process id keeps parallel runs apart.
    config.data_dir = std::filesystem::temp_directory_path() / ("brenso-mail-" + std::to_string(::getpid()));
    std::filesystem::remove_all(config.data_dir);
    mail::Mailer mailer(config);
    mailer.send({"ada@example.com", "One", "first", "code 1"});
    mailer.send({"bob@example.com", "Two", "second", "code 2"});
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(mailer.outbox())) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].extension(), ".eml");
    EXPECT_EQ(std::filesystem::status(mailer.outbox()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    std::filesystem::remove_all(config.data_dir);
}
