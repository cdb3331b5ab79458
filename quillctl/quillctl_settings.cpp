// quillctl get, set, selftest, feed and reset. Values are the printer's raw
// values, checked against what its commands can carry.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "protocol/device_commands.h"
#include "protocol/print_commands.h"
#include "quillctl/quillctl.h"

namespace quill::ctl {

namespace {

// The keys accepted here match the names in kGetters; clock is left out because it cannot be read.
const char kGetUsage[] =
    "usage: quillctl get [darkness|speed|power-off|bt-name|paper-type] [--json]\n"
    "Reads one setting, or all of them. The clock cannot be read back.\n";

// Printed by wantsHelp; the ranges listed are those setter checks.
const char kSetUsage[] =
    "usage: quillctl set SETTING VALUE [--json]\n"
    "Says what it set (\"darkness set to 12\"); --json prints the printer's answer\n"
    "(its items) with \"setting\" and \"value\" (the clock in seconds since 1970).\n"
    "  darkness COARSE[,FINE]  0-15 each (one value leaves the fine darkness)\n"
    "  speed N                 0-255, as the printer counts (the driver uses 1-5)\n"
    "  power-off MINUTES       0-65535, automatic power-off time\n"
    "  clock now|SECONDS       the printer's clock, from now or seconds since 1970\n"
    "  bt-name NAME            Bluetooth name, up to 32 bytes\n"
    "  paper-type N            0, 1 or 2\n";

// Shared by selftest, feed and reset; only feed takes an argument.
const char kActionUsage[] =
    "usage: quillctl selftest | quillctl feed [DISTANCE] | quillctl reset\n"
    "selftest prints the self-test page; feed feeds paper (DISTANCE 0-65535 in the\n"
    "printer's units, default 10); reset resets the printer.\n";

// keys[1] null means the setting shows a single value; otherwise two values are joined on one
// line.
struct Getter {
    const char *name;
    SendPack (*query)();
    const char *keys[2];  // items shown in human output
};

// Table order is the order `quillctl get` with no setting asks and prints.
constexpr Getter kGetters[] = {
    {"darkness", getPrinterPrintDarknessData, {"coarseDarkness", "fineDarkness"}},
    {"speed", getPrinterPrintSpeedData, {"printSpeed", nullptr}},
    {"power-off", getPrinterInfoShutdownTimeData, {"devAutoPowerOffTime", nullptr}},
    {"bt-name", getPrinterBleNameData, {"btName", nullptr}},
    {"paper-type", getPrinterPrintPaperTypeData, {"paperType", "paperLength"}},
};

// A whole decimal number from 0 to most.
bool number(const std::string &text, unsigned long most, unsigned long &value)
{
    // Digits only, so a sign, a blank or "0x" fails where strtoul alone would accept them; the
    // length cap limits what strtoul is given.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return value <= most;
}

// No command: problem says why.
SendPack refuse(std::string &problem, std::string why)
{
    // Returns the empty pack, which callers recognise by its null data, with the reason left in
    // problem.
    problem = std::move(why);
    return rtGetEmptyProtocolPack();
}

// The clock as people read it: "2026-12-13 08:40:00 UTC".
std::string utcText(time_t seconds)
{
    // Stays empty if gmtime_r fails, so the message then shows no time.
    char text[64] = "";
    struct tm parts {};
    if (gmtime_r(&seconds, &parts))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// The command for `set name value`, with what it sets in words in `set`
// ("darkness set to 12") and value as sent (the clock's "now" in seconds);
// the empty pack and a message when the value does not fit.
SendPack setter(const std::string &name, std::string &value, std::string &set, std::string &problem)
{
    // Built from the value as typed; the clock replaces it with readable UTC, and power-off adds
    // its unit.
    set = name + " set to " + shown(value);
    unsigned long n = 0;
    if (name == "darkness") {
        const size_t comma = value.find(',');
        unsigned long fine = 0;
        // Both parts are checked, but the command is given the text as typed. "5," fails because
        // the empty fine part is not a number.
        if (!number(value.substr(0, comma), 15, n) ||
            (comma != std::string::npos && !number(value.substr(comma + 1), 15, fine)))
            return refuse(problem, "darkness takes COARSE or COARSE,FINE, each 0-15");
        return setPrinterPrintDarknessData(value.c_str());
    }
    if (name == "speed") {
        if (!number(value, 255, n))
            return refuse(problem, "speed takes 0-255");
        return setPrinterPrintSpeedData(static_cast<uint8_t>(n));
    }
    if (name == "power-off") {
        if (!number(value, 65535, n))
            return refuse(problem, "power-off takes minutes, 0-65535");
        // "power-off 1" says "minute", any other number "minutes".
        set += n == 1 ? " minute" : " minutes";
        return setPrinterInfoShutdownTimeData(static_cast<uint16_t>(n));
    }
    if (name == "clock") {
        // "now" is read at this moment, and value is rewritten to those seconds so --json reports
        // what was sent.
        if (value == "now")
            n = static_cast<unsigned long>(std::time(nullptr));
        else if (!number(value, 0xFFFFFFFFul, n))
            return refuse(problem, "clock takes now, or seconds since 1970");
        value = std::to_string(n);
        set = "clock set to " + utcText(static_cast<time_t>(n));
        return setPrinterInfoUTCDataAt(static_cast<time_t>(n));
    }
    if (name == "bt-name") {
        // Counts bytes, not characters; an empty name passes.
        if (value.size() > 32)
            return refuse(problem, "bt-name takes at most 32 bytes");
        return setPrinterBleNameData(value.c_str());
    }
    if (name == "paper-type") {
        if (!number(value, 2, n))
            return refuse(problem, "paper-type takes 0, 1 or 2");
        return setPrinterPrintPaperTypeData(static_cast<uint8_t>(n));
    }
    return refuse(problem,
                  "unknown setting \"" + name + "\": darkness, speed, power-off, clock, bt-name or paper-type");
}

}  // namespace

int runGet(const Options &options)
{
    if (wantsHelp(options, kGetUsage))
        return kOk;
    int exit = kOk;
    // At most one setting name is accepted.
    if (extraArguments(options, 1, exit))
        return exit;
    const std::string wanted = options.args.empty() ? "" : options.args[0];
    // Refused before any session is opened, with a hint to set it instead.
    if (wanted == "clock")
        return failWith(kUsage, "the printer cannot report its clock; `quillctl set clock now` sets it");
    // No name means all settings; a name outside the table is refused before the printer is
    // contacted.
    bool known = wanted.empty();
    for (const Getter &g : kGetters)
        known = known || wanted == g.name;
    if (!known)
        return failWith(kUsage, "unknown setting \"" + wanted + "\": darkness, speed, power-off, bt-name or "
                                                                "paper-type");
    // A capture file is turned away here, since get needs replies.
    SessionPtr session(openAnsweringSession(options, exit));
    if (!session)
        return exit;
    Items all;
    // Asks each chosen setting in turn; the first failed ask ends the command with ask's exit
    // code. Items from all replies are merged, a later reply overwriting a same-named key.
    for (const Getter &g : kGetters) {
        if (!wanted.empty() && wanted != g.name)
            continue;
        Items items;
        if (!ask(session.get(), g.query(), items, exit))
            return exit;
        for (const auto &[key, value] : items)
            all[key] = value;
        if (options.json)
            continue;
        // Darkness shows as "coarse,fine"; paper-type adds ", length" before its second value.
        std::string line = g.keys[0] ? shown(items[g.keys[0]]) : "";
        if (g.keys[1])
            line += (std::strcmp(g.name, "darkness") == 0 ? "," : ", length ") + shown(items[g.keys[1]]);
        // With every setting shown, each line starts with the padded setting name.
        if (wanted.empty())
            std::printf("%-11s %s\n", g.name, line.c_str());
        else
            std::printf("%s\n", line.c_str());
    }
    if (options.json)
        std::printf("%s\n", itemsJson(all).c_str());
    return kOk;
}

int runSet(const Options &options)
{
    if (wantsHelp(options, kSetUsage))
        return kOk;
    int exit = kOk;
    // Exactly a setting and a value; extra words are refused, so a Bluetooth name with spaces must
    // be quoted.
    if (options.args.size() != 2)
        return failWith(kUsage, "set takes SETTING VALUE: see quillctl set --help");
    std::string sentValue = options.args[1], set, problem;
    // Values are checked before any session opens, so a bad value never reaches the device. setter
    // may rewrite sentValue, as with the clock.
    SendPack command = setter(options.args[0], sentValue, set, problem);
    if (!command.data)
        return failWith(kUsage, problem.empty() ? "the value was refused" : problem);
    SessionPtr session(openAnsweringSession(options, exit));
    if (!session) {
        // ask frees the command once it is sent; here it is never sent, so it is freed here.
        freeSendPack(command);
        return exit;
    }
    Items items;
    if (!ask(session.get(), command, items, exit))
        return exit;
    if (options.json) {
        // "setting" and "value" overwrite any reply items with the same names.
        items["setting"] = options.args[0];
        items["value"] = sentValue;
        std::printf("%s\n", itemsJson(items).c_str());
    } else {
        std::printf("%s\n", set.c_str());
    }
    return kOk;
}

int runAction(const Options &options, const std::string &action)
{
    if (wantsHelp(options, kActionUsage))
        return kOk;
    int exit = kOk;
    // feed may take one distance; selftest and reset take none.
    if (extraArguments(options, action == "feed" ? 1 : 0, exit))
        return exit;
    SendPack command;
    if (action == "selftest") {
        command = setPrinterPrintSelfTestData();
    } else if (action == "reset") {
        command = setPrinterInfoResetData();
    } else {
        unsigned long distance = 10;
        // Without an argument, the feed distance stays 10.
        if (!options.args.empty() && !number(options.args[0], 65535, distance))
            return failWith(kUsage, "feed takes a distance of 0-65535");
        // The feed builder takes text: "1," followed by the distance, e.g. "1,10" by default.
        command = setPrinterPrintFeedData(("1," + std::to_string(distance)).c_str());
    }
    SessionPtr session(openSession(options, exit));
    if (!session) {
        freeSendPack(command);
        return exit;
    }
    // A capture file cannot reply, so the whole command is written in one chunk of its own length
    // and no reply is awaited.
    if (!quillSessionCanRead(session.get())) {
        // A capture file takes the command as it is.
        size_t offset = 0;
        QuillDeviceStatus status{};
        const int32_t sent = quillSessionSend(session.get(), command.data, command.length, &offset, command.length,
                                              &status);
        freeSendPack(command);
        return sent == 0 ? kOk : failDevice(status);
    }
    Items items;
    // ask frees the command and turns a refusal or device failure into an exit code.
    return ask(session.get(), command, items, exit) ? kOk : exit;
}

}  // namespace quill::ctl
