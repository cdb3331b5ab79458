// quill-printer-app: Quill printers as IPP Everywhere printers, on PAPPL.
#include <cstdio>

#include "printer-app/app_log.h"
#include "printer-app/app_system.h"
#include "printer-app/device_schemes.h"
#include "printer-app/driver.h"
#include "printer-app/server_socket.h"
#include "printer-app/job_checks.h"
#include "printer-app/subcommands.h"

#ifndef QUILL_VERSION
// Used when the build supplies no version; it is the version string handed to papplMainloop.
#define QUILL_VERSION "0.0.0"
#endif

namespace {

// Usage callback for papplMainloop: data is the AppContext passed as its last argument. The
// context's name fills six of the placeholders below, and kSocketVariable fills the seventh, on
// the environment line.
void usage(void *data)
{
    const char *name = static_cast<quill::app::AppContext *>(data)->name;
    std::printf(
        "Usage: %s SUB-COMMAND [OPTIONS] [FILES]\n"
        "\n"
        "Presents Quill thermal printers as driverless (IPP Everywhere) printers.\n"
        "\n"
        "Start the server, then add a printer:\n"
        "  %s server -o server-port=8631 &\n"
        "  %s add -d Quill -m quill -v 'serial:/dev/rfcomm0?baud=115200'\n"
        "  %s submit -d Quill label.png\n"
        "The web interface is at http://localhost:8631/.\n"
        "\n"
        "Sub-commands:\n"
        "  add              Add a printer (-d NAME -m quill -v DEVICE-URI).\n"
        "  cancel           Cancel one or more jobs.\n"
        "  default          Set the default printer.\n"
        "  delete           Delete a printer.\n"
        "  devices          List the devices that can be printers (USB, serial and Bluetooth\n"
        "                   ttys; -o verbose adds their descriptions). Exit status 2 when it\n"
        "                   finds none.\n"
        "  drivers          List the drivers (no server or state needed).\n"
        "  jobs             List jobs.\n"
        "  modify           Modify a printer.\n"
        "  options          List a printer's options.\n"
        "  printers         List printers.\n"
        "  server           Run the server.\n"
        "  shutdown         Shut a running server down.\n"
        "  status           Show server, printer or job status.\n"
        "  submit           Print files.\n"
        "\n"
        "Options:\n"
        "  -a               Cancel all jobs (cancel).\n"
        "  -d PRINTER       The printer.\n"
        "  -j JOB-ID        The job (cancel).\n"
        "  -m DRIVER        The driver: quill (add, modify).\n"
        "  -n COPIES        Number of copies (submit).\n"
        "  -o NAME=VALUE    An option (add, modify, server, submit).\n"
        "  -u URI           An ipp: or ipps: printer or server.\n"
        "  -v DEVICE-URI    The printer's device: serial:/dev/rfcomm0?baud=115200,\n"
        "                   usb://..., socket://HOST:PORT or file:///DIR/NAME (add).\n"
        "  --help           This text.\n"
        "  --version        The version.\n"
        "\n"
        "Server options (-o):\n"
        "  server-port=N            Port to listen on (0 or unset: one is picked).\n"
        "  server-hostname=NAME     Name and address to listen on (default: every address).\n"
        "  state-directory=DIR      Where printers and settings are kept (default: /var/lib/%s\n"
        "                           as root, ~/.config/%s otherwise).\n"
        "  spool-directory=DIR      Where jobs are kept while printing.\n"
        "  log-file=PATH            Log file, '-' for standard error (default) or 'syslog'.\n"
        "  log-max-size=SIZE        Log file limit (default 1m): at it the file is renamed\n"
        "                           PATH.O and started again.\n"
        "  log-level=LEVEL          debug, info (default), warn, error or fatal.\n"
        "  file-devices=DIR         Allow file: devices, writing only inside DIR (default: none).\n"
        "  server-options=LIST      dnssd-host, no-tls, raw-socket, web-remote, web-network, web-tls,\n"
        "                           no-web-interface.\n"
        "\n"
        "Environment: %s=/PATH.sock gives the server and the sub-commands that talk to\n"
        "it their own socket (default: one per user; root's in /run).\n"
        "\n"
        "Only root, the server's user and members of the lpadmin group may add, change or\n"
        "delete printers (through the socket, IPP or the web pages); everyone may print and\n"
        "read status. Root's socket is for root and lpadmin: others use -u ipp://HOST:PORT/.\n"
        "\n"
        "Printer options (-o, submit and add): print-darkness=-100..100, print-speed=2540..12700\n"
        "(1 to 5 in/s), print-content-optimize=auto|photo|graphic|text|text-and-graphic,\n"
        "quill-print-mode=auto|photo|text|bold-text|ordered-dither|clustered-dither|fine-dither,\n"
        "media=iso_a4_210x297mm|na_index-4x6_4x6in|...\n",
        name, name, name, name, name, name, quill::app::kSocketVariable);
}

}  // namespace

int main(int argc, char *argv[])
{
    // The context lives for all of main, so papplMainloop and its callbacks can keep its address
    // as their data until main returns.
    quill::app::AppContext context;
    // Registered first, before any sub-command runs, whether this app handles it itself or PAPPL
    // does.
    quill::app::registerDeviceSchemes();
    // drivers sets numDrivers through its reference; the same list and count go both to the app's
    // own sub-commands and to papplMainloop, so both see the same drivers.
    context.drivers = quill::app::drivers(context.numDrivers);
    int status = 0;
    // Sub-commands this app answers itself return true with their exit status in status, and main
    // ends there; false leaves the command line to the checks below and to PAPPL.
    if (quill::app::runOwnSubcommand(argc, argv, context.drivers, context.numDrivers, quill::app::autoAddDriver,
                                     status))
        return status;
    // A submit command that this check refuses ends here with status set, before PAPPL parses the
    // command line.
    if (quill::app::refuseBadSubmit(argc, argv, status))
        return status;
    // PAPPL handles the rest of the command line. The nullptr arguments mean no footer HTML and no
    // extra sub-command. autoAddDriver and fillDriver serve the drivers, createSystem builds the
    // server's system, usage prints --help, and the context goes to each callback as its data.
    status = papplMainloop(argc, argv, QUILL_VERSION, nullptr, context.numDrivers, context.drivers,
                                     quill::app::autoAddDriver, quill::app::fillDriver, nullptr, nullptr,
                                     quill::app::createSystem, usage, &context);
    // Runs once papplMainloop has returned, whichever sub-command it ran and whether or not that
    // sub-command succeeded.
    quill::app::stopLog();
    // The process exits with papplMainloop's status.
    return status;
}
