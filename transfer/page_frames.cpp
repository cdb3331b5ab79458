#include "transfer/page_frames.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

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

namespace {

// Lines moved into the compact page are handed back to the system in steps
// of at least this much, not a system call per line.
constexpr size_t kReleaseStep = 64 * 1024;

size_t systemPageSize()
{
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : 4096;
}

}  // namespace

std::unique_ptr<PageEncoder> PageEncoder::create(int32_t mode, size_t width, size_t height)
{
    if (width == 0 || height == 0 || width > kMaxPageDots || height > kMaxPageLines)
        return nullptr;
    const size_t padded = (width + 7) / 8 * 8;
    const size_t bytes = padded / 8 * height;
    // The packed page has memory of its own, zero until written, so that what
    // is already held compact can go back to the system while the rest fills.
    void *mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto *packed = static_cast<uint8_t *>(mapped);
    auto sink = makePrintModeSink(mode, padded, height, packed);
    std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[padded]);
    std::unique_ptr<CompactPage> compact(new (std::nothrow) CompactPage(padded / 8));
    if (!sink || !line || !compact || !compact->reserve(height)) {
        munmap(packed, bytes);
        return nullptr;
    }
    auto *encoder = new (std::nothrow)
        PageEncoder(padded, height, packed, std::move(sink), std::move(line), std::move(compact));
    if (!encoder)
        munmap(packed, bytes);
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
    releasePacked();
}

void PageEncoder::releasePacked()
{
    if (packed_)
        munmap(packed_, width_ / 8 * height_);
    packed_ = nullptr;
}

void PageEncoder::pushLine(const uint8_t *grey, size_t dots)
{
    if (dots >= width_) {
        sink_->push(grey);
    } else {
        std::memcpy(line_.get(), grey, dots);
        std::memset(line_.get() + dots, 255, width_ - dots);
        sink_->push(line_.get());
    }
    if (compact_ && sink_->linesDone() > taken_)
        takeLines(sink_->linesDone());
}

// Moves the final lines into the compact page and gives back the memory of
// the packed page's lines so moved.
void PageEncoder::takeLines(size_t done)
{
    const size_t lineBytes = width_ / 8;
    for (; taken_ < done && taken_ < height_; taken_++) {
        if (!compact_->append(packed_ + taken_ * lineBytes)) {
            lost_ = true;  // the page cannot be coded now: nothing to fall back on
            compact_.reset();
            return;
        }
    }
    const size_t page = systemPageSize();
    const size_t movedPages = taken_ * lineBytes / page * page;
    if (movedPages >= released_ + kReleaseStep) {
        madvise(packed_ + released_, movedPages - released_, MADV_DONTNEED);
        released_ = movedPages;
    }
}

void PageEncoder::endPage()
{
    if (ended_)
        return;
    ended_ = true;
    sink_->finish();
    // A sink that hands its lines over only at the end leaves the page whole
    // in memory anyway: it is coded from there.
    if (!compact_ || taken_ == 0) {
        compact_.reset();
        return;
    }
    takeLines(height_);
    if (compact_)
        releasePacked();
}

SendPack PageEncoder::finish()
{
    endPage();
    if (lost_)
        return rtGetEmptyProtocolPack();
    if (compact_)
        return compressedSequence(*compact_);
    return driveGetPrintDataFromHex(packed_, static_cast<int32_t>(width_), static_cast<int32_t>(height_));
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
