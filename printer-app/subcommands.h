// The sub-commands that answer from this program alone, before PAPPL's main
// loop: "drivers" (no server, no state directory, no home needed) and
// "devices" (which says so when it finds nothing).
#ifndef QUILL_PRINTER_APP_SUBCOMMANDS_H
#define QUILL_PRINTER_APP_SUBCOMMANDS_H

#include <pappl/pappl.h>

namespace quill::app {

// Exit status of "devices" when it finds no device.
constexpr int kNoDevicesFound = 2;

// Runs "drivers" or "devices" when argv asks for one of them: true with
// status set. False for anything else, which PAPPL's main loop handles.
bool runOwnSubcommand(int argc, char *argv[], const pappl_pr_driver_t *drivers, int numDrivers,
                      pappl_pr_autoadd_cb_t autoadd, int &status);

}  // namespace quill::app

#endif
