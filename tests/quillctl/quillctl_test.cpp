// quillctl against quill-printer-sim, both run as programs, over a real
// pseudo-terminal and over TCP on 127.0.0.1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/jpeg_writer.h"
#include "tests/support/background_process.h"
#include "tests/support/loopback_socket.h"
#include "pages/printer_emulator.h"
#include "transfer/image_print.h"
#include "transfer/page_frames.h"

namespace {

using quill::test::BackgroundProcess;
using quill::test::ProcessResult;
using quill::test::TempDir;
using Bytes = std::vector<uint8_t>;

// quill-printer-sim with the given options, writing into out.
class Sim {
public:
    // Runs the simulator in the background, writing into out; with tcp it also passes "--tcp 0".
    // The simulator's first output line becomes the device URI that quillctl() puts in
    // QUILL_DEVICE.
    Sim(bool tcp, const std::string &out, std::vector<std::string> options = {})
    {
        std::vector<std::string> args = {QUILL_PRINTER_SIM, "--out", out};
        if (tcp)
            args.insert(args.end(), {"--tcp", "0"});
        args.insert(args.end(), options.begin(), options.end());
        process_ = std::make_unique<BackgroundProcess>(QUILL_PRINTER_SIM, args);
        uri_ = process_->readLine();
    }
    const std::string &uri() const { return uri_; }
    std::string log() const { return process_->errors(); }
    // Tests that read the simulator's page or download files call this first.
    int stop() { return process_->stop(SIGTERM); }

private:
    std::unique_ptr<BackgroundProcess> process_;
    std::string uri_;
};

// Runs the quillctl binary with env as its variables. QUILL_DEVICE is always set to device, even
// an empty one, which is how the no-device failure case is made.
ProcessResult quillctl(const std::string &device, std::vector<std::string> args,
                       std::map<std::string, std::optional<std::string>> env = {})
{
    quill::test::ProcessOptions options;
    options.args = {"quillctl"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = std::move(env);
    options.env["QUILL_DEVICE"] = device;
    // emplace keeps any entry the caller passed, so a test can ask for zh_CN.UTF-8 or C.UTF-8.
    // Otherwise LANG=C gives the English texts.
    options.env.emplace("LANG", "C");
    // LC_ALL and LC_MESSAGES get no value unless the caller named them, since either would outrank
    // LANG in choosing the message language.
    options.env.emplace("LC_ALL", std::nullopt);
    options.env.emplace("LC_MESSAGES", std::nullopt);
    return quill::test::runProcess(QUILLCTL, options);
}

// Flattens the top level of a JSON object into text values: strings as they are, anything else
// through std::to_string of its number. A number 1 therefore reads "1.000000", and every value
// compared as "203" must have been written as a JSON string. Text that does not parse gives an
// empty map, and a repeated key keeps its last value.
std::map<std::string, std::string> jsonItems(const std::string &text)
{
    std::map<std::string, std::string> items;
    cJSON *root = cJSON_Parse(text.c_str());
    for (const cJSON *item = root ? root->child : nullptr; item; item = item->next)
        items[item->string] = cJSON_IsString(item) ? item->valuestring : std::to_string(item->valuedouble);
    cJSON_Delete(root);
    return items;
}

struct GreyImage {
    uint32_t width = 0, height = 0;
    Bytes grey;
};

// Makes a fixed grey pattern: x*255/width ramps from 0 to 254 across, y*97/height adds up to 96
// downwards, (x^y)%13 adds fine texture, and the sum wraps at 256. For 96 x 64, pixel (48, 32) is
// 127 + 48 + 3 = 178.
GreyImage photo(uint32_t width, uint32_t height)
{
    GreyImage image{width, height, Bytes(size_t{width} * height)};
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            image.grey[size_t{y} * width + x] = static_cast<uint8_t>((x * 255 / width + y * 97 / height + (x ^ y) % 13) % 256);
    return image;
}

void writeGreyPng(const std::string &path, const GreyImage &image)
{
    // The simplified libpng API writes 8-bit grey rows, and stride 0 means the rows follow each
    // other with no padding. ASSERT_TRUE here returns only from this helper.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_GRAY;
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, image.grey.data(), 0, nullptr)) << png.message;
}

// A page the simulator wrote, as packed bits (1 = black).
Bytes readPagePng(const std::string &path, uint32_t &width, uint32_t &height)
{
    // When the file cannot be opened, this returns empty and leaves width and height as they were,
    // which is why callers set them to 0 first.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return {};
    // Setting the format after begin_read makes libpng convert whatever the simulator wrote into
    // 8-bit grey.
    png.format = PNG_FORMAT_GRAY;
    Bytes grey(PNG_IMAGE_SIZE(png));
    png_image_finish_read(&png, nullptr, grey.data(), 0, nullptr);
    width = png.width;
    height = png.height;
    // Pixels darker than 128 become set bits, most significant bit first, with each row padded to
    // whole bytes; a 500-dot row takes 63 bytes.
    const size_t rowBytes = (width + 7) / 8;
    Bytes packed(rowBytes * height);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            if (grey[size_t{y} * width + x] < 128)
                packed[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return packed;
}

// The pages the printer rebuilds from a stream; none, with a failure noted,
// when it does not decode.
std::vector<quill::emulator::Page> replayed(const uint8_t *data, size_t length)
{
    std::vector<quill::emulator::Frame> frames;
    std::vector<quill::emulator::Page> pages;
    std::string error;
    // replay runs only when parseFrames succeeded, and either one's message is printed from error.
    EXPECT_TRUE(quill::emulator::parseFrames(data, length, frames, error) &&
                quill::emulator::replay(frames, pages, error))
        << error;
    return pages;
}

std::vector<quill::emulator::Page> replayed(const std::string &stream)
{
    return replayed(reinterpret_cast<const uint8_t *>(stream.data()), stream.size());
}

// What getPrintImageData makes of the picture (plain path, dithered), as the
// printer rebuilds it.
Bytes libraryPage(const GreyImage &image)
{
    // Each pixel becomes 255 followed by the grey value three times, so the library gets an opaque
    // grey picture in its four-byte pixel order.
    Bytes argb(image.grey.size() * 4);
    for (size_t i = 0; i < image.grey.size(); i++) {
        argb[4 * i] = 255;
        argb[4 * i + 1] = argb[4 * i + 2] = argb[4 * i + 3] = image.grey[i];
    }
    const auto w = static_cast<int32_t>(image.width), h = static_cast<int32_t>(image.height);
    SendPack stream = getPrintImageData(argb.data(), w, h, w, h, 1, 0, 0, 0, 0, 0, 0);
    const auto pages = replayed(stream.data, stream.length);
    freeSendPack(stream);
    // Anything other than exactly one page gives an empty vector, and that fails the caller's
    // comparison with a real page.
    return pages.size() == 1 ? pages[0].packed : Bytes{};
}

// Each test runs twice, over the pseudo-terminal and over TCP, with its own temporary directory
// for profiles, pictures and the simulator's output.
class QuillctlTest : public ::testing::TestWithParam<bool> {
protected:
    bool tcp() const { return GetParam(); }
    TempDir dir;
};

TEST_P(QuillctlTest, InfoEqualsTheProfile)
{
    // The profile gives the battery and temperature as whole numbers, and quillctl shows them
    // scaled: 395 as 3.95, 815 as 81.5 and 305 as 30.5.
    const std::string profile = dir.write("profile.json", R"({
        "devName": "Bench printer", "sn": "SN-777", "firmware": "9.8.7", "hwVer": "H9", "mcuChip": "M1",
        "dpi": 203, "widthMaxDot": 576, "devProdType": 58, "pBuffLength": 2081,
        "batteryVoltage": 395, "batteryPercent": 815, "batteryState": 2, "devTemp": 305,
        "btName": "BT-777", "btMac": "00:11:22:33:44:55"})");
    Sim sim(tcp(), dir.file(""), {"--profile", profile});
    const ProcessResult result = quillctl(sim.uri(), {"info", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    auto items = jsonItems(result.out);
    // pVer is not in the profile, so its value comes from the simulator itself.
    const std::map<std::string, std::string> expected = {
        {"devName", "Bench printer"}, {"sn", "SN-777"},     {"firmware", "9.8.7"},   {"hwVer", "H9"},
        {"mcuChip", "M1"},            {"dpi", "203"},       {"widthMaxDot", "576"},  {"devProdType", "58"},
        {"pBuffLength", "2081"},      {"pVer", "1"},        {"batteryVoltage", "3.95"}, {"batteryPercent", "81.5"},
        {"batteryState", "2"},        {"devTemp", "30.5"},  {"btName", "BT-777"},    {"btMac", "00:11:22:33:44:55"},
    };
    // items[key] inserts an empty entry for a missing key, so a missing item fails as a mismatch
    // with the empty text.
    for (const auto &[key, value] : expected)
        EXPECT_EQ(items[key], value) << key;
    // Human output names the same values.
    const ProcessResult human = quillctl(sim.uri(), {"info"});
    EXPECT_EQ(human.status, 0);
    EXPECT_NE(human.out.find("Bench printer"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("203 dpi, 576 dots wide"), std::string::npos) << human.out;
}

TEST_P(QuillctlTest, NoiseOnTheLineBetweenRepliesIsSkipped)
{
    writeGreyPng(dir.file("small.png"), photo(96, 64));
    // With the simulator's --noise option, info, set, get and print must all still succeed. The
    // default device name must also come through intact.
    Sim sim(tcp(), dir.file(""), {"--noise", "37"});
    const ProcessResult info = quillctl(sim.uri(), {"info", "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(jsonItems(info.out)["devName"], "Quill QL38");
    EXPECT_EQ(quillctl(sim.uri(), {"set", "speed", "2"}).status, 0);
    // Reading the value back shows the set reached the simulator and was not just echoed.
    EXPECT_EQ(quillctl(sim.uri(), {"get", "speed"}).out, "2\n");
    const ProcessResult print = quillctl(sim.uri(), {"print", dir.file("small.png")});
    EXPECT_EQ(print.status, 0) << print.err;
}

TEST_P(QuillctlTest, SettingsRoundTrip)
{
    Sim sim(tcp(), dir.file(""));
    const struct {
        const char *setting, *value, *says;
    } sets[] = {
        {"darkness", "13,2", "darkness set to 13,2\n"},
        {"speed", "4", "speed set to 4\n"},
        {"power-off", "120", "power-off set to 120 minutes\n"},
        {"bt-name", "Shelf 3", "bt-name set to Shelf 3\n"},
        {"paper-type", "0", "paper-type set to 0\n"},
        {"clock", "1800000000", "clock set to 2027-01-15 08:00:00 UTC\n"},
    };
    // Each set prints one line with the value. 1800000000 seconds is 14 days and 8 hours after the
    // start of 2027 in UTC, hence 2027-01-15 08:00:00.
    for (const auto &set : sets) {
        const ProcessResult result = quillctl(sim.uri(), {"set", set.setting, set.value});
        EXPECT_EQ(result.status, 0) << set.setting << ": " << result.err;
        EXPECT_EQ(result.out, set.says);
    }
    // get with no setting name returns every setting in one JSON object, read back here.
    const ProcessResult got = quillctl(sim.uri(), {"get", "--json"});
    ASSERT_EQ(got.status, 0) << got.err;
    auto items = jsonItems(got.out);
    EXPECT_EQ(items["coarseDarkness"], "13");
    EXPECT_EQ(items["fineDarkness"], "2");
    EXPECT_EQ(items["printSpeed"], "4");
    EXPECT_EQ(items["devAutoPowerOffTime"], "120");
    EXPECT_EQ(items["btName"], "Shelf 3");
    EXPECT_EQ(items["paperType"], "0");
    EXPECT_EQ(quillctl(sim.uri(), {"get", "speed"}).out, "4\n");

    // The clock from now, and the printer's answer for scripts: what was
    // sent, in seconds.
    const auto before = std::time(nullptr);
    // Here the global --json comes before the command; in InfoEqualsTheProfile it comes after it,
    // so both orders must work.
    const ProcessResult now = quillctl(sim.uri(), {"--json", "set", "clock", "now"});
    ASSERT_EQ(now.status, 0) << now.err;
    items = jsonItems(now.out);
    EXPECT_EQ(items["setting"], "clock");
    // before is taken ahead of the call and the upper bound after it, so the sent value must fall
    // within the run even across a second boundary.
    const long sent = std::strtol(items["value"].c_str(), nullptr, 10);
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, std::time(nullptr));
    const ProcessResult human = quillctl(sim.uri(), {"set", "clock", "now"});
    // rfind at position 0 only matches at the start; only the year's first two digits are fixed,
    // since the date depends on when the test runs.
    EXPECT_EQ(human.out.rfind("clock set to 20", 0), 0u) << human.out;
}

TEST_P(QuillctlTest, PrintsAPngAsGetPrintImageDataDoes)
{
    // The picture is already 576 wide and mode 5 is asked for, so the printed page can be compared
    // with libraryPage's bit for bit.
    const GreyImage image = photo(576, 420);
    writeGreyPng(dir.file("photo.png"), image);
    Sim sim(tcp(), dir.file(""));
    const ProcessResult result =
        quillctl(sim.uri(), {"--json", "print", dir.file("photo.png"), "--width", "576", "--mode", "5"});
    ASSERT_EQ(result.status, 0) << result.err;
    // pages is a JSON number, so jsonItems gives it six decimals.
    EXPECT_EQ(jsonItems(result.out)["pages"], "1.000000");
    sim.stop();
    uint32_t width = 0, height = 0;
    const Bytes printed = readPagePng(dir.file("page-1.png"), width, height);
    EXPECT_EQ(width, 576u);
    EXPECT_EQ(height, 420u);
    // This uses EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch does not dump both pages'
    // bytes.
    EXPECT_TRUE(printed == libraryPage(image)) << "the printed page differs from getPrintImageData's";
}

TEST_P(QuillctlTest, ShrinksAndTurnsWidePicturesToFitThePrinter)
{
    // 1600 x 500 on a 1248-dot line: turned, then 500 wide fits as it is
    // (sent padded to whole bytes, 504 dots).
    writeGreyPng(dir.file("wide.png"), photo(1600, 500));
    // 3000 x 4000: shrunk to 1248 x 1664.
    writeGreyPng(dir.file("tall.png"), photo(3000, 4000));
    Sim sim(tcp(), dir.file(""));
    // This run makes pages 1 and 2, and the --no-rotate run makes page 3, so page numbers carry on
    // across quillctl runs on the same simulator.
    const ProcessResult result = quillctl(sim.uri(), {"print", dir.file("wide.png"), dir.file("tall.png")});
    ASSERT_EQ(result.status, 0) << result.err;
    const ProcessResult unturned = quillctl(sim.uri(), {"print", "--no-rotate", dir.file("wide.png")});
    ASSERT_EQ(unturned.status, 0) << unturned.err;
    sim.stop();
    uint32_t width = 0, height = 0;
    readPagePng(dir.file("page-1.png"), width, height);
    EXPECT_EQ(width, 504u);
    EXPECT_EQ(height, 1600u);
    readPagePng(dir.file("page-2.png"), width, height);
    // 4000 x 1248 / 3000 = 1664 rows.
    EXPECT_EQ(width, 1248u);
    EXPECT_EQ(height, 1664u);
    readPagePng(dir.file("page-3.png"), width, height);
    EXPECT_EQ(width, 1248u);
    // Not turned, 1600 x 500 is shrunk to the 1248-dot line: 500 x 1248 / 1600 = 390 rows.
    EXPECT_EQ(height, 390u);
}

TEST_P(QuillctlTest, PaperOutMidJobStopsWithTheMessageAndStatus2)
{
    writeGreyPng(dir.file("a.png"), photo(400, 300));
    Sim sim(tcp(), dir.file(""), {"--fault", "paper-out@page=2"});
    const ProcessResult result = quillctl(sim.uri(), {"print", dir.file("a.png"), dir.file("a.png"), dir.file("a.png")});
    // Exit status 2 means the printer refused; with the fault set for page 2, only one of the
    // three pages goes out.
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find("Out of paper: load paper to continue"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("1 of 3 pages sent"), std::string::npos) << result.err;
    const ProcessResult status = quillctl(sim.uri(), {"status"});
    EXPECT_EQ(status.status, 2);
    // status uses quillctl's own words on stdout and never the printer's "Lack Paper" text, which
    // only --json carries.
    EXPECT_NE(status.out.find("Status:   Out of paper: load paper to continue\n"), std::string::npos) << status.out;
    EXPECT_EQ(status.out.find("Lack Paper"), std::string::npos) << status.out;
    EXPECT_NE(status.err.find("the printer cannot print: Out of paper: load paper to continue"), std::string::npos)
        << status.err;
    // With LANG=zh_CN.UTF-8, the JSON statusText is the printer's Chinese text.
    const ProcessResult chinese = quillctl(sim.uri(), {"status", "--json"}, {{"LANG", "zh_CN.UTF-8"}});
    EXPECT_EQ(chinese.status, 2);
    EXPECT_EQ(jsonItems(chinese.out)["statusText"], "缺纸;");
    EXPECT_EQ(jsonItems(chinese.out)["canPrint"], "false");
    // A refused print does not start at all.
    const ProcessResult again = quillctl(sim.uri(), {"print", dir.file("a.png")});
    EXPECT_EQ(again.status, 2);
    // Reset (the simulator's way of loading paper) lets it print again.
    EXPECT_EQ(quillctl(sim.uri(), {"reset"}).status, 0);
    EXPECT_EQ(quillctl(sim.uri(), {"status"}).status, 0);
}

TEST_P(QuillctlTest, ALinkThatVanishesMidJobIsADeviceError)
{
    writeGreyPng(dir.file("big.png"), photo(1248, 1500));
    // The link drops after 30000 bytes of a 1248 x 1500 page. With --timeout 3, quillctl must give
    // up well within 8 seconds, exit with status 4 and count no page as sent.
    Sim sim(tcp(), dir.file(""), {"--fault", "disconnect@byte=30000"});
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result = quillctl(sim.uri(), {"--timeout", "3", "print", dir.file("big.png")});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_TRUE(result.err.find("disconnect") != std::string::npos ||
                result.err.find("lost the printer") != std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("0 of 1 pages sent"), std::string::npos) << result.err;
}

TEST_P(QuillctlTest, DownloadsA100kBFileInThePrintersPackages)
{
    std::string content(100000, '\0');
    for (size_t i = 0; i < content.size(); i++)
        content[i] = static_cast<char>(i * 37 + i / 1000);
    const std::string file = dir.write("font.bin", content);
    // --verbose gives the log that is searched below for "group 2 command 3".
    Sim sim(tcp(), dir.file(""), {"--verbose"});
    const ProcessResult result = quillctl(sim.uri(), {"--json", "download", file, "--type", "2"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(jsonItems(result.out)["downFileState"], "3");
    sim.stop();
    EXPECT_EQ(quill::test::readFile(dir.file("download-1-font.bin")), content);
    // 4129-byte buffer: 25 packages of at most 4096 bytes.
    const std::string log = sim.log();
    size_t packages = 0;
    // Each search starts one past the last hit, so every occurrence is counted. 100000 / 4096 is
    // about 24.4, so the data takes 25 packages.
    for (size_t at = log.find("group 2 command 3"); at != std::string::npos; at = log.find("group 2 command 3", at + 1))
        packages++;
    EXPECT_EQ(packages, 25u) << log;
}

// A line for quill-printer-sim's control FIFO: what the user does to it.
void tell(const std::string &control, const std::string &command)
{
    // O_NONBLOCK makes opening a FIFO for writing fail at once when nobody has it open for
    // reading. A simulator that is not listening then fails the ASSERT instead of hanging the
    // test.
    const int fd = open(control.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << control;
    const std::string line = command + "\n";
    EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(fd);
}

TEST_P(QuillctlTest, WatchPrintsTheStatusThenEachChange)
{
    // The battery is low from the start: its reports cross watch's first
    // questions and say nothing that the first line does not.
    const std::string control = dir.file("control");
    Sim sim(tcp(), dir.file(""), {"--fault", "battery-low", "--control", control});
    // BackgroundProcess takes NAME=value strings rather than quillctl()'s map, so LANG=C has to be
    // given here as well.
    BackgroundProcess watch(QUILLCTL, {"quillctl", "watch"}, {"QUILL_DEVICE=" + sim.uri(), "LANG=C"});
    const auto first = jsonItems(watch.readLine());
    tell(control, "paper-out");
    const auto out = jsonItems(watch.readLine());
    tell(control, "paper-in");
    const auto in = jsonItems(watch.readLine());
    // This waits briefly for a fourth line. paper-in restores the first status, so any further
    // line would report a change that changed nothing.
    const std::string more = watch.readLine(1000);
    EXPECT_EQ(watch.stop(SIGINT), 0) << watch.errors();
    EXPECT_EQ(first.at("kind"), "status");
    // printStatus 64 is bit 6 alone, the Low Voltage text.
    EXPECT_EQ(first.at("printStatus"), "64");
    EXPECT_EQ(first.at("statusText"), "Low Voltage;");
    EXPECT_EQ(first.at("batteryPercent"), "3.0");
    EXPECT_EQ(first.at("paperType"), "1");
    EXPECT_EQ(out.at("kind"), "report");
    // The change arrives as a report, and 1/18 names its group and command.
    EXPECT_EQ(out.at("command"), "1/18");
    // 66 adds bit 1, Lack Paper, which comes before Low Voltage in bit order.
    EXPECT_EQ(out.at("printStatus"), "66");
    EXPECT_EQ(out.at("statusText"), "Lack Paper;Low Voltage;");
    EXPECT_EQ(out.at("canPrint"), "false");
    EXPECT_EQ(in.at("printStatus"), "64");
    EXPECT_EQ(more, "") << "a line that changes nothing";
}

// status says each fault in plain words with what to do, on stdout and in
// its one line on stderr; --json keeps the printer's own texts.
TEST_P(QuillctlTest, StatusSaysEachFaultInPlainWords)
{
    struct Case {
        const char *fault, *words, *printerText;
    };
    const Case cases[] = {
        {"paper-out", "Out of paper: load paper to continue", "Lack Paper;"},
        {"lid-open", "Lid open: close the lid to continue", "Lid Opened;"},
        {"overheat", "Print head too hot: let it cool down to continue", "Over Heated;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        // Each pass gets a fresh simulator, which ends when sim goes out of scope at the end of
        // the iteration.
        Sim sim(tcp(), dir.file(""), {"--fault", c.fault});
        const ProcessResult status = quillctl(sim.uri(), {"status"});
        EXPECT_EQ(status.status, 2);
        EXPECT_NE(status.out.find(std::string("Status:   ") + c.words + "\n"), std::string::npos) << status.out;
        // The whole of stderr must be exactly this one line.
        EXPECT_EQ(status.err, std::string("quillctl: the printer cannot print: ") + c.words + "\n");
        const ProcessResult json = quillctl(sim.uri(), {"status", "--json"});
        EXPECT_EQ(jsonItems(json.out)["statusText"], c.printerText) << json.out;
    }
}

// false runs over the pseudo-terminal and true over TCP; the lambda names the two runs Pty and
// Tcp.
INSTANTIATE_TEST_SUITE_P(Links, QuillctlTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Tcp" : "Pty"; });

TEST(Quillctl, CtrlCStopsAPrintAfterAWholeFrame)
{
    TempDir dir;
    writeGreyPng(dir.file("label.png"), photo(1248, 1800));
    // A slow line: the label takes seconds.
    Sim sim(false, dir.file(""), {"--baud", "115200"});
    // The print runs in the background so it can be interrupted while it is still sending.
    BackgroundProcess print(QUILLCTL, {"quillctl", "print", dir.file("label.png")}, {"QUILL_DEVICE=" + sim.uri()});
    // After 1.5 s on the slow line, the 1248 x 1800 label is still being sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // 130 is 128 + 2, the number of SIGINT. Together with the message below, it shows quillctl
    // caught the signal and stopped at a frame boundary.
    EXPECT_EQ(print.stop(SIGINT), 130) << print.errors();
    EXPECT_NE(print.errors().find("interrupted after a whole frame"), std::string::npos) << print.errors();
    // The line is still usable.
    EXPECT_EQ(quillctl(sim.uri(), {"status"}).status, 0);
}

TEST(Quillctl, PrintsPdfThroughGhostscript)
{
    TempDir dir;
    const std::string pdf = dir.file("label.pdf");
    quill::test::ProcessOptions gs;
    // Ghostscript's pdfwrite device turns the sample label into a PDF. It runs through
    // /usr/bin/env so gs is found on PATH, and any failure, including gs being absent, skips the
    // test.
    gs.args = {"env", "gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf,
               QUILL_SAMPLE_LABEL};
    const ProcessResult made = quill::test::runProcess("/usr/bin/env", gs);
    if (made.status != 0)
        GTEST_SKIP() << "Ghostscript is not installed";
    Sim sim(true, dir.file(""));
    const ProcessResult result = quillctl(sim.uri(), {"--json", "print", pdf});
    ASSERT_EQ(result.status, 0) << result.err;
    sim.stop();
    uint32_t width = 0, height = 0;
    const Bytes page = readPagePng(dir.file("page-1.png"), width, height);
    // 4 x 6 in at the printer's 300 dpi.
    EXPECT_EQ(width, 1200u);
    EXPECT_EQ(height, 1800u);
    // Counting set bits counts black dots. More than 100000 of the 1200 x 1800 = 2160000 shows the
    // label was drawn and the page is not blank.
    size_t black = 0;
    for (uint8_t b : page)
        black += static_cast<size_t>(__builtin_popcount(b));
    EXPECT_GT(black, 100000u);
}

TEST(Quillctl, CapturesToAFileWithAGivenWidth)
{
    TempDir dir;
    writeGreyPng(dir.file("p.png"), photo(300, 200));
    // A file: device only writes the stream and cannot answer, so the page width must come from
    // --width.
    const ProcessResult result = quillctl("file:" + dir.file("job.bin"), {"print", "--width", "384", dir.file("p.png")});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string stream = quill::test::readFile(dir.file("job.bin"));
    std::vector<quill::emulator::Frame> frames;
    std::vector<quill::emulator::Page> pages;
    std::string error;
    ASSERT_TRUE(quill::emulator::parseFrames(reinterpret_cast<const uint8_t *>(stream.data()), stream.size(), frames,
                                             error))
        << error;
    ASSERT_TRUE(quill::emulator::replay(frames, pages, error)) << error;
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, 384u);
    // 300 x 200 widened to 384 gives 200 x 384 / 300 = 256 rows.
    EXPECT_EQ(pages[0].height, 256u);
    EXPECT_EQ(pages[0].speed, 5);
    ASSERT_EQ(pages[0].feeds.size(), 1u);

    const ProcessResult noWidth = quillctl("file:" + dir.file("job2.bin"), {"print", dir.file("p.png")});
    // Without --width there is no printer to ask, so this is a usage error with status 3.
    EXPECT_EQ(noWidth.status, 3);
    EXPECT_NE(noWidth.err.find("--width"), std::string::npos);
}

// A job of several pages sends each page's bytes as a job of that page alone
// does (the pages before the last are held coded, the last is coded as it
// is sent), and a file that cannot be read stops the job before anything is
// sent.
TEST(Quillctl, EachPageOfAJobIsSentAsAloneAndABadFileSendsNothing)
{
    TempDir dir;
    writeGreyPng(dir.file("a.png"), photo(300, 200));
    writeGreyPng(dir.file("b.png"), photo(200, 333));
    std::string alone;
    // The expected bytes are each page printed alone, with one.bin read back after every run and
    // appended in job order.
    for (const char *name : {"a.png", "b.png", "a.png"}) {
        const ProcessResult one = quillctl("file:" + dir.file("one.bin"), {"print", "--width", "384", dir.file(name)});
        ASSERT_EQ(one.status, 0) << one.err;
        alone += quill::test::readFile(dir.file("one.bin"));
    }
    const ProcessResult job = quillctl("file:" + dir.file("job.bin"), {"--json", "print", "--width", "384",
                                                                        dir.file("a.png"), dir.file("b.png"),
                                                                        dir.file("a.png")});
    ASSERT_EQ(job.status, 0) << job.err;
    EXPECT_TRUE(quill::test::readFile(dir.file("job.bin")) == alone) << "the job's bytes differ from its pages'";
    // The JSON's bytes count must equal the whole stream's size, and pages must be the object's
    // first item.
    EXPECT_NE(job.out.find("\"bytes\":" + std::to_string(alone.size()) + ","), std::string::npos) << job.out;
    EXPECT_EQ(job.out.find("{\"pages\":3,"), 0u) << job.out;

    // The unreadable third file must stop the job before the first page goes out, giving status 1
    // and an empty capture.
    const ProcessResult bad = quillctl("file:" + dir.file("bad.bin"), {"print", "--width", "384", dir.file("a.png"),
                                                                        dir.file("b.png"), dir.file("none.png")});
    EXPECT_EQ(bad.status, 1) << bad.err;
    EXPECT_NE(bad.err.find("cannot read"), std::string::npos) << bad.err;
    EXPECT_EQ(quill::test::readFile(dir.file("bad.bin")), "");
}

// The same picture as PNG, PGM, PBM (two-level) and JPEG: each prints as
// getPrintImageData prints its pixels. The JPEG's pixels are what libjpeg
// decodes from it, since the format is lossy.
void writeNetpbm(const std::string &path, const GreyImage &image, bool bitmap)
{
    // P4 is the packed bitmap form, here with a comment line in its header, and P5 is 8-bit grey
    // with a maximum of 255. In PBM a set bit is black, most significant first, with rows padded
    // to whole bytes, the same layout readPagePng returns.
    std::string data = (bitmap ? "P4\n# two levels\n" : "P5\n") + std::to_string(image.width) + " " +
                       std::to_string(image.height) + (bitmap ? "\n" : "\n255\n");
    const size_t rowBytes = (image.width + 7) / 8;
    for (uint32_t y = 0; y < image.height; y++) {
        std::string row(bitmap ? rowBytes : image.width, '\0');
        for (uint32_t x = 0; x < image.width; x++) {
            const uint8_t g = image.grey[size_t{y} * image.width + x];
            if (!bitmap)
                row[x] = static_cast<char>(g);
            else if (g < 128)
                row[x / 8] = static_cast<char>(row[x / 8] | 0x80 >> (x % 8));
        }
        data += row;
    }
    // The temporary stream is flushed and closed at the end of this statement.
    std::ofstream(path, std::ios::binary) << data;
}

// Writes the JPEG at quality 90, then decodes it again with libjpeg. It returns those decoded
// pixels, which differ from image's because the format is lossy.
GreyImage writeJpeg(const std::string &path, const GreyImage &image)
{
    quill::test::writeJpegFile(path, image.width, image.height, 1, image.grey.data(), {.quality = 90});

    jpeg_error_mgr error{};
    FILE *file = nullptr;
    GreyImage decoded{image.width, image.height, Bytes(image.grey.size())};
    jpeg_decompress_struct d{};
    d.err = jpeg_std_error(&error);
    jpeg_create_decompress(&d);
    file = std::fopen(path.c_str(), "rb");
    jpeg_stdio_src(&d, file);
    jpeg_read_header(&d, TRUE);
    // Grey output gives one byte per pixel, matching the row layout of decoded.
    d.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
        // Each call reads one scanline straight into its row of decoded.grey; output_scanline
        // counts the rows read so far.
        JSAMPROW row = &decoded.grey[size_t{d.output_scanline} * image.width];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(file);
    return decoded;
}

TEST(Quillctl, EveryPictureFormatPrintsItsPixels)
{
    TempDir dir;
    const GreyImage image = photo(320, 120);
    // PBM holds only black and white, so its reference is the picture cut at 128, the same
    // threshold that writeNetpbm and readPagePng use.
    GreyImage twoLevel = image;
    for (auto &g : twoLevel.grey)
        g = g < 128 ? 0 : 255;
    writeGreyPng(dir.file("p.png"), image);
    writeNetpbm(dir.file("p.pgm"), image, false);
    writeNetpbm(dir.file("p.pbm"), twoLevel, true);
    const GreyImage jpegPixels = writeJpeg(dir.file("p.jpg"), image);

    const struct {
        const char *file;
        const GreyImage &pixels;
    } cases[] = {{"p.png", image}, {"p.pgm", image}, {"p.pbm", twoLevel}, {"p.jpg", jpegPixels}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string capture = dir.file(std::string(c.file) + ".bin");
        // Every format prints at --mode 5, so each page is compared with libraryPage's page of its
        // own reference pixels.
        const ProcessResult result =
            quillctl("file:" + capture, {"print", "--width", "320", "--mode", "5", dir.file(c.file)});
        ASSERT_EQ(result.status, 0) << result.err;
        const auto pages = replayed(quill::test::readFile(capture));
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_TRUE(pages[0].packed == libraryPage(c.pixels)) << "differs from getPrintImageData's page";
    }
}

// The page a print mode makes of the picture through the library's page
// encoder, as the printer rebuilds it.
Bytes encoderPage(int32_t mode, const GreyImage &image)
{
    // When create returns nothing, the empty result fails the caller's comparison as well as the
    // EXPECT here.
    auto encoder = quill::PageEncoder::create(mode, image.width, image.height);
    EXPECT_TRUE(encoder);
    if (!encoder)
        return {};
    // One pushLine per row, top to bottom, then finish returns the whole stream.
    for (size_t y = 0; y < image.height; y++)
        encoder->pushLine(&image.grey[y * image.width], image.width);
    SendPack stream = encoder->finish();
    const auto pages = replayed(stream.data, stream.length);
    freeSendPack(stream);
    return pages.size() == 1 ? pages[0].packed : Bytes{};
}

TEST(Quillctl, PrintsTheAutomaticModeByDefaultAndEachModeAsAsked)
{
    // Text-like strokes on white above a photo: the automatic mode differs
    // from both error diffusion and threshold here.
    TempDir dir;
    GreyImage image = photo(320, 96);
    // Rows 0 to 39 are overwritten: columns 0 to 2 of every 24 are black from row 5 down, column 3
    // is mid grey 128, and the rest is white.
    for (uint32_t y = 0; y < 40; y++)
        for (uint32_t x = 0; x < image.width; x++)
            image.grey[size_t{y} * image.width + x] = (x % 24 < 3 && y > 4) ? 0 : (x % 24 == 3 ? 128 : 255);
    writeGreyPng(dir.file("label.png"), image);
    const struct {
        std::vector<std::string> mode;
        int32_t expected;
    } cases[] = {{{}, quill::kAutoPrintMode}, {{"--mode", "auto"}, quill::kAutoPrintMode}, {{"--mode", "5"}, 5},
                 {{"--mode", "0"}, 0}, {{"--mode", "1"}, 1}, {{"--mode", "3"}, 3}};
    // These checks show the picture tells the modes apart, so each per-mode comparison below
    // proves its flag was obeyed.
    const Bytes automatic = encoderPage(quill::kAutoPrintMode, image);
    EXPECT_NE(automatic, encoderPage(5, image));
    EXPECT_NE(automatic, encoderPage(0, image));
    for (const auto &c : cases) {
        // &c - cases is the row's index, which gives each run its own capture file.
        const std::string capture = dir.file("job" + std::to_string(&c - cases) + ".bin");
        std::vector<std::string> args = {"print", "--width", "320", dir.file("label.png")};
        args.insert(args.end(), c.mode.begin(), c.mode.end());
        // The trace shows the mode value, or the file name for the rows where mode is given as the
        // file's own last argument or is left out.
        SCOPED_TRACE(args.back());
        const ProcessResult result = quillctl("file:" + capture, args);
        ASSERT_EQ(result.status, 0) << result.err;
        const auto pages = replayed(quill::test::readFile(capture));
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_TRUE(pages[0].packed == encoderPage(c.expected, image));
    }
    const ProcessResult bogus = quillctl("file:" + dir.file("x.bin"), {"print", "--mode", "photo", dir.file("label.png")});
    EXPECT_EQ(bogus.status, 3);
    EXPECT_NE(bogus.err.find("auto or 0-5"), std::string::npos) << bogus.err;
}

// A port on 127.0.0.1 that takes every connection and closes it at once, as
// a network bridge with no printer behind it does.
class Hangup {
public:
    // listenOnLoopback fills port. The thread polls every 50 ms, so it sees stop_ soon after the
    // destructor sets it, and it closes each accepted connection at once.
    Hangup()
    {
        fd_ = quill::test::listenOnLoopback(&port);
        if (fd_ < 0)
            ADD_FAILURE() << "no listening socket on 127.0.0.1";
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) > 0) {
                    const int peer = accept(fd_, nullptr, nullptr);
                    if (peer >= 0)
                        close(peer);
                }
            }
        });
    }
    // stop_ is set and the thread joined before fd_ is closed, so the thread never polls a
    // descriptor that is closed or reused.
    ~Hangup()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    uint16_t port = 0;

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(Quillctl, FailuresSayWhatWentWrongWithTheirExitStatus)
{
    TempDir dir;
    const Hangup hangup;
    const std::string bridge = "127.0.0.1:" + std::to_string(hangup.port);
    // The explicit length 18 keeps every byte of the literal: the eight-byte PNG signature
    // followed by ten bytes of text. The file looks like a PNG but cannot be decoded.
    const std::string damaged = dir.write("damaged.png", std::string("\x89PNG\r\n\x1a\nnot really", 18));
    struct Case {
        std::string device;
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {"", {"info"}, 3, "QUILL_DEVICE"},
        {"socket://127.0.0.1:1", {"info"}, 4, "cannot reach 127.0.0.1:1 (connection refused)"},
        {"socket://" + bridge, {"status"}, 4, "cannot reach " + bridge + " (the connection closed before"},
        {"serial:/dev/quill-missing", {"status"}, 4, "rfcomm"},
        {"carrier-pigeon:x", {"info"}, 3, "unknown device scheme"},
        {"file:" + dir.file("x.bin"), {"info"}, 3, "capture file"},
        {"file:" + dir.file("x.bin"), {"bogus"}, 3, "unknown command"},
        {"file:" + dir.file("x.bin"), {"set", "darkness", "16"}, 3, "0-15"},
        {"file:" + dir.file("x.bin"), {"set", "bt-name", std::string(33, 'n')}, 3, "32 bytes"},
        {"file:" + dir.file("x.bin"), {"print"}, 3, "at least one file"},
        {"file:" + dir.file("x.bin"), {"print", "--width", "384", damaged}, 1, "damaged PNG"},
        {"file:" + dir.file("x.bin"), {"print", "--width", "384", dir.file("none.png")}, 1, "cannot read"},
        {"file:" + dir.file("x.bin"), {"download", damaged}, 3, "--type"},
        {"file:" + dir.file("x.bin"), {"--timeout", "0", "info"}, 3, "--timeout"},
    };
    for (const Case &c : cases) {
        const ProcessResult result = quillctl(c.device, c.args);
        EXPECT_EQ(result.status, c.status) << c.args[0] << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.args[0] << ": " << result.err;
        // One line on standard error.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // Nothing may reach standard output on failure, so a script reading stdout gets no partial
        // result.
        EXPECT_EQ(result.out, "");
    }
    const ProcessResult help = quillctl("", {"--help"});
    // Help works with no device set and describes the exit statuses.
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Exit status: 0 done"), std::string::npos);
    EXPECT_EQ(quillctl("", {"print", "--help"}).status, 0);
}

// An independent reader of quillctl's output: Python's strict UTF-8 decoder
// and JSON parser. Each argument names a file of output, alone or as
// FILE<tab>KEY<tab>HEX: the output must hold no control or format character
// but the newline, and with KEY and HEX be a JSON object whose KEY holds the
// UTF-8 text HEX. Prints one line per file that fails.
const char kOutputCheck[] = R"(
import json, sys, unicodedata
failed = False
for arg in sys.argv[1:]:
    path, *expected = arg.split('\t')
    try:
        text = open(path, 'rb').read().decode('utf-8')
        bad = [c for c in text if c != '\n' and unicodedata.category(c) in ('Cc', 'Cf')]
        if bad:
            raise ValueError('reaches the terminal: %r' % bad)
        if expected:
            value = json.loads(text)[expected[0]]
            if value != bytes.fromhex(expected[1]).decode('utf-8'):
                raise ValueError('%s is %r' % (expected[0], value))
    except Exception as e:
        print(path, e)
        failed = True
sys.exit(1 if failed else 0)
)";

// Writes two lowercase hex digits per byte, with two holding them plus the terminator; Python's
// bytes.fromhex reads them back in kOutputCheck.
std::string hexOf(const std::string &bytes)
{
    std::string out;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// A printer's texts hold whatever bytes it likes. Through info, status and
// --json none of them reaches the terminal as a control (the screen is not
// cleared, the title not set, no text reversed), bytes that are not UTF-8
// are shown escaped or become U+FFFD, and the JSON is valid UTF-8 with every
// other byte kept.
TEST(Quillctl, HostilePrinterTextsNeitherSteerTheTerminalNorBreakJson)
{
    TempDir dir;
    // The escape comes after 2000 bytes and must still be shown escaped at the end of the name.
    const std::string longName = std::string(2000, 'N') + "\x1b[0m";
    const std::string replaced = "\xEF\xBF\xBD";
    const struct Case {
        const char *what;
        const char *key;    // the profile's and the reply's key
        const char *label;  // the line of info that shows it
        std::string sent;   // the printer's bytes
        std::string shows;  // as info shows them
        std::string json;   // the JSON value, as UTF-8
    } cases[] = {
        {"screen cleared, window title set", "devName", "Name:", "\x1b[2J\x1b]0;owned\x07Label",
         "\\x1b[2J\\x1b]0;owned\\x07Label", "\x1b[2J\x1b]0;owned\x07Label"},
        {"bytes that are not UTF-8", "firmware", "Firmware:", "1.0\xff\xc3(", "1.0\\xff\\xc3(",
         "1.0" + replaced + replaced + "("},
        {"8-bit CSI, text reversed", "devName", "Name:", "A\xc2\x9b" "2J\xe2\x80\xae" "B", "A\\u009b2J\\u202eB",
         "A\xc2\x9b" "2J\xe2\x80\xae" "B"},
        {"bell and a cut character in the serial", "sn", "Serial:", "SN\x07\xe2\x82", "SN\\x07\\xe2\\x82",
         "SN\x07" + replaced + replaced},
        {"backslash, quote, DEL", "btName", "Bluetooth:", "a\\b\"c\x7f", "a\\\\b\"c\\x7f", "a\\b\"c\x7f"},
        {"a 2 kB name", "devName", "Name:", longName, std::string(2000, 'N') + "\\x1b[0m", longName},
        {"a serial longer than the connection keeps", "sn", "Serial:", std::string(300, 'S') + "\xff",
         std::string(300, 'S') + "\\xff", std::string(300, 'S') + replaced},
    };
    std::vector<std::string> checks;  // for Python, all at the end
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The profile carries the bytes as they are: only quote and
        // backslash escaped.
        std::string text;
        // Only quote and backslash are escaped, so control bytes and invalid UTF-8 reach the
        // simulator's profile reader raw inside the JSON string.
        for (char ch : c.sent)
            text += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
        const std::string profile = dir.write("profile.json", "{\"" + std::string(c.key) + "\": \"" + text + "\"}");
        Sim sim(true, dir.file(""), {"--profile", profile});
        // Checking the start of the URI confirms the TCP simulator came up; otherwise its log
        // explains why.
        ASSERT_EQ(sim.uri().rfind("socket://", 0), 0u) << sim.log();
        const std::map<std::string, std::optional<std::string>> utf8 = {{"LANG", "C.UTF-8"}};

        const ProcessResult info = quillctl(sim.uri(), {"info"}, utf8);
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find(std::string(c.label) + " "), std::string::npos) << info.out;
        // The escaped form must follow a space, so info shows ESC and the like as literal text.
        EXPECT_NE(info.out.find(" " + c.shows), std::string::npos) << info.out;
        const ProcessResult json = quillctl(sim.uri(), {"--json", "info"}, utf8);
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(jsonItems(json.out)[c.key], c.json) << json.out;
        const ProcessResult status = quillctl(sim.uri(), {"status"}, utf8);
        EXPECT_EQ(status.status, 0) << status.err;
        const ProcessResult statusJson = quillctl(sim.uri(), {"status", "--json"}, utf8);
        EXPECT_EQ(statusJson.status, 0) << statusJson.err;
        // The hostile texts sit only in info fields, so status stays "ready", and the check added
        // below expects canPrint to be true.
        EXPECT_EQ(jsonItems(statusJson.out)["statusText"], "ready") << statusJson.out;

        // Each case adds four files, so checks.size() / 4 is the case's index, and the key keeps
        // the file names readable.
        const std::string name = std::to_string(checks.size() / 4) + "-" + c.key;
        checks.push_back(dir.write(name + "-info.txt", info.out));
        // This entry has the FILE<tab>KEY<tab>HEX form, so Python compares the JSON value with the
        // expected UTF-8 bytes.
        checks.push_back(dir.write(name + "-info.json", json.out) + "\t" + c.key + "\t" + hexOf(c.json));
        checks.push_back(dir.write(name + "-status.txt", status.out));
        checks.push_back(dir.write(name + "-status.json", statusJson.out) + "\tcanPrint\t" + hexOf("true"));
    }
    quill::test::ProcessOptions python;
    python.args = {"env", "python3", "-c", kOutputCheck};
    python.args.insert(python.args.end(), checks.begin(), checks.end());
    const ProcessResult verdict = quill::test::runProcess("/usr/bin/env", python);
    // env exits with 127 when it cannot find python3, so only then is the test skipped.
    if (verdict.status == 127)
        GTEST_SKIP() << "python3 is not installed: the output was checked by cJSON only";
    EXPECT_EQ(verdict.status, 0) << verdict.out << verdict.err;
}

// What a program writes on its standard error when that is a terminal of
// `columns` columns (standard input and output on /dev/null), within a
// minute.
ProcessResult onTerminal(const std::vector<std::string> &args, const std::vector<std::string> &env,
                         unsigned short columns)
{
    ProcessResult result;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // If the terminal pair cannot be made, the result is returned without running quillctl.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return result;
    const std::string slave = ptsname(master);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    // The size is set on the master before the fork, so the terminal on quillctl's standard error
    // reports this many columns and 24 rows.
    ioctl(master, TIOCSWINSZ, &size);
    std::vector<char *> argv, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // setsid leaves the child in a new session with no terminal, so opening the slave without
        // O_NOCTTY makes it the controlling terminal.
        setsid();
        const int terminal = open(slave.c_str(), O_RDWR);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        // Only standard error is the terminal; with stdin and stdout on /dev/null, only what
        // quillctl writes to stderr is captured.
        dup2(terminal, 2);
        // The child gets envp only, so it sees no variable from the test's own environment.
        execve(QUILLCTL, argv.data(), envp.data());
        // _exit does not run the parent's atexit handlers or flush the stdio buffers the child
        // copied.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    char buffer[4096];
    // Reads for up to a minute in 200 ms polls. A read of 0 or an error, such as EIO once every
    // slave descriptor is closed, ends the loop early.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;  // EIO: the program and its terminal are gone
        result.err.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    // A program still running after the loop is killed and then reaped, so no child is left
    // behind.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    // A program ended by a signal reports -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// One row of a terminal played from what was written to it (\r, and ESC [ K
// clearing to the end of the row): what it shows at the end, and each
// drawing (what was written after each \r).
struct Row {
    std::string shows;
    std::vector<std::string> drawings;
    bool strange = false;  // another escape sequence or control
};

// Replays the bytes on one row. \r returns to column 0 and starts a new drawing, ESC [ K cuts the
// row at the cursor, other controls mark the row strange, and any other byte overwrites the cell
// at the cursor or extends the row. Each byte counts as one column, which fits the ASCII output
// that LANG=C gives. For "abc\rX" followed by ESC [ K, shows is "X" and the drawings are {"X"}.
Row play(const std::string &written)
{
    Row row;
    size_t column = 0;
    for (size_t i = 0; i < written.size(); i++) {
        const char c = written[i];
        if (c == '\r') {
            column = 0;
            row.drawings.emplace_back();
        } else if (written.compare(i, 3, "\x1b[K") == 0) {
            row.shows.resize(column);
            // This skips the [ and K, and the loop's own step passes the ESC.
            i += 2;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            row.strange = true;
        } else {
            if (column < row.shows.size())
                row.shows[column] = c;
            else
                row.shows += c;
            column++;
            if (!row.drawings.empty())
                row.drawings.back() += c;
        }
    }
    return row;
}

// The progress bar on a terminal: it names the file and page being sent, a
// long path loses its start to fit the width, and the last drawing, shorter
// than those with time left, leaves nothing of them behind.
TEST(Quillctl, ProgressBarNamesFileAndPageAndEndsClean)
{
    TempDir dir;
    writeGreyPng(dir.file("a.png"), photo(576, 240));
    const std::string longName = "b-" + std::string(120, 'x') + ".png";
    writeGreyPng(dir.file(longName), photo(576, 240));
    // As slow as Bluetooth: a second or two, long enough for time left.
    Sim sim(false, dir.file(""), {"--baud", "115200"});
    constexpr unsigned short kColumns = 100;
    const ProcessResult print = onTerminal({"quillctl", "print", dir.file("a.png"), dir.file(longName)},
                                           {"QUILL_DEVICE=" + sim.uri(), "LANG=C"}, kColumns);
    ASSERT_EQ(print.status, 0) << print.err;

    // The terminal writes \n as \r\n: rows end there.
    std::vector<std::string> rows;
    // The output is split on \r\n, because the terminal turns each \n into \r\n. start = end + 2
    // passes the end of the text once no \r\n is left, which ends the loop.
    for (size_t start = 0, end; start < print.err.size(); start = end + 2) {
        end = print.err.find("\r\n", start);
        if (end == std::string::npos)
            end = print.err.size();
        rows.push_back(print.err.substr(start, end - start));
    }
    // There must be exactly two rows: the progress bar, redrawn in place, and the final summary.
    ASSERT_EQ(rows.size(), 2u) << print.err;
    const Row bar = play(rows[0]);
    EXPECT_FALSE(bar.strange) << rows[0];
    ASSERT_FALSE(bar.drawings.empty());
    bool first = false, timeLeft = false;
    for (const std::string &drawing : bar.drawings) {
        // Every drawing stays under the terminal's 100 columns, so none wraps onto a new row.
        EXPECT_LT(drawing.size(), kColumns) << drawing;
        first = first || drawing.find("a.png, page 1 of 2 [") != std::string::npos;
        timeLeft = timeLeft || drawing.find(" s left") != std::string::npos;
    }
    EXPECT_TRUE(first) << rows[0];
    EXPECT_TRUE(timeLeft) << "never drew the time left, so the test proves little: " << rows[0];
    const std::string &last = bar.drawings.back();
    // The row must show exactly the last drawing, so the ESC [ K after it erased the tail of the
    // longer drawings before it.
    EXPECT_EQ(bar.shows, last) << rows[0];
    // The path with its 126-character file name cannot fit in 100 columns, so its start is cut and
    // replaced by "..." while the end is kept.
    EXPECT_EQ(last.rfind("...", 0), 0u) << last;
    EXPECT_NE(last.find("x.png, page 2 of 2 ["), std::string::npos) << last;
    EXPECT_NE(last.find("] 100% "), std::string::npos) << last;
    // The last drawing has no time left, which is why it is shorter than the drawings before it.
    EXPECT_EQ(last.find("left"), std::string::npos) << last;
    EXPECT_EQ(play(rows[1]).shows.rfind("printed 2 pages", 0), 0u) << rows[1];
}

}  // namespace
