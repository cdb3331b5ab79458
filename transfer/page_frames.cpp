#include "transfer/page_frames.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "protocol/print_commands.h"
#include "transfer/compressed_image.h"

namespace quill {

namespace {

void append(std::vector<uint8_t> &out, SendPack pack)
{
    if (pack.data && pack.length)
        out.insert(out.end(), pack.data, pack.data + pack.length);
    freeSendPack(pack);
}

}  // namespace

std::unique_ptr<PageEncoder> PageEncoder::create(int32_t mode, size_t width, size_t height)
{
    if (width == 0 || height == 0 || width > kMaxPageDots || height > kMaxPageLines)
        return nullptr;
    const size_t padded = (width + 7) / 8 * 8;
    auto *packed = static_cast<uint8_t *>(std::calloc(padded / 8 * height, 1));
    auto sink = makePrintModeSink(mode, padded, height, packed);
    std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[padded]);
    if (!packed || !sink || !line) {
        std::free(packed);
        return nullptr;
    }
    auto *encoder = new (std::nothrow) PageEncoder(padded, height, packed, std::move(sink), std::move(line));
    if (!encoder)
        std::free(packed);
    return std::unique_ptr<PageEncoder>(encoder);
}

PageEncoder::PageEncoder(size_t width, size_t height, uint8_t *packed, std::unique_ptr<LineSink> sink,
                         std::unique_ptr<uint8_t[]> line)
    : width_(width), height_(height), packed_(packed), sink_(std::move(sink)), line_(std::move(line))
{
}

PageEncoder::~PageEncoder()
{
    planned_.reset();  // it points into the packed page
    std::free(packed_);
}

void PageEncoder::pushLine(const uint8_t *grey, size_t dots)
{
    if (dots >= width_) {
        sink_->push(grey);
        return;
    }
    std::memcpy(line_.get(), grey, dots);
    std::memset(line_.get() + dots, 255, width_ - dots);
    sink_->push(line_.get());
}

void PageEncoder::endPage()
{
    if (!ended_)
        sink_->finish();
    ended_ = true;
}

SendPack PageEncoder::finish()
{
    endPage();
    return driveGetPrintDataFromHex(packed_, static_cast<int32_t>(width_), static_cast<int32_t>(height_));
}

bool PageEncoder::finish(const PacketWriter &write)
{
    if (planned_)
        return planned_->write(write);
    endPage();
    return writeCompressedSequence(packed_, static_cast<int32_t>(width_), static_cast<int32_t>(height_), write);
}

size_t PageEncoder::sequenceBytes()
{
    if (!planned_) {
        endPage();
        planned_ = PlannedSequence::plan(packed_, static_cast<int32_t>(width_), static_cast<int32_t>(height_));
    }
    return planned_ ? planned_->size() : 0;
}

std::string darknessText(int16_t darkness)
{
    char text[32];
    std::snprintf(text, sizeof text, "%ld,50", static_cast<long>(static_cast<uint32_t>(static_cast<int32_t>(darkness))));
    return text;
}

std::vector<uint8_t> pageStartFrames(int16_t speed, int16_t darkness)
{
    std::vector<uint8_t> out;
    append(out, setPrinterPrintSpeedData(static_cast<uint8_t>(speed)));
    append(out, setPrinterPrintDarknessData(darknessText(darkness).c_str()));
    return out;
}

std::vector<uint8_t> pageEndFrames()
{
    std::vector<uint8_t> out;
    append(out, setPrinterPrintFeedData("1,10"));
    return out;
}

}  // namespace quill
