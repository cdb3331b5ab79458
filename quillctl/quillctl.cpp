// quillctl: information, status, settings and printing for a Quill printer
// over Bluetooth serial, USB or TCP, without CUPS.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quillctl/quillctl.h"

namespace {

using namespace quill::ctl;

// Printed on standard output with exit 0 when asked for with --help or -h and no command, and on
// standard error with kUsage when no command is given at all.
const char kHelp[] =
    "usage: quillctl [--device URI] [--json] [--timeout SECONDS] [--lang en|zh] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  info                 name, serial, firmware, hardware, product, battery, Bluetooth\n"
    "  status               the printer's status in words, battery and paper\n"
    "  watch                the status, then each change, as JSON lines\n"
    "  get [SETTING]        read a setting (all of them without SETTING)\n"
    "  set SETTING VALUE    change a setting\n"
    "  selftest             print the self-test page\n"
    "  feed [DISTANCE]      feed paper (the printer's units, default 10)\n"
    "  reset                reset the printer\n"
    "  print FILE...        print PNG, JPEG, PBM/PGM or PDF files, one page each\n"
    "  download FILE --type N [--name NAME]\n"
    "                       download a file into the printer\n"
    "\n"
    "Settings: darkness (0-15, or COARSE,FINE), speed, power-off (minutes, as the\n"
    "printer counts), clock (set only: now, or seconds since 1970), bt-name (up to\n"
    "32 bytes), paper-type (0, 1 or 2). Values are the printer's raw values.\n"
    "\n"
    "Options:\n"
    "  --device URI      serial:/dev/rfcomm0[?baud=N], socket://HOST:PORT, usb:/dev/usb/lp0\n"
    "                    or file:PATH (print only); default: $QUILL_DEVICE\n"
    "  --json            machine-readable output on standard output\n"
    "  --timeout SECONDS how long to wait for each answer (default 5)\n"
    "  --lang en|zh      language of status texts (default: from the locale)\n"
    "  --help            this text; COMMAND --help for a command's own\n"
    "\n"
    "Exit status: 0 done; 1 the printer refused or a file could not be read;\n"
    "2 the printer cannot print (lid open, no paper, jam, overheated, ...);\n"
    "3 usage error; 4 device error (cannot open, link lost); 5 no answer in time;\n"
    "130 interrupted.\n";

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty decides alone. For example,
// LC_MESSAGES=C with LANG=zh_CN.UTF-8 gives false, because LC_MESSAGES is found first.
bool chineseLocale()
{
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return std::strncmp(value, "zh", 2) == 0;
    }
    return false;
}

// Takes the global options out of argv, wherever they stand; the rest goes
// to the subcommand. Returns the subcommand, "" when none, or "?" after a
// usage error (printed, with exit set).
std::string parse(int argc, char *argv[], Options &options, int &exit)
{
    // Read before the loop so that a --device anywhere in argv overrides the environment. In the
    // same way, --lang overrides the locale whatever its position.
    if (const char *device = std::getenv("QUILL_DEVICE"))
        options.device = device;
    options.chinese = chineseLocale();
    std::string command;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        // Only arguments starting with "--" are split, at the first '='.
        // "--device=serial:/dev/rfcomm0?baud=9600" keeps "serial:/dev/rfcomm0?baud=9600" whole as
        // the value.
        const size_t equals = arg.find('=');
        const bool inlineValue = arg.rfind("--", 0) == 0 && equals != std::string::npos;
        if (inlineValue) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        }
        // An inline value wins. Otherwise the next argv entry is consumed and i advanced past it,
        // so that value is never parsed as an option or command. The result is false when argv has
        // run out.
        auto take = [&](std::string &out) {
            if (inlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        if (arg == "--device") {
            if (!take(options.device)) {
                exit = failWith(kUsage, "--device needs a URI");
                return "?";
            }
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--timeout") {
            std::string seconds;
            char *end = nullptr;
            // A missing value leaves end null and parsed -1, both rejected. "5s" leaves *end
            // non-zero. "2.5" gives 2500 ms, and the 3600 limit keeps the product within int32_t
            // (3,600,000 ms).
            const double parsed = take(seconds) ? std::strtod(seconds.c_str(), &end) : -1;
            if (!end || *end || parsed <= 0 || parsed > 3600) {
                exit = failWith(kUsage, "--timeout needs a number of seconds above 0, at most 3600");
                return "?";
            }
            options.timeoutMs = static_cast<int32_t>(parsed * 1000);
        } else if (arg == "--lang") {
            std::string lang;
            if (!take(lang) || (lang != "en" && lang != "zh")) {
                exit = failWith(kUsage, "--lang takes en or zh");
                return "?";
            }
            options.chinese = lang == "zh";
        } else if (command.empty() && arg[0] != '-') {
            command = arg;
        } else {
            // The original argv text is passed on, not the split arg, so "--name=x" reaches the
            // subcommand whole.
            options.args.push_back(argv[i]);
        }
    }
    return command;
}

}  // namespace

int main(int argc, char *argv[])
{
    // The locale must be set before shown() and the progress bar's mbrtowc and wcwidth read it, or
    // they treat text as plain ASCII.
    std::setlocale(LC_ALL, "");
    Options options;
    int exit = kOk;
    const std::string command = parse(argc, argv, options, exit);
    // parse has already printed the usage error and set exit.
    if (command == "?")
        return exit;
    // Without a command, "quillctl --json" is a usage error, while "quillctl --help" prints the
    // help and succeeds.
    if (command.empty()) {
        for (const std::string &arg : options.args)
            if (arg == "--help" || arg == "-h") {
                std::fputs(kHelp, stdout);
                return kOk;
            }
        std::fputs(kHelp, stderr);
        return kUsage;
    }
    if (command == "info")
        return runInfo(options);
    if (command == "status")
        return runStatus(options);
    if (command == "watch")
        return runWatch(options);
    if (command == "get")
        return runGet(options);
    if (command == "set")
        return runSet(options);
    // The three actions share one runner, which tells them apart by the command name.
    if (command == "selftest" || command == "feed" || command == "reset")
        return runAction(options, command);
    if (command == "print")
        return runPrint(options);
    if (command == "download")
        return runDownload(options);
    return failWith(kUsage, "unknown command \"" + command + "\": see quillctl --help");
}
