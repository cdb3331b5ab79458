// Sessions against the software printer over a real pseudo-terminal and a
// loopback socket: connecting, queries and settings, reports, noise on the
// line, printing, stops, download, several printers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/session.h"
#include "protocol/device_commands.h"
#include "protocol/frame.h"
#include "protocol/print_commands.h"
#include "tests/device/printer_thread.h"
#include "tests/support/json_item.h"
#include "pages/printer_emulator.h"
#include "transfer/page_frames.h"

namespace {

using quill::test::PrinterBehaviour;
using quill::test::PrinterThread;
using quill::test::Transport;
using quill::test::jsonItem;
using Bytes = std::vector<uint8_t>;

struct SessionCloser {
    // Lets SessionPtr close each session when it leaves scope, including after an ASSERT returns
    // early from a test.
    void operator()(QuillSession *s) const { quillSessionClose(s); }
};
using SessionPtr = std::unique_ptr<QuillSession, SessionCloser>;

SessionPtr connect(const PrinterThread &printer, QuillDeviceStatus &status, int32_t timeoutMs = 3000)
{
    // Returns null when opening fails, with the reason left in status.
    return SessionPtr(quillSessionOpen(printer.uri().c_str(), timeoutMs, &status));
}

// Sends one command and returns its reply's JSON ("" on failure).
std::string ask(QuillSession *session, SendPack command, QuillDeviceStatus &status)
{
    QuillReply reply{};
    const int32_t done = quillSessionRequest(session, command.data, command.length, &reply, &status);
    // The command is freed whether or not the request succeeded; on success the reply is freed
    // once its JSON is copied.
    freeSendPack(command);
    if (done != 0)
        return "";
    std::string json = reply.json;
    quillFreeReply(reply);
    return json;
}

// A page as quillctl and the filter send it: speed, darkness, image, feed.
Bytes pageStream(size_t width, size_t height, uint8_t seed)
{
    // Builds one page; the pattern depends on x, y and seed so pages differ. For x = 1, y = 2,
    // seed = 1 a pixel is 3 + 10 + 17 = 30.
    auto encoder = quill::PageEncoder::create(5, width, height);
    if (!encoder)
        return {};
    std::vector<uint8_t> line(width);
    for (size_t y = 0; y < height; y++) {
        for (size_t x = 0; x < width; x++)
            line[x] = static_cast<uint8_t>((x * 3 + y * 5 + seed * 17) % 256);
        encoder->pushLine(line.data(), width);
    }
    // Start frames, then the encoded image, then the end frames, in that order.
    Bytes out = quill::pageStartFrames(3, 8);
    SendPack image = encoder->finish();
    out.insert(out.end(), image.data, image.data + image.length);
    freeSendPack(image);
    const Bytes end = quill::pageEndFrames();
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// What the printer makes of a stream, by the emulator alone.
std::vector<quill::emulator::Page> emulate(const Bytes &stream)
{
    // The emulator's reading serves as the reference; parse or replay errors fail the test but
    // whatever pages were built are still returned.
    std::vector<quill::emulator::Frame> frames;
    std::vector<quill::emulator::Page> pages;
    std::string error;
    EXPECT_TRUE(quill::emulator::parseFrames(stream.data(), stream.size(), frames, error)) << error;
    EXPECT_TRUE(quill::emulator::replay(frames, pages, error)) << error;
    return pages;
}

// Sends the whole stream; returns quillSessionSend's last result.
int32_t sendAll(QuillSession *session, const Bytes &stream, size_t &offset, QuillDeviceStatus &status)
{
    // quillSessionSend moves offset itself and may stop short, so the loop calls it until the
    // stream is done; on failure offset is left where sending stopped.
    while (offset < stream.size()) {
        if (quillSessionSend(session, stream.data(), stream.size(), &offset, 4096, &status) != 0)
            return -1;
    }
    return 0;
}

// A printer that fires the fault text describes, in quill-printer-sim's
// --fault form ("paper-out@page=2").
PrinterBehaviour withFault(const char *text)
{
    PrinterBehaviour behaviour;
    quill::sim::Fault fault;
    std::string error;
    // A fault text that does not parse fails the test and leaves the printer without faults.
    if (quill::sim::parseFault(text, fault, error))
        behaviour.faults.push_back(fault);
    else
        ADD_FAILURE() << text << ": " << error;
    return behaviour;
}

// Every TEST_P below runs once over a pseudo-terminal and once over TCP.
class SessionTest : public ::testing::TestWithParam<Transport> {};

TEST_P(SessionTest, ConnectingLearnsBufferSizeAndSerial)
{
    quill::sim::Profile profile;
    profile.bufferSize = 1057;
    profile.serial = "QL38-TEST-0042";
    PrinterThread printer(GetParam(), profile);
    QuillDeviceStatus status{};
    SessionPtr session = connect(printer, status);
    ASSERT_NE(session, nullptr) << status.message;
    const QuillConnection c = quillSessionConnection(session.get());
    EXPECT_EQ(c.protocolVersion, 1);
    EXPECT_EQ(c.algorithm, 1);
    // The connection values come from the printer's answers during connecting, here the profile's
    // 1057-byte buffer.
    EXPECT_EQ(c.bufferSize, 1057);
    EXPECT_STREQ(c.serial, "QL38-TEST-0042");
    // The library's download package size follows the printer's buffer.
    EXPECT_EQ(getDownFileOnePackage(), 1024u);
}

TEST_P(SessionTest, QueriesAnswerFromTheProfile)
{
    PrinterThread printer(GetParam(), quill::sim::Profile{});
    QuillDeviceStatus status{};
    SessionPtr session = connect(printer, status);
    ASSERT_NE(session, nullptr) << status.message;
    struct Case {
        SendPack command;
        const char *key;
        const char *value;
    } cases[] = {
        {getPrinterInfoNameData(), "devName", "Quill QL38"},
        {getPrinterInfoSoftwareData(), "firmware", "1.4.2"},
        {getPrinterInfoHardwareData(), "mcuChip", "GD32F303"},
        {getPrinterInfoProductData(), "widthMaxDot", "1248"},
        {getPrinterInfoProductData(), "dpi", "300"},
        {getPrinterInfoBatteryData(), "batteryVoltage", "4.10"},
        {getPrinterInfoBatteryData(), "batteryPercent", "100.0"},
        {getPrinterInfoTEMPData(), "devTemp", "23.1"},
        {getPrinterInfoStateData(), "printStatus", "0"},
        {getPrinterBleNameData(), "btName", "Quill-QL38"},
        {getPrinterBleMacData(), "btMac", "DC:0D:30:4A:01:37"},
        {getPrinterPrintDarknessData(), "coarseDarkness", "8"},
        {getPrinterPrintSpeedData(), "printSpeed", "3"},
        {getPrinterPrintPaperTypeData(), "paperLength", "30.0"},
        {getPrinterPrintMileageData(), "printMileage", "0.0"},
    };
    // Each expected value is the default profile's; ask frees every case's command.
    for (Case &c : cases) {
        const std::string json = ask(session.get(), c.command, status);
        EXPECT_EQ(jsonItem(json, c.key), c.value) << c.key << ": " << status.message;
    }
}

TEST_P(SessionTest, SettingsAreReportedBackOnTheNextQuery)
{
    PrinterThread printer(GetParam(), quill::sim::Profile{});
    QuillDeviceStatus status{};
    SessionPtr session = connect(printer, status);
    ASSERT_NE(session, nullptr) << status.message;
    struct Case {
        SendPack set, get;
        const char *key;
        const char *value;
    } cases[] = {
        {setPrinterPrintDarknessData("12,4"), getPrinterPrintDarknessData(), "fineDarkness", "4"},
        {setPrinterPrintDarknessData("11"), getPrinterPrintDarknessData(), "coarseDarkness", "11"},
        {setPrinterPrintSpeedData(5), getPrinterPrintSpeedData(), "printSpeed", "5"},
        {setPrinterInfoShutdownTimeData(600), getPrinterInfoShutdownTimeData(), "devAutoPowerOffTime", "600"},
        {setPrinterBleNameData("Label desk"), getPrinterBleNameData(), "btName", "Label desk"},
        {setPrinterPrintPaperTypeData(2), getPrinterPrintPaperTypeData(), "paperType", "2"},
    };
    for (Case &c : cases) {
        const std::string answer = ask(session.get(), c.set, status);
        // A setting is acknowledged with an empty object, and the following query reads the new
        // value back.
        EXPECT_EQ(answer, "{}") << c.key << ": " << status.message;
        EXPECT_EQ(jsonItem(ask(session.get(), c.get, status), c.key), c.value) << c.key;
    }
    EXPECT_EQ(ask(session.get(), setPrinterInfoUTCDataAt(1704067200), status), "{}");
    // The stored clock is 28800 above the value sent.
    EXPECT_EQ(printer.profile().clock, 1704096000u);
}

TEST_P(SessionTest, SkipsNoiseBetweenReplies)
{
    PrinterBehaviour noisy;
    // Stray bytes, a false start (A3 then a wrong byte) and a frame header
    // whose body fails its CRC, before every reply.
    noisy.noise = std::string("\x00\x7F\xA3\x00garbage\r\n", 12) +
                  std::string("\xA3\x1E\x1C\x00\x06\x00\x21\x05\x06\x01\x00\x03\x00\x00\x00\x00", 16);
    PrinterThread printer(GetParam(), quill::sim::Profile{}, noisy);
    QuillDeviceStatus status{};
    SessionPtr session = connect(printer, status);
    ASSERT_NE(session, nullptr) << status.message;
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(jsonItem(ask(session.get(), getPrinterInfoNameData(), status), "devName"), "Quill QL38")
            << status.message;
        EXPECT_EQ(jsonItem(ask(session.get(), getPrinterPrintSpeedData(), status), "printSpeed"), "3");
    }
}

TEST_P(SessionTest, ReportsArriveAsEventsAndSetThePrinterStatus)
{
    // The fault fires when the printer receives the 31st byte counted from the connection's start.
    PrinterThread printer(GetParam(), quill::sim::Profile{}, withFault("battery-low@byte=31"));
    QuillDeviceStatus status{};
    SessionPtr session = connect(printer, status);
    ASSERT_NE(session, nullptr) << status.message;
    uint32_t word = 0;
    // Before any report the session has no printer status to give, so the call returns 0.
    EXPECT_EQ(quillSessionPrinterStatus(session.get(), &word), 0);
    // The 31st byte is the first of the next command: the reports come
    // with its reply.
    EXPECT_EQ(jsonItem(ask(session.get(), getPrinterInfoNameData(), status), "devName"), "Quill QL38");
    QuillReply event{};
    // The battery report (command 15) arrives first, then the status report (command 18); after
    // them a zero-timeout call finds nothing and returns 0.
    ASSERT_EQ(quillSessionNextEvent(session.get(), 2000, &event, &status), 1) << status.message;
    EXPECT_EQ(event.kind, 0x10);
    EXPECT_EQ(event.group, 1);
    EXPECT_EQ(event.command, 15);
    EXPECT_EQ(jsonItem(event.json, "batteryPercent"), "3.0");
    quillFreeReply(event);
    ASSERT_EQ(quillSessionNextEvent(session.get(), 2000, &event, &status), 1);
    EXPECT_EQ(event.command, 18);
    quillFreeReply(event);
    EXPECT_EQ(quillSessionNextEvent(session.get(), 0, &event, &status), 0);
    ASSERT_EQ(quillSessionPrinterStatus(session.get(), &word), 1);
    // The status report set the word to 0x0040, the bit the condition text calls a low battery.
    EXPECT_EQ(word, 0x0040u);
}

TEST_P(SessionTest, PrintsPagesAsTheEmulatorReadsThem)
{
    PrinterThread printer(GetParam(), quill::sim::Profile{});
    QuillDeviceStatus status{};
    SessionPtr session = connect(printer, status);
    ASSERT_NE(session, nullptr) << status.message;
    Bytes stream = pageStream(384, 300, 1);
    const Bytes second = pageStream(203, 97, 2);
    // Two pages of different sizes in one stream, so the second must start cleanly where the first
    // ends.
    stream.insert(stream.end(), second.begin(), second.end());
    size_t offset = 0;
    ASSERT_EQ(sendAll(session.get(), stream, offset, status), 0) << status.message;
    EXPECT_EQ(offset, stream.size());

    const auto expected = emulate(stream);
    const auto printed = printer.pages();
    ASSERT_EQ(printed.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(printed[i].width, expected[i].width);
        EXPECT_EQ(printed[i].height, expected[i].height);
        // Width, height and packed pixels must match what the emulator makes of the same bytes.
        EXPECT_EQ(printed[i].packed, expected[i].packed);
        EXPECT_EQ(printed[i].speed, 3);
    }
    // One buffer report per page came in while printing.
    QuillReply event{};
    ASSERT_EQ(quillSessionNextEvent(session.get(), 1000, &event, &status), 1);
    EXPECT_EQ(event.command, 31);
    quillFreeReply(event);
}

TEST_P(SessionTest, StopsAtAFrameBoundaryWhenThePrinterRunsOutOfPaper)
{
    PrinterThread printer(GetParam(), quill::sim::Profile{}, withFault("paper-out@page=2"));
    QuillDeviceStatus status{};
    SessionPtr session = connect(printer, status);
    ASSERT_NE(session, nullptr) << status.message;
    Bytes stream;
    // Three pages; the fault stops the printer on the second one.
    for (uint8_t page = 0; page < 3; page++) {
        const Bytes one = pageStream(576, 400, page);
        stream.insert(stream.end(), one.begin(), one.end());
    }
    size_t offset = 0;
    EXPECT_EQ(sendAll(session.get(), stream, offset, status), -1);
    EXPECT_EQ(status.code, QUILL_DEVICE_STOPPED);
    EXPECT_NE(std::string(status.message).find("Out of paper: load paper to continue"), std::string::npos)
        << status.message;
    // Sending stops short of the end, at a frame's first two bytes, so a resumed send starts with
    // a whole frame.
    EXPECT_LT(offset, stream.size());
    // offset is the start of a frame.
    EXPECT_EQ(stream[offset], 0xA3);
    EXPECT_EQ(stream[offset + 1], 0x1E);
    EXPECT_EQ(printer.pages().size(), 1u);
    uint32_t word = 0;
    ASSERT_EQ(quillSessionPrinterStatus(session.get(), &word), 1);
    // The stopping report set the out-of-paper bit, the one the advice text names.
    EXPECT_EQ(word & 0x0002u, 0x0002u);
}

TEST_P(SessionTest, ALinkThatVanishesMidJobFailsWithinTheTimeout)
{
    PrinterThread printer(GetParam(), quill::sim::Profile{}, withFault("disconnect@byte=2000"));
    QuillDeviceStatus status{};
    // The 2000 ms timeout is what the 4 s bound below checks: the failure must not take more than
    // twice as long.
    SessionPtr session = connect(printer, status, 2000);
    ASSERT_NE(session, nullptr) << status.message;
    const Bytes stream = pageStream(576, 800, 3);
    size_t offset = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sendAll(session.get(), stream, offset, status), -1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status.code, QUILL_DEVICE_GONE) << status.message;
    // The printer's own announcement, when it was read before the line
    // dropped; the link's word for it otherwise.
    const std::string message = status.message;
    EXPECT_TRUE(message.find("announced that it would disconnect") != std::string::npos ||
                message.find("lost the printer") != std::string::npos)
        << message;
    EXPECT_LT(took, std::chrono::seconds(4));
}

// A printer prints a page once it has answered its image end, answering
// nothing meanwhile: the feed after a long page gets the page's printing
// time on top of the reply timeout, and the page is not reported lost.
TEST_P(SessionTest, TheFeedWaitsForTheLongPageToPrint)
{
    PrinterBehaviour slow;
    // 3000 lines at 2000 lines a second is 1.5 s of printing, against a 300 ms reply timeout.
    slow.printRate = 2000;  // 3000 lines: 1.5 s, five times the reply timeout
    PrinterThread printer(GetParam(), quill::sim::Profile{}, slow);
    QuillDeviceStatus status{};
    SessionPtr session = connect(printer, status, 300);
    ASSERT_NE(session, nullptr) << status.message;
    // A white page: a few hundred bytes, so the time for bytes on their way
    // does not cover the printing.
    auto encoder = quill::PageEncoder::create(5, 8, 3000);
    ASSERT_NE(encoder, nullptr);
    SendPack image = encoder->finish();
    Bytes stream = quill::pageStartFrames(3, 8);
    stream.insert(stream.end(), image.data, image.data + image.length);
    freeSendPack(image);
    const Bytes end = quill::pageEndFrames();
    stream.insert(stream.end(), end.begin(), end.end());
    ASSERT_LT(stream.size(), 1000u);
    size_t offset = 0;
    ASSERT_EQ(sendAll(session.get(), stream, offset, status), 0) << status.message;
    EXPECT_EQ(printer.pages().size(), 1u);
}

// Paper runs out just before the image end arrives: the printer answers it
// but drops the page; the report that came before the answer makes the
// page unprinted (STOPPED), whatever the timing of the reads.
TEST_P(SessionTest, APageEndedWithoutPaperIsNotPrinted)
{
    const Bytes stream = pageStream(576, 200, 2);
    SendPack hello = getProtocolData();
    // Fault byte counts start at the connection, so the handshake's bytes are added to the
    // position in the stream.
    const size_t handshake = hello.length;
    freeSendPack(hello);
    const size_t feed = quill::pageEndFrames().size(), imageEnd = 15;
    const size_t throughEnd = stream.size() - feed;
    // The fault lands on the first byte of the image end, the 15 bytes just before the feed
    // frames.
    const std::string fault = "paper-out@byte=" + std::to_string(handshake + throughEnd - imageEnd);
    PrinterThread printer(GetParam(), quill::sim::Profile{}, withFault(fault.c_str()));
    QuillDeviceStatus status{};
    SessionPtr session = connect(printer, status);
    ASSERT_NE(session, nullptr) << status.message;
    // Only the page through its image end is sent, without the feed, so any stop comes from the
    // image end's own reply and the report before it.
    const Bytes page(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(throughEnd));
    size_t offset = 0;
    EXPECT_EQ(sendAll(session.get(), page, offset, status), -1);
    EXPECT_EQ(status.code, QUILL_DEVICE_STOPPED) << status.message;
    EXPECT_NE(std::string(status.message).find("Out of paper"), std::string::npos) << status.message;
    EXPECT_LE(offset, throughEnd - imageEnd);
    EXPECT_TRUE(printer.pages().empty());
}

TEST_P(SessionTest, ASilentPrinterTimesOut)
{
    PrinterBehaviour silent;
    silent.silent = true;
    PrinterThread printer(GetParam(), quill::sim::Profile{}, silent);
    QuillDeviceStatus status{};
    // A connect that is never answered fails after 200 ms, and the message names the command and
    // the timeout.
    EXPECT_EQ(connect(printer, status, 200), nullptr);
    EXPECT_EQ(status.code, QUILL_DEVICE_TIMEOUT);
    EXPECT_NE(std::string(status.message).find("did not answer command 1/1 within 200 ms"), std::string::npos)
        << status.message;
}

TEST_P(SessionTest, CancelStopsBeforeTheNextFrame)
{
    PrinterThread printer(GetParam(), quill::sim::Profile{});
    QuillDeviceStatus status{};
    SessionPtr session = connect(printer, status);
    ASSERT_NE(session, nullptr) << status.message;
    const Bytes stream = pageStream(96, 40, 4);
    size_t offset = 0;
    // A limit of 1 still advances offset, leaving part of the page sent.
    ASSERT_EQ(quillSessionSend(session.get(), stream.data(), stream.size(), &offset, 1, &status), 0);
    const size_t first = offset;
    EXPECT_GT(first, 0u);
    quillSessionCancel(session.get());
    // After cancelling, the send refuses before writing anything, so offset is unchanged.
    EXPECT_EQ(quillSessionSend(session.get(), stream.data(), stream.size(), &offset, 1, &status), -1);
    EXPECT_EQ(status.code, QUILL_DEVICE_INTERRUPTED);
    EXPECT_EQ(offset, first);
    quillSessionResetCancel(session.get());
    // Once the cancel is reset the same offset resumes, and exactly one page comes out.
    EXPECT_EQ(sendAll(session.get(), stream, offset, status), 0) << status.message;
    EXPECT_EQ(printer.pages().size(), 1u);
}

TEST_P(SessionTest, DownloadsAFileInThePrintersPackageSize)
{
    PrinterThread printer(GetParam(), quill::sim::Profile{});
    QuillDeviceStatus status{};
    SessionPtr session = connect(printer, status);
    ASSERT_NE(session, nullptr) << status.message;
    Bytes file(100000);
    for (size_t i = 0; i < file.size(); i++)
        file[i] = static_cast<uint8_t>(i * 131 + 7);
    double progress = -1;
    ASSERT_EQ(quillSessionDownloadStart(session.get(), 3, "font.bin", file.data(),
                                        static_cast<uint32_t>(file.size()), &progress, &status),
              1)
        << status.message;
    // Starting the download reports progress 0 and returns 1, meaning more steps follow.
    EXPECT_EQ(progress, 0.0);
    std::vector<double> steps;
    int32_t more = 1;
    while (more == 1) {
        // Each call sends one more step and returns 1 while more remain, 0 when done, anything
        // else on failure.
        more = quillSessionDownloadNext(session.get(), &progress, &status);
        steps.push_back(progress);
    }
    ASSERT_EQ(more, 0) << status.message;
    // 4129-byte buffer: packages of 4096 bytes, 25 of them, then the end.
    ASSERT_EQ(steps.size(), 26u);
    // 4096 / 100000 is 0.04096, reported as 0.041.
    EXPECT_DOUBLE_EQ(steps[1], std::stod("0.041"));  // the second package starts at 4096
    // 100000 bytes need 25 packages of 4096 (24 full, one of 1696), and the final step reports
    // 1.0.
    EXPECT_EQ(steps.back(), 1.0);
    const auto downloads = printer.downloads();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].name, "font.bin");
    EXPECT_EQ(downloads[0].type, 3);
    EXPECT_EQ(downloads[0].bytes, file);
    // The session goes on afterwards.
    EXPECT_EQ(jsonItem(ask(session.get(), getPrinterInfoNameData(), status), "devName"), "Quill QL38");
}

TEST_P(SessionTest, SeveralPrintersOnSeveralThreadsAtOnce)
{
    std::vector<std::unique_ptr<PrinterThread>> printers;
    for (int i = 0; i < 3; i++) {
        quill::sim::Profile profile;
        profile.name = "printer " + std::to_string(i);
        // Noise forces frames to arrive in pieces around the others'.
        PrinterBehaviour behaviour;
        // Each thread writes only its own failures slot, and the joins below come before reading
        // them.
        behaviour.noise = "\x01\x02";
        printers.push_back(std::make_unique<PrinterThread>(GetParam(), profile, behaviour));
    }
    std::vector<int> failures(printers.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < printers.size(); i++) {
        threads.emplace_back([&, i] {
            QuillDeviceStatus status{};
            SessionPtr session(quillSessionOpen(printers[i]->uri().c_str(), 5000, &status));
            if (!session) {
                // 1000 marks a failed connect, far above any count of failed rounds.
                failures[i] = 1000;
                return;
            }
            const Bytes stream = pageStream(200, 60, static_cast<uint8_t>(i));
            for (int round = 0; round < 20; round++) {
                if (jsonItem(ask(session.get(), getPrinterInfoNameData(), status), "devName") !=
                    "printer " + std::to_string(i))
                    failures[i]++;
                size_t offset = 0;
                // Rounds 0, 5, 10 and 15 send a page, so each printer ends with four.
                if (round % 5 == 0 && sendAll(session.get(), stream, offset, status) != 0)
                    failures[i]++;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < printers.size(); i++) {
        EXPECT_EQ(failures[i], 0) << "printer " << i;
        EXPECT_EQ(printers[i]->pages().size(), 4u);
    }
}

// A printer that does not answer while it is connected to (switched off,
// stalled) keeps no other printer's replies waiting: theirs are decoded all
// the while, within their own short timeout.
TEST_P(SessionTest, APrinterThatDoesNotAnswerHoldsNoOtherBack)
{
    PrinterThread healthy(GetParam(), quill::sim::Profile{});
    PrinterBehaviour silent;
    silent.silent = true;
    PrinterThread stuck(GetParam(), quill::sim::Profile{}, silent);
    QuillDeviceStatus status{};
    // The healthy session's 500 ms timeout is far below the 3000 ms another thread spends trying
    // the silent printer.
    SessionPtr session = connect(healthy, status, 500);
    ASSERT_NE(session, nullptr) << status.message;

    std::atomic<bool> gaveUp{false};
    std::thread connecting([&] {
        QuillDeviceStatus stuckStatus{};
        EXPECT_EQ(connect(stuck, stuckStatus, 3000), nullptr);
        gaveUp = true;
    });
    int answered = 0;
    // Queries run the whole time that connect is blocked; more than one answer shows replies kept
    // flowing while it waited.
    while (!gaveUp) {
        if (jsonItem(ask(session.get(), getPrinterInfoNameData(), status), "devName") != "Quill QL38") {
            ADD_FAILURE() << "no answer after " << answered << " answers: " << status.message;
            break;
        }
        answered++;
    }
    connecting.join();
    EXPECT_GT(answered, 1);
}

// Names each instance Pty or Tcp in the test output.
INSTANTIATE_TEST_SUITE_P(Links, SessionTest, ::testing::Values(Transport::pty, Transport::tcp),
                         [](const auto &info) { return info.param == Transport::pty ? "Pty" : "Tcp"; });

TEST(Session, AFileLinkTakesPrintStreamsWithoutAsking)
{
    char path[] = "/tmp/quill-session-XXXXXX";
    // mkstemp creates the file; it is closed at once and only its path is passed on.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    QuillDeviceStatus status{};
    SessionPtr session(quillSessionOpen((std::string("file:") + path).c_str(), 1000, &status));
    ASSERT_NE(session, nullptr) << status.message;
    // A file link learns nothing from a printer, so the buffer size reads -1.
    EXPECT_EQ(quillSessionConnection(session.get()).bufferSize, -1);
    const Bytes stream = pageStream(64, 16, 5);
    size_t offset = 0;
    EXPECT_EQ(sendAll(session.get(), stream, offset, status), 0) << status.message;
    QuillReply reply{};
    SendPack query = getPrinterInfoNameData();
    // A request needs a reply, so a write-only link refuses it.
    EXPECT_EQ(quillSessionRequest(session.get(), query.data, query.length, &reply, &status), -1);
    freeSendPack(query);
    EXPECT_EQ(status.code, QUILL_DEVICE_WRITE_ONLY);
    // Closing the session before reading, so everything sent is in the file.
    session.reset();
    FILE *f = std::fopen(path, "rb");
    Bytes captured;
    for (int c; (c = std::fgetc(f)) != EOF;)
        captured.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    std::remove(path);
    // The file must hold exactly the stream's bytes, nothing added or changed.
    EXPECT_EQ(captured, stream);
}

}  // namespace
