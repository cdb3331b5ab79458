// The server's log writer: a line repeated in a row written once with its
// count, a log file kept to its limit with the one file before it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "printer-app/app_log.h"
#include "tests/support/temp_dir.h"

namespace quill::app {
namespace {

std::string readText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// PAPPL's line: level, time, text.
std::string stamped(char level, int millisecond, const std::string &text)
{
    char time[64];
    std::snprintf(time, sizeof time, "%c [2026-01-02T03:04:05.%03dZ] ", level, millisecond % 1000);
    return time + text;
}

TEST(LogWriter, RepeatedLinesAreWrittenOnceWithTheirCount)
{
    test::TempDir dir;
    const std::string path = dir.file("app.log");
    {
        LogWriter writer;
        std::string error;
        ASSERT_TRUE(LogWriter::openFile(path, kDefaultLogLimit, writer, error)) << error;
        writer.line(stamped('I', 0, "[Job 1] Starting print job."));
        // A job that fails the same way over and over, its lines differing
        // only in their time.
        for (int i = 0; i < 100000; i++)
            writer.line(stamped('E', i, "[Job 1] PNG: Read Error"));
        // The same words at another level are another line.
        writer.line(stamped('W', 0, "[Job 1] PNG: Read Error"));
        writer.line("libpng error: Read Error");
        writer.line("libpng error: Read Error");
        writer.flushRepeats();
    }
    const std::vector<std::string> lines = linesOf(readText(path));
    ASSERT_EQ(lines.size(), 6u) << readText(path);
    EXPECT_EQ(lines[0], stamped('I', 0, "[Job 1] Starting print job."));
    EXPECT_EQ(lines[1], stamped('E', 0, "[Job 1] PNG: Read Error"));
    EXPECT_EQ(lines[2].substr(0, 1), "E");
    EXPECT_EQ(lines[2].substr(29), "last message repeated 99999 times");
    EXPECT_EQ(lines[3], stamped('W', 0, "[Job 1] PNG: Read Error"));
    EXPECT_EQ(lines[4], "libpng error: Read Error");
    EXPECT_EQ(lines[5].substr(29), "last message repeated 1 time");
}

TEST(LogWriter, FileKeptToItsLimitWithThePreviousOne)
{
    test::TempDir dir;
    const std::string path = dir.file("app.log");
    {
        std::ofstream(path) << "from an earlier run\n";
        LogWriter writer;
        std::string error;
        ASSERT_TRUE(LogWriter::openFile(path, 4096, writer, error)) << error;
        for (int i = 0; i < 1000; i++)
            writer.line(stamped('D', i, "[Job " + std::to_string(i) + "] " + std::string(60, 'x')));
    }
    const std::string now = readText(path), before = readText(path + ".O");
    EXPECT_LE(now.size(), 4096u);
    EXPECT_LE(before.size(), 4096u);
    EXPECT_GT(now.size() + before.size(), 4096u);
    // Nothing between the two files is lost: the newest file goes on where
    // the previous one ends.
    const std::vector<std::string> newest = linesOf(now), previous = linesOf(before);
    ASSERT_FALSE(newest.empty());
    ASSERT_FALSE(previous.empty());
    EXPECT_NE(newest.back().find("[Job 999]"), std::string::npos);
    const auto number = [](const std::string &line) {
        return std::stoi(line.substr(line.find("[Job ") + 5));
    };
    EXPECT_EQ(number(previous.back()) + 1, number(newest.front()));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::group_all,
              std::filesystem::perms::none);
}

}  // namespace
}  // namespace quill::app
