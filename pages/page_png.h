// A page rebuilt by the printer emulator as a one-bit grey PNG, black dots
// black: what quill-emulate --png writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pages/printer_emulator.h"

namespace quill::emulator {

// Encodes the page as a PNG of width x height pixels from its rows of
// rowBytes() packed bytes; the padding dots past the width are not shown.
// False, with a reason, for a page without dots (a PNG cannot be empty) or
// whose packed bytes are fewer than its rows; png is then empty.
bool encodePagePng(const Page &page, std::vector<uint8_t> &png, std::string &error);

// Writes encodePagePng's bytes to path (created or truncated). False, with a
// reason naming the path, when the page cannot be encoded or written.
bool writePagePng(const std::string &path, const Page &page, std::string &error);

}  // namespace quill::emulator
