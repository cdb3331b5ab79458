/*
 * Turns a printer status word into plain text from one table of bits and their words.
 * quillStatusAdvice keeps only the bits in QUILL_STATUS_CANNOT_PRINT. quillStatusWords takes every
 * bit and names unknown ones by number. Both join entries with "; " in table order and copy the
 * line into the caller's buffer.
 */
#include "device/printer_condition.h"

#include <cstdio>
#include <string>

namespace {

// What each bit of the status word means to someone at the printer, and what
// to do about it when it stops printing. Bits 0..13 are the printer's; the
// order is the order the words are given in.
struct Condition {
    uint32_t bit;
    const char *words;
};

constexpr Condition kConditions[] = {
    {0x0001, "Lid open: close the lid to continue"},
    {0x0002, "Out of paper: load paper to continue"},
    {0x0004, "Paper jam: clear the jammed paper to continue"},
    {0x0008, "Print head too hot: let it cool down to continue"},
    {0x0010, "No print head: check that the print head is fitted"},
    {0x0020, "Voltage too high: use the printer's own charger"},
    {0x0040, "Battery too low: charge the printer to continue"},
    {0x0100, "Cutter error: check the cutter"},
    {0x0400, "Memory error: switch the printer off and on"},
    {0x2000, "Switching off: switch the printer on again"},
    {0x0080, "Printing"},
    {0x0200, "Font memory error"},
    {0x0800, "Paper sensor not calibrated"},
    {0x1000, "Will switch off soon"},
};

void append(std::string &line, const char *words)
{
    if (!line.empty())
        line += "; ";
    line += words;
}

void put(const std::string &line, char *text, size_t size)
{
    // snprintf cuts the line to size - 1 bytes, possibly in the middle of a condition, and always
    // terminates it.
    std::snprintf(text, size, "%s", line.c_str());
}

}  // namespace

extern "C" {

uint32_t quillStatusBlocking(uint32_t status)
{
    return status & QUILL_STATUS_CANNOT_PRINT;
}

void quillStatusAdvice(uint32_t status, char *text, size_t size)
{
    if (!text || size == 0)
        return;
    // A status whose set bits all lie outside the blocking mask leaves line empty, so the text is
    // empty.
    std::string line;
    for (const Condition &condition : kConditions)
        if (quillStatusBlocking(status) & condition.bit)
            append(line, condition.words);
    put(line, text, size);
}

void quillStatusWords(uint32_t status, char *text, size_t size)
{
    if (!text || size == 0)
        return;
    std::string line;
    // named gathers every bit the table knows; any other set bit, such as 0x4000, is written as
    // "Condition 14".
    uint32_t named = 0;
    for (const Condition &condition : kConditions) {
        named |= condition.bit;
        if (status & condition.bit)
            append(line, condition.words);
    }
    for (uint32_t bit = 0; bit < 32; bit++)
        if (status & ~named & (1u << bit))
            append(line, ("Condition " + std::to_string(bit)).c_str());
    // Status 0 yields "Ready" here, while quillStatusAdvice gives an empty text for it.
    put(line.empty() ? "Ready" : line, text, size);
}

}  // extern "C"
