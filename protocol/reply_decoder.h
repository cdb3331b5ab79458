// The printer's replies, read one byte at a time: frame hunting, body and CRC
// check, deciphering, the inner header. Replies wrapped in a JSON envelope
// ({"Cmd": "<Base64 of a frame>"}) are unwrapped and fed to the same decoder.
//
// Both records are process-wide and unlocked: one reply stream, one thread.
#ifndef QUILL_PROTOCOL_REPLY_DECODER_H
#define QUILL_PROTOCOL_REPLY_DECODER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RT_DECODE_MAX_BODY 2050
#define RT_DECODE_JSON_OUTPUT 4096
#define RT_DECODE_ENVELOPE 2050

// Error codes of rejected frames.
#define RT_DECODE_ERROR_LENGTH 5
#define RT_DECODE_ERROR_CRC 3

typedef struct RTCmdDecodeInfo {
    uint8_t state;         // 0 hunt A3, 1 expect 1E, 2 expect 1C, 3 cipher byte, 4 length, 5 body, 6 CRC
    int32_t cipherFlag;    // high nibble of the cipher byte; 2 = enciphered
    uint16_t bodyLength;   // P of the current frame
    uint32_t receivedCrc;  // assembled least significant byte first
    uint8_t group;         // of the last delivered reply
    uint8_t code;
    uint8_t kind;
    uint16_t dataLength;   // N of the last delivered reply
    uint8_t data[RT_DECODE_MAX_BODY];  // the body; after delivery N data bytes, then zeros
    char jsonOutput[RT_DECODE_JSON_OUTPUT];
    uint16_t byteCounter;
    uint8_t errorCode;     // last rejection: 5 length, 3 CRC; never cleared
    uint8_t flags;         // bit 0: a checked reply waits for delivery
    uint32_t computedCrc;
    uint32_t crcStart;
} RTCmdDecodeInfo;

typedef struct RTCmdDecodeJsonInfo {
    int32_t state;  // 0 waiting for "{", 1 collecting
    char text[RT_DECODE_ENVELOPE];
    uint32_t length;
} RTCmdDecodeJsonInfo;

extern RTCmdDecodeInfo gstRTCmdDecodeInfo;
extern RTCmdDecodeJsonInfo gstRTCmdDecodeJsonInfo;

// Back to hunting for a frame; the waiting flag, error code and last reply
// stay.
void HAL_RTDecodeReset(void);
// One received byte. A reply waits for delivery only once its CRC matched;
// a frame whose length is read before the waiting reply was fetched takes
// its buffer, and the waiting reply is dropped, never delivered with the new
// frame's bytes.
void HAL_RT_Packet_Decode(uint8_t byte);

// Delivers a waiting reply: deciphers it when needed, splits off the inner
// header, returns 1; 0 when nothing waits. A delivered reply whose body is
// shorter than the 5-byte inner header, whose inner length runs past its
// body, or (enciphered) whose body is not whole cipher blocks has no data:
// RT_ReplyIsMalformed says so and the reply interpretation refuses it.
uint8_t HAL_RT_AckToAPP_Process(void);
int32_t RT_ReplyIsMalformed(void);

void HAL_RTDecodeJsonReset(void);
// One character of envelope text. An envelope must close (first "}") within
// 2049 characters; a longer one is dropped.
void HAL_RT_Packet_Decode_Json(uint8_t character);

// Standard padded Base64 of count bytes: a new NUL-terminated text (free);
// null when it cannot be allocated.
char *base64_encode(const uint8_t *bytes, uint64_t count);
// Strict decoding: length a multiple of 4, padding only at the end, nothing
// outside the alphabet. A new buffer (free) and its length in *count, or null.
uint8_t *base64_decode(const char *text, uint64_t *count);

#ifdef __cplusplus
}
#endif

#endif
