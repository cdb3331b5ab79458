/*
 * Tests the filter's log. OpenLogFile opens a file at a path, WriteLog writes each message behind
 * a 20-character time stamp and ends it with CR LF, and CloseLog ends the log. When the path is
 * not a plain file of its own, the open returns -1, pLogFile becomes stderr, and each line of a
 * message goes there as a "DEBUG: " line. CapturedStderr points descriptor 2 at a file so that
 * output can be compared. Every fixture's TearDown calls CloseLog, so no test leaves a log open
 * for the next.
 */
#include "filter/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <cstring>
#include <regex>

#include "tests/support/temp_dir.h"

namespace {

using quill::test::readFile;
using quill::test::TempDir;
namespace fs = std::filesystem;

// Matches "YYYY-MM-DD HH:MM:SS " including the trailing space: 4+1+2+1+2+1+2+1+2+1+2+1 = 20
// characters. This is why the tests split each line at offset 20.
const std::regex kStamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");

// Standard error redirected into a file for the life of the object.
class CapturedStderr {
public:
    explicit CapturedStderr(const std::string &path) : path_(path)
    {
        // Flushes stdio's buffer before fd 2 is swapped, so text buffered earlier reaches the real
        // stderr and not the capture file.
        std::fflush(stderr);
        // Keeps a duplicate of the original descriptor 2 so restore() can put it back.
        saved_ = dup(2);
        // O_TRUNC empties a capture file left by an earlier use of the same path.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        // Once dup2 has made fd 2 refer to the file, the extra descriptor is no longer needed.
        close(fd);
    }
    // Restores stderr even when text() was never called, for example when an ASSERT returns early.
    ~CapturedStderr() { restore(); }
    // Ends the capture and returns what was written.
    std::string text()
    {
        // Restores first, which flushes stderr, so the file holds everything written before it is
        // read.
        restore();
        return readFile(path_);
    }

private:
    void restore()
    {
        // saved_ is -1 once restored, so text() followed by the destructor restores only once.
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    std::string path_;
    int saved_ = -1;
};

class LogTest : public ::testing::Test {
protected:
    void TearDown() override { CloseLog(); }
    TempDir dir;
};

// WriteLog returns the length of the formatted message alone: "argv[3]:title" is 13 bytes. The
// file holds 20 stamp bytes, those 13 and the 2 bytes of CR LF, 35 in all.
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

// The message's own CR LF is kept and the log adds its own, so an empty line follows.
TEST_F(LogTest, MessageEndingInCrLfIsFollowedByEmptyLine)
{
    ASSERT_EQ(OpenLogFile(dir.file("QL38.log").c_str()), 0);
    WriteLog("Gray2Bytes: Enter function\r\n");
    EXPECT_EQ(readFile(dir.file("QL38.log")).substr(20), "Gray2Bytes: Enter function\r\n\r\n");
}

// The first line is longer than the second, so bytes left over after "second job\r\n" would show
// the file was not truncated on the second open.
TEST_F(LogTest, EachOpenStartsAFreshLog)
{
    std::string path = dir.file("QL38.log");
    ASSERT_EQ(OpenLogFile(path.c_str()), 0);
    WriteLog("first job, a longer line than the next");
    CloseLog();
    ASSERT_EQ(OpenLogFile(path.c_str()), 0);
    WriteLog("second job");
    EXPECT_EQ(readFile(path).substr(20), "second job\r\n");
}

TEST_F(LogTest, NewLogIsPrivateWhateverTheUmask)
{
    // With umask 0, a requested mode such as 0666 would survive; expecting 0600 shows the mode
    // does not depend on the umask.
    const mode_t saved = umask(0);
    const int opened = OpenLogFile(dir.file("QL38.log").c_str());
    // The umask is restored before any ASSERT can return, so later tests keep the process's
    // original umask.
    umask(saved);
    ASSERT_EQ(opened, 0);
    struct stat info {};
    ASSERT_EQ(stat(dir.file("QL38.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(LogTest, NothingIsWrittenWhileClosed)
{
    std::string path = dir.file("QL38.log");
    CapturedStderr err(dir.file("stderr"));
    // Without an open log, WriteLog returns -1 and writes to neither the file nor stderr; the same
    // holds after CloseLog.
    EXPECT_EQ(WriteLog("before open"), -1);
    ASSERT_EQ(OpenLogFile(path.c_str()), 0);
    CloseLog();
    EXPECT_EQ(WriteLog("after close"), -1);
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(err.text(), "");
}

// Whatever sits at the log's path when it is not a plain file of its own is
// neither followed, emptied nor written; the lines go to standard error.
struct HostilePath {
    // Also used as the generated test name via PrintTo and the name generator.
    const char *name;
    // Creates whatever object the case needs at the log's path inside dir.
    std::function<std::string(const TempDir &)> place;  // returns the log's path
    // Runs after the log is closed and checks that the object at the path, or its target, is
    // unchanged.
    std::function<void(const TempDir &, const std::string &path)> check;
};

void PrintTo(const HostilePath &c, std::ostream *os)
{
    *os << c.name;
}

// Content of the link targets; any truncation or append through the log path would change it.
const char kVictim[] = "root:x:0:0:root:/root:/bin/sh\n";

const HostilePath kHostilePaths[] = {
    {"SymlinkToAFile",
     [](const TempDir &dir) {
         dir.write("victim", kVictim);
         fs::create_symlink(dir.file("victim"), dir.file("QL38.log"));
         return dir.file("QL38.log");
     },
     [](const TempDir &dir, const std::string &path) {
         EXPECT_TRUE(fs::is_symlink(path));
         EXPECT_EQ(readFile(dir.file("victim")), kVictim);
     }},
    {"DanglingSymlink",
     [](const TempDir &dir) {
         // The link points at a name that does not exist, so opening it with creation would create
         // "created-by-log" through the link.
         fs::create_symlink(dir.file("created-by-log"), dir.file("QL38.log"));
         return dir.file("QL38.log");
     },
     [](const TempDir &dir, const std::string &) { EXPECT_FALSE(fs::exists(dir.file("created-by-log"))); }},
    {"HardLinkToAFile",
     [](const TempDir &dir) {
         dir.write("victim", kVictim);
         // A hard link shares the victim's inode, so truncating the log path would empty the
         // victim as well.
         fs::create_hard_link(dir.file("victim"), dir.file("QL38.log"));
         return dir.file("QL38.log");
     },
     [](const TempDir &dir, const std::string &) { EXPECT_EQ(readFile(dir.file("victim")), kVictim); }},
    {"Fifo",  // without a reader: must neither block nor be written
     [](const TempDir &dir) {
         // Opening a FIFO for writing with no reader would block, so the open must reject it
         // without waiting.
         EXPECT_EQ(mkfifo(dir.file("QL38.log").c_str(), 0600), 0);
         return dir.file("QL38.log");
     },
     [](const TempDir &, const std::string &path) {
         struct stat info {};
         ASSERT_EQ(lstat(path.c_str(), &info), 0);
         EXPECT_TRUE(S_ISFIFO(info.st_mode));
     }},
    {"Directory",
     [](const TempDir &dir) {
         fs::create_directory(dir.file("QL38.log"));
         return dir.file("QL38.log");
     },
     [](const TempDir &, const std::string &path) { EXPECT_TRUE(fs::is_directory(path)); }},
    {"MissingDirectory", [](const TempDir &dir) { return dir.file("missing/QL38.log"); },
     [](const TempDir &dir, const std::string &) { EXPECT_FALSE(fs::exists(dir.file("missing"))); }},
};

class LogHostilePathTest : public ::testing::TestWithParam<HostilePath> {
protected:
    void TearDown() override { CloseLog(); }
    TempDir dir;
};

TEST_P(LogHostilePathTest, IsLeftAloneAndLinesGoToStandardError)
{
    const HostilePath &c = GetParam();
    const std::string path = c.place(dir);
    // Capture starts after place() but before the open, so the only output caught is what the log
    // sends to stderr.
    CapturedStderr err(dir.file("stderr"));
    EXPECT_EQ(OpenLogFile(path.c_str()), -1);
    EXPECT_EQ(pLogFile, stderr);
    // The return value is still the message length ("argv[2]:ann" is 11 bytes), not the length of
    // the "DEBUG: " line.
    EXPECT_EQ(WriteLog("argv[%d]:%s", 2, "ann"), 11);
    CloseLog();
    // On stderr there is no time stamp and the line ends in a bare LF, not CR LF.
    EXPECT_EQ(err.text(), "DEBUG: argv[2]:ann\n");
    c.check(dir, path);
}

// Names each instance after its case, e.g.
// Cases/LogHostilePathTest.IsLeftAloneAndLinesGoToStandardError/Fifo.
INSTANTIATE_TEST_SUITE_P(Cases, LogHostilePathTest, ::testing::ValuesIn(kHostilePaths),
                         [](const auto &info) { return std::string(info.param.name); });

// On standard error each line of a message is one clean "DEBUG: " line, so
// that CUPS, which reads line by line, files every piece at debug level.
struct FallbackLine {
    const char *name;
    const char *message;
    const char *expected;
};

// "\r\n" at the end yields one line, unlike the file log. In "\r\r" the two breaks collapse into
// one with no empty DEBUG line, and any forged prefix stays behind "DEBUG: ". An empty message
// writes nothing.
const FallbackLine kFallbackLines[] = {
    {"PlainMessage", "Enter main", "DEBUG: Enter main\n"},
    {"TrailingCrLfAddsNoEmptyLine", "Gray2Bytes: Enter function\r\n", "DEBUG: Gray2Bytes: Enter function\n"},
    {"EmbeddedBreaksStayDebug", "argv[3]:title\nERROR: forged\r\rINFO: x",
     "DEBUG: argv[3]:title\nDEBUG: ERROR: forged\nDEBUG: INFO: x\n"},
    {"EmptyMessageWritesNothing", "", ""},
};

void PrintTo(const FallbackLine &c, std::ostream *os)
{
    *os << c.name;
}

class LogFallbackTest : public ::testing::TestWithParam<FallbackLine> {
protected:
    void TearDown() override { CloseLog(); }
    TempDir dir;
};

TEST_P(LogFallbackTest, WritesCleanDebugLines)
{
    const FallbackLine &c = GetParam();
    CapturedStderr err(dir.file("stderr"));
    // A path under a missing directory forces the stderr fallback.
    ASSERT_EQ(OpenLogFile(dir.file("missing/QL38.log").c_str()), -1);
    // The return counts the message's own bytes, not the prefixes or line ends added on stderr.
    EXPECT_EQ(WriteLog("%s", c.message), static_cast<int>(std::strlen(c.message)));
    CloseLog();
    // CloseLog also ends the fallback: later writes return -1 and add nothing to stderr.
    EXPECT_EQ(WriteLog("after close"), -1);
    EXPECT_EQ(err.text(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogFallbackTest, ::testing::ValuesIn(kFallbackLines),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LogTest, TraceHooksWriteNothing)
{
    ASSERT_EQ(OpenLogFile(dir.file("QL38.log").c_str()), 0);
    // With the log open, rtPrintf returns 0 and neither hook adds anything to the file.
    EXPECT_EQ(rtPrintf("RGB2Gray srcHeight %d,srcWidth %d \n", 1, 2), 0);
    my_debug("decode-> ");
    EXPECT_EQ(readFile(dir.file("QL38.log")), "");
}

}  // namespace
