// A page's compressed image sequence written as it is coded (internal): the
// same bytes as driveGetPrintDataFromHex, handed over frame by frame, so that
// only the packed page and one packet at a time are ever held.
#ifndef QUILL_TRANSFER_IMAGE_SEQUENCE_H
#define QUILL_TRANSFER_IMAGE_SEQUENCE_H

#include <stddef.h>
#include <stdint.h>

#include <functional>

namespace quill {

// Takes the next bytes of the sequence; false stops the writing.
using PacketWriter = std::function<bool(const uint8_t *data, size_t length)>;

// Codes the packed page (height lines of width / 8 bytes) and hands its
// frames to write in order. False before anything is written when the page
// cannot be coded (the cases in which driveGetPrintDataFromHex returns the
// empty pack), and at once when write returns false or a packet finds no
// memory.
bool writeCompressedSequence(const uint8_t *page, int32_t width, int32_t height, const PacketWriter &write);

}  // namespace quill

#endif
