/*
 * Turns each delivered printer reply into JSON text for applications. getJsonString feeds one byte
 * to the decoder; when HAL_RT_AckToAPP_Process delivers a reply, analysisPack looks up its (group,
 * command) in kTable and builds the JSON in the decoder's shared jsonOutput. Depending on the
 * entry, the JSON is a record list (analysisDatas with kRecordCommands), a raw copy, one keyed
 * text or integer, download progress for group 2, or a fixed byte layout (special). All state sits
 * in the process-wide decoder record, so every call must come from the one thread that owns the
 * reply stream. A complete version reply also updates pDownFileBuffLength.
 */
#include "protocol/reply_json.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol/frame.h"
#include "protocol/reply_decoder.h"

namespace {

constexpr uint8_t kAnswer = 0x21;  // the printer answering a host command
constexpr uint8_t kReport = 0x10;  // a report the printer sends on its own
// Size of the per-record text buffer in analysisDatas; a text value needs one byte of it for the
// terminator.
constexpr size_t kValueArea = 200;

RTCmdDecodeInfo &decoder()
{
    return gstRTCmdDecodeInfo;
}

const char *dataText()
{
    return reinterpret_cast<const char *>(decoder().data);
}

// Reads at most four bytes, lowest first; for example {0x34, 0x12} gives 0x1234 = 4660, and count
// 0 gives 0.
uint32_t littleEndian(const uint8_t *bytes, size_t count)
{
    uint32_t value = 0;
    for (size_t k = 0; k < count && k < 4; k++)
        value |= static_cast<uint32_t>(bytes[k]) << (8 * k);
    return value;
}

enum class Format { integer, tenths, hundredths, text };

// Tenths and hundredths divide before printing: 253 becomes "25.3" as tenths and "2.53" as
// hundredths. Every other format, text included, prints the value as a decimal integer.
void formatNumber(char *out, size_t size, uint32_t value, Format format)
{
    switch (format) {
    case Format::tenths:
        std::snprintf(out, size, "%0.1lf", value / 10.0);
        break;
    case Format::hundredths:
        std::snprintf(out, size, "%0.2lf", value / 100.0);
        break;
    default:
        std::snprintf(out, size, "%d", static_cast<int32_t>(value));
        break;
    }
}

// Prints the object into the decoder's JSON output; false when it does not
// fit (the output is left empty).
bool printInto(cJSON *object)
{
    char *text = cJSON_Print(object);
    // The strict comparison keeps one byte for the terminator; a null result from cJSON_Print
    // counts as not fitting.
    bool fits = text && std::strlen(text) < sizeof decoder().jsonOutput;
    // Clearing the whole buffer before the copy leaves zeros after the text, so jsonOutput stays
    // terminated.
    std::memset(decoder().jsonOutput, 0, sizeof decoder().jsonOutput);
    if (fits)
        std::memcpy(decoder().jsonOutput, text, std::strlen(text));
    cJSON_free(text);
    return fits;
}

// A JSON object of string items; print() writes it into the output, and the
// object is deleted with the record.
struct Items {
    cJSON *object = cJSON_CreateObject();
    ~Items() { cJSON_Delete(object); }
    Items &add(const char *key, const char *value)
    {
        cJSON_AddStringToObject(object, key, value);
        return *this;
    }
    // Numbers are formatted and then stored as JSON strings, so every value this file writes is a
    // string; itemInteger depends on that.
    Items &add(const char *key, uint32_t value, Format format = Format::integer)
    {
        char text[32];
        formatNumber(text, sizeof text, value, format);
        return add(key, text);
    }
    bool print() { return printInto(object); }
};

// Maps a record's type byte to its JSON key and to the way its value is formatted.
struct RecordKey {
    uint8_t type;
    const char *key;
    Format format;
};

struct RecordCommand {
    uint8_t group, command;
    const RecordKey *keys;
    size_t count;
};

constexpr RecordKey kProtocol[] = {{1, "pVer", Format::integer}, {2, "pAlgo", Format::integer},
                                   {3, "pBuffLength", Format::integer}};
constexpr RecordKey kProduct[] = {{1, "devProdType", Format::integer}, {2, "supportPaperSize", Format::integer},
                                  {3, "dpi", Format::integer}, {4, "widthMaxDot", Format::integer}};
constexpr RecordKey kHardware[] = {{1, "hwVer", Format::text}, {2, "mcuChip", Format::text},
                                   {3, "powerMode", Format::integer}, {4, "powerVoltage", Format::integer}};
constexpr RecordKey kBattery[] = {{1, "batteryVoltage", Format::hundredths}, {2, "batteryPercent", Format::tenths},
                                  {3, "batteryState", Format::integer}};
constexpr RecordKey kState[] = {{1, "printStatus", Format::integer}, {2, "batteryPowerStatus", Format::integer}};
constexpr RecordKey kBuffer[] = {{1, "devBuff", Format::integer}, {2, "printStatus", Format::integer}};
constexpr RecordKey kBle[] = {{1, "bleConnectState", Format::integer}, {2, "bleCommunicationEnable", Format::integer}};
constexpr RecordKey kTph[] = {{1, "tphFactory", Format::integer}, {2, "tphModel", Format::text}};

// Takes the count from the array's own size, so a table row cannot state the wrong number of keys.
template <size_t N>
constexpr RecordCommand records(uint8_t group, uint8_t command, const RecordKey (&keys)[N])
{
    return {group, command, keys, N};
}

// Answer and report forms of one measurement share a key list, for example (1,14) and (1,15) both
// use kBattery. A command without a row here has its records checked but not named.
constexpr RecordCommand kRecordCommands[] = {
    records(1, 1, kProtocol), records(1, 4, kProduct), records(1, 10, kHardware), records(1, 14, kBattery),
    records(1, 15, kBattery), records(1, 18, kState),  records(1, 19, kState),    records(1, 31, kBuffer),
    records(4, 13, kBle),     records(5, 15, kTph),
};

const RecordCommand *recordCommand(uint8_t group, uint8_t command)
{
    for (const RecordCommand &c : kRecordCommands)
        if (c.group == group && c.command == command)
            return &c;
    return nullptr;
}

// What a reply of a command with a fixed meaning turns into.
enum class Reply { records, copy, text, integer, tenthsInteger, empty, silent, unhandled, special };

struct Entry {
    uint8_t group, command, kind;
    Reply reply;
    const char *key;
};

constexpr uint8_t kAnyKind = 0;

// Each (group, command) pair appears once; a pair that is not listed makes analysisPack return
// RT_REPLY_UNHANDLED. Group 2 entries are matched with any kind because download() reads the kind
// itself.
constexpr Entry kTable[] = {
    {1, 1, kAnswer, Reply::records, nullptr},
    {1, 3, kAnswer, Reply::copy, nullptr},
    {1, 4, kAnswer, Reply::records, nullptr},
    {1, 5, kAnswer, Reply::copy, nullptr},
    {1, 6, kAnswer, Reply::text, "sn"},
    {1, 8, kAnswer, Reply::text, "devName"},
    {1, 10, kAnswer, Reply::records, nullptr},
    {1, 11, kAnswer, Reply::text, "firmware"},
    {1, 12, kAnswer, Reply::integer, "devAutoPowerOffTime"},
    {1, 14, kAnswer, Reply::records, nullptr},
    {1, 15, kReport, Reply::records, nullptr},
    {1, 16, kAnswer, Reply::tenthsInteger, "devTemp"},
    {1, 17, kReport, Reply::tenthsInteger, "devTemp"},
    {1, 18, kReport, Reply::records, nullptr},
    {1, 19, kAnswer, Reply::records, nullptr},
    {1, 31, kReport, Reply::records, nullptr},
    {1, 7, kAnswer, Reply::empty, nullptr},
    {1, 9, kAnswer, Reply::empty, nullptr},
    {1, 13, kAnswer, Reply::empty, nullptr},
    {1, 20, kAnswer, Reply::empty, nullptr},
    {1, 21, kAnswer, Reply::empty, nullptr},
    {1, 22, kAnswer, Reply::empty, nullptr},
    {1, 24, kAnswer, Reply::empty, nullptr},
    {1, 25, kAnswer, Reply::empty, nullptr},
    {2, 1, kAnyKind, Reply::special, nullptr},
    {2, 2, kAnyKind, Reply::special, nullptr},
    {2, 3, kAnyKind, Reply::special, nullptr},
    {4, 1, kAnswer, Reply::text, "btName"},
    {4, 3, kAnswer, Reply::text, "btMac"},
    {4, 5, kAnswer, Reply::text, "btPinCode"},
    {4, 7, kAnswer, Reply::integer, "btUartBaudRate"},
    {4, 9, kAnswer, Reply::text, "btVer"},
    {4, 12, kReport, Reply::integer, "bluetoothWillDisconnect"},
    {4, 13, kAnswer, Reply::records, nullptr},
    {4, 2, kAnswer, Reply::empty, nullptr},
    {4, 4, kAnswer, Reply::empty, nullptr},
    {4, 6, kAnswer, Reply::empty, nullptr},
    {4, 8, kAnswer, Reply::empty, nullptr},
    {4, 10, kAnswer, Reply::empty, nullptr},
    {4, 11, kAnswer, Reply::empty, nullptr},
    {5, 1, kAnswer, Reply::special, nullptr},
    {5, 3, kAnswer, Reply::special, nullptr},
    {5, 6, kAnswer, Reply::integer, "printSpeed"},
    {5, 15, kAnswer, Reply::records, nullptr},
    {5, 16, kAnswer, Reply::special, nullptr},
    {5, 20, kAnswer, Reply::special, nullptr},
    {5, 21, kAnswer, Reply::special, nullptr},
    {5, 23, kAnswer, Reply::tenthsInteger, "printMileage"},
    {5, 28, kAnswer, Reply::tenthsInteger, "fallbackLength"},
    {5, 4, kAnswer, Reply::empty, nullptr},
    {5, 7, kAnswer, Reply::empty, nullptr},
    {5, 8, kAnswer, Reply::empty, nullptr},
    {5, 9, kAnswer, Reply::empty, nullptr},
    {5, 10, kAnswer, Reply::empty, nullptr},
    {5, 17, kAnswer, Reply::empty, nullptr},
    {5, 19, kAnswer, Reply::empty, nullptr},
    {5, 24, kAnswer, Reply::empty, nullptr},
    {5, 25, kAnswer, Reply::empty, nullptr},
    {5, 26, kAnswer, Reply::empty, nullptr},
    {5, 27, kAnswer, Reply::empty, nullptr},
    {5, 11, kAnswer, Reply::silent, nullptr},
    {5, 12, kAnswer, Reply::silent, nullptr},
    {5, 14, kAnswer, Reply::silent, nullptr},
    {5, 13, kAnyKind, Reply::silent, nullptr},
    {5, 2, kAnswer, Reply::unhandled, nullptr},
    {5, 18, kAnswer, Reply::unhandled, nullptr},
    {5, 22, kAnswer, Reply::unhandled, nullptr},
};

const Entry *findEntry(uint8_t group, uint8_t command)
{
    for (const Entry &e : kTable)
        if (e.group == group && e.command == command)
            return &e;
    return nullptr;
}

// The printer's status word is the first two data bytes, least significant first.
uint32_t deviceStatus()
{
    return littleEndian(decoder().data, 2);
}

uint32_t download(uint8_t command, bool answered)
{
    // These defaults stand for any reply that is not an answer: state 6, refused, with progress
    // "0.000" for commands other than 2 and 3.
    char progress[32] = "0.000";
    uint32_t state = 6;
    bool accepted = false;
    if (command == 2) {
        std::snprintf(progress, sizeof progress, "1.000");
        state = answered ? 3 : 6;
        accepted = answered;
    } else if (command == 3) {
        // The offset of the last package built over the file size.
        const float ratio = fileAllLength ? static_cast<float>(fileCurrentLength) / static_cast<float>(fileAllLength)
                                          : 0.0f;
        std::snprintf(progress, sizeof progress, "%0.3lf", static_cast<double>(ratio));
        if (answered) {
            const uint32_t s = deviceStatus();
            // For example, status 1 gives state 2 and acceptance, status 2 or 3 gives 6, and any
            // other status is passed on unchanged and refused.
            state = s == 1 ? 2 : s == 2 || s == 3 ? 6 : s;
            accepted = state == 2;
        }
    } else if (answered) {
        const uint32_t s = deviceStatus();
        // For command 1 and any command other than 2 or 3: status 1 gives state 1 (accepted), 2
        // gives 4, 3 gives 5.
        state = s == 1 ? 1 : s == 2 ? 4 : s == 3 ? 5 : s;
        accepted = state == 1;
    }
    Items items;
    items.add("downFileState", state).add("downFileProgress", progress);
    if (!items.print())
        return RT_REPLY_REFUSED;
    // The JSON is written even when the step is refused; getJsonString passes that text on for
    // group 2.
    return accepted ? RT_REPLY_JSON : RT_REPLY_REFUSED;
}

// Reads fixed byte offsets. The decoder zeroes the buffer past a reply's N data bytes, so a short
// reply yields zeros instead of stale bytes.
uint32_t special(uint8_t group, uint8_t command)
{
    const uint8_t *d = decoder().data;
    Items items;
    if (group == 5 && command == 1) {
        // The two capability bytes become "1" or "0" whatever their nonzero value.
        items.add("supportColourful", d[0] ? "1" : "0")
            .add("colorR", d[1])
            .add("colorG", d[2])
            .add("colorB", d[3])
            .add("supportGray", d[4] ? "1" : "0")
            .add("colorGray", d[5]);
    } else if (group == 5 && command == 3) {
        items.add("coarseDarkness", d[0]).add("fineDarkness", d[1]);
    } else if (group == 5 && command == 16) {
        const uint32_t v = littleEndian(d + 1, 2);
        char length[32];
        // For example, bytes 0x7B 0x00 after the type give v = 123, which prints as "12.3".
        std::snprintf(length, sizeof length, "%d.%d", static_cast<int>(v / 10), static_cast<int>(v % 10));
        items.add("paperType", d[0]).add("paperLength", length);
    } else if (group == 5 && command == 20) {
        items.add("correlationLackPaper", d[0]).add("reflexLackPaper", d[1]).add("FrontOptocouplerLackPaper", d[2]);
    } else if (group == 5 && command == 21) {
        items.add("badSpotDetection", d[0]).add("badSpotNumber", littleEndian(d + 1, 2));
    }
    return items.print() ? RT_REPLY_JSON : RT_REPLY_REFUSED;
}

// A text that does not parse counts as missing every key.
bool hasAllItems(const char *json, const char *const *keys, size_t count)
{
    cJSON *object = cJSON_Parse(json);
    bool all = object != nullptr;
    for (size_t i = 0; all && i < count; i++)
        all = cJSON_GetObjectItem(object, keys[i]) != nullptr;
    cJSON_Delete(object);
    return all;
}

// Values are JSON strings (see Items::add), so the number is parsed from the string; a missing key
// or a value that is not a string gives 0.
int32_t itemInteger(const char *json, const char *key)
{
    cJSON *object = cJSON_Parse(json);
    const char *value = cJSON_GetStringValue(cJSON_GetObjectItem(object, key));
    const int32_t result = value ? static_cast<int32_t>(std::strtol(value, nullptr, 10)) : 0;
    cJSON_Delete(object);
    return result;
}

}  // namespace

extern "C" {

void setJsonEmpty(void)
{
    std::memset(decoder().jsonOutput, 0, sizeof decoder().jsonOutput);
}

// The data bytes go out unwrapped and unescaped; a zero byte inside them ends the text for any
// reader.
void jsonStrCopy(void)
{
    setJsonEmpty();
    // At most 2045 data bytes: always room for them and a terminator.
    const size_t n = decoder().dataLength < sizeof decoder().jsonOutput ? decoder().dataLength
                                                                        : sizeof decoder().jsonOutput - 1;
    std::memcpy(decoder().jsonOutput, decoder().data, n);
}

// A null key or value is written as an empty string.
void setJsonStrKeyValue(const char *key, const char *value)
{
    Items items;
    items.add(key ? key : "", value ? value : "");
    items.print();
}

// Uses the data as a C string: it ends at the first zero byte, and the decoder's zero fill past
// the data terminates it.
void setJsonStrKey(const char *key)
{
    setJsonStrKeyValue(key, dataText());
}

// For example, count 2 with bytes 0xFA 0x00 gives 250, which prints as "250" in mode 0 and "25.0"
// in mode 1. Bytes beyond the fourth are ignored.
void setJsonIntValueWithKey(const char *key, uint8_t count, uint8_t mode)
{
    Items items;
    items.add(key ? key : "", littleEndian(decoder().data, count), mode == 1 ? Format::tenths : Format::integer);
    items.print();
}

// Each record is a type byte, a little-endian 16-bit length and the value. For example, with
// (group 1, command 1), 01 02 00 05 00 yields {"pVer": "5"}. An empty list yields an empty object.
uint32_t analysisDatas(const uint8_t *data, uint16_t count)
{
    if (!data)
        return RT_REPLY_REFUSED;
    // The key list comes from the delivered reply's group and code, not from the data. When it is
    // null, every record is still bounds-checked but none is written.
    const RecordCommand *command = recordCommand(decoder().group, decoder().code);
    Items items;
    size_t at = 0;
    while (at < count) {
        char value[kValueArea] = {};
        const uint8_t type = data[at++];
        // A header cut off after any byte refuses the whole list. Because of the `at == count`
        // test, a record of length 0 is accepted only when more bytes follow it.
        if (at == count)
            return RT_REPLY_REFUSED;
        const uint8_t low = data[at++];
        if (at == count)
            return RT_REPLY_REFUSED;
        const uint16_t length = static_cast<uint16_t>(low | data[at++] << 8);
        if (at == count || count - at < length)
            return RT_REPLY_REFUSED;
        const RecordKey *key = nullptr;
        // When two keys share a type, the later one wins; records of unknown type are skipped.
        for (size_t i = 0; command && i < command->count; i++)
            if (command->keys[i].type == type)
                key = &command->keys[i];
        const bool text = key && key->format == Format::text;
        // The value area holds 199 text bytes and a terminator.
        if (text && length >= kValueArea)
            return RT_REPLY_REFUSED;
        uint32_t integer = 0;
        if (text)
            std::memcpy(value, data + at, length);
        else
            integer = littleEndian(data + at, length);
        at += length;
        if (key) {
            if (text)
                items.add(key->key, value);
            else
                items.add(key->key, integer, key->format);
        }
    }
    return items.print() ? RT_REPLY_JSON : RT_REPLY_REFUSED;
}

uint32_t analysisPack(void)
{
    setJsonEmpty();
    // The order matters: clearing first ensures that no earlier JSON survives a refusal, and the
    // malformed check runs before any data is read.
    const RTCmdDecodeInfo &d = decoder();
    // A reply without data that fits its body carries nothing to read.
    if (RT_ReplyIsMalformed())
        return RT_REPLY_REFUSED;
    const Entry *entry = findEntry(d.group, d.code);
    if (!entry)
        return RT_REPLY_UNHANDLED;
    // Group 2 runs before the kind check because download() maps a reply of the wrong kind to a
    // refused step instead of rejecting it.
    if (d.group == 2)
        return download(d.code, d.kind == kAnswer);
    if (entry->kind != kAnyKind && d.kind != entry->kind)
        return RT_REPLY_REFUSED;
    switch (entry->reply) {
    case Reply::records:
        return analysisDatas(d.data, d.dataLength);
    case Reply::copy:
        jsonStrCopy();
        return RT_REPLY_JSON;
    case Reply::text:
        setJsonStrKey(entry->key);
        return RT_REPLY_JSON;
    case Reply::integer:
        // The length is narrowed to 8 bits before being used as the byte count.
        setJsonIntValueWithKey(entry->key, static_cast<uint8_t>(d.dataLength), 0);
        return RT_REPLY_JSON;
    case Reply::tenthsInteger:
        setJsonIntValueWithKey(entry->key, static_cast<uint8_t>(d.dataLength), 1);
        return RT_REPLY_JSON;
    case Reply::empty:
        return RT_REPLY_JSON;
    case Reply::silent:
        return RT_REPLY_NONE;
    case Reply::unhandled:
        return RT_REPLY_UNHANDLED;
    case Reply::special:
        return special(d.group, d.code);
    }
    return RT_REPLY_UNHANDLED;
}

uint32_t downFilePackageSizeFor(int32_t pBuffLength)
{
    if (pBuffLength < 33)
        return 0;
    // For example, 1024 gives 991 / 256 * 256 = 768, while 100 gives 67, which rounds to 0 and
    // becomes 512.
    const uint32_t size = static_cast<uint32_t>(pBuffLength - 33) / 256 * 256;
    // A printer that announces a buffer larger than one frame can carry
    // still gets packages that fit a frame: sending fewer bytes than it can
    // take is always safe.
    return size ? std::min(size, RT_DOWN_FILE_MAX_PACKAGE) : 512;
}

ReceivePack getJsonString(uint8_t byte)
{
    // Every byte is fed, so most calls complete no reply and return RT_REPLY_NONE with "{}".
    HAL_RT_Packet_Decode(byte);
    uint32_t result = RT_REPLY_NONE;
    if (HAL_RT_AckToAPP_Process() == 1)
        result = analysisPack();
    const RTCmdDecodeInfo &d = decoder();
    static const char *const kVersionKeys[] = {"pVer", "pAlgo", "pBuffLength"};
    // Only a complete version answer updates the process-wide download package size; a refused or
    // partial one keeps the previous size.
    if (result == RT_REPLY_JSON && d.group == 1 && d.code == 1 && hasAllItems(d.jsonOutput, kVersionKeys, 3))
        pDownFileBuffLength = downFilePackageSizeFor(itemInteger(d.jsonOutput, "pBuffLength"));

    // Refused download steps still carry their progress text; every other refusal and every
    // RT_REPLY_NONE gives "{}".
    const char *text = "{}";
    if (result == RT_REPLY_JSON && d.jsonOutput[0])
        text = d.jsonOutput;
    else if (result == RT_REPLY_REFUSED && d.group == 2 && d.jsonOutput[0])
        text = d.jsonOutput;
    ReceivePack pack{};
    pack.result = result;
    // These are read from the decoder even when this byte completed nothing, so they describe the
    // last delivered reply.
    pack.kind = d.kind;
    pack.group = d.group;
    pack.command = d.code;
    pack.failed = result != RT_REPLY_NONE && result != RT_REPLY_JSON ? 1 : 0;
    // The pack owns its own copy, so later bytes that overwrite jsonOutput do not change it.
    pack.text = strdup(text);
    return pack;
}

void freeReceivePack(ReceivePack pack)
{
    std::free(pack.text);
}

}  // extern "C"
