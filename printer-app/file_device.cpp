/*
 * Implements a file: device scheme confined to one allowed folder. resolve turns a URI into an
 * open folder descriptor plus an optional file name, and refuses whatever lies outside the folder
 * or is not a regular file. openFile writes relative to that descriptor with openat, so a path is
 * checked and opened through the same folder. The open descriptor lives as a heap int in PAPPL's
 * device data, which writeFile uses and closeFile frees.
 */
#include "printer-app/file_device.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <pappl/pappl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quill::app {

namespace {

// The resolved folder file: devices may write in; empty when they are off.
// Set once, before the server runs.
std::string &allowedFolder()
{
    // A function-local static, so it exists before any caller and is shared by every device the
    // scheme opens.
    static std::string folder;
    return folder;
}

std::string resolved(const std::string &path)
{
    char buffer[PATH_MAX];
    // An empty result means realpath failed, for example on a missing path, and callers treat
    // empty as "no such folder".
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool inside(const std::string &path, const std::string &folder)
{
    if (folder == "/")
        return true;
    // A prefix match counts only at a path boundary. With folder /srv/out, /srv/out and /srv/out/a
    // pass, while /srv/output fails because the character after the prefix is 'p', not '/'.
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Where a file: URI writes: an open folder and, unless the URI names that
// folder itself, the name of the file in it.
struct Target {
    // Closed by the destructor, so every early return in resolve or openFile releases the folder.
    int folder = -1;
    std::string name;  // empty: one file per job in folder
    std::string extension = "prn";
    ~Target()
    {
        if (folder >= 0)
            close(folder);
    }
};

bool resolve(const char *uri, Target &target, std::string &error)
{
    const std::string &allowed = allowedFolder();
    if (allowed.empty()) {
        error = "file: devices are off in this server: start it with -o file-devices=DIR to print into files "
                "under DIR";
        return false;
    }
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, user, sizeof user, host, sizeof host, &port,
                        resource, sizeof resource) < HTTP_URI_STATUS_OK ||
        std::strcmp(scheme, "file") != 0 || host[0]) {
        error = std::string("\"") + uri + "\" is not a file: URI of a local path (file:///DIR/NAME)";
        return false;
    }
    std::string path = resource;
    if (const size_t query = path.find('?'); query != std::string::npos) {
        const std::string option = path.substr(query + 1);
        path.erase(query);
        // Only ?ext= followed by letters and digits changes the extension. Any other query is
        // dropped silently and the extension stays prn, so ?ext=../x keeps prn.
        if (option.compare(0, 4, "ext=") == 0 && option.size() > 4 &&
            option.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 4) ==
                std::string::npos)
            target.extension = option.substr(4);
    }
    // Trailing slashes go, so /DIR/captures/ and /DIR/captures resolve the same way, while a lone
    // / stays.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty() || path[0] != '/') {
        error = "\"" + path + "\" is not an absolute path";
        return false;
    }
    const std::string outside = path + " is outside " + allowed + ", the folder this server may write in";
    struct stat info{};
    // An existing folder becomes a per-job target. Its fully resolved path, not the one given,
    // must lie inside the allowed folder.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        const std::string folder = resolved(path);
        if (folder.empty() || !inside(folder, allowed)) {
            error = outside;
            return false;
        }
        target.folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        const size_t slash = path.rfind('/');
        target.name = path.substr(slash + 1);
        const std::string parent = resolved(slash == 0 ? "/" : path.substr(0, slash));
        if (target.name == "." || target.name == "..") {
            error = "\"" + path + "\" names no file";
            return false;
        }
        if (parent.empty()) {
            error = "the folder of " + path + " does not exist";
            return false;
        }
        if (!inside(parent, allowed)) {
            error = outside;
            return false;
        }
        target.folder = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The last part is examined without following links, so a symbolic link to a file
        // elsewhere is refused. A missing file passes, because openFile creates it later.
        if (target.folder >= 0 && fstatat(target.folder, target.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(info.st_mode)) {
                error = path + " is a symbolic link: name the file itself";
                return false;
            }
            if (!S_ISREG(info.st_mode)) {
                error = path + " is not a regular file or a folder";
                return false;
            }
        }
    }
    // The folder open can fail in either branch; errno still holds open's reason here.
    if (target.folder < 0) {
        error = "cannot open the folder of " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The file a job writes: the URI's own, or one named for the job in the
// URI's folder.
std::string fileName(const Target &target, const char *jobName)
{
    if (!target.name.empty())
        return target.name;
    std::string name = jobName && *jobName ? jobName : "job";
    // Control bytes, DEL, every non-ASCII byte and '/' become '_'. A job named "Report/May" writes
    // Report_May.prn, and a job with no name writes job.prn.
    for (char &c : name)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f || (c & 0x80) || c == '/')
            c = '_';
    return name + "." + target.extension;
}

bool openFile(pappl_device_t *device, const char *uri, const char *jobName)
{
    Target target;
    std::string error;
    if (!resolve(uri, target, error)) {
        papplDeviceError(device, "%s", error.c_str());
        return false;
    }
    const std::string name = fileName(target, jobName);
    // Never through a link, never blocking on a FIFO; a job's own file
    // starts empty, a named file is added to.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                      (target.name.empty() ? O_TRUNC : O_APPEND);
    const int fd = openat(target.folder, name.c_str(), flags, 0600);
    struct stat info{};
    // O_NONBLOCK keeps open from hanging on a FIFO; the fstat then refuses anything that is not a
    // regular file, such as a FIFO or a device.
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        papplDeviceError(device, "cannot write to %s in the file: device's folder: %s", name.c_str(),
                         fd < 0 ? std::strerror(errno) : "not a regular file");
        if (fd >= 0)
            close(fd);
        return false;
    }
    // Blocking is restored, so writes wait instead of failing with EAGAIN.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The descriptor is stored on the heap because PAPPL keeps only a pointer as device data;
    // closeFile deletes it.
    int *data = new (std::nothrow) int(fd);
    if (!data) {
        close(fd);
        papplDeviceError(device, "out of memory opening %s", uri);
        return false;
    }
    papplDeviceSetData(device, data);
    return true;
}

void closeFile(pappl_device_t *device)
{
    int *data = static_cast<int *>(papplDeviceGetData(device));
    if (data) {
        close(*data);
        delete data;
    }
    papplDeviceSetData(device, nullptr);
}

ssize_t writeFile(pappl_device_t *device, const void *buffer, size_t bytes)
{
    const int *data = static_cast<const int *>(papplDeviceGetData(device));
    if (!data)
        return -1;
    size_t done = 0;
    // Repeats until every byte is written: a short write continues from where it stopped, EINTR
    // retries, and a zero or failing write ends the job with -1.
    while (done < bytes) {
        const ssize_t n = write(*data, static_cast<const char *>(buffer) + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            papplDeviceError(device, "cannot write to the file: device: %s", std::strerror(errno));
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

bool allowFileDevices(const std::string &folder, std::string &error)
{
    if (folder.empty()) {
        allowedFolder().clear();
        return true;
    }
    // The folder is stored resolved, so inside() compares it with other resolved paths.
    const std::string real = resolved(folder);
    struct stat info{};
    if (real.empty() || stat(real.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "file-devices=" + folder + ": no such folder";
        return false;
    }
    allowedFolder() = real;
    return true;
}

bool checkFileDevice(const char *uri, std::string &error)
{
    Target target;
    // The temporary Target's destructor closes the folder opened by resolve, so checking leaves
    // nothing open and creates no file.
    return resolve(uri, target, error);
}

void registerFileScheme()
{
    // No list callback is given, so the scheme offers no devices to discover; it has no read side
    // either.
    papplDeviceAddScheme("file", PAPPL_DEVTYPE_FILE, nullptr, openFile, closeFile, nullptr, writeFile, nullptr,
                         nullptr);
}

}  // namespace quill::app
