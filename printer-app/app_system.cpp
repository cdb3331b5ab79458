#include "printer-app/app_system.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "printer-app/admin_access.h"
#include "printer-app/app_log.h"
#include "printer-app/app_stop.h"
#include "printer-app/dnssd_check.h"
#include "printer-app/driver.h"
#include "printer-app/file_device.h"
#include "printer-app/job_checks.h"
#include "printer-app/job_queue.h"
#include "printer-app/job_recovery.h"
#include "printer-app/picture_job.h"
#include "printer-app/printer_profile.h"
#include "printer-app/printer_status.h"
#include "printer-app/raster_job.h"
#include "printer-app/web_page.h"

namespace quill::app {

namespace {

// mkdir -p with mode for the directories made.
bool makeDirectories(const std::string &path, mode_t mode, std::string &error)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
            error = "cannot create " + part + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos)
            break;
    }
    struct stat info{};
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || access(path.c_str(), W_OK | X_OK) != 0) {
        error = path + " is not a directory this user can write to";
        return false;
    }
    return true;
}

// Jobs and printers are private: the folder 0700 and the server's files in
// it 0600, also when an earlier run left them open. A folder others may write
// in (/tmp) is no place for them, and is left as it is.
bool makePrivate(const std::string &folder, std::string &error)
{
    struct stat own{};
    if (stat(folder.c_str(), &own) == 0 && (own.st_mode & S_IWOTH)) {
        error = folder + " is open to every user: give the server a folder of its own";
        return false;
    }
    if (chmod(folder.c_str(), 0700) != 0) {
        error = "cannot make " + folder + " private: " + std::strerror(errno);
        return false;
    }
    DIR *dir = opendir(folder.c_str());
    if (!dir) {
        error = "cannot read " + folder + ": " + std::strerror(errno);
        return false;
    }
    while (const dirent *entry = readdir(dir)) {
        struct stat info{};
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == geteuid() && (info.st_mode & 077))
            fchmodat(dirfd(dir), entry->d_name, 0600, 0);
    }
    closedir(dir);
    return true;
}

// log-max-size: bytes, or kilobytes and megabytes with k or m.
bool logSize(const char *value, size_t &bytes)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(value, &end, 10);
    unsigned long long unit = 1;
    if (*end == 'k' || *end == 'K')
        unit = 1024, end++;
    else if (*end == 'm' || *end == 'M')
        unit = 1024 * 1024, end++;
    if (end == value || *end || errno || *value == '-' || number > (1ull << 30) / unit || number * unit < 1024)
        return false;
    bytes = static_cast<size_t>(number * unit);
    return true;
}

const char *option(const char *name, int count, cups_option_t *options)
{
    const char *value = cupsGetOption(name, count, options);
    return value && *value ? value : nullptr;
}

pappl_loglevel_t logLevel(const char *value, bool &known)
{
    static const struct {
        const char *name;
        pappl_loglevel_t level;
    } kLevels[] = {{"debug", PAPPL_LOGLEVEL_DEBUG}, {"info", PAPPL_LOGLEVEL_INFO}, {"warn", PAPPL_LOGLEVEL_WARN},
                   {"error", PAPPL_LOGLEVEL_ERROR}, {"fatal", PAPPL_LOGLEVEL_FATAL}};
    known = true;
    if (!value)
        return PAPPL_LOGLEVEL_INFO;
    for (const auto &level : kLevels)
        if (!std::strcmp(value, level.name))
            return level.level;
    known = false;
    return PAPPL_LOGLEVEL_INFO;
}

// server-options: PAPPL's keywords, comma-separated.
bool systemOptions(const char *value, pappl_soptions_t &options, std::string &error)
{
    options = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_LOG |
              PAPPL_SOPTIONS_WEB_SECURITY;
    if (!value)
        return true;
    static const struct {
        const char *name;
        pappl_soptions_t add, remove;
    } kOptions[] = {{"dnssd-host", PAPPL_SOPTIONS_DNSSD_HOST, 0},
                    {"no-tls", PAPPL_SOPTIONS_NO_TLS, 0},
                    {"raw-socket", PAPPL_SOPTIONS_RAW_SOCKET, 0},
                    {"web-remote", PAPPL_SOPTIONS_WEB_REMOTE, 0},
                    {"web-network", PAPPL_SOPTIONS_WEB_NETWORK, 0},
                    {"web-tls", PAPPL_SOPTIONS_WEB_TLS, 0},
                    {"no-web-interface", 0, PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_LOG |
                                                PAPPL_SOPTIONS_WEB_SECURITY}};
    std::string list = value;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        const std::string word = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        bool found = word.empty();
        for (const auto &known : kOptions)
            if (word == known.name) {
                options = (options | known.add) & ~known.remove;
                found = true;
            }
        if (!found) {
            error = "unknown server option '" + word +
                    "' (known: dnssd-host, no-tls, raw-socket, web-remote, web-network, web-tls, no-web-interface)";
            return false;
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return true;
}

bool saveState(pappl_system_t *system, void *data)
{
    return papplSystemSaveState(system, static_cast<AppContext *>(data)->stateFile.c_str());
}

}  // namespace

std::string defaultStateDirectory(const char *name)
{
    if (getuid() == 0)
        return std::string("/var/lib/") + name;
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::string(config) + "/" + name;
    if (const char *home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.config/" + name;
    return std::string("/tmp/") + name + "-" + std::to_string(getuid());
}

std::string defaultSpoolDirectory(const char *name, const std::string &stateDirectory)
{
    if (getuid() == 0)
        return std::string("/var/spool/") + name;
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::string(runtime) + "/" + name;
    return stateDirectory + "/spool";
}

pappl_system_t *createSystem(int numOptions, cups_option_t *options, void *data)
{
    auto *context = static_cast<AppContext *>(data);
    const char *name = context->name;

    const char *stateOption = option("state-directory", numOptions, options);
    const std::string stateDirectory = stateOption ? stateOption : defaultStateDirectory(name);
    const char *spoolOption = option("spool-directory", numOptions, options);
    const std::string spoolDirectory = spoolOption ? spoolOption : defaultSpoolDirectory(name, stateDirectory);
    // Whatever the server writes (state, spool, log, capture files) is its
    // user's alone.
    umask(077);
#if defined(M_ARENA_MAX)
    // One malloc arena for every thread. A job runs on a thread of its own,
    // which would otherwise take an arena of its own and fault its page in
    // afresh each time (the arena gives its top back when the job ends):
    // sharing the first lets a job reuse the free memory the server already
    // holds. The server's few threads seldom allocate at once.
    mallopt(M_ARENA_MAX, 1);
#endif
    std::string error;
    if (!makeDirectories(stateDirectory, 0700, error) || !makeDirectories(spoolDirectory, 0700, error) ||
        !makePrivate(stateDirectory, error) || !makePrivate(spoolDirectory, error)) {
        std::fprintf(stderr, "%s: %s; choose other directories with -o state-directory=DIR -o spool-directory=DIR\n",
                     name, error.c_str());
        return nullptr;
    }

    bool knownLevel = true;
    const pappl_loglevel_t level = logLevel(option("log-level", numOptions, options), knownLevel);
    if (!knownLevel) {
        std::fprintf(stderr, "%s: unknown log-level '%s' (use debug, info, warn, error or fatal)\n", name,
                     option("log-level", numOptions, options));
        return nullptr;
    }
    pappl_soptions_t soptions = 0;
    if (!systemOptions(option("server-options", numOptions, options), soptions, error)) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        return nullptr;
    }
    int port = 0;
    if (const char *value = option("server-port", numOptions, options)) {
        char *end = nullptr;
        const long parsed = std::strtol(value, &end, 10);
        if (*end || parsed < 0 || parsed > 65535) {
            std::fprintf(stderr, "%s: server-port '%s' is not a port number (0-65535, 0 picks one)\n", name, value);
            return nullptr;
        }
        port = static_cast<int>(parsed);
    }
    const char *fileDevices = option("file-devices", numOptions, options);
    if (!allowFileDevices(fileDevices ? fileDevices : "", error)) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        return nullptr;
    }
    const char *logFile = option("log-file", numOptions, options);
    size_t logLimit = kDefaultLogLimit;
    if (const char *value = option("log-max-size", numOptions, options); value && !logSize(value, logLimit)) {
        std::fprintf(stderr, "%s: log-max-size '%s' is not a size (bytes, or with k or m: 1024 up to 1024m)\n", name,
                     value);
        return nullptr;
    }
    // Our log thread writes PAPPL's lines (see app_log.h); syslog bounds its
    // own.
    const bool ownLog = !logFile || std::strcmp(logFile, "syslog") != 0;
    if (ownLog && !startLog(logFile, logLimit, error)) {
        std::fprintf(stderr, "%s: %s; choose another with -o log-file=PATH\n", name, error.c_str());
        return nullptr;
    }
    const char *hostname = option("server-hostname", numOptions, options);
    // A server that a sub-command started because none was running serves
    // this machine only.
    if (!hostname && option("private-server", numOptions, options))
        hostname = "localhost";

    pappl_system_t *system = papplSystemCreate(soptions, "Quill", port, "_print,_universal", spoolDirectory.c_str(),
                                               logFile ? logFile : "-", level, nullptr, false);
    if (!system) {
        std::fprintf(stderr, "%s: cannot create the printing system (spool directory %s)\n", name,
                     spoolDirectory.c_str());
        return nullptr;
    }
    // PAPPL 1.3 deadlocks when it rotates a log that has grown past its
    // limit (it logs the rotation while holding the log's lock): it never
    // rotates; the log thread keeps the file to its limit.
    papplSystemSetMaxLogSize(system, 0);
    if (ownLog)
        takeLogFileFromPappl();
    if (logFile && *logFile == '/')
        chmod(logFile, 0600);
    if (hostname)
        papplSystemSetHostName(system, hostname);
    // Listen on the named host only (localhost for a private server), or on
    // every address when none is named.
    if (!papplSystemAddListeners(system, hostname)) {
        std::fprintf(stderr, "%s: cannot listen on %s port %d: %s\n", name, hostname ? hostname : "all addresses",
                     port, std::strerror(errno));
        papplSystemDelete(system);
        return nullptr;
    }

    papplSystemSetEventCallback(system, rasterJobEvent, nullptr);
    addDocumentFilters(system);
    startJobQueue(system);
    startJobChecks(system);
    papplSystemSetFooterHTML(system, "Quill thermal printer application");
    addWebStrings(system);
    papplSystemSetDNSSDName(system, "Quill");

    // Before the saved printers come back, so they are made by this driver.
    papplSystemSetPrinterDrivers(system, context->numDrivers, context->drivers, autoAddDriver, printerCreated,
                                 fillDriver, context);
    context->stateFile = stateDirectory + "/" + name + ".state";
    setProfileFile(stateDirectory + "/" + name + ".profiles");
    std::vector<MendedJob> mended = mendSavedJobs(system, context->stateFile, spoolDirectory);
    papplSystemLoadState(system, context->stateFile.c_str());
    resumeSavedJobs(system, std::move(mended));
    // PAPPL 1.3 starts a new system's printer ids at 0, and its sub-commands
    // take a printer id of 0 for none.
    if (papplSystemGetNextPrinterID(system) < 1)
        papplSystemSetNextPrinterID(system, 1);
    papplSystemSetSaveCallback(system, saveState, context);
    stopOnSignals(system, context->stateFile);

    papplLog(system, PAPPL_LOGLEVEL_INFO, "State in %s, spool in %s.", context->stateFile.c_str(),
             spoolDirectory.c_str());
    logAdministrators(system);
    if (!dnssdResponderRunning())
        papplLog(system, PAPPL_LOGLEVEL_WARN,
                 "No DNS-SD responder (Avahi daemon) is running: the printers are not advertised on the network. "
                 "Printing works as usual; give clients the printer's URI (ipp://HOST:%d/ipp/print/NAME).",
                 papplSystemGetHostPort(system));
    return system;
}

}  // namespace quill::app
