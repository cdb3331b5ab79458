// quillctl info, status and watch: what the printer says about itself.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "device/printer_condition.h"
#include "protocol/device_commands.h"
#include "protocol/print_commands.h"
#include "protocol/status_text.h"
#include "quillctl/quillctl.h"

namespace quill::ctl {

namespace {

std::string get(const Items &items, const char *key)
{
    const auto it = items.find(key);
    return it == items.end() ? "?" : it->second;
}

// An item as the terminal may show it: the printer chooses these bytes.
std::string show(const Items &items, const char *key)
{
    return shown(get(items, key));
}

void merge(Items &into, const Items &from)
{
    for (const auto &[key, value] : from)
        into[key] = value;
}

// The status word's text in the chosen language; "ready" when no bit is set.
std::string statusText(uint32_t status, bool chinese)
{
    char zh[256] = {}, en[256] = {};
    PrinterStatusFill(status, zh, en);
    const char *text = chinese ? zh : en;
    if (!*text)
        return chinese ? "就绪" : "ready";
    return text;
}

const char kInfoUsage[] =
    "usage: quillctl info [--json]\n"
    "Protocol version and buffer size, serial number, name, firmware, hardware,\n"
    "product (dots per inch, width in dots), battery, temperature, Bluetooth name\n"
    "and address. --json prints the printer's own keys in one object.\n";

const char kStatusUsage[] =
    "usage: quillctl status [--json] [--lang en|zh]\n"
    "The status word in words, battery and paper. Exit status 2 when the printer\n"
    "cannot print (lid open, no paper, paper jam, overheated, ...).\n";

const char kWatchUsage[] =
    "usage: quillctl watch\n"
    "Prints the printer's current status as one JSON line (as status --json gives\n"
    "it, with \"kind\":\"status\"), then every change it reports or answers unasked,\n"
    "one JSON line each ({\"kind\":\"report\",\"command\":\"1/18\",...items}; a status\n"
    "word comes with statusText and canPrint), until Ctrl-C.\n";

uint32_t statusWord(const Items &items)
{
    return static_cast<uint32_t>(std::strtoul(get(items, "printStatus").c_str(), nullptr, 10));
}

// Items that carry the status word get it in words too, and whether the
// printer can print.
void addStatusWords(Items &items, bool chinese)
{
    if (items.count("printStatus") == 0)
        return;
    const uint32_t word = statusWord(items);
    items["statusText"] = statusText(word, chinese);
    items["canPrint"] = quillStatusBlocking(word) == 0 ? "true" : "false";
}

// The status word, battery and paper in one set of items, with the status
// in words; false with exit set after printing why.
bool currentStatus(QuillSession *session, const Options &options, Items &all, int &exit)
{
    Items battery, paper;
    if (!ask(session, getPrinterInfoStateData(), all, exit) ||
        !ask(session, getPrinterInfoBatteryData(), battery, exit) ||
        !ask(session, getPrinterPrintPaperTypeData(), paper, exit))
        return false;
    merge(all, battery);
    merge(all, paper);
    addStatusWords(all, options.chinese);
    return true;
}

// The start of info, status and watch: --help answered (null, exit kOk), no
// arguments taken, the session opened on a printer that answers; null with
// exit set after printing why.
QuillSession *startQuery(const Options &options, const char *usage, int &exit)
{
    exit = kOk;
    if (wantsHelp(options, usage) || extraArguments(options, 0, exit))
        return nullptr;
    return openAnsweringSession(options, exit);
}

}  // namespace

int runInfo(const Options &options)
{
    int exit = kOk;
    SessionPtr session(startQuery(options, kInfoUsage, exit));
    if (!session)
        return exit;
    const QuillConnection c = quillSessionConnection(session.get());
    Items all{{"pVer", std::to_string(c.protocolVersion)},
              {"pAlgo", std::to_string(c.algorithm)},
              {"pBuffLength", std::to_string(c.bufferSize)},
              {"sn", c.serial}};
    // The serial again: the connection keeps only its first 63 bytes.
    SendPack queries[] = {getPrinterInfoSNData(),       getPrinterInfoNameData(),     getPrinterInfoSoftwareData(),
                          getPrinterInfoHardwareData(), getPrinterInfoProductData(),  getPrinterInfoBatteryData(),
                          getPrinterInfoTEMPData(),     getPrinterBleNameData(),      getPrinterBleMacData()};
    size_t next = 0;
    for (; next < sizeof queries / sizeof queries[0]; next++) {
        Items items;
        if (!ask(session.get(), queries[next], items, exit))
            break;
        merge(all, items);
    }
    for (next++; next < sizeof queries / sizeof queries[0]; next++)
        freeSendPack(queries[next]);
    if (exit != kOk)
        return exit;
    if (options.json) {
        std::printf("%s\n", itemsJson(all).c_str());
        return kOk;
    }
    std::printf("Name:         %s\n", show(all, "devName").c_str());
    std::printf("Serial:       %s\n", show(all, "sn").c_str());
    std::printf("Firmware:     %s\n", show(all, "firmware").c_str());
    std::printf("Hardware:     %s (%s)\n", show(all, "hwVer").c_str(), show(all, "mcuChip").c_str());
    std::printf("Product:      type %s, %s dpi, %s dots wide\n", show(all, "devProdType").c_str(),
                show(all, "dpi").c_str(), show(all, "widthMaxDot").c_str());
    std::printf("Protocol:     version %s, algorithm %s, receive buffer %s bytes\n", show(all, "pVer").c_str(),
                show(all, "pAlgo").c_str(), show(all, "pBuffLength").c_str());
    std::printf("Battery:      %s V, %s %%, state %s\n", show(all, "batteryVoltage").c_str(),
                show(all, "batteryPercent").c_str(), show(all, "batteryState").c_str());
    std::printf("Temperature:  %s °C\n", show(all, "devTemp").c_str());
    std::printf("Bluetooth:    %s, %s\n", show(all, "btName").c_str(), show(all, "btMac").c_str());
    return kOk;
}

int runStatus(const Options &options)
{
    int exit = kOk;
    SessionPtr session(startQuery(options, kStatusUsage, exit));
    if (!session)
        return exit;
    Items all;
    if (!currentStatus(session.get(), options, all, exit))
        return exit;
    if (options.json) {
        std::printf("%s\n", itemsJson(all).c_str());
    } else {
        // In plain words; --json and --lang zh keep the printer's own texts.
        char words[512];
        quillStatusWords(statusWord(all), words, sizeof words);
        std::printf("Status:   %s\n", options.chinese ? all["statusText"].c_str() : words);
        std::printf("Battery:  %s V, %s %%\n", show(all, "batteryVoltage").c_str(),
                    show(all, "batteryPercent").c_str());
        std::printf("Paper:    type %s, length %s\n", show(all, "paperType").c_str(),
                    show(all, "paperLength").c_str());
    }
    if (all["canPrint"] != "true") {
        char advice[256];
        quillStatusAdvice(statusWord(all), advice, sizeof advice);
        return failWith(kCannotPrint, std::string("the printer cannot print: ") + advice);
    }
    return kOk;
}

int runWatch(const Options &options)
{
    int exit = kOk;
    SessionPtr session(startQuery(options, kWatchUsage, exit));
    if (!session)
        return exit;
    setInterruptible(session.get());
    Items known;
    if (!currentStatus(session.get(), options, known, exit))
        return exit;
    Items first = known;
    first["kind"] = "status";
    std::printf("%s\n", itemsJson(first).c_str());
    std::fflush(stdout);
    while (!interrupted()) {
        QuillReply event{};
        QuillDeviceStatus status{};
        const int32_t got = quillSessionNextEvent(session.get(), 250, &event, &status);
        if (got < 0)
            return failDevice(status);
        if (got == 0)
            continue;
        Items items;
        parseItems(event.json, items);
        addStatusWords(items, options.chinese);
        // A report that repeats what is known (one that crossed the first
        // questions, a battery report at the same charge) is no change.
        bool news = items.empty();
        for (const auto &[key, value] : items) {
            const auto it = known.find(key);
            news = news || it == known.end() || it->second != value;
            known[key] = value;
        }
        items["kind"] = event.kind == 0x10 ? "report" : "reply";
        items["command"] = std::to_string(event.group) + "/" + std::to_string(event.command);
        quillFreeReply(event);
        if (!news)
            continue;
        std::printf("%s\n", itemsJson(items).c_str());
        std::fflush(stdout);
    }
    return kOk;
}

}  // namespace quill::ctl
