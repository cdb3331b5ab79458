// What a user of the printer application sees first: its help and the
// README telling the same way to add a printer, the drivers listed without a
// server or any state, and "devices" saying when it finds nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/printer-app/app_process.h"
#include "tests/support/temp_dir.h"

namespace quill::test {
namespace {

std::string readText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The README's "add" line, as a user copies it, is what --help shows.
TEST(PrinterAppUserView, HelpAndReadmeAddAPrinterAlike)
{
    const std::string readme = readText(QUILL_README);
    const size_t at = readme.find("quill-printer-app add ");
    ASSERT_NE(at, std::string::npos);
    std::string line = readme.substr(at, readme.find('\n', at) - at);
    line = line.substr(0, line.find_last_not_of(' ', line.find('#') == std::string::npos ? std::string::npos
                                                                                       : line.find('#') - 1) +
                              1);
    const RunResult help = runFor(QUILL_PRINTER_APP, {"quill-printer-app", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("  " + line + "\n"), std::string::npos) << line << "\n" << help.out;
}

// drivers reads no state and needs no home: it works with HOME unset, as a
// user who may write nowhere, and leaves a given home untouched.
TEST(PrinterAppUserView, DriversNeedNoStateOrHome)
{
    const std::string expected = "quill \"Quill Thermal Printer\" \"MFG:Quill;MDL:Quill Thermal Printer;CMD:QUILL;\"\n";
    std::vector<std::vector<std::string>> runs = {
        {"env", "-u", "HOME", "-u", "XDG_CONFIG_HOME", QUILL_PRINTER_APP, "drivers"},
    };
    if (getuid() == 0)
        runs.push_back({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "-u", "HOME",
                        QUILL_PRINTER_APP, "drivers"});
    for (const auto &args : runs) {
        const RunResult drivers = runFor(args[0], args);
        EXPECT_EQ(drivers.status, 0) << drivers.err;
        EXPECT_EQ(drivers.out, expected);
        EXPECT_EQ(drivers.err, "");
    }
    TempDir home;
    RunOptions options;
    options.env = {{"HOME", home.file("")}, {"XDG_CONFIG_HOME", home.file("config")}};
    const RunResult drivers = runFor(QUILL_PRINTER_APP, {"quill-printer-app", "drivers"}, options);
    EXPECT_EQ(drivers.out, expected);
    EXPECT_TRUE(std::filesystem::is_empty(home.file(""))) << "drivers wrote into its home";
    // Only the drivers that fit a device ID, and a clear refusal of what
    // drivers does not take.
    EXPECT_EQ(runFor(QUILL_PRINTER_APP, {"quill-printer-app", "drivers", "-o", "device-id=MFG:Quill;MDL:Q2;"}).out,
              expected);
    EXPECT_EQ(runFor(QUILL_PRINTER_APP, {"quill-printer-app", "drivers", "-o", "device-id=MFG:Other;"}).out, "");
    const RunResult refused = runFor(QUILL_PRINTER_APP, {"quill-printer-app", "drivers", "-o", "colour=red"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "quill-printer-app: drivers does not take the option 'colour' (only device-id).\n");
}

// devices lists what it finds; finding nothing is one line on stderr and
// exit status 2, as --help says.
TEST(PrinterAppUserView, DevicesSaysWhenItFindsNothing)
{
    RunOptions options;
    options.timeoutSeconds = 60;
    const RunResult devices = runFor(QUILL_PRINTER_APP, {"quill-printer-app", "devices"}, options);
    EXPECT_FALSE(devices.timedOut);
    if (devices.out.empty()) {
        EXPECT_EQ(devices.status, 2);
        EXPECT_EQ(devices.err.rfind("quill-printer-app: no printer found: ", 0), 0u) << devices.err;
        EXPECT_EQ(std::count(devices.err.begin(), devices.err.end(), '\n'), 1) << devices.err;
    } else {
        EXPECT_EQ(devices.status, 0) << devices.err;
    }
    EXPECT_NE(runFor(QUILL_PRINTER_APP, {"quill-printer-app", "--help"}).out.find("Exit status 2 when it"),
              std::string::npos);
}

}  // namespace
}  // namespace quill::test
