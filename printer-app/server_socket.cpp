#include "printer-app/server_socket.h"

#include <dlfcn.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>

namespace quill::app {

const char kSocketVariable[] = "QUILL_PRINTER_APP_SOCKET";

namespace {

using ServerPath = char *(*)(const char *, uid_t, char *, size_t);

ServerPath papplServerPath()
{
    static const ServerPath real = reinterpret_cast<ServerPath>(dlsym(RTLD_NEXT, "_papplMainloopGetServerPath"));
    return real;
}

}  // namespace

}  // namespace quill::app

extern "C" char *_papplMainloopGetServerPath(const char *baseName, uid_t uid, char *buffer, size_t size)
{
    const char *path = std::getenv(quill::app::kSocketVariable);
    if (path && *path == '/') {
        std::snprintf(buffer, size, "%s", path);
        return buffer;
    }
    if (const quill::app::ServerPath real = quill::app::papplServerPath())
        return real(baseName, uid, buffer, size);
    if (size > 0)
        buffer[0] = '\0';
    return buffer;
}
