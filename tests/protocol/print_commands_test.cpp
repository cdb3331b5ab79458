/*
 * Checks each group-5 print command builder by the frame it returns. payloadOf takes a SendPack's
 * bytes and checks the fixed four-byte prefix, the kind byte 0x11 at offset 6, group 5 at offset 7
 * and the expected command id at offset 8. It then uses the little-endian length in bytes 9 and 10
 * to cut out the payload as hex. Each kCases row pairs a builder call with its command id and
 * payload, and becomes one parameterised test named after the row. Two plain tests check that the
 * darkness builder leaves its input text alone and that one whole frame matches byte for byte.
 */
#include "protocol/print_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/bytes.h"

namespace {

using namespace quill::test;

// The payload of a plain group-5 command frame, after checking its envelope;
// "none" for the empty pack.
std::string payloadOf(SendPack pack, uint8_t cmdId)
{
    Bytes frame = take(pack);
    // A builder that refuses its input gives an empty pack, and it maps to "none" here. Every
    // index below assumes at least 11 bytes, so this check must come first.
    if (frame.empty())
        return "none";
    // Bytes 4 and 5 are not checked here; FilterPageFramesExactly covers them for one frame.
    EXPECT_EQ(toHex(Bytes(frame.begin(), frame.begin() + 4)), "A3 1E 1C 00");
    EXPECT_EQ(frame[6], 0x11);
    EXPECT_EQ(frame[7], 5);
    EXPECT_EQ(frame[8], cmdId);
    // The low byte comes first, so a one-byte payload has 01 00 and reads as 1. The shift binds
    // tighter than |, so no parentheses are needed.
    size_t dataLen = frame[9] | frame[10] << 8;
    // 11 bytes come before the payload and 4 follow it, so a 1-byte payload makes the 16-byte
    // frame checked in FilterPageFramesExactly.
    EXPECT_EQ(frame.size(), 15 + dataLen);
    // A zero length gives an empty range and so the empty string, which is how the query rows with
    // "" match.
    return toHex(Bytes(frame.begin() + 11, frame.begin() + 11 + dataLen));
}

struct BuilderCase {
    const char *name;
    // std::function lets a row hold either a lambda that carries its arguments or a plain builder
    // that takes none, as the query rows do.
    std::function<SendPack()> build;
    uint8_t cmdId;
    const char *payload;  // hex, "" for no payload, "none" for the empty pack
};

// GoogleTest prints a parameter through this overload, so a failing row shows its name instead of
// the struct's raw bytes.
void PrintTo(const BuilderCase &c, std::ostream *os)
{
    *os << c.name;
}

// Worked rows: "7,3" gives 03 07 03, while "7" alone gives 00 07 00, and values above 15 come out
// as 0F. For feed, 300 is 0x012C and goes out as 2C 01, and 70000 is 0x11170, which keeps its low
// 16 bits as 70 11. Feed mode 257 acts as mode 1.
const BuilderCase kCases[] = {
    {"DarknessOneValue", [] { return setPrinterPrintDarknessData("7"); }, 4, "00 07 00"},
    {"DarknessTwoValues", [] { return setPrinterPrintDarknessData("7,3"); }, 4, "03 07 03"},
    {"DarknessFullWidthComma", [] { return setPrinterPrintDarknessData("7\xEF\xBC\x8C" "3"); }, 4, "03 07 03"},
    {"DarknessEmptyFieldsSkipped", [] { return setPrinterPrintDarknessData(",7,,3,"); }, 4, "03 07 03"},
    {"DarknessEmpty", [] { return setPrinterPrintDarknessData(""); }, 4, "none"},
    {"DarknessCommaOnly", [] { return setPrinterPrintDarknessData(","); }, 4, "none"},
    {"DarknessNull", [] { return setPrinterPrintDarknessData(nullptr); }, 4, "none"},
    {"DarknessCappedAt15", [] { return setPrinterPrintDarknessData("20,50"); }, 4, "03 0F 0F"},
    {"DarknessNotNumbers", [] { return setPrinterPrintDarknessData("a,b"); }, 4, "03 00 00"},
    {"DarknessNegativeIsLowByte", [] { return setPrinterPrintDarknessData("-1,0"); }, 4, "03 0F 00"},
    {"Darkness256IsZero", [] { return setPrinterPrintDarknessData("256,1"); }, 4, "03 00 01"},
    {"DarknessFilterText", [] { return setPrinterPrintDarknessData("4294967295,50"); }, 4, "03 0F 0F"},
    {"FeedMode1", [] { return setPrinterPrintFeedData("1,10"); }, 8, "01 0A 00"},
    {"FeedMode2", [] { return setPrinterPrintFeedData("2,300"); }, 8, "02 2C 01"},
    {"FeedFullWidthComma", [] { return setPrinterPrintFeedData("2\xEF\xBC\x8C" "300"); }, 8, "02 2C 01"},
    {"FeedMode3", [] { return setPrinterPrintFeedData("3,10"); }, 8, "none"},
    {"FeedMode0", [] { return setPrinterPrintFeedData("0,10"); }, 8, "none"},
    {"FeedMode257IsMode1", [] { return setPrinterPrintFeedData("257,10"); }, 8, "01 0A 00"},
    {"FeedLoneMode", [] { return setPrinterPrintFeedData("1"); }, 8, "none"},
    {"FeedDistanceLow16Bits", [] { return setPrinterPrintFeedData("1,70000"); }, 8, "01 70 11"},
    {"Speed", [] { return setPrinterPrintSpeedData(5); }, 7, "05"},
    {"SpeedLowByte", [] { int speed = 300; return setPrinterPrintSpeedData(static_cast<uint8_t>(speed)); }, 7, "2C"},
    {"QrCode", [] { return setPrinterPrintQRcodeData(0xC8); }, 10, "C8"},
    {"PaperType2", [] { return setPrinterPrintPaperTypeData(2); }, 17, "02"},
    {"PaperType3", [] { return setPrinterPrintPaperTypeData(3); }, 17, "none"},
    {"Action0", [] { return setPrinterPrintActionData(0); }, 26, "none"},
    {"Action1", [] { return setPrinterPrintActionData(1); }, 26, "01"},
    {"Action3", [] { return setPrinterPrintActionData(3); }, 26, "03"},
    {"Action4", [] { return setPrinterPrintActionData(4); }, 26, "none"},
    {"Fallback", [] { return setPrinterPrintFallbackData(0x1234); }, 27, "34 12"},
    {"ColorSupport", getPrinterPrintColorSupportData, 1, ""},
    {"GetDarkness", getPrinterPrintDarknessData, 3, ""},
    {"GetSpeed", getPrinterPrintSpeedData, 6, ""},
    {"SelfTest", setPrinterPrintSelfTestData, 9, ""},
    {"TphModel", getPrinterPrintTPHModelData, 15, ""},
    {"GetPaperType", getPrinterPrintPaperTypeData, 16, ""},
    {"LabelLearn", setPrinterPrintLabelLearnData, 18, ""},
    {"LackPaperLearn", setPrinterPrintLackPaperLearnData, 19, ""},
    {"LackPaper", getPrinterPrintLackPaperData, 20, ""},
    {"BadSpot", getPrinterPrintBadSpotDetectionData, 21, ""},
    {"Mileage", getPrinterPrintMileageData, 23, ""},
    {"ClearMileage", setPrinterPrintClearMileageData, 24, ""},
    {"GetFallback", getPrinterPrintFallbackData, 28, ""},
};

class PrintCommandTest : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(PrintCommandTest, Payload)
{
    const BuilderCase &c = GetParam();
    EXPECT_EQ(payloadOf(c.build(), c.cmdId), c.payload);
}

// Each test takes its row's name, so names must stay unique and usable as test names.
INSTANTIATE_TEST_SUITE_P(Builders, PrintCommandTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PrintCommands, CallerTextIsLeftAlone)
{
    // This is a writable array, not a literal, so a builder that rewrote the full-width comma in
    // place could do so, and the check below would see it.
    char text[] = "7\xEF\xBC\x8C" "3";
    freeSendPack(setPrinterPrintDarknessData(text));
    EXPECT_STREQ(text, "7\xEF\xBC\x8C" "3");
}

TEST(PrintCommands, FilterPageFramesExactly)
{
    // Unlike payloadOf, this compares every byte, including the length bytes 4 and 5 and the four
    // trailing bytes.
    EXPECT_EQ(toHex(take(setPrinterPrintSpeedData(5))), "A3 1E 1C 00 06 00 11 05 07 01 00 05 FD BD 04 22");
}

}  // namespace
