#include "transfer/compressed_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "protocol/trace.h"
#include "protocol/little_endian.h"
#include "transfer/huffman.h"
#include "transfer/huffman_parts.h"
#include "transfer/image_sequence.h"
#include "transfer/two_pass.h"

namespace {

using quill::putLe16;
using quill::putLe32;
using quill::makeHuffmanCode;

constexpr uint8_t kImageGroup = 0x05;
constexpr uint8_t kImageStart = 0x0B;
constexpr uint8_t kImageEnd = 0x0C;
constexpr uint8_t kImageData = 0x0D;
constexpr uint8_t kImageTree = 0x0E;
constexpr uint32_t kDataHeaderSize = 11;
constexpr uint32_t kFrameOverhead = 15;
constexpr uint8_t kHuffmanLines = 0x11;
constexpr uint32_t kMaxPayload = 65530;  // what the frame's 16-bit body length allows
constexpr uint32_t kMaxField = 0xFFFF;    // the packets' sizes, indexes and line lengths are 16-bit

// A page the image packets can describe without wrapping its sizes.
bool pageFitsFields(int32_t width, int32_t height)
{
    return width >= 0 && height >= 0 && static_cast<uint32_t>(width) <= kMaxField &&
           static_cast<uint32_t>(height) <= kMaxField;
}

// Tree packs must leave room for the frame and the data header in one packet.
uint32_t maxTreePack()
{
    return getMaxDataLengthOnePackage() - 11 - 4 - 10;
}

SendPack imagePacket(uint8_t cmdId, uint8_t typeLow, const uint8_t *payload, uint32_t length)
{
    if (length > kMaxPayload)
        return rtGetEmptyProtocolPack();
    ProtocolHead head{kImageGroup, cmdId, 0, 1, typeLow, static_cast<uint16_t>(length)};
    return rtGetProtocolPack(head, payload);
}

// An emit(data, length) that lays the bytes one after another from out.
auto copyingTo(uint8_t *out)
{
    return [out](const uint8_t *data, size_t length) mutable {
        std::memcpy(out, data, length);
        out += length;
        return true;
    };
}

// A region's Huffman tree and the plan of its coded parts, made once and used for
// both the tree packet and the data packets, which must describe the same tree.
class RegionCode {
public:
    RegionCode(const uint8_t *region, uint32_t lineLength, int32_t regionLength) : lineLength_(lineLength)
    {
        // The tree as RTGetHfmTree builds it in fold mode 0, kept in its
        // compact form: a page's plan holds it until the page is sent.
        if (!code_ || !makeHuffmanCode(region, regionLength, *code_)) {
            code_.reset();
            return;
        }
        if (lineLength == 0 || lineLength > INT32_MAX)
            return;
        const int32_t largestPart = std::min<int32_t>(static_cast<int32_t>(getPrintImageOnePackage()), regionLength);
        planned_ = parts_.plan(*code_, region, static_cast<int32_t>(lineLength),
                               regionLength / static_cast<int32_t>(lineLength), largestPart);
    }

    // lineCount lines of lines from firstLine (at most INT32_MAX bytes in
    // all), which must outlive the plan.
    RegionCode(const quill::PageLines &lines, size_t firstLine, size_t lineCount)
        : lineLength_(static_cast<uint32_t>(lines.lineBytes()))
    {
        int32_t counts[256];
        lines.countBytes(firstLine, lineCount, counts);
        if (!code_ || !quill::makeHuffmanCode(counts, *code_)) {
            code_.reset();
            return;
        }
        const auto regionLength = static_cast<int32_t>(lineCount * lines.lineBytes());
        const int32_t largestPart = std::min<int32_t>(static_cast<int32_t>(getPrintImageOnePackage()), regionLength);
        planned_ = parts_.plan(*code_, lines, firstLine, lineCount, largestPart);
    }
    RegionCode(const RegionCode &) = delete;
    RegionCode &operator=(const RegionCode &) = delete;

    // The tree pack: preorder labels, then in-order labels, 16-bit LE each.
    std::vector<uint8_t> treePack() const
    {
        std::vector<uint8_t> pack;
        if (code_) {
            const int32_t count = code_->nodeCount;
            pack.resize(4 * static_cast<size_t>(count));
            for (int32_t i = 0; i < count; i++) {
                putLe16(&pack[2 * i], static_cast<uint16_t>(code_->preorder[i]));
                putLe16(&pack[2 * (count + i)], static_cast<uint16_t>(code_->inorder[i]));
            }
        }
        return pack;
    }

    // Bytes of all data packets; 0 when the region cannot be sent.
    uint32_t dataPacketsSize() const
    {
        // Part indexes and the line length travel in 16-bit fields.
        if (!planned_ || lineLength_ > kMaxField || parts_.count() > kMaxField + 1)
            return 0;
        uint64_t total = 0;
        for (size_t p = 0; p < parts_.count(); p++) {
            // A part too long for one packet would corrupt the page: refuse it.
            if (kDataHeaderSize + parts_.blockSize(p) > kMaxPayload)
                return 0;
            total += kFrameOverhead + kDataHeaderSize + parts_.blockSize(p);
        }
        return total > INT32_MAX ? 0 : static_cast<uint32_t>(total);
    }

    // Hands the data packets (dataPacketsSize bytes in all) to emit(data,
    // length) one by one, each coded as its turn comes; false when a packet
    // cannot be built or emit fails.
    template <typename Emit>
    bool emitDataPackets(uint32_t lineLength, Emit &&emit) const
    {
        std::vector<uint8_t> payload;
        for (size_t p = 0; p < parts_.count(); p++) {
            const size_t size = parts_.blockSize(p);
            payload.assign(kDataHeaderSize + size + quill::HuffmanParts::kSlack, 0);
            putLe16(&payload[0], static_cast<uint32_t>(p));
            putLe16(&payload[2], static_cast<uint32_t>(size + 7));
            payload[4] = kHuffmanLines;
            putLe16(&payload[5], lineLength);
            parts_.write(p, &payload[kDataHeaderSize]);
            SendPack packet = imagePacket(kImageData, 0, payload.data(), static_cast<uint32_t>(kDataHeaderSize + size));
            if (!packet.data)
                return false;
            const bool emitted = emit(packet.data, packet.length);
            freeSendPack(packet);
            if (!emitted)
                return false;
        }
        return true;
    }

    // The data packets into out, which has dataPacketsSize bytes.
    bool writeDataPackets(uint32_t lineLength, uint8_t *out) const
    {
        return emitDataPackets(lineLength, copyingTo(out));
    }

private:
    uint32_t lineLength_;
    std::unique_ptr<quill::HuffmanCode> code_{new (std::nothrow) quill::HuffmanCode};
    quill::HuffmanParts parts_;
    bool planned_ = false;
};

// One part of a page: its frames, ready to be laid out one after another.
struct PagePart {
    SendPack start{};
    SendPack tree{};
    std::unique_ptr<RegionCode> code;
    uint32_t dataSize = 0;
    SendPack end{};
    uint32_t lineLength = 0;

    ~PagePart()
    {
        freeSendPack(start);
        freeSendPack(tree);
        freeSendPack(end);
    }
    uint32_t size() const { return start.length + tree.length + dataSize + end.length; }
};

// Makes the code of the region of length bytes from position; the page's
// bytes are its lines one after another.
using RegionMaker = std::function<std::unique_ptr<RegionCode>(uint32_t position, uint32_t length)>;

// Codes the page into its parts; false when the page cannot be sent. `pass`
// only labels the trace lines (0: size pass, 1: fill pass).
bool codePage(const RegionMaker &makeRegion, int32_t width, int32_t height, uint8_t startMode, uint8_t startOption,
              uint8_t startFlag, int pass, std::vector<std::unique_ptr<PagePart>> &parts, uint32_t &total)
{
    total = 0;
    if (width <= 0 || height <= 0 || !pageFitsFields(width, height))
        return false;
    const uint64_t pageBits = uint64_t(static_cast<uint32_t>(width)) * static_cast<uint32_t>(height);
    if (pageBits / 8 > INT32_MAX)
        return false;
    const uint32_t pageLength = static_cast<uint32_t>(pageBits / 8);
    const uint32_t lineLength = static_cast<uint32_t>(width) / 8;

    uint64_t sum = 0;
    for (uint32_t position = 0; position < pageLength;) {
        uint32_t partLength = pageLength - position;
        std::unique_ptr<RegionCode> code;
        std::vector<uint8_t> treePack;
        for (;;) {
            rtPrintf(pass ? "1-->> 切图，位置 %d，长度 %d ，总长度%d , 剩余长度 %d  \n"
                          : "0-->> 切图，位置 %d，长度 %d ，总长度%d , 剩余长度 %d  \n",
                     position, partLength, pageLength, pageLength - position - partLength);
            code = makeRegion(position, partLength);
            if (!code)
                return false;
            treePack = code->treePack();
            if (treePack.size() < maxTreePack())
                break;
            // Never reached by a byte-valued tree (at most 2044 bytes), but a
            // part stays a whole number of lines whatever it takes.
            rtPrintf("-->> 00.%d > %d\n", static_cast<int>(treePack.size()), static_cast<int>(maxTreePack()));
            partLength /= 2;
            partLength -= lineLength ? partLength % lineLength : 0;
        }
        rtPrintf("-->>0.%d\n", static_cast<int>(treePack.size()));

        auto part = std::make_unique<PagePart>();
        part->lineLength = lineLength;
        part->start = getCompressSendImageStartData(width, height, startMode, startOption, startFlag);
        part->tree = getSendImageTreeData(treePack.data(), static_cast<int32_t>(treePack.size()));
        part->dataSize = code->dataPacketsSize();
        if (part->dataSize == 0 || partLength == 0)
            return false;
        part->code = std::move(code);
        part->end = getSendImageEndData(0, 0);
        rtPrintf("-->>1.%d\n", part->start.length);
        rtPrintf("-->>2.%d\n", part->tree.length);
        rtPrintf("-->>3.%d\n", part->dataSize);
        rtPrintf("-->>4.%d\n", part->end.length);
        sum += part->size();
        parts.push_back(std::move(part));
        position += partLength;
    }
    if (sum > INT32_MAX)
        return false;
    total = static_cast<uint32_t>(sum);
    return true;
}

// Hands the page's frames to emit(data, length) in order.
template <typename Emit>
bool emitPage(const std::vector<std::unique_ptr<PagePart>> &parts, Emit &&emit)
{
    for (const auto &part : parts) {
        if (!emit(part->start.data, part->start.length) || !emit(part->tree.data, part->tree.length) ||
            !part->code->emitDataPackets(part->lineLength, emit) || !emit(part->end.data, part->end.length))
            return false;
    }
    return true;
}

bool writePage(const std::vector<std::unique_ptr<PagePart>> &parts, uint8_t *out)
{
    return emitPage(parts, copyingTo(out));
}

// The regions of a page in memory.
RegionMaker inMemory(const uint8_t *page, int32_t width)
{
    const uint32_t lineLength = static_cast<uint32_t>(width) / 8;
    return [page, lineLength](uint32_t position, uint32_t length) {
        return std::make_unique<RegionCode>(page + position, lineLength, static_cast<int32_t>(length));
    };
}

// The regions of a page held as lines: always whole lines, as its width is a
// multiple of 8.
RegionMaker ofLines(const quill::PageLines &lines)
{
    const size_t lineLength = lines.lineBytes();
    return [&lines, lineLength](uint32_t position, uint32_t length) {
        return std::make_unique<RegionCode>(lines, position / lineLength, length / lineLength);
    };
}

int32_t widthOf(const quill::PageLines &lines)
{
    return lines.lineBytes() <= kMaxField / 8 ? static_cast<int32_t>(lines.lineBytes() * 8) : -1;
}

int32_t heightOf(const quill::PageLines &lines)
{
    return lines.lines() <= kMaxField ? static_cast<int32_t>(lines.lines()) : -1;
}

}  // namespace

namespace quill {

bool writeCompressedSequence(const uint8_t *page, int32_t width, int32_t height, const PacketWriter &write)
{
    const auto planned = PlannedSequence::plan(page, width, height);
    return planned && planned->write(write);
}

struct PlannedSequence::Parts {
    std::vector<std::unique_ptr<PagePart>> parts;
    uint32_t total = 0;
};

std::unique_ptr<PlannedSequence> PlannedSequence::plan(const uint8_t *page, int32_t width, int32_t height)
{
    auto parts = std::make_unique<Parts>();
    if (!page || !codePage(inMemory(page, width), width, height, 0, 0, 1, 0, parts->parts, parts->total))
        return nullptr;
    return std::unique_ptr<PlannedSequence>(new PlannedSequence(std::move(parts)));
}

std::unique_ptr<PlannedSequence> PlannedSequence::plan(const PageLines &lines)
{
    auto parts = std::make_unique<Parts>();
    if (!codePage(ofLines(lines), widthOf(lines), heightOf(lines), 0, 0, 1, 0, parts->parts, parts->total))
        return nullptr;
    return std::unique_ptr<PlannedSequence>(new PlannedSequence(std::move(parts)));
}

PlannedSequence::PlannedSequence(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

PlannedSequence::~PlannedSequence() = default;

size_t PlannedSequence::size() const
{
    return parts_->total;
}

bool PlannedSequence::write(const PacketWriter &write) const
{
    return emitPage(parts_->parts, [&](const uint8_t *data, size_t length) { return write(data, length); });
}

}  // namespace quill

extern "C" {

SendPack driveGetPrintDataFromHex(const uint8_t *page, int32_t width, int32_t height)
{
    // One coding serves both passes of the size protocol.
    std::vector<std::unique_ptr<PagePart>> parts;
    uint32_t total = 0;
    if (!page || !codePage(inMemory(page, width), width, height, 0, 0, 1, 0, parts, total))
        return rtGetEmptyProtocolPack();
    return quill::filledPack(total, [&](uint8_t *out) { return writePage(parts, out); });
}

SendPack getAllCompressImagePart(const uint8_t *page, int32_t width, int32_t height, uint8_t startMode,
                                 uint8_t startOption, uint8_t startFlag, int32_t *size)
{
    if (!size)
        return rtGetEmptyProtocolPack();
    std::vector<std::unique_ptr<PagePart>> parts;
    uint32_t total = 0;
    if (!page || !codePage(inMemory(page, width), width, height, startMode, startOption, startFlag, *size != 0,
                           parts, total))
        total = 0;
    return quill::twoPass(total, size, [&](uint8_t *out) { return writePage(parts, out); });
}

SendPack getCompressSendImageStartData(int32_t width, int32_t height, uint8_t startMode, uint8_t startOption,
                                       uint8_t startFlag)
{
    if (!pageFitsFields(width, height))
        return rtGetEmptyProtocolPack();
    uint8_t payload[7];
    putLe16(payload, static_cast<uint32_t>(width));
    putLe16(payload + 2, static_cast<uint32_t>(height));
    payload[4] = startMode == 0 || startMode == 1 || startMode == 3 ? startMode : 0;
    payload[5] = startOption;
    payload[6] = startFlag <= 1 ? startFlag : 0;
    return imagePacket(kImageStart, 1, payload, sizeof payload);
}

SendPack getSendImageTreeData(const uint8_t *treePack, int32_t treePackLength)
{
    if (treePackLength < 0 || (treePackLength > 0 && !treePack))
        return rtGetEmptyProtocolPack();
    return imagePacket(kImageTree, 1, treePack, static_cast<uint32_t>(treePackLength));
}

SendPack getCompressSendImageData(const uint8_t *region, uint32_t lineLength, int32_t regionLength, int32_t *size)
{
    if (!size)
        return rtGetEmptyProtocolPack();
    RegionCode code(region, lineLength, regionLength);
    return quill::twoPass(code.dataPacketsSize(), size,
                   [&](uint8_t *out) { return code.writeDataPackets(lineLength, out); });
}

SendPack getSendImageEndData(uint16_t, uint8_t)
{
    return imagePacket(kImageEnd, 1, nullptr, 0);
}

SendPack getTreePack(const uint8_t *region, int32_t regionLength)
{
    RegionCode code(region, 0, regionLength);
    std::vector<uint8_t> pack = code.treePack();
    if (pack.empty())
        return rtGetEmptyProtocolPack();
    auto *data = static_cast<uint8_t *>(std::malloc(pack.size()));
    if (!data)
        return rtGetEmptyProtocolPack();
    std::memcpy(data, pack.data(), pack.size());
    return SendPack{data, static_cast<uint32_t>(pack.size())};
}

}  // extern "C"
