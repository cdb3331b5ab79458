// The automatic mode's sink on an A4 page at 300 dpi, beside the dither sink
// on one core: what choosing by region costs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "imaging/auto_sink.h"
#include "imaging/line_sink.h"
#include "tests/support/grey_pages.h"

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

const std::vector<uint8_t> &page(int kind)
{
    static const std::vector<uint8_t> photo = quill::test::greyPhoto(kWidth, kHeight);
    static const std::vector<uint8_t> text = quill::test::greyText(kWidth, kHeight);
    return kind == 0 ? photo : text;
}

// range(0): 0 photo, 1 text; range(1): 0 the automatic sink, 1 the dither
// sink on one core.
void BM_AutoSinkA4(benchmark::State &state)
{
    const auto &grey = page(static_cast<int>(state.range(0)));
    std::vector<uint8_t> packed((kWidth + 7) / 8 * kHeight);
    const bool automatic = state.range(1) == 0;
    for (auto _ : state) {
        auto sink = automatic ? quill::makeAutoSink(kWidth, kHeight, packed.data())
                              : quill::makeDitherSink(kWidth, kHeight, quill::printGreyOfGrey(), packed.data(), 1);
        for (int y = 0; y < kHeight; y++)
            sink->push(&grey[static_cast<size_t>(y) * kWidth]);
        sink->finish();
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetLabel(std::string(state.range(0) == 0 ? "photo, " : "text, ") +
                   (automatic ? "automatic" : "error diffusion, one core"));
    state.counters["pixels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AutoSinkA4)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
