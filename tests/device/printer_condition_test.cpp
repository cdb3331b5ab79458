// The printer's conditions in plain words: what stops printing, with what to
// do, and every other bit named.
#include <gtest/gtest.h>

#include <string>

#include "device/printer_condition.h"

namespace {

std::string advice(uint32_t status, size_t size = 512)
{
    char text[512];
    quillStatusAdvice(status, text, size);
    return text;
}

std::string words(uint32_t status)
{
    char text[512];
    quillStatusWords(status, text, sizeof text);
    return text;
}

TEST(PrinterCondition, EachStoppingBitHasItsAdvice)
{
    struct Case {
        uint32_t status;
        const char *advice;
    };
    const Case cases[] = {
        {0x0000, ""},
        {0x0080, ""},  // printing does not stop a job
        {0x0002, "Out of paper: load paper to continue"},
        {0x0001, "Lid open: close the lid to continue"},
        {0x0004, "Paper jam: clear the jammed paper to continue"},
        {0x0008, "Print head too hot: let it cool down to continue"},
        {0x0040, "Battery too low: charge the printer to continue"},
        {0x2000, "Switching off: switch the printer on again"},
        {0x0003, "Lid open: close the lid to continue; Out of paper: load paper to continue"},
        {0x0082, "Out of paper: load paper to continue"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(advice(c.status), c.advice) << std::hex << c.status;
}

TEST(PrinterCondition, EveryBitIsNamedAndNothingIsReady)
{
    EXPECT_EQ(words(0), "Ready");
    EXPECT_EQ(words(0x0080), "Printing");
    EXPECT_EQ(words(0x0082), "Out of paper: load paper to continue; Printing");
    EXPECT_EQ(words(0x1800), "Paper sensor not calibrated; Will switch off soon");
    // Bits the printer gives no meaning to are still shown, by number.
    EXPECT_EQ(words(0x10000), "Condition 16");
    for (uint32_t bit = 0; bit < 14; bit++)
        EXPECT_EQ(words(1u << bit).find("Condition"), std::string::npos) << bit;
}

TEST(PrinterCondition, ShortBuffersStayTerminated)
{
    EXPECT_EQ(advice(0x0002, 4), "Out");
    EXPECT_EQ(advice(0x0002, 1), "");
    quillStatusAdvice(0x0002, nullptr, 10);  // nothing to write to
}

}  // namespace
