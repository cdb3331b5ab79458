// The printer application's pieces that need no server: settings, status
// mapping, raster lines, device listing, media.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "printer-app/device_tty.h"
#include "printer-app/job_settings.h"
#include "printer-app/media.h"
#include "printer-app/printer_icon.h"
#include "printer-app/printer_session.h"
#include "printer-app/raster_line.h"
#include "printer-app/status_reasons.h"
#include "tests/support/temp_dir.h"

namespace quill::app {
namespace {

// Checks the printer application's helpers one at a time, without a server: darkness, speed and
// print-mode choice, the printer's status word mapped to IPP reasons, battery parsing, raster
// lines turned to grey, serial device listing, served icons and media. Each test runs a table of
// inputs through one helper and compares every result, so the rows double as worked numbers for
// each mapping. The tests share no state; the device test builds its own temporary directory.
TEST(PrinterAppSettings, DarknessMapsOntoFifteenLevels)
{
    struct Case {
        int configured, print;
        int level;
    };
    // Rows that push configured plus per-job darkness past either end expect 1 or 15, so the level
    // is clamped to that range and never wraps.
    const Case cases[] = {{50, 0, 8}, {0, 0, 1}, {100, 0, 15}, {50, 100, 15}, {50, -100, 1},
                          {50, 30, 12}, {50, -50, 1}, {0, -100, 1}, {100, 100, 15}, {25, 0, 5}};
    for (const Case &c : cases)
        EXPECT_EQ(darknessLevel(c.configured, c.print), c.level) << c.configured << " " << c.print;
}

TEST(PrinterAppSettings, SpeedMapsOntoFiveLevels)
{
    struct Case {
        int ipp;
        int level;
    };
    // Zero and negative speeds fall back to level 5, values above the top clamp to 5, and 1 still
    // gives 1; 3900 expecting 2 shows that values between steps are not truncated down.
    const Case cases[] = {{0, 5}, {-3, 5}, {2540, 1}, {5080, 2}, {12700, 5}, {100000, 5}, {1, 1}, {3900, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(speedLevel(c.ipp), c.level) << c.ipp;
}

TEST(PrinterAppSettings, PrintModeFromVendorKeywordOrContent)
{
    EXPECT_EQ(printMode(nullptr, PAPPL_CONTENT_AUTO), quill::kAutoPrintMode);
    EXPECT_EQ(printMode(nullptr, PAPPL_CONTENT_PHOTO), 5);
    EXPECT_EQ(printMode(nullptr, PAPPL_CONTENT_TEXT), 0);
    EXPECT_EQ(printMode(nullptr, PAPPL_CONTENT_GRAPHIC), 1);
    EXPECT_EQ(printMode(nullptr, PAPPL_CONTENT_TEXT_AND_GRAPHIC), 1);
    // A known keyword overrides the content hint, but "auto" defers to it, and so does an unknown
    // keyword, as "no-such-mode" with graphic content giving 1 shows.
    EXPECT_EQ(printMode("auto", PAPPL_CONTENT_TEXT), 0);
    EXPECT_EQ(printMode("photo", PAPPL_CONTENT_TEXT), 5);
    EXPECT_EQ(printMode("fine-dither", PAPPL_CONTENT_PHOTO), 4);
    EXPECT_EQ(printMode("ordered-dither", PAPPL_CONTENT_AUTO), 2);
    EXPECT_EQ(printMode("no-such-mode", PAPPL_CONTENT_GRAPHIC), 1);
    EXPECT_EQ(printMode("auto", PAPPL_CONTENT_AUTO), quill::kAutoPrintMode);
    // The log names each mode by the keyword that chooses it.
    for (const char *keyword :
         {"auto", "text", "bold-text", "ordered-dither", "clustered-dither", "fine-dither", "photo"})
        EXPECT_STREQ(printModeKeyword(printMode(keyword, PAPPL_CONTENT_AUTO)), keyword);
}

TEST(PrinterAppStatus, EachConditionHasItsReason)
{
    struct Case {
        uint32_t status;
        bool duringJob;
        pappl_preason_t reasons;
        const char *other;
        bool stopped;
    };
    // Bits map independently: 0x0001 cover, 0x0002 paper, 0x0004 jam, and the error bits above
    // give "other" with one text per bit, in bit order, as 0x0060 giving both voltage texts shows.
    // 0x000B combines cover, paper and heat. Paper out adds media-needed only during a job.
    const Case cases[] = {
        {0x0000, false, PAPPL_PREASON_NONE, "", false},
        {0x0001, false, PAPPL_PREASON_COVER_OPEN, "", true},
        {0x0002, false, PAPPL_PREASON_MEDIA_EMPTY, "", true},
        {0x0002, true, PAPPL_PREASON_MEDIA_EMPTY | PAPPL_PREASON_MEDIA_NEEDED, "", true},
        {0x0004, false, PAPPL_PREASON_MEDIA_JAM, "", true},
        {0x0008, false, PAPPL_PREASON_OTHER, "Over Heated;", true},
        {0x0060, false, PAPPL_PREASON_OTHER, "High Voltage;Low Voltage;", true},
        {0x0100, false, PAPPL_PREASON_OTHER, "Cutter Error;", true},
        {0x0600, false, PAPPL_PREASON_OTHER, "Font Memory Error;Psram Error;", true},
        {0x0080, false, PAPPL_PREASON_NONE, "", false},  // printing
        {0x1800, false, PAPPL_PREASON_NONE, "", false},  // will shut down, no paper-sensor learning
        {0x4000, false, PAPPL_PREASON_NONE, "", false},  // beyond the 14 bits
        {0x000B, true, PAPPL_PREASON_COVER_OPEN | PAPPL_PREASON_MEDIA_EMPTY | PAPPL_PREASON_MEDIA_NEEDED |
                           PAPPL_PREASON_OTHER,
         "Over Heated;", true},
    };
    for (const Case &c : cases) {
        const StatusReasons mapped = mapStatus(c.status, c.duringJob);
        EXPECT_EQ(mapped.reasons, c.reasons) << std::hex << c.status;
        EXPECT_EQ(mapped.other, c.other) << std::hex << c.status;
        EXPECT_EQ(mapped.stopped, c.stopped) << std::hex << c.status;
        // Whatever the input word, the mapped bits stay inside kStatusReasons.
        EXPECT_EQ(mapped.reasons & ~kStatusReasons, 0u);
    }
}

TEST(PrinterAppStatus, BatteryPercentFromReplyJson)
{
    // The -5 sentinel lets the failing cases below show that a rejected reply leaves percent
    // untouched.
    int percent = -5;
    EXPECT_TRUE(batteryPercentOf(R"({"batteryVoltage":"4.10","batteryPercent":"100.0","batteryState":"1"})", percent));
    EXPECT_EQ(percent, 100);
    EXPECT_TRUE(batteryPercentOf(R"({"batteryPercent":"3.0"})", percent));
    EXPECT_EQ(percent, 3);
    // Values over 100 are clamped, and the fraction in "3.0" is dropped to give 3.
    EXPECT_TRUE(batteryPercentOf(R"({"batteryPercent":"250.0"})", percent));
    EXPECT_EQ(percent, 100);
    percent = -5;
    // Besides empty and malformed JSON, a missing key, non-numeric text, "nan" and an unquoted
    // number are all refused, so the value must be a quoted finite number.
    for (const char *bad : {"{}", "", "not json", R"({"batteryPercent":"x"})", R"({"batteryPercent":"nan"})",
                            R"({"batteryPercent":7})"}) {
        EXPECT_FALSE(batteryPercentOf(bad, percent)) << bad;
        EXPECT_EQ(percent, -5);
    }
    // A null reply is refused rather than read.
    EXPECT_FALSE(batteryPercentOf(nullptr, percent));
}

TEST(PrinterAppRaster, LinesBecomeGrey)
{
    cups_page_header2_t header{};
    LineFormat format{};
    struct Case {
        unsigned space, bits;
        bool known;
        LineFormat format;
    };
    // Only 8-bit grey or black and 1-bit black or white are accepted; colour, 16-bit and 2-bit
    // headers make lineFormatOf return false.
    const Case cases[] = {{CUPS_CSPACE_SW, 8, true, LineFormat::grey8}, {CUPS_CSPACE_W, 8, true, LineFormat::grey8},
                          {CUPS_CSPACE_K, 8, true, LineFormat::black8}, {CUPS_CSPACE_K, 1, true, LineFormat::black1},
                          {CUPS_CSPACE_W, 1, true, LineFormat::white1}, {CUPS_CSPACE_SRGB, 24, false, {}},
                          {CUPS_CSPACE_SW, 16, false, {}}, {CUPS_CSPACE_K, 2, false, {}}};
    for (const Case &c : cases) {
        header.cupsColorSpace = static_cast<cups_cspace_t>(c.space);
        header.cupsBitsPerPixel = c.bits;
        ASSERT_EQ(lineFormatOf(header, format), c.known) << c.space << "/" << c.bits;
        if (c.known) {
            EXPECT_EQ(format, c.format);
        }
    }

    // Bits are read most significant first: 0xA0 is 10100000, setting dots 0 and 2, and 0x80 in
    // the second byte sets dot 8; a set bit becomes grey 0.
    const uint8_t bits[] = {0xA0, 0x80};  // dots 0, 2 and 8 set
    uint8_t grey[10];
    const uint8_t *black = rasterLineGrey(LineFormat::black1, bits, 10, grey);
    const uint8_t expectBlack[] = {0, 255, 0, 255, 255, 255, 255, 255, 0, 255};
    EXPECT_EQ(0, std::memcmp(black, expectBlack, 10));
    // White-is-one lines give the exact inverse of the black-is-one result.
    const uint8_t *white = rasterLineGrey(LineFormat::white1, bits, 10, grey);
    for (int x = 0; x < 10; x++)
        EXPECT_EQ(white[x], 255 - expectBlack[x]);
    const uint8_t k8[] = {0, 255, 10};
    // 8-bit black is inverted as 255 minus the value, so 10 becomes 245.
    const uint8_t *inverted = rasterLineGrey(LineFormat::black8, k8, 3, grey);
    EXPECT_EQ(inverted[0], 255);
    EXPECT_EQ(inverted[1], 0);
    EXPECT_EQ(inverted[2], 245);
    // Grey input comes back as the same pointer, not a converted copy in the buffer.
    EXPECT_EQ(rasterLineGrey(LineFormat::grey8, k8, 3, grey), k8);
    // One bit per dot, rounded up to whole bytes: 10 dots need 2 bytes.
    EXPECT_EQ(rasterLineBytes(LineFormat::black1, 10), 2u);
    EXPECT_EQ(rasterLineBytes(LineFormat::grey8, 10), 10u);
}

TEST(PrinterAppDevices, TtysThatCanBePrinters)
{
    test::TempDir dev;
    // Only rfcomm0, ttyUSB1, ttyACM0 and cu.Quill-SPP are expected to pass; the incoming Bluetooth
    // port, console and built-in serial names, the bare "rfcomm" and the other names are all
    // dropped.
    for (const char *name : {"rfcomm0", "ttyUSB1", "ttyACM0", "cu.Quill-SPP", "cu.Bluetooth-Incoming-Port", "tty0",
                             "ttyS0", "rfcomm", "null", "pts"})
        dev.write(name, "");
    const std::vector<TtyDevice> found = listTtys(dev.file("").c_str());
    std::vector<std::string> uris;
    for (const TtyDevice &tty : found)
        uris.push_back(tty.uri);
    const std::string base = "serial:" + dev.file("");
    // Results are sorted by name and each URI gets the serial scheme and a 115200 baud rate.
    EXPECT_EQ(uris, (std::vector<std::string>{base + "/cu.Quill-SPP?baud=115200", base + "/rfcomm0?baud=115200",
                                              base + "/ttyACM0?baud=115200", base + "/ttyUSB1?baud=115200"}));
    EXPECT_EQ(found[1].info, "Bluetooth serial port rfcomm0");
    // A missing directory yields an empty list, not an error.
    EXPECT_TRUE(listTtys("/no/such/directory").empty());
}

// The icons PAPPL serves are the ones drawn when the program was built: PNG
// files of 48, 128 and 512 pixels, in that order, byte for byte what the
// drawing gives now.
TEST(PrinterAppIcons, ServedIconsAreTheDrawnPngs)
{
    pappl_pr_driver_data_t data{};
    setPrinterIcons(data);
    const unsigned sizes[] = {48, 128, 512};
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(sizes[i]);
        ASSERT_NE(data.icons[i].data, nullptr);
        // The filename is empty, so the icon's bytes come from data in memory rather than a file.
        EXPECT_EQ(data.icons[i].filename[0], '\0');
        const auto *png = static_cast<const uint8_t *>(data.icons[i].data);
        const std::vector<uint8_t> served(png, png + data.icons[i].datalen);
        // The first 24 bytes hold the PNG signature and, at offsets 16 to 23, the IHDR width and
        // height read below.
        ASSERT_GT(served.size(), 24u);
        EXPECT_EQ(std::memcmp(served.data(), "\x89PNG\r\n\x1a\n", 8), 0);
        // IHDR's width and height, big-endian.
        EXPECT_EQ(unsigned(served[16]) << 24 | served[17] << 16 | served[18] << 8 | served[19], sizes[i]);
        EXPECT_EQ(unsigned(served[20]) << 24 | served[21] << 16 | served[22] << 8 | served[23], sizes[i]);
        EXPECT_EQ(served, drawPrinterIcon(sizes[i]));
    }
}

TEST(PrinterAppMedia, EveryMediumFitsTheHead)
{
    pappl_pr_driver_data_t data{};
    fillMedia(data);
    ASSERT_GT(data.num_media, 0);
    for (int i = 0; i < data.num_media; i++) {
        // pwgMediaForPWG returns null for a name it does not know, so every listed medium must be
        // a known PWG size.
        pwg_media_t *size = pwgMediaForPWG(data.media[i]);
        ASSERT_NE(size, nullptr) << data.media[i];
        EXPECT_LE(size->width, kHeadWidthHmm) << data.media[i];
        // At most the head's 2592 dots at 300 dpi.
        EXPECT_LE(size->width * kResolutionDpi / 2540, kHeadDots) << data.media[i];
    }
    EXPECT_STREQ(data.media_default.size_name, kDefaultMedia);
    // The default medium must also be the first one loaded as ready.
    EXPECT_STREQ(data.media_ready[0].size_name, kDefaultMedia);
    EXPECT_GT(data.media_default.size_width, 0);
}

}  // namespace
}  // namespace quill::app
