// The printer's plain image sequence: image start, the page's lines in raw
// data packets, image end. No tree and no coding; operations that concatenate
// packets follow the two-pass size protocol of compressed_image.h.
#ifndef QUILL_TRANSFER_PLAIN_IMAGE_H
#define QUILL_TRANSFER_PLAIN_IMAGE_H

#include <stdint.h>

#include "protocol/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

// The whole plain sequence of a page of height lines of width / 8 bytes.
// reserved and reservedByte go to the image end, which does not use them.
// Reports 0 (nothing to send) for a page wider than 65535 dots or taller
// than 65535 lines, whose sizes the 16-bit fields would wrap.
SendPack getAllImageData(const uint8_t *page, int32_t width, int32_t height, uint8_t startMode, uint8_t startOption,
                         uint8_t startFlag, uint16_t reserved, uint8_t reservedByte, int32_t *size);

// Image start: the same packet as getCompressSendImageStartData.
SendPack getSendImageStartData(int32_t width, int32_t height, uint8_t startMode, uint8_t startOption,
                               uint8_t startFlag);

// Raw data packets of whole lines, each chunk at most largestPayload - 7
// bytes. Reports 0 (nothing to send) for a null page, an empty page, a line
// that does not fit one packet, or a page whose chunk indexes or first lines
// would pass 65535.
SendPack getSendImageData(const uint8_t *page, uint32_t lineLength, int32_t pageLength, int32_t largestPayload,
                          int32_t *size);

#ifdef __cplusplus
}
#endif

#endif
