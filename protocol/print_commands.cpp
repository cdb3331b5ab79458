/*
 * Builds group 5 print-setting frames, each a plain command frame of kind 1/1 made by printCommand
 * through rtGetProtocolPack. Two setters take text. firstTwoTokens turns the full-width comma into
 * an ASCII one in place, then keeps the first two non-empty fields, and tokenValue reads each
 * field as a number. The darkness and feed setters check or cap the values they read before
 * packing them into a fixed-size payload; other setters only range-check a byte.
 */
#include "protocol/print_commands.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kPrintGroup = 5;

// Without arguments the frame has no payload and dataLen 0, so a null payload is accepted.
SendPack printCommand(uint8_t cmdId, const uint8_t *payload = nullptr, uint16_t length = 0)
{
    ProtocolHead head{};
    head.cmdGroup = kPrintGroup;
    head.cmdId = cmdId;
    head.encryptMode = 0;
    head.typeHigh = 1;
    head.typeLow = 1;
    head.dataLen = length;
    return rtGetProtocolPack(head, payload);
}

SendPack printCommandByte(uint8_t cmdId, uint8_t value)
{
    // The byte lives on this stack frame only during the call, so the payload must be copied into
    // the frame while the call runs.
    return printCommand(cmdId, &value, 1);
}

// Rewrites every occurrence of pattern in text, left to right and without
// overlaps. The replacement must not be longer than the pattern, which must
// not be empty.
void strReplece(char *text, const char *pattern, const char *replacement)
{
    // The replacement is never longer than the pattern, so out never passes in and the rewrite can
    // happen in the same buffer.
    const size_t patternLength = std::strlen(pattern);
    const size_t replacementLength = std::strlen(replacement);
    if (patternLength == 0 || replacementLength > patternLength)
        return;
    char *out = text;
    for (const char *in = text; *in;) {
        if (std::strncmp(in, pattern, patternLength) == 0) {
            std::memmove(out, replacement, replacementLength);
            out += replacementLength;
            in += patternLength;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

// The first two comma-separated tokens of text, empty fields skipped; the
// full-width comma counts as a comma.
std::vector<std::string> firstTwoTokens(const char *text)
{
    std::vector<std::string> tokens;
    if (!text)
        return tokens;
    std::string copy(text);
    // The three-byte full-width comma becomes a one-byte comma, shortening the text in place.
    strReplece(copy.data(), "\xEF\xBC\x8C", ",");
    // strReplece writes its own terminator earlier, so the string is cut to that point; otherwise
    // the old trailing bytes would stay in its size.
    copy.resize(std::strlen(copy.c_str()));
    size_t start = 0;
    while (tokens.size() < 2 && start < copy.size()) {
        size_t end = copy.find(',', start);
        if (end == std::string::npos)
            end = copy.size();
        if (end > start)
            tokens.push_back(copy.substr(start, end - start));
        // Steps past the comma; for ",,5,7" the empty fields are skipped and the tokens are "5"
        // and "7".
        start = end + 1;
    }
    return tokens;
}

// atoi's reading (leading blanks, one sign, leading digits, 0 without digits),
// defined for out-of-range text too.
int tokenValue(const std::string &token)
{
    return static_cast<int>(std::strtol(token.c_str(), nullptr, 10));
}

uint8_t darknessLevel(const std::string &token)
{
    // Truncated to a byte before the cap: "300" gives 44 then 15, "260" gives 4, "-1" gives 255
    // then 15.
    uint8_t value = static_cast<uint8_t>(tokenValue(token));
    return value > 15 ? 15 : value;
}

}  // namespace

extern "C" {

SendPack getPrinterPrintColorSupportData(void) { return printCommand(0x01); }
SendPack getPrinterPrintDarknessData(void) { return printCommand(0x03); }

SendPack setPrinterPrintDarknessData(const char *text)
{
    std::vector<std::string> tokens = firstTwoTokens(text);
    if (tokens.empty())
        return rtGetEmptyProtocolPack();
    uint8_t payload[3];
    // Selector 3 carries both levels; selector 0 carries the coarse level alone with the fine byte
    // 0.
    if (tokens.size() == 2) {
        payload[0] = 3;
        payload[1] = darknessLevel(tokens[0]);
        payload[2] = darknessLevel(tokens[1]);
    } else {
        payload[0] = 0;
        payload[1] = darknessLevel(tokens[0]);
        payload[2] = 0;
    }
    return printCommand(0x04, payload, sizeof payload);
}

SendPack getPrinterPrintSpeedData(void) { return printCommand(0x06); }
SendPack setPrinterPrintSpeedData(uint8_t speed) { return printCommandByte(0x07, speed); }

SendPack setPrinterPrintFeedData(const char *text)
{
    std::vector<std::string> tokens = firstTwoTokens(text);
    if (tokens.size() < 2)
        return rtGetEmptyProtocolPack();
    // The mode is truncated to a byte before the check, so "257,10" passes as mode 1.
    uint8_t mode = static_cast<uint8_t>(tokenValue(tokens[0]));
    uint16_t distance = static_cast<uint16_t>(tokenValue(tokens[1]));
    if (mode != 1 && mode != 2)
        return rtGetEmptyProtocolPack();
    // The distance is sent low byte first: "1,70000" keeps 4464 (0x1170) and sends 01 70 11.
    const uint8_t payload[3] = {mode, static_cast<uint8_t>(distance), static_cast<uint8_t>(distance >> 8)};
    return printCommand(0x08, payload, sizeof payload);
}

SendPack setPrinterPrintSelfTestData(void) { return printCommand(0x09); }
SendPack setPrinterPrintQRcodeData(uint8_t value) { return printCommandByte(0x0A, value); }
SendPack getPrinterPrintTPHModelData(void) { return printCommand(0x0F); }
SendPack getPrinterPrintPaperTypeData(void) { return printCommand(0x10); }

SendPack setPrinterPrintPaperTypeData(uint8_t paperType)
{
    // Only values 0, 1 and 2 are sent; anything larger gives the empty pack.
    if (paperType > 2)
        return rtGetEmptyProtocolPack();
    return printCommandByte(0x11, paperType);
}

SendPack setPrinterPrintLabelLearnData(void) { return printCommand(0x12); }
SendPack setPrinterPrintLackPaperLearnData(void) { return printCommand(0x13); }
SendPack getPrinterPrintLackPaperData(void) { return printCommand(0x14); }
SendPack getPrinterPrintBadSpotDetectionData(void) { return printCommand(0x15); }
SendPack getPrinterPrintMileageData(void) { return printCommand(0x17); }
SendPack setPrinterPrintClearMileageData(void) { return printCommand(0x18); }

SendPack setPrinterPrintActionData(uint8_t action)
{
    if (action < 1 || action > 3)
        return rtGetEmptyProtocolPack();
    return printCommandByte(0x1A, action);
}

SendPack setPrinterPrintFallbackData(uint16_t fallbackLength)
{
    // Little-endian two-byte payload: 300 is sent as 2C 01.
    const uint8_t payload[2] = {static_cast<uint8_t>(fallbackLength), static_cast<uint8_t>(fallbackLength >> 8)};
    return printCommand(0x1B, payload, sizeof payload);
}

SendPack getPrinterPrintFallbackData(void) { return printCommand(0x1C); }

}  // extern "C"
