// Little-endian fields of the printer's packets (internal).
#ifndef QUILL_PROTOCOL_LITTLE_ENDIAN_H
#define QUILL_PROTOCOL_LITTLE_ENDIAN_H

#include <cstdint>

namespace quill {

// Only the low 16 bits are stored: putLe16(p, 0x12345) writes 45 23.
inline void putLe16(uint8_t *p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

inline void putLe32(uint8_t *p, uint32_t value)
{
    putLe16(p, value);
    putLe16(p + 2, value >> 16);
}

inline uint32_t loadLe16(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

// Byte order is fixed regardless of the host, so bytes 78 56 34 12 give 0x12345678.
inline uint32_t loadLe32(const uint8_t *p)
{
    return loadLe16(p) | loadLe16(p + 2) << 16;
}

}  // namespace quill

#endif
