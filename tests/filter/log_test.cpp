#include "filter/log.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/temp_dir.h"

namespace {

using quill::test::readFile;
using quill::test::TempDir;

const std::regex kStamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");

class LogTest : public ::testing::Test {
protected:
    void TearDown() override { CloseLog(); }
    TempDir dir;
};

TEST_F(LogTest, LineIsStampedMessageEndedByCrLf)
{
    ASSERT_EQ(OpenLogFile(dir.file("QL38.log").c_str()), 0);
    EXPECT_EQ(WriteLog("argv[%d]:%s", 3, "title"), 13);
    // Flushed per line: readable before the log is closed.
    std::string text = readFile(dir.file("QL38.log"));
    ASSERT_EQ(text.size(), 20u + 13u + 2u);
    EXPECT_TRUE(std::regex_match(text.substr(0, 20), kStamp)) << text;
    EXPECT_EQ(text.substr(20), "argv[3]:title\r\n");
}

TEST_F(LogTest, MessageEndingInCrLfIsFollowedByEmptyLine)
{
    ASSERT_EQ(OpenLogFile(dir.file("QL38.log").c_str()), 0);
    WriteLog("Gray2Bytes: Enter function\r\n");
    EXPECT_EQ(readFile(dir.file("QL38.log")).substr(20), "Gray2Bytes: Enter function\r\n\r\n");
}

TEST_F(LogTest, EachOpenStartsAFreshLog)
{
    std::string path = dir.file("QL38.log");
    ASSERT_EQ(OpenLogFile(path.c_str()), 0);
    WriteLog("first job");
    CloseLog();
    ASSERT_EQ(OpenLogFile(path.c_str()), 0);
    WriteLog("second job");
    EXPECT_EQ(readFile(path).substr(20), "second job\r\n");
}

TEST_F(LogTest, NothingIsWrittenWhileClosed)
{
    std::string path = dir.file("QL38.log");
    EXPECT_EQ(WriteLog("before open"), -1);
    ASSERT_EQ(OpenLogFile(path.c_str()), 0);
    CloseLog();
    EXPECT_EQ(WriteLog("after close"), -1);
    EXPECT_EQ(readFile(path), "");
}

TEST_F(LogTest, UnwritableDirectoryLeavesTheLogClosed)
{
    EXPECT_EQ(OpenLogFile(dir.file("missing/QL38.log").c_str()), -1);
    EXPECT_EQ(pLogFile, nullptr);
    EXPECT_EQ(WriteLog("dropped"), -1);
}

TEST_F(LogTest, TraceHooksWriteNothing)
{
    ASSERT_EQ(OpenLogFile(dir.file("QL38.log").c_str()), 0);
    EXPECT_EQ(rtPrintf("RGB2Gray srcHeight %d,srcWidth %d \n", 1, 2), 0);
    my_debug("decode-> ");
    EXPECT_EQ(readFile(dir.file("QL38.log")), "");
}

}  // namespace
