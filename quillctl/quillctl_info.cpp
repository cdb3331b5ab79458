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
    "Prints every reply and unprompted report of the printer as one JSON line\n"
    "({\"kind\":\"report\",\"command\":\"1/18\",...items}) until Ctrl-C.\n";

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
    SendPack queries[] = {getPrinterInfoNameData(),     getPrinterInfoSoftwareData(), getPrinterInfoHardwareData(),
                          getPrinterInfoProductData(),  getPrinterInfoBatteryData(),  getPrinterInfoTEMPData(),
                          getPrinterBleNameData(),      getPrinterBleMacData()};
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
    std::printf("Name:         %s\n", get(all, "devName").c_str());
    std::printf("Serial:       %s\n", get(all, "sn").c_str());
    std::printf("Firmware:     %s\n", get(all, "firmware").c_str());
    std::printf("Hardware:     %s (%s)\n", get(all, "hwVer").c_str(), get(all, "mcuChip").c_str());
    std::printf("Product:      type %s, %s dpi, %s dots wide\n", get(all, "devProdType").c_str(),
                get(all, "dpi").c_str(), get(all, "widthMaxDot").c_str());
    std::printf("Protocol:     version %s, algorithm %s, receive buffer %s bytes\n", get(all, "pVer").c_str(),
                get(all, "pAlgo").c_str(), get(all, "pBuffLength").c_str());
    std::printf("Battery:      %s V, %s %%, state %s\n", get(all, "batteryVoltage").c_str(),
                get(all, "batteryPercent").c_str(), get(all, "batteryState").c_str());
    std::printf("Temperature:  %s °C\n", get(all, "devTemp").c_str());
    std::printf("Bluetooth:    %s, %s\n", get(all, "btName").c_str(), get(all, "btMac").c_str());
    return kOk;
}

int runStatus(const Options &options)
{
    int exit = kOk;
    SessionPtr session(startQuery(options, kStatusUsage, exit));
    if (!session)
        return exit;
    Items state, battery, paper;
    if (!ask(session.get(), getPrinterInfoStateData(), state, exit) ||
        !ask(session.get(), getPrinterInfoBatteryData(), battery, exit) ||
        !ask(session.get(), getPrinterPrintPaperTypeData(), paper, exit))
        return exit;
    const auto word = static_cast<uint32_t>(std::strtoul(get(state, "printStatus").c_str(), nullptr, 10));
    const bool canPrint = quillStatusBlocking(word) == 0;
    Items all = state;
    merge(all, battery);
    merge(all, paper);
    all["statusText"] = statusText(word, options.chinese);
    all["canPrint"] = canPrint ? "true" : "false";
    if (options.json) {
        std::printf("%s\n", itemsJson(all).c_str());
    } else {
        std::printf("Status:   %s\n", all["statusText"].c_str());
        std::printf("Battery:  %s V, %s %%\n", get(battery, "batteryVoltage").c_str(),
                    get(battery, "batteryPercent").c_str());
        std::printf("Paper:    type %s, length %s\n", get(paper, "paperType").c_str(),
                    get(paper, "paperLength").c_str());
    }
    if (!canPrint) {
        char advice[256];
        quillStatusAdvice(word, advice, sizeof advice);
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
        items["kind"] = event.kind == 0x10 ? "report" : "reply";
        items["command"] = std::to_string(event.group) + "/" + std::to_string(event.command);
        quillFreeReply(event);
        std::printf("%s\n", itemsJson(items).c_str());
        std::fflush(stdout);
    }
    return kOk;
}

}  // namespace quill::ctl
