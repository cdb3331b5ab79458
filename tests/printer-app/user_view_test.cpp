// What a user of the printer application sees first: its help and the
// README telling the same way to add a printer, the drivers listed without a
// server or any state, "devices" saying when it finds nothing, and the
// printer's web page (its own icon, battery, model and print mode in words).
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>

#include "tests/device/printer_thread.h"
#include "tests/printer-app/app_process.h"
#include "tests/printer-app/app_server.h"
#include "tests/printer-app/web_client.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace quill::test {
namespace {

// The README's "add" line, as a user copies it, is what --help shows.
TEST(PrinterAppUserView, HelpAndReadmeAddAPrinterAlike)
{
    const std::string readme = readFile(QUILL_README);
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

// The RGBA pixels of a PNG; empty when it is not one.
std::vector<uint8_t> pngPixels(const std::string &bytes, unsigned &width, unsigned &height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {};
    width = image.width;
    height = image.height;
    return pixels;
}

// The printer's page until it contains text (the status is asked of the
// printer in the background).
std::string pageWith(const AppServer &server, const std::string &path, const std::string &text)
{
    std::string body;
    eventually([&] {
        body = webGet(server.port(), path).body;
        return body.find(text) != std::string::npos;
    });
    return body;
}

TEST(PrinterAppUserView, PrinterIconIsOurOwnAtEachSize)
{
    AppServer server;
    server.addPrinter("Quill", "file://" + server.dir().write("capture.bin", ""));
    struct Icon {
        const char *name;
        unsigned size;
    };
    for (const Icon icon : {Icon{"icon-sm.png", 48}, Icon{"icon-md.png", 128}, Icon{"icon-lg.png", 512}}) {
        SCOPED_TRACE(icon.name);
        const WebPage got = webGet(server.port(), std::string("/Quill/") + icon.name);
        ASSERT_EQ(got.status, 200);
        unsigned width = 0, height = 0;
        const std::vector<uint8_t> pixels = pngPixels(got.body, width, height);
        ASSERT_FALSE(pixels.empty());
        EXPECT_EQ(width, icon.size);
        EXPECT_EQ(height, icon.size);
        const auto at = [&](double x, double y) {
            return &pixels[(static_cast<size_t>(y * height) * width + static_cast<size_t>(x * width)) * 4];
        };
        // A transparent corner, the printer's dark body, the white label
        // coming out of it.
        EXPECT_EQ(at(0.02, 0.02)[3], 0);
        const uint8_t *body = at(0.5, 0.7);
        EXPECT_EQ((std::vector<int>{body[0], body[1], body[2], body[3]}), (std::vector<int>{0x3b, 0x41, 0x4a, 255}));
        const uint8_t *label = at(0.5, 0.3);
        EXPECT_EQ((std::vector<int>{label[0], label[1], label[2], label[3]}),
                  (std::vector<int>{0xfb, 0xfb, 0xf7, 255}));
    }
}

// The printer's page tells its battery as a percentage and its model,
// firmware and serial number as the printer gave them; the defaults page
// names the print mode and its choices in words.
TEST(PrinterAppUserView, PrinterPageTellsBatteryModelAndPrintModeInWords)
{
    sim::Profile profile;
    profile.batteryPercent = 853;  // tenths
    PrinterThread printer(Transport::tcp, profile);
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const std::string home = pageWith(server, "/Sim/", "Battery: 85%");
    EXPECT_NE(home.find("Battery: 85%"), std::string::npos) << home << server.log();
    const std::string identity = pageWith(server, "/Sim/", "Model Quill QL38");
    EXPECT_NE(identity.find("Model Quill QL38, firmware 1.4.2, serial QL38-24A0137"), std::string::npos)
        << identity;

    const WebPage defaults = webGet(server.port(), "/Sim/printing");
    ASSERT_EQ(defaults.status, 200) << defaults.body;
    EXPECT_NE(defaults.body.find("<th>Print mode:</th>"), std::string::npos) << defaults.body;
    for (const char *choice : {">Automatic</option>", ">Photo</option>", ">Text</option>", ">Bold text</option>",
                               ">Ordered dither</option>", ">Clustered dither</option>", ">Fine dither</option>"})
        EXPECT_NE(defaults.body.find(choice), std::string::npos) << choice;
    EXPECT_EQ(defaults.body.find(">quill-print-mode"), std::string::npos);
    // A browser asking for another language PAPPL has still reads words.
    const WebPage german = webGet(server.port(), "/Sim/printing", "de-DE,de;q=0.9");
    EXPECT_NE(german.body.find(">Bold text</option>"), std::string::npos) << german.body;
}

// What the printer says of itself is shown, never run, by the browser.
TEST(PrinterAppUserView, PrinterTextsAreShownAsPlainText)
{
    sim::Profile profile;
    profile.name = "Q<script>alert(1)</script>";
    profile.firmware = "1.0\"><img src=x>";
    PrinterThread printer(Transport::tcp, profile);
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const std::string home = pageWith(server, "/Sim/", "Model Q?script?alert(1)?/script?");
    EXPECT_NE(home.find("Model Q?script?alert(1)?/script?, firmware 1.0???img src?x?, serial QL38-24A0137"),
              std::string::npos)
        << home;
    EXPECT_EQ(home.find("<script>alert"), std::string::npos);
}

// The test page printed from the web page is laid out for the printer's
// medium: as wide and as long as the medium it has loaded, on narrow and
// wide heads alike.
TEST(PrinterAppUserView, TestPageIsLaidOutForTheLoadedMedium)
{
    for (const uint32_t head : {384u, 1248u}) {
        SCOPED_TRACE(head);
        sim::Profile profile;
        profile.widthDots = head;
        PrinterThread printer(Transport::tcp, profile);
        AppServer server;
        server.addPrinter("Sim", printer.uri());
        const std::string ready = server.attribute("Sim", "media-ready");
        const pwg_media_t *medium = pwgMediaForPWG(ready.c_str());
        ASSERT_NE(medium, nullptr) << ready;
        const WebPage printed = webSubmit(server.port(), "/Sim/", "print-test-page");
        EXPECT_EQ(printed.status, 200);
        ASSERT_EQ(server.waitForJob("Sim", 1), "completed") << server.log();
        const auto pages = printer.pages();
        ASSERT_EQ(pages.size(), 1u);
        // Within a dot: the name rounds the medium's size to 0.1 mm.
        EXPECT_NEAR(pages[0].width, std::min(head, static_cast<uint32_t>(medium->width * 300 / 2540)), 1) << ready;
        EXPECT_NEAR(pages[0].height, static_cast<uint32_t>(medium->length * 300 / 2540), 1) << ready;
        EXPECT_LE(pages[0].width, head);
    }
}

// A printer that cannot be asked shows its battery as unknown, and nothing
// of its model.
TEST(PrinterAppUserView, CapturePrinterShowsBatteryUnknown)
{
    AppServer server;
    server.addPrinter("Capture", "file://" + server.dir().write("capture.bin", ""));
    const std::string home = webGet(server.port(), "/Capture/").body;
    EXPECT_NE(home.find("Battery: unknown"), std::string::npos) << home;
    EXPECT_EQ(home.find("Model "), std::string::npos);
}

}  // namespace
}  // namespace quill::test
