// What a printer says about itself (name, firmware, serial, Bluetooth name)
// may hold any bytes. These turn such texts into what a terminal may show
// and what a JSON reader takes.
#pragma once

#include <map>
#include <string>

namespace quill::ctl {

// text as a terminal may show it: control characters, escape sequences and
// bytes that are not UTF-8 written as \x1b, C1 controls and marks that
// reorder text as \u202e, backslashes doubled. Where the terminal does not
// take UTF-8 (utf8Terminal false) every byte beyond ASCII is written \xNN.
// Printable ASCII without a backslash comes out as it went in.
std::string shown(const std::string &text, bool utf8Terminal);
// The same for the terminal the locale describes (setlocale first).
std::string shown(const std::string &text);

// items as one JSON object on one line, always valid UTF-8: bytes that are
// not UTF-8 become U+FFFD, control characters are escaped, every other
// character is kept.
std::string itemsJson(const std::map<std::string, std::string> &items);

}  // namespace quill::ctl
