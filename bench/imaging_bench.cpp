// The filter's per-page imaging: an A4 page at 300 dpi through the grey,
// dither and pack path, beside the literal four-bytes-per-pixel road.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/line_sink.h"
#include "imaging/print_image.h"
#include "tests/imaging/literal_print.h"
#include "tests/support/grey_pages.h"

namespace {

constexpr int kA4Width = 2480;
constexpr int kA4Height = 3508;

const std::vector<uint8_t> &a4Page(int kind)
{
    static const std::vector<uint8_t> photo = quill::test::greyPhoto(kA4Width, kA4Height);
    static const std::vector<uint8_t> text = quill::test::greyText(kA4Width, kA4Height);
    return kind == 0 ? photo : text;
}

void BM_DriveGetDataFromGrayImageA4(benchmark::State &state)
{
    const auto &page = a4Page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        uint8_t *packed = driveGetDataFromGrayImage(page.data(), kA4Width, kA4Height);
        benchmark::DoNotOptimize(packed);
        std::free(packed);
    }
    state.SetLabel(state.range(0) == 0 ? "photo" : "text");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kA4Width * kA4Height);
}
BENCHMARK(BM_DriveGetDataFromGrayImageA4)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The dither alone, its lines pushed as the filter pushes them, on the cores
// given (0: as the sink chooses). Wall time, since the second core's work
// does not show in this thread's CPU time.
void BM_DitherA4(benchmark::State &state)
{
    const auto &page = a4Page(static_cast<int>(state.range(0)));
    const auto cores = static_cast<unsigned>(state.range(1));
    std::vector<uint8_t> packed((kA4Width + 7) / 8 * kA4Height);
    for (auto _ : state) {
        auto sink = quill::makeDitherSink(kA4Width, kA4Height, quill::printGreyOfGrey(), packed.data(), cores);
        for (int y = 0; y < kA4Height; y++)
            sink->push(&page[static_cast<size_t>(y) * kA4Width]);
        sink->finish();
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetLabel(std::string(state.range(0) == 0 ? "photo" : "text") + ", cores " + std::to_string(cores));
    state.counters["pixels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kA4Width * kA4Height, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DitherA4)
    ->ArgsProduct({{0, 1}, {1, 2, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LiteralPrintPathA4(benchmark::State &state)
{
    const auto &page = a4Page(0);
    for (auto _ : state) {
        auto packed = quill::literal::printGreyPage(page, kA4Width, kA4Height);
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetLabel("photo");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kA4Width * kA4Height);
}
BENCHMARK(BM_LiteralPrintPathA4)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
