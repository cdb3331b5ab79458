// A page's compressed image sequence written as it is coded (internal): the
// same bytes as driveGetPrintDataFromHex, handed over frame by frame, so that
// only the packed page and one packet at a time are ever held.
#ifndef QUILL_TRANSFER_IMAGE_SEQUENCE_H
#define QUILL_TRANSFER_IMAGE_SEQUENCE_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>

#include "transfer/page_lines.h"

namespace quill {

// Takes the next bytes of the sequence; false stops the writing.
using PacketWriter = std::function<bool(const uint8_t *data, size_t length)>;

// Codes the packed page (height lines of width / 8 bytes) and hands its
// frames to write in order. False before anything is written when the page
// cannot be coded (the cases in which driveGetPrintDataFromHex returns the
// empty pack), and at once when write returns false or a packet finds no
// memory.
bool writeCompressedSequence(const uint8_t *page, int32_t width, int32_t height, const PacketWriter &write);

// The same sequence coded in two steps: planned first (trees and the size of
// every packet, which is where coding can fail), then written packet by
// packet. A caller learns the bytes a page takes before any goes out.
class PlannedSequence {
public:
    // Null when the page cannot be coded. page must outlive the plan.
    static std::unique_ptr<PlannedSequence> plan(const uint8_t *page, int32_t width, int32_t height);
    // The same for a page of lines (8 dots per byte), which must outlive the
    // plan.
    static std::unique_ptr<PlannedSequence> plan(const PageLines &lines);
    ~PlannedSequence();
    PlannedSequence(const PlannedSequence &) = delete;
    PlannedSequence &operator=(const PlannedSequence &) = delete;

    // The bytes write hands over in all.
    size_t size() const;
    // As writeCompressedSequence, from the plan; may be called again.
    bool write(const PacketWriter &write) const;

private:
    struct Parts;
    explicit PlannedSequence(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace quill

#endif
