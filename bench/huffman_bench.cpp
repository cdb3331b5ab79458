// Huffman coding and the page's whole image sequence on a realistic page: a
// 2592-dot-wide, 3500-line dithered photo (1.13 MB packed).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "tests/support/pages.h"
#include "tests/support/random_tree.h"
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

// The printer's side: rebuilding 64 trees from tree packets of 16,382
// labels, the most a packet carries. A chain whose every root stands last in
// its in-order range is what a range scan per node turns quadratic; a random
// full tree of 16,381 nodes is the well-formed case.
std::vector<int16_t> sequence(int32_t n, bool reversed)
{
    std::vector<int16_t> labels(static_cast<size_t>(n));
    std::iota(labels.begin(), labels.end(), int16_t{0});
    if (reversed)
        std::reverse(labels.begin(), labels.end());
    return labels;
}

void BM_HuffmanTreeRebuild(benchmark::State &state)
{
    constexpr int kTrees = 64;
    constexpr int32_t kLabels = 16382;
    std::vector<int16_t> pre, in;
    if (state.range(0) == 0) {
        pre = sequence(kLabels, false);
        in = sequence(kLabels, true);
    } else {
        // A random full tree of 16,381 nodes labelled in preorder: each
        // internal node's left subtree takes a random share of its leaves.
        std::mt19937 rng(5);
        quill::test::randomFullTree(rng, sequence(kLabels - 1, false), false, pre, in);
    }
    const auto n = static_cast<int32_t>(pre.size());
    for (auto _ : state) {
        for (int t = 0; t < kTrees; t++) {
            HfmDecodeNode *tree = RTMakeHfmTree(pre.data(), n, in.data(), n);
            benchmark::DoNotOptimize(tree);
            std::free(tree);
        }
    }
    state.counters["nodes"] = n;
}
BENCHMARK(BM_HuffmanTreeRebuild)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

}  // namespace
