// The printer application's system: where it keeps its state and spool,
// where it listens and logs, chosen from papplMainloop's -o options.
#ifndef QUILL_PRINTER_APP_APP_SYSTEM_H
#define QUILL_PRINTER_APP_APP_SYSTEM_H

#include <pappl/pappl.h>

#include <string>

namespace quill::app {

// What main keeps for the life of the server (papplMainloop's callback data).
struct AppContext {
    const char *name = "quill-printer-app";
    std::string stateFile;  // the saved printers and settings
    pappl_pr_driver_t *drivers = nullptr;
    int numDrivers = 0;
};

// Directories used when no option names them: as root the system's
// (/var/lib, /var/spool), otherwise the user's ($XDG_CONFIG_HOME or
// ~/.config, $XDG_RUNTIME_DIR or the state directory).
std::string defaultStateDirectory(const char *name);
std::string defaultSpoolDirectory(const char *name, const std::string &stateDirectory);

// papplMainloop's system callback; data is the AppContext. Null, with the
// reason on stderr, when a directory cannot be made or an option is wrong.
pappl_system_t *createSystem(int numOptions, cups_option_t *options, void *data);

}  // namespace quill::app

#endif
