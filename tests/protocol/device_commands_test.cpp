// Device, Bluetooth and download commands, read back through the printer
// emulator's frame parser; the download driven against replies built the way
// the printer builds them.
#include "protocol/device_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/reply_decoder.h"
#include "protocol/reply_json.h"
#include "tests/support/bytes.h"
#include "pages/printer_emulator.h"

namespace {

using quill::test::hex;
using Bytes = std::vector<uint8_t>;
using quill::emulator::Frame;

// Parses a built pack with the emulator's frame parser, failing the test with the parser's message
// on error. It frees the pack, so callers pass it straight from a builder.
std::vector<Frame> frames(SendPack pack)
{
    std::vector<Frame> out;
    std::string error;
    EXPECT_TRUE(quill::emulator::parseFrames(pack.data, pack.length, out, error)) << error;
    freeSendPack(pack);
    return out;
}

// Expects exactly one frame; with none it returns an empty Frame, so later field checks fail
// instead of reading out of range.
Frame single(SendPack pack)
{
    auto all = frames(pack);
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Frame{} : all[0];
}

TEST(DeviceCommands, BuildersAndTheirPayloads)
{
    struct Case {
        const char *name;
        SendPack (*build)();
        uint8_t group, command;
    };
    // Every argument-free builder yields one unenciphered frame of kind 0x11 with an empty
    // payload, each under group 1 or group 4.
    const Case cases[] = {
        {"system", getPrinterInfoSystemData, 1, 3},         {"product", getPrinterInfoProductData, 1, 4},
        {"max px", getPrinterInfoMaxPxData, 1, 5},          {"sn", getPrinterInfoSNData, 1, 6},
        {"name", getPrinterInfoNameData, 1, 8},             {"hardware", getPrinterInfoHardwareData, 1, 10},
        {"software", getPrinterInfoSoftwareData, 1, 11},    {"shutdown time", getPrinterInfoShutdownTimeData, 1, 12},
        {"battery", getPrinterInfoBatteryData, 1, 14},      {"temperature", getPrinterInfoTEMPData, 1, 16},
        {"state", getPrinterInfoStateData, 1, 19},          {"reset", setPrinterInfoResetData, 1, 20},
        {"sleep", setPrinterInfoSleepData, 1, 21},          {"shutdown", setPrinterInfoShutdownData, 1, 22},
        {"factory", setPrinterInfoRestoreFactorySettingsData, 1, 24},
        {"ble name", getPrinterBleNameData, 4, 1},          {"ble mac", getPrinterBleMacData, 4, 3},
        {"ble pin", getPrinterBlePinCodeData, 4, 5},        {"ble uart", getPrinterBleUartRateData, 4, 7},
        {"ble version", getPrinterBleVersionData, 4, 9},    {"ble state", getPrinterBleStateData, 4, 13},
    };
    for (const Case &c : cases) {
        const Frame f = single(c.build());
        EXPECT_EQ((std::vector<int>{f.kind, f.group, f.command}), (std::vector<int>{0x11, c.group, c.command}))
            << c.name;
        EXPECT_TRUE(f.payload.empty()) << c.name;
        EXPECT_FALSE(f.enciphered) << c.name;
    }
    // Arguments are written little-endian: 0x1234 becomes 34 12.
    EXPECT_EQ(single(setPrinterInfoShutdownTimeData(0x1234)).payload, hex("34 12"));
    const Frame clock = single(setPrinterInfoUTCDataAt(1704067200));
    EXPECT_EQ(clock.command, 0x19);
    EXPECT_EQ(clock.payload, hex("00 71 92 65"));
}

TEST(DeviceCommands, ProtocolDataOpensAConnection)
{
    // A nonzero buffer size and a leading 0xA3 fed to the reply decoder leave state behind, which
    // getProtocolData must clear: both the decoder state and the buffer size return to 0.
    pDownFileBuffLength = 1024;
    HAL_RT_Packet_Decode(0xA3);
    const auto both = frames(getProtocolData());
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ((std::vector<int>{both[0].group, both[0].command, both[1].group, both[1].command}),
              (std::vector<int>{1, 1, 1, 6}));
    EXPECT_EQ(gstRTCmdDecodeInfo.state, 0);
    EXPECT_EQ(pDownFileBuffLength, 0u);
}

TEST(DeviceCommands, BluetoothNameLimit)
{
    const std::string name32(32, 'n');
    // 32 bytes is the longest name accepted. A 33-byte name returns a pack with no data and length
    // 0, and an empty name gives an empty payload.
    EXPECT_EQ(single(setPrinterBleNameData(name32.c_str())).payload, Bytes(name32.begin(), name32.end()));
    SendPack tooLong = setPrinterBleNameData((name32 + "n").c_str());
    EXPECT_EQ(tooLong.data, nullptr);
    EXPECT_EQ(tooLong.length, 0u);
    EXPECT_TRUE(single(setPrinterBleNameData("")).payload.empty());
}

TEST(Download, StartRecordAndNames)
{
    const Bytes file(10, 7);
    const Frame start = single(getStartDownFileData(0x0102, "fw.bin", file.data(), 10));
    EXPECT_EQ(start.command, 1);
    // The start payload is a run of fields, each a type byte, a two-byte little-endian length and
    // the value: type 1 holds 0x0102, type 2 the file length 10, and type 3 the name. The call
    // also sets fileAllLength and clears fileCurrentLength.
    EXPECT_EQ(start.payload, hex("01 02 00 02 01  02 04 00 0A 00 00 00  03 06 00 66 77 2E 62 69 6E"));
    EXPECT_EQ(fileAllLength, 10u);
    EXPECT_EQ(fileCurrentLength, 0u);

    // An empty name is sent as binName, so the payload is the 15 fixed bytes plus 7.
    const Frame unnamed = single(getStartDownFileData(1, "", file.data(), 10));
    EXPECT_EQ(unnamed.payload.size(), 22u);
    EXPECT_EQ(std::string(unnamed.payload.begin() + 15, unnamed.payload.end()), "binName");
    const std::string longName(300, 'x');
    // A 300-byte name is cut to 256, giving 15 plus 256 = 271.
    EXPECT_EQ(single(getStartDownFileData(1, longName.c_str(), file.data(), 10)).payload.size(), 271u);

    // Refused starts change nothing.
    EXPECT_EQ(getStartDownFileData(1, "a", nullptr, 10).length, 0u);
    EXPECT_EQ(getStartDownFileData(1, "a", file.data(), 0).length, 0u);
    // Ending the download begun above keeps it from reaching later tests through the shared
    // globals.
    freeSendPack(getDownFileEnd());
}

Bytes replyFrame(uint8_t command, const Bytes &data)
{
    // Replies use the same frame builder, with group 2 and the command being answered.
    const ProtocolHead head{2, command, 0, 2, 1, static_cast<uint16_t>(data.size())};
    SendPack pack = rtGetProtocolPack(head, data.empty() ? nullptr : data.data());
    Bytes frame(pack.data, pack.data + pack.length);
    freeSendPack(pack);
    return frame;
}

// The printer's answer, fed byte by byte; returns the last pack's text and
// result.
std::pair<uint32_t, std::string> answer(uint8_t command, const Bytes &status)
{
    std::pair<uint32_t, std::string> last;
    for (uint8_t b : replyFrame(command, status)) {
        ReceivePack pack = getJsonString(b);
        last = {pack.result, pack.text};
        freeReceivePack(pack);
    }
    return last;
}

TEST(Download, WholeFileAgainstPrinterReplies)
{
    Bytes file(1300);
    for (size_t i = 0; i < file.size(); i++)
        file[i] = static_cast<uint8_t>(i * 7);
    // getProtocolData clears pDownFileBuffLength, so the package size comes only from the reply
    // fed in next.
    freeSendPack(getProtocolData());
    // The printer's protocol reply reports a 545-byte buffer: packages of 512.
    const Bytes version = {1, 1, 0, 2, 2, 1, 0, 1, 3, 2, 0, 0x21, 0x02};
    const ProtocolHead head{1, 1, 0, 2, 1, static_cast<uint16_t>(version.size())};
    SendPack reply = rtGetProtocolPack(head, version.data());
    for (uint32_t i = 0; i < reply.length; i++)
        freeReceivePack(getJsonString(reply.data[i]));
    freeSendPack(reply);
    ASSERT_EQ(getDownFileOnePackage(), 512u);

    EXPECT_EQ(single(getStartDownFileData(7, "file", file.data(), 1300)).command, 1);
    EXPECT_EQ(answer(1, hex("01 00")),
              std::make_pair(1u, std::string("{\n\t\"downFileState\":\t\"1\",\n\t\"downFileProgress\":\t\"0.000\"\n}")));

    Bytes received;
    // 1300 bytes go in packages of 512 at offsets 0, 512 and 1024, the last holding 276.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 512}, {512, 512}, {1024, 276}};
    // Progress is the offset of the package just answered over the total, to three places:
    // 512/1300 = 0.394 and 1024/1300 = 0.788. Only the end reply reaches 1.000.
    const char *progress[] = {"0.000", "0.394", "0.788"};
    for (size_t k = 0; k < expected.size(); k++) {
        const Frame data = single(getDownFileNextPackData());
        ASSERT_EQ(data.command, 3);
        const Bytes &p = data.payload;
        // Each data payload starts with the package number counted from 1, then the byte count and
        // the file offset, all little-endian, followed by the file bytes from byte 8.
        EXPECT_EQ(p[0] | p[1] << 8, static_cast<int>(k + 1)) << "package number";
        EXPECT_EQ(static_cast<uint32_t>(p[2] | p[3] << 8), expected[k].second);
        EXPECT_EQ(static_cast<uint32_t>(p[4] | p[5] << 8 | p[6] << 16 | p[7] << 24), expected[k].first);
        received.insert(received.end(), p.begin() + 8, p.end());
        const auto reply = answer(3, hex("01 00"));
        EXPECT_EQ(reply.first, 1u);
        EXPECT_EQ(reply.second, std::string("{\n\t\"downFileState\":\t\"2\",\n\t\"downFileProgress\":\t\"") +
                                    progress[k] + "\"\n}");
    }
    EXPECT_EQ(received, file);
    // Once every byte has been sent, the next call builds the end frame, command 2.
    const Frame end = single(getDownFileNextPackData());
    EXPECT_EQ(end.command, 2);
    EXPECT_EQ(answer(2, {}).second, "{\n\t\"downFileState\":\t\"3\",\n\t\"downFileProgress\":\t\"1.000\"\n}");
    // Nothing held any more: nothing to send.
    EXPECT_EQ(getDownFileNextPackData().length, 0u);
}

TEST(Download, ExactMultipleEndsWithAFullPackage)
{
    // 512 bytes in packages of 256 give two full packages and then the end frame, with no empty
    // third package.
    pDownFileBuffLength = 256;
    const Bytes file(512, 1);
    freeSendPack(getStartDownFileData(1, "f", file.data(), 512));
    EXPECT_EQ(single(getDownFileNextPackData()).payload.size(), 8u + 256);
    EXPECT_EQ(single(getDownFileNextPackData()).payload.size(), 8u + 256);
    EXPECT_EQ(single(getDownFileNextPackData()).command, 2);
}

// A printer may announce a buffer larger than one frame can carry: every
// package still fits one frame and the whole file arrives, whatever the
// announced size.
TEST(Download, PackagesFitOneFrameWhateverBufferIsAnnounced)
{
    Bytes file(200000);
    for (size_t i = 0; i < file.size(); i++)
        file[i] = static_cast<uint8_t>(i * 13 + i / 251);
    struct Case {
        int32_t announced;  // the reply's "pBuffLength"
        uint32_t package;   // file bytes per package
    };
    // The expected sizes follow the announced size less 33, rounded down to a multiple of 256 and
    // capped at 65280. So 65313 gives 65280, 65312 gives 65024, 545 gives 512 as above, and
    // anything from 65313 up gives 65280.
    for (const Case c : {Case{65568, 65280}, Case{65569, 65280}, Case{65535, 65280}, Case{200000, 65280},
                         Case{0x7FFFFFFF, 65280}, Case{65313, 65280}, Case{65312, 65024}}) {
        freeSendPack(getProtocolData());
        // A type 3 field with a four-byte value, written least significant byte first.
        Bytes version = {1, 1, 0, 2, 2, 1, 0, 1, 3, 4, 0};
        for (int k = 0; k < 4; k++)
            version.push_back(static_cast<uint8_t>(static_cast<uint32_t>(c.announced) >> (8 * k)));
        const ProtocolHead head{1, 1, 0, 2, 1, static_cast<uint16_t>(version.size())};
        SendPack reply = rtGetProtocolPack(head, version.data());
        for (uint32_t i = 0; i < reply.length; i++)
            freeReceivePack(getJsonString(reply.data[i]));
        freeSendPack(reply);
        EXPECT_EQ(getDownFileOnePackage(), c.package) << c.announced;

        freeSendPack(getStartDownFileData(1, "big", file.data(), static_cast<uint32_t>(file.size())));
        Bytes received;
        // At these sizes 200000 bytes take four packages and then the end frame, so ten passes are
        // more than enough.
        for (int packages = 0; packages < 10; packages++) {
            const Frame f = single(getDownFileNextPackData());
            // A missing frame reads as command 0, from single's empty Frame.
            ASSERT_NE(f.command, 0) << c.announced << ": no package " << packages;
            if (f.command == 2)
                break;
            EXPECT_LE(f.payload.size(), 8u + c.package);
            received.insert(received.end(), f.payload.begin() + 8, f.payload.end());
        }
        EXPECT_EQ(received, file) << c.announced;
    }
    // Set directly to more than a frame carries, the size is capped the same.
    pDownFileBuffLength = 70000;
    freeSendPack(getStartDownFileData(1, "big", file.data(), static_cast<uint32_t>(file.size())));
    EXPECT_EQ(single(getDownFileNextPackData()).payload.size(), 8u + RT_DOWN_FILE_MAX_PACKAGE);
    freeSendPack(getDownFileEnd());
}

TEST(Download, NoPackageWithoutAStartOrAPackageSize)
{
    // Any download left over from an earlier test is ended first.
    freeSendPack(getDownFileEnd());
    pDownFileBuffLength = 512;
    EXPECT_EQ(getDownFileNextPackData().length, 0u) << "no download started";

    const Bytes file(100, 1);
    freeSendPack(getStartDownFileData(1, "f", file.data(), 100));
    pDownFileBuffLength = 0;
    // With no buffer size nothing is built, and no package number is used up: the next package is
    // still number 1, carrying 8 header bytes plus all 100 file bytes.
    EXPECT_EQ(getDownFileNextPackData().length, 0u) << "the printer has not told its buffer size";
    pDownFileBuffLength = 512;
    const Frame first = single(getDownFileNextPackData());
    EXPECT_EQ(first.payload[0], 1) << "the refused call did not count";
    EXPECT_EQ(first.payload.size(), 108u);
    freeSendPack(getDownFileEnd());
}

}  // namespace
