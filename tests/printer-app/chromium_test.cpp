// The web interface's status page in a real browser (headless Chromium): its
// screenshot is a rendered page, and what it renders names the printer and
// its state, also while the lid is open.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <thread>

#include "protocol/device_commands.h"
#include "tests/device/printer_thread.h"
#include "tests/printer-app/app_server.h"

namespace quill::test {
namespace {

constexpr int kWidth = 1024, kHeight = 900;

// A browser's profile, crash reports and caches stay in dir.
RunResult chromium(const TempDir &dir, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"chromium",
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--hide-scrollbars",
                                     "--no-first-run",
                                     "--user-data-dir=" + dir.file("chromium"),
                                     "--window-size=" + std::to_string(kWidth) + "," + std::to_string(kHeight)};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.timeoutSeconds = 120;
    options.env = {{"HOME", dir.file("")}};
    return runFor("chromium", argv, options);
}

struct Picture {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> grey;  // luminance of each pixel
};

bool readPng(const std::string &path, Picture &picture)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_GRAY;
    picture.width = image.width;
    picture.height = image.height;
    picture.grey.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, picture.grey.data(), 0, nullptr) != 0;
}

// The share of pixels of a region darker than mid grey.
double darkShare(const Picture &p, unsigned x0, unsigned y0, unsigned x1, unsigned y1)
{
    size_t dark = 0, all = 0;
    for (unsigned y = y0; y < y1 && y < p.height; y++)
        for (unsigned x = x0; x < x1 && x < p.width; x++, all++)
            dark += p.grey[static_cast<size_t>(y) * p.width + x] < 128;
    return all ? static_cast<double>(dark) / static_cast<double>(all) : 0;
}

std::string visibleText(const std::string &html)
{
    std::string text;
    bool inTag = false;
    for (char c : html) {
        if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false, text += ' ';
        else if (!inTag)
            text += c;
    }
    return text;
}

TEST(PrinterAppBrowser, StatusPageShowsThePrinterAndItsState)
{
    if (runFor("chromium", {"chromium", "--version"}, {}).status != 0)
        GTEST_SKIP() << "Chromium is not installed";
    PrinterThread printer(Transport::pty, sim::Profile{});
    AppServer server;
    server.addPrinter("QuillLabel", printer.uri());
    const std::string page = "http://127.0.0.1:" + std::to_string(server.port()) + "/QuillLabel/";

    const std::string shot = server.dir().file("status.png");
    const RunResult taken = chromium(server.dir(), {"--screenshot=" + shot, page});
    ASSERT_FALSE(taken.timedOut);
    Picture picture;
    ASSERT_TRUE(readPng(shot, picture)) << taken.err;
    EXPECT_EQ(picture.width, static_cast<unsigned>(kWidth));
    EXPECT_EQ(picture.height, static_cast<unsigned>(kHeight));
    // PAPPL's dark title bar across the top, a white page with text below.
    EXPECT_GT(darkShare(picture, 0, 0, kWidth, 40), 0.9);
    const double text = darkShare(picture, 0, 100, kWidth / 2, 600);
    EXPECT_GT(text, 0.01);
    EXPECT_LT(text, 0.5);

    const std::string idle = visibleText(chromium(server.dir(), {"--dump-dom", page}).out);
    EXPECT_NE(idle.find("QuillLabel"), std::string::npos) << idle;
    EXPECT_NE(idle.find("Idle"), std::string::npos) << idle;
    EXPECT_NE(idle.find("Quill Thermal Printer"), std::string::npos);

    // The lid opens: the page says so.
    sim::Fault lid;
    lid.kind = sim::FaultKind::lidOpen;
    lid.atPage = false;
    lid.at = 0;
    printer.addFault(lid);
    std::string open;
    for (int i = 0; i < 5 && open.find("Cover open") == std::string::npos; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        open = visibleText(chromium(server.dir(), {"--dump-dom", page}).out);
    }
    EXPECT_NE(open.find("Cover open"), std::string::npos) << open;

    // And the screenshot shows it: the status line's pixels change, the
    // printer's name and the page around it do not.
    const std::string shotOpen = server.dir().file("open.png");
    ASSERT_FALSE(chromium(server.dir(), {"--screenshot=" + shotOpen, page}).timedOut);
    Picture pictureOpen;
    ASSERT_TRUE(readPng(shotOpen, pictureOpen));
    ASSERT_EQ(pictureOpen.grey.size(), picture.grey.size());
    auto region = [](const Picture &p, unsigned y0, unsigned y1) {
        return std::vector<uint8_t>(p.grey.begin() + static_cast<long>(y0) * p.width,
                                    p.grey.begin() + static_cast<long>(y1) * p.width);
    };
    EXPECT_EQ(region(picture, 0, 170), region(pictureOpen, 0, 170));      // title bar, menu, "Status"
    EXPECT_NE(region(picture, 175, 205), region(pictureOpen, 175, 205));  // "Idle, 0 jobs, ..."
}

}  // namespace
}  // namespace quill::test
