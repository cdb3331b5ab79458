// Huffman coding and the page's whole image sequence on a realistic page: a
// 2592-dot-wide, 3500-line dithered photo (1.13 MB packed).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "tests/support/pages.h"
#include "transfer/compressed_image.h"
#include "transfer/huffman.h"

namespace {

constexpr int kWidth = 2592;
constexpr int kHeight = 3500;
constexpr int kLine = kWidth / 8;

const std::vector<uint8_t> &page()
{
    static const std::vector<uint8_t> page = quill::test::ditheredPage(kWidth, kHeight);
    return page;
}

void BM_HuffmanTree(benchmark::State &state)
{
    std::vector<uint8_t> data = page();
    for (auto _ : state) {
        int32_t count = 0;
        HfmNode *tree = RTGetHfmTree(data.data(), static_cast<int32_t>(data.size()), &count, 0, 1);
        benchmark::DoNotOptimize(tree);
        std::free(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_HuffmanTree)->Unit(benchmark::kMillisecond);

// The line-part coder alone, the tree made beforehand.
void BM_HuffmanLineParts(benchmark::State &state)
{
    std::vector<uint8_t> data = page();
    int32_t count = 0;
    HfmNode *tree = RTGetHfmTree(data.data(), static_cast<int32_t>(data.size()), &count, 0, 1);
    uint32_t parts = 0;
    for (auto _ : state) {
        SendDataBag bag = RTHFMDGencoding(tree, count, data.data(), kLine, kHeight, 3240, &parts);
        benchmark::DoNotOptimize(bag);
        RTFreeSendDataBag(bag);
    }
    std::free(tree);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    state.counters["parts"] = parts;
}
BENCHMARK(BM_HuffmanLineParts)->Unit(benchmark::kMillisecond);

// What the filter does per page: tree, code, frames with their CRCs.
void BM_PageImageSequence(benchmark::State &state)
{
    const std::vector<uint8_t> &data = page();
    size_t out = 0;
    for (auto _ : state) {
        SendPack pack = driveGetPrintDataFromHex(data.data(), kWidth, kHeight);
        out = pack.length;
        freeSendPack(pack);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(data.size());
}
BENCHMARK(BM_PageImageSequence)->Unit(benchmark::kMillisecond);

}  // namespace
