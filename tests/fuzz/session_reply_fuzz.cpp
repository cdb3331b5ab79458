// A session's reply handling on arbitrary bytes from the printer: frame
// boundaries, the reply decoder under the lock, reports as events, status
// words from reply JSON, and a command waiting for its reply among them.
// The link is the caller's-transport kind, reading the input in pieces whose
// sizes the input's first byte chooses.
#include <algorithm>
#include <cstring>
#include <vector>

#include "device/link.h"
#include "device/session.h"
#include "protocol/device_commands.h"
#include "protocol/frame.h"

namespace {

struct Line {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    size_t piece = 1;
};

size_t writeAll(void *, const uint8_t *, size_t length, int32_t, QuillDeviceStatus *)
{
    return length;
}

int64_t readSome(void *context, uint8_t *buffer, size_t size, int32_t, QuillDeviceStatus *status)
{
    auto *line = static_cast<Line *>(context);
    if (line->at == line->bytes.size()) {
        status->code = QUILL_DEVICE_TIMEOUT;
        return 0;
    }
    size_t n = std::min({size, line->piece, line->bytes.size() - line->at});
    std::memcpy(buffer, line->bytes.data() + line->at, n);
    line->at += n;
    return static_cast<int64_t>(n);
}

std::vector<uint8_t> reply(uint8_t group, uint8_t command, const std::vector<uint8_t> &data)
{
    const ProtocolHead head{group, command, 0, 2, 1, static_cast<uint16_t>(data.size())};
    SendPack pack = rtGetProtocolPack(head, data.empty() ? nullptr : data.data());
    std::vector<uint8_t> out(pack.data, pack.data + pack.length);
    freeSendPack(pack);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    Line line;
    line.piece = 1 + data[0] % 64;
    // Connecting needs the two replies to getProtocolData; the input follows.
    line.bytes = reply(1, 1, {1, 1, 0, 1, 2, 1, 0, 1, 3, 2, 0, 0x21, 0x10});
    const std::vector<uint8_t> serial = reply(1, 6, {'S', 'N'});
    line.bytes.insert(line.bytes.end(), serial.begin(), serial.end());
    line.bytes.insert(line.bytes.end(), data + 1, data + size);

    static const QuillLinkCallbacks callbacks = {writeAll, readSome, nullptr};
    QuillDeviceStatus status{};
    QuillSession *session = quillSessionOpenLink(quillLinkOpenCallbacks(&callbacks, &line, "fuzz"), 1, &status);
    if (!session)
        return 0;
    QuillReply event{};
    while (quillSessionNextEvent(session, 0, &event, &status) == 1)
        quillFreeReply(event);
    uint32_t word = 0;
    quillSessionPrinterStatus(session, &word);
    SendPack query = getPrinterInfoStateData();
    QuillReply answer{};
    if (quillSessionRequest(session, query.data, query.length, &answer, &status) == 0)
        quillFreeReply(answer);
    freeSendPack(query);
    quillSessionClose(session);
    return 0;
}
