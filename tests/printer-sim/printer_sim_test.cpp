// The software printer's own behaviour, bytes in and bytes out: every
// command of the reply table answered so that the library's reply side reads
// it, settings, pages, downloads, faults, noise and damaged frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/device_commands.h"
#include "protocol/frame.h"
#include "protocol/print_commands.h"
#include "protocol/reply_decoder.h"
#include "protocol/reply_json.h"
#include "tests/support/bytes.h"
#include "tests/support/json_item.h"
#include "tests/support/temp_dir.h"
#include "printer-sim/printer_sim.h"
#include "transfer/page_frames.h"

namespace {

using quill::sim::Fault;
using quill::sim::Profile;
using quill::sim::SimPrinter;
using quill::test::jsonItem;
using quill::test::take;
using Bytes = std::vector<uint8_t>;

// One decoded reply: its kind, group and command bytes, result code, and JSON text.
struct Reply {
    uint8_t kind, group, command;
    uint32_t result;
    std::string json;
};

// Everything the printer sent, through the library's reply side.
std::vector<Reply> decode(const Bytes &bytes)
{
    std::vector<Reply> replies;
    // The decoder's state is global, so it is reset to keep a partial frame from a previous call
    // from joining this one.
    HAL_RTDecodeReset();
    for (uint8_t byte : bytes) {
        // Read before the byte is fed: true when this byte completes a frame, judged by the
        // decoder's state and counter. Only then, and only if the received and computed CRCs
        // match, is a reply kept, so damaged frames are dropped.
        const bool last = gstRTCmdDecodeInfo.state == 6 && gstRTCmdDecodeInfo.byteCounter == 3;
        ReceivePack pack = getJsonString(byte);
        if (last && gstRTCmdDecodeInfo.receivedCrc == gstRTCmdDecodeInfo.computedCrc)
            replies.push_back({pack.kind, pack.group, pack.command, pack.result, pack.text});
        freeReceivePack(pack);
    }
    return replies;
}

// Feeds bytes to the printer in one call and decodes everything it wrote back.
std::vector<Reply> send(SimPrinter &printer, const Bytes &bytes)
{
    Bytes out;
    printer.receive(bytes.data(), bytes.size(), out);
    return decode(out);
}

// Builds the full byte stream of one page: start frames, the encoded image, then end frames.
Bytes page(size_t width, size_t height)
{
    // The image lines carry the pattern (x + 2y) % 256; for example, x = 10, y = 3 gives 16.
    auto encoder = quill::PageEncoder::create(5, width, height);
    Bytes line(width);
    for (size_t y = 0; y < height; y++) {
        for (size_t x = 0; x < width; x++)
            line[x] = static_cast<uint8_t>((x + 2 * y) % 256);
        encoder->pushLine(line.data(), width);
    }
    // RebuildsPages reads these 2 and 9 back as the page's speed and the coarse darkness.
    Bytes out = quill::pageStartFrames(2, 9);
    const Bytes image = take(encoder->finish());
    out.insert(out.end(), image.begin(), image.end());
    const Bytes end = quill::pageEndFrames();
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// Each case must bring exactly one reply, whose group and command echo bytes 7 and 8 of the
// command sent. A key, when given, is checked in the reply's JSON.
TEST(PrinterSim, AnswersEveryCommandOfTheReplyTableAsTheLibraryReadsIt)
{
    SimPrinter printer{Profile{}};
    struct Case {
        SendPack command;
        uint32_t result;
        const char *key;
        const char *value;
    } cases[] = {
        {getPrinterInfoSystemData(), RT_REPLY_JSON, "model", "Quill QL38"},
        {getPrinterInfoProductData(), RT_REPLY_JSON, "supportPaperSize", "4"},
        {getPrinterInfoMaxPxData(), RT_REPLY_JSON, "maxPx", "1248"},
        {getPrinterInfoSNData(), RT_REPLY_JSON, "sn", "QL38-24A0137"},
        {getPrinterInfoHardwareData(), RT_REPLY_JSON, "hwVer", "H2.1"},
        {getPrinterInfoHardwareData(), RT_REPLY_JSON, "powerVoltage", "5"},
        {getPrinterInfoShutdownTimeData(), RT_REPLY_JSON, "devAutoPowerOffTime", "30"},
        {getPrinterInfoBatteryData(), RT_REPLY_JSON, "batteryState", "1"},
        {getPrinterInfoStateData(), RT_REPLY_JSON, "batteryPowerStatus", "0"},
        {getPrinterBlePinCodeData(), RT_REPLY_JSON, "btPinCode", "0000"},
        {getPrinterBleUartRateData(), RT_REPLY_JSON, "btUartBaudRate", "115200"},
        {getPrinterBleVersionData(), RT_REPLY_JSON, "btVer", "5.0"},
        {getPrinterBleStateData(), RT_REPLY_JSON, "bleConnectState", "1"},
        {getPrinterPrintColorSupportData(), RT_REPLY_JSON, "supportGray", "1"},
        {getPrinterPrintTPHModelData(), RT_REPLY_JSON, "tphModel", "KD2004"},
        {getPrinterPrintLackPaperData(), RT_REPLY_JSON, "FrontOptocouplerLackPaper", "0"},
        {getPrinterPrintBadSpotDetectionData(), RT_REPLY_JSON, "badSpotNumber", "0"},
        {getPrinterPrintFallbackData(), RT_REPLY_JSON, "fallbackLength", "0.0"},
        {setPrinterInfoRestoreFactorySettingsData(), RT_REPLY_JSON, nullptr, nullptr},
        {setPrinterPrintSelfTestData(), RT_REPLY_JSON, nullptr, nullptr},
        {setPrinterPrintQRcodeData(1), RT_REPLY_JSON, nullptr, nullptr},
        {setPrinterPrintLackPaperLearnData(), RT_REPLY_JSON, nullptr, nullptr},
        {setPrinterPrintClearMileageData(), RT_REPLY_JSON, nullptr, nullptr},
        {setPrinterPrintActionData(2), RT_REPLY_JSON, nullptr, nullptr},
        {setPrinterPrintFallbackData(25), RT_REPLY_JSON, nullptr, nullptr},
        {setPrinterInfoSleepData(), RT_REPLY_JSON, nullptr, nullptr},
        {setPrinterInfoShutdownData(), RT_REPLY_JSON, nullptr, nullptr},
        {setPrinterPrintLabelLearnData(), RT_REPLY_UNHANDLED, nullptr, nullptr},
    };
    for (Case &c : cases) {
        const Bytes command = take(c.command);
        const auto replies = send(printer, command);
        ASSERT_EQ(replies.size(), 1u) << "command " << int(command[7]) << "/" << int(command[8]);
        EXPECT_EQ(replies[0].kind, 0x21);
        EXPECT_EQ(replies[0].group, command[7]);
        EXPECT_EQ(replies[0].command, command[8]);
        EXPECT_EQ(replies[0].result, c.result) << int(command[7]) << "/" << int(command[8]);
        if (c.key) {
            EXPECT_EQ(jsonItem(replies[0].json, c.key), c.value) << c.key;
        }
    }
    // The fallback length just set is reported back.
    EXPECT_EQ(jsonItem(send(printer, take(getPrinterPrintFallbackData()))[0].json, "fallbackLength"), "2.5");
}

// One 200×50 page must give seven replies in this exact order and be rebuilt at its full size. The
// speed and darkness from the start frames are kept in the profile.
TEST(PrinterSim, RebuildsPagesAndAcknowledgesTheImagePackets)
{
    SimPrinter printer{Profile{}};
    const auto replies = send(printer, page(200, 50));
    // speed, darkness, image start, tree, end, then the buffer report, feed.
    std::vector<std::pair<int, int>> seen;
    for (const Reply &r : replies)
        seen.emplace_back(r.group, r.command);
    const std::vector<std::pair<int, int>> expected = {{5, 7}, {5, 4}, {5, 11}, {5, 14}, {5, 12}, {1, 31}, {5, 8}};
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(printer.pages().size(), 1u);
    EXPECT_EQ(printer.pages()[0].width, 200u);
    EXPECT_EQ(printer.pages()[0].height, 50u);
    EXPECT_EQ(printer.pages()[0].speed, 2);
    EXPECT_EQ(printer.profile().speed, 2u);
    EXPECT_EQ(printer.profile().coarseDarkness, 9u);
    EXPECT_EQ(printer.profile().fineDarkness, 15u);
    // Printing adds to mileage, which starts at zero.
    EXPECT_GT(printer.profile().mileage, 0u);
}

// Noise bytes come first, then a name query with a flipped CRC byte, then a good speed query. Only
// the speed query (command 6) is answered, and the log must name the bad CRC.
TEST(PrinterSim, SkipsNoiseAndDamagedFramesAndFindsTheNextFrame)
{
    SimPrinter printer{Profile{}};
    Bytes bytes = {0x00, 0xA3, 0x1E, 0x00, 0x55};
    Bytes damaged = take(getPrinterInfoNameData());
    damaged[12] ^= 0xFF;  // the CRC
    bytes.insert(bytes.end(), damaged.begin(), damaged.end());
    const Bytes good = take(getPrinterPrintSpeedData());
    bytes.insert(bytes.end(), good.begin(), good.end());
    const auto replies = send(printer, bytes);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].command, 6);
    bool reportedCrc = false;
    for (const std::string &line : printer.takeLog())
        reportedCrc = reportedCrc || line.find("bad CRC") != std::string::npos;
    EXPECT_TRUE(reportedCrc);
}

// An unfinished image-packet header leaves the printer waiting, and the query after it is held
// rather than answered. stalled() gives up on the header and answers the held query.
TEST(PrinterSim, AStalledFrameHeaderGivesWayToTheFramesAfterIt)
{
    SimPrinter printer{Profile{}};
    // The start of an image data packet whose rest never comes, then a
    // new host's query.
    Bytes bytes = {0xA3, 0x1E, 0x1C, 0x00, 0x00, 0x0D, 0x10, 0x05, 0x0D};
    const Bytes query = take(getPrinterInfoNameData());
    bytes.insert(bytes.end(), query.begin(), query.end());
    EXPECT_TRUE(send(printer, bytes).empty());
    EXPECT_TRUE(printer.waiting());
    Bytes out;
    printer.stalled(out);
    const auto replies = decode(out);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(jsonItem(replies[0].json, "devName"), "Quill QL38");
    EXPECT_FALSE(printer.waiting());
}

TEST(PrinterSim, KeepsADownloadAndRefusesPackagesOutOfOrder)
{
    SimPrinter printer{Profile{}};
    // Sent first so the package size below is in effect; the test then needs 4096-byte packages.
    send(printer, take(getProtocolData()));
    ASSERT_EQ(getDownFileOnePackage(), 4096u);
    Bytes file(10000);
    for (size_t i = 0; i < file.size(); i++)
        file[i] = static_cast<uint8_t>(i % 251);
    // 10000 bytes in 4096-byte packages is three packages. The start is answered with state 1,
    // three next-packs with 2, and a fourth next-pack with 3 and command 2, after which the file
    // is kept whole.
    auto start = send(printer, take(getStartDownFileData(7, "logo.bmp", file.data(), 10000)));
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(jsonItem(start[0].json, "downFileState"), "1");
    for (int i = 0; i < 3; i++) {
        const auto reply = send(printer, take(getDownFileNextPackData()));
        EXPECT_EQ(jsonItem(reply[0].json, "downFileState"), "2");
    }
    const auto end = send(printer, take(getDownFileNextPackData()));
    EXPECT_EQ(end[0].command, 2);
    EXPECT_EQ(jsonItem(end[0].json, "downFileState"), "3");
    ASSERT_EQ(printer.downloads().size(), 1u);
    EXPECT_EQ(printer.downloads()[0].name, "logo.bmp");
    EXPECT_EQ(printer.downloads()[0].type, 7);
    EXPECT_EQ(printer.downloads()[0].bytes, file);

    // A package that skips ahead is refused, and so is the end after it.
    send(printer, take(getStartDownFileData(7, "x", file.data(), 10000)));
    // Building a pack without sending it advances the library's sequence, so the next pack sent
    // skips one.
    freeSendPack(getDownFileNextPackData());  // built, never sent
    const auto skipped = send(printer, take(getDownFileNextPackData()));
    EXPECT_EQ(skipped[0].result, static_cast<uint32_t>(RT_REPLY_REFUSED));
    EXPECT_EQ(jsonItem(skipped[0].json, "downFileState"), "6");
    freeSendPack(getDownFileEnd());
    // The end after the refused package is answered as JSON. Its refusal shows as no second
    // download.
    const auto refusedEnd = send(printer, take(getDownFileEnd()));
    EXPECT_EQ(refusedEnd[0].result, static_cast<uint32_t>(RT_REPLY_JSON));
    EXPECT_EQ(printer.downloads().size(), 1u);
}

TEST(PrinterSim, FaultsFireAtTheirPageOrByteWithReports)
{
    // Each fault runs against a fresh printer sent three identical pages. The test expects the
    // pages printed, the final status, and the group-1/4 report commands other than 31, the buffer
    // report sent after every page.
    struct Case {
        const char *fault;
        size_t pagesPrinted;
        uint32_t status;
        std::vector<int> reports;  // commands of group 1 or 4 reported
    } cases[] = {
        {"paper-out@page=2", 1, 0x0002, {18}},
        {"lid-open@page=1", 0, 0x0001, {18}},
        {"overheat@byte=1", 0, 0x0008, {17, 18}},
        {"battery-low@page=3", 2, 0x0040, {15, 18}},
        {"disconnect@page=2", 1, 0, {12}},
    };
    const Bytes one = page(64, 8);
    for (const Case &c : cases) {
        Fault fault;
        std::string error;
        ASSERT_TRUE(quill::sim::parseFault(c.fault, fault, error)) << error;
        SimPrinter printer{Profile{}};
        printer.addFault(fault);
        std::vector<int> reports;
        for (int p = 0; p < 3; p++)
            for (const Reply &r : send(printer, one))
                if (r.kind == 0x10 && r.command != 31)
                    reports.push_back(r.command);
        EXPECT_EQ(printer.pages().size(), c.pagesPrinted) << c.fault;
        EXPECT_EQ(printer.profile().status, c.status) << c.fault;
        EXPECT_EQ(reports, c.reports) << c.fault;
        EXPECT_EQ(printer.disconnectRequested(), std::string(c.fault).rfind("disconnect", 0) == 0) << c.fault;
    }
}

// The control channel's commands: what parses, with its argument, and a
// reason for what does not.
TEST(PrinterSim, ControlCommandsAreCheckedWhenGiven)
{
    using quill::sim::ControlKind;
    // The expected kind, seconds and bytes are checked only for lines that parse. A rejected line
    // must give a non-empty reason instead.
    struct Case {
        const char *line;
        bool ok;
        ControlKind kind;
        double seconds;
        uint64_t bytes;
    } cases[] = {
        {"power-cycle", true, ControlKind::powerCycle, 1, 0},
        {"power-cycle 2.5", true, ControlKind::powerCycle, 2.5, 0},
        {"stall 40", true, ControlKind::stall, 40, 0},
        {"stall 0.2\r", true, ControlKind::stall, 0.2, 0},
        {"paper-out", true, ControlKind::paperOut, 0, 0},
        {"paper-in ", true, ControlKind::paperIn, 0, 0},
        {"lid-open", true, ControlKind::lidOpen, 0, 0},
        {"lid-close", true, ControlKind::lidClose, 0, 0},
        {"disconnect", true, ControlKind::disconnect, 0, 0},
        {"disconnect-after 5000", true, ControlKind::disconnectAfter, 0, 5000},
        {"stall", false, ControlKind::stall, 0, 0},
        {"stall -1", false, ControlKind::stall, 0, 0},
        {"stall 1.2.3", false, ControlKind::stall, 0, 0},
        {"stall 100000", false, ControlKind::stall, 0, 0},
        {"power-cycle soon", false, ControlKind::stall, 0, 0},
        {"disconnect-after", false, ControlKind::stall, 0, 0},
        {"disconnect-after 12x", false, ControlKind::stall, 0, 0},
        {"paper-out now", false, ControlKind::stall, 0, 0},
        {"jam", false, ControlKind::stall, 0, 0},
        {"", false, ControlKind::stall, 0, 0},
    };
    for (const Case &c : cases) {
        quill::sim::Control control;
        std::string error;
        ASSERT_EQ(quill::sim::parseControl(c.line, control, error), c.ok) << c.line << ": " << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.line;
            continue;
        }
        EXPECT_EQ(control.kind, c.kind) << c.line;
        EXPECT_DOUBLE_EQ(control.seconds, c.seconds) << c.line;
        EXPECT_EQ(control.bytes, c.bytes) << c.line;
    }
}

// The user's doing while a host is connected: each condition changes the
// status and is reported at once; a page ended without paper is dropped,
// one ended after paper is loaded prints.
TEST(PrinterSim, ConditionsChangeTheStatusAndAreReported)
{
    using quill::sim::ControlKind;
    // Each step sends exactly one report of command 18 whose printStatus equals the new status.
    // The statuses combine: paper out (0x0002) with lid open (0x0001) gives 0x0003.
    SimPrinter printer{Profile{}};
    const struct {
        ControlKind condition;
        uint32_t status;
    } steps[] = {
        {ControlKind::paperOut, 0x0002}, {ControlKind::lidOpen, 0x0003}, {ControlKind::paperIn, 0x0001},
        {ControlKind::lidClose, 0x0000}, {ControlKind::paperOut, 0x0002},
    };
    for (const auto &step : steps) {
        Bytes out;
        printer.setCondition(step.condition, out);
        EXPECT_EQ(printer.profile().status, step.status);
        const std::vector<Reply> replies = decode(out);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].kind, 0x10);
        EXPECT_EQ(replies[0].command, 18);
        EXPECT_EQ(jsonItem(replies[0].json, "printStatus"), std::to_string(step.status));
    }
    // Sent while paper is out at the last step, so the page is dropped.
    send(printer, page(64, 8));
    EXPECT_TRUE(printer.pages().empty());
    Bytes out;
    printer.setCondition(ControlKind::paperIn, out);
    send(printer, page(64, 8));
    EXPECT_EQ(printer.pages().size(), 1u);
}

// The line drops after the bytes asked for, counted from the command and
// unannounced; a power cut loses the page arriving, not the pages printed.
TEST(PrinterSim, CutsAndPowerCutsLoseOnlyWhatWasArriving)
{
    // Every case first prints one whole page, then cuts during a second copy after c.cut bytes.
    const Bytes one = page(64, 8);
    // The number of bytes before the page's end frames. Cutting after exactly this many prints the
    // second page, while one byte fewer loses it.
    const size_t throughEnd = one.size() - quill::pageEndFrames().size();
    const struct {
        size_t cut;
        size_t printed;  // of the page cut
    } cuts[] = {{0, 0}, {10, 0}, {one.size() / 2, 0}, {throughEnd - 1, 0}, {throughEnd, 1}};
    for (const auto &c : cuts) {
        SimPrinter printer{Profile{}};
        send(printer, one);
        printer.cutAfter(c.cut);
        Bytes out;
        printer.receive(one.data(), one.size(), out);
        EXPECT_TRUE(printer.disconnectRequested()) << c.cut;
        for (const Reply &r : decode(out))
            EXPECT_FALSE(r.group == 4 && r.command == 12) << "a cut line says nothing";
        printer.hangUp();
        EXPECT_EQ(printer.pages().size(), 1 + c.printed) << c.cut;
        send(printer, one);
        EXPECT_EQ(printer.pages().size(), 2 + c.printed) << "the next host prints again";
    }
    SimPrinter printer{Profile{}};
    send(printer, one);
    Bytes out;
    printer.receive(one.data(), one.size() / 2, out);
    printer.powerOff();
    // The bytes after power-off are not a page on their own, so neither half prints.
    printer.receive(one.data() + one.size() / 2, one.size() - one.size() / 2, out);
    EXPECT_EQ(printer.pages().size(), 1u) << "the half page before the power cut and the rest after it";
    send(printer, one);
    EXPECT_EQ(printer.pages().size(), 2u);
}

// With a print rate, a page takes its lines' time before its image end is
// answered; without one, no time.
TEST(PrinterSim, PrintingTakesTheTimeOfThePagesLines)
{
    // With no print rate set, printing takes no time.
    SimPrinter printer{Profile{}};
    send(printer, page(64, 300));
    EXPECT_EQ(printer.takeBusyMs(), 0u);
    printer.setPrintRate(1000);
    send(printer, page(64, 300));
    send(printer, page(64, 200));
    // 300 + 200 lines at a rate of 1000 give 500 ms, as if the rate were lines per second. Taking
    // the time clears it.
    EXPECT_EQ(printer.takeBusyMs(), 500u);
    EXPECT_EQ(printer.takeBusyMs(), 0u);
    // The image end is answered before the printing; the report and the
    // feed's answer after it.
    const Bytes one = page(64, 100);
    Bytes out;
    printer.receive(one.data(), one.size(), out);
    size_t busyFrom = 0;
    // busyFrom marks where in out the printing time falls. The image-end answer (command 12) comes
    // before it; the buffer report (31) and feed answer (8) come after it.
    EXPECT_EQ(printer.takeBusyMs(&busyFrom), 100u);
    ASSERT_LE(busyFrom, out.size());
    const std::vector<Reply> before = decode(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(busyFrom)));
    const std::vector<Reply> after = decode(Bytes(out.begin() + static_cast<std::ptrdiff_t>(busyFrom), out.end()));
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back().command, 12);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].command, 31);
    EXPECT_EQ(after[1].command, 8);
}

// A fault trigger must be page or byte with a whole count. Page counts start at 1 and byte counts
// at 0.
TEST(PrinterSim, FaultsAndProfilesAreCheckedWhenGiven)
{
    struct Case {
        const char *text;
        bool ok;
    } faults[] = {
        {"paper-out", true},          {"lid-open@page=3", true},   {"overheat@byte=0", true},
        {"disconnect@byte=99", true}, {"paper-out@page=0", false}, {"jam", false},
        {"lid-open@line=3", false},   {"battery-low@byte=", false}, {"battery-low@byte=-1", false},
    };
    for (const Case &c : faults) {
        Fault fault;
        std::string error;
        EXPECT_EQ(quill::sim::parseFault(c.text, fault, error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
        }
    }
    quill::test::TempDir dir;
    Profile profile;
    std::string error;
    // Profiles use the reply keys (devName) and must be JSON objects. Bad types, unknown keys,
    // non-objects and missing files fail, the first two with a reason naming the key.
    EXPECT_TRUE(quill::sim::loadProfile(dir.write("ok.json", R"({"devName":"A","dpi":203})"), profile, error));
    EXPECT_EQ(profile.name, "A");
    EXPECT_EQ(profile.dpi, 203u);
    EXPECT_FALSE(quill::sim::loadProfile(dir.write("bad.json", R"({"dpi":"many"})"), profile, error));
    EXPECT_NE(error.find("\"dpi\" must be a whole number"), std::string::npos) << error;
    EXPECT_FALSE(quill::sim::loadProfile(dir.write("unknown.json", R"({"colour":"red"})"), profile, error));
    EXPECT_NE(error.find("unknown key \"colour\""), std::string::npos) << error;
    EXPECT_FALSE(quill::sim::loadProfile(dir.write("list.json", "[1]"), profile, error));
    EXPECT_FALSE(quill::sim::loadProfile(dir.file("missing.json"), profile, error));
}

}  // namespace
