#include "device/printer_condition.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/status_text.h"

namespace {

struct Advice {
    uint32_t bit;
    const char *what;
};

constexpr Advice kAdvice[] = {
    {0x0001, "close the lid"},
    {0x0002, "load paper"},
    {0x0004, "clear the paper jam"},
    {0x0008, "let the print head cool down"},
    {0x0010, "check the print head"},
    {0x0020, "use the printer's own charger"},
    {0x0040, "charge the printer"},
    {0x0100, "check the cutter"},
    {0x0400, "switch the printer off and on"},
    {0x2000, "switch the printer on again"},
};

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
    text[0] = '\0';
    const uint32_t blocking = quillStatusBlocking(status);
    if (!blocking)
        return;
    char chinese[192] = {}, english[192] = {};
    PrinterStatusFill(blocking, chinese, english);
    std::string line = english;
    line += " - ";
    bool first = true;
    for (const Advice &advice : kAdvice) {
        if (blocking & advice.bit) {
            line += first ? "" : ", ";
            line += advice.what;
            first = false;
        }
    }
    line += ", then try again";
    std::snprintf(text, size, "%s", line.c_str());
}

}  // extern "C"
