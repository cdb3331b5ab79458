// Byte helpers for protocol tests: hex text in, SendPack out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/frame.h"

namespace quill::test {

using Bytes = std::vector<uint8_t>;

// "A3 1E 1C" (spaces optional) to bytes.
inline Bytes hex(const std::string &text)
{
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ')
            digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string toHex(const Bytes &bytes)
{
    std::string out;
    char cell[4];
    for (size_t i = 0; i < bytes.size(); i++) {
        std::snprintf(cell, sizeof cell, i ? " %02X" : "%02X", bytes[i]);
        out += cell;
    }
    return out;
}

// Takes the pack's bytes and releases it.
inline Bytes take(SendPack pack)
{
    Bytes out(pack.data, pack.data + pack.length);
    freeSendPack(pack);
    return out;
}

}  // namespace quill::test
