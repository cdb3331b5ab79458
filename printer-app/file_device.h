// The file: device scheme, kept inside one folder. PAPPL's own file: scheme
// writes wherever a printer's URI points, so anyone who may add a printer to
// a server run as root could append to any file on the machine. This one is
// off until the server is started with -o file-devices=DIR, and then writes
// only under DIR:
//
//   file:///DIR/capture.prn   appended to (created 0600 when missing)
//   file:///DIR/captures      a folder: one file per job, named for the job
//
// The path's folder is resolved (symbolic links, ..) and must lie in DIR; the
// last part may not be a symbolic link, and what is there must be a regular
// file or a folder.
#ifndef QUILL_PRINTER_APP_FILE_DEVICE_H
#define QUILL_PRINTER_APP_FILE_DEVICE_H

#include <string>

namespace quill::app {

// Allows file: devices under folder (an existing folder; made absolute and
// resolved), or none with an empty folder. False with the reason in error
// when the folder cannot be used. Call before the server runs.
bool allowFileDevices(const std::string &folder, std::string &error);

// Whether uri (a file: URI) may be printed to as things stand: false with a
// message for the user in error. Creates nothing.
bool checkFileDevice(const char *uri, std::string &error);

// Registers the scheme with PAPPL, in place of PAPPL's own; call before
// PAPPL's list of schemes is first used.
void registerFileScheme();

}  // namespace quill::app

#endif
