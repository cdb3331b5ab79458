// Device URIs taken apart (internal): scheme, path or host and port, baud.
#ifndef QUILL_DEVICE_LINK_URI_H
#define QUILL_DEVICE_LINK_URI_H

#include <stdint.h>

#include <string>

namespace quill::device {

enum class Scheme { serial, socket, usb, file };

struct LinkUri {
    Scheme scheme = Scheme::file;
    std::string path;      // serial, usb, file
    std::string host;      // socket
    std::string port;      // socket, decimal 1..65535
    uint32_t baud = 115200;  // serial
};

constexpr uint32_t kDefaultBaud = 115200;

// Parses uri into out. On failure returns false with a message for the user
// in error (what was wrong and what a good URI looks like).
bool parseLinkUri(const char *uri, LinkUri &out, std::string &error);

}  // namespace quill::device

#endif
