// The printer's compressed image sequence of one packed page: image start,
// image tree (the page's Huffman tree), image data packets (the Huffman-coded
// lines, cut at line boundaries), image end.
//
// Operations that concatenate several packets follow a two-pass size
// protocol: called with *size == 0 they only store the byte count needed and
// return the empty pack; called again with that count they return exactly that
// many bytes. A count of 0 means there is nothing to send.
#ifndef QUILL_TRANSFER_COMPRESSED_IMAGE_H
#define QUILL_TRANSFER_COMPRESSED_IMAGE_H

#include <stdint.h>

#include "protocol/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

// The whole image sequence of a page of height lines of width / 8 bytes, with
// start mode 0, option 0 and flag 1. Empty pack for a null page, a page that
// cannot be coded, or one wider than 65535 dots or taller than 65535 lines
// (the packets' sizes are 16-bit; no other width limit applies here). Release
// with freeSendPack.
SendPack driveGetPrintDataFromHex(const uint8_t *page, int32_t width, int32_t height);

// The image sequence of a page, by the two-pass size protocol; the same
// refusals as driveGetPrintDataFromHex, and the empty pack without size.
SendPack getAllCompressImagePart(const uint8_t *page, int32_t width, int32_t height, uint8_t startMode,
                                 uint8_t startOption, uint8_t startFlag, int32_t *size);

// Image start: width and height, startMode (0, 1 or 3, else 0), startOption
// as given, startFlag (0 or 1, else 0). Empty pack for a width or height
// outside 0..65535, which its 16-bit fields would wrap.
SendPack getCompressSendImageStartData(int32_t width, int32_t height, uint8_t startMode, uint8_t startOption,
                                       uint8_t startFlag);

// Image tree packet carrying a tree pack of treePackLength bytes.
SendPack getSendImageTreeData(const uint8_t *treePack, int32_t treePackLength);

// The image data packets of a region of whole lines, by the two-pass size
// protocol. Reports 0 for a line longer than 65535 bytes or more than 65536
// parts, which the packets' 16-bit fields cannot number.
SendPack getCompressSendImageData(const uint8_t *region, uint32_t lineLength, int32_t regionLength,
                                  int32_t *size);

// Image end packet; neither argument enters it.
SendPack getSendImageEndData(uint16_t reserved, uint8_t reservedByte);

// The region's tree pack (not a frame): the labels of its Huffman tree in
// preorder, then in in-order, 16-bit little-endian each.
SendPack getTreePack(const uint8_t *region, int32_t regionLength);

#ifdef __cplusplus
}
#endif

#endif
