// Host CPU for one 4 x 6 in label (1200 x 1800 dots) from PNG bytes to the
// last byte handed to the link, as quillctl print does it: decode, fit to a
// 1248-dot line, dither and code the page, frame it, send it (to file:
// /dev/null, so the link costs nothing but its system calls). The demo
// label is rendered from samples/label-4x6.ps by Ghostscript; the photo is
// the test suite's photo-like page.
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "device/session.h"
#include "tests/support/grey_pages.h"
#include "pictures/picture.h"
#include "pictures/picture_fit.h"
#include "transfer/page_frames.h"

namespace {

constexpr size_t kLine = 1248;

std::vector<uint8_t> pngOf(const std::vector<uint8_t> &grey, uint32_t width, uint32_t height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, grey.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, grey.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// The demo label as a grey PNG, or empty without Ghostscript.
std::vector<uint8_t> labelPng()
{
    char dir[] = "/tmp/quill-bench-XXXXXX";
    if (!mkdtemp(dir))
        return {};
    const std::string png = std::string(dir) + "/label.png";
    const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -r300 -sOutputFile=" + png + " " +
                                QUILL_SAMPLE_LABEL + " > /dev/null 2>&1";
    std::vector<uint8_t> bytes;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(png, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(png.c_str());
    rmdir(dir);
    return bytes;
}

void pngToLastByte(benchmark::State &state, const std::vector<uint8_t> &png)
{
    if (png.empty()) {
        state.SkipWithError("no picture (Ghostscript missing?)");
        return;
    }
    QuillDeviceStatus status{};
    QuillSession *session = quillSessionOpen("file:/dev/null", 1000, &status);
    size_t streamBytes = 0;
    for (auto _ : state) {
        quill::pictures::Picture picture;
        std::string error;
        quill::pictures::decodePicture(png.data(), png.size(), picture, error);
        if (quill::pictures::rotationFitsBetter(picture.width, picture.height, kLine))
            picture = quill::pictures::rotateQuarter(picture);
        if (picture.width > kLine)
            picture = quill::pictures::scaleToWidth(picture, kLine);
        auto encoder = quill::PageEncoder::create(5, picture.width, picture.height);
        for (size_t y = 0; y < picture.height; y++)
            encoder->pushLine(&picture.grey[y * picture.width], picture.width);
        std::vector<uint8_t> stream = quill::pageStartFrames(5, 8);
        SendPack image = encoder->finish();
        stream.insert(stream.end(), image.data, image.data + image.length);
        freeSendPack(image);
        const std::vector<uint8_t> end = quill::pageEndFrames();
        stream.insert(stream.end(), end.begin(), end.end());
        size_t offset = 0;
        while (offset < stream.size() &&
               quillSessionSend(session, stream.data(), stream.size(), &offset, 2048, &status) == 0) {
        }
        streamBytes = stream.size();
        benchmark::DoNotOptimize(offset);
    }
    quillSessionClose(session);
    state.counters["stream_bytes"] = static_cast<double>(streamBytes);
    state.counters["png_bytes"] = static_cast<double>(png.size());
}

void BM_LabelPngToLastByte(benchmark::State &state)
{
    static const std::vector<uint8_t> png = labelPng();
    pngToLastByte(state, png);
}
BENCHMARK(BM_LabelPngToLastByte)->Unit(benchmark::kMillisecond);

void BM_PhotoPngToLastByte(benchmark::State &state)
{
    static const std::vector<uint8_t> png = pngOf(quill::test::greyPhoto(1200, 1800), 1200, 1800);
    pngToLastByte(state, png);
}
BENCHMARK(BM_PhotoPngToLastByte)->Unit(benchmark::kMillisecond);

}  // namespace
