/*
 * Handles two sub-commands, drivers and devices, before PAPPL sees the command line; any other
 * name is left to PAPPL. parse reads argv into a sub-command name, its -o values and the first
 * argument it does not take. options checks that every -o name is the one the sub-command accepts,
 * and the list functions print to stdout and return the exit status.
 */
#include "printer-app/subcommands.h"

#include <cups/cups.h>

#include <cstdio>
#include <cstring>
#include <libgen.h>
#include <string>
#include <vector>

namespace quill::app {

namespace {

// PAPPL's options that take a value as the next argument.
bool takesValue(const char *arg)
{
    // True only for a two-character option whose letter is one of those listed, such as "-o";
    // "-oX" or "--o" do not match.
    return arg[0] == '-' && arg[1] && !arg[2] && std::strchr("dhjmnotuv", arg[1]);
}

struct Command {
    std::string name;           // the sub-command, empty when none
    std::vector<std::string> options;  // -o values
    std::string unexpected;     // the first argument it does not take
};

// The first argument without a leading dash is the name. A value option other than -o is recorded
// as unexpected, but its value is still skipped. A value option given as the last argument becomes
// unexpected itself.
Command parse(int argc, char *argv[])
{
    Command command;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "--version"))
            return {};  // PAPPL answers these
        if (takesValue(arg) && i + 1 < argc) {
            if (arg[1] == 'o')
                command.options.push_back(argv[i + 1]);
            else if (command.unexpected.empty())
                command.unexpected = arg;
            i++;
        } else if (arg[0] != '-' && command.name.empty()) {
            command.name = arg;
        } else if (command.unexpected.empty()) {
            command.unexpected = arg;
        }
    }
    return command;
}

// The -o options as one list; false after saying why when one is not known.
bool options(const char *program, const Command &command, const char *known, cups_option_t *&list, int &count)
{
    // Each -o string may hold several name=value pairs; all of them go into one list.
    for (const std::string &text : command.options)
        count = cupsParseOptions(text.c_str(), count, &list);
    for (int i = 0; i < count; i++) {
        // Every parsed name must equal known exactly; the caller frees the list even when this
        // fails.
        if (std::strcmp(list[i].name, known)) {
            std::fprintf(stderr, "%s: %s does not take the option '%s' (only %s).\n", program,
                         command.name.c_str(), list[i].name, known);
            return false;
        }
    }
    return true;
}

int listDrivers(const char *program, const Command &command, const pappl_pr_driver_t *drivers, int numDrivers,
                pappl_pr_autoadd_cb_t autoadd)
{
    cups_option_t *list = nullptr;
    int count = 0;
    if (!options(program, command, "device-id", list, count)) {
        cupsFreeOptions(count, list);
        return 1;
    }
    // Only the drivers that fit a device ID when one is given, as PAPPL does.
    const char *deviceId = cupsGetOption("device-id", count, list);
    // autoadd is asked with only the device ID, and its answer is compared with driver names.
    const char *fits = deviceId && autoadd ? autoadd(nullptr, nullptr, deviceId, nullptr) : nullptr;
    // Without a device ID every driver is printed; with one, only the driver whose name equals the
    // answer, so nothing is printed when autoadd is absent or returns null.
    for (int i = 0; i < numDrivers; i++)
        if (!deviceId || (fits && !std::strcmp(fits, drivers[i].name)))
            std::printf("%s \"%s\" \"%s\"\n", drivers[i].name, drivers[i].description,
                        drivers[i].device_id ? drivers[i].device_id : "");
    cupsFreeOptions(count, list);
    return 0;
}

struct Listing {
    bool verbose = false;
    int found = 0;
};

bool listDevice(const char *info, const char *uri, const char *deviceId, void *data)
{
    auto *listing = static_cast<Listing *>(data);
    listing->found++;
    std::printf("%s\n", uri);
    if (listing->verbose && info)
        std::printf("    %s\n", info);
    if (listing->verbose && deviceId && *deviceId)
        std::printf("    %s\n", deviceId);
    // Returning false lets PAPPL go on listing every device it finds.
    return false;
}

void deviceError(const char *message, void *data)
{
    std::fprintf(stderr, "%s: %s\n", static_cast<const char *>(data), message);
}

int listDevices(const char *program, const Command &command)
{
    cups_option_t *list = nullptr;
    int count = 0;
    if (!options(program, command, "verbose", list, count)) {
        cupsFreeOptions(count, list);
        return 1;
    }
    Listing listing;
    listing.verbose = cupsGetOption("verbose", count, list) != nullptr;
    cupsFreeOptions(count, list);
    // The program name is passed as the error callback's data so deviceError can prefix its
    // messages.
    papplDeviceList(PAPPL_DEVTYPE_ALL, listDevice, &listing, deviceError, const_cast<char *>(program));
    // Flushing first keeps the listed URIs ahead of the stderr message that may follow.
    std::fflush(stdout);
    if (listing.found == 0) {
        std::fprintf(stderr,
                     "%s: no printer found: switch it on and connect it by USB, pair it over Bluetooth "
                     "(then serial:/dev/rfcomm0), or give it as socket://HOST:PORT.\n",
                     program);
        return kNoDevicesFound;
    }
    return 0;
}

}  // namespace

bool runOwnSubcommand(int argc, char *argv[], const pappl_pr_driver_t *drivers, int numDrivers,
                      pappl_pr_autoadd_cb_t autoadd, int &status)
{
    const Command command = parse(argc, argv);
    if (command.name != "drivers" && command.name != "devices")
        return false;
    // basename may modify its argument, so it works on a copy of argv[0], with a fixed name when
    // that is missing.
    std::string path = argc > 0 && argv[0] ? argv[0] : "quill-printer-app";
    const char *program = basename(path.data());
    // An argument the sub-command does not take fails with status 1 before anything is listed.
    if (!command.unexpected.empty()) {
        std::fprintf(stderr, "%s: %s does not take '%s'.\n", program, command.name.c_str(),
                     command.unexpected.c_str());
        status = 1;
    } else if (command.name == "drivers") {
        status = listDrivers(program, command, drivers, numDrivers, autoadd);
    } else {
        status = listDevices(program, command);
    }
    return true;
}

}  // namespace quill::app
