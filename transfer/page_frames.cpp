#include "transfer/page_frames.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "protocol/print_commands.h"
#include "transfer/compressed_image.h"
#include "transfer/two_pass.h"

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
    const size_t padded = (width + 7) / 8 * 8, lineBytes = padded / 8;
    std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[padded]);
    if (!line)
        return nullptr;
    // Where the sink finishes lines as it goes, it writes them into a few
    // rows and each is taken into the compact page as soon as it is done;
    // the dither writes the page whole.
    std::unique_ptr<CompactPage> compact;
    auto *packed = static_cast<uint8_t *>(std::calloc(kSinkRingRows * lineBytes, 1));
    std::unique_ptr<LineSink> sink = packed ? makeRingPrintModeSink(mode, padded, height, packed) : nullptr;
    if (sink) {
        compact.reset(new (std::nothrow) CompactPage(lineBytes));
        if (!compact || !compact->reserve(height))
            sink.reset();
    } else {
        std::free(packed);
        packed = static_cast<uint8_t *>(std::calloc(lineBytes * height, 1));
        if (packed)
            sink = makePrintModeSink(mode, padded, height, packed);
    }
    auto *encoder = sink ? new (std::nothrow) PageEncoder(padded, height, packed, std::move(sink), std::move(line),
                                                          std::move(compact))
                         : nullptr;
    if (!encoder)
        std::free(packed);
    return std::unique_ptr<PageEncoder>(encoder);
}

PageEncoder::PageEncoder(size_t width, size_t height, uint8_t *packed, std::unique_ptr<LineSink> sink,
                         std::unique_ptr<uint8_t[]> line, std::unique_ptr<CompactPage> compact)
    : width_(width), height_(height), packed_(packed), sink_(std::move(sink)), line_(std::move(line)),
      compact_(std::move(compact))
{
}

PageEncoder::~PageEncoder()
{
    planned_.reset();  // it points into the page
    sink_.reset();
    std::free(packed_);
}

void PageEncoder::pushLine(const uint8_t *grey, size_t dots)
{
    if (ended_)
        return;
    if (dots >= width_) {
        sink_->push(grey);
    } else {
        std::memcpy(line_.get(), grey, dots);
        std::memset(line_.get() + dots, 255, width_ - dots);
        sink_->push(line_.get());
    }
    if (compact_ && !lost_)
        takeLines(sink_->linesDone());
}

// Moves the lines done from their rows into the compact page, clearing each
// row for the line that comes next into it (the sinks set black dots only).
void PageEncoder::takeLines(size_t done)
{
    const PackedRows rows{packed_, width_ / 8, kSinkRingRows};
    for (; taken_ < done && taken_ < height_; taken_++) {
        uint8_t *row = rows.row(taken_);
        if (!compact_->append(row)) {
            lost_ = true;  // the page cannot be coded now: its lines are gone
            return;
        }
        std::memset(row, 0, rows.rowBytes);
    }
}

void PageEncoder::endPage()
{
    if (ended_)
        return;
    ended_ = true;
    sink_->finish();
    if (compact_ && !lost_)
        takeLines(height_);
    // What only the pushing needed goes before the coding and sending take
    // their own memory.
    sink_.reset();
    line_.reset();
    if (compact_) {
        std::free(packed_);
        packed_ = nullptr;
    }
}

SendPack PageEncoder::finish()
{
    const size_t bytes = sequenceBytes();
    if (bytes == 0)
        return rtGetEmptyProtocolPack();
    return filledPack(static_cast<uint32_t>(bytes), [&](uint8_t *out) {
        return planned_->write([&out](const uint8_t *data, size_t length) {
            std::memcpy(out, data, length);
            out += length;
            return true;
        });
    });
}

bool PageEncoder::finish(const PacketWriter &write)
{
    if (!planned_)
        sequenceBytes();
    return planned_ && planned_->write(write);
}

size_t PageEncoder::sequenceBytes()
{
    if (!planned_) {
        endPage();
        if (lost_)
            return 0;
        planned_ = compact_ ? PlannedSequence::plan(*compact_)
                            : PlannedSequence::plan(packed_, static_cast<int32_t>(width_), static_cast<int32_t>(height_));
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
