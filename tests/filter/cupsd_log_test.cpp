// Under a real cupsd the filter cannot open its log file, and every log line
// of the job reaches cupsd's error_log as a debug line instead.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/filter/cupsd_queue.h"

namespace {

using namespace quill::test;

// The text of every line cupsd logged for the job at debug level, in order.
std::vector<std::string> debugLinesOfJob(const std::string &errorLog, int jobId)
{
    const std::regex line("^D \\[[^\\]]*\\] \\[Job " + std::to_string(jobId) + "\\] (.*)$");
    std::vector<std::string> lines;
    std::istringstream in(errorLog);
    std::string text;
    std::smatch match;
    while (std::getline(in, text))
        if (std::regex_match(text, match, line))
            lines.push_back(match[1]);
    return lines;
}

bool has(const std::vector<std::string> &lines, const std::string &text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST_F(CupsdQueueTest, LogLinesOfTheJobReachTheErrorLog)
{
    int job = 0;
    std::string capture;
    ASSERT_TRUE(printJob(QUILL_SAMPLE_LABEL,
                         {"-t", "shipping label", "-o", "media=na_index-4x6_4x6in", "-o", "PrintMode=2"},
                         job, capture));
    std::vector<quill::emulator::Page> pages;
    ASSERT_TRUE(decode(capture, pages));
    EXPECT_EQ(pages.size(), 1u);

    const std::string log = cupsd_->errorLog();
    const std::vector<std::string> lines = debugLinesOfJob(log, job);
    // From the entry, the settings, the PPD and the page loop.
    std::string missing;
    for (const std::string &expected :
         {std::string("Enter main"), "argv[1]:" + std::to_string(job), std::string("argv[3]:shipping label"),
          std::string("Begin main"), std::string("module_number:38"),
          std::string("ppdfile DefaultPageSize:A4.Fullbleed"), std::string("doc->mode = 2"),
          std::string("cups_file is not null"), std::string("Gray2Bytes: Enter function"),
          std::string("Exit main")})
        if (!has(lines, expected))
            missing += " \"" + expected + "\"";
    EXPECT_EQ(missing, "") << "in\n" << log;
}

}  // namespace
