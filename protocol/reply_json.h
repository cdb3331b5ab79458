// The printer's replies as JSON texts for applications: getJsonString takes
// every received byte and hands back the JSON of each reply it completes.
#ifndef QUILL_PROTOCOL_REPLY_JSON_H
#define QUILL_PROTOCOL_REPLY_JSON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result codes.
#define RT_REPLY_NONE 0         // handled without JSON, or no reply completed
#define RT_REPLY_JSON 1         // JSON ready (possibly empty)
#define RT_REPLY_REFUSED 2      // wrong packet kind, refused download step, bad record list
#define RT_REPLY_UNHANDLED 3    // a command this side does not interpret

typedef struct ReceivePack {
    uint32_t result;
    uint8_t kind;     // of the last delivered reply
    uint8_t group;
    uint8_t command;
    uint8_t failed;   // 1 when result is neither 0 nor 1
    char *text;       // heap, NUL-terminated; release with freeReceivePack
} ReceivePack;

// Feeds one received byte; the text is "{}" unless the byte completed a
// reply with something to say.
ReceivePack getJsonString(uint8_t byte);
void freeReceivePack(ReceivePack pack);

// Interprets the delivered reply into the decoder's JSON output.
uint32_t analysisPack(void);
// A record list (type, 16-bit length, value) for the reply's command: 1 with
// the JSON written, or 2 for a truncated list (or a text value longer than
// 199 bytes, JSON that does not fit the output, or no data).
uint32_t analysisDatas(const uint8_t *data, uint16_t count);

void jsonStrCopy(void);
void setJsonStrKey(const char *key);
// key -> the little-endian integer of the first count data bytes (at most
// four count); mode 0 "%d", mode 1 tenths.
void setJsonIntValueWithKey(const char *key, uint8_t count, uint8_t mode);
void setJsonEmpty(void);
void setJsonStrKeyValue(const char *key, const char *value);

// The download package size for a printer buffer of pBuffLength bytes: that
// less 33, rounded down to a multiple of 256, or 512 when that is 0, and at
// most RT_DOWN_FILE_MAX_PACKAGE; 0 (no downloads) for a buffer below 33 bytes.
uint32_t downFilePackageSizeFor(int32_t pBuffLength);

#ifdef __cplusplus
}
#endif

#endif
