/*
 * Lets an environment variable choose the domain socket the server and its sub-commands share, and
 * narrows that socket's owner and mode once PAPPL has created it. Both extern "C" functions here
 * take the place of PAPPL's functions with the same names and, through dlsym with RTLD_NEXT, call
 * the library's own.
 */
#include "printer-app/server_socket.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "printer-app/admin_access.h"

namespace quill::app {

const char kSocketVariable[] = "QUILL_PRINTER_APP_SOCKET";

namespace {

using ServerPath = char *(*)(const char *, uid_t, char *, size_t);

ServerPath papplServerPath()
{
    // The lookup is done once and kept; a null result means the library's definition was not
    // found.
    static const ServerPath real = reinterpret_cast<ServerPath>(dlsym(RTLD_NEXT, "_papplMainloopGetServerPath"));
    return real;
}

}  // namespace

bool restrictSocket(const char *path, std::string &error)
{
    // Root's server: root and the administrators' group; a user's: the user.
    gid_t group = 0;
    // The socket is shared with a group only when running as root and adminGroupId finds the
    // administrators' group; otherwise group stays 0.
    const bool shared = geteuid() == 0 && adminGroupId(group);
    if (geteuid() == 0 && chown(path, 0, group) != 0) {
        error = std::string("cannot give ") + path + " to root: " + std::strerror(errno);
        return false;
    }
    if (chmod(path, shared ? 0770 : 0700) != 0) {
        error = std::string("cannot restrict ") + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace quill::app

// PAPPL makes its domain socket rwxrwxrwx: narrowed as soon as it exists.
// Whoever connected before that is still judged by its credentials on every
// request (admin_access.h).
extern "C" bool papplSystemAddListeners(pappl_system_t *system, const char *name)
{
    using AddListeners = bool (*)(pappl_system_t *, const char *);
    // PAPPL's listeners are created first, since there is no socket to restrict before they exist.
    static const AddListeners pappl = reinterpret_cast<AddListeners>(dlsym(RTLD_NEXT, "papplSystemAddListeners"));
    if (!pappl || !pappl(system, name))
        return false;
    std::string error;
    // Only a name starting with '/' is treated as a domain socket path; a failure to restrict it
    // is logged, and the listeners are still reported as added.
    if (name && *name == '/' && !quill::app::restrictSocket(name, error))
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "%s; every request is still checked.", error.c_str());
    return true;
}

extern "C" char *_papplMainloopGetServerPath(const char *baseName, uid_t uid, char *buffer, size_t size)
{
    const char *path = std::getenv(quill::app::kSocketVariable);
    // Only an absolute path is taken from the variable; snprintf cuts a longer path to fit size.
    if (path && *path == '/') {
        std::snprintf(buffer, size, "%s", path);
        return buffer;
    }
    if (const quill::app::ServerPath real = quill::app::papplServerPath())
        return real(baseName, uid, buffer, size);
    // With neither the variable nor PAPPL's function, an empty path is returned.
    if (size > 0)
        buffer[0] = '\0';
    return buffer;
}
