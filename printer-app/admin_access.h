// Who may administer the server: add, change or delete printers, change the
// system's settings, pause, resume or shut it down, over IPP or the web
// pages. Root, the user the server runs as, and members of the lpadmin group
// (root alone where that group does not exist); everyone else may print and
// read status.
//
// PAPPL 1.3 lets every client of its domain socket, and every client on
// loopback, administer. Here the one gate PAPPL asks (papplClientIsAuthorized,
// and papplClientHTMLAuthorize and papplClientIsValidForm for the web pages)
// answers from who is asking: the peer's credentials on the domain socket,
// and on Linux the owner of the other end of a TCP connection from this
// machine. Enable-Printer, Disable-Printer and Cancel-Current-Job, which PAPPL
// leaves to anyone who may print, ask it too. A client whose user cannot be
// known (another machine) may administer through the web pages only after
// signing in with the web password an administrator set; otherwise it is
// refused.
#ifndef QUILL_PRINTER_APP_ADMIN_ACCESS_H
#define QUILL_PRINTER_APP_ADMIN_ACCESS_H

#include <pappl/pappl.h>
#include <sys/types.h>

namespace quill::app {

extern const char kAdminGroup[];  // "lpadmin"

// Whether the user uid, acting with group gid ((gid_t)-1: not known), is an
// administrator: root, this process's user, or a member of kAdminGroup (by
// gid or by the user's groups).
bool isAdministrator(uid_t uid, gid_t gid);

// The gid of kAdminGroup; false where it does not exist.
bool adminGroupId(gid_t &gid);

// Logs who may administer the server.
void logAdministrators(pappl_system_t *system);

}  // namespace quill::app

#endif
