// The printer's packet frame: magic A3 1E 1C, cipher byte, body length, inner
// header (packet kind, group, command, payload length), payload, CRC-32.
#ifndef QUILL_PROTOCOL_FRAME_H
#define QUILL_PROTOCOL_FRAME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Describes one command; passed by value to rtGetProtocolPack.
typedef struct ProtocolHead {
    uint8_t cmdGroup;     // 1 device, 2 file download, 4 Bluetooth module, 5 printing
    uint8_t cmdId;        // command within the group
    uint8_t encryptMode;  // 2: encipher the frame body; anything else: plain
    uint8_t typeHigh;     // packet-kind nibbles: 1/1 for commands,
    uint8_t typeLow;      // 1/0 for image data packets
    uint16_t dataLen;     // payload length in bytes
} ProtocolHead;

// A heap buffer of one or more frames. The receiver owns data and releases it
// with freeSendPack. The empty pack (data NULL, length 0) means nothing to send.
typedef struct SendPack {
    uint8_t *data;
    uint32_t length;
} SendPack;

// The CRC seed of every frame.
#define RT_CRC32_FRAME_SEED 0x76953521u

// Download progress, recorded as file-download packets are built.
extern uint32_t fileAllLength;
extern uint32_t fileCurrentLength;
// File bytes per download data packet; 0 until the printer has told its buffer size.
extern uint32_t pDownFileBuffLength;
// The largest download package: the largest multiple of 256 whose data packet
// (an 8-byte header and the file bytes) still fits one frame.
#define RT_DOWN_FILE_MAX_PACKAGE 65280u

// The reflected IEEE 802.3 CRC-32 table.
extern const uint32_t RT_crc32tab[256];

// CRC-32 of count bytes continuing from a previous CRC `seed` (zlib's
// crc32(seed, buf, count)). A count of 0 returns the seed; so does a missing
// buffer, which is refused rather than read.
uint32_t HAL_RT_crc32(uint32_t seed, const uint8_t *buf, uint32_t count);

// The same over first followed by second, without joining them; the seed
// when a buffer with a non-zero count is missing.
uint32_t HAL_RT_crc32_twoBuff(uint32_t seed, const uint8_t *first, uint32_t firstCount,
                              const uint8_t *second, uint32_t secondCount);

// Builds one frame from the descriptor and its dataLen payload bytes (NULL when
// dataLen is 0) and records download progress for group 2 commands 1 and 3.
// Returns the empty pack when the frame cannot be built: a body (padded body
// when enciphered) too long for the 16-bit length field, a missing payload,
// no memory.
SendPack rtGetProtocolPack(ProtocolHead head, const uint8_t *data);

// Builds the frame into a new malloc'd buffer and stores its length; on
// failure returns NULL and stores 0 (NULL alone without a place for the
// length). Called by rtGetProtocolPack.
uint8_t *HAL_RT_Protocol_PacketBuid(ProtocolHead head, const uint8_t *data, int32_t *length);

SendPack rtGetEmptyProtocolPack(void);

// Releases pack.data; accepts the empty pack.
void freeSendPack(SendPack pack);

// Protocol limits.
uint32_t getMaxDataLengthOnePackage(void);  // 8192 bytes per packet
uint32_t getPrintImageOnePackage(void);     // 3240 image bytes per data packet
uint32_t getMaxWidthDot_l(void);            // 2592 dots per line
uint32_t getMaxWidthDot(void);
uint32_t getDownFileOnePackage(void);       // pDownFileBuffLength

// Returns a new malloc'd copy of buf with every byte XORed with key; for a
// count of 0 returns buf itself and allocates nothing. NULL for a missing buf
// (with a non-zero count) or no memory.
uint8_t *xorWithByte(uint8_t *buf, uint32_t count, uint8_t key);

// The rate-line test pattern as raw packed lines (not a frame): the width
// rounded up to whole bytes, one bit per dot, leftmost dot in the top bit.
// A rate of 0.125 sets one dot in eight on diagonals, 1 or more every dot,
// anything else floor(rate * 10) dots of every ten as diagonal stripes.
SendPack rtGetRateLinePack(uint32_t widthDots, uint32_t lines, double rate);

#ifdef __cplusplus
}
#endif

#endif
