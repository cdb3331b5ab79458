// The filter run as CUPS runs it: argument vector, PPD in the environment,
// raster on standard input or in a named file.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/filter/ppd_fixture.h"
#include "tests/support/raster_writer.h"
#include "tests/support/run_process.h"

namespace {

using namespace quill::test;

// The whole standard error a wrong argument count must produce; it is compared as one string, so
// any change to its wording or its newline breaks the usage test.
const char kUsage[] = "ERROR: rastertoquill job-id user title copies options [file]\n";

// The log's messages, each line checked for its stamp and its CR LF ending.
std::vector<std::string> logMessages()
{
    // Each line is a date and time stamp, a space, the message and a CR; getline has already
    // removed the LF, so the trailing \r checks the CR LF ending, and group 7 holds the message.
    static const std::regex line(R"((\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}) ([^\r\n]*)\r)");
    std::vector<std::string> messages;
    std::istringstream in(readFile(QUILL_TEST_LOG));
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        // A malformed line fails the current test, but it is only dropped from the result, so the
        // lines after it are still checked.
        EXPECT_TRUE(std::regex_match(text, m, line)) << "malformed log line: " << text;
        if (!m.empty())
            messages.push_back(m[7]);
    }
    return messages;
}

// Runs the test build of the filter, with a temporary directory for the rasters and PPDs the tests
// write.
class FilterEntryTest : public ::testing::Test {
protected:
    // Puts "quill-queue" in front as argv[0], so args starts at argv[1]. With ppd left as nullopt
    // the filter runs without PPD and logs "PPD=(not set)". Standard input defaults to /dev/null.
    ProcessResult run(std::vector<std::string> args, std::optional<std::string> ppd = std::nullopt,
                      std::string stdinPath = "/dev/null")
    {
        args.insert(args.begin(), "quill-queue");
        return runProcess(RASTERTOQUILL_TEST, {args, {{"PPD", ppd}}, stdinPath});
    }
    // A raster stream of zero pages: the filter reads a valid stream and reaches "Exit main"
    // without printing anything.
    std::string emptyRaster()
    {
        std::string path = dir.file("empty.ras");
        writeGreyRaster(path, {});
        return path;
    }
    TempDir dir;
};

TEST_F(FilterEntryTest, WrongArgumentCountPrintsUsageAndFails)
{
    // 0, 4 and 7 arguments after argv[0] are all wrong counts, since the usage allows five or six.
    for (size_t count : {0u, 4u, 7u}) {
        std::vector<std::string> args(count, "1");
        ProcessResult result = run(args);
        EXPECT_EQ(result.status, 1) << count << " arguments";
        EXPECT_EQ(result.err, kUsage);
        EXPECT_EQ(result.out, "");
    }
    // Only the last run, with seven arguments, is in the log, because each job starts a fresh log.
    // Every argv is logged before the count is checked.
    std::vector<std::string> messages = logMessages();
    std::vector<std::string> expected = {"Enter main"};
    for (int i = 0; i <= 7; i++)
        expected.push_back("argv[" + std::to_string(i) + "]:" + (i == 0 ? "quill-queue" : "1"));
    expected.insert(expected.end(), {"Begin main", "Input param is not enough"});
    EXPECT_EQ(messages, expected);
}

TEST_F(FilterEntryTest, RasterOnStandardInput)
{
    // Five arguments and no file name, so the raster comes from standard input.
    ProcessResult result = run({"7", "ann", "report", "1", ""}, std::nullopt, emptyRaster());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // Without a PPD the filter logs that it can't read one and skips every PPD setting, yet it
    // still opens the input and exits 0.
    std::vector<std::string> expected = {
        "Enter main",        "argv[0]:quill-queue", "argv[1]:7",           "argv[2]:ann",
        "argv[3]:report",    "argv[4]:1",           "argv[5]:",            "Begin main",
        "PPD=(not set)",     "can't param ppdfile", "cups_file is not null", "Exit main",
    };
    EXPECT_EQ(logMessages(), expected);
}

TEST_F(FilterEntryTest, RasterInNamedFile)
{
    // A sixth argument names the raster file, while standard input stays /dev/null.
    ProcessResult result = run({"7", "ann", "report", "1", "", emptyRaster()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    std::vector<std::string> messages = logMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "cups_file is not null"), messages.end());
}

TEST_F(FilterEntryTest, MissingInputFileStillReadsSettingsAndFails)
{
    // The PPD's defaults in the order writePpd takes them: page size A5, darkness 9, and speed and
    // mode left empty.
    std::string ppd = writePpd(dir, {"A5", "9", "", ""});
    ProcessResult result = run({"7", "ann", "report", "1", "PrintMode=2", dir.file("missing.ras")}, ppd);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ERROR: Unable to open the print file \"" + dir.file("missing.ras") +
                              "\": No such file or directory\n");
    std::vector<std::string> messages = logMessages();
    // The settings are read before the input is opened. So the PPD's darkness and the option's
    // mode are logged, the file never opens, and the log still ends with "Exit main".
    EXPECT_EQ(std::find(messages.begin(), messages.end(), "cups_file is not null"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "ppdfile Darkness:9"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "doc->mode = 2"), messages.end());
    EXPECT_EQ(messages.back(), "Exit main");
}

TEST_F(FilterEntryTest, FailedWriteStopsTheJobWithAnError)
{
    // A full device, and a backend that went away (the pipe's reader is
    // gone): the first failed write ends the job with status 1.
    std::vector<GreyPage> pages(6, GreyPage{600, 200, 1, std::vector<uint8_t>(600 * 200, 0x55)});
    const std::string raster = dir.file("job.ras");
    // Six pages, so a filter that went on after its first failed write would report an error again
    // on later pages.
    writeGreyRaster(raster, pages);
    // In each script "$0" is the filter and "$1" the raster, and the shell echoes the filter's
    // exit status to standard error. /dev/full fails every write, and `true` exits without reading
    // the pipe.
    const struct {
        const char *what, *script;
    } cases[] = {
        {"full device", "\"$0\" 1 ann t 1 '' \"$1\" > /dev/full; echo \"status $?\" >&2"},
        {"closed pipe", "(\"$0\" 1 ann t 1 '' \"$1\"; echo \"status $?\" >&2) | true"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ProcessResult result = runProcess("/bin/sh", {{"sh", "-c", c.script, RASTERTOQUILL_TEST, raster}, {}, "/dev/null"});
        EXPECT_NE(result.err.find("ERROR: Unable to send print data to the printer: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("status 1\n"), std::string::npos) << result.err;
        // It stops at the first failure: one error, not one per page.
        EXPECT_EQ(result.err.find("ERROR:"), result.err.rfind("ERROR:"));
    }
}

TEST_F(FilterEntryTest, SettingsAreLoggedLineByLine)
{
    // PPD defaults: custom 4x6in, darkness 60, speed 3, mode 1.
    std::string ppd = writePpd(dir, {"Custom.4x6in", "60", "3", "1"});
    // These options override the defaults: page size custom 285x285, PrintSpeed=fast and
    // PrintMode=2.
    ProcessResult result =
        run({"7", "ann", "report", "1", "PageSize=Custom.285x285 PrintSpeed=fast PrintMode=2"}, ppd,
            emptyRaster());
    ASSERT_EQ(result.status, 0);
    std::vector<std::string> messages = logMessages();
    auto begin = std::find(messages.begin(), messages.end(), "Begin main");
    ASSERT_NE(begin, messages.end());
    // Only the messages after "Begin main" are compared, in full and in order. The 4 x 6 in PPD
    // size becomes 4 × 25.4 = 101.6 by 6 × 25.4 = 152.4 mm and is logged as 101x152.
    std::vector<std::string> settings(begin + 1, messages.end());
    // libcups hands the options back sorted by name.
    std::vector<std::string> expected = {
        "PPD=" + ppd,
        "module_number:38",
        "ppdfile DefaultPageSize:Custom.4x6in",
        "(src:wxh)|4.000000|6.000000|",
        "(in:wxh)|101.600000|152.400000|",
        "ppdfile DefaultDarkness:60",
        "ppdfile DefaultPrintSpeed:3",
        "ppdfile DefaultPrintMode:1",
        "ppdfile PageSize:101x152",
        "ppdfile Speed:3",
        "ppdfile Darkness:60",
        "ppdfile Mode:1",
        "996_PageSize=PageSize",
        "997_page_size=Custom.285x285",
        "(wxh)|285.000000|285.000000|",
        "(wxh)|100.706714|100.706714|",
        "(wxh)|101|100|",
        "doc->mode = 2",
        "doc->speed = 0",
        "cups_file is not null",
        "Exit main",
    };
    EXPECT_EQ(settings, expected);
}

TEST_F(FilterEntryTest, EachJobStartsAFreshLog)
{
    // The exit statuses are ignored here; only the log left by the second job matters.
    run({"1", "first", "t", "1", ""}, std::nullopt, emptyRaster());
    run({"2", "second", "t", "1", ""}, std::nullopt, emptyRaster());
    std::string log = readFile(QUILL_TEST_LOG);
    EXPECT_EQ(log.find("argv[2]:first"), std::string::npos);
    EXPECT_NE(log.find("argv[2]:second"), std::string::npos);
}

}  // namespace
