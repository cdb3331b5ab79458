/*
 * Splits a device URI at its first colon into scheme and rest, then lets the scheme's parser fill
 * a LinkUri. out is reset first so nothing from an earlier parse survives. Every refusal leaves a
 * sentence for the user in error, some ending with the list of accepted forms.
 */
#include "device/link_uri.h"

#include <cstdlib>
#include <cstring>

namespace quill::device {

namespace {

const char kForms[] = "use serial:/dev/rfcomm0?baud=115200, socket://HOST:PORT, usb:/dev/usb/lp0 or file:PATH";

bool startsWith(const std::string &text, const char *prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// A decimal number of at most 9 digits, nothing else.
bool decimal(const std::string &text, uint32_t &value)
{
    // Nine digits at most keep value below 10^9, well inside uint32_t, so the loop cannot
    // overflow.
    if (text.empty() || text.size() > 9)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

bool parseSerial(const std::string &rest, LinkUri &out, std::string &error)
{
    // The path ends at the first '?' and one option may follow; anything after it, such as a
    // second option, fails decimal. Without '?', baud keeps its default.
    const size_t query = rest.find('?');
    out.path = rest.substr(0, query);
    if (query != std::string::npos) {
        const std::string option = rest.substr(query + 1);
        if (!startsWith(option, "baud=") || !decimal(option.substr(5), out.baud) || out.baud == 0) {
            error = "bad serial option \"" + option + "\": the only option is baud=N, e.g. ?baud=115200";
            return false;
        }
    }
    return true;
}

bool parseSocket(const std::string &rest, LinkUri &out, std::string &error)
{
    if (!startsWith(rest, "//")) {
        error = "a socket URI reads socket://HOST:PORT";
        return false;
    }
    std::string authority = rest.substr(2);
    if (!authority.empty() && authority.back() == '/')
        authority.pop_back();
    // The last colon separates the port, so bracketed IPv6 works: "//[::1]:9100" gives host "::1"
    // and port 9100.
    size_t colon = authority.rfind(':');
    std::string host = colon == std::string::npos ? "" : authority.substr(0, colon);
    // [::1]:9100
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    uint32_t port = 0;
    if (colon == std::string::npos || host.empty() || !decimal(authority.substr(colon + 1), port) || port == 0 ||
        port > 65535) {
        error = "a socket URI needs a host and a port from 1 to 65535: socket://HOST:PORT";
        return false;
    }
    out.host = host;
    // The port is stored re-printed from the number, so "09100" becomes "9100".
    out.port = std::to_string(port);
    return true;
}

}  // namespace

bool parseLinkUri(const char *uri, LinkUri &out, std::string &error)
{
    out = LinkUri{};
    const std::string text = uri ? uri : "";
    // Only the first colon counts, so a path may itself contain colons.
    const size_t colon = text.find(':');
    if (text.empty() || colon == std::string::npos) {
        error = "no device given: " + std::string(kForms);
        return false;
    }
    const std::string scheme = text.substr(0, colon), rest = text.substr(colon + 1);
    bool ok = true;
    if (scheme == "serial") {
        out.scheme = Scheme::serial;
        ok = parseSerial(rest, out, error);
    } else if (scheme == "socket") {
        out.scheme = Scheme::socket;
        ok = parseSocket(rest, out, error);
    } else if (scheme == "usb") {
        out.scheme = Scheme::usb;
        out.path = rest;
        if (startsWith(rest, "//")) {
            error = "usb: takes the printer's device file, e.g. usb:/dev/usb/lp0 (usb://MAKE/MODEL URIs belong to "
                    "CUPS's usb backend)";
            return false;
        }
    } else if (scheme == "file") {
        out.scheme = Scheme::file;
        // file:///tmp/x and file:/tmp/x both name /tmp/x.
        out.path = startsWith(rest, "//") ? rest.substr(2) : rest;
    } else {
        error = "unknown device scheme \"" + scheme + "\": " + kForms;
        return false;
    }
    if (!ok)
        return false;
    // Catches "file:", "usb:" and "serial:?baud=9600", so an empty path is reported here instead
    // of reaching an opener.
    if (out.scheme != Scheme::socket && out.path.empty()) {
        error = "the device URI \"" + text + "\" names no path: " + kForms;
        return false;
    }
    return true;
}

}  // namespace quill::device
