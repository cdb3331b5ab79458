/*
 * Checks PrinterStatusFill, which appends one Chinese and one English text for each set status bit
 * to two caller buffers. fill copies a starting text into zeroed 256-byte buffers, calls it and
 * returns both strings. The cases show that the texts come in bit order and that bits from 0x4000
 * up add nothing. They also show that all fourteen texts fit in 170 and 191 bytes, and that the
 * function terminates a buffer it was not given cleared.
 */
#include "protocol/status_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Texts {
    std::string chinese, english;
};

Texts fill(uint32_t status, const char *chineseBefore = "", const char *englishBefore = "")
{
    // The buffers are zeroed so the copied start text, and anything appended after it, is
    // terminated. 256 bytes leave room for the longest texts.
    char chinese[256] = {}, english[256] = {};
    std::strcpy(chinese, chineseBefore);
    std::strcpy(english, englishBefore);
    PrinterStatusFill(status, chinese, english);
    return {chinese, english};
}

TEST(PrinterStatusFill, TextsInBitOrder)
{
    struct Case {
        uint32_t status;
        const char *chinese, *english;
    };
    // 0x2080 sets bits 7 and 13, giving Printing and then Shutting Down. 0x4000 and 0xFFFFC000 set
    // only bits past the fourteen known ones, so nothing is added.
    const Case cases[] = {
        {0x0003, "开盖;缺纸;", "Lid Opened;Lack Paper;"},
        {0x2080, "打印中;关机中;", "Printing;Shutting Down;"},
        {0x0400, "PSRAM 异常;", "Psram Error;"},
        {0x4000, "", ""},
        {0xFFFFC000u, "", ""},
        {0, "", ""},
    };
    for (const Case &c : cases) {
        const Texts texts = fill(c.status);
        EXPECT_EQ(texts.chinese, c.chinese) << std::hex << c.status;
        EXPECT_EQ(texts.english, c.english) << std::hex << c.status;
    }
}

TEST(PrinterStatusFill, AllFourteenFitTheDocumentedRoom)
{
    // 0x3FFF sets the low fourteen bits, one for each text.
    const Texts all = fill(0x3FFF);
    EXPECT_EQ(all.chinese.size(), 170u);
    EXPECT_EQ(all.english.size(), 191u);
    EXPECT_EQ(all.english,
              "Lid Opened;Lack Paper;Paper Jammed;Over Heated;No Printer Header;High Voltage;Low Voltage;Printing;"
              "Cutter Error;Font Memory Error;Psram Error;No Lack Paper Learn;Will Shut Down;Shutting Down;");
    EXPECT_EQ(all.chinese, "开盖;缺纸;卡纸;过温;无打印机片头;电压过高;电压过低;打印中;切刀错误;字库存储器异常;"
                           "PSRAM 异常;未缺纸学习;即将关机;关机中;");
    EXPECT_EQ(fill(0xFFFFFFFFu).english, all.english);
}

TEST(PrinterStatusFill, AppendsToWhatIsThere)
{
    const Texts texts = fill(0x0002, "旧;", "Old;");
    EXPECT_EQ(texts.chinese, "旧;缺纸;");
    EXPECT_EQ(texts.english, "Old;Lack Paper;");
}

TEST(PrinterStatusFill, TerminatesAnUnclearedBuffer)
{
    // 192 bytes leave room for the 191-byte English text and its terminator. Every byte but the
    // first is 'x', so the string checks fail unless PrinterStatusFill writes its own terminator.
    char chinese[192], english[192];
    std::memset(chinese, 'x', sizeof chinese);
    std::memset(english, 'x', sizeof english);
    chinese[0] = english[0] = '\0';
    PrinterStatusFill(0x0001, chinese, english);
    EXPECT_STREQ(english, "Lid Opened;");
    EXPECT_STREQ(chinese, "开盖;");
}

}  // namespace
