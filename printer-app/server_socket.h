// Where the server listens for its own sub-commands. PAPPL names one domain
// socket per user (root's in /run), shared by every server that user runs;
// QUILL_PRINTER_APP_SOCKET=/path/to.sock gives a server and the sub-commands
// talking to it their own. This file's _papplMainloopGetServerPath stands in
// for PAPPL's (the program's definition comes first when libpappl's calls
// are bound) and falls back to it when the variable is unset.
//
// The socket is 0770 root:lpadmin for a server run as root (0700 where that
// group does not exist), 0700 for a user's own server.
#ifndef QUILL_PRINTER_APP_SERVER_SOCKET_H
#define QUILL_PRINTER_APP_SERVER_SOCKET_H

#include <string>

namespace quill::app {

extern const char kSocketVariable[];

// Gives the socket at path the owner and mode above; false with the reason in
// error.
bool restrictSocket(const char *path, std::string &error);

}  // namespace quill::app

#endif
