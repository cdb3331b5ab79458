// The reply side: frames fed byte by byte to the decoder, JSON envelopes,
// Base64, and every reply of the table turned into its JSON text. Reply
// frames are built with the library's own frame builder, plain and
// enciphered, as the printer would send them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/device_commands.h"
#include "protocol/frame.h"
#include "protocol/reply_decoder.h"
#include "protocol/reply_json.h"
#include "tests/support/bytes.h"

namespace {

using quill::test::hex;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kAnswer = 0x21;
constexpr uint8_t kReport = 0x10;

Bytes replyFrame(uint8_t group, uint8_t command, const Bytes &data, uint8_t kind = kAnswer, bool enciphered = false)
{
    const ProtocolHead head{group, command, static_cast<uint8_t>(enciphered ? 2 : 0), static_cast<uint8_t>(kind >> 4),
                            static_cast<uint8_t>(kind & 0x0F), static_cast<uint16_t>(data.size())};
    SendPack pack = rtGetProtocolPack(head, data.empty() ? nullptr : data.data());
    Bytes frame(pack.data, pack.data + pack.length);
    freeSendPack(pack);
    return frame;
}

struct Reply {
    uint32_t result;
    uint8_t kind, group, command, failed;
    std::string text;
};

// Feeds the bytes; returns what the last byte gave, and checks that no
// earlier byte completed anything.
Reply feed(const Bytes &bytes)
{
    Reply last{};
    for (size_t i = 0; i < bytes.size(); i++) {
        ReceivePack pack = getJsonString(bytes[i]);
        last = {pack.result, pack.kind, pack.group, pack.command, pack.failed, pack.text ? pack.text : "(null)"};
        freeReceivePack(pack);
        if (i + 1 < bytes.size()) {
            EXPECT_EQ(last.result, 0u) << "byte " << i;
            EXPECT_EQ(last.text, "{}") << "byte " << i;
        }
    }
    return last;
}

class ReplyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(&gstRTCmdDecodeInfo, 0, sizeof gstRTCmdDecodeInfo);
        HAL_RTDecodeJsonReset();
        pDownFileBuffLength = 0;
    }
};

// cJSON's formatted layout of string items.
std::string json(std::initializer_list<std::pair<const char *, const char *>> items)
{
    std::string text = "{";
    bool first = true;
    for (const auto &[key, value] : items) {
        text += first ? "\n" : ",\n";
        text += std::string("\t\"") + key + "\":\t\"" + value + "\"";
        first = false;
    }
    return text + (first ? "}" : "\n}");
}

TEST_F(ReplyTest, WorkedFrameByteByByte)
{
    const Bytes frame = hex("A3 1E 1C 00 06 00 21 05 06 01 00 03 00 78 A1 77");
    EXPECT_EQ(frame, replyFrame(5, 6, {3}));
    const Reply reply = feed(frame);
    EXPECT_EQ(reply.result, 1u);
    EXPECT_EQ(reply.failed, 0);
    EXPECT_EQ(reply.text, json({{"printSpeed", "3"}}));
    EXPECT_EQ((std::vector<int>{reply.kind, reply.group, reply.command}), (std::vector<int>{0x21, 5, 6}));

    // The next byte completes nothing but still names the last reply.
    ReceivePack idle = getJsonString(0x00);
    EXPECT_EQ(idle.result, 0u);
    EXPECT_STREQ(idle.text, "{}");
    EXPECT_EQ(idle.group, 5);
    EXPECT_EQ(idle.command, 6);
    freeReceivePack(idle);
}

TEST_F(ReplyTest, DecoderRejectsAndResynchronises)
{
    // A3 A3 1E 1C: the second A3 resets the hunt and is dropped.
    Bytes missed = hex("A3");
    const Bytes frame = replyFrame(5, 6, {3});
    missed.insert(missed.end(), frame.begin(), frame.end());
    for (uint8_t b : missed)
        HAL_RT_Packet_Decode(b);
    EXPECT_EQ(HAL_RT_AckToAPP_Process(), 0);

    // A length of 2051: error 5, and the next frame is still found.
    for (uint8_t b : hex("A3 1E 1C 00 03 08"))
        HAL_RT_Packet_Decode(b);
    EXPECT_EQ(gstRTCmdDecodeInfo.errorCode, RT_DECODE_ERROR_LENGTH);
    for (uint8_t b : frame)
        HAL_RT_Packet_Decode(b);
    EXPECT_EQ(HAL_RT_AckToAPP_Process(), 1);
    EXPECT_EQ(HAL_RT_AckToAPP_Process(), 0) << "delivered once";

    // A bad CRC: error 3, nothing delivered.
    Bytes bad = frame;
    bad.back() ^= 1;
    for (uint8_t b : bad)
        HAL_RT_Packet_Decode(b);
    EXPECT_EQ(gstRTCmdDecodeInfo.errorCode, RT_DECODE_ERROR_CRC);
    EXPECT_EQ(HAL_RT_AckToAPP_Process(), 0);
}

TEST_F(ReplyTest, WaitingReplyOverrunByAnOverlongFrame)
{
    // A good reply waits; before it is fetched a header announcing 60000
    // bytes arrives. The rejected header leaves the waiting reply as it was,
    // never to be read with that length.
    for (uint8_t b : replyFrame(5, 6, {3}))
        HAL_RT_Packet_Decode(b);
    for (uint8_t b : hex("A3 1E 1C 00 60 EA 21 05 06 63 38"))
        HAL_RT_Packet_Decode(b);
    EXPECT_EQ(gstRTCmdDecodeInfo.errorCode, RT_DECODE_ERROR_LENGTH);
    ASSERT_EQ(HAL_RT_AckToAPP_Process(), 1);
    EXPECT_EQ(analysisPack(), 1u);
    EXPECT_STREQ(gstRTCmdDecodeInfo.jsonOutput, json({{"printSpeed", "3"}}).c_str());
}

// No reply is delivered unless its own CRC matched. A frame whose length
// arrives before a waiting reply was fetched takes that reply's buffer: the
// waiting reply is dropped, and the new frame waits only once its CRC
// matches.
TEST_F(ReplyTest, OnlyCheckedRepliesAreDelivered)
{
    const Bytes good = replyFrame(5, 6, {3});
    const Bytes forged = replyFrame(1, 6, Bytes{'F', 'O', 'R', 'G', 'E', 'D', '-', 'N', 'O', '-', 'C', 'R', 'C'});
    const Bytes forgedNoCrc(forged.begin(), forged.end() - 4);
    auto envelope = [](const Bytes &bytes) {
        char *cmd = base64_encode(bytes.data(), bytes.size());
        const std::string text = std::string("{\"Cmd\":\"") + cmd + "\"}";
        std::free(cmd);
        for (char c : text)
            HAL_RT_Packet_Decode_Json(static_cast<uint8_t>(c));
    };
    auto concat = [](const Bytes &a, const Bytes &b) {
        Bytes out = a;
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    struct Case {
        const char *what;
        Bytes bytes;
        const char *delivered;  // the JSON of the one reply delivered, or null
    };
    const Case cases[] = {
        {"a good reply, then a header and body without CRC", concat(good, forgedNoCrc), nullptr},
        {"the same with a CRC that does not match", concat(good, concat(forgedNoCrc, hex("00 00 00 00"))), nullptr},
        {"a good reply, then the second one whole", concat(good, forged), "{\n\t\"sn\":\t\"FORGED-NO-CRC\"\n}"},
        {"a good reply, then a header whose length is refused", concat(good, hex("A3 1E 1C 00 03 08 21")),
         "{\n\t\"printSpeed\":\t\"3\"\n}"},
        {"a good reply alone", good, "{\n\t\"printSpeed\":\t\"3\"\n}"},
    };
    for (const bool wrapped : {true, false}) {
        for (const Case &c : cases) {
            SetUp();
            if (wrapped) {
                envelope(c.bytes);
            } else {
                for (uint8_t b : c.bytes)
                    HAL_RT_Packet_Decode(b);
            }
            const std::string what = std::string(c.what) + (wrapped ? " (envelope)" : " (bytes)");
            if (!c.delivered) {
                EXPECT_EQ(HAL_RT_AckToAPP_Process(), 0) << what;
                continue;
            }
            ASSERT_EQ(HAL_RT_AckToAPP_Process(), 1) << what;
            EXPECT_EQ(analysisPack(), 1u) << what;
            EXPECT_STREQ(gstRTCmdDecodeInfo.jsonOutput, c.delivered) << what;
            EXPECT_EQ(HAL_RT_AckToAPP_Process(), 0) << what << ": delivered once";
        }
    }
}

TEST_F(ReplyTest, DeliveredDataIsFollowedByZeros)
{
    for (uint8_t b : replyFrame(5, 6, hex("00 01")))
        HAL_RT_Packet_Decode(b);
    ASSERT_EQ(HAL_RT_AckToAPP_Process(), 1);
    EXPECT_EQ(gstRTCmdDecodeInfo.kind, 0x21);
    EXPECT_EQ(gstRTCmdDecodeInfo.dataLength, 2);
    EXPECT_EQ(Bytes(gstRTCmdDecodeInfo.data, gstRTCmdDecodeInfo.data + 8), hex("00 01 00 00 00 00 00 00"));
}

TEST_F(ReplyTest, RepliesRoundTripPlainAndEnciphered)
{
    struct Case {
        uint8_t group, command;
        Bytes data;
        uint8_t kind;
        uint32_t result;
        std::string text;
    };
    const Bytes battery = hex("01 02 00 9A 01 02 02 00 E8 03 03 01 00 01");
    const std::vector<Case> cases = {
        {5, 6, {3}, kReport, 2, "{}"},
        {1, 16, hex("E7 00"), kAnswer, 1, json({{"devTemp", "23.1"}})},
        {1, 17, hex("E7 00"), kReport, 1, json({{"devTemp", "23.1"}})},
        {5, 23, hex("10 27 00 00"), kAnswer, 1, json({{"printMileage", "1000.0"}})},
        {1, 14, battery, kAnswer, 1,
         json({{"batteryVoltage", "4.10"}, {"batteryPercent", "100.0"}, {"batteryState", "1"}})},
        {1, 15, battery, kReport, 1,
         json({{"batteryVoltage", "4.10"}, {"batteryPercent", "100.0"}, {"batteryState", "1"}})},
        {1, 14, hex("01 02 00 9A 01 02 02 00 E8"), kAnswer, 2, "{}"},
        {1, 14, hex("01 02"), kAnswer, 2, "{}"},
        {1, 14, hex("01 00 00"), kAnswer, 2, "{}"},
        {1, 14, {}, kAnswer, 1, "{\n}"},  // an empty record list: an empty object
        {5, 16, hex("01 2C 01"), kAnswer, 1, json({{"paperType", "1"}, {"paperLength", "30.0"}})},
        {5, 16, hex("00 05 00"), kAnswer, 1, json({{"paperType", "0"}, {"paperLength", "0.5"}})},
        {5, 12, {}, kAnswer, 0, "{}"},
        {5, 13, {}, kReport, 0, "{}"},
        {5, 12, {}, kReport, 2, "{}"},
        {3, 1, {}, kAnswer, 3, "{}"},
        {6, 1, {}, kAnswer, 3, "{}"},
        {5, 2, {}, kAnswer, 3, "{}"},
        {1, 6, Bytes{'Q', 'L', '3', '8'}, kAnswer, 1, json({{"sn", "QL38"}})},
        {1, 6, {}, kAnswer, 1, json({{"sn", ""}})},  // the header bytes are not data
        {1, 3, Bytes{'a', 'b', 'c'}, kAnswer, 1, "abc"},
        {1, 12, hex("3C 00"), kAnswer, 1, json({{"devAutoPowerOffTime", "60"}})},
        {1, 20, {}, kAnswer, 1, "{}"},
        {4, 7, hex("00 C2 01 00"), kAnswer, 1, json({{"btUartBaudRate", "115200"}})},
        {4, 12, hex("01"), kReport, 1, json({{"bluetoothWillDisconnect", "1"}})},
        {4, 13, hex("01 01 00 01 02 01 00 00"), kAnswer, 1,
         json({{"bleConnectState", "1"}, {"bleCommunicationEnable", "0"}})},
        {1, 10, hex("01 03 00 56 31 30 02 02 00 43 48 03 01 00 02 04 02 00 10 0E"), kAnswer, 1,
         json({{"hwVer", "V10"}, {"mcuChip", "CH"}, {"powerMode", "2"}, {"powerVoltage", "3600"}})},
        {5, 1, hex("01 10 20 30 00 40"), kAnswer, 1,
         json({{"supportColourful", "1"}, {"colorR", "16"}, {"colorG", "32"}, {"colorB", "48"},
               {"supportGray", "0"}, {"colorGray", "64"}})},
        {5, 3, hex("08 0F"), kAnswer, 1, json({{"coarseDarkness", "8"}, {"fineDarkness", "15"}})},
        {5, 20, hex("01 00 01"), kAnswer, 1,
         json({{"correlationLackPaper", "1"}, {"reflexLackPaper", "0"}, {"FrontOptocouplerLackPaper", "1"}})},
        {5, 21, hex("01 2C 01"), kAnswer, 1, json({{"badSpotDetection", "1"}, {"badSpotNumber", "300"}})},
        {5, 15, hex("01 01 00 07 02 03 00 54 50 48"), kAnswer, 1, json({{"tphFactory", "7"}, {"tphModel", "TPH"}})},
    };
    for (bool enciphered : {false, true}) {
        for (const Case &c : cases) {
            SetUp();
            const Reply reply = feed(replyFrame(c.group, c.command, c.data, c.kind, enciphered));
            const std::string what = std::to_string(c.group) + "/" + std::to_string(c.command) +
                                     (enciphered ? " enciphered" : " plain");
            EXPECT_EQ(reply.result, c.result) << what;
            EXPECT_EQ(reply.text, c.text) << what;
            EXPECT_EQ(reply.failed, c.result >= 2 ? 1 : 0) << what;
            EXPECT_EQ(reply.kind, c.kind) << what;
        }
    }
}

TEST_F(ReplyTest, ProtocolReplySetsThePackageSize)
{
    struct Case {
        uint16_t buffer;
        uint32_t packageSize;
    };
    for (const Case &c : {Case{1057, 1024}, Case{289, 256}, Case{288, 512}, Case{33, 512}, Case{32, 0}, Case{20, 0}}) {
        SetUp();
        pDownFileBuffLength = 77;
        const Bytes data = {1, 1, 0, 2, 2, 1, 0, 1, 3, 2, 0, static_cast<uint8_t>(c.buffer),
                            static_cast<uint8_t>(c.buffer >> 8)};
        const Reply reply = feed(replyFrame(1, 1, data));
        EXPECT_EQ(reply.result, 1u);
        EXPECT_EQ(reply.text, json({{"pVer", "2"}, {"pAlgo", "1"}, {"pBuffLength", std::to_string(c.buffer).c_str()}}));
        EXPECT_EQ(pDownFileBuffLength, c.packageSize) << c.buffer;
    }
    // Without all three items the size stays.
    pDownFileBuffLength = 77;
    feed(replyFrame(1, 1, {1, 1, 0, 2}));
    EXPECT_EQ(pDownFileBuffLength, 77u);
}

TEST_F(ReplyTest, DownloadRepliesReportStateAndProgress)
{
    struct Case {
        uint8_t command;
        Bytes status;
        uint8_t kind;
        uint32_t result;
        const char *state, *progress;
    };
    // The last package built started at 512 of a 2048-byte file.
    fileAllLength = 2048;
    fileCurrentLength = 512;
    const Case cases[] = {
        {1, hex("01 00"), kAnswer, 1, "1", "0.000"}, {1, hex("02 00"), kAnswer, 2, "4", "0.000"},
        {1, hex("03 00"), kAnswer, 2, "5", "0.000"}, {1, hex("09 00"), kAnswer, 2, "9", "0.000"},
        {1, hex("01 00"), kReport, 2, "6", "0.000"}, {3, hex("01 00"), kAnswer, 1, "2", "0.250"},
        {3, hex("02 00"), kAnswer, 2, "6", "0.250"}, {3, hex("03 00"), kAnswer, 2, "6", "0.250"},
        {3, hex("01 00"), kReport, 2, "6", "0.250"}, {2, {}, kAnswer, 1, "3", "1.000"},
        {2, {}, kReport, 2, "6", "1.000"},
    };
    for (const Case &c : cases) {
        SetUp();
        const Reply reply = feed(replyFrame(2, c.command, c.status, c.kind));
        EXPECT_EQ(reply.result, c.result) << int(c.command);
        EXPECT_EQ(reply.failed, c.result == 1 ? 0 : 1);
        EXPECT_EQ(reply.text, json({{"downFileState", c.state}, {"downFileProgress", c.progress}})) << int(c.command);
    }
}

TEST_F(ReplyTest, MalformedRepliesAreRefused)
{
    // Inner length beyond the body, a body shorter than the inner header, an
    // empty body, an enciphered body that is not whole blocks: result 2,
    // nothing read.
    auto frameWithBody = [](const Bytes &body, uint8_t cipher = 0) {
        Bytes frame = hex("A3 1E 1C");
        frame.push_back(cipher);
        frame.push_back(static_cast<uint8_t>(body.size()));
        frame.push_back(static_cast<uint8_t>(body.size() >> 8));
        frame.insert(frame.end(), body.begin(), body.end());
        const uint32_t crc = HAL_RT_crc32(RT_CRC32_FRAME_SEED, body.data(), static_cast<uint32_t>(body.size()));
        for (int k = 0; k < 4; k++)
            frame.push_back(static_cast<uint8_t>(crc >> (8 * k)));
        return frame;
    };
    const std::vector<Bytes> frames = {
        frameWithBody(hex("21 05 06 09 00 03")),
        frameWithBody(hex("21 05 06 01 00")),
        frameWithBody(hex("21 05 06 00")),
        frameWithBody(hex("21 01 06")),
        frameWithBody({}),
        frameWithBody(hex("21 05 06 01 00 03 00 00 00 00 00 00 00 00 00 00 00"), 0x20),
        // Enciphered, but too short for one cipher block: never read as the
        // plain reply it would make.
        frameWithBody(hex("21 05 06 01 00 03"), 0x20),
        frameWithBody(Bytes(15, 0), 0x20),
        frameWithBody({}, 0x20),
    };
    for (const Bytes &frame : frames) {
        SetUp();
        const Reply reply = feed(frame);
        EXPECT_EQ(reply.result, 2u) << quill::test::toHex(frame);
        EXPECT_EQ(reply.text, "{}");
    }
}

TEST_F(ReplyTest, RecordLimits)
{
    // A text record of 199 bytes fits; 200 does not.
    for (size_t length : {199u, 200u}) {
        SetUp();
        Bytes data = {1, static_cast<uint8_t>(length), 0};
        data.insert(data.end(), length, 'v');
        const Reply reply = feed(replyFrame(1, 10, data));
        EXPECT_EQ(reply.result, length == 199 ? 1u : 2u) << length;
    }
    // An integer of 6 bytes: the first four count.
    const Reply wide = feed(replyFrame(1, 19, hex("01 06 00 01 00 00 00 FF FF")));
    EXPECT_EQ(wide.text, json({{"printStatus", "1"}}));
    // 511 records make a JSON text far over the 4096-character output:
    // refused, nothing written.
    SetUp();
    Bytes many;
    for (int i = 0; i < 511; i++)
        many.insert(many.end(), {1, 1, 0, 5});
    const Reply tooLong = feed(replyFrame(1, 19, many));
    EXPECT_EQ(tooLong.result, 2u);
    EXPECT_EQ(tooLong.text, "{}");
    EXPECT_EQ(gstRTCmdDecodeInfo.jsonOutput[0], '\0');
    // Unlisted types add nothing; repeated ones add their key again.
    SetUp();
    const Reply repeated = feed(replyFrame(1, 19, hex("09 01 00 05 01 01 00 02 01 01 00 03")));
    EXPECT_EQ(repeated.text, json({{"printStatus", "2"}, {"printStatus", "3"}}));
}

TEST_F(ReplyTest, JsonEnvelopes)
{
    auto envelope = [](const std::string &text) {
        for (char c : text)
            HAL_RT_Packet_Decode_Json(static_cast<uint8_t>(c));
    };
    // QUJD is the bytes 41 42 43: the decoder sees them (no frame, so it
    // stays hunting).
    envelope("noise {\"Cmd\":\"QUJD\"}");
    EXPECT_EQ(gstRTCmdDecodeJsonInfo.state, 0);
    EXPECT_EQ(gstRTCmdDecodeInfo.state, 0);

    // A whole frame in the envelope is delivered.
    const Bytes frame = replyFrame(5, 6, {3});
    char *cmd = base64_encode(frame.data(), frame.size());
    envelope(std::string("{\"Cmd\":\"") + cmd + "\"}");
    std::free(cmd);
    ASSERT_EQ(HAL_RT_AckToAPP_Process(), 1);
    EXPECT_EQ(analysisPack(), 1u);
    EXPECT_STREQ(gstRTCmdDecodeInfo.jsonOutput, json({{"printSpeed", "3"}}).c_str());

    // Bad envelopes are dropped and leave the decoder as it was.
    for (const char *bad : {"{\"Cmd\":\"QUJ\"}", "{\"Cmd\":\"QU=D\"}", "{\"Other\":\"QUJD\"}", "{not json}"}) {
        HAL_RT_Packet_Decode(0xA3);
        envelope(bad);
        EXPECT_EQ(gstRTCmdDecodeInfo.state, 1) << bad;
        EXPECT_EQ(gstRTCmdDecodeJsonInfo.state, 0) << bad;
        HAL_RTDecodeReset();
    }

    // An envelope that does not close within its buffer is dropped; the
    // next one is read.
    envelope("{\"Cmd\":\"" + std::string(3000, 'A'));
    EXPECT_EQ(gstRTCmdDecodeJsonInfo.state, 0);
    EXPECT_EQ(gstRTCmdDecodeJsonInfo.length, 0u);
    cmd = base64_encode(frame.data(), frame.size());
    envelope(std::string("{\"Cmd\":\"") + cmd + "\"}");
    std::free(cmd);
    EXPECT_EQ(HAL_RT_AckToAPP_Process(), 1);
}

TEST(Base64, StrictRoundTrips)
{
    struct Case {
        Bytes bytes;
        const char *text;
    };
    for (const Case &c : {Case{hex("61 62 63 64"), "YWJjZA=="}, Case{hex("61 62"), "YWI="},
                          Case{hex("41 42 43"), "QUJD"}, Case{{}, ""}, Case{hex("FB FF"), "+/8="}}) {
        char *text = base64_encode(c.bytes.data(), c.bytes.size());
        EXPECT_STREQ(text, c.text);
        std::free(text);
        if (c.bytes.empty())
            continue;
        uint64_t count = 99;
        uint8_t *bytes = base64_decode(c.text, &count);
        ASSERT_NE(bytes, nullptr) << c.text;
        EXPECT_EQ(Bytes(bytes, bytes + count), c.bytes);
        std::free(bytes);
    }
    for (const char *bad : {"", "QUJ", "QU=D", "Q===", "====", "QUJD\n", "QU JD", "QUJ-", "YW_j", "YWI=YWI="}) {
        uint64_t count = 99;
        EXPECT_EQ(base64_decode(bad, &count), nullptr) << bad;
        EXPECT_EQ(count, 0u);
    }
    uint64_t count = 0;
    EXPECT_EQ(base64_decode(nullptr, &count), nullptr);
}

}  // namespace
