#include "device/reply_reader.h"

#include "device/decoder_lock.h"
#include "protocol/reply_decoder.h"
#include "protocol/reply_json.h"

namespace quill::device {

bool ReplyReader::push(const uint8_t *bytes, size_t count, int32_t lockTimeoutMs, std::vector<Reply> &out)
{
    pending_.insert(pending_.end(), bytes, bytes + count);
    // Up to the last byte after which the decoder is between frames (bytes
    // scanned in an earlier call whose lock was busy included).
    size_t boundary = lastBoundary_;
    for (; scanned_ < pending_.size(); scanned_++) {
        const FrameCutter::Step step = cutter_.push(pending_[scanned_]);
        if (step == FrameCutter::Step::frameEnd)
            frameEnds_.push_back(scanned_);
        if (step != FrameCutter::Step::inside)
            boundary = scanned_ + 1;
    }
    lastBoundary_ = boundary;
    if (boundary == 0)
        return true;
    DecoderLock lock(lockTimeoutMs);
    if (!lock.held())
        return false;
    // Another user of the decoder may have left it inside a frame.
    HAL_RTDecodeReset();
    size_t nextEnd = 0;
    for (size_t i = 0; i < boundary; i++) {
        ReceivePack pack = getJsonString(pending_[i]);
        while (nextEnd < frameEnds_.size() && frameEnds_[nextEnd] < i)
            nextEnd++;
        const bool frameEnd = nextEnd < frameEnds_.size() && frameEnds_[nextEnd] == i;
        const RTCmdDecodeInfo &d = gstRTCmdDecodeInfo;
        // The last CRC byte delivers the frame exactly when the CRC matched.
        if (frameEnd && d.receivedCrc == d.computedCrc && !RT_ReplyIsMalformed()) {
            Reply reply;
            reply.kind = pack.kind;
            reply.group = pack.group;
            reply.command = pack.command;
            reply.result = pack.result;
            reply.json = pack.text ? pack.text : "{}";
            out.push_back(std::move(reply));
        }
        freeReceivePack(pack);
    }
    // Drop what was fed; keep the unfinished frame.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(boundary));
    std::vector<size_t> ends;
    for (size_t end : frameEnds_)
        if (end >= boundary)
            ends.push_back(end - boundary);
    frameEnds_ = std::move(ends);
    scanned_ -= boundary;
    lastBoundary_ = 0;
    return true;
}

}  // namespace quill::device
